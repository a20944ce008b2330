#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest (CMAKE_CROSSCOMPILING_EMULATOR).
#
#   wine-run.sh [--prefix=DIR] PROGRAM.exe [ARGS...]
#
# The Wine prefix is throwaway: $DEZIRIR_WINEPREFIX if set, else DIR (the
# toolchain passes <build>/wineprefix), else one under $TMPDIR. It is created
# once, under a lock so parallel ctest runs don't race on it, then reused. The
# program's exit code is returned (Wine keeps nonzero codes nonzero; a crash
# gives 5, an abort 3).
set -euo pipefail

prefix="${TMPDIR:-/tmp}/dezirir-wineprefix-$(id -u)"
case "${1:-}" in
--prefix=*)
    prefix="${1#--prefix=}"
    shift
    ;;
esac
# Lets several build trees share one prefix (a prefix is about 600 MB).
prefix="${DEZIRIR_WINEPREFIX:-$prefix}"
if [ $# -eq 0 ]; then
    echo "usage: wine-run.sh [--prefix=DIR] PROGRAM.exe [ARGS...]" >&2
    exit 2
fi

wine_bin="$(command -v wine || true)"
wineserver_bin="$(command -v wineserver || true)"
if [ -z "$wine_bin" ] || [ -z "$wineserver_bin" ]; then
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

# Is a wineserver for this prefix up? It runs in a directory named after the
# prefix's device and inode.
server_running() {
    command -v pgrep >/dev/null 2>&1 || return 1
    local want pid
    want="server-$(stat -c '%D' "$prefix")-$(printf '%x' "$(stat -c '%i' "$prefix")")"
    for pid in $(pgrep -u "$(id -u)" wineserver 2>/dev/null); do
        [ "$(basename "$(readlink "/proc/$pid/cwd" 2>/dev/null)")" = "$want" ] && return 0
    done
    return 1
}

mkdir -p "$(dirname "$prefix")"
(
    flock 9
    if [ ! -f "$prefix/.dezirir-ready" ]; then
        # Only ever wipe a prefix this script started and didn't finish.
        if [ -f "$prefix/.dezirir-creating" ]; then
            rm -rf "$prefix"
        elif [ -n "$(ls -A "$prefix" 2>/dev/null)" ]; then
            echo "wine-run.sh: $prefix exists and was not made by this script" >&2
            exit 1
        fi
        mkdir -p "$prefix"
        touch "$prefix/.dezirir-creating"
        if ! "$wine_bin" wineboot --init </dev/null >/dev/null 2>&1 9>&-; then
            echo "wine-run.sh: wineboot --init failed in $prefix" >&2
            exit 1
        fi
        touch "$prefix/.dezirir-ready"
        rm -f "$prefix/.dezirir-creating"
    fi
    if ! server_running; then
        # One server (and Wine's background services) for the whole test run:
        # it stays up while programs keep coming, then exits by itself. Left to
        # each program, the services it starts inherit its stderr and hold
        # ctest's pipe open for seconds after it ends, and a program that
        # arrives while the last server shuts down waits for that. 9>&-: they
        # must not inherit the lock either, or the next caller waits on them.
        # Either may lose a race with a server that was just shutting down;
        # the program then starts its own, only slower.
        "$wineserver_bin" -p"${DEZIRIR_WINESERVER_LINGER:-15}" </dev/null >/dev/null 2>&1 9>&- || true
        "$wine_bin" wineboot </dev/null >/dev/null 2>&1 9>&- || true
    fi
) 9>"$prefix.lock"

exec "$wine_bin" "$@"
