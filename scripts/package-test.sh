#!/usr/bin/env bash
# Builds the Debian package and tries it as a machine would take it: its
# contents, maintainer scripts and lintian; then, in a throwaway Debian 12
# root made with mmdebstrap, an install; a copy of that root booted with
# systemd-nspawn (the login link and the settings page answering through
# Debian's own lighttpd, its CGI programs run as www-data; the unit started
# at boot, a start from the page running in it, a killed supervisor
# restarted, and all again after a reboot); an upgrade that keeps the
# settings, and a purge that leaves the root as it was before the install.
# Everything in the root runs inside a network namespace of its own; only
# the download of Debian's packages uses the machine's network.
#   scripts/package-test.sh [WORKDIR]   (default /tmp/kvpkg; removed first)
#   scripts/package-test.sh --help      this text
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;; esac

SRC=$(cd "$(dirname "$0")/.." && pwd)
W=${1:-/tmp/kvpkg}
ROOT=$W/root
NS=kvpkg$$
APP=/usr/local/Tarnhold/kelvara
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then echo "ok: $what"; else fail "$what"; fi
}

cleanup() {
  [ -z "${nspawn_pid:-}" ] || kill "$nspawn_pid" 2>/dev/null || true
  "$SRC/scripts/netns.sh" down "$NS" 2>/dev/null || true
  # (nothing stays mounted: every mount was made in a namespace of its own)
  rm -rf "$W"
}
trap cleanup EXIT
[ -n "${KELVARA_KEEP:-}" ] && trap - EXIT
rm -rf "$W"
mkdir -p "$W"

# --- the package itself -----------------------------------------------------
DEB=$(KELVARA_PKG_BUILD=$W/build "$SRC/scripts/package.sh" --out "$W")
DEB2=$(KELVARA_PKG_BUILD=$W/build "$SRC/scripts/package.sh" --version 1.0.1 --out "$W")
echo "package: $(basename "$DEB"), $(stat -c %s "$DEB") bytes, installed $(dpkg-deb -f "$DEB" Installed-Size) KiB"
dpkg-deb -c "$DEB" > "$W/contents"
dpkg-deb -f "$DEB" Depends > "$W/depends"
check "the CGI programs are set-user-ID root for www-data only" \
  sh -c "grep -qE '^-rwsr-x--- root/www-data .* \\./${APP#/}/bin/kelvara-cgi\$' '$W/contents' &&
         grep -qE '^-rwsr-x--- root/www-data .* \\./usr/local/sbin/nas-login\$' '$W/contents'"
check "the service unit and the web server part are in it" \
  sh -c "grep -q ' ./lib/systemd/system/kelvara.service\$' '$W/contents' &&
         grep -q ' ./etc/lighttpd/conf-available/50-kelvara.conf\$' '$W/contents'"
check "the settings file is not in it (upgrades keep it, purge removes it)" \
  sh -c "! grep -q 'etc/kelvara.conf' '$W/contents'"
for dep in gerbera lighttpd ffmpeg imagemagick libjson-c5 libcurl4 libsqlite3-0; do
  check "depends on $dep" grep -qE "(^|, )$dep( |,|\$)" "$W/depends"
done
mkdir -p "$W/ctl"
dpkg-deb -e "$DEB" "$W/ctl"
for s in preinst postinst prerm postrm; do check "$s is valid sh" sh -n "$W/ctl/$s"; done
check "lintian finds no error or warning" lintian --fail-on error,warning "$DEB"

