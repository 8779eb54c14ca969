#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a C++ file differs from what clang-format 14 makes of it (the
# example programs are left out: docs/engine.md quotes one word for word), or
# when a source file lacks its licence line near the top.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-packages.sh clang-format-14
git ls-files '*.cpp' '*.hpp' | grep -v '^examples/' | xargs clang-format-14 --dry-run -Werror
missing=$(git ls-files '*.cpp' '*.hpp' '*.sh' '*.py' '*.cmake' '*.cmake.in' 'CMakeLists.txt' .ci/run |
  grep -v '^tests/fixtures/' | while read -r f; do
    head -n 2 "$f" | grep -q 'SPDX-License-Identifier: MIT' || echo "$f"
  done)
if [ -n "$missing" ]; then
  echo "no SPDX-License-Identifier line in:" "$missing"
  exit 1
fi
echo "format: clean"
