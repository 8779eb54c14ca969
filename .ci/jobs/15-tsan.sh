#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The concurrency test, and the program's parallel --render, built with
# ThreadSanitizer: several threads render at once through the engine and the
# front end; any race report fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
timeout 900 cmake --workflow --preset tsan --fresh
echo "tsan job: $((SECONDS - start)) s"
