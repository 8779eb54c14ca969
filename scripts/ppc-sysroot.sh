#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Stages what the front end needs on 32-bit big-endian PowerPC into a target
# sysroot, the way Yocto and Buildroot stage their dependencies: jsoncpp 1.9.5
# cross-built from ../shared/third_party/jsoncpp-1.9.5 and installed under
# /usr with DESTDIR, and Boost's headers (header-only, the same for every
# architecture) from the build host.
#
#   scripts/ppc-sysroot.sh [--pkg-config-only] [SYSROOT]   (default build/ppc-sysroot)
#
# --pkg-config-only leaves out jsoncpp's CMake package, as Buildroot's
# meson-built jsoncpp does, so that only jsoncpp.pc describes it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake_package=ON
if [ "${1:-}" = "--pkg-config-only" ]; then
  cmake_package=OFF
  shift
fi
sysroot=$(realpath -m "${1:-build/ppc-sysroot}")
source_dir=${QORV_JSONCPP_SOURCE:-../shared/third_party/jsoncpp-1.9.5}
if [ ! -f "$source_dir/CMakeLists.txt" ]; then
  echo "error: no jsoncpp sources in $source_dir (set QORV_JSONCPP_SOURCE)" >&2
  exit 1
fi
scripts/install-packages.sh cmake make g++-powerpc-linux-gnu libboost-dev

build="build/ppc-jsoncpp-$(basename "$sysroot")"
rm -rf "$build" "$sysroot"
cmake -S "$source_dir" -B "$build" --toolchain "$PWD/cmake/toolchains/powerpc-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib \
  -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
  -DJSONCPP_WITH_CMAKE_PACKAGE=$cmake_package \
  -DBUILD_STATIC_LIBS=OFF -DBUILD_OBJECT_LIBS=OFF
cmake --build "$build" -j "$(($(nproc) < 8 ? $(nproc) : 8))"
DESTDIR="$sysroot" cmake --install "$build"
mkdir -p "$sysroot/usr/include"
ln -sfn /usr/include/boost "$sysroot/usr/include/boost"
echo "staged jsoncpp (CMake package: $cmake_package) and Boost headers in $sysroot"
