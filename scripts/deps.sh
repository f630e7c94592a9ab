#!/usr/bin/env bash
# Installs the Debian 12 packages this project needs, only those missing.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config
  libcurl4-openssl-dev libssl-dev zlib1g-dev rapidjson-dev libcpp-httplib-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev fonts-dejavu-core libasio-dev
  ca-certificates curl
)
if [[ "${PAGVELA_WITH_DEMO_DISPLAY:-0}" == 1 ]]; then PACKAGES+=(xvfb xauth); fi
# Callers add what only they need (space separated), e.g. the fuzz or bench scripts.
if [[ -n "${PAGVELA_EXTRA_PACKAGES:-}" ]]; then read -r -a extra <<<"$PAGVELA_EXTRA_PACKAGES"; PACKAGES+=("${extra[@]}"); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
