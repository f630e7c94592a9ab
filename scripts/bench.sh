#!/usr/bin/env bash
# Builds Release with the benchmarks, runs them with interleaved repetitions
# and prints one line per figure:  ratio NAME VALUE GOAL
# (VALUE = our median time / the baseline's median time in the same run;
# GOAL = the largest acceptable value), then a readable table.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

PAGVELA_EXTRA_PACKAGES="nlohmann-json3-dev wrk nginx-light python3 time openssl" scripts/deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$PAGVELA_JOBS"

REPS=${PAGVELA_BENCH_REPETITIONS:-9}
out=$(mktemp -d)
run() {
  "$1" --benchmark_repetitions="$REPS" --benchmark_enable_random_interleaving=true \
       --benchmark_report_aggregates_only=false --benchmark_format=json \
       --benchmark_out_format=json --benchmark_out="$out/$2.json" >/dev/null
}
run build-bench/bench/pagvela_bench_json json
if [[ -x build-bench/bench/pagvela_bench_request ]]; then run build-bench/bench/pagvela_bench_request request; fi
bench/sandbox_load.sh "$out/load.json" || echo "sandbox load figure not measured"
bench/memory.sh "$out/memory.json" || echo "memory figures not measured"

python3 - "$out" <<'PY'
import json, os, statistics, sys
out = sys.argv[1]
times = {}
for f in os.listdir(out):
    if not f.endswith('.json'): continue
    data = json.load(open(os.path.join(out, f)))
    if 'benchmarks' not in data:
        times.update(data)          # figures measured outside Google Benchmark
        continue
    for b in data['benchmarks']:
        if b.get('run_type') == 'iteration':
            # CPU time for in-process work; wall time where the network is part of it.
            name = b['run_name'].split('/')[0]
            key = 'real_time' if 'Request' in name or 'Curl' in name else 'cpu_time'
            times.setdefault(name, []).append(b[key])
med = {k: statistics.median(v) if isinstance(v, list) else v for k, v in times.items()}
ratios = [
    ('read_vs_rapidjson_dom', 'BM_ReadFromJsonString', 'BM_ReadRapidJsonDom', 1.2),
    ('read_vs_nlohmann', 'BM_ReadFromJsonString', 'BM_ReadNlohmann', 0.25),
    ('write_vs_rapidjson_writer', 'BM_WriteToJsonString', 'BM_WriteRapidJsonWriter', 1.1),
    ('request_vs_default_new_handle', 'BM_PVSendRequest', 'BM_CurlDefaultNewHandle', 0.067),
    ('request_vs_best_new_handle', 'BM_PVSendRequest', 'BM_CurlBestNewHandle', 1.2),
    ('client_request_vs_kept_alive_curl', 'BM_ClientRequest', 'BM_CurlKeptAlive', 1.15),
    ('spec_request_vs_kept_alive_curl', 'BM_PVSendRequest', 'BM_CurlKeptAlive', 1.3),
    ('client_8_threads_vs_kept_alive_curl_8_threads', 'BM_ClientRequestThreads', 'BM_CurlKeptAliveThreads', 1.2),
    # With a provider's delay on every answer, as calls are in production...
    ('async_64_in_flight_vs_client_8_threads', 'BM_ClientRequestAsync64InFlightDelayed', 'BM_ClientRequestThreadsDelayed', 0.8),
    # ...and on bare loopback, where both saturate the cores they share with the sandbox.
    ('async_64_in_flight_vs_client_8_threads_loopback', 'BM_ClientRequestAsync64InFlight', 'BM_ClientRequestThreads', 1.0),
    ('sandbox_time_per_request_vs_nginx', 'sandbox_seconds_per_request', 'nginx_seconds_per_request', 3.0),
]
failed = False
for name, ours, base, goal in ratios:
    if ours in med and base in med:
        v = med[ours] / med[base]
        print(f"ratio {name} {v:.3f} {goal}")
        failed |= v > goal
print()
print(f"{'benchmark':36} {'median':>12} {'min':>12}  (ms, medians of interleaved repetitions; CPU time for JSON, wall time for requests)")
for k in sorted(times):
    v = times[k]
    if isinstance(v, list):
        print(f"{k:36} {statistics.median(v):12.4f} {min(v):12.4f}")
    else:
        print(f"{k:36} {v:12.6g}")
sys.exit(1 if failed else 0)
PY
