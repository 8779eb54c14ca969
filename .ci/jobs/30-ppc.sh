#!/usr/bin/env bash
# Cross build for 32-bit big-endian PowerPC: the library and the engine tests
# are built with Debian's cross compiler and the tests run under qemu-ppc. The
# target has no jsoncpp in Debian, so the front end and the command-line program
# are only compiled for it (against the host's jsoncpp and Boost headers, which
# do not depend on the architecture), not linked or run.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS

packages=(g++-powerpc-linux-gnu qemu-user googletest file)
scripts/install-packages.sh "${packages[@]}"

build=build/ppc
timeout 300 cmake --preset ppc --fresh -DQORV_WERROR=ON
timeout 900 cmake --build --preset ppc
timeout 900 ctest --preset ppc

# The tests must have run as PowerPC programs, not as host ones.
checked=0
for exe in $(find "$build/tests" -maxdepth 1 -type f -perm -u+x | sort); do
  kind=$(file -b "$exe")
  echo "$exe: $kind"
  case "$kind" in
    "ELF 32-bit MSB "*"executable, PowerPC"*) checked=$((checked + 1)) ;;
    *) echo "error: $exe is not a 32-bit big-endian PowerPC executable" >&2; exit 1 ;;
  esac
done
if [ "$checked" -eq 0 ]; then
  echo "error: no test programs in $build/tests" >&2
  exit 1
fi

# Front end: compile only. A directory of links exposes just jsoncpp's and
# Boost's headers from the host, so that no host system header is seen.
headers="$build/host-headers"
mkdir -p "$headers"
ln -sfn /usr/include/jsoncpp/json "$headers/json"
ln -sfn /usr/include/boost "$headers/boost"
version=$(sed -n 's/^project(qorvmustache VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
flags=(-std=c++17 -O2 -g -fPIC -fvisibility=hidden -fvisibility-inlines-hidden -D_FILE_OFFSET_BITS=64
       -Wall -Wextra -Wpedantic -Werror -Iinclude -Iengine -isystem "$headers")
for source in src/qorvmustache.cpp tools/qorvmustache.cpp; do
  object="$build/$(echo "$source" | tr / -).o"
  timeout 300 powerpc-linux-gnu-g++ "${flags[@]}" -DQORV_VERSION="\"$version\"" -c "$source" -o "$object"
  kind=$(file -b "$object")
  echo "$object: $kind"
  case "$kind" in
    "ELF 32-bit MSB relocatable, PowerPC"*) ;;
    *) echo "error: $object is not a 32-bit big-endian PowerPC object" >&2; exit 1 ;;
  esac
done

echo "ppc: $checked test programs run under qemu-ppc, front end compiled, in $((SECONDS - start)) s"
