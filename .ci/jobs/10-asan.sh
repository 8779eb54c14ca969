#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite built with AddressSanitizer (LeakSanitizer included)
# and UndefinedBehaviorSanitizer; any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
timeout 1500 cmake --workflow --preset asan --fresh
echo "asan job: $((SECONDS - start)) s"
