"""Finding and binding the shared library: the records and prototypes of ``dezirir.h``."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from pathlib import Path
from typing import Optional, Union

PathArg = Union[str, "os.PathLike[str]", bytes, "os.PathLike[bytes]"]

#: The environment variable naming the library file to load.
LIBRARY_VARIABLE = "DEZIRIR_LIBRARY"

# A source checkout's default build.
_BUILD_TREE_LIBRARY = Path("build") / "default" / "api" / "libdezirir.so.1"


def _checkout_library(folder: Path) -> Optional[Path]:
    """The default build's library of the checkout ``folder`` is in, if it has one."""
    for root in (folder, *folder.parents):
        if (root / "include" / "dezirir.h").is_file():
            library = root / _BUILD_TREE_LIBRARY
            return library if library.is_file() else None
    return None


class LibraryNotFoundError(OSError):
    """The shared library could not be found or is not a dezirir library."""


class ColorRecord(ctypes.Structure):
    _fields_ = [("c0", ctypes.c_double), ("c1", ctypes.c_double), ("c2", ctypes.c_double),
                ("c3", ctypes.c_double)]


class CmsXyY(ctypes.Structure):
    _fields_ = [("x", ctypes.c_double), ("y", ctypes.c_double), ("Y", ctypes.c_double),
                ("w", ctypes.c_double)]


class CDisplaySettings(ctypes.Structure):
    _pack_ = 4
    _fields_ = [
        ("red", CmsXyY), ("green", CmsXyY), ("blue", CmsXyY), ("white", CmsXyY),
        ("gammaRed", ctypes.c_double), ("gammaGreen", ctypes.c_double),
        ("gammaBlue", ctypes.c_double), ("userValue", ctypes.c_int32),
        ("timestamp", ctypes.c_uint32 * 2), ("text1", ctypes.c_uint8 * 32),
        ("text2", ctypes.c_uint8 * 32),
    ]


class ScreenRequest(ctypes.Structure):
    _fields_ = [("resolution", ctypes.c_int32), ("frequency", ctypes.c_int32)]


class CmsScreen(ctypes.Structure):
    _fields_ = [("frequency", ctypes.c_double), ("angle", ctypes.c_double)]


class CScreenSet(ctypes.Structure):
    _fields_ = [("resolution", ctypes.c_int32), ("minFrequency", ctypes.c_int32),
                ("maxFrequency", ctypes.c_int32), ("padding", ctypes.c_int32),
                ("screens", CmsScreen * 4)]


# The same sizes and offsets as the header's static asserts.
assert ctypes.sizeof(ColorRecord) == 32
assert ctypes.sizeof(CDisplaySettings) == 228
assert CDisplaySettings.timestamp.offset == 156 and CDisplaySettings.text2.offset == 196
assert ctypes.sizeof(CScreenSet) == 80 and CScreenSet.screens.offset == 16

# int32_t callback(const CmsChar16* path, int32_t value, int32_t userData), cdecl on ELF.
ProfileCallback = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.POINTER(ctypes.c_uint16),
                                   ctypes.c_int32, ctypes.c_int32)

_i32 = ctypes.c_int32
_ptr = ctypes.c_void_p
_PROTOTYPES = {
    "CmsGetVersion": (ctypes.c_uint16, []),
    "CmsStartup": (_i32, [_i32]),
    "CmsShutdown": (None, []),
    "CmsEnumProfiles": (_i32, [_i32, ProfileCallback, _ptr, _i32, _i32]),
    "CmsLoadProfile": (_i32, [_i32, _ptr]),
    "CmsSetDisplaySettings": (_i32, [ctypes.POINTER(CDisplaySettings)]),
    "CmsCreateTransform": (_i32, [_i32]),
    "CmsConvertColors": (_i32, [_i32, _i32, _i32, _ptr, _ptr]),
    "CmsDeleteTransform": (None, [_i32]),
    "CmsQuery": (_i32, [_i32, _ptr, _ptr]),
    "CmsSetPureBlack": (_i32, [_i32]),
}

_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None
_library_path: Optional[str] = None


