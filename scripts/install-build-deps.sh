#!/usr/bin/env bash
# Installs what the Linux build and its tests need, from Debian's packages; does nothing when
# everything is there already. Little CMS is kpf's ICC reader and writer; the ICC profiles of
# colord-data and icc-profiles-free are the tests' corpus, and argyll's iccdump their second,
# independent ICC reader. libpng, libtiff and libjpeg are kpf image's codecs, and tificc
# (liblcms2-utils) and libvips' vips (libvips-tools) its benchmark's peers; they and ImageMagick
# (imagemagick) read kpf's pictures through their embedded profiles in the tests. Eigen does the
# printer fits' least squares; libgs-common's CMYK profiles are what kpf icc import samples in
# the tests. Pillow (python3-pil) reads kpf's PNGs and writes its own beside vips in the
# benchmark, on ukui-wallpapers' pictures.
set -euo pipefail
exec bash "$(dirname "$0")/apt-install-missing.sh" cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev binutils nlohmann-json3-dev pkg-config libmpfr-dev liblcms2-dev colord-data icc-profiles-free argyll \
    libpng-dev libtiff-dev libjpeg62-turbo-dev liblcms2-utils libvips-tools imagemagick libeigen3-dev libgs-common \
    python3-pil ukui-wallpapers libexiv2-dev libimage-exiftool-perl
