#!/usr/bin/env bash
# Tests the Python package (python/) with Debian's interpreter and numpy: against the default
# build tree, then installed as a user would (cmake --install and pip install into a fresh
# prefix), then measures what the package adds to a conversion. Needs build/default built.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/apt-install-missing.sh python3-numpy python3-pytest python3-setuptools \
    python3-wheel python3-pip python3-venv python3-dask python3-distributed python3-pil

python=/usr/bin/python3 # not whatever python3 comes first on PATH: Debian's numpy is here
root=$PWD
if [ ! -f build/default/api/libdezirir.so.1 ]; then
    echo "$0: build the default preset first" >&2
    exit 1
fi

echo "-- python: the package from the source tree, the library from build/default"
PYTHONPATH=python "$python" -m pytest -q -p no:cacheprovider python/tests

echo "-- python: package and library installed into a prefix"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build/default --prefix "$prefix" >/dev/null
# A copy (links followed: dezirir/VERSION is one), so that the build leaves nothing in the
# source tree; a venv, as Debian's pip refuses to install into the system's Python; its system
# packages give numpy, pytest and setuptools.
cp -rL python "$prefix/source"
"$python" -m venv --system-site-packages "$prefix/venv"
"$prefix/venv/bin/python" -m pip install -q --no-build-isolation --no-index "$prefix/source"
libdir=$(dirname "$(find "$prefix" -name libdezirir.so.1 -print -quit)")
(cd "$prefix" && LD_LIBRARY_PATH="$libdir" DEZIRIR_TEST_EXPECT_LIBRARY="$libdir/libdezirir.so.1" \
    "$prefix/venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests")

echo "-- python: the README's install and the sessions of the README and docs/python.md, as printed"
# In a fresh HOME, so that ~/dz is new; the venv's package, not the source tree's (-I), finds
# the default build from the source tree as the README says; pip's build leaves are removed.
home=$(mktemp -d)
trap 'rm -rf "$prefix" "$home"' EXIT
leftovers=()
for made in python/build python/dezirir.egg-info; do [ -e "$made" ] || leftovers+=("$made"); done
env -u DEZIRIR_LIBRARY -u LD_LIBRARY_PATH HOME="$home" \
    bash -euo pipefail -c "$("$python" python/tests/sessions.py install README.md)" >/dev/null
rm -rf "${leftovers[@]}"
env -u DEZIRIR_LIBRARY -u LD_LIBRARY_PATH HOME="$home" \
    "$home/dz/bin/python" -I python/tests/sessions.py run README.md docs/python.md

echo "-- python: overhead of the package over the same CmsConvertColors call timed in C"
# A measurement, not a test: shared and loaded machines may time anything; the figure is printed
# for the log, and a ratio above the limit is reported without failing the run.
"$python" python/bench/convert_overhead.py ||
    echo "-- python: the overhead is above the limit on this run (see the ratios above)"

echo "-- python: a 24-megapixel picture through convert_pixels beside Pillow's ImageCms"
"$python" python/bench/pixels_vs_pillow.py --rounds 3
