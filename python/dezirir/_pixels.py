"""Pictures: uint8, uint16 and float64 arrays of samples through libdezirir-pixels, the picture
engine that ``kpf image`` converts with, so that the bits, quantising and alpha are the same."""

from __future__ import annotations

import ctypes
import ctypes.util
import enum
import os
import threading
from typing import Any, Optional, Sequence, Tuple

import numpy as np

from . import _session
from ._library import LibraryNotFoundError, library_path
from ._status import DezirirError, Status


class PixelStatus(enum.IntEnum):
    """The picture engine's status codes (``DZP_*`` in ``dezirir-pixels.h``)."""

    DZP_OK = 0
    DZP_E_INVALID_ARGUMENT = 1
    DZP_E_NO_MEMORY = 2
    DZP_E_REFUSED = 3
    DZP_E_INTERNAL = 4


_SAMPLE_TYPES = {np.dtype(np.uint8): 1, np.dtype(np.uint16): 2, np.dtype(np.float64): 3}
ROUTE_DISPLAY, ROUTE_PRINTER, ROUTE_LINK, ROUTE_PROOF = 1, 2, 3, 4
# A printer's CMYK pictures: to a display (its preview), and to another printer.
ROUTE_PRINTER_TO_DISPLAY, ROUTE_PRINTER_TO_PRINTER = 5, 6
ROUTES_FROM_PRINTER = (ROUTE_PRINTER_TO_DISPLAY, ROUTE_PRINTER_TO_PRINTER)
ROUTES_TO_CMYK = (ROUTE_PRINTER, ROUTE_PRINTER_TO_PRINTER)


class CRoute(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int32), ("source", ctypes.c_int32),
                ("destination", ctypes.c_int32), ("printer", ctypes.c_int32),
                ("gamutCheck", ctypes.c_int32), ("options", ctypes.c_int32),
                ("warning", ctypes.c_double * 3), ("gamutThreshold", ctypes.c_double)]


class CImage(ctypes.Structure):
    _fields_ = [("rowStride", ctypes.c_int64), ("pixelStride", ctypes.c_int64),
                ("width", ctypes.c_uint32), ("height", ctypes.c_uint32),
                ("sampleType", ctypes.c_int32), ("colours", ctypes.c_int32),
                ("alpha", ctypes.c_int32), ("reserved", ctypes.c_int32),
                ("data", ctypes.c_void_p)]


