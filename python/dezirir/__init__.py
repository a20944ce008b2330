"""dezirir: colour conversions between device values and CIE XYZ, from Python.

A binding of the dezirir shared library through ctypes; nothing is compiled. The library has
one engine per process, and so has this package::

    import dezirir
    with dezirir.startup() as engine:
        engine.load_profile("display", "wide-gamut.kpf")
        with dezirir.Transform("display") as display:
            xyz = display.to_xyz(rgb)        # rgb: numpy array, shape (..., 3) or (..., 4)

Every refusal raises :class:`DezirirError`, with the library's status.
"""

import pathlib as _pathlib

from ._engine import (DisplaySettings, Engine, Kind, Screen, ScreenSet, engine, shutdown,
                      startup)
from ._icc import IccDisplay, convert_picture
from ._library import LIBRARY_VARIABLE, LibraryNotFoundError, library_path, load_library
from ._models import Recipe
from ._status import DezirirError, Status
from ._transform import RangeWarning, Transform

DISPLAY = Kind.DISPLAY
PRINTER = Kind.PRINTER
LINK = Kind.LINK

# The release's version file, the library's and kpf's too (a link to it in a source checkout).
__version__ = _pathlib.Path(__file__).with_name("VERSION").read_text(encoding="ascii").strip()

__all__ = [
    "DISPLAY", "IccDisplay", "LINK", "LIBRARY_VARIABLE", "PRINTER", "DezirirError", "DisplaySettings",
    "Engine", "Kind", "LibraryNotFoundError", "RangeWarning", "Recipe", "Screen", "ScreenSet",
    "Status", "Transform",
    "convert_picture", "engine", "library_path", "load_library", "shutdown", "startup",
]

# Shown as dezirir.X in tracebacks and help(), wherever they are defined.
for _public in (DezirirError, DisplaySettings, Engine, IccDisplay, Kind, LibraryNotFoundError, RangeWarning,
                Recipe, Screen, ScreenSet, Status, Transform):
    _public.__module__ = __name__
del _public
