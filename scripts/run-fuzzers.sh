#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14, runs each for a bounded time from the generated
# seeds, the regression corpus and what earlier runs found, then replays the regression corpus.
# Exits non-zero on any finding: a crash, a sanitizer report, a leak, a broken invariant, a hang.
#
#   scripts/run-fuzzers.sh [-t SECONDS] [-j WORKERS] [TARGET...]
#
#   -t SECONDS   time per target (default $FUZZ_SECONDS, else 60)
#   -j WORKERS   fuzzing processes per target (default $FUZZ_WORKERS, else 1)
#   TARGET       display_profile printer_profile link_profile interface picture icc_import
#                kpf_decoder measurements icc_printer (default: all)
#
# Builds in $FUZZ_BUILD_DIR (default build-fuzz). The inputs a finding leaves go to
# <build>/artifacts/<target>/; keep them under tests/corpus/<target>/ once looked at.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
workers="${FUZZ_WORKERS:-1}"
build="${FUZZ_BUILD_DIR:-build-fuzz}"
while getopts "t:j:" option; do
    case "$option" in
    t) seconds="$OPTARG" ;;
    j) workers="$OPTARG" ;;
    *) sed -n '2,15p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
all_targets=(display_profile printer_profile link_profile interface picture icc_import kpf_decoder
    measurements icc_printer)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

# ---- toolchain: clang 14 with libFuzzer and the sanitizer runtimes, installed if missing ----
bash scripts/apt-install-missing.sh clang-14 libclang-rt-14-dev cmake make

echo "== building the fuzzers in $build"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=OFF -DDEZIRIR_BUILD_BENCHMARKS=OFF -DDEZIRIR_BUILD_FUZZERS=ON >/dev/null
cmake --build "$build" --target fuzzers -j "$(nproc)"

# The seeds and the dictionaries, from the format's constants, the image tests' picture maker
# and Little CMS.
"$build/fuzz/make_seed_corpus" "$build/seeds"
"$build/fuzz/make_kpf_seeds" "$build/seeds"

# The harnesses write their files below $TMPDIR: a folder of this run's own, in memory where
# possible, removed at the end with whatever a killed fuzzing process left in it.
scratch_base="${TMPDIR:-/tmp}"
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_base=/dev/shm
scratch="$(mktemp -d "$scratch_base/dezirir-fuzz-run.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/fuzz/lsan-suppressions.txt}"

max_len() {
    case "$1" in
    printer_profile | kpf_decoder) echo 20000 ;; # a lookup cube is 16,396 bytes of tag
    interface) echo 8192 ;;
    picture | icc_import | measurements) echo 16384 ;;
    icc_printer) echo 200000 ;; # ghostscript's default CMYK profile is 187 KB
    *) echo 4096 ;;
    esac
}

dictionary() {
    case "$1" in
    picture) echo picture.dict ;;
    icc_import | icc_printer) echo icc.dict ;;
    measurements) echo cgats.dict ;;
    *) echo profile.dict ;;
    esac
}

# Where a target's seeds are: the .kpf decoder takes the profile readers'.
seed_folders() {
    case "$1" in
    kpf_decoder) echo "$build/seeds/display_profile $build/seeds/printer_profile $build/seeds/link_profile" ;;
    *) echo "$build/seeds/$1" ;;
    esac
}

# Little CMS has no frame pointers: only the slow unwinder reaches the callers in kpf that the
# leak suppressions name.
asan_options() {
    case "$1" in
    icc_import) echo "$ASAN_OPTIONS:fast_unwind_on_malloc=0" ;;
    *) echo "$ASAN_OPTIONS" ;;
    esac
}

findings=()
summary=()
for target in "${targets[@]}"; do
    binary="$build/fuzz/fuzz_$target"
    [ -x "$binary" ] || { echo "no fuzz target $target" >&2; exit 2; }
    corpus="$build/corpus/$target"
    artifacts="$build/artifacts/$target"
    log="$build/logs/$target.log"
    mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
    read -r -a seeds <<<"$(seed_folders "$target")"
    inputs=("$corpus" "${seeds[@]}")
    [ -d "tests/corpus/$target" ] && inputs+=("tests/corpus/$target")
    options=(-max_total_time="$seconds" -timeout=25 -max_len="$(max_len "$target")"
        -dict="$build/seeds/$(dictionary "$target")" -artifact_prefix="$artifacts/"
        -print_final_stats=1)
    # kpf's readers are given a memory budget of 64 MB by their harness: one allocation above
    # twice that is memory that follows a header rather than the file. (The library's readers
    # are fuzzed without the limit: they must survive an allocation that fails.)
    case "$target" in
    picture | icc_import | kpf_decoder | measurements | icc_printer)
        options+=(-rss_limit_mb=1024 -malloc_limit_mb=128) ;;
    esac
    [ "$workers" -gt 1 ] && options+=(-fork="$workers")

    echo "== fuzzing $target for ${seconds}s with $workers worker(s)"
    before=$(find "$artifacts" -type f | wc -l)
    status=0
    ASAN_OPTIONS="$(asan_options "$target")" TMPDIR="$scratch" "$binary" "${options[@]}" \
        "${inputs[@]}" >"$log" 2>&1 || status=$?
    after=$(find "$artifacts" -type f | wc -l)
    line=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    summary+=("$target: ${line:-no statistics (see $log)}")
    if [ "$status" -ne 0 ] || [ "$after" -gt "$before" ]; then
        findings+=("$target: exit $status, inputs in $artifacts/, log $log")
        grep -E -m 5 'invariant broken|ERROR: |runtime error|SUMMARY' "$log" || tail -n 20 "$log"
    fi
done

echo "== replaying the regression corpus"
for target in "${targets[@]}"; do
    folder="tests/corpus/$target"
    [ -d "$folder" ] || continue
    mapfile -t files < <(find "$folder" -type f | sort)
    [ ${#files[@]} -gt 0 ] || continue
    if ! ASAN_OPTIONS="$(asan_options "$target")" TMPDIR="$scratch" "$build/fuzz/fuzz_$target" \
        "${files[@]}" >"$build/logs/replay-$target.log" 2>&1; then
        findings+=("$target: the regression corpus fails again, log $build/logs/replay-$target.log")
    fi
done

printf '%s\n' "${summary[@]}"
if [ ${#findings[@]} -gt 0 ]; then
    echo "== findings:" >&2
    printf '  %s\n' "${findings[@]}" >&2
    exit 1
fi
echo "== no findings"
