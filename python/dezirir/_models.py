"""What the engine's models were made of, so that a transform can be rebuilt elsewhere.

The library gives no way to read a model back, so this package notes each profile load it
makes: the file's bytes, or that the load failed. A model then follows from the loads since it
was last the built-in one: a display or link load replaces the whole model, while a printer
load keeps the stages (reset) that the new file does not give, so a printer's model depends on
the files loaded before it as well. Replaying the same loads into another engine gives the
same model, and so the same bits.
"""

from __future__ import annotations

import ctypes
import os
import tempfile
from dataclasses import dataclass
from typing import Dict, Optional, Tuple

from ._library import CDisplaySettings, PathArg, encode_path
from ._status import DezirirError, Status

DISPLAY, PRINTER, LINK = 1, 2, 3

# A failed load: it still resets the model's first part (the library's first step of a load),
# and every failure does that alike, so any file that is no profile stands for all of them.
FAILED = b""

Loads = Tuple[bytes, ...]

# The loads since each kind's model was last built-in; None when a load cannot be replayed (a
# file that could not be read back, or that changed while the library read it).
_loads: Dict[int, Optional[Loads]] = {}
_pure_black = False  # the library's value: 0 at load, and only this package sets it


@dataclass(frozen=True)
class Recipe:
    """What a transform was made of: enough to make the same transform in another process.

    ``profiles`` are the bytes of the profile files loaded, in order, since the engine last held
    the built-in model of ``kind`` (empty: the built-in model; ``b""``: a load that failed).
    ``display`` is the display description (display transforms only), and ``pure_black`` the
    process-wide option when the recipe was taken, which printer conversions read.
    """

    kind: int
    profiles: Loads
    display: Optional[bytes]  # the CmsDisplaySettings record
    pure_black: bool


def reset() -> None:
    """A new engine holds the built-in models."""
    _loads.clear()


def pure_black() -> bool:
    return _pure_black


def set_pure_black(library: ctypes.CDLL, on: bool) -> None:
    """Set the option; the caller runs alone, as conversions read it."""
    global _pure_black
    library.CmsSetPureBlack(1 if on else 0)
    _pure_black = bool(on)


def _read(path: PathArg) -> Optional[bytes]:
    try:
        with open(os.fspath(path), "rb") as file:
            return file.read()
    except (OSError, ValueError):
        return None


def load(library: ctypes.CDLL, kind: int, path: Optional[PathArg]) -> int:
    """``CmsLoadProfile`` of a file, noting what it loaded; the library's status."""
    if path is None:
        status = library.CmsLoadProfile(kind, None)
        if status == Status.CMS_OK:
            _loads[kind] = ()
        return status
    before = _read(path)
    status = library.CmsLoadProfile(kind, encode_path(path))
    if status != Status.CMS_OK:
        _note(kind, FAILED)
    elif before is None or _read(path) != before:
        _loads[kind] = None
    else:
        _note(kind, before)
    return status


def _note(kind: int, step: bytes) -> None:
    if kind not in (DISPLAY, PRINTER, LINK):
        return  # the library changed no model
    loads = _loads.get(kind, ())
    if kind != PRINTER:
        _loads[kind] = (step,)
    elif loads is not None and loads[-1:] != (step,) and (loads or step != FAILED):
        # Loading the same file twice, failing twice, or failing on the built-in printer
        # changes nothing; every other load is replayed.
        _loads[kind] = loads + (step,)


def _load_bytes(library: ctypes.CDLL, kind: int, data: bytes) -> int:
    handle, name = tempfile.mkstemp(suffix=".kpf", prefix="dezirir-")
    try:
        with os.fdopen(handle, "wb") as file:
            file.write(data)
        return library.CmsLoadProfile(kind, encode_path(name))
    finally:
        os.unlink(name)


def _display_record(library: ctypes.CDLL) -> bytes:
    record = CDisplaySettings()
    library.CmsQuery(1, None, ctypes.byref(record))
    return ctypes.string_at(ctypes.byref(record), ctypes.sizeof(record))


def _apply(library: ctypes.CDLL, kind: int, loads: Loads, display: Optional[bytes]) -> None:
    library.CmsLoadProfile(kind, None)
    for step in loads:
        status = _load_bytes(library, kind, step)
        if (status == Status.CMS_OK) != (step != FAILED):
            raise DezirirError(status, "CmsLoadProfile",
                               "a profile of the recipe no longer loads as it did")
    if display is not None:
        record = CDisplaySettings.from_buffer_copy(display)
        library.CmsSetDisplaySettings(ctypes.byref(record))
    _loads[kind] = loads


def snapshot(library: ctypes.CDLL, kind: int) -> Optional[Recipe]:
    """The recipe of a transform made now from the model of ``kind``; None when it cannot be
    replayed. The caller runs alone."""
    loads = _loads.get(kind, ())
    if kind == DISPLAY:  # the description is the whole model; the files are what it came from
        return Recipe(kind, loads or (), _display_record(library), False)
    if loads is None or kind not in (PRINTER, LINK):
        return None
    return Recipe(kind, loads, None, _pure_black and kind == PRINTER)


def create(library: ctypes.CDLL, recipe: Recipe) -> int:
    """A transform made from ``recipe`` (its handle, or 0), leaving the engine's model of that
    kind as it was. The caller runs alone."""
    kind = recipe.kind
    kept_loads = _loads.get(kind, ())
    kept_display = _display_record(library) if kind == DISPLAY else None
    try:
        _apply(library, kind, recipe.profiles, recipe.display)
        handle = library.CmsCreateTransform(kind)
    finally:
        # A model made of loads that cannot be replayed stays the recipe's (a display's comes
        # back whole from its description).
        if kept_loads is not None or kept_display is not None:
            _apply(library, kind, kept_loads or (), kept_display)
    if kind == PRINTER and handle:
        set_pure_black(library, recipe.pure_black)
    return handle
