#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus: valid profiles of every kind and encoding for the reader
fuzzers, and short call sequences for the interface fuzzer.

    make-seed-corpus.py OUTPUT_FOLDER

OUTPUT_FOLDER gets one folder per fuzz target (display_profile, printer_profile, link_profile,
interface). The output is the same on every run. Python 3 standard library only.
"""

import random
import struct
import sys
from pathlib import Path

MAGIC = b"HOBCMS00"
DISPLAY, PRINTER, LINK = 256, 257, 259


def words(*values):
    return b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in values)


def f824(v):
    return int(v * (1 << 24))


def f428(v):
    return int(v * (1 << 28))


def f1616(v):
    return int(v * (1 << 16))


def text(s):
    return s.encode("ascii")[:32].ljust(32, b"\0")


def ramp(first, step, count):
    return bytes((first + step * i) & 0xFF for i in range(count))


def profile(version, tags, directory_at_end=False):
    """tags: (tag, data) pairs, or (tag, None, value) for a value carried in the entry."""
    header_size = 20
    directory_size = 12 * len(tags)
    data_start = header_size if directory_at_end else header_size + directory_size
    entries, blob = [], b""
    for item in tags:
        tag, data = item[0], item[1]
        if data is None:
            entries.append(words(tag, 0, item[2]))
        else:
            entries.append(words(tag, len(data), data_start + len(blob)))
            blob += data
    directory = b"".join(entries)
    directory_offset = header_size + len(blob) if directory_at_end else header_size
    head = MAGIC + words(directory_offset, version, len(tags))
    return head + (blob + directory if directory_at_end else directory + blob)


STAMP = bytes([0x1F, 0x3B, 0x0B, 0x01, 0x05, 0xCC, 0x07, 0x00])
SRGB_XYY = [(0.64, 0.33, 1.0), (0.30, 0.60, 1.0), (0.15, 0.06, 1.0)]
SRGB_XYZ = [(0.4124, 0.2126, 0.0193), (0.3576, 0.7152, 0.1192), (0.1805, 0.0722, 0.9505)]


def xyy_triple(c):
    return words(*(f824(v) for v in c))


def xyz_triple(c):
    return words(*(f428(v) for v in c))


def display_seeds():
    primaries_xyy = words(2) + b"".join(xyy_triple(c) for c in SRGB_XYY)
    primaries_xyz = words(1) + b"".join(xyz_triple(c) for c in SRGB_XYZ)
    gammas = words(f824(2.2), f824(2.2), f824(2.2))
    # The writer's own layout: seven tags, user value in the entry, primaries before gammas.
    yield "saved-layout", profile(DISPLAY, [
        (0x1000, STAMP), (0x1001, None, 0), (0x1002, text("")), (0x1003, text("")),
        (0x1004, words(2) + xyy_triple((0.3127, 0.3290, 1.0))), (0x100C, primaries_xyy),
        (0x100B, gammas)])
    yield "xyz-encodings", profile(DISPLAY, [
        (0x1004, words(1) + xyz_triple((0.9505, 1.0, 1.089))), (0x100C, primaries_xyz),
        (0x1001, words(1234)), (0x1002, text("wide gamut")), (0x100B, words(f824(1.8), f824(2.0), f824(2.4)))])
    yield "temperature-white", profile(DISPLAY, [
        (0x1004, words(3, f1616(6500))), (0x100B, words(f824(0.5), f824(7.0), f824(1.8))),
        (0x1003, text("clamped gammas"))], directory_at_end=True)
    yield "zero-white-twice", profile(DISPLAY, [
        (0x1004, words(1, 0, 0, 0)), (0x1004, words(2) + xyy_triple((0.3457, 0.3585, 1.0))),
        (0x1005, words(9, 9, 9)), (0x2000, b"unknown tag")])
    yield "text-only", profile(DISPLAY, [(0x1002, text("only a text"))])


def curve_bytes(first, step):
    return words(1) + ramp(first, step, 256)


def printer_seeds():
    inks_xyz = words(1) + b"".join(xyz_triple((0.1 + 0.05 * i, 0.2, 0.3)) for i in range(9))
    inks_xyy = words(2) + b"".join(xyy_triple((0.2 + 0.03 * i, 0.3, 20.0 + i)) for i in range(9))
    corners8 = words(f824(1.0), 8, 0) + ramp(0, 31, 32)
    corners16 = words(f824(1.5), 16, 0) + ramp(7, 13, 64)
    corners625 = words(f824(0.8), 625, 0) + ramp(3, 7, 2500)
    cube = words(0, 4096, 0) + ramp(0, 1, 16384)
    yield "tables-stored", profile(PRINTER, [
        (0x1004, words(1) + xyz_triple((0.96, 1.0, 0.82))), (0x1005, inks_xyz),
        (0x1006, curve_bytes(0, 1)), (0x1007, curve_bytes(255, 255)), (0x1008, curve_bytes(10, 3)),
        (0x1009, words(1) + ramp(0, 1, 256) + ramp(255, 255, 256)), (0x100A, curve_bytes(0, 1)),
        (0x100F, corners8)])
    yield "tables-exponents", profile(PRINTER, [
        (0x1004, words(2) + xyy_triple((0.3457, 0.3585, 1.0))), (0x1005, inks_xyy),
        (0x1006, words(2, 0x10000)), (0x1007, words(2, 0)), (0x1008, words(2, 0x1C000)),
        (0x1009, words(2, 0x18000, 0x28000)), (0x100A, words(2, 0x8000)), (0x100F, corners16)])
    yield "grid-corners", profile(PRINTER, [
        (0x1004, words(3, f1616(5000))), (0x1006, curve_bytes(0, 1)), (0x100F, corners625)])
    yield "cube", profile(PRINTER, [(0x1010, cube), (0x100F, corners16)])
    yield "cube-then-tables", profile(PRINTER, [(0x1010, cube), (0x1006, words(2, 0x20000))])
    yield "tables-then-cube", profile(PRINTER, [(0x100A, words(2, 0x10000)), (0x1010, cube)])
    yield "output-curve-only", profile(PRINTER, [(0x100A, curve_bytes(0, 1))])


def link_seeds():
    cube = words(0, 8, 0) + words(*[0x00000000, 0x000000FF, 0x0000FF00, 0x0000FFFF,
                                    0x00FF0000, 0x00FF00FF, 0x00FFFF00, 0x00FFFFFF])
    yield "full", profile(LINK, [
        (0x1000, STAMP), (0x1001, None, 7), (0x1002, text("link")), (0x1003, text("identity")),
        (0x100F, cube)])
    yield "two-cubes", profile(LINK, [
        (0x1001, words(42)), (0x100F, words(5, 8, 9) + ramp(1, 17, 32)), (0x100F, cube)])
    yield "no-cube", profile(LINK, [(0x1001, None, 5), (0x1002, text("dropped"))])


# Call sequences of the interface fuzzer: the first byte of each step picks the call, the
# following bytes its arguments (see fuzz/InterfaceSession.cpp for the order).
STARTUP, SHUTDOWN, LOAD, LOAD_BYTES, CREATE, DELETE, CONVERT, CONVERT_ARRAY = range(8)
SET_MODE, QUERY, SETTINGS, PURE_BLACK, RESERVED, ENUMERATE = range(8, 14)


def interface_seeds():
    start = bytes([STARTUP, 0])
    live = bytes([0])  # a live handle, the first
    yield "load-every-kind", start + bytes([
        LOAD, 0, 0, CREATE, 0, CONVERT, 0, 0, 0, 0, 1, 2, 3,
        LOAD, 1, 2, CREATE, 1, CONVERT_ARRAY, 0, 0, 1, 4, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
        LOAD, 2, 5, CREATE, 2, CONVERT, 0, 0, 0, 0, 1, 2, 3,
        QUERY, 0, 0, 0, QUERY, 1, 1, 0, DELETE, 0, 0, CONVERT, 3, 0, 0, 1, 2, 3, SHUTDOWN])
    yield "settings-and-save", start + bytes([SETTINGS]) + bytes(range(228)) + bytes([
        QUERY, 2, QUERY, 3, 0, LOAD, 0, 11, CREATE, 0, QUERY, 4, 0, 0, 100,
        PURE_BLACK, 1, LOAD, 1, 3, CREATE, 1, CONVERT, 0, 0, 1, 0, 0, 0, 0])
    yield "handles", start + bytes([
        CREATE, 0, CREATE, 1, CREATE, 2, DELETE, 0, 1, SET_MODE, 0, 0, 5, 0, 0, 0,
        DELETE, 3, 0, CONVERT, 3, 0, 0, 0, 0, 0, 0, CREATE, 6, CREATE, 9, 7, 0, 0, 0,
        STARTUP, 0, SHUTDOWN, CREATE, 0, STARTUP, 0, CREATE, 0, RESERVED, 1, 2, 3, 4, 5, 6, 7, 8])
    yield "enumerate", start + bytes([
        ENUMERATE, 0, 0, 1, 0, 9, 0, ENUMERATE, 1, 0, 1, 1, 3, 1, ENUMERATE, 4, 0, 1,
        ENUMERATE, 0, 1, 1, 0, 0, 0, ENUMERATE, 2, 2, 1])
    bytes_profile = profile(PRINTER, [(0x1006, curve_bytes(0, 1)), (0x100F, words(f824(1.0), 8, 0) + ramp(0, 31, 32))])
    yield "load-bytes", start + bytes([LOAD_BYTES, 1]) + words(len(bytes_profile)) + bytes_profile + bytes([
        CREATE, 1, QUERY, 1, 0, 0, QUERY, 0, 0, 0])
    rng = random.Random(8)
    for i in range(8):
        yield f"random-{i}", start + bytes(rng.randrange(256) for _ in range(rng.randrange(16, 600)))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = Path(sys.argv[1])
    targets = {"display_profile": display_seeds, "printer_profile": printer_seeds,
               "link_profile": link_seeds, "interface": interface_seeds}
    for target, seeds in targets.items():
        folder = out / target
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in seeds():
            (folder / f"{name}.seed").write_bytes(data)


if __name__ == "__main__":
    main()
