# Sourced by the scripts (`source scripts/lib.sh` from the checkout's root):
# the job count for builds, clean-up at exit, and a sandbox started for the
# script's lifetime.
# shellcheck shell=bash

PAGVELA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Parallel jobs of every build.
PAGVELA_JOBS=${PAGVELA_JOBS:-$(nproc)}

# on_exit FUNCTION: calls FUNCTION when the script ends, however it ends (an
# interrupt or SIGTERM included); the last registered is called first.
PAGVELA_EXIT_HOOKS=()
on_exit() {
  PAGVELA_EXIT_HOOKS=("$1" "${PAGVELA_EXIT_HOOKS[@]}")
  trap pagvela_run_exit_hooks EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}
pagvela_run_exit_hooks() {
  local hook
  for hook in "${PAGVELA_EXIT_HOOKS[@]}"; do "$hook" || true; done
}

# start_sandbox DIR [ARG...]: starts $PAGVELA_SANDBOX_BIN, else the default
# build's pagvela-sandbox, on a free loopback port with its CA written to
# DIR/ca.pem and ARG... after those (its output in DIR/sandbox.out and
# DIR/sandbox.log). Waits at most 30 s for the "host" line, then exports
# PAGVELA_HOST (host:port), PAGVELA_CA_FILE, PAGVELA_SANDBOX_PID, and the test
# credentials the program's --help shows as PAGVELA_CLIENT_ID and
# PAGVELA_CLIENT_SECRET. Every sandbox started so is stopped at exit.
PAGVELA_SANDBOX_PIDS=()
start_sandbox() {
  local dir=$1
  shift
  local bin=${PAGVELA_SANDBOX_BIN:-$PAGVELA_ROOT/build/sandbox/pagvela-sandbox}
  if [[ ! " ${PAGVELA_EXIT_HOOKS[*]} " == *" stop_sandboxes "* ]]; then on_exit stop_sandboxes; fi
  # Made here: the background job opens them only when it gets to run.
  : >"$dir/sandbox.out"
  : >"$dir/sandbox.log"
  "$bin" --port 0 --ca-out "$dir/ca.pem" "$@" >"$dir/sandbox.out" 2>"$dir/sandbox.log" &
  local pid=$!
  PAGVELA_SANDBOX_PIDS+=("$pid")
  local host="" tries
  for ((tries = 0; tries < 300; tries++)); do
    host=$(awk '$1 == "host" { print $2 }' "$dir/sandbox.out")
    [[ -z $host ]] || break
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [[ -z $host ]]; then
    if kill -0 "$pid" 2>/dev/null; then
      echo "$bin did not report where it listens within 30 s; its errors:" >&2
    else
      echo "$bin ended before it reported where it listens; its errors:" >&2
    fi
    cat "$dir/sandbox.log" >&2
    return 1
  fi
  local help
  help=$("$bin" --help)
  PAGVELA_CLIENT_ID=$(awk '$1 == "client" && $2 == "ID" { print $3 }' <<<"$help")
  PAGVELA_CLIENT_SECRET=$(awk '$1 == "client" && $2 == "secret" { print $3 }' <<<"$help")
  export PAGVELA_HOST=$host PAGVELA_CA_FILE=$dir/ca.pem PAGVELA_SANDBOX_PID=$pid
  export PAGVELA_CLIENT_ID PAGVELA_CLIENT_SECRET
}

# Stops every sandbox start_sandbox started and waits for it to end: SIGTERM,
# then SIGKILL if it is still there after 5 s.
stop_sandboxes() {
  local pid tries
  for pid in "${PAGVELA_SANDBOX_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || continue
    for ((tries = 0; tries < 50; tries++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  PAGVELA_SANDBOX_PIDS=()
  return 0
}
