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
source scripts/lib.sh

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
cmake --build --preset default -j "$PAGVELA_JOBS" --target PagvelaDemo pagvela-sandbox

WORK=$(mktemp -d -t pagvela-demo.XXXXXX)
remove_work() { rm -rf "$WORK"; }
on_exit remove_work
# The window runs in the background (below); it goes when this script goes.
DEMO_PID=""
stop_demo() {
  if [[ -n "$DEMO_PID" ]] && kill "$DEMO_PID" 2>/dev/null; then wait "$DEMO_PID" 2>/dev/null || true; fi
  return 0
}
on_exit stop_demo
trap 'exit 129' HUP

start_sandbox "$WORK"
HOST=$PAGVELA_HOST
echo "Sandbox on https://$HOST (CA $PAGVELA_CA_FILE)"

# The shipped settings, with both hosts on the sandbox and its CA; the other
# [library] keys (the request deadline) stay as shipped.
CONFIG="$WORK/pagvela-demo.ini"
sed -e '/^\(SandboxHost\|ProductionHost\|CAFile\)=/d' \
    -e "/^\[library\]/a SandboxHost=$HOST\nProductionHost=$HOST\nCAFile=$PAGVELA_CA_FILE" \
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
