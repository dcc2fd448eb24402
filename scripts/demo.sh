#!/usr/bin/env bash
# Runs the app for real: builds it, installs it into a demo root, gives the
# NAS a network namespace of its own (the media server never announces
# itself on this machine's network), seeds the settings with kelvara-setup,
# starts the media server through the package's control script, serves the
# settings page and kelvara-cgi with lighttpd inside the namespace and makes
# them reachable on 127.0.0.1:PORT.
#
#   scripts/demo.sh               start; Ctrl-C stops everything
#   scripts/demo.sh --background  start and return (for tests)
#   scripts/demo.sh stop          stop what a background start left running
#                                 (every demo this checkout started, unless
#                                 KELVARA_DEMO_ROOT names one)
#   scripts/demo.sh --help        this text
#
# KELVARA_DEMO_ROOT (demo-root), KELVARA_DEMO_PORT (8088) and
# KELVARA_DEMO_NS (kvdemo<pid>, a name of this run's own) change where and
# how it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$PWD
case "${1:-}" in
""|--background|stop) ;;
-h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;;
*) echo "demo.sh: unknown argument '$1' (see scripts/demo.sh --help)" >&2; exit 2 ;;
esac
ROOT=${KELVARA_DEMO_ROOT:-$SRC/demo-root}
PORT=${KELVARA_DEMO_PORT:-8088}
NS=${KELVARA_DEMO_NS:-kvdemo$$}
BUILD=$ROOT.build
APP=$ROOT/usr/local/Tarnhold/kelvara
RUN=$ROOT/run-demo
# the demos this checkout has running: a root per line (for "stop")
RUNNING=$SRC/.demo-running

stop_demo() {
  if [ -f "$RUN/socat.pid" ]; then
    kill "$(cat "$RUN/socat.pid")" 2>/dev/null || true
    rm -f "$RUN/socat.pid"
  fi
  # every process inside the namespace (web server, supervisor, daemon):
  # the one the demo of this root was started with, and this run's own
  local ns
  for ns in $(cat "$RUN/ns" 2>/dev/null || true) "$NS"; do "$SRC/scripts/netns.sh" down "$ns"; done
  rm -f "$RUN/ns"
}

forget_demo() {
  [ -f "$RUNNING" ] || return 0
  grep -vxF "$1" "$RUNNING" > "$RUNNING.new" || true
  mv "$RUNNING.new" "$RUNNING"
}

if [ "${1:-}" = stop ]; then
  if [ -n "${KELVARA_DEMO_ROOT:-}" ] || [ ! -s "$RUNNING" ]; then
    stop_demo
    forget_demo "$ROOT"
  else
    # each demo started from here, with the namespace it was started with
    while read -r root; do
      [ -f "$root/run-demo/ns" ] || continue
      RUN=$root/run-demo stop_demo
      forget_demo "$root"
    done < <(cat "$RUNNING")
  fi
  echo "demo stopped"
  exit 0
fi

# the page's port must be free: a demo answering there already would be
# taken for this one
if ss -Hltn "sport = :$PORT" 2>/dev/null | grep -q .; then
  echo "demo.sh: port $PORT is in use (another demo?); set KELVARA_DEMO_PORT" >&2
  exit 1
fi

# from here on, a failure or an interrupt leaves nothing running
started=0
cleanup() {
  if [ "$started" = 0 ]; then stop_demo || true; forget_demo "$ROOT"; fi
}
trap cleanup EXIT

scripts/install-deps.sh
scripts/reachable.sh "$ROOT"
cmake -S . -B "$BUILD" -DKELVARA_SYSROOT="$ROOT" -DKELVARA_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" >/dev/null
stop_demo
cmake --install "$BUILD" --prefix "$ROOT" >/dev/null
mkdir -p "$ROOT/etc" "$ROOT/var/run" "$RUN"

# Shares with a few small media files.
V=$ROOT/volume1
mkdir -p "$V/Media/Films" "$V/Music/Jazz" "$V/Music/Rock" "$V/Photos/Holiday"
make_media() {   # SOURCE FILE [ffmpeg options: tags]
  local source=$1 file=$2
  shift 2
  [ -e "$file" ] || ffmpeg -loglevel quiet -f lavfi -i "$source" -frames:v 1 -t 2 "$@" -y "$file"
}
# songs with tags: TVs list them by artist, album (in track order) and genre
make_media "sine=frequency=440:duration=2" "$V/Music/Jazz/take-five.mp3" -metadata title="Take Five" \
  -metadata artist="The Demo Quartet" -metadata album="Time Out" -metadata track=2 -metadata genre=Jazz
make_media "sine=frequency=330:duration=2" "$V/Music/Jazz/blue-rondo.mp3" -metadata title="Blue Rondo" \
  -metadata artist="The Demo Quartet" -metadata album="Time Out" -metadata track=1 -metadata genre=Jazz
make_media "sine=frequency=523:duration=2" "$V/Music/Rock/anthem.mp3" -metadata title="Anthem" \
  -metadata artist="Demo Band" -metadata album="Loud" -metadata track=1 -metadata genre=Rock
