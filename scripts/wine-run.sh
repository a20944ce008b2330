#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest (CMAKE_CROSSCOMPILING_EMULATOR).
#
#   wine-run.sh [--prefix=DIR] PROGRAM.exe [ARGS...]
#
# The Wine prefix is throwaway: DIR (the toolchain passes <build>/wineprefix),
# else $DEZIRIR_WINEPREFIX, else one under $TMPDIR. It is created once, under a
# lock so parallel ctest runs don't race on it, then reused. The program's exit
# code is returned (Wine keeps nonzero codes nonzero; a crash gives 5, an abort 3).
set -euo pipefail

prefix="${DEZIRIR_WINEPREFIX:-${TMPDIR:-/tmp}/dezirir-wineprefix-$(id -u)}"
case "${1:-}" in
--prefix=*)
    prefix="${1#--prefix=}"
    shift
    ;;
esac
if [ $# -eq 0 ]; then
    echo "usage: wine-run.sh [--prefix=DIR] PROGRAM.exe [ARGS...]" >&2
    exit 2
fi

wine_bin="$(command -v wine || true)"
if [ -z "$wine_bin" ]; then
    echo "wine-run.sh: wine not found (run scripts/install-windows-toolchain.sh)" >&2
    exit 127
fi

export WINEPREFIX="$prefix"
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono/Gecko install prompts: nothing here needs .NET or HTML.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine must never pick up a display or sound device from the caller.
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$(dirname "$prefix")"
(
    flock 9
    if [ ! -f "$prefix/.dezirir-ready" ]; then
        rm -rf "$prefix"
        "$wine_bin" wineboot --init >/dev/null 2>&1
        touch "$prefix/.dezirir-ready"
    fi
) 9>"$prefix.lock"

exec "$wine_bin" "$@"
