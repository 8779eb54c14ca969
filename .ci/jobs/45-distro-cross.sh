#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds libqorvmustache the way Yocto (cmake.bbclass with
# packaging/yocto/qorvmustache_VERSION.bb) and Buildroot (pkg-cmake.mk with
# packaging/buildroot/package/qorvmustache) do: cross-compiled for 32-bit
# big-endian PowerPC with their CMake flags, against a staged target jsoncpp,
# installed with DESTDIR, and with no emulator, so that any target program run
# while building would fail (this machine cannot execute PowerPC programs
# without qemu). Then consumers are cross-built against the staged result,
# through the CMake package and through pkg-config with a sysroot.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS

scripts/install-packages.sh cmake make ninja-build pkgconf g++-powerpc-linux-gnu binutils-powerpc-linux-gnu \
  libboost-dev file
work=$PWD/build/distro
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "error: $*" >&2
  exit 1
}
# expect_elf FILE PATTERN: `file` must describe FILE as PATTERN.
expect_elf() {
  local kind
  kind=$(file -b "$(readlink -f "$1")")
  echo "$1: $kind"
  # shellcheck disable=SC2254 # PATTERN is a glob on purpose
  case "$kind" in
    $2) ;;
    *) fail "$1 is not $2" ;;
  esac
}
ppc_exe="ELF 32-bit MSB *executable, PowerPC*"
ppc_so="ELF 32-bit MSB shared object, PowerPC*"

# Yocto's jsoncpp is built with CMake and has its CMake package; Buildroot's is
# built with meson and has only jsoncpp.pc.
timeout 300 scripts/ppc-sysroot.sh "$work/sysroot-yocto"
timeout 300 scripts/ppc-sysroot.sh --pkg-config-only "$work/sysroot-buildroot"
[ ! -e "$work/sysroot-buildroot/usr/lib/cmake/jsoncpp" ] || fail "the Buildroot sysroot has jsoncpp's CMake package"

# The toolchain files that each tool writes for a package, reduced to what
# matters here: Yocto's toolchain.cmake searches only the recipe's sysroot
# and passes --sysroot in the compiler flags; Buildroot's toolchainfile.cmake
# sets CMAKE_SYSROOT and its own pkg-config wrapper.
# powerpc_toolchain FILE: writes FILE, a toolchain file for powerpc-linux-gnu
# that searches the target's root only, with the lines that set the sysroot
# and the flags, which tell the tools apart, from standard input.
powerpc_toolchain() {
  {
    printf 'set(%s)\n' 'CMAKE_SYSTEM_NAME Linux' 'CMAKE_SYSTEM_PROCESSOR powerpc' \
      'CMAKE_C_COMPILER powerpc-linux-gnu-gcc' 'CMAKE_CXX_COMPILER powerpc-linux-gnu-g++'
    cat
    printf 'set(CMAKE_FIND_ROOT_PATH_MODE_%s)\n' 'PROGRAM NEVER' 'LIBRARY ONLY' 'INCLUDE ONLY' 'PACKAGE ONLY'
  } > "$1"
}
# yocto_toolchain SYSROOT FILE
yocto_toolchain() {
  powerpc_toolchain "$2" <<TOOLCHAIN
set(CMAKE_C_FLAGS "--sysroot=$1 -O2 -pipe" CACHE STRING "CFLAGS")
set(CMAKE_CXX_FLAGS "--sysroot=$1 -O2 -pipe" CACHE STRING "CXXFLAGS")
set(CMAKE_EXE_LINKER_FLAGS "--sysroot=$1 -Wl,-O1 -Wl,--hash-style=gnu -Wl,--as-needed" CACHE STRING "LDFLAGS")
set(CMAKE_SHARED_LINKER_FLAGS "--sysroot=$1 -Wl,-O1 -Wl,--hash-style=gnu -Wl,--as-needed" CACHE STRING "LDFLAGS")
set(CMAKE_FIND_ROOT_PATH $1)
TOOLCHAIN
}
yocto_toolchain "$work/sysroot-yocto" "$work/yocto-toolchain.cmake"
cat > "$work/pkg-config-buildroot" <<WRAPPER
#!/bin/sh
PKG_CONFIG_LIBDIR=$work/sysroot-buildroot/usr/lib/pkgconfig:$work/sysroot-buildroot/usr/share/pkgconfig \\
PKG_CONFIG_SYSROOT_DIR=$work/sysroot-buildroot exec /usr/bin/pkgconf "\$@"
WRAPPER
chmod +x "$work/pkg-config-buildroot"
powerpc_toolchain "$work/buildroot-toolchainfile.cmake" <<TOOLCHAIN
set(CMAKE_C_FLAGS "-D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64 -Os" CACHE STRING "Buildroot CFLAGS")
set(CMAKE_CXX_FLAGS "-D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64 -Os" CACHE STRING "Buildroot CXXFLAGS")
set(CMAKE_SYSROOT $work/sysroot-buildroot)
set(CMAKE_FIND_ROOT_PATH $work/sysroot-buildroot)
set(PKG_CONFIG_EXECUTABLE $work/pkg-config-buildroot)
TOOLCHAIN

