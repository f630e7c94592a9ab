#!/usr/bin/env bash
# Peak resident memory of the demo's tour against a fresh sandbox and of the
# reading benchmark; writes {"tour_peak_rss_kb":..,"read_peak_rss_kb":..} to $1.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
OUT=${1:-/dev/stdout}
work=$(mktemp -d)
remove_work() { rm -rf "$work"; }
on_exit remove_work

read_kb=0
if [[ -x build-bench/bench/pagvela_bench_json ]]; then
  /usr/bin/time -f '%M' -o "$work/read" build-bench/bench/pagvela_bench_json \
    --benchmark_filter=BM_ReadFromJsonString --benchmark_min_time=0.5 >/dev/null 2>&1
  read_kb=$(tail -1 "$work/read")
fi

tour_kb=0
if [[ -x build/demo/PagvelaDemo && -x build/sandbox/pagvela-sandbox ]]; then
  start_sandbox "$work" --quiet
  { sed '/^\[library\]/,$d' demo/pagvela-demo.ini
    printf '[library]\nSandboxHost=%s\nProductionHost=%s\nCAFile=%s\n' "$PAGVELA_HOST" "$PAGVELA_HOST" \
      "$PAGVELA_CA_FILE"
  } >"$work/demo.ini"
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work /usr/bin/time -f '%M' -o "$work/tour" \
    build/demo/PagvelaDemo --config "$work/demo.ini" --tour >/dev/null
  tour_kb=$(tail -1 "$work/tour")
fi
printf '{"tour_peak_rss_kb": %s, "read_benchmark_peak_rss_kb": %s}\n' "$tour_kb" "$read_kb" >"$OUT"
