#!/usr/bin/env bash
# clang-format and clang-tidy over the tree; fails on any finding.
# Expects the default build (for compile_commands.json).
set -euo pipefail
cd "$(dirname "$0")/.."

PAGVELA_EXTRA_PACKAGES="clang-format clang-tidy" scripts/deps.sh
mapfile -t sources < <(git ls-files '*.cpp' '*.h' | grep -v '^fuzz/corpus/')

echo "== clang-format"
clang-format --dry-run --Werror "${sources[@]}"

echo "== clang-tidy"
# Examples and consumer programs build outside this tree's compile database.
mapfile -t units < <(git ls-files 'client/*.cpp' 'sandbox/*.cpp' 'cli/*.cpp' 'demo/*.cpp' 'tests/*.cpp' 'examples/*.cpp' |
  grep -v -e '^examples/' -e '^tests/consumers/')
findings=$(mktemp)
printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p build --quiet >"$findings" 2>/dev/null || true
if grep -E "(warning|error):" "$findings" | sort -u; then
  echo "clang-tidy found problems"
  rm -f "$findings"
  exit 1
fi
rm -f "$findings"
echo "lint: 2 passed, 0 failed"
