#!/usr/bin/env python3
"""Compares two versions of tests/golden/conversions.txt: for each case and direction, how many
values moved and by how many ulp at most (values of opposite signs, NaN or markers that
appear or vanish count as 'changed kind').

    scripts/golden-ulps.py <(git show HEAD:tests/golden/conversions.txt) tests/golden/conversions.txt
"""
import sys
from collections import defaultdict


def ordered(word):
    """The bit pattern as an integer that counts ulps across zero."""
    value = int(word, 16)
    return -(value & 0x7FFFFFFFFFFFFFFF) if value >> 63 else value


def lines(path):
    with open(path) as f:
        return {tuple(l.split()[:3]): l.split()[3:] for l in f if l.strip()}


def main():
    old, new = lines(sys.argv[1]), lines(sys.argv[2])
    moved = defaultdict(lambda: [0, 0, 0])  # values moved, largest ulps, changed kind
    for key in sorted(set(old) | set(new)):
        a, b = old.get(key), new.get(key)
        group = moved[key[0] + " " + key[1]]
        if a is None or b is None or a[0] != b[0]:
            group[2] += 1
            continue
        for x, y in zip(a[1:], b[1:]):
            if x == y:
                continue
            if "nan" in (x, y):
                group[2] += 1
                continue
            group[0] += 1
            group[1] = max(group[1], abs(ordered(x) - ordered(y)))
    for name, (count, ulps, kind) in sorted(moved.items()):
        if count or kind:
            print(f"{name}: {count} values moved, at most {ulps} ulp; {kind} changed kind")
    if not any(c or k for c, _, k in moved.values()):
        print("no value moved")


if __name__ == "__main__":
    main()
