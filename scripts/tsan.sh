#!/usr/bin/env bash
# The client object's concurrency tests (eight threads renewing tokens, two
# accounts at once) and the load test, under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

scripts/deps.sh
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$PAGVELA_JOBS"
ctest --preset tsan