# --- a throwaway Debian 12 ---------------------------------------------------
MIRROR=${KELVARA_DEBIAN_MIRROR:-http://deb.debian.org/debian}
# with the package's dependencies (mmdebstrap keeps every service from
# starting while it installs them), so that what an install adds and a
# purge takes away is the package's alone; systemd-sysv to boot it
deps=$(dpkg-deb -f "$DEB" Depends | tr ',' '\n' | sed 's/(.*//; s/ //g' | paste -sd,)
mmdebstrap --quiet --variant=apt --include="systemd,systemd-sysv,dbus,iproute2,curl,procps,$deps" bookworm "$ROOT" "deb $MIRROR bookworm main"
# nor may an install start one
printf '#!/bin/sh\nexit 101\n' > "$ROOT/usr/sbin/policy-rc.d"
chmod 755 "$ROOT/usr/sbin/policy-rc.d"
cp "$DEB" "$DEB2" "$ROOT/tmp/"

"$SRC/scripts/netns.sh" up "$NS" kv0
# Runs a command in the root, inside the namespace, with /proc, /sys and
# /dev of its own mount namespace (gone when it ends); the kernel's
# settings read-only, so that nothing an install sets reaches this machine.
in_root() {
  ip netns exec "$NS" unshare --mount --pid --fork --propagation private sh -c '
    root=$1; shift
    mount -t proc proc "$root/proc" && mount -t sysfs -o ro sys "$root/sys" &&
      mount --bind "$root/proc/sys" "$root/proc/sys" && mount -o remount,bind,ro "$root/proc/sys" &&
      mount --rbind /dev "$root/dev" && cd "$root" && exec chroot "$root" "$@"' _ "$ROOT" "$@"
}

mkdir -p "$ROOT/srv/Media/films" "$ROOT/srv/Music"
cat > "$ROOT/etc/nas.conf" <<CONF
[Basic]
Hostname=Test NAS

[Network]
Interfaces=Lan1

[Lan1]
Label=LAN1
Name=kv0

[Shares]
Media=/srv/Media
CONF

# what the root holds, whatever an install leaves behind: every path with
# its type, mode and owner, and the content of every file in /etc
snapshot() {
  in_root sh -c 'find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
      -o -path /var/cache -o -path /var/log -o -path /var/lib/dpkg -o -path /var/lib/apt \) -prune \
      -o -printf "%p %y %m %u %g\n" | LC_ALL=C sort
    find /etc -xdev -type f ! -name "*-" -exec md5sum {} + | LC_ALL=C sort -k2'
}
snapshot > "$W/before"

t0=$(date +%s.%N)
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -qq -y "/tmp/$(basename "$DEB")" > "$W/install.log" 2>&1 ||
  { cat "$W/install.log"; fail "install"; }
t1=$(date +%s.%N)
echo "install took $(echo "$t1 - $t0" | bc) s"
token=$(sed -n 's/.*#login=\([0-9a-f]*\).*/\1/p' "$W/install.log" | head -n 1)
check "the install prints a login link" test -n "$token"
conf=$ROOT$APP/etc/kelvara.conf
check "the settings are seeded: named after the NAS, Media scanned" \
  sh -c "grep -qx 'ServerName=Test NAS' '$conf' && grep -qx 'Enable=1' '$conf' && grep -qx 'Media=/srv/Media' '$conf'"
check "the settings file is root's alone" test "$(stat -c '%a %U' "$conf")" = "600 root"
check "the media server's user is made" grep -q '^kelvara-media:' "$ROOT/etc/passwd"
check "Debian's own gerbera.service is masked" test "$(readlink "$ROOT/etc/systemd/system/gerbera.service")" = /dev/null
check "the app's service starts at boot" test -L "$ROOT/etc/systemd/system/multi-user.target.wants/kelvara.service"
check "systemd finds the unit sound" in_root systemd-analyze verify kelvara.service
check "lighttpd serves the page (module and its needs enabled)" \
  sh -c "test -L '$ROOT/etc/lighttpd/conf-enabled/50-kelvara.conf' && test -L '$ROOT/etc/lighttpd/conf-enabled/10-cgi.conf'"
check "lighttpd takes the configuration" in_root lighttpd -tt -f /etc/lighttpd/lighttpd.conf

