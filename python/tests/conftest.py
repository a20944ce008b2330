"""Fixtures: the engine, the example profiles, small profile files, and the C interface reached
through a ctypes path of its own (not the package's) to compare results with."""

from __future__ import annotations

import ctypes
import shutil
import struct
from contextlib import contextmanager
from pathlib import Path
from typing import Iterator

import numpy as np
import pytest

import dezirir
from dezirir import DezirirError, Status

SOURCE_ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = SOURCE_ROOT / "examples" / "profiles"
WIDE_GAMUT = EXAMPLES / "display" / "wide-gamut.kpf"
COATED = EXAMPLES / "printer" / "coated.kpf"
WARM = EXAMPLES / "link" / "warm.kpf"


def container(version: int, tags: list[tuple[int, bytes]]) -> bytes:
    """A profile file: header, tag directory, then the tags' data in order."""
    offset = 20 + 12 * len(tags)
    directory, data = b"", b""
    for tag, payload in tags:
        directory += struct.pack("<3I", tag, len(payload), offset + len(data))
        data += payload
    return b"HOBCMS00" + struct.pack("<3I", 20, version, len(tags)) + directory + data


# A printer with only its cyan curve given (exponent 1.0): the other separation curves are the
# built-in ones, under which near-black takes some colour ink unless pure black is on.
CURVES_PRINTER = container(257, [(0x1006, struct.pack("<2I", 2, 0x10000))])


@pytest.fixture(autouse=True)
def no_engine_left() -> Iterator[None]:
    yield
    dezirir.shutdown()


@pytest.fixture
def engine() -> Iterator[dezirir.Engine]:
    with dezirir.startup() as running:
        yield running


@pytest.fixture
def curves_printer(tmp_path: Path) -> Path:
    path = tmp_path / "curves.kpf"
    path.write_bytes(CURVES_PRINTER)
    return path


@pytest.fixture
def profile_tree(tmp_path: Path) -> Path:
    """base/profiles/{display,printer}/ with two display and one printer profile, and files
    the enumeration must not report."""
    display = tmp_path / "profiles" / "display"
    printer = tmp_path / "profiles" / "printer"
    display.mkdir(parents=True)
    printer.mkdir()
    shutil.copy(WIDE_GAMUT, display / "wide.kpf")
    shutil.copy(WIDE_GAMUT, display / "écran ✓.kpf")
    (display / "notes.txt").write_text("not a profile")
    shutil.copy(COATED, printer / "coated.kpf")
    return tmp_path


class CInterface:
    """CmsConvertColors and CmsConvertColor with prototypes of their own."""

    def __init__(self, path: str) -> None:
        self.library = ctypes.CDLL(path)
        pointer = ctypes.c_void_p
        self.convert_colors = self.library.CmsConvertColors
        self.convert_colors.argtypes = [ctypes.c_int32] * 3 + [pointer, pointer]
        self.convert_colors.restype = ctypes.c_int32
        self.convert_color = self.library.CmsConvertColor
        self.convert_color.argtypes = [ctypes.c_int32] * 2 + [pointer, pointer]
        self.convert_color.restype = ctypes.c_int32

    def colors(self, handle: int, direction: int, records: np.ndarray) -> np.ndarray:
        """One array call on a zeroed output, as a C host would make it."""
        source = np.ascontiguousarray(records, dtype=np.float64).reshape(-1, 4)
        result = np.zeros_like(source)
        assert self.convert_colors(handle, direction, len(source), source.ctypes.data,
                                   result.ctypes.data) == 1
        return result

    def one_by_one(self, handle: int, direction: int, records: np.ndarray) -> np.ndarray:
        source = np.ascontiguousarray(records, dtype=np.float64).reshape(-1, 4)
        result = np.zeros_like(source)
        for i in range(len(source)):
            assert self.convert_color(handle, direction, source[i:].ctypes.data,
                                      result[i:].ctypes.data) == 1
        return result


@pytest.fixture
def c_interface(engine: dezirir.Engine) -> CInterface:
    path = dezirir.library_path()
    assert path is not None
    return CInterface(path)


def bits(a: np.ndarray) -> np.ndarray:
    """The bit patterns of a float64 array, so that NaNs and signed zeros compare too."""
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


@contextmanager
def expect_status(status: Status, match: str = "") -> Iterator[pytest.ExceptionInfo]:
    """pytest.raises for a DezirirError of one status, with its name in the message."""
    with pytest.raises(DezirirError, match=match) as info:
        yield info
    assert info.value.status == status
    assert info.value.name == status.name and status.name in str(info.value)
