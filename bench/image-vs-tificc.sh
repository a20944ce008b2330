#!/usr/bin/env bash
# kpf image beside Little CMS's tificc: an RGB picture to an 8-bit CMYK TIFF through the example
# printer, kpf on 1 thread up to all of them, tificc with the ICC profile "kpf icc export" makes
# of the same printer. Wall time (median of RUNS), throughput and peak memory (maximum resident
# set, /usr/bin/time). Run by hand on a quiet machine; CTest runs it once on a small picture.
#
#   bench/image-vs-tificc.sh [BUILD_DIR]
# Environment: SIZE=6000x4000, RUNS=5, JOBS="1 2 4 8" (all processors are added), BENCH_DIR=/tmp
# (where the pictures go: on a disk kpf's flush before the rename counts, on tmpfs it is free).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
size=${SIZE:-6000x4000}
runs=${RUNS:-5}
all=$(nproc)
jobs="${JOBS:-1 2 4 8} $all"
kpf=$build/tools/kpf/kpf
maker=$build/tests/tools/image/kpf_test_picture
printer=$root/examples/profiles/printer/coated.kpf

for tool in "$kpf" "$maker" /usr/bin/time; do
    [ -x "$tool" ] || { echo "$0: $tool is missing (build the default preset first)" >&2; exit 1; }
done
command -v tificc >/dev/null || { echo "$0: tificc is missing (Debian's liblcms2-utils)" >&2; exit 1; }

work=$(mktemp -d "${BENCH_DIR:-/tmp}/kpf-image-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
width=${size%x*}
height=${size#*x}
"$maker" "$width" "$height" "$work/in.tif"
"$kpf" icc export "$printer" -o "$work/printer.icc" >/dev/null

# Runs the command RUNS times, each onto a fresh output file (the first argument; deleting an
# old one is not timed); prints the median wall time (s) and the largest peak RSS (KB).
measure() {
    local output=$1 times=() peak=0 start end rss
    shift
    for _ in $(seq "$runs"); do
        rm -f "$output"
        start=$(date +%s%N)
        rss=$(/usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1)
        end=$(date +%s%N)
        times+=("$(((end - start) / 1000))")
        [ "$rss" -gt "$peak" ] && peak=$rss
    done
    local median
    median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
    awk -v us="$median" -v kb="$peak" 'BEGIN { printf "%.4f %d\n", us / 1e6, kb }'
}

megapixels=$(awk -v w="$width" -v h="$height" 'BEGIN { printf "%.1f", w * h / 1e6 }')
echo "picture   ${width}x${height} (${megapixels} MP) 8-bit RGB TIFF, to 8-bit CMYK TIFF through $(basename "$printer")"
echo "cpu       $(lscpu | sed -n 's/^Model name: *//p'), $all processors"
echo "folder    $work ($(df --output=fstype "$work" | tail -1))"
echo "load      $(cut -d' ' -f1-3 /proc/loadavg) (before)"
printf '%-22s %9s %9s %9s %10s\n' "run" "wall s" "MP/s" "scaling" "peak MB"
single=
for j in $jobs; do
    read -r wall peak < <(measure "$work/kpf.tif" "$kpf" image "$work/in.tif" -o "$work/kpf.tif" -d "$printer" -j "$j")
    [ -n "$single" ] || single=$wall
    awk -v n="kpf -j $j" -v t="$wall" -v p="$peak" -v mp="$megapixels" -v s="$single" \
        'BEGIN { printf "%-22s %9.3f %9.1f %9.2f %10.1f\n", n, t, mp / t, s / t, p / 1024 }'
done
read -r wall peak < <(measure "$work/tificc.tif" tificc -o"$work/printer.icc" "$work/in.tif" "$work/tificc.tif")
awk -v t="$wall" -v p="$peak" -v mp="$megapixels" \
    'BEGIN { printf "%-22s %9.3f %9.1f %9s %10.1f\n", "tificc (1 thread)", t, mp / t, "", p / 1024 }'
echo "load      $(cut -d' ' -f1-3 /proc/loadavg) (after)"
