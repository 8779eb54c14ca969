#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the bench preset (release at -O2) and runs the benchmark program: this library beside
# bustache (built from ../shared/third_party/bustache-af10816 when that folder
# exists), in interleaved rounds, with the table at the end. Installs
# what the peers need with apt-get when it is missing; without a peer the
# program still runs and prints the other figures.
#
#   scripts/bench.sh [--svg FILE] [ARGS...]   times; writes the table as a bar
#                                             chart (default build/bench/bench.svg)
#   scripts/bench.sh --callgrind [ARGS...]    instruction counts under callgrind
#
# ARGS go to the benchmark program: --rounds=N, --batch-ms=M, --only=WORKLOAD,
# or --benchmark_filter=... to run the operations as Google Benchmark functions.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=time
svg=build/bench/bench.svg
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --callgrind) mode=callgrind ;;
    --svg) svg="$2"; shift ;;
    *) args+=("$1") ;;
  esac
  shift
done

scripts/install-packages.sh libbenchmark-dev ||
  echo "bench.sh: could not install Google Benchmark" >&2
bustache=../shared/third_party/bustache-af10816
configure=()
if [ -d "$bustache" ]; then
  scripts/install-packages.sh libfmt-dev ||
    echo "bench.sh: could not install fmt, which bustache needs" >&2
  configure+=("-DQORV_BENCH_BUSTACHE_DIR=$(cd "$bustache" && pwd)")
fi
[ "$mode" = time ] || scripts/install-packages.sh valgrind
[ "$mode" = callgrind ] || scripts/install-packages.sh python3-matplotlib ||
  echo "bench.sh: could not install matplotlib; no chart" >&2
cmake --preset bench "${configure[@]}"
cmake --build --preset bench -j "$(nproc)" --target qorvmustache_bench
program=build/bench/bench/qorvmustache_bench

if [ "$mode" = callgrind ]; then
  out=build/bench/callgrind
  rm -rf "$out" && mkdir -p "$out"
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/callgrind.out" \
    "$program" --callgrind "${args[@]}" >"$out/program.log" 2>"$out/valgrind.log" || {
    cat "$out/program.log" "$out/valgrind.log" >&2
    exit 1
  }
  exec /usr/bin/python3 scripts/bench_report.py callgrind "$out"
fi

csv=build/bench/bench.csv
status=0
"$program" --csv="$csv" "${args[@]}" || status=$?
if [ -s "$csv" ]; then
  /usr/bin/python3 scripts/bench_report.py chart "$csv" "$svg" ||
    echo "bench.sh: no chart" >&2
fi
exit "$status"
