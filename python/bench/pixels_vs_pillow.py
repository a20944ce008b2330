#!/usr/bin/python3
"""A 24-megapixel 8-bit RGB picture, display to display: ``Transform.convert_pixels`` against
Pillow's ImageCms (Little CMS) in the same process, with the ICC profiles ``kpf icc export``
makes of the same two displays.

Rounds rotate which goes first; times are medians over the rounds, and ratios the medians of
each round's ratio to Pillow's time in the same round. Pillow converts on one
thread; the package on one, then on every processor. Memory is what a conversion adds, from
tracemalloc (the Python heap, numpy's arrays included) and from the process's peak resident
size (the engine's tables, threads and buffers too), beside the input and output arrays.

    /usr/bin/python3 python/bench/pixels_vs_pillow.py [--width W] [--height H] [--rounds R]
"""

from __future__ import annotations

import argparse
import io
import os
import statistics
import subprocess
import sys
import tempfile
import time
import tracemalloc
from pathlib import Path
from typing import Callable, Dict, List

import numpy as np
from PIL import Image, ImageCms

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))
import dezirir  # noqa: E402
from convert_overhead import cpu_name  # noqa: E402

KPF = ROOT / "build" / "default" / "tools" / "kpf" / "kpf"
WIDE_GAMUT = ROOT / "examples" / "profiles" / "display" / "wide-gamut.kpf"


def picture(width: int, height: int) -> np.ndarray:
    """The example chart scaled up: smooth, with every hue, as a photograph has."""
    with Image.open(ROOT / "examples" / "pictures" / "hues.png") as chart:
        return np.asarray(chart.convert("RGB").resize((width, height), Image.BICUBIC))


def icc(kpf_file: Path, folder: str) -> bytes:
    target = os.path.join(folder, kpf_file.stem + ".icc")
    subprocess.run([KPF, "icc", "export", kpf_file, "-o", target], check=True,
                   capture_output=True)
    with open(target, "rb") as exported:
        return exported.read()


def resident(field: str) -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError(f"no {field} in /proc/self/status")


def memory(call: Callable[[], object]) -> Dict[str, int]:
    """What ``call`` adds at its peak: on the Python heap, and to the resident size."""
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")  # the peak resident size starts again from here
    before = resident("VmRSS")
    tracemalloc.start()
    result = call()
    heap = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    peak = resident("VmHWM") - before
    del result
    return {"heap": heap, "resident": peak}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--width", type=int, default=6000)
    parser.add_argument("--height", type=int, default=4000)
    parser.add_argument("--rounds", type=int, default=5)
    options = parser.parse_args()

    rgb = picture(options.width, options.height)
    engine = dezirir.startup()
    with tempfile.TemporaryDirectory() as folder:
        built_in = Path(folder) / "built-in.kpf"
        engine.save_display_profile(built_in)
        pillow_transform = ImageCms.buildTransform(
            ImageCms.ImageCmsProfile(io.BytesIO(icc(WIDE_GAMUT, folder))),
            ImageCms.ImageCmsProfile(io.BytesIO(icc(built_in, folder))), "RGB", "RGB")
    engine.load_profile("display", WIDE_GAMUT)
    source = dezirir.Transform("display")
    engine.load_profile("display", None)
    destination = dezirir.Transform("display")
    threads = os.cpu_count() or 1
    source.convert_pixels(rgb[:8], to=destination)  # the plan, made once per route

    image = Image.fromarray(rgb)
    cases: Dict[str, Callable[[], object]] = {
        "Pillow ImageCms, 1 thread": lambda: ImageCms.applyTransform(image, pillow_transform),
        "convert_pixels, 1 thread": lambda: source.convert_pixels(rgb, to=destination),
        f"convert_pixels, {threads} threads": lambda: source.convert_pixels(
            rgb, to=destination, threads=0),
    }
    times: Dict[str, List[float]] = {name: [] for name in cases}
    for number in range(options.rounds):
        order = list(cases.items())
        for name, call in order[number % len(order):] + order[: number % len(order)]:
            start = time.perf_counter()
            call()
            times[name].append(time.perf_counter() - start)
    print(f"{options.width}x{options.height} 8-bit RGB, display to display, {options.rounds} "
          f"rounds, {cpu_name()}, {threads} processors, Pillow {Image.__version__}")
    pillow = times["Pillow ImageCms, 1 thread"]
    sizes = rgb.nbytes / 2**20
    print(f"{'case':34} {'s':>7} {'to Pillow':>9} {'heap MB':>8} {'RSS MB':>7}  "
          f"(input and output {sizes:.0f} MB each)")
    for name, call in cases.items():
        used = memory(call)
        median = statistics.median(times[name])
        ratio = statistics.median(t / p for t, p in zip(times[name], pillow))
        print(f"{name:34} {median:7.3f} {ratio:9.3f} {used['heap'] / 2**20:8.1f} "
              f"{used['resident'] / 2**20:7.1f}")
    # The same bits as the library, whatever the peer makes of it.
    ours = source.convert_pixels(rgb, to=destination, threads=0)
    theirs = np.asarray(ImageCms.applyTransform(image, pillow_transform))
    print(f"samples that differ from Pillow's: {np.count_nonzero(ours != theirs)} of "
          f"{ours.size}, by at most {np.abs(ours.astype(int) - theirs).max()}")
    engine.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