class CResult(ctypes.Structure):
    _fields_ = [
        ("clippedPixels", ctypes.c_uint64),
        ("threadsNotStarted", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
    ]


# The same sizes and offsets as the header's static asserts.
assert ctypes.sizeof(CRoute) == 56 and CRoute.warning.offset == 24 and \
    CRoute.gamutThreshold.offset == 48
assert ctypes.sizeof(CImage) == 48 and CImage.data.offset == 40
assert ctypes.sizeof(CResult) == 16

_PROTOTYPES = {
    "DzpGetVersion": (ctypes.c_uint32, []),
    "DzpStatusText": (ctypes.c_char_p, [ctypes.c_int32]),
    "DzpCreatePlan": (ctypes.c_int32, [ctypes.POINTER(CRoute), ctypes.POINTER(ctypes.c_void_p)]),
    "DzpCreateInkPlan": (ctypes.c_int32, [ctypes.POINTER(CRoute), ctypes.POINTER(ctypes.c_double),
                                          ctypes.POINTER(ctypes.c_void_p)]),
    "DzpDeletePlan": (None, [ctypes.c_void_p]),
    "DzpConvert": (ctypes.c_int32, [ctypes.c_void_p, ctypes.POINTER(CImage),
                                    ctypes.POINTER(CImage), ctypes.c_int32,
                                    ctypes.POINTER(CResult)]),
}

_lock = threading.Lock()
_engine_library: Optional[ctypes.CDLL] = None
_FILE = "libdezirir-pixels.so.1"


class PixelsError(DezirirError):
    """A conversion the picture engine refused; a :class:`DezirirError` with the engine's
    status (a :class:`PixelStatus`)."""

    def __init__(self, status: int, call: str, detail: str = "") -> None:
        Exception.__init__(self)
        try:
            self.status: int = PixelStatus(status)
            self.name: str = self.status.name
        except ValueError:
            self.status, self.name = status, f"status {status}"
        self.call, self.detail = call, detail
        meaning = pixels_library().DzpStatusText(status).decode()
        self.args = (f"{call}: {int(status)} {self.name} ({meaning})" +
                     (f": {detail}" if detail else ""),)


def _candidates() -> Sequence[str]:
    """Beside the library (installed), in the build tree's pixels/ folder, then the loader's."""
    found = []
    loaded = library_path()
    if loaded:
        folder = os.path.dirname(os.path.realpath(loaded))
        found += [os.path.join(folder, _FILE), os.path.join(folder, "..", "pixels", _FILE)]
    name = ctypes.util.find_library("dezirir-pixels")
    return found + ([name] if name else [])


def pixels_library() -> ctypes.CDLL:
    """The picture engine, loaded once, after the library (whose engine it converts with)."""
    global _engine_library
    with _lock:
        if _engine_library is None:
            tried = [c for c in _candidates() if os.path.sep not in c or os.path.isfile(c)]
            if not tried:
                raise LibraryNotFoundError(
                    f"no {_FILE} beside {library_path()} nor where the loader looks")
            try:
                library = ctypes.CDLL(tried[0])
            except OSError as error:
                raise LibraryNotFoundError(f"cannot load {tried[0]}: {error}") from error
            for name, (restype, argtypes) in _PROTOTYPES.items():
                function = getattr(library, name)
                function.restype, function.argtypes = restype, argtypes
            if library.DzpGetVersion() >> 8 != 1 or library.DzpGetVersion() & 0xFF < 1:
                raise LibraryNotFoundError(f"{tried[0]} is not version 1.1 or a later 1.x")
            _engine_library = library
        return _engine_library


class Plan:
    """A route compiled by the picture engine, for the transforms of one engine."""

    def __init__(self, generation: int, route: CRoute,
                 inks: Optional[Sequence[float]] = None) -> None:
        self.generation = generation
        self.address = ctypes.c_void_p()
        library = pixels_library()
        with _session.shared(generation, "DzpCreatePlan"):  # it converts probe colours
            if inks is None:
                status = library.DzpCreatePlan(ctypes.byref(route), ctypes.byref(self.address))
            else:
                status = library.DzpCreateInkPlan(ctypes.byref(route), (ctypes.c_double * 4)(
                    *inks), ctypes.byref(self.address))
        if status != PixelStatus.DZP_OK:
            raise PixelsError(status, "DzpCreatePlan", _ROUTE_NAMES.get(route.kind, ""))

    def delete(self) -> None:
        address, self.address = self.address, ctypes.c_void_p()
        if address and _engine_library is not None:
            _engine_library.DzpDeletePlan(address)

    __del__ = delete


_ROUTE_NAMES = {ROUTE_DISPLAY: "display to display", ROUTE_PRINTER: "display to printer",
                ROUTE_LINK: "link", ROUTE_PROOF: "soft proof",
                ROUTE_PRINTER_TO_DISPLAY: "printer to display",
                ROUTE_PRINTER_TO_PRINTER: "printer to printer"}

def describe(a: np.ndarray, colours: int, alpha: int) -> CImage:
    rows, columns = a.shape[0], a.shape[1]
    return CImage(a.strides[0], a.strides[1], columns, rows, _SAMPLE_TYPES[a.dtype], colours,
                  alpha, 0, a.__array_interface__["data"][0])


def as_samples(name: str, a: Any) -> np.ndarray:
    """``a`` as the engine reads it: (height, width, channels) native samples whose channels
    lie side by side; a copy (of the same type) only when they do not."""
    if not isinstance(a, np.ndarray):
        raise TypeError(f"{name} must be a numpy array, not {type(a).__name__}")
    if a.ndim != 3:
        raise ValueError(f"{name} must be (height, width, channels), not shape {a.shape}")
    dtype = a.dtype.newbyteorder("=") if a.dtype.byteorder not in "=|" else a.dtype
    if dtype not in _SAMPLE_TYPES:
        raise TypeError(f"{name} must hold uint8, uint16 or float64 samples, not {a.dtype}")
    if max(a.shape[:2]) >= 2**32:
        raise ValueError(f"{name} is larger than the engine takes: {a.shape}")
    if a.dtype != dtype or (a.shape[2] > 1 and a.strides[2] != a.itemsize):
        a = np.ascontiguousarray(a, dtype=dtype)
    return a


def convert(plan: Plan, source: np.ndarray, target: np.ndarray, colours_in: int,
            colours_out: int, alpha_out: int, threads: int) -> int:
    """One conversion of the plan; the pixels the gamut check painted."""
    alpha_in = source.shape[2] - colours_in
    result = CResult()
    library = pixels_library()
    image_in = describe(source, colours_in, alpha_in)
    image_out = describe(target, colours_out, alpha_out)
    with _session.shared(plan.generation, "DzpConvert"):
        status = library.DzpConvert(plan.address, ctypes.byref(image_in),
                                    ctypes.byref(image_out), threads, ctypes.byref(result))
    if status != PixelStatus.DZP_OK:
        raise PixelsError(status, "DzpConvert")
    return int(result.clippedPixels)


def route_key(route: CRoute) -> Tuple[Any, ...]:
    return (route.kind, route.source, route.destination, route.printer, route.gamutCheck,
            route.options, tuple(route.warning))
