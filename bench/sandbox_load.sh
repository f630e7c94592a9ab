#!/usr/bin/env bash
# Requests per second of the sandbox for GET /v1/charge/:id with
# "Connection: close" over TLS on loopback, against nginx serving the same
# body with the same certificate; bounded wrk runs, interleaved.
# Writes {"sandbox_seconds_per_request":..,"nginx_seconds_per_request":..,...} to $1.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
OUT=${1:-/dev/stdout}
SECONDS_EACH=${PAGVELA_LOAD_SECONDS:-8}
# The Release build's sandbox when there is one.
PAGVELA_SANDBOX_BIN=${PAGVELA_SANDBOX_BIN:-build-bench/sandbox/pagvela-sandbox}
[[ -x $PAGVELA_SANDBOX_BIN ]] || PAGVELA_SANDBOX_BIN=build/sandbox/pagvela-sandbox

work=$(mktemp -d)
cleanup() {
  [[ -f $work/nginx.pid ]] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
on_exit cleanup

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj /CN=127.0.0.1 -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

# The same self-signed certificate as nginx's, which is then its own CA.
start_sandbox "$work" --cert "$work/cert.pem" --key "$work/key.pem" --ca "$work/cert.pem" \
  --seed 1 --quiet
host=$PAGVELA_HOST

curlx() { curl -sS --cacert "$PAGVELA_CA_FILE" "$@"; }
basic=$(printf '%s' "$PAGVELA_CLIENT_ID:$PAGVELA_CLIENT_SECRET" | base64 -w0)
token=$(curlx -X POST -H "authorization: Basic $basic" -H 'Content-Type: application/json' \
  -d '{ "grant_type": "client_credentials" }' "https://$host/v1/authorize" |
  sed -E 's/.*"access_token":"([^"]+)".*/\1/')
id=$(curlx -X POST -H "authorization: Bearer $token" -H 'Content-Type: application/json' \
  -d '{"items":[{"amount":1,"name":"Camiseta","value":15152}],"metadata":{"custom_id":"1","notification_url":""}}' \
  "https://$host/v1/charge" | sed -E 's/.*"charge_id":([0-9]+).*/\1/')
mkdir -p "$work/root/v1/charge"
curlx -H "authorization: Bearer $token" "https://$host/v1/charge/$id" >"$work/root/v1/charge/$id"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
worker_processes auto;
daemon on;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 1024; }
http {
  access_log off;
  default_type application/json;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    root $work/root;
  }
}
CONF
nginx -c "$work/nginx.conf" -e "$work/nginx.err"

rps() {
  wrk -t2 -c16 -d"${SECONDS_EACH}s" -H 'Connection: close' -H "authorization: Bearer $token" "$1" |
    awk '/Requests\/sec/{print $2}'
}
rss() { awk '/VmRSS/{print $2}' "/proc/$PAGVELA_SANDBOX_PID/status"; }
rss_before=$(rss)
s1=$(rps "https://$host/v1/charge/$id"); n1=$(rps "https://127.0.0.1:$port/v1/charge/$id")
s2=$(rps "https://$host/v1/charge/$id"); n2=$(rps "https://127.0.0.1:$port/v1/charge/$id")
rss_after=$(rss)
python3 - "$OUT" "$s1" "$s2" "$n1" "$n2" "$rss_before" "$rss_after" <<'PY'
import json, statistics, sys
out, s1, s2, n1, n2, rb, ra = sys.argv[1:]
s = statistics.median([float(s1), float(s2)]); n = statistics.median([float(n1), float(n2)])
json.dump({"sandbox_requests_per_second": s, "nginx_requests_per_second": n,
           "sandbox_seconds_per_request": 1 / s, "nginx_seconds_per_request": 1 / n,
           "sandbox_rss_kb_before_load": int(rb), "sandbox_rss_kb_after_load": int(ra)},
          open(out, "w") if out != "/dev/stdout" else sys.stdout)
PY
