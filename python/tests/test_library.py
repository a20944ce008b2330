"""Where the package finds the shared library. Each lookup runs in a fresh interpreter, since a
process loads the library once."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from conftest import SOURCE_ROOT

import dezirir

# Prints the library file the process mapped, or the error that refused it.
PROBE = """
import sys, dezirir
try:
    dezirir.startup(*sys.argv[1:])
except dezirir.LibraryNotFoundError as error:
    print("error:", error)
else:
    with open("/proc/self/maps") as maps:
        print(sorted({line.split()[-1] for line in maps if "libdezirir" in line.split()[-1]}))
"""


def mapped_library() -> str:
    """The file of the library this process loaded."""
    dezirir.load_library()
    with open("/proc/self/maps") as maps:
        # The library itself, not the picture engine or the ICC layer loaded beside it.
        files = {line.split()[-1] for line in maps
                 if Path(line.split()[-1]).name.startswith("libdezirir.so")}
    assert len(files) == 1, files
    return files.pop()


def probe(*arguments: str, cwd: Path = Path("/"), **environment: str | None) -> str:
    # The package under test, wherever it was imported from.
    env = dict(os.environ, PYTHONPATH=str(Path(dezirir.__file__).resolve().parents[1]))
    for name, value in environment.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    done = subprocess.run([sys.executable, "-c", PROBE, *arguments], env=env, cwd=cwd,
                          capture_output=True, text=True, timeout=60, check=True)
    return done.stdout.strip()


@pytest.fixture(scope="module")
def copies(tmp_path_factory: pytest.TempPathFactory) -> tuple[Path, Path]:
    folder = tmp_path_factory.mktemp("copies")
    library = mapped_library()
    return (Path(shutil.copy(library, folder / "libdezirir-first.so")),
            Path(shutil.copy(library, folder / "libdezirir-second.so")))


def test_explicit_path_before_the_variable(copies: tuple[Path, Path]) -> None:
    first, second = copies
    assert probe(str(first), DEZIRIR_LIBRARY=str(second)) == repr([str(first)])


def test_variable_before_the_build_tree_and_the_loader(copies: tuple[Path, Path]) -> None:
    assert probe(DEZIRIR_LIBRARY=str(copies[1])) == repr([str(copies[1])])


@pytest.mark.parametrize("named, message", [
    ("/nonexistent/libdezirir.so.1", "cannot load /nonexistent/libdezirir.so.1"),
    ("libm.so.6", "libm.so.6 is not a dezirir library: no CmsGetVersion"),
])
def test_a_named_file_that_fails_is_not_replaced_by_another(named: str, message: str) -> None:
    assert probe(DEZIRIR_LIBRARY=named).startswith(f"error: {message}")


def test_without_a_name() -> None:
    """From a source checkout the package takes its default build; installed, it asks the
    loader (the runner names the file it must find in DEZIRIR_TEST_EXPECT_LIBRARY), unless it
    runs inside a checkout, whose default build it takes."""
    from_source = Path(dezirir.__file__).resolve().parents[2] == SOURCE_ROOT
    expected = os.environ.get("DEZIRIR_TEST_EXPECT_LIBRARY")
    if expected is not None:
        assert not from_source, f"the package under test is {dezirir.__file__}"
    elif from_source:
        expected = str(SOURCE_ROOT / "build" / "default" / "api" / "libdezirir.so.1")
    else:
        pytest.skip("installed package, and no DEZIRIR_TEST_EXPECT_LIBRARY given")
    assert probe(DEZIRIR_LIBRARY=None) == repr([os.path.realpath(expected)])
    build_tree = SOURCE_ROOT / "build" / "default" / "api" / "libdezirir.so.1"
    assert probe(DEZIRIR_LIBRARY=None, cwd=SOURCE_ROOT / "examples") == repr(
        [os.path.realpath(build_tree)])
    if not from_source:
        missing = probe(DEZIRIR_LIBRARY=None, LD_LIBRARY_PATH=None)
        if missing.startswith("["):
            pytest.skip(f"a library is installed where the loader looks: {missing}")
        assert missing.startswith("error: no dezirir library: set DEZIRIR_LIBRARY")


def test_one_library_per_process(copies: tuple[Path, Path]) -> None:
    loaded = dezirir.load_library()
    assert dezirir.load_library(mapped_library()) is loaded
    with pytest.raises(dezirir.LibraryNotFoundError, match="loaded already"):
        dezirir.load_library(copies[0])
