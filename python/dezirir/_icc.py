"""ICC displays for pictures, through libdezirir-icc (kpf's ICC layer): a picture's embedded
profile as its source, an ICC profile as its destination, with each profile's own tone curves
applied around the engine's conversion and whites matched as ICC software matches them
(relative colorimetric), as ``kpf image`` converts them, to the same bits."""

from __future__ import annotations

import ctypes
import os
import threading
import warnings
from typing import Any, Optional, Sequence, Union

import numpy as np

from . import _engine, _models, _session
from ._engine import DisplaySettings, Kind
from ._library import CDisplaySettings, CmsXyY, LibraryNotFoundError, library_path
from ._status import DezirirError, Status
from ._transform import Transform

_FILE = "libdezirir-icc.so"
_u16p = ctypes.POINTER(ctypes.c_uint16)
_i32p = ctypes.POINTER(ctypes.c_int32)
_PROTOTYPES = {
    "DziGetVersion": (ctypes.c_uint32, []),
    "DziImportDisplay": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_size_t,
                                          ctypes.POINTER(CDisplaySettings), _i32p,
                                          ctypes.c_char_p, ctypes.c_size_t]),
    "DziAdaptDisplayWhite": (ctypes.c_int32, [ctypes.POINTER(CDisplaySettings),
                                              ctypes.POINTER(CmsXyY),
                                              ctypes.POINTER(CDisplaySettings)]),
    "DziToneTables": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_size_t, _i32p, _i32p, _u16p,
                                       _u16p, _u16p, _u16p, ctypes.c_char_p, ctypes.c_size_t]),
}
# The white the printers and the built-in display convert relative to.
_D65 = (0.3127, 0.3290, 1.0)

_lock = threading.Lock()
_icc_library: Optional[ctypes.CDLL] = None


def _candidates() -> Sequence[str]:
    """Installed privately beside the library, or in the build tree's tools/kpf/iccapi/."""
    loaded = library_path()
    if not loaded:
        return []
    folder = os.path.dirname(os.path.realpath(loaded))
    return [os.path.join(folder, "dezirir", _FILE),
            os.path.join(folder, "..", "tools", "kpf", "iccapi", _FILE)]


def icc_library() -> ctypes.CDLL:
    """kpf's ICC layer, loaded once, after the library (whose engine a grey import asks)."""
    global _icc_library
    with _lock:
        if _icc_library is None:
            found = [c for c in _candidates() if os.path.isfile(c)]
            if not found:
                raise LibraryNotFoundError(
                    f"no {_FILE} in dezirir/ beside {library_path()}: ICC profiles need kpf's "
                    "ICC layer (installed with kpf)")
            try:
                library = ctypes.CDLL(found[0])
            except OSError as error:
                raise LibraryNotFoundError(f"cannot load {found[0]}: {error}") from error
            for name, (restype, argtypes) in _PROTOTYPES.items():
                function = getattr(library, name)
                function.restype, function.argtypes = restype, argtypes
            if library.DziGetVersion() >> 8 != 1:
                raise LibraryNotFoundError(f"{found[0]} is not version 1.x")
            _icc_library = library
        return _icc_library


class IccDisplay:
    """An ICC display profile (RGB matrix/TRC, v2 or v4, or grey with a curve) as a picture's
    source or destination in :func:`convert_picture`; from :meth:`Engine.icc_display`.

    ``profile`` holds the bytes as given: the profile to embed in a picture converted to it.
    ``settings`` is the display description at the profile's own white; ``grey`` says whether
    it is a grey profile (a source only).
    """

    def __init__(self, engine: "_engine.Engine", profile: bytes) -> None:
        self.profile = bytes(profile)
        library = icc_library()
        record, grey = CDisplaySettings(), ctypes.c_int32()
        message = ctypes.create_string_buffer(4096)
        with _session.exclusive(engine._generation, "DziImportDisplay", engine._library):
            status = library.DziImportDisplay(self.profile, len(self.profile),
                                              ctypes.byref(record), ctypes.byref(grey),
                                              message, len(message))
            if status == 0 and grey.value:
                # The import loaded the built-in display: so the package's account says too.
                _models.load(engine._library, Kind.DISPLAY, None)
        if status != 0:
            raise DezirirError(Status.CMS_E_INVALID_CALL, "DziImportDisplay",
                               message.value.decode(errors="replace"))
        for line in message.value.decode(errors="replace").splitlines():
            warnings.warn(f"the ICC profile: {line}", stacklevel=3)
        self._record, self.grey = record, bool(grey.value)
        self.settings = DisplaySettings._from_record(record)
        decodes, encodes = ctypes.c_int32(), ctypes.c_int32()
        tables = [np.zeros((3, n), np.uint16) for n in (256, 65536, 65536, 65536)]
        status = library.DziToneTables(self.profile, len(self.profile), ctypes.byref(decodes),
                                       ctypes.byref(encodes),
                                       *(t.ctypes.data_as(_u16p) for t in tables),
                                       message, len(message))
        if status != 0:
            raise DezirirError(Status.CMS_E_INVALID_CALL, "DziToneTables",
                               message.value.decode(errors="replace"))
        # Per channel: the 16-bit engine sample of each 8- and 16-bit value, and the 8- and
        # 16-bit output of each engine sample; None where the library's own power is exact.
        self._decode = {8: tables[0], 16: tables[1]} if decodes.value else None
        self._encode = {8: tables[2].astype(np.uint8), 16: tables[3]} if encodes.value else None

    def __repr__(self) -> str:
        return f"<dezirir.IccDisplay {'grey' if self.grey else 'RGB'}, {len(self.profile)} bytes>"

    def transform(self, white: Sequence[float]) -> Transform:
        """A display transform of this profile seen from ``white`` (x, y): its white becomes
        that one and its primaries follow by Bradford. The engine's display model becomes it."""
        adapted = CDisplaySettings()
        seen = CmsXyY(float(white[0]), float(white[1]), 1.0, 0.0)
        if icc_library().DziAdaptDisplayWhite(ctypes.byref(self._record), ctypes.byref(seen),
                                              ctypes.byref(adapted)) != 0:
            raise DezirirError(Status.CMS_E_INVALID_CALL, "DziAdaptDisplayWhite")
        _engine.engine().display_settings = DisplaySettings._from_record(adapted)
        return Transform(Kind.DISPLAY)


