#!/usr/bin/env bash
# kpf image beside Little CMS's tificc and libvips' icc_transform, on one picture through four
# cases: 8- and 16-bit RGB to CMYK through the example printer, and to RGB through the example
# wide-gamut display; and a fifth, PNG to PNG through the display on a photograph, beside vips
# and a re-save by Pillow (one thread), with each file's size beside the same pixels written by
# libpng alone at the same level (one stream, as kpf wrote PNGs on one thread); and cmyk-rgb8,
# the 8-bit CMYK separation back to the built-in display's RGB (relative colorimetric, tificc
# -t1). The peers take the exported built-in display as their input profile and
# "kpf icc export"'s ICC profile of the same printer or display as their output; tificc runs on
# one thread (-w16 for 16 bits), kpf and vips on each thread count (vips through
# VIPS_CONCURRENCY). Wall time (median of RUNS), throughput, kpf's time over tificc's, kpf's
# throughput over vips's at the same thread count, kpf's scaling, and peak memory (maximum
# resident set, /usr/bin/time). Run by hand on a quiet machine; CTest runs it once on a small
# picture.
#
#   bench/image-vs-peers.sh [BUILD_DIR]
# Environment: SIZE=6000x4000, RUNS=5, JOBS="1 2 4 8" (all processors are added),
# CASES="rgb-cmyk8 rgb-rgb8 rgb-cmyk16 rgb-rgb16 png-rgb8 proof8 cmyk-rgb8",
# PRINTER=examples/profiles/printer/coated.kpf, BENCH_DIR=/tmp (where the
# pictures go: on a disk kpf's flush before the rename counts, on tmpfs it is free), PHOTO (the
# PNG case's picture, resized to SIZE by vips: ukui-wallpapers' goldfish.png unless given; when
# given, it also takes the place of the TIFF cases' noisy test pattern, which gives nearly every
# pixel a colour of its own), PNG_LEVEL=6. proof8 is the soft proof of the printer on the
# wide-gamut display with a gamut warning (tificc -p -g, kpf --proof --gamut-warning), which
# vips does not make.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
size=${SIZE:-6000x4000}
runs=${RUNS:-5}
all=$(nproc)
jobs="${JOBS:-1 2 4 8} $all"
cases=${CASES:-rgb-cmyk8 rgb-rgb8 rgb-cmyk16 rgb-rgb16 png-rgb8 proof8 cmyk-rgb8}
photo=${PHOTO:-/usr/share/backgrounds/goldfish.png}
level=${PNG_LEVEL:-6}
kpf=$build/tools/kpf/kpf
maker=$build/tests/tools/image/kpf_test_picture
printer=${PRINTER:-$root/examples/profiles/printer/coated.kpf}
display=$root/examples/profiles/display/wide-gamut.kpf

for tool in "$kpf" "$maker" /usr/bin/time; do
    [ -x "$tool" ] || { echo "$0: $tool is missing (build the default preset first)" >&2; exit 1; }
done
command -v tificc >/dev/null || { echo "$0: tificc is missing (Debian's liblcms2-utils)" >&2; exit 1; }
command -v vips >/dev/null || { echo "$0: vips is missing (Debian's libvips-tools)" >&2; exit 1; }

