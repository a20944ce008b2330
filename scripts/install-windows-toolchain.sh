#!/usr/bin/env bash
# Installs the 32-bit Windows cross toolchain, Wine and GoogleTest's sources from Debian's
# packages.
# Idempotent: does nothing when everything is already there. Runs as root (CI)
# or through sudo when available.
set -euo pipefail

export DEBIAN_FRONTEND=noninteractive

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        SUDO="sudo -E"
    else
        echo "install-windows-toolchain: needs root (or sudo)" >&2
        exit 1
    fi
fi

# googletest: its sources, which the Windows test programs are built from.
packages=(g++-mingw-w64-i686 wine wine32:i386 googletest)

is_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

missing=()
for p in "${packages[@]}"; do
    is_installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-windows-toolchain: all present (${packages[*]})"
    exit 0
fi

# wine32 is an i386 package; the architecture must be known before update.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi

$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

for p in "${packages[@]}"; do
    if ! is_installed "$p"; then
        echo "install-windows-toolchain: $p failed to install" >&2
        exit 1
    fi
done
echo "install-windows-toolchain: installed ${missing[*]}"