make_media "testsrc=size=320x240" "$V/Photos/Holiday/beach.jpg"
make_media "smptebars=size=320x240" "$V/Photos/Holiday/hills.png"
make_media "sine=frequency=660:duration=2" "$V/Photos/Holiday/waves.mp3"
[ -e "$V/Media/Films/short.mp4" ] || \
  ffmpeg -loglevel quiet -f lavfi -i testsrc=size=160x120:rate=10 -t 2 -y "$V/Media/Films/short.mp4"

cat > "$ROOT/etc/nas.conf" <<CONF
[Basic]
Hostname=Demo NAS
Model=Varnel DS-2
DateFormat=1
TimeFormat=0
HttpPort=8000

[Network]
Interfaces=Lan1

[Lan1]
Label=LAN1
Name=kv0

[Shares]
Media=$V/Media
Music=$V/Music
Photos=$V/Photos
CONF

# noted first: a later "stop" finds the namespace whatever happens next
echo "$NS" > "$RUN/ns"
grep -qxF "$ROOT" "$RUNNING" 2>/dev/null || echo "$ROOT" >> "$RUNNING"
"$SRC/scripts/netns.sh" up "$NS" kv0
in_ns() { ip netns exec "$NS" "$@"; }

# A first run seeds the settings as the package's install step does.
if ! grep -q '^Uuid=' "$APP/etc/kelvara.conf" 2>/dev/null; then
  in_ns "$APP/bin/kelvara-setup" -install || echo "kelvara-setup -install ended with $?"
fi
in_ns "$APP/CONTROL/start-stop.sh" start

# the web server of the demo's NAS: the page at / (and at /kelvara/ as on a
# NAS), with the package's own part for the page and the CGI programs
cat > "$RUN/lighttpd.conf" <<CONF
server.modules = ("mod_alias", "mod_cgi", "mod_setenv")
server.document-root = "$APP/www"
server.bind = "127.0.0.1"
server.port = 8080
server.pid-file = "$RUN/lighttpd.pid"
server.errorlog = "$RUN/lighttpd.log"
index-file.names = ("index.html")
mimetype.assign = (".html" => "text/html; charset=utf-8", ".css" => "text/css",
                   ".js" => "text/javascript", ".png" => "image/png")
include "$APP/etc/lighttpd-kelvara.conf"
# (the page at / too, as the package's part gives it at /kelvara/)
\$HTTP["url"] !~ "^/(kelvara/|nas/login\$)" {
  setenv.add-response-header += ("Content-Security-Policy" => "frame-ancestors 'none'",
                                 "X-Frame-Options" => "DENY", "X-Content-Type-Options" => "nosniff")
}
CONF
in_ns lighttpd -f "$RUN/lighttpd.conf"

# The page on this machine's loopback, forwarded into the namespace.
socat "TCP-LISTEN:$PORT,bind=127.0.0.1,reuseaddr,fork" \
  "EXEC:ip netns exec $NS socat STDIO TCP\:127.0.0.1\:8080" &
echo $! > "$RUN/socat.pid"
sleep 0.3
if ! kill -0 "$(cat "$RUN/socat.pid")" 2>/dev/null; then
  echo "demo.sh: cannot listen on 127.0.0.1:$PORT" >&2
  exit 1
fi

TOKEN=$("$ROOT/usr/local/sbin/nas-session" create kelvara 86400)
UUID=$(sed -n 's/^Uuid=//p' "$APP/etc/kelvara.conf" | head -n 1)
NAS_ADDR=$(ip -n "$NS" -4 -o addr show dev kv0 | awk '{print $4}')
echo "$TOKEN" > "$RUN/token"
cat <<MSG

The media server app runs. Open the settings page:

  http://127.0.0.1:$PORT/#login=$TOKEN

(the link logs you in; without it the page asks for an access code, which
"$ROOT/usr/local/sbin/nas-session create" prints). The API answers too:

  curl -s -b 'nas_sid=$TOKEN' 'http://127.0.0.1:$PORT/kelvara/api?act=show&tab=share&start=0&limit=0'
  curl -s -b 'nas_sid=$TOKEN' -H 'X-Kelvara-Request: 1' -d 'act=set&server_name=Den' \
       'http://127.0.0.1:$PORT/kelvara/api'

Shares: $V/Media, $V/Music and $V/Photos (try adding $V/Photos/Holiday).

What a TV on the NAS's network sees (a UPnP control point inside the
namespace, where the media server announces itself on $NAS_ADDR):

  ip netns exec $NS /usr/bin/python3 $SRC/tests/upnp/tv.py uuid:$UUID name
  ip netns exec $NS /usr/bin/python3 $SRC/tests/upnp/tv.py uuid:$UUID list ''

Stop with Ctrl-C (or scripts/demo.sh stop).
MSG

if [ "${1:-}" = --background ]; then
  started=1
  exit 0
fi
trap 'echo; echo "demo stopped"; exit 0' INT TERM
# (the exit stops everything)
while kill -0 "$(cat "$RUN/socat.pid")" 2>/dev/null; do sleep 1; done
