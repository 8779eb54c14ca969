#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross build for 32-bit big-endian PowerPC, the whole library: jsoncpp 1.9.5
# is built for the target and staged in build/ppc-sysroot, then the ppc preset
# builds the library, the front end, the program, the examples and every test
# with Debian's cross compiler, and ctest runs the whole suite under qemu-ppc.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS

packages=(cmake make g++-powerpc-linux-gnu binutils-powerpc-linux-gnu qemu-user googletest libboost-dev file)
scripts/install-packages.sh "${packages[@]}"

timeout 300 scripts/ppc-sysroot.sh build/ppc-sysroot
build=build/ppc
timeout 300 cmake --preset ppc --fresh -DQORV_WERROR=ON
timeout 900 cmake --build --preset ppc
timeout 900 ctest --preset ppc

# Every program that ran must have been a PowerPC one, not a host one.
checked=0
for exe in $(find "$build/tests" "$build/tools" "$build/examples" -maxdepth 1 -type f -perm -u+x | sort); do
  kind=$(file -b "$exe")
  echo "$exe: $kind"
  case "$kind" in
    "ELF 32-bit MSB "*"executable, PowerPC"*) checked=$((checked + 1)) ;;
    *) echo "error: $exe is not a 32-bit big-endian PowerPC executable" >&2; exit 1 ;;
  esac
done
for required in tests/frontend_tests tools/qorvmustache examples/render_example examples/engine_example; do
  if [ ! -x "$build/$required" ]; then
    echo "error: $build/$required was not built" >&2
    exit 1
  fi
done
library=$(readlink -f "$build/libqorvmustache.so.6")
kind=$(file -b "$library")
echo "$library: $kind"
case "$kind" in
  "ELF 32-bit MSB shared object, PowerPC"*) ;;
  *) echo "error: $library is not a 32-bit big-endian PowerPC library" >&2; exit 1 ;;
esac

echo "ppc: whole suite under qemu-ppc, $checked PowerPC programs, in $((SECONDS - start)) s"
