#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the release tarball OUTDIR/libqorvmustache-VERSION.tar.gz from the
# committed tree (HEAD), VERSION being the CMake project version, and prints
# its path. The same commit gives the same bytes: git archive takes every
# time stamp from the commit, and gzip -n stores no name or time.
#   scripts/dist.sh OUTDIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: scripts/dist.sh OUTDIR" >&2; exit 2; }
out=$1
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(qorvmustache VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "error: no project version in CMakeLists.txt" >&2; exit 1; }
if ! git diff --quiet HEAD --; then
  echo "warning: the tarball holds HEAD; uncommitted changes are left out" >&2
fi
mkdir -p "$out"
tarball=$(cd "$out" && pwd)/libqorvmustache-$version.tar.gz
git archive --format=tar --prefix="libqorvmustache-$version/" HEAD | gzip -9 -n > "$tarball.tmp"
mv "$tarball.tmp" "$tarball"
echo "$tarball"
