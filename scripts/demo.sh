#!/usr/bin/env bash
# Runs the app for real: builds it, installs it into a demo root, serves
# kelvara-cgi with lighttpd on 127.0.0.1 and creates a web session.
#   scripts/demo.sh         start (Ctrl-C stops everything)
#   scripts/demo.sh stop    stop a demo started in the background
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$PWD
ROOT=${KELVARA_DEMO_ROOT:-$SRC/demo-root}
BUILD=$SRC/build-demo
PORT=${KELVARA_DEMO_PORT:-8088}
APP=$ROOT/usr/local/Tarnhold/kelvara
PIDS=$ROOT/run-demo

stop_demo() {
  if [ -f "$PIDS/lighttpd.pid" ]; then
    kill "$(cat "$PIDS/lighttpd.pid")" 2>/dev/null || true
    rm -f "$PIDS/lighttpd.pid"
  fi
}

if [ "${1:-}" = stop ]; then
  stop_demo
  echo "demo stopped"
  exit 0
fi

scripts/install-deps.sh
cmake -S . -B "$BUILD" -DKELVARA_SYSROOT="$ROOT" -DKELVARA_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
stop_demo
cmake --install "$BUILD" --prefix "$ROOT" >/dev/null
mkdir -p "$ROOT/etc" "$ROOT/var/run" "$ROOT/volume1/Media" "$ROOT/volume1/Music" "$PIDS"

cat > "$ROOT/etc/nas.conf" <<CONF
[Basic]
Hostname=Demo NAS
Model=Varnel DS-2
DateFormat=3
TimeFormat=0
HttpPort=8000

[Network]
Interfaces=Lan1

[Lan1]
Label=LAN1
Name=lo

[Shares]
Media=$ROOT/volume1/Media
Music=$ROOT/volume1/Music
CONF

if [ ! -f "$APP/etc/kelvara.conf" ]; then
  cat > "$APP/etc/kelvara.conf" <<CONF
[Global]
Enable=1
Transcode=0
ServerName=Demo NAS
IfName=LAN1
IfDev=lo

[Autoscan]
Media=$ROOT/volume1/Media
Music=$ROOT/volume1/Music
CONF
  chmod 600 "$APP/etc/kelvara.conf"
fi

cat > "$PIDS/lighttpd.conf" <<CONF
server.modules = ("mod_alias", "mod_cgi")
server.document-root = "$APP/www"
server.bind = "127.0.0.1"
server.port = $PORT
server.pid-file = "$PIDS/lighttpd.pid"
server.errorlog = "$PIDS/lighttpd.log"
index-file.names = ("index.html")
mimetype.assign = (".html" => "text/html", ".css" => "text/css", ".js" => "text/javascript",
                   ".png" => "image/png")
alias.url = ("/kelvara/api" => "$APP/bin/kelvara-cgi")
\$HTTP["url"] =~ "^/kelvara/api" { cgi.assign = ("" => "") }
CONF
mkdir -p "$APP/www"
lighttpd -f "$PIDS/lighttpd.conf"

TOKEN=$("$ROOT/usr/local/sbin/nas-session" create kelvara 86400)
cat <<MSG

The settings API runs at http://127.0.0.1:$PORT/kelvara/api
Session cookie: nas_sid=$TOKEN

  curl -s -b 'nas_sid=$TOKEN' 'http://127.0.0.1:$PORT/kelvara/api?act=show&tab=preference'
  curl -s -b 'nas_sid=$TOKEN' 'http://127.0.0.1:$PORT/kelvara/api?act=get&name=Music'

Stop with Ctrl-C (or: scripts/demo.sh stop).
MSG

trap 'stop_demo; echo; echo "demo stopped"; exit 0' INT TERM
while [ -f "$PIDS/lighttpd.pid" ] && kill -0 "$(cat "$PIDS/lighttpd.pid")" 2>/dev/null; do sleep 1; done
