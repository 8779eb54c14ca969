#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Debian packages: dpkg-buildpackage -us -uc -b builds libqorvmustache6,
# libqorvmustache-dev and qorvmustache (running the test suite as part of the
# build), lintian must report no error, and then, with the packages installed,
# a consumer builds against them through the CMake package and through
# pkg-config, and the program renders the device example. The packages are
# purged again at the end so that they never stand in for the tree.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS

scripts/install-packages.sh build-essential debhelper dpkg-dev fakeroot lintian cmake pkg-config libjsoncpp-dev \
  libboost-dev libgtest-dev libgmock-dev man-db
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
upstream=${version%-*}
work=$PWD/build/deb
rm -rf "$work"
mkdir -p "$work/libqorvmustache-$upstream"
# dpkg-buildpackage writes its results beside the source tree: build a copy.
tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$work/libqorvmustache-$upstream"
(cd "$work/libqorvmustache-$upstream" &&
  DEB_BUILD_OPTIONS="parallel=$(($(nproc) < 8 ? $(nproc) : 8))" timeout 1200 dpkg-buildpackage -us -uc -b)

changes=$work/libqorvmustache_${version}_$(dpkg --print-architecture).changes
debs=()
for package in libqorvmustache6 libqorvmustache-dev qorvmustache; do
  deb=$(ls "$work/${package}_${version}_"*.deb)
  debs+=("$deb")
  echo "== $deb"
  dpkg-deb --contents "$deb"
done
# lintian refuses to run on packages as root only with --allow-root.
lintian_args=(--fail-on error --display-info)
[ "$(id -u)" -ne 0 ] || lintian_args+=(--allow-root)
timeout 600 lintian "${lintian_args[@]}" "$changes"

packages=(libqorvmustache6 libqorvmustache-dev qorvmustache)
purge() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y "${packages[@]}" >/dev/null 2>&1 || true
}
trap purge EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${debs[@]}"

expected=$'engine: a &amp; b\nfile: c &lt; d\n'
mkdir -p "$work/run"
# The CMake package, found in the system's default search path.
timeout 300 cmake -S tests/consumer -B "$work/consumer-cmake"
timeout 300 cmake --build "$work/consumer-cmake"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
grep -qx "qorvmustache_DIR:PATH=/usr/lib/$multiarch/cmake/qorvmustache" "$work/consumer-cmake/CMakeCache.txt" ||
  { echo "error: the CMake consumer did not find the installed package" >&2; exit 1; }
output=$(cd "$work/run" && "$work/consumer-cmake/consumer"; echo .)
[ "${output%.}" = "$expected" ] || { echo "error: CMake consumer printed: ${output%.}" >&2; exit 1; }
# pkg-config.
flags=$(pkg-config --cflags --libs qorvmustache)
echo "pkg-config --cflags --libs qorvmustache: $flags"
# shellcheck disable=SC2086
g++ -std=c++17 tests/consumer/main.cpp $flags -o "$work/consumer-pkgconfig"
output=$(cd "$work/run" && "$work/consumer-pkgconfig"; echo .)
[ "${output%.}" = "$expected" ] || { echo "error: pkg-config consumer printed: ${output%.}" >&2; exit 1; }
# Both consumers use the installed library.
for consumer in "$work/consumer-cmake/consumer" "$work/consumer-pkgconfig"; do
  library=$(readlink -f "$(ldd "$consumer" | awk '$1 == "libqorvmustache.so.6" { print $3 }')")
  [ "$library" = "/usr/lib/$multiarch/libqorvmustache.so.6.0.0" ] ||
    { echo "error: $consumer uses libqorvmustache.so.6 from '$library'" >&2; exit 1; }
done
# The program and its manual page.
(cd examples/device && /usr/bin/qorvmustache device.xml.mustache defaults.json site.json) > "$work/device.xml"
cmp "$work/device.xml" examples/device/device.xml.expected
man -w qorvmustache
echo "debian: packages built, lintian clean of errors, consumers built both ways, in $((SECONDS - start)) s"
