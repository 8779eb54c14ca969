#!/usr/bin/env bash
# Builds the release preset and runs the benchmark program: this library
# beside mstch (the peer) and beside appending the same output pieces to a
# string, with the summary table at the end. Installs Google Benchmark and
# mstch with apt-get when they are missing; without mstch the program still
# runs and prints its own figures. Extra arguments go to the benchmark program
# (for example --benchmark_filter=page).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh libbenchmark-dev ||
  echo "bench.sh: could not install Google Benchmark" >&2
scripts/install-packages.sh libmstch-dev ||
  echo "bench.sh: could not install mstch; going on without the peer" >&2
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target qorvmustache_bench
exec build/release/bench/qorvmustache_bench "$@"
