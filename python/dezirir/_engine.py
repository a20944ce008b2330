"""The engine: profiles, display settings, screen sets, profile folders, pure black."""

from __future__ import annotations

import atexit
import ctypes
import enum
import operator
import os
from dataclasses import dataclass
from typing import Iterator, List, NamedTuple, Optional, Tuple, Union

from . import _models, _session
from ._library import (CDisplaySettings, CScreenSet, PathArg, ProfileCallback, ScreenRequest,
                       decode_path, encode_path, load_library)
from ._status import DezirirError, Status

_QUERY_DISPLAY_SETTINGS = 1
_QUERY_SAVE_DISPLAY_PROFILE = 2
_QUERY_SCREEN_SET = 3


class Kind(enum.IntEnum):
    """Kinds of profiles and transforms."""

    DISPLAY = 1  #: display RGB and XYZ
    PRINTER = 2  #: printer CMYK and XYZ
    LINK = 3  #: RGB to RGB


KindArg = Union[Kind, int, str]


def as_kind(kind: KindArg) -> int:
    """``Kind``, its name in any case ("display"), or a plain number, passed on unchecked so
    that the library judges it."""
    if isinstance(kind, str):
        try:
            return Kind[kind.upper()]
        except KeyError:
            raise ValueError(f"unknown kind {kind!r}: display, printer or link") from None
    return as_int32("kind", kind)


def as_int32(name: str, value: int) -> int:
    value = operator.index(value)
    if not -(2**31) <= value < 2**31:
        raise ValueError(f"{name} {value} does not fit in 32 bits")
    return value


XyY = Tuple[float, float, float]


@dataclass(frozen=True)
class DisplaySettings:
    """The display description, as the engine holds it.

    Colours are chromaticity ``(x, y, Y)``. The texts and the time stamp are carried byte for
    byte: reading gives all 32 (8) bytes; setting takes ``bytes`` or ``str`` (UTF-8) of at most
    32 bytes, padded with zeros. Nothing is validated, as in the library.
    """

    red: XyY
    green: XyY
    blue: XyY
    white: XyY
    gammas: Tuple[float, float, float]  #: red, green, blue
    user_value: int = 0
    timestamp: bytes = bytes(8)  #: second, minute, hour, day, month, year (16 bits), 0
    text1: Union[bytes, str] = b""
    text2: Union[bytes, str] = b""

    @classmethod
    def _from_record(cls, record: CDisplaySettings) -> "DisplaySettings":
        def xyy(slot) -> XyY:  # type: ignore[no-untyped-def]
            return (slot.x, slot.y, slot.Y)

        return cls(red=xyy(record.red), green=xyy(record.green), blue=xyy(record.blue),
                   white=xyy(record.white),
                   gammas=(record.gammaRed, record.gammaGreen, record.gammaBlue),
                   user_value=record.userValue, timestamp=bytes(record.timestamp),
                   text1=bytes(record.text1), text2=bytes(record.text2))

    def _to_record(self) -> CDisplaySettings:
        record = CDisplaySettings()
        for name in ("red", "green", "blue", "white"):
            slot = getattr(record, name)
            slot.x, slot.y, slot.Y = (float(v) for v in getattr(self, name))
        record.gammaRed, record.gammaGreen, record.gammaBlue = (float(g) for g in self.gammas)
        record.userValue = as_int32("user_value", self.user_value)
        ctypes.memmove(record.timestamp, _exact_bytes("timestamp", self.timestamp, 8), 8)
        ctypes.memmove(record.text1, _padded("text1", self.text1, 32), 32)
        ctypes.memmove(record.text2, _padded("text2", self.text2, 32), 32)
        return record


def _exact_bytes(name: str, value: bytes, size: int) -> bytes:
    data = bytes(value)
    if len(data) != size:
        raise ValueError(f"{name} must be {size} bytes, not {len(data)}")
    return data


def _padded(name: str, value: Union[bytes, str], size: int) -> bytes:
    data = value.encode() if isinstance(value, str) else bytes(value)
    if len(data) > size:
        raise ValueError(f"{name} is {len(data)} bytes, more than the {size} it has")
    return data.ljust(size, b"\0")


class Screen(NamedTuple):
    frequency: float
    angle: float  #: degrees