work=$(mktemp -d "${BENCH_DIR:-/tmp}/kpf-image-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
width=${size%x*}
height=${size#*x}
if [ -n "${PHOTO:-}" ] && [ "$PHOTO" != pattern ]; then
    # Without its metadata: an embedded profile would be the source of kpf alone.
    vips thumbnail "$PHOTO" "$work/in8.tif[strip]" "$width" --height "$height" --size force
else
    "$maker" "$width" "$height" "$work/in8.tif"
fi
"$kpf" image "$work/in8.tif" -o "$work/in16.tif" --bits 16 >/dev/null
"$kpf" image "$work/in8.tif" -o "$work/cmyk8.tif" -d "$printer" >/dev/null
# The built-in display (sRGB primaries, D65 white, gamma 2.2) as a profile, for the peers.
cat >"$work/builtin.json" <<'JSON'
{"white": {"xyY": [0.3127, 0.3290, 1.0]},
 "primaries": {"encoding": "xyY", "red": [0.64, 0.33, 1.0], "green": [0.30, 0.60, 1.0],
               "blue": [0.15, 0.06, 1.0]},
 "gammas": [2.2, 2.2, 2.2]}
JSON
"$kpf" make display "$work/builtin.json" -o "$work/builtin.kpf" >/dev/null
for p in builtin:"$work/builtin.kpf" printer:"$printer" display:"$display"; do
    "$kpf" icc export "${p#*:}" -o "$work/${p%%:*}.icc" >/dev/null
done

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
echo "picture   ${width}x${height} (${megapixels} MP) RGB TIFF, 8 and 16 bits"
echo "cpu       $(lscpu | sed -n 's/^Model name: *//p'), $all processors"
echo "folder    $work ($(df --output=fstype "$work" | tail -1))"
echo "load      $(cut -d' ' -f1-3 /proc/loadavg) (before)"
row() { # name wall peak [vs-tificc] [vs-vips] [scaling]
    awk -v n="$1" -v t="$2" -v p="$3" -v mp="$megapixels" -v a="${4:-}" -v b="${5:-}" -v s="${6:-}" \
        'BEGIN { printf "%-22s %8.3f %8.1f %10s %10s %8s %9.1f\n", n, t, mp / t, a, b, s, p / 1024 }'
}
# PNG to PNG: kpf and vips through the display on each thread count, Pillow's re-save on one.
png_case() {
    local in=$work/photo.png
    if [ "$photo" = pattern ] || [ ! -r "$photo" ]; then
        [ "$photo" = pattern ] || echo "($photo is missing: the pattern instead)"
        vips copy "$work/in8.tif" "$in"
        photo=pattern
    else
        vips thumbnail "$photo" "$work/photo.v" "$width" --height "$height" --size force
        vips extract_band "$work/photo.v" "$in" 0 --n 3
    fi
    echo
    echo "png-rgb8: 8-bit RGB PNG to 8-bit RGB PNG through the display, level $level ($(basename "$photo"))"
    printf '%-22s %8s %8s %10s %10s %8s %9s %8s %9s\n' "run" "wall s" "MP/s" "" "vips / kpf" "scaling" "peak MB" "file MB" "/ libpng"
    prow() { # name wall peak file [vs-vips] [scaling]
        "$maker" --libpng "$4" "$work/libpng.png" "$level"
        awk -v n="$1" -v t="$2" -v p="$3" -v mp="$megapixels" -v b="${5:-}" -v s="${6:-}" \
            -v f="$(stat -c %s "$4")" -v l="$(stat -c %s "$work/libpng.png")" \
            'BEGIN { printf "%-22s %8.3f %8.1f %10s %10s %8s %9.1f %8.2f %9.3f\n", n, t, mp / t, "", b, s, p / 1024, f / 1048576, f / l }'
    }
    if /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
        read -r pt pp < <(measure "$work/pillow.png" /usr/bin/python3 -c \
            'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], compress_level=int(sys.argv[3]))' \
            "$in" "$work/pillow.png" "$level")
        prow "Pillow (1 thread)" "$pt" "$pp" "$work/pillow.png"
    fi
    local single=
    for j in $jobs; do
        read -r vt vp < <(VIPS_CONCURRENCY=$j measure "$work/vips.png" vips icc_transform "$in" "$work/vips.png[compression=$level]" "$work/display.icc" --input-profile "$work/builtin.icc")
        read -r kt kp < <(measure "$work/kpf.png" "$kpf" image "$in" -o "$work/kpf.png" -d "$display" --png-compression "$level" -j "$j")
        [ -n "$single" ] || single=$kt
        prow "vips -j $j" "$vt" "$vp" "$work/vips.png"
        prow "kpf -j $j" "$kt" "$kp" "$work/kpf.png" "$(awk -v a="$kt" -v b="$vt" 'BEGIN { printf "%.2f", b / a }')" \
            "$(awk -v a="$single" -v b="$kt" 'BEGIN { printf "%.2f", a / b }')"
    done
    echo "kpf's file over vips's: $(awk -v a="$(stat -c %s "$work/kpf.png")" -v b="$(stat -c %s "$work/vips.png")" 'BEGIN { printf "%.3f", a / b }')"
}

for case in $cases; do
    if [ "$case" = png-rgb8 ]; then
        png_case
    elif [ "$case" = proof8 ]; then
        echo
        echo "proof8: 8-bit RGB soft proof of the printer on the display, gamut warning"
        printf '%-22s %8s %8s %10s %10s %8s %9s\n' "run" "wall s" "MP/s" "/ tificc" "" "scaling" "peak MB"
        read -r tt tp < <(measure "$work/tificc.tif" tificc -i "$work/builtin.icc" -o "$work/display.icc" -p "$work/printer.icc" -g "$work/in8.tif" "$work/tificc.tif")
        row "tificc (1 thread)" "$tt" "$tp"
        single=
        for j in $jobs; do
            read -r kt kp < <(measure "$work/kpf.tif" "$kpf" image "$work/in8.tif" -o "$work/kpf.tif" -d "$display" --proof "$printer" --gamut-warning '#00FF00' -j "$j")
            [ -n "$single" ] || single=$kt
            row "kpf -j $j" "$kt" "$kp" "$(awk -v a="$kt" -v b="$tt" 'BEGIN { printf "%.2f", a / b }')" "" \
                "$(awk -v a="$single" -v b="$kt" 'BEGIN { printf "%.2f", a / b }')"
        done
        continue
    fi
    bits=${case##*[a-z]}
    origin=${case%%-*}
    target=${case#*-}
    target=${target%"$bits"}
    in=$work/in$bits.tif
    from=$work/builtin.icc
    intent=()
    if [ "$origin" = cmyk ]; then
        in=$work/cmyk$bits.tif; from=$work/printer.icc; kpfout=(-s "$printer"); icc=$work/builtin.icc; intent=(-t1)
    elif [ "$target" = cmyk ]; then kpfout=(-d "$printer"); icc=$work/printer.icc; else kpfout=(-d "$display"); icc=$work/display.icc; fi
    wide=()
    [ "$bits" = 16 ] && wide=(-w16)
    depth=()
    [ "$bits" = 16 ] && depth=(--depth 16)
    echo
    echo "$case: $bits-bit ${origin^^} to $bits-bit ${target^^}"
    printf '%-22s %8s %8s %10s %10s %8s %9s\n' "run" "wall s" "MP/s" "/ tificc" "vips / kpf" "scaling" "peak MB"
    read -r tt tp < <(measure "$work/tificc.tif" tificc "${wide[@]}" "${intent[@]}" -i "$from" -o "$icc" "$in" "$work/tificc.tif")
    row "tificc (1 thread)" "$tt" "$tp"
    single=
    for j in $jobs; do
        read -r vt vp < <(VIPS_CONCURRENCY=$j measure "$work/vips.tif" vips icc_transform "$in" "$work/vips.tif" "$icc" --input-profile "$from" "${depth[@]}")
        read -r kt kp < <(measure "$work/kpf.tif" "$kpf" image "$in" -o "$work/kpf.tif" "${kpfout[@]}" -j "$j")
        [ -n "$single" ] || single=$kt
        row "vips -j $j" "$vt" "$vp"
        row "kpf -j $j" "$kt" "$kp" "$(awk -v a="$kt" -v b="$tt" 'BEGIN { printf "%.2f", a / b }')" \
            "$(awk -v a="$kt" -v b="$vt" 'BEGIN { printf "%.2f", b / a }')" \
            "$(awk -v a="$single" -v b="$kt" 'BEGIN { printf "%.2f", a / b }')"
    done
done
echo
echo "load      $(cut -d' ' -f1-3 /proc/loadavg) (after)"
echo "/ tificc: kpf's time over tificc's; vips / kpf: kpf's throughput over vips's at the same"
echo "thread count; scaling: kpf's one-thread time over this one; / libpng: the file's size over"
echo "that of its pixels written by libpng alone at the same level"
