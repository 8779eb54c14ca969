#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets up a Debian 12 machine, builds libqorvmustache with its tests and runs
# the whole suite. QORV_WERROR=ON turns warnings into errors (CI does).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset dev --fresh -DQORV_WERROR="${QORV_WERROR:-OFF}"
cmake --build --preset dev
ctest --preset dev
