#!/usr/bin/env bash
# Installs the library into a scratch prefix, builds the examples as an
# outside consumer of the installed package, and runs them against a fresh
# sandbox. Expects the default build (scripts/test.sh) to exist.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

prefix=$(mktemp -d)
work=$(mktemp -d)
remove_scratch() { rm -rf "$prefix" "$work"; }
on_exit remove_scratch

cmake --build --preset default -j "$PAGVELA_JOBS" --target pagvela pagvela-sandbox >/dev/null
cmake --install build --prefix "$prefix" --component dev >/dev/null
cmake -S examples -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/build" -j "$PAGVELA_JOBS"

# The examples read the host, CA file and test credentials that this exports.
start_sandbox "$work" --quiet
"$work/build/charge_flow"
token=8a1f6c3e-2b4d-4e7a-9c1f-5d3b7e9a2c4f
"$work/build/notification_lookup" "$token"
"$work/build/qt_event_loop" "$token"
"$work/build/asio_event_loop" "$token"
echo "examples: 4 passed, 0 failed"
