#!/usr/bin/env bash
# Installs the user-mode CPU emulator that runs the "debug-no-avx" preset's tests on an x86-64
# processor without AVX, from Debian's packages. Does nothing when it is there already.
set -euo pipefail
exec bash "$(dirname "$0")/apt-install-missing.sh" qemu-user
