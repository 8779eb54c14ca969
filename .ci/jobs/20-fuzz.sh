#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each from its committed corpus for a
# bounded time; a crash, leak, timeout or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
seconds=${QORV_FUZZ_SECONDS:-120}

packages=(clang-14 libclang-rt-14-dev)
scripts/install-packages.sh "${packages[@]}"

cmake --preset fuzz --fresh
cmake --build --preset fuzz
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in engine frontend; do
  binary=build/fuzz/fuzz/${target}_fuzzer
  [ -x "$binary" ] || { echo "missing $binary"; exit 1; }
  work=$(mktemp -d)
  cp fuzz/corpus/$target/* "$work"/
  echo "== fuzzing $target for $seconds s"
  # New inputs go to a scratch copy of the corpus; findings to build/fuzz.
  # libFuzzer's progress lines go to a log; its end, or the finding, is shown.
  log=build/fuzz/$target.log
  if ! (cd build/fuzz && timeout $((seconds + 120)) "../../$binary" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=4096 -dict=../../fuzz/mustache.dict -print_final_stats=1 "$work") >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "fuzzing $target failed"
    exit 1
  fi
  tail -n 12 "$log"
  rm -rf "$work"
done
echo "fuzz job: $((SECONDS - start)) s"
