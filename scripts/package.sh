#!/usr/bin/env bash
# Makes the Debian packages libpagvela-dev, pagvela-cli and pagvela-sandbox
# (with pagvela-cli-dbgsym and pagvela-sandbox-dbgsym) into
# build-package/packages/ and prints their paths, one a line, on standard
# output; progress goes to standard error. A build of its own (build-package/,
# RelWithDebInfo) with only what the packages hold: no tests, demo or
# benchmarks. The packages install under /usr; the files are those of
# `cmake --install build-package --component dev|cli|sandbox`.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

step() { echo "== package: $*" >&2; }

step "dependencies"
PAGVELA_EXTRA_PACKAGES="dpkg-dev file binutils" scripts/deps.sh >&2

step "configure build-package"
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPAGVELA_INSTALL=ON -DPAGVELA_BUILD_SANDBOX=ON -DPAGVELA_BUILD_CLI=ON \
  -DPAGVELA_BUILD_TESTS=OFF -DPAGVELA_BUILD_DEMO=OFF -DPAGVELA_BUILD_BENCH=OFF \
  -DPAGVELA_BUILD_FUZZ=OFF -DPAGVELA_SANITIZE=OFF >/dev/null

step "build the library, the command line and the sandbox"
cmake --build build-package -j "$PAGVELA_JOBS" >&2

step "make the packages"
out=build-package/packages
rm -rf "$out"
cpack --config build-package/CPackConfig.cmake -B "$out" >"$out.log" 2>&1 || {
  cat "$out.log" >&2
  exit 1
}
for deb in "$PWD/$out"/*.deb "$PWD/$out"/*.ddeb; do
  echo "$(du -k "$deb" | cut -f1) KB  $(basename "$deb")" >&2
  echo "$deb"
done