# cmake.bbclass's flags (Ninja, GNUInstallDirs relative to /usr), then the
# recipe's EXTRA_OECMAKE and PACKAGECONFIG flags.
yocto_flags=(-G Ninja -DCMAKE_INSTALL_PREFIX:PATH=/usr -DCMAKE_INSTALL_BINDIR:PATH=bin
  -DCMAKE_INSTALL_SBINDIR:PATH=sbin -DCMAKE_INSTALL_LIBEXECDIR:PATH=libexec -DCMAKE_INSTALL_SYSCONFDIR:PATH=/etc
  -DCMAKE_INSTALL_SHAREDSTATEDIR:PATH=com -DCMAKE_INSTALL_LOCALSTATEDIR:PATH=/var -DCMAKE_INSTALL_LIBDIR:PATH=lib
  -DCMAKE_INSTALL_INCLUDEDIR:PATH=include -DCMAKE_INSTALL_DATAROOTDIR:PATH=share -DLIB_SUFFIX=
  -DCMAKE_INSTALL_SO_NO_EXE=0 "-DCMAKE_TOOLCHAIN_FILE:FILEPATH=$work/yocto-toolchain.cmake"
  -DCMAKE_NO_SYSTEM_FROM_IMPORTED=1 -DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=ON -DFETCHCONTENT_FULLY_DISCONNECTED=ON
  -DCMAKE_BUILD_TYPE=Release -Wno-dev)
# pkg-cmake.mk's flags, then the package's CONF_OPTS.
buildroot_flags() {
  echo -DCMAKE_TOOLCHAIN_FILE="$work/buildroot-toolchainfile.cmake" -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_COLOR_MAKEFILE=OFF -DBUILD_DOC=OFF -DBUILD_DOCS=OFF -DBUILD_EXAMPLE=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TEST=OFF -DBUILD_TESTS=OFF -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS="$1" -DCMAKE_BUILD_TYPE=Release \
    -DQORV_BUILD_FRONTEND=ON -DQORV_BUILD_TOOL=ON
}

# configure_build_install NAME DESTDIR... -- CMAKE ARGS: one out-of-tree
# build, installed into each DESTDIR in turn (Buildroot installs to staging
# and to target).
configure_build_install() {
  local name=$1 destdirs=()
  shift
  while [ "$1" != "--" ]; do destdirs+=("$1"); shift; done
  shift
  timeout 300 cmake -S . -B "$work/$name" "$@"
  timeout 900 cmake --build "$work/$name" -j 4
  [ ! -e "$work/$name/tests" ] || fail "$name built the tests"
  for destdir in "${destdirs[@]}"; do
    DESTDIR="$destdir" timeout 300 cmake --install "$work/$name"
  done
}

# pc_flags SYSROOT: what a sysroot-aware pkg-config says for qorvmustache.
pc_flags() {
  PKG_CONFIG_LIBDIR="$1/usr/lib/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$1" pkgconf --cflags --libs qorvmustache
}

# Yocto: the recipe's default PACKAGECONFIG (frontend program).
yocto_image=$work/yocto-image
configure_build_install yocto "$yocto_image" -- "${yocto_flags[@]}" -DBUILD_TESTING=OFF \
  -DQORV_BUILD_FRONTEND=ON -DQORV_BUILD_TOOL=ON
