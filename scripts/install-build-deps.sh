#!/usr/bin/env bash
# Installs what the Linux build and its tests need, from Debian's packages; does nothing when
# everything is there already.
set -euo pipefail
exec bash "$(dirname "$0")/apt-install-missing.sh" cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev binutils nlohmann-json3-dev pkg-config \
    libpng-dev libtiff-dev libjpeg62-turbo-dev
