#!/usr/bin/env bash
# kpf's printer fits beside Argyll's on every press measurement file of icc-profiles-free, in
# the same run: colprof -qm makes an ICC profile from each .ti3, profcheck reports its CIEDE2000
# on the file's own patches (its absolute colorimetric conversion against the measurements, each
# patch as measured), and kpf make printer --measurements reports its own, through the library
# (relative to the paper, each patch adapted with it). Argyll is a peer for this table only.
#   bash bench/printer-fits.sh [KPF]   (default: build/default/tools/kpf/kpf)
set -euo pipefail
kpf=$(realpath "${1:-build/default/tools/kpf/kpf}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '%-9s %7s | %-19s | %-19s %-19s %-19s %7s\n' file patches "colprof all" \
    "kpf all" "kpf inside cube" "kpf held out" outside
printf '%-9s %7s | %-19s | %-19s %-19s %-19s %7s\n' "" "" "mean / max" "mean / max" \
    "mean / max" "mean / max" ""
for ti3 in /usr/share/color/icc/*.ti3; do
    name=$(basename "$ti3" .ti3)
    cp "$ti3" .
    colprof -qm -O "$name.icc" "$name" > /dev/null
    check=$(profcheck -k "$name.ti3" "$name.icc" | tail -1)
    cavg=$(sed -E 's/.*avg\. = ([0-9.]+).*/\1/' <<< "$check")
    cmax=$(sed -E 's/.*max\. = ([0-9.]+).*/\1/' <<< "$check")
    "$kpf" make printer --measurements "$ti3" -o "$name.kpf" --json > "$name.json"
    python3 - "$name" "$cavg" "$cmax" <<'PY'
import json, sys
r = json.load(open(sys.argv[1] + ".json"))
d = r["deltaE2000"]
f = lambda k: f'{d[k]["mean"]:.2f} / {d[k]["max"]:.2f}'
colprof = f'{float(sys.argv[2]):.2f} / {float(sys.argv[3]):.2f}'
print(f'{sys.argv[1]:<9} {r["patches"]:>7} | {colprof:<19} | {f("forwardAll"):<19} {f("forwardInsideCube"):<19} '
      f'{f("crossValidated"):<19} {100 * r["outsideCube"]["share"]:6.1f}%')
PY
done