def _candidate(path: Optional[PathArg]) -> str:
    """The file to load: the first of the places load_library names that gives one."""
    if path is not None:
        return os.fsdecode(os.fspath(path))
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        return named
    # Imported from a checkout, or installed and run inside one.
    for folder in (Path(__file__).resolve().parents[2], Path(os.path.abspath(os.curdir))):
        library = _checkout_library(folder)
        if library is not None:
            return str(library)
    found = ctypes.util.find_library("dezirir")
    if found is None:
        raise LibraryNotFoundError(
            f"no dezirir library: set {LIBRARY_VARIABLE} to its file, or install it where the "
            "loader finds it (ldconfig, LD_LIBRARY_PATH)")
    return found


def _bind(path: str) -> ctypes.CDLL:
    try:
        library = ctypes.CDLL(path)
    except OSError as error:
        raise LibraryNotFoundError(f"cannot load {path}: {error}") from error
    for name, (restype, argtypes) in _PROTOTYPES.items():
        try:
            function = getattr(library, name)
        except AttributeError:
            raise LibraryNotFoundError(f"{path} is not a dezirir library: no {name}") from None
        function.restype = restype
        function.argtypes = argtypes
    version = library.CmsGetVersion()
    if version >> 8 != 1:
        raise LibraryNotFoundError(f"{path} is version {version:#06x}, not 1.x")
    return library


class _DlInfo(ctypes.Structure):
    _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]


def _loaded_file(library: ctypes.CDLL, name: str) -> str:
    """The file the loader chose for ``name``, from the address of one of its functions."""
    try:
        dladdr = ctypes.CDLL(None).dladdr
    except AttributeError:
        return name
    dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(_DlInfo)]
    dladdr.restype = ctypes.c_int
    info = _DlInfo()
    address = ctypes.cast(library.CmsGetVersion, ctypes.c_void_p)
    if dladdr(address, ctypes.byref(info)) == 0 or not info.dli_fname:
        return name
    return os.fsdecode(info.dli_fname)


def load_library(path: Optional[PathArg] = None) -> ctypes.CDLL:
    """Load the shared library once per process and return it.

    The file is, in this order: ``path``; the file named by ``DEZIRIR_LIBRARY``; the default
    build (``build/default/api/libdezirir.so.1``) of the source checkout this package was
    imported from, else of the checkout the current folder lies in; whatever
    ``ctypes.util.find_library("dezirir")`` finds. A file named by ``path`` or the variable that does not load raises
    :class:`LibraryNotFoundError`; nothing else is tried then. Once a library is loaded, asking
    for another file raises too: the engine lives in the one that was loaded.
    """
    global _library, _library_path
    with _lock:
        if _library is not None:
            if path is not None and os.path.realpath(os.fsdecode(os.fspath(path))) != \
                    os.path.realpath(_library_path or ""):
                raise LibraryNotFoundError(
                    f"{_library_path} is loaded already; cannot switch to {os.fsdecode(path)}")
            return _library
        candidate = _candidate(path)
        _library = _bind(candidate)
        _library_path = _loaded_file(_library, candidate)
        return _library


def library_path() -> Optional[str]:
    """The file of the loaded library, or None before it is loaded."""
    return _library_path


def encode_path(path: PathArg) -> ctypes.Array:
    """A path as the library takes it: zero-terminated UTF-16 in native byte order.

    Unpaired surrogates (from names that are not UTF-8, decoded by ``os.fsdecode``) are passed
    on as they are, so the library refuses them with its own status. An embedded NUL is refused
    here: the library would open the file named by the text before it.
    """
    text = os.fsdecode(os.fspath(path))
    if "\0" in text:
        raise ValueError(f"path holds a NUL character: {text!r}")
    encoding = "utf-16-le" if sys.byteorder == "little" else "utf-16-be"
    return ctypes.create_string_buffer(text.encode(encoding, "surrogatepass") + b"\0\0")


def decode_path(units: "ctypes._Pointer[ctypes.c_uint16]") -> str:
    """A zero-terminated UTF-16 path from the library as ``str``."""
    length = 0
    while units[length] != 0:
        length += 1
    data = ctypes.string_at(units, 2 * length)
    encoding = "utf-16-le" if sys.byteorder == "little" else "utf-16-be"
    return data.decode(encoding, "surrogatepass")