End = Union[IccDisplay, Transform]


def _white_of(end: Transform) -> Sequence[float]:
    record = CDisplaySettings.from_buffer_copy(end.recipe.display)
    return (record.white.x, record.white.y)


def convert_picture(a: np.ndarray, source: End, to: End, *, dtype: Any = None,
                    threads: int = 1) -> np.ndarray:
    """A picture from ``source`` to ``to`` as ``kpf image`` converts it with ``-s``/``-d`` (or
    an embedded profile): each an :class:`IccDisplay` or a display :class:`Transform` (a
    ``.kpf`` display or the built-in one); ``to`` may also be a printer transform.

    Where an end is an ICC profile, the picture's white maps to the other end's: an ICC end is
    seen from a ``.kpf`` display's white, or from D65 when the other end is a printer or ICC
    too; its own tone curves are applied as 16-bit tables around the engine's conversion (8-
    and 16-bit samples; float64 only where no curve needs applying). Two transforms convert as
    :meth:`Transform.convert_pixels` does. Makes the transforms of ICC ends in the running
    engine, whose display model is then the last of them.
    """
    if isinstance(source, Transform) and source.kind != Kind.DISPLAY:
        raise ValueError("a picture's source is a display: an IccDisplay or a display transform")
    if isinstance(to, IccDisplay) and to.grey:
        raise ValueError("a grey ICC profile is a source only: a picture goes to RGB")
    if isinstance(source, Transform) and isinstance(to, Transform):
        return source.convert_pixels(a, to=to, dtype=dtype, threads=threads)
    white = _D65
    if isinstance(to, Transform) and to.kind == Kind.DISPLAY:
        white = _white_of(to)
    elif isinstance(source, Transform):
        white = _white_of(source)
    decode = source._decode if isinstance(source, IccDisplay) else None
    encode = to._encode if isinstance(to, IccDisplay) else None
    if isinstance(to, Transform) and to.kind != Kind.DISPLAY:
        encode = None
    picture = np.asarray(a)
    out_dtype = np.dtype(dtype) if dtype is not None else picture.dtype
    if (decode is not None and picture.dtype == np.float64) or \
            (encode is not None and out_dtype == np.float64):
        raise TypeError("an ICC profile's own tone curves take 8- and 16-bit samples, not "
                        "float64")
    made = []
    try:
        start = source.transform(white) if isinstance(source, IccDisplay) else source
        made.append(start)
        end = to.transform(white) if isinstance(to, IccDisplay) else to
        if end is not to:
            made.append(end)
        if picture.ndim == 3 and decode is not None:
            picture = _map_input(picture, decode)
        if encode is None:
            return start.convert_pixels(picture, to=end, dtype=out_dtype, threads=threads)
        engine_out = start.convert_pixels(picture, to=end, dtype=np.uint16, threads=threads)
        return _map_output(engine_out, encode, out_dtype)
    finally:
        for t in made:
            if t is not source and t is not to:
                t.close()


def _map_input(picture: np.ndarray, decode: dict) -> np.ndarray:
    """The picture's colours through the source's tables into 16-bit engine samples; alpha is
    widened as the engine widens it (v x 257)."""
    if picture.dtype not in (np.uint8, np.uint16):
        raise TypeError(f"a picture holds uint8, uint16 or float64 samples, not {picture.dtype}")
    bits = 8 if picture.dtype == np.uint8 else 16
    colours = 1 if picture.shape[2] <= 2 else 3
    mapped = np.empty(picture.shape, np.uint16)
    for c in range(colours):
        mapped[:, :, c] = decode[bits][c][picture[:, :, c]]
    if picture.shape[2] > colours:
        alpha = picture[:, :, colours:].astype(np.uint16)
        mapped[:, :, colours:] = alpha * 257 if bits == 8 else alpha
    return mapped


def _map_output(engine_out: np.ndarray, encode: dict, dtype: np.dtype) -> np.ndarray:
    """The engine's 16-bit samples through the destination's tables; alpha is narrowed as the
    engine narrows it."""
    if dtype not in (np.uint8, np.uint16):
        raise TypeError(f"dtype must be uint8 or uint16 here, not {dtype}")
    bits = 8 if dtype == np.uint8 else 16
    result = np.empty(engine_out.shape, dtype)
    for c in range(3):
        result[:, :, c] = encode[bits][c][engine_out[:, :, c]]
    if engine_out.shape[2] > 3:
        alpha = engine_out[:, :, 3:].astype(np.uint32)
        result[:, :, 3:] = (alpha * 255 + 32767) // 65535 if bits == 8 else alpha
    return result
