#!/usr/bin/python3
"""What the package adds to a conversion: 1 M colours through ``Transform.to_xyz`` and
``to_device`` against the same ``CmsConvertColors`` call timed inside C, in one process.

The C side is a three-line timer compiled here with ``cc``: it reads the clock, calls
``CmsConvertColors`` through the library's own function pointer on the same handle and
buffers, and reads the clock again, so Python is not inside its interval. The two are
interleaved round by round, each round's first alternating; the figure is the median over
the rounds of the package's time divided by the C time of the same round. Three cases:
``out=`` (both write into the same existing buffer), in place, and a new result (the package
makes a zeroed array, the C side ``calloc``s one inside its interval).

    /usr/bin/python3 python/bench/convert_overhead.py [--records N] [--rounds R] [--limit X]

Exits with status 1 when a ratio is above ``--limit`` (default 1.05).
"""

from __future__ import annotations

import argparse
import ctypes
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time
import timeit
from pathlib import Path
from typing import Callable, List

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import dezirir  # noqa: E402

# Without an output buffer the C side, like the package making a new array, allocates a
# zeroed one inside the interval (and frees it after).
TIMER = r"""
#include <stdint.h>
#include <stdlib.h>
#include <time.h>
typedef int32_t (*ConvertColors)(int32_t, int32_t, int32_t, const void*, void*);
int64_t TimeConvertColors(ConvertColors convert, int32_t handle, int32_t direction,
                          int32_t count, const void* in, void* out) {
    struct timespec start, end;
    void* fresh = NULL;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (out == NULL) out = fresh = calloc((size_t)count, 32);
    int32_t ok = out != NULL && convert(handle, direction, count, in, out) == 1;
    clock_gettime(CLOCK_MONOTONIC, &end);
    free(fresh);
    if (!ok) return -1;
    return (int64_t)(end.tv_sec - start.tv_sec) * 1000000000 + (end.tv_nsec - start.tv_nsec);
}
"""


def build_timer(folder: str) -> Callable[..., int]:
    source, shared = os.path.join(folder, "timer.c"), os.path.join(folder, "timer.so")
    with open(source, "w") as out:
        out.write(TIMER)
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", source, "-o", shared], check=True)
    timer = ctypes.CDLL(shared).TimeConvertColors
    timer.restype = ctypes.c_int64
    timer.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
                      ctypes.c_void_p, ctypes.c_void_p]
    return timer


def cpu_name() -> str:
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--records", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--limit", type=float, default=1.05)
    options = parser.parse_args()

    engine = dezirir.startup()
    library = dezirir.load_library()
    convert_address = ctypes.cast(library.CmsConvertColors, ctypes.c_void_p).value
    colours = np.random.default_rng(1).uniform(0.0, 1.0, (options.records, 4))
    worst = 0.0
    with tempfile.TemporaryDirectory() as folder:
        timer = build_timer(folder)
        print(f"{options.records} colours, {options.rounds} rounds, {cpu_name()}, "
              f"Python {platform.python_version()}, numpy {np.__version__}")
        print(f"{'case':34} {'C ms':>8} {'package ms':>11} {'ratio':>7}")
        with dezirir.Transform("display") as display:
            for name, method, direction in (("to_xyz", display.to_xyz, 0),
                                            ("to_device", display.to_device, 1)):
                source = colours if direction == 0 else display.to_xyz(colours)
                out = np.zeros_like(source)
                scratch = source.copy()
                # label, the package's call, the C call's buffers (None: a new one)
                cases = [
                    ("out=", lambda: method(source, out=out), (source, out)),
                    ("in place (out=a)", lambda: method(scratch, out=scratch),
                     (scratch, scratch)),
                    ("new array", lambda: method(source), (source, None)),
                ]
                for label, call, (c_in, c_out) in cases:
                    c_times: List[int] = []
                    package_times: List[int] = []
                    def time_c() -> None:
                        np.copyto(scratch, source)
                        c_times.append(timer(convert_address, display.handle, direction,
                                             options.records, c_in.ctypes.data,
                                             None if c_out is None else c_out.ctypes.data))

                    def time_package() -> None:
                        np.copyto(scratch, source)
                        start = time.perf_counter_ns()
                        call()
                        package_times.append(time.perf_counter_ns() - start)

                    for number in range(options.rounds):  # which goes first alternates
                        for run in ((time_c, time_package) if number % 2 == 0 else
                                    (time_package, time_c)):
                            run()
                    if min(c_times) < 0:
                        print(f"{name}: the library refused the conversion")
                        return 1
                    ratio = statistics.median(p / c for p, c in zip(package_times, c_times))
                    worst = max(worst, ratio)
                    print(f"{name + ' ' + label:34} {statistics.median(c_times) / 1e6:8.2f} "
                          f"{statistics.median(package_times) / 1e6:11.2f} {ratio:7.4f}")
            # The fixed cost of a call, from one colour: the package's checks and lock, beside
            # the bare ctypes call.
            one, one_out = colours[:1].copy(), np.zeros((1, 4))
            calls = 20000
            package_call = timeit.timeit(lambda: display.to_xyz(one, out=one_out), number=calls)
            bare = library.CmsConvertColors
            handle, one_in, one_target = display.handle, one.ctypes.data, one_out.ctypes.data
            bare_call = timeit.timeit(lambda: bare(handle, 0, 1, one_in, one_target),
                                      number=calls)
            print(f"one colour per call: package {package_call / calls * 1e6:.2f} us, "
                  f"bare ctypes call {bare_call / calls * 1e6:.2f} us")
    engine.shutdown()
    print(f"largest ratio {worst:.4f} (limit {options.limit})")
    return 0 if worst <= options.limit else 1


if __name__ == "__main__":
    sys.exit(main())
