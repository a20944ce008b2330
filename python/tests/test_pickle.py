"""Transforms that travel: a pickled transform remade from its recipe, in this process after
the engine's models changed, and in a fresh interpreter, gives the same bits."""

from __future__ import annotations

import dataclasses
import os
import pickle
import subprocess
import sys
from pathlib import Path
from typing import Callable, Dict, List, Union

import numpy as np
import pytest
from conftest import COATED, CURVES_PRINTER, WARM, WIDE_GAMUT, bits

import dezirir
from dezirir import _models

DEVICE = np.random.default_rng(11).uniform(0.0, 1.0, (64, 4))
DEVICE[:3] = [[0, 0, 0, 0], [1, 1, 1, 1], [0, 0, 0, 0.00005]]  # black ink, pure-black path
XYZ = np.random.default_rng(12).uniform(0.0, 1.0, (64, 4)) * [0.95, 1.0, 1.09, 0]
XYZ[0] = 0.0

Result = Union[bytes, str]


def results(transform: dezirir.Transform) -> List[Result]:
    """Both directions' bits, or the refusal."""
    found: List[Result] = []
    for method, values in ((transform.to_xyz, DEVICE), (transform.to_device, XYZ)):
        try:
            found.append(bits(method(values)).tobytes())
        except dezirir.DezirirError as error:
            found.append(error.name)
    return found


def load(kind: str, *paths: Union[Path, bytes, None]) -> Callable[[dezirir.Engine, Path], None]:
    def setup(engine: dezirir.Engine, folder: Path) -> None:
        for path in paths:
            if isinstance(path, bytes):
                (folder / "given.kpf").write_bytes(path)
                path = folder / "given.kpf"
            try:
                engine.load_profile(kind, path)
            except dezirir.DezirirError:
                pass  # a failed load is part of some models' history
    return setup


def wide_settings(engine: dezirir.Engine, folder: Path) -> None:
    engine.display_settings = dataclasses.replace(
        engine.display_settings, red=(0.7, 0.29, 1.0), gammas=(1.8, 2.4, 1.0))


def curves_pure_black(engine: dezirir.Engine, folder: Path) -> None:
    load("printer", COATED, CURVES_PRINTER)(engine, folder)
    engine.pure_black = True


# name: kind, how the engine's model is made before the transform
MODELS: Dict[str, tuple] = {
    "display built-in": ("display", load("display")),
    "display loaded": ("display", load("display", WIDE_GAMUT)),
    "display settings": ("display", wide_settings),
    "display failed load": ("display", load("display", WIDE_GAMUT, b"not a profile")),
    "printer built-in": ("printer", load("printer")),
    "printer loaded": ("printer", load("printer", COATED)),
    # The second file gives no corner table: the first's stage stays, reset, and converts.
    "printer over another": ("printer", load("printer", COATED, CURVES_PRINTER)),
    "printer alone": ("printer", load("printer", CURVES_PRINTER)),
    "printer failed over another": ("printer", load("printer", COATED, b"")),
    "printer pure black": ("printer", curves_pure_black),
    "link built-in": ("link", load("link")),
    "link loaded": ("link", load("link", WARM)),
    "link failed load": ("link", load("link", WARM, b"HOBCMS0")),
}


@pytest.fixture
def made(engine: dezirir.Engine, tmp_path: Path):  # type: ignore[no-untyped-def]
    """Each model's transform and its results, made in this engine."""
    transforms, expected = {}, {}
    try:
        for name, (kind, setup) in MODELS.items():
            engine.load_profile(kind, None)
            engine.pure_black = False
            setup(engine, tmp_path)
            transforms[name] = dezirir.Transform(kind)
            expected[name] = results(transforms[name])
        yield transforms, expected
    finally:
        engine.pure_black = False


def test_the_history_of_a_printer_matters(made) -> None:  # type: ignore[no-untyped-def]
    _, expected = made
    assert expected["printer alone"][0] != expected["printer over another"][0]
    assert expected["printer failed over another"] != expected["printer loaded"]
    assert expected["printer over another"][1] != expected["printer pure black"][1]
    assert expected["link failed load"] == ["CMS_E_INVALID_CALL"] * 2


def test_remade_in_this_process_with_other_models(made, engine: dezirir.Engine,
                                                  tmp_path: Path) -> None:  # type: ignore
    transforms, expected = made
    pickles = {name: pickle.dumps(transform) for name, transform in transforms.items()}
    engine.load_profile("display", WIDE_GAMUT)
    engine.load_profile("printer", COATED)
    engine.load_profile("link", WARM)
    before = {kind: results(dezirir.Transform(kind)) for kind in ("display", "printer", "link")}
    for name, data in pickles.items():
        remade = pickle.loads(data)
        assert remade.recipe == transforms[name].recipe
        assert results(remade) == expected[name], name
        engine.pure_black = False
    # The engine's own models are as they were.
    for kind, found in before.items():
        assert results(dezirir.Transform(kind)) == found, kind


def test_remade_in_a_fresh_interpreter(made, tmp_path: Path) -> None:  # type: ignore
    transforms, expected = made
    # The child unpickles each transform, which starts its engine on first use.
    child = ("import pickle, sys\n"
             "from test_pickle import results\n"
             "found = {}\n"
             "for name, transform in pickle.load(sys.stdin.buffer).items():\n"
             "    found[name] = results(transform)\n"
             "    transform.close()\n"
             "pickle.dump(found, sys.stdout.buffer)\n")
    here = Path(__file__).resolve().parent
    package = Path(dezirir.__file__).resolve().parents[1]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(here), str(package)]))
    done = subprocess.run([sys.executable, "-c", child], input=pickle.dumps(transforms),
                          capture_output=True, env=env, cwd=tmp_path, timeout=120)
    assert done.returncode == 0, done.stderr.decode()
    assert pickle.loads(done.stdout) == expected


def test_after_a_shutdown_it_is_made_in_the_next_engine(tmp_path: Path) -> None:
    with dezirir.startup() as engine:
        engine.load_profile("printer", COATED)
        printer = dezirir.Transform("printer")
        expected, data = results(printer), pickle.dumps(printer)
    remade = pickle.loads(data)
    assert not remade.closed and "to be made" in repr(remade)
    assert results(remade) == expected  # starts an engine
    assert dezirir.engine().running


def test_a_model_that_cannot_be_replayed_is_not_pickled(
        engine: dezirir.Engine, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(_models, "_read", lambda path: None)
    engine.load_profile("printer", COATED)
    with pytest.raises(pickle.PicklingError, match="cannot be remade"):
        pickle.dumps(dezirir.Transform("printer"))
    engine.load_profile("display", WIDE_GAMUT)  # a display is its description
    assert results(pickle.loads(pickle.dumps(dezirir.Transform("display"))))