# --- a boot, a stop and start from the page, a reboot ------------------------
# A copy of the installed root boots in a container (systemd-nspawn, in the
# namespace): the unit as systemd runs it, with its sandboxing, and
# Debian's lighttpd running the set-user-ID CGI programs as www-data.  The
# container's own filter of system calls lacks Landlock's, which a machine
# has: they are let through.
BOOT=$W/boot
cp -a "$ROOT" "$BOOT"
nspawn_pid=""
boot() {
  systemd-nspawn -q -b -D "$BOOT" --network-namespace-path="/run/netns/$NS" --register=no --keep-unit \
    --console=pipe --system-call-filter='landlock_create_ruleset landlock_add_rule landlock_restrict_self' \
    >> "$W/boot.log" 2>&1 </dev/null &
  nspawn_pid=$!
}
# the container's init, once it runs
init_pid() { pgrep -P "$nspawn_pid" | head -n 1; }
in_box() { nsenter -t "$(init_pid)" -m -u -i -n -p "$@"; }
# waits until the page answers that the server runs
page_says_running() {
  for _ in $(seq 300); do
    ip netns exec "$NS" curl -s -b "$jar" -H 'X-Kelvara-Request: 1' -d 'act=show&tab=share&start=0&limit=0' \
      http://127.0.0.1/kelvara/api 2>/dev/null | grep -q '"state": *"running"' && return 0
    sleep 0.2
  done
  return 1
}
power_off() {
  in_box systemctl poweroff >/dev/null 2>&1 || true
  for _ in $(seq 300); do kill -0 "$nspawn_pid" 2>/dev/null || return 0; sleep 0.2; done
  kill "$nspawn_pid" 2>/dev/null || true
  wait "$nspawn_pid" 2>/dev/null || true
}
unit_active() { in_box systemctl is-active --quiet "$1"; }
# the unit runs the daemon, and the web server's group of processes has none
started_in_unit() {
  grep -q '"state": *"running"' "$W/start.json" &&
    in_box systemctl status kelvara.service --no-pager | grep -q 'gerbera -c' &&
    ! in_box systemctl status lighttpd.service --no-pager | grep -q mediatomb
}
restarted() {
  for _ in $(seq 300); do
    [ "$(in_box systemctl show -p NRestarts --value kelvara.service)" -ge 1 ] 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}
boot
# the login link logs in through nas-login, run by lighttpd as www-data
jar=$W/cookies
for _ in $(seq 300); do
  ip netns exec "$NS" curl -s -c "$jar" -d "key=$token" http://127.0.0.1/nas/login > "$W/login.json" 2>/dev/null &&
    grep -q '"success"' "$W/login.json" && break
  sleep 0.2
done
check "the login link logs in (nas-login as www-data)" grep -q '"success": true' "$W/login.json"
check "after a boot the page says the server runs" page_says_running
check "the page's server view names the server after the NAS" \
  sh -c "ip netns exec '$NS' curl -s -b '$jar' -H 'X-Kelvara-Request: 1' -d 'act=show&tab=share&start=0&limit=0' \
         http://127.0.0.1/kelvara/api | grep -q 'Test NAS'"
check "after a boot kelvara.service runs" unit_active kelvara.service
check "and gerbera.service does not" eval '! unit_active gerbera.service'
in_box "$APP/CONTROL/start-stop.sh" stop >/dev/null 2>&1 || true
check "a stop goes through the unit" eval '! unit_active kelvara.service'
ip netns exec "$NS" curl -s -b "$jar" -H 'X-Kelvara-Request: 1' -d 'act=start' http://127.0.0.1/kelvara/api > "$W/start.json" || true
check "the page's start runs the server in its unit, not in the web server's" started_in_unit
supervisor=$(in_box systemctl show -p MainPID --value kelvara.service)
in_box kill -9 "$supervisor" 2>/dev/null || true
check "systemd restarts a supervisor that was killed" restarted
check "and the page says the server runs again" page_says_running
power_off
boot
check "after a reboot the page says the server runs" page_says_running
power_off
rm -rf "$BOOT"
"$SRC/scripts/netns.sh" down "$NS"
"$SRC/scripts/netns.sh" up "$NS" kv0

# --- upgrade: the owner's settings stay ---------------------------------------
sed -i 's/^ServerName=.*/ServerName=Living Room/' "$conf"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -qq -y "/tmp/$(basename "$DEB2")" > "$W/upgrade.log" 2>&1 ||
  { cat "$W/upgrade.log"; fail "upgrade"; }
version=$(in_root dpkg-query -W -f='${Version}' kelvara)
check "the upgrade installed the new version" test "$version" = 1.0.1
check "the upgrade kept the owner's settings" grep -qx 'ServerName=Living Room' "$conf"
check "the upgrade regenerated the media server's configuration" grep -q 'Living Room' "$ROOT$APP/etc/config.xml"

# --- purge: nothing of it stays -------------------------------------------------
t0=$(date +%s.%N)
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -qq -y kelvara > "$W/purge.log" 2>&1 ||
  { cat "$W/purge.log"; fail "purge"; }
t1=$(date +%s.%N)
echo "purge took $(echo "$t1 - $t0" | bc) s"
snapshot > "$W/after"
if diff "$W/before" "$W/after" > "$W/left"; then echo "ok: the purge leaves the root as it was before the install"
else echo "left by the purge (< before, > after):"; cat "$W/left"; fail "the purge left something"; fi

if [ "$failures" -gt 0 ]; then echo "$failures check(s) FAILED" >&2; exit 1; fi
echo "all package checks passed"
