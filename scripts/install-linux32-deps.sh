#!/usr/bin/env bash
# Installs what the 32-bit Linux build of the tests needs (the "linux32" preset): the multilib
# compilers and GoogleTest for i386, from Debian's packages. Does nothing when everything is
# there already. Needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(g++-multilib libgtest-dev:i386 libgmock-dev:i386)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
# The i386 packages need the architecture known before the update.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
