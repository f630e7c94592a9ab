#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (PAGVELA_FUZZ_SECONDS, default 60) over the corpus kept in fuzz/corpus.
# Any crash, leak or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

PAGVELA_EXTRA_PACKAGES="clang libclang-rt-14-dev" scripts/deps.sh
SECONDS_EACH=${PAGVELA_FUZZ_SECONDS:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$PAGVELA_JOBS"

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
for dir in fuzz/corpus/*/; do
  name=$(basename "$dir")
  bin=build-fuzz/fuzz/fuzz_$name
  [[ -x $bin ]] || { echo "missing fuzz target $bin"; status=1; continue; }
  # The readers of answers get inputs as large as a hostile answer: nesting deep
  # enough to hurt needs far more than libFuzzer's default of 4 KiB.
  case $name in
    record_reading | error_mapping) size=(-max_len=262144) ;;
    *) size=() ;;
  esac
  scratch=$(mktemp -d)
  echo "== fuzz_$name for ${SECONDS_EACH}s"
  if ! "$bin" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 "${size[@]}" \
      -artifact_prefix="$scratch/" "$scratch" "$dir" 2>"$scratch/log"; then
    tail -50 "$scratch/log"
    status=1
  else
    grep -E "^(#[0-9]+ +DONE|Done)" "$scratch/log" | tail -1 || true
  fi
  rm -rf "$scratch"
done
exit $status
