#!/usr/bin/env bash
# Installs what is missing, builds from scratch or incrementally, runs every
# test; then the same tests again under AddressSanitizer + UBSan.
# Set PAGVELA_SKIP_SANITIZE=1 to skip the second pass.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

scripts/deps.sh

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

cmake --preset default >/dev/null
cmake --build --preset default -j "$PAGVELA_JOBS"
ctest --preset default

if [[ "${PAGVELA_SKIP_SANITIZE:-0}" != 1 ]]; then
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j "$PAGVELA_JOBS"
  ctest --preset asan
fi
