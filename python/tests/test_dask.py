"""Dask: transforms travel to worker processes, which start their engine on first use."""

from __future__ import annotations

import os
from pathlib import Path
from typing import Iterator

import numpy as np
import pytest
from conftest import COATED, WIDE_GAMUT, bits

import dezirir

da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")


pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")  # from tornado


@pytest.fixture(scope="module")
def client() -> Iterator["distributed.Client"]:
    """Two worker processes that import the package under test and find the library alone."""
    package = str(Path(dezirir.__file__).resolve().parents[1])
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("PYTHONPATH", os.pathsep.join([package, os.environ.get("PYTHONPATH", "")]))
        with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                      dashboard_address=None, silence_logs=40) as cluster:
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
