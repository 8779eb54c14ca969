#!/usr/bin/env bash
# Builds the release preset and runs the benchmark program: this library
# beside mstch (the peer) and beside appending the same output pieces to a
# string, with the summary table at the end. Installs Google Benchmark and
# mstch with apt-get when they are missing; without mstch the program still
# runs and prints its own figures. Extra arguments go to the benchmark program
# (for example --benchmark_filter=page).
set -euo pipefail
cd "$(dirname "$0")/.."
packages=(libbenchmark-dev libmstch-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}" ||
    echo "bench.sh: could not install ${missing[*]}; going on without them" >&2
fi
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target qorvmustache_bench
exec build/release/bench/qorvmustache_bench "$@"
