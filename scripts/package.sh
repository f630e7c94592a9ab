#!/usr/bin/env bash
# Makes the Debian packages libpagvela-dev and pagvela-sandbox from the default
# build (the one scripts/test.sh makes) into build/packages/, and prints their
# paths, one a line. The packages install under /usr; the files are the same as
# `cmake --install build --component dev|sandbox` would install.
set -euo pipefail
cd "$(dirname "$0")/.."

PAGVELA_EXTRA_PACKAGES="dpkg-dev file" scripts/deps.sh >&2

[[ -f build/CMakeCache.txt ]] || cmake --preset default >/dev/null
# Everything, since any target may install into a component; after
# scripts/test.sh there is nothing left to build.
cmake --build --preset default -j2 >/dev/null

out=build/packages
rm -rf "$out"
cpack --config build/CPackConfig.cmake -B "$out" >"$out.log" 2>&1 || {
  cat "$out.log" >&2
  exit 1
}
ls "$PWD/$out"/*.deb
