#!/usr/bin/env bash
# Builds and runs a shop's programs the three ways they use the library:
#  - pkg-config: a plain compiler line with `pkg-config --cflags --libs pagvela`
#    against a shared build installed in a scratch prefix, run against a sandbox;
#  - add_subdirectory: a parent project that must keep its build type and
#    flags, and whose `cmake --install` must put down nothing of Pagvela;
#  - the Debian packages of scripts/package.sh, installed with dpkg -i:
#    libpagvela-dev alone first (no command line, no sandbox, no cpp-httplib),
#    against which the examples build through find_package(Pagvela) and the
#    pkg-config program again (static library); then pagvela-sandbox and
#    pagvela-cli, to run those programs and the command line against the
#    installed sandbox with the credentials its --help shows. The packages are
#    removed at the end, so nothing under /usr outlives the run.
# Expects the default build (scripts/test.sh). Needs root or sudo for dpkg.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
root=$PWD

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
work=$(mktemp -d)
installed=0
cleanup() {
  stop_sandboxes
  if ((installed)); then
    $SUDO dpkg --purge libpagvela-dev pagvela-cli pagvela-sandbox >/dev/null || true
  fi
  rm -rf "$work"
}
on_exit cleanup

pkgconfig_app() {
  # Headers need C++20; pkg-config has no way to say "at least", so the
  # language level stays the program's choice.
  g++ -std=c++20 -o "$1" tests/consumers/pkgconfig/app.cpp $(pkg-config --cflags --libs pagvela)
}

echo "== pkg-config, shared library"
cmake -S . -B build-shared -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_SHARED_LIBS=ON \
  -DPAGVELA_BUILD_SANDBOX=OFF -DPAGVELA_BUILD_CLI=OFF -DPAGVELA_BUILD_TESTS=OFF \
  -DPAGVELA_BUILD_DEMO=OFF >/dev/null
cmake --build build-shared -j "$PAGVELA_JOBS" >/dev/null
cmake --install build-shared --prefix "$work/shared" --component dev >/dev/null
cmake --build --preset default -j "$PAGVELA_JOBS" --target pagvela-sandbox >/dev/null
mkdir "$work/sandbox-build"
start_sandbox "$work/sandbox-build" --quiet
PKG_CONFIG_PATH=$work/shared/lib/pkgconfig pkgconfig_app "$work/app-shared"
LD_LIBRARY_PATH=$work/shared/lib "$work/app-shared"
LD_LIBRARY_PATH=$work/shared/lib ldd "$work/app-shared" | grep "libpagvela.so.1 => $work/shared/lib/" >/dev/null

echo "== add_subdirectory"
# A fresh configure each time: a build type forced into the cache by an earlier
# run would otherwise look untouched.
rm -f build-subproject/CMakeCache.txt
cmake -S tests/consumers/subproject -B build-subproject -G Ninja -DPAGVELA_SOURCE_DIR="$root" |
  grep 'parent settings untouched'
cmake --build build-subproject -j "$PAGVELA_JOBS" >/dev/null
build-subproject/app
cmake --install build-subproject --prefix "$work/parent" >/dev/null
extra=$(cd "$work/parent" && find . -type f ! -path ./bin/app)
if [[ -n $extra ]]; then
  echo "the parent's install put down files of Pagvela:" >&2
  echo "$extra" >&2
  exit 1
fi

echo "== Debian packages: libpagvela-dev alone"
mapfile -t packages < <(scripts/package.sh)
# The path of package $1 among those scripts/package.sh made.
deb_of() {
  local deb
  for deb in "${packages[@]}"; do
    if [[ $(basename "$deb") == "$1"_*.deb ]]; then echo "$deb" && return; fi
  done
  echo "scripts/package.sh made no package $1" >&2
  return 1
}
dev_deb=$(deb_of libpagvela-dev)
cli_deb=$(deb_of pagvela-cli)
sandbox_deb=$(deb_of pagvela-sandbox)
installed=1
$SUDO dpkg -i "$dev_deb" >/dev/null
# What a program built against the library needs, and nothing of the command
# line's or the sandbox's (cpp-httplib, CLI11).
depends=$(dpkg-query -W -f='${Depends}' libpagvela-dev)
[[ $depends == "libcurl4-openssl-dev, libssl-dev" ]] ||
  { echo "libpagvela-dev depends on: $depends" >&2; exit 1; }
