#!/usr/bin/env bash
# Builds the Debian packages (debian/) as a clean builder does: in a fresh chroot of this
# machine's Debian release, made by mmdebstrap from the machine's configured apt sources, with
# nothing but the buildd essentials and the Build-Depends debian/control declares. A package
# the build needs and debian/control leaves out fails it here. The .debs and .changes land in
# OUT; the chroot lives in a temporary folder and goes when the build ends.
#
#   scripts/build-debian-packages.sh OUT
#
# Needs root (the chroot is built in mmdebstrap's root mode; set MMDEBSTRAP_MODE=unshare to
# build as a user with user namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 1 ] || { echo "usage: $0 OUT" >&2; exit 2; }
out=$1
bash scripts/apt-install-missing.sh mmdebstrap
export PATH=/usr/sbin:/usr/bin:/sbin:/bin

. /etc/os-release
# The machine's own Debian mirror, as apt here is configured; the build fetches nothing else.
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -s "$f" ] && grep -Eq '^[^#]*(deb|URIs:)' "$f" && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || { echo "$0: no apt sources configured in /etc/apt" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$work/src"
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
mkdir -p "$out"

# Inside: the source's Build-Depends through apt (what a builder's tools install), then
# dpkg-buildpackage; the results are copied out before the chroot is thrown away.
build="cd /build/src && apt-get -y -qq --no-install-recommends build-dep ./ >/build/deps.log 2>&1 ||
        { tail -n 30 /build/deps.log; exit 1; };
    DEB_BUILD_OPTIONS='nocheck noddebs parallel=$jobs' dpkg-buildpackage -us -uc -b \
        >/build/build.log 2>&1 || { grep -A12 'CMake Error' /build/build.log | head -n 40;
        tail -n 30 /build/build.log; exit 1; };
    mkdir /build/out && mv /build/*.deb /build/*.changes /build/*.buildinfo /build/out/"
echo "-- debian: a fresh $VERSION_CODENAME chroot with the declared Build-Depends only"
mmdebstrap --quiet --mode="${MMDEBSTRAP_MODE:-root}" --variant=buildd \
    --aptopt='APT::Install-Recommends "false"' \
    --customize-hook='mkdir -p "$1/build/src"' \
    --customize-hook="sync-in '$work/src' /build/src" \
    --customize-hook="chroot \"\$1\" sh -c \"$build\"" \
    --customize-hook="sync-out /build/out '$out'" \
    "$VERSION_CODENAME" /dev/null "${sources[@]}"
ls "$out"
