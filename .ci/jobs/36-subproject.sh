#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# libqorvmustache as a subproject of a program that installs itself: through
# FetchContent from the release tarball the library is static and installs
# nothing of its own, so the installed program runs without it; through
# add_subdirectory with BUILD_SHARED_LIBS=ON and QORV_INSTALL=ON the shared
# library is installed beside the program, which finds it there.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
scripts/install-packages.sh cmake g++ libjsoncpp-dev libboost-dev binutils
work=$PWD/build/subproject
rm -rf "$work"
mkdir -p "$work/run"
fail() {
  echo "error: $*" >&2
  exit 1
}
expected=$'engine: a &amp; b\nfile: c &lt; d\n'
tarball=$(scripts/dist.sh "$work/dist")

# build_install NAME CMAKE_ARGS...: configures, builds and installs the
# consumer into $work/NAME-prefix, then runs the installed program.
build_install() {
  local name=$1
  shift
  timeout 300 cmake -S tests/consumer/subproject -B "$work/$name" -DCMAKE_BUILD_TYPE=Release "$@"
  timeout 600 cmake --build "$work/$name" -j3
  timeout 300 cmake --install "$work/$name" --prefix "$work/$name-prefix"
  output=$(cd "$work/run" && "$work/$name-prefix/bin/consumer"; echo .)
  [ "${output%.}" = "$expected" ] || fail "$name: the installed consumer printed: ${output%.}"
}

build_install fetch -DQORV_URL="file://$tarball" -DEXPECT_SHARED=OFF
installed=$(cd "$work/fetch-prefix" && find . -type f -o -type l | sort)
[ "$installed" = "./bin/consumer" ] || fail "the static subproject installed more than the program: $installed"
! readelf -d "$work/fetch-prefix/bin/consumer" | grep -q 'libqorvmustache' || fail "the program needs libqorvmustache.so"

build_install shared -DQORV_SOURCE_DIR="$PWD" -DBUILD_SHARED_LIBS=ON -DQORV_INSTALL=ON -DEXPECT_SHARED=ON
used=$(ldd "$work/shared-prefix/bin/consumer" | awk '$1 == "libqorvmustache.so.6" { print $3 }')
case "$(readlink -f "$used")" in
  "$work/shared-prefix/"*) ;;
  *) fail "the installed program uses libqorvmustache.so.6 from '$used'" ;;
esac
echo "subproject: static through FetchContent, shared and installed on request, in $((SECONDS - start)) s"
