#!/usr/bin/env bash
# Builds the reference documentation of the public headers with Doxygen
# (docs/Doxyfile); fails on any warning, an undocumented public name included.
set -euo pipefail
cd "$(dirname "$0")/.."

PAGVELA_EXTRA_PACKAGES="doxygen" scripts/deps.sh

rm -rf build-docs
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# WARN_AS_ERROR=FAIL_ON_WARNINGS makes doxygen exit non-zero after a full run;
# the log is checked too, so that no warning passes silently.
if ! doxygen docs/Doxyfile >"$log" 2>&1 || grep -qiE '(warning|error):' "$log"; then
  cat "$log"
  echo "docs: doxygen reported problems" >&2
  exit 1
fi
echo "docs: build-docs/html/index.html"
