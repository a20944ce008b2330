#!/usr/bin/env bash
# Installs the 32-bit Windows cross toolchain, Wine and GoogleTest's sources (the Windows test
# programs are built from them) from Debian's packages. Does nothing when everything is there.
set -euo pipefail
exec bash "$(dirname "$0")/apt-install-missing.sh" g++-mingw-w64-i686 wine wine32:i386 googletest