for file in usr/lib/libqorvmustache.so.6 usr/bin/qorvmustache usr/share/man/man1/qorvmustache.1 \
            usr/share/man/man5/qorvmustache.5 usr/share/doc/qorvmustache/templates.md \
            usr/include/qorvmustache/qorvmustache.hpp usr/include/qorvmustache/engine.hpp \
            usr/lib/cmake/qorvmustache/qorvmustacheConfig.cmake usr/lib/pkgconfig/qorvmustache.pc \
            usr/lib/pkgconfig/qorvmustache-engine.pc; do
  [ -e "$yocto_image/$file" ] || fail "Yocto image lacks $file"
done
expect_elf "$yocto_image/usr/lib/libqorvmustache.so.6" "$ppc_so"
expect_elf "$yocto_image/usr/bin/qorvmustache" "$ppc_exe"
grep -qx 'libdir=/usr/lib' "$yocto_image/usr/lib/pkgconfig/qorvmustache.pc" || fail "qorvmustache.pc: libdir is not /usr/lib"
grep -qx 'Requires: jsoncpp' "$yocto_image/usr/lib/pkgconfig/qorvmustache.pc" || fail "qorvmustache.pc lacks Requires: jsoncpp"

# Yocto without the front end: the engine alone, under a library name of its
# own, and a package that promises no more. No BUILD_TESTING here: without an
# emulator the tests stay off.
engine_image=$work/yocto-engine-image
configure_build_install yocto-engine "$engine_image" -- "${yocto_flags[@]}" \
  -DQORV_BUILD_FRONTEND=OFF -DQORV_BUILD_TOOL=OFF
grep -q '^QORV_BUILD_TESTS:BOOL=OFF' "$work/yocto-engine/CMakeCache.txt" || fail "tests default on in a cross build without an emulator"
[ ! -e "$engine_image/usr/include/qorvmustache/qorvmustache.hpp" ] || fail "engine-only install has the front end's header"
[ ! -e "$engine_image/usr/bin/qorvmustache" ] || fail "engine-only install has the program"
[ -e "$engine_image/usr/include/qorvmustache/engine.hpp" ] || fail "engine-only install lacks engine.hpp"
! ls "$engine_image"/usr/lib/libqorvmustache.so* >/dev/null 2>&1 || fail "engine-only install has libqorvmustache.so"
[ ! -e "$engine_image/usr/lib/pkgconfig/qorvmustache.pc" ] || fail "engine-only install has qorvmustache.pc"
expect_elf "$engine_image/usr/lib/libqorvmustache-engine.so.6" "$ppc_so"
soname=$(powerpc-linux-gnu-readelf -d "$engine_image/usr/lib/libqorvmustache-engine.so.6" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libqorvmustache-engine.so.6 ] || fail "the engine-only library's soname is '$soname'"
! grep -q jsoncpp "$engine_image/usr/lib/pkgconfig/qorvmustache-engine.pc" || fail "engine-only qorvmustache-engine.pc requires jsoncpp"
! grep -rqi jsoncpp "$engine_image/usr/lib/cmake/qorvmustache" || fail "engine-only CMake package refers to jsoncpp"
symbols=$(powerpc-linux-gnu-nm -D -C --defined-only "$engine_image/usr/lib/libqorvmustache-engine.so.6")
grep -q 'Mustache::Mustache<std::' <<<"$symbols" || fail "engine-only library does not export the engine"
! grep -q RenderMustache <<<"$symbols" || fail "engine-only library exports the front end"

# Buildroot, shared (staging and target) and static.
br_target=$work/buildroot-target
# shellcheck disable=SC2046
configure_build_install buildroot "$work/sysroot-buildroot" "$br_target" -- $(buildroot_flags ON)
expect_elf "$br_target/usr/lib/libqorvmustache.so.6" "$ppc_so"
expect_elf "$br_target/usr/bin/qorvmustache" "$ppc_exe"
grep -q "^pkgcfg_lib_QORV_JSONCPP_jsoncpp:FILEPATH=$work/sysroot-buildroot/usr/lib/libjsoncpp.so" \
  "$work/buildroot/CMakeCache.txt" || fail "the Buildroot build did not find jsoncpp through pkg-config"
