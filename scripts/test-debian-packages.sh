#!/usr/bin/env bash
# Builds the Debian packages (debian/) from a copy of this tree in a fresh chroot with only the
# declared Build-Depends (scripts/build-debian-packages.sh), checks them with lintian, installs
# them with apt as a user would, then builds the consumer host against the installed
# libdezirir-dev and runs kpf (info and image) and the Python package from the installed
# packages. Purges them at the end, also after a failure, and fails unless the machine's
# packages and files are as they were. Needs root, as apt does; refuses to run where a dezirir package is installed
# already, since purging it afterwards would not leave the machine as it was.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-package-deps.sh

# Debian's own tools only: the build, pybuild and the checks use the system's python3 and
# compilers, not whichever comes first on PATH.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
root=$PWD
version=$(cat VERSION)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
packages=$(sed -n 's/^Package: //p' debian/control)
apt=(apt-get -y -qq -o DPkg::Lock::Timeout=300)
export DEBIAN_FRONTEND=noninteractive

for p in $packages; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'installed'; then
        echo "$0: $p is installed already; purge it first" >&2
        exit 1
    fi
done

work=$(mktemp -d)
before=$work/packages-before
installed=no
restore() {
    status=$?
    if [ "$installed" = yes ]; then
        echo "-- debian: purging the packages and whatever they brought in"
        # What the install brought in, as it stood right after it (or now, when the install
        # itself failed): a package something else installs meanwhile is not ours to purge.
        [ -s "$work/packages-installed" ] ||
            dpkg-query -W -f='${binary:Package} ${Version}\n' | sort >"$work/packages-installed"
        mapfile -t added < <(comm -13 "$before" "$work/packages-installed" | cut -d' ' -f1)
        [ ${#added[@]} -eq 0 ] || "${apt[@]}" purge "${added[@]}" >/dev/null || status=1
        dpkg-query -W -f='${binary:Package} ${Version}\n' | sort >"$work/packages-now"
        if ! cmp -s "$before" "$work/packages-now"; then
            echo "$0: the installed packages differ from before:" >&2
            diff "$before" "$work/packages-now" >&2 || true
            status=1
        fi
        for deb in "$work"/*.deb; do
            while read -r path; do
                if [ -e "$path" ] || [ -L "$path" ]; then
                    echo "$0: left after the purge: $path" >&2
                    status=1
                fi
            done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|; /[^/]$/p')
        done
    fi
    rm -rf "$work"
    exit $status
}
trap restore EXIT

echo "-- debian: built in a clean chroot (no test run: CI runs the tests)"
bash scripts/build-debian-packages.sh "$work"
for deb in "$work"/*.deb; do dpkg-deb -f "$deb" Package Version Depends | paste -sd' '; done

echo "-- debian: lintian"
lintian_ok=yes
lintian --fail-on error,warning "$work"/*.changes >"$work/lintian.log" 2>&1 || lintian_ok=no
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$lintian_ok" = yes ]

echo "-- debian: apt-get install"
# The machine's packages as they are right before the install: what it adds is ours to purge,
# and nothing another process installed while the packages were built.
dpkg-query -W -f='${binary:Package} ${Version}\n' | sort >"$before"
installed=yes
"${apt[@]}" --no-install-recommends install "$work"/*.deb >/dev/null
dpkg-query -W -f='${binary:Package} ${Version}\n' | sort >"$work/packages-installed"

echo "-- debian: the consumer host against the installed libdezirir-dev"
examples=/usr/share/doc/dezirir-tools/examples
for mode in pkg-config find-package; do
    cmake -DMODE=$mode -DPREFIX=/usr -DLIBDIR="lib/$multiarch" \
        -DSOURCE_DIR="$root/tests/tools/consumer" -DWORK="$work/consumer-$mode" -DCC=cc \
        -DPKG_CONFIG=pkg-config "-DGENERATOR=Unix Makefiles" \
        -DPROFILE=$examples/profiles/display/wide-gamut.kpf -DVERSION="$version" \
        -P "$root/tests/tools/Consumer.cmake"
done

echo "-- debian: the installed kpf and Python package"
(
    cd "$work"
    test "$(kpf --version)" = "kpf $version, library interface 1.0"
    kpf info $examples/profiles/link/warm.kpf
    # A picture through the link: kpf image on the installed picture engine where it has one.
    kpf image $examples/pictures/hues.png -d $examples/profiles/link/warm.kpf -o hues-warm.png
    env -u DEZIRIR_LIBRARY -u LD_LIBRARY_PATH -u PYTHONPATH python3 -c 'import dezirir'
    env -u DEZIRIR_LIBRARY -u LD_LIBRARY_PATH -u PYTHONPATH python3 - "$version" <<'PY'
import sys
import dezirir

assert dezirir.__version__ == sys.argv[1], dezirir.__version__
with dezirir.startup() as engine:
    engine.load_profile("display", "/usr/share/doc/dezirir-tools/examples/profiles/display/wide-gamut.kpf")
    with dezirir.Transform("display") as display:
        white = display.to_xyz([[1.0, 1.0, 1.0]])
    # A picture through an ICC profile, with kpf's ICC layer as installed (64-bit builds).
    import pathlib, numpy
    srgb = pathlib.Path("/usr/share/color/icc/colord/sRGB.icc")
    if srgb.is_file():
        icc = engine.icc_display(srgb.read_bytes())
        grey = dezirir.convert_picture(numpy.full((1, 1, 3), 128, numpy.uint8), icc, icc)
        assert abs(int(grey[0, 0, 0]) - 128) <= 1, grey
    print(f"dezirir {dezirir.__version__} from {dezirir.__file__}, library {dezirir.library_path()}: white {white[0]}")
assert dezirir.__file__.startswith("/usr/lib/python3/dist-packages/"), dezirir.__file__
PY
)
echo "-- debian: the packages build, pass lintian, install and work"
