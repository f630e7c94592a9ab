#!/usr/bin/env bash
# clang-format and clang-tidy over the tree; fails on any finding.
# Expects the default build (for compile_commands.json).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

PAGVELA_EXTRA_PACKAGES="clang-format clang-tidy" scripts/deps.sh
mapfile -t sources < <(git ls-files '*.cpp' '*.h' | grep -v '^fuzz/corpus/')

echo "== source lists"
# Sources are named one a line in the CMakeLists.txt of their directory or the
# nearest one above it, with no globs: a file that none names is never built.
unlisted=()
while read -r file; do
  dir=$(dirname "$file")
  while [[ ! -f $dir/CMakeLists.txt ]]; do dir=$(dirname "$dir"); done
  grep -qFw -- "${file#"$dir"/}" "$dir/CMakeLists.txt" || unlisted+=("$file")
done < <(git ls-files '*.cpp' | grep -v -e '^fuzz/corpus/' -e '^tests/consumers/')
if ((${#unlisted[@]})); then
  printf '%s is in no CMakeLists.txt\n' "${unlisted[@]}"
  exit 1
fi

echo "== one JSON reader"
# Every JSON text from outside is read through client/src/PVJsonReader.h, whose
# depth limit bounds the parser's stack: no other code calls a JSON parser.
# The benchmarks parse with RapidJSON itself, as the baseline they measure.
if git grep -nE '\.Parse(<[^>]*>)?\(|\.ParseInsitu|\.ParseStream|rapidjson::Reader\b|GenericReader|json::parse' \
  -- '*.cpp' '*.h' ':!client/src/PVJsonReader.h' ':!bench/' ':!fuzz/corpus/'; then
  echo "parse JSON with PVLib::Detail::ParseBounded or ParseJsonDocument (client/src/PVJsonReader.h)"
  exit 1
fi

echo "== clang-format"
clang-format --dry-run --Werror "${sources[@]}"

echo "== clang-tidy"
# Examples and consumer programs build outside this tree's compile database.
mapfile -t units < <(git ls-files 'client/*.cpp' 'sandbox/*.cpp' 'cli/*.cpp' 'demo/*.cpp' 'tests/*.cpp' 'examples/*.cpp' |
  grep -v -e '^examples/' -e '^tests/consumers/')
findings=$(mktemp)
printf '%s\n' "${units[@]}" | xargs -P "$PAGVELA_JOBS" -n 4 clang-tidy -p build --quiet >"$findings" 2>/dev/null || true
if grep -E "(warning|error):" "$findings" | sort -u; then
  echo "clang-tidy found problems"
  rm -f "$findings"
  exit 1
fi
rm -f "$findings"
echo "lint: 4 passed, 0 failed"
