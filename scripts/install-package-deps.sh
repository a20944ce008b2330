#!/usr/bin/env bash
# Installs what building the Debian packages (debian/) and checking them needs: debhelper and
# dh-python with the pyproject plugin, lintian, the build's own libraries, and mmdebstrap for
# the clean build CI makes; does nothing when everything is there already.
set -euo pipefail
exec bash "$(dirname "$0")/apt-install-missing.sh" dpkg-dev debhelper fakeroot lintian \
    dh-python python3-all pybuild-plugin-pyproject python3-setuptools python3-wheel \
    python3-numpy cmake g++ pkg-config nlohmann-json3-dev liblcms2-dev libpng-dev libtiff-dev \
    libjpeg62-turbo-dev libeigen3-dev mmdebstrap
