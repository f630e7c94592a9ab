#!/usr/bin/env bash
# shellcheck disable=SC2317  # cleanup and stop run from traps
# Shows the demo window working against the local sandbox, with no account and
# no internet: installs what is missing, builds, starts pagvela-sandbox on a
# free loopback port with a fresh certificate and opens PagvelaDemo pointed at
# it (both environments on the sandbox). The sandbox stops when the window
# closes, also during a request.
#
# With no display (or with --tour) the window is not opened: the tour presses
# every button under Qt's offscreen platform, prints what each step showed,
# saves build/demo-tour.png and exits non-zero if a step failed.
set -euo pipefail
cd "$(dirname "$0")/.."

TOUR=0
for arg in "$@"; do
  case "$arg" in
    --tour) TOUR=1 ;;
    -h|--help) sed -n '3,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo.sh: unknown option $arg (see --help)" >&2; exit 2 ;;
  esac
done
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then TOUR=1; fi

scripts/deps.sh

cmake --preset default -DPAGVELA_BUILD_DEMO=ON >/dev/null
cmake --build --preset default --target PagvelaDemo pagvela-sandbox

WORK=$(mktemp -d -t pagvela-demo.XXXXXX)
SANDBOX_PID=""
DEMO_PID=""
# Ends a child of this script: SIGTERM, then SIGKILL if it is still there after 5 s.
stop() {
  local pid=$1
  [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  stop "$DEMO_PID"
  stop "$SANDBOX_PID"
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Port 0: the sandbox binds a free loopback port and reports it.
build/sandbox/pagvela-sandbox --port 0 --ca-out "$WORK/ca.pem" \
  >"$WORK/sandbox.out" 2>"$WORK/sandbox.log" &
SANDBOX_PID=$!

HOST=""
for _ in $(seq 1 300); do
  HOST=$(awk '$1 == "host" { print $2 }' "$WORK/sandbox.out")
  if [[ -n "$HOST" && -s "$WORK/ca.pem" ]]; then break; fi
  if ! kill -0 "$SANDBOX_PID" 2>/dev/null; then
    echo "demo.sh: the sandbox did not start:" >&2
    cat "$WORK/sandbox.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [[ -z "$HOST" ]]; then
  echo "demo.sh: the sandbox did not report its port" >&2
  exit 1
fi
echo "Sandbox on https://$HOST (CA $WORK/ca.pem)"

# The shipped settings, with both hosts on the sandbox and its CA; the other
# [library] keys (the request deadline) stay as shipped.
CONFIG="$WORK/pagvela-demo.ini"
sed -e '/^\(SandboxHost\|ProductionHost\|CAFile\)=/d' \
    -e "/^\[library\]/a SandboxHost=$HOST\nProductionHost=$HOST\nCAFile=$WORK/ca.pem" \
    demo/pagvela-demo.ini >"$CONFIG"

if [[ "$TOUR" == 1 ]]; then
  export QT_QPA_PLATFORM=offscreen
  if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
    export XDG_RUNTIME_DIR="$WORK/runtime"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
  fi
  echo "No display: running the tour."
  status=0
  build/demo/PagvelaDemo --config "$CONFIG" --tour --screenshot build/demo-tour.png || status=$?
  echo "Window picture: build/demo-tour.png"
  exit "$status"
fi

# In the background, so that a signal to this script is handled at once (a
# foreground child would hold it back until the window closes); the sandbox
# stops as soon as the window ends.
build/demo/PagvelaDemo --config "$CONFIG" &
DEMO_PID=$!
status=0
wait "$DEMO_PID" || status=$?
DEMO_PID=""
exit "$status"
