#!/usr/bin/env bash
# Installs the library into a scratch prefix, builds the examples as an
# outside consumer of the installed package, and runs them against a fresh
# sandbox. Expects the default build (scripts/test.sh) to exist.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=$(mktemp -d)
work=$(mktemp -d)
trap '[[ -n ${sb:-} ]] && kill "$sb" 2>/dev/null; rm -rf "$prefix" "$work"' EXIT

cmake --build --preset default --target pagvela pagvela-sandbox >/dev/null
cmake --install build --prefix "$prefix" --component dev >/dev/null
cmake -S examples -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/build"

build/sandbox/pagvela-sandbox --port 0 --ca-out "$work/ca.pem" --quiet >"$work/sandbox.out" &
sb=$!
for _ in $(seq 50); do grep -q '^host ' "$work/sandbox.out" && break; sleep 0.1; done
export PAGVELA_HOST=$(awk '/^host /{print $2}' "$work/sandbox.out")
export PAGVELA_CA_FILE=$work/ca.pem
export PAGVELA_CLIENT_ID=Client_Id_4e4327e045ceb277ed5f62db8c46c399c309e0bf
export PAGVELA_CLIENT_SECRET=Client_Secret_5c7e2c0b1b8a1f3d9e4a6b2c8d0f1e3a5b7c9d2e
"$work/build/charge_flow"
"$work/build/notification_lookup" 8a1f6c3e-2b4d-4e7a-9c1f-5d3b7e9a2c4f
echo "examples: 2 passed, 0 failed"
