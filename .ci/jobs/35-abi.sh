#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ABI check: both libraries (the full one and the engine alone) are built and
# read as scripts/abi-baseline.sh does, and abidiff compares each with its
# baseline in tests/abi/. Functions added since the baseline are allowed and
# listed; any other change (a removed or changed function, a changed type or
# layout, a changed soname) fails the job. A release regenerates the baselines
# with scripts/abi-baseline.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
work=$PWD/build/abi
rm -rf "$work"
scripts/abi-baseline.sh "$work" > /dev/null
# A false report of libabigail's is left out (tests/abi/abidiff.suppr says which).
suppressions=(--suppressions tests/abi/abidiff.suppr)
status=0
for library in libqorvmustache libqorvmustache-engine; do
  baseline=tests/abi/$library.abi
  echo "== abidiff $baseline $work/$library.abi"
  # The whole report, additions included; abidiff's status tells apart an
  # addition (4) from an incompatible change (8) only partly, so the verdict
  # comes from the second run, which leaves the added functions out.
  abidiff "${suppressions[@]}" "$baseline" "$work/$library.abi" || true
  if ! abidiff "${suppressions[@]}" --no-added-syms "$baseline" "$work/$library.abi" > "$work/$library.abidiff"; then
    echo "error: the ABI of $library changed in more than additions:" >&2
    cat "$work/$library.abidiff" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] || exit 1
echo "abi: both libraries keep their baseline ABI (additions allowed), in $((SECONDS - start)) s"
