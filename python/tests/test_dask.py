"""Dask: transforms travel to worker processes, which start their engine on first use."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path
from typing import Iterator

import numpy as np
import pytest
from conftest import COATED, SOURCE_ROOT, WIDE_GAMUT, bits

import dezirir

da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")


pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")  # from tornado


@pytest.fixture(scope="module")
def client() -> Iterator["distributed.Client"]:
    """Two worker processes that import the package under test (and this module, for the
    functions of the tasks) and find the library alone."""
    package = str(Path(dezirir.__file__).resolve().parents[1])
    paths = [package, str(Path(__file__).parent), os.environ.get("PYTHONPATH", "")]
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("PYTHONPATH", os.pathsep.join(paths))
        # No dashboard, and the scheduler's own HTTP server (which would take 8787, shared
        # with whatever else runs here) and its port on free ports.
        with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                      scheduler_port=0, dashboard_address=None,
                                      scheduler_kwargs={"dashboard_address": ":0"},
                                      silence_logs=40) as cluster:
            with distributed.Client(cluster) as connected:
                yield connected


def test_blocks_convert_in_workers_as_in_this_process(client, engine: dezirir.Engine) -> None:
    engine.load_profile("display", WIDE_GAMUT)
    engine.load_profile("printer", COATED)
    display, printer = dezirir.Transform("display"), dezirir.Transform("printer")
    picture = np.random.default_rng(5).uniform(0.0, 1.0, (64, 48, 3))
    blocks = da.from_array(picture, chunks=(32, 24, 3))  # four blocks
    xyz = blocks.map_blocks(display.to_xyz, dtype=np.float64)
    cmyk = xyz.map_blocks(printer.to_device, dtype=np.float64, chunks=(32, 24, 4))
    found_xyz, found_cmyk = client.compute([xyz, cmyk], sync=True)
    assert np.array_equal(bits(found_xyz), bits(display.to_xyz(picture)))
    assert np.array_equal(bits(found_cmyk), bits(printer.to_device(display.to_xyz(picture))))
    pids = client.run(os.getpid)
    assert os.getpid() not in pids.values() and len(pids) == 2


def convert_file(path: Path, folder: Path, source: dezirir.Transform,
                 destination: dezirir.Transform, icc: bytes) -> Path:
    """One picture read and written with Pillow, converted through the picture engine."""
    from PIL import Image

    with Image.open(path) as picture:
        rgb = np.asarray(picture.convert("RGB"))
    target = folder / path.name
    Image.fromarray(source.convert_pixels(rgb, to=destination)).save(target, icc_profile=icc)
    return target


def test_a_bag_of_pictures_as_kpf_image_converts_them(client, engine: dezirir.Engine,
                                                      tmp_path: Path) -> None:
    image = pytest.importorskip("PIL.Image")
    kpf = SOURCE_ROOT / "build" / "default" / "tools" / "kpf" / "kpf"
    bag = pytest.importorskip("dask.bag")
    (tmp_path / "in").mkdir()
    (tmp_path / "out").mkdir()
    paths = []
    for number in range(8):
        pixels = np.random.default_rng(number).integers(0, 256, (12 + number, 16, 3), np.uint8)
        paths.append(tmp_path / "in" / f"{number}.png")
        image.fromarray(pixels).save(paths[-1])
    # The built-in display's ICC profile, from the same exporter as kpf icc export.
    engine.save_display_profile(tmp_path / "built-in.kpf")
    subprocess.run([kpf, "icc", "export", tmp_path / "built-in.kpf", "-o", tmp_path / "b.icc"],
                   check=True, capture_output=True)
    icc = (tmp_path / "b.icc").read_bytes()
    engine.load_profile("display", WIDE_GAMUT)
    source = dezirir.Transform("display")
    engine.load_profile("display", None)
    destination = dezirir.Transform("display")

    written = bag.from_sequence(paths, npartitions=4).map(
        convert_file, tmp_path / "out", source, destination, icc).compute()
    assert sorted(written) == sorted(tmp_path / "out" / p.name for p in paths)
    for path in paths:
        made = tmp_path / f"kpf-{path.name}"
        subprocess.run([kpf, "image", path, "-s", WIDE_GAMUT, "-o", made], check=True,
                       capture_output=True)
        with image.open(tmp_path / "out" / path.name) as ours, image.open(made) as theirs:
            assert ours.info["icc_profile"] == icc
            assert np.array_equal(np.asarray(ours), np.asarray(theirs)), path.name
