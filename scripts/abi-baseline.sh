#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the ABI of both libraries as libabigail XML: a RelWithDebInfo build of
# the full library and of the engine alone, each installed into a prefix and
# read by abidw with the installed headers, so that only what those headers
# declare counts. Without OUTDIR the files are the committed baselines,
# tests/abi/libqorvmustache.abi and tests/abi/libqorvmustache-engine.abi, that
# .ci/jobs/35-abi.sh compares each build with; regenerate them with this
# script for each release (and only then), and commit them.
#   scripts/abi-baseline.sh [OUTDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-tests/abi}
scripts/install-packages.sh abigail-tools cmake g++ libjsoncpp-dev libboost-dev
mkdir -p "$out"
work=$PWD/build/abi-dump
rm -rf "$work"
for variant in full engine; do
  frontend=ON library=libqorvmustache
  if [ "$variant" = engine ]; then
    frontend=OFF library=libqorvmustache-engine
  fi
  cmake -S . -B "$work/$variant" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DQORV_BUILD_TOOL=OFF \
    -DQORV_BUILD_FRONTEND=$frontend > "$work-$variant.log"
  cmake --build "$work/$variant" -j3 >> "$work-$variant.log"
  cmake --install "$work/$variant" --prefix "$work/$variant/prefix" >> "$work-$variant.log"
  # Paths and the build directory stay out, so that the file depends on the
  # sources only; locations are file names and lines.
  abidw --headers-dir "$work/$variant/prefix/include/qorvmustache" --no-corpus-path --no-comp-dir-path --short-locs --type-id-style hash \
    --out-file "$out/$library.abi" "$work/$variant/prefix/lib/$library.so.6"
  echo "$out/$library.abi"
done
