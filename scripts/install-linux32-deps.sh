#!/usr/bin/env bash
# Installs what the 32-bit Linux build of the tests needs (the "linux32" preset): the multilib
# compilers, GoogleTest and Little CMS (for kpf) for i386, from Debian's packages. Does nothing
# when everything is there already.
set -euo pipefail
exec bash "$(dirname "$0")/apt-install-missing.sh" g++-multilib libgtest-dev:i386 libgmock-dev:i386 liblcms2-dev:i386
