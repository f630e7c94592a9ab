#!/usr/bin/env bash
# Runs the demo tests as an ordinary desktop would see them: with the fonts
# that desktop packages commonly bring along (fonts-noto-mono answers for
# "Courier New" there, fonts-urw-base35 for the PostScript families), first as
# they are, then under another time zone and locale (pt_BR.UTF-8, generated
# here when missing and possible, else C.UTF-8). Builds the default preset.
set -euo pipefail
cd "$(dirname "$0")/.."

PAGVELA_EXTRA_PACKAGES="fonts-noto-mono fonts-urw-base35 locales tzdata" scripts/deps.sh

SUDO=""
if [[ $(id -u) -ne 0 ]] && command -v sudo >/dev/null; then SUDO="sudo"; fi
has_pt_br() { locale -a 2>/dev/null | grep -qix 'pt_BR\.utf-\{0,1\}8'; }
if ! has_pt_br; then
  $SUDO localedef -i pt_BR -c -f UTF-8 -A /usr/share/locale/locale.alias pt_BR.UTF-8 2>/dev/null || true
fi
OTHER_LOCALE=C.UTF-8
if has_pt_br; then OTHER_LOCALE=pt_BR.UTF-8; fi

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target pagvela_demo_tests PagvelaDemo

echo "== demo tests, fontconfig's answers: $(fc-match -f '%{family}' 'Courier New'), $(fc-match -f '%{family}' Tahoma)"
ctest --preset default -R Demo
echo "== demo tests, TZ=America/Sao_Paulo LC_ALL=$OTHER_LOCALE"
TZ=America/Sao_Paulo LC_ALL=$OTHER_LOCALE ctest --preset default -R Demo
