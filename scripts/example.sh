#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Quick start: installs what the build needs (Debian 12), builds the library
# and the qorvmustache program, and renders the bundled example, a device's
# configuration file, to standard output. Build messages go to standard error.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh" >&2
build="$root/build/example"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQORV_BUILD_TESTS=OFF >&2
cmake --build "$build" --target qorvmustache_tool -j "$(nproc)" >&2
# Partials are found relative to the working directory.
cd "$root/examples/device"
exec "$build/tools/qorvmustache" device.xml.mustache defaults.json site.json
