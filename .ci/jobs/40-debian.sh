#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Debian packages from the release tarball: scripts/dist.sh makes the same
# bytes twice; dpkg-buildpackage -us -uc builds the source package, with that
# tarball as its orig tarball, and libqorvmustache6, libqorvmustache-dev and
# qorvmustache (running the test suite as part of the build); lintian must
# report no error; then autopkgtest (null runner) installs the built packages
# and runs debian/tests: consumers built through the CMake package and
# pkg-config, and the program rendering the device example. The packages are
# purged again at the end so that they never stand in for the tree.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS

scripts/install-packages.sh build-essential debhelper dpkg-dev fakeroot lintian cmake pkg-config libjsoncpp-dev \
  libboost-dev libgtest-dev libgmock-dev autopkgtest
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
upstream=${version%-*}
work=$PWD/build/deb
rm -rf "$work"
mkdir -p "$work"

tarball=$(scripts/dist.sh "$work/dist")
again=$(scripts/dist.sh "$work/dist-again")
cmp "$tarball" "$again" || { echo "error: scripts/dist.sh made two different tarballs" >&2; exit 1; }
[ "$(basename "$tarball")" = "libqorvmustache-$upstream.tar.gz" ] ||
  { echo "error: the tarball $tarball is not that of debian/changelog's version $upstream" >&2; exit 1; }
cp "$tarball" "$work/libqorvmustache_$upstream.orig.tar.gz"
tar -xzf "$tarball" -C "$work"
(cd "$work/libqorvmustache-$upstream" &&
  DEB_BUILD_OPTIONS="parallel=$(($(nproc) < 8 ? $(nproc) : 8))" timeout 1200 dpkg-buildpackage -us -uc)

changes=$work/libqorvmustache_${version}_$(dpkg --print-architecture).changes
grep -q "libqorvmustache_$upstream.orig.tar.gz" "$work/libqorvmustache_$version.dsc" ||
  { echo "error: the source package does not use the release tarball" >&2; exit 1; }
cmp "$tarball" "$work/libqorvmustache_$upstream.orig.tar.gz"
for package in libqorvmustache6 libqorvmustache-dev qorvmustache; do
  deb=$(ls "$work/${package}_${version}_"*.deb)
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
# The null runner tests on this machine; through sudo when not root.
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
timeout 900 $sudo autopkgtest --output-dir "$work/autopkgtest" "$changes" -- null
echo "debian: tarball reproducible, source and binary packages built, lintian clean of errors," \
  "autopkgtest passed, in $((SECONDS - start)) s"
