#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Package installs must not start services (lighttpd, the media server):
# for the duration of the install our own policy-rc.d refuses every start,
# and the one that was there before (if any) is put back afterwards.
# Extra package names given as arguments are installed too.
#   scripts/install-deps.sh [PACKAGE...]
#   scripts/install-deps.sh --build     only what building the app package
#                                       needs (no service is touched)
#   scripts/install-deps.sh --help      this text
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;; esac

build_only=0
if [ "${1:-}" = --build ]; then build_only=1; shift; fi
# what building the app package needs, and what the tests and demo add
BUILD_PACKAGES=(build-essential cmake pkg-config g++ libjson-c-dev libcurl4-openssl-dev libssl-dev
                uuid-dev libsqlite3-dev libexiv2-dev libxml2-dev fakeroot dpkg-dev)
PACKAGES=("${BUILD_PACKAGES[@]}" libgtest-dev googletest lighttpd gerbera ffmpeg imagemagick socat chromium
          fonts-wqy-microhei curl iproute2 procps python3 binutils clang libclang-rt-14-dev bc valgrind
          python3-gi gir1.2-gupnp-1.6 gir1.2-gupnp-av-1.0 mmdebstrap systemd-container lintian
          clang-format shellcheck "$@")
if [ "$build_only" = 1 ]; then PACKAGES=("${BUILD_PACKAGES[@]}" "$@"); fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
disable_services() {
  # The distribution's own media server and web server services must never
  # run on this machine (the media server would announce itself on the real
  # network; only our supervisor runs it, only our demo runs lighttpd): off
  # at boot too, for systemd and for SysV init.
  local svc
  for svc in gerbera lighttpd minidlna; do
    if [ -e "/lib/systemd/system/$svc.service" ] || [ -e "/etc/init.d/$svc" ]; then
      if command -v systemctl >/dev/null 2>&1; then $SUDO systemctl disable --quiet "$svc.service" 2>/dev/null || true; fi
      if command -v update-rc.d >/dev/null 2>&1; then $SUDO update-rc.d "$svc" disable >/dev/null 2>&1 || true; fi
      $SUDO rm -f "/etc/systemd/system/multi-user.target.wants/$svc.service"
    fi
  done
}
if [ "$build_only" = 1 ]; then
  [ ${#missing[@]} -eq 0 ] && exit 0
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  exec $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ ${#missing[@]} -eq 0 ] && command -v npm >/dev/null 2>&1; then disable_services; exit 0; fi

policy=/usr/sbin/policy-rc.d
backup=""
if [ -e "$policy" ]; then
  backup=$(mktemp)
  $SUDO cp -p "$policy" "$backup"
fi
restore() {
  if [ -n "$backup" ]; then $SUDO cp -p "$backup" "$policy"; rm -f "$backup";
  else $SUDO rm -f "$policy"; fi
}
trap restore EXIT
printf '#!/bin/sh\n# no service may start while packages are installed\nexit 101\n' | $SUDO tee "$policy" >/dev/null
$SUDO chmod 755 "$policy"

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# node and npm come with the machine image; install them where they do not
if ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi
disable_services
