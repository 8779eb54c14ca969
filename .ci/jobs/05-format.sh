#!/usr/bin/env bash
# Fails when a C++ file differs from what clang-format 14 makes of it. The
# example programs are left out: docs/engine.md quotes one word for word.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-packages.sh clang-format-14
git ls-files '*.cpp' '*.hpp' | grep -v '^examples/' | xargs clang-format-14 --dry-run -Werror
echo "format: clean"