br_static=$work/buildroot-static-target
# shellcheck disable=SC2046
configure_build_install buildroot-static "$br_static" -- $(buildroot_flags OFF)
[ -e "$br_static/usr/lib/libqorvmustache.a" ] || fail "static build lacks libqorvmustache.a"
! ls "$br_static"/usr/lib/libqorvmustache.so* >/dev/null 2>&1 || fail "static build installed a shared library"
expect_elf "$br_static/usr/bin/qorvmustache" "$ppc_exe"
dynamic=$(powerpc-linux-gnu-readelf -d "$br_static/usr/bin/qorvmustache")
! grep -q 'libqorvmustache' <<<"$dynamic" || fail "the static build's program needs libqorvmustache.so"
symbols=$(powerpc-linux-gnu-nm -C --defined-only "$br_static/usr/lib/libqorvmustache.a")
grep -q 'QORV::RenderMustacheToFile' <<<"$symbols" || fail "libqorvmustache.a lacks RenderMustacheToFile"

# The sysroot goes into the pkg-config flags once, as with Yocto's and
# Buildroot's pkg-config.
flags=$(pc_flags "$work/sysroot-buildroot")
echo "pkg-config in the Buildroot staging: $flags"
case " $flags " in
  *" -I$work/sysroot-buildroot/usr/include "*) ;;
  *) fail "pkg-config does not give -I$work/sysroot-buildroot/usr/include" ;;
esac
case "$flags" in
  *"$work/sysroot-buildroot$work"*) fail "the sysroot is in the pkg-config flags twice" ;;
esac

# Consumers, cross-built against the Buildroot staging: the CMake package
# (whose jsoncpp comes from pkg-config there) and pkg-config.
timeout 300 cmake -S tests/consumer -B "$work/consumer-cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$work/buildroot-toolchainfile.cmake"
timeout 300 cmake --build "$work/consumer-cmake"
expect_elf "$work/consumer-cmake/consumer" "$ppc_exe"
# shellcheck disable=SC2046
timeout 300 powerpc-linux-gnu-g++ -std=c++17 --sysroot="$work/sysroot-buildroot" tests/consumer/main.cpp \
  $(pc_flags "$work/sysroot-buildroot") -o "$work/consumer-pkgconfig"
expect_elf "$work/consumer-pkgconfig" "$ppc_exe"
# The engine alone, through qorvmustache::engine and qorvmustache-engine.pc:
# against the engine-only package in a sysroot without any jsoncpp, and against
# the full Yocto image, each linked to that build's library.
yocto_toolchain "$engine_image" "$work/engine-toolchain.cmake"
# engine_consumer NAME IMAGE TOOLCHAIN LIBRARY
engine_consumer() {
  timeout 300 cmake -S tests/consumer/engine -B "$work/$1-cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$3"
  timeout 300 cmake --build "$work/$1-cmake"
  # shellcheck disable=SC2046
  timeout 300 powerpc-linux-gnu-g++ -std=c++17 --sysroot="$2" examples/engine/engine_example.cpp \
    $(PKG_CONFIG_LIBDIR="$2/usr/lib/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$2" pkgconf --cflags --libs qorvmustache-engine) \
    -o "$work/$1-pkgconfig"
  for program in "$work/$1-cmake/engine_consumer" "$work/$1-pkgconfig"; do
    expect_elf "$program" "$ppc_exe"
    powerpc-linux-gnu-readelf -d "$program" | grep -q "(NEEDED).*\[$4\]" || fail "$program does not need $4"
  done
}
engine_consumer consumer-engine "$engine_image" "$work/engine-toolchain.cmake" libqorvmustache-engine.so.6
# A consumer recipe's sysroot: the target's jsoncpp with the full image over it.
cp -a "$work/sysroot-yocto" "$work/sysroot-yocto-full"
cp -a "$yocto_image/." "$work/sysroot-yocto-full/"
yocto_toolchain "$work/sysroot-yocto-full" "$work/yocto-full-toolchain.cmake"
engine_consumer consumer-engine-full "$work/sysroot-yocto-full" "$work/yocto-full-toolchain.cmake" libqorvmustache.so.6
echo "distro-cross: Yocto and Buildroot builds, static and engine-only, consumers, in $((SECONDS - start)) s"