[[ ! -e /usr/bin/pagvela && ! -e /usr/bin/pagvela-sandbox ]]
cmake -S examples -B "$work/examples" -G Ninja >/dev/null
grep -qx 'Pagvela_DIR:PATH=/usr/lib/cmake/Pagvela' "$work/examples/CMakeCache.txt"
cmake --build "$work/examples" -j "$PAGVELA_JOBS" >/dev/null
[[ $(pkg-config --variable=includedir pagvela) -ef /usr/include ]]
pkgconfig_app "$work/app-deb"
echo "a program built against libpagvela-dev: $(du -k "$work/app-deb" | cut -f1) KB"

echo "== Debian packages: pagvela-sandbox and pagvela-cli"
$SUDO dpkg -i "$sandbox_deb" "$cli_deb" >/dev/null
[[ $(command -v pagvela-sandbox) == /usr/bin/pagvela-sandbox ]]
mkdir "$work/sandbox-deb"
PAGVELA_SANDBOX_BIN=/usr/bin/pagvela-sandbox start_sandbox "$work/sandbox-deb" --quiet
"$work/examples/charge_flow"
"$work/examples/notification_lookup" 8a1f6c3e-2b4d-4e7a-9c1f-5d3b7e9a2c4f >/dev/null
"$work/app-deb"
# The command line, with no config file of the caller's in play.
cli() {
  env -u XDG_CONFIG_HOME HOME="$work" /usr/bin/pagvela "$@" --host "$PAGVELA_HOST" \
    --ca-file "$PAGVELA_CA_FILE"
}
[[ $(cli auth) == *"credentials  accepted"* ]]
[[ $(cli charge create --item "Camiseta:1:59.90" --quiet) =~ ^[0-9]+$ ]]

echo "== a shop's test steering the installed sandbox from outside"
# A listener for the charge's callbacks; it names its port on stderr.
env -u XDG_CONFIG_HOME HOME="$work" /usr/bin/pagvela listen --port 0 --max-events 3 \
  --host "$PAGVELA_HOST" --ca-file "$PAGVELA_CA_FILE" >"$work/listen.out" 2>"$work/listen.err" &
listener=$!
port=""
for ((tries = 0; tries < 100; tries++)); do
  port=$(sed -n 's|.*Listening on http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$work/listen.err")
  [[ -z $port ]] || break
  sleep 0.1
done
[[ -n $port ]] || { cat "$work/listen.err" >&2; exit 1; }
id=$(cli charge create --item "Camiseta:1:59.90" --notification-url "http://127.0.0.1:$port/" --quiet)
# 503 for every charge path: the GET is retried, then fails with the 503.
cli sandbox fault status 503 --path 'charge/*' --until-cleared >/dev/null
status=0
cli charge get "$id" >"$work/get.out" 2>"$work/get.err" || status=$?
[[ $status == 1 ]] || { echo "charge get under a 503 ended with $status" >&2; exit 1; }
grep -q "503" "$work/get.err"
cli sandbox fault clear >/dev/null
cli charge issue-billet "$id" --expire-at "$(date -d '+30 days' +%F)" --name "Maria da Silva" \
  --cpf 52998224725 --quiet >/dev/null
cli sandbox pay "$id" >/dev/null
# new, waiting, paid: the listener stops after the third.
for ((tries = 0; tries < 150; tries++)); do
  kill -0 "$listener" 2>/dev/null || break
  sleep 0.1
done
kill "$listener" 2>/dev/null || true
wait "$listener" 2>/dev/null || true
grep -Eq "charge $id +paid" "$work/listen.out" || { cat "$work/listen.out" "$work/listen.err" >&2; exit 1; }

cleanup
trap - EXIT
[[ ! -e /usr/include/pagvela && ! -e /usr/bin/pagvela-sandbox && ! -e /usr/bin/pagvela ]]
echo "consumers: 4 passed, 0 failed"