@dataclass(frozen=True)
class ScreenSet:
    """A halftone screen set: four screens, for a device resolution and a frequency range."""

    resolution: int
    min_frequency: int
    max_frequency: int
    screens: Tuple[Screen, Screen, Screen, Screen]


class Engine:
    """The process-wide engine, from :func:`startup` to :func:`shutdown`.

    Every method raises :class:`DezirirError` (``CMS_E_INVALID_CALL``) once the engine is shut
    down, even if another engine was started since. As a context manager it shuts the engine
    down on exit.
    """

    def __init__(self, library: ctypes.CDLL, generation: int) -> None:
        self._library = library
        self._generation = generation

    def __enter__(self) -> "Engine":
        return self

    def __exit__(self, *exc: object) -> None:
        self.shutdown()

    def __repr__(self) -> str:
        state = "running" if self.running else "shut down"
        return f"<dezirir.Engine #{self._generation} {state}>"

    @property
    def running(self) -> bool:
        """Whether this engine still exists."""
        return _session.is_current(self._generation)

    def shutdown(self) -> None:
        """Shut this engine down, with every transform; nothing if it is gone already."""
        if self.running:
            shutdown()

    def load_profile(self, kind: KindArg, path: Optional[PathArg] = None) -> None:
        """Load a profile of ``kind`` from ``path`` (``str`` or path-like); ``None`` puts the
        built-in model of that kind back.

        The engine resets its model of that kind first, so after a failed load the model is the
        built-in one (a printer keeps its inks). Transforms made earlier convert as before.

        Raises:
            DezirirError: with the library's status, e.g. ``CMS_E_OPEN_FAILED``.
        """
        kind_value = as_kind(kind)
        if path is not None:
            encode_path(path)  # refuses what the library cannot be given before anything runs
        with _session.exclusive(self._generation, "CmsLoadProfile", self._library):
            status = _models.load(self._library, kind_value, path)
        if status != Status.CMS_OK:
            where = "the built-in model" if path is None else repr(os.fsdecode(path))
            raise DezirirError(status, "CmsLoadProfile", f"kind {kind_value}, {where}")

    def icc_display(self, profile: bytes) -> "IccDisplay":  # noqa: F821
        """An ICC display profile's bytes (a picture's embedded profile, or a file's) as a
        picture's source or destination in :func:`convert_picture`: see :class:`IccDisplay`.
        Needs kpf's ICC layer (libdezirir-icc, installed with kpf).

        Raises:
            DezirirError: ``CMS_E_INVALID_CALL`` with the reason for a profile that is no ICC
                RGB matrix/TRC or grey display.
        Warns:
            UserWarning: for what the import gives up (a profile's lookup tables, say).
        """
        from ._icc import IccDisplay

        return IccDisplay(self, profile)

    @property
    def display_settings(self) -> DisplaySettings:
        """The current display description; setting it replaces it (as a profile load does,
        without a file)."""
        record = CDisplaySettings()
        with _session.exclusive(self._generation, "CmsQuery(display settings)", self._library):
            ok = self._library.CmsQuery(_QUERY_DISPLAY_SETTINGS, None, ctypes.byref(record))
        if ok != 1:
            raise DezirirError(Status.CMS_E_INVALID_CALL, "CmsQuery(display settings)")
        return DisplaySettings._from_record(record)

    @display_settings.setter
    def display_settings(self, settings: DisplaySettings) -> None:
        record = settings._to_record()
        with _session.exclusive(self._generation, "CmsSetDisplaySettings", self._library):
            status = self._library.CmsSetDisplaySettings(ctypes.byref(record))
        if status != Status.CMS_OK:
            raise DezirirError(status, "CmsSetDisplaySettings")

    def save_display_profile(self, path: PathArg) -> None:
        """Write the display description as a display profile to ``path``.

        The library replaces an existing file only once the new one is complete, and a failed
        save leaves it as it was. It gives no reason for a failure (a missing folder, a file it
        may not write, a full disk), so the error's status is ``CMS_E_INVALID_CALL``.
        """
        encoded = encode_path(path)
        call = "CmsQuery(save display profile)"
        with _session.exclusive(self._generation, call, self._library):
            ok = self._library.CmsQuery(_QUERY_SAVE_DISPLAY_PROFILE, encoded, None)
        if ok != 1:
            raise DezirirError(Status.CMS_E_INVALID_CALL, call,
                               f"{os.fsdecode(path)!r} could not be written")

    def screens(self, resolution: int, frequency: int) -> ScreenSet:
        """The halftone screen set for a device ``resolution`` and a screen ``frequency``.

        Raises:
            DezirirError: ``CMS_E_INVALID_CALL`` when no set covers them.
        """
        request = ScreenRequest(as_int32("resolution", resolution),
                                as_int32("frequency", frequency))
        result = CScreenSet()
        with _session.exclusive(self._generation, "CmsQuery(screen set)", self._library):
            ok = self._library.CmsQuery(_QUERY_SCREEN_SET, ctypes.byref(request),
                                        ctypes.byref(result))
        if ok != 1:
            raise DezirirError(Status.CMS_E_INVALID_CALL, "CmsQuery(screen set)",
                               f"no screen set for resolution {resolution}, "
                               f"frequency {frequency}")
        screens = tuple(Screen(s.frequency, s.angle) for s in result.screens)
        return ScreenSet(request.resolution, result.minFrequency, result.maxFrequency,
                         screens)  # type: ignore[arg-type]

    def profiles(self, kind: KindArg, base: Optional[PathArg] = None) -> Iterator[str]:
        """The display or printer profile files (``*.kpf``) in ``profiles/display/`` or
        ``profiles/printer/`` below the folder ``base`` (the current folder if ``None``).

        The folder is listed when this is called; the paths, folder and file name joined as
        the library reports them, are then yielded one by one. A missing folder yields
        nothing.

        Raises:
            DezirirError: ``CMS_E_INVALID_CALL`` for a kind the library does not enumerate.
        """
        kind_value = as_kind(kind)
        folder = None
        if base is not None:
            text = os.fsdecode(os.fspath(base))
            folder = encode_path(text if text.endswith(os.sep) else text + os.sep)
        found: List[str] = []

        def report(path, value, user_data):  # type: ignore[no-untyped-def]
            found.append(decode_path(path))
            return 0

        callback = ProfileCallback(report)
        with _session.exclusive(self._generation, "CmsEnumProfiles", self._library):
            result = self._library.CmsEnumProfiles(kind_value, callback, folder, 0, 0)
        if result == -1 and not found:
            raise DezirirError(Status.CMS_E_INVALID_CALL, "CmsEnumProfiles",
                               f"kind {kind_value} has no profile folder")
        return (path for path in found)

    @property
    def pure_black(self) -> bool:
        """The process-wide pure-black option: colours within 0.0001 of black separate to
        black ink alone. It belongs to the process, not the engine: it keeps its value across
        shutdown and startup, and reading and setting it work without an engine."""
        return _models.pure_black()

    @pure_black.setter
    def pure_black(self, on: bool) -> None:
        with _session.alone():  # conversions read it
            _models.set_pure_black(self._library, on)


_engine: Optional[Engine] = None


def startup(library: Optional[PathArg] = None) -> Engine:
    """Create the process-wide engine and return it.

    ``library`` names the shared library file to load (see :func:`load_library`); it matters
    only for the first call in a process.

    Raises:
        DezirirError: ``CMS_E_INVALID_CALL`` when an engine is running already.
        LibraryNotFoundError: when the library cannot be found or loaded.
    """
    global _engine
    lib = load_library(library)
    generation = _session.start(lib, _models.reset)
    _engine = Engine(lib, generation)
    return _engine


def shutdown() -> None:
    """Destroy the engine and every transform; nothing happens without one.

    Waits for conversions in flight on other threads. Afterwards every engine object and
    transform of it raises :class:`DezirirError` when used.
    """
    if _engine is not None:
        _session.stop(_engine._library)


def engine() -> Engine:
    """The running engine.

    Raises:
        DezirirError: ``CMS_E_INVALID_CALL`` when there is none.
    """
    if _engine is None or not _engine.running:
        raise DezirirError(Status.CMS_E_INVALID_CALL, "engine",
                           "no engine: call dezirir.startup()")
    return _engine


atexit.register(shutdown)
