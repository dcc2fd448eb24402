#!/usr/bin/env bash
# The cost of one request of the settings page, counted by callgrind, at
# 10, 1,000 and 10,000 folders, beside two floors:
#  - the same-libraries floor (a program that loads what kelvara-cgi loads
#    and prints one JSON line): "ratio" is the act's instructions over it;
#  - the ideal floor (libc alone: reads the same settings file and prints
#    or writes the same bytes per folder): "per folder" is the act's added
#    instructions per folder from 1,000 to 10,000 folders over the ideal's.
# Also the median wall time of RUNS runs and, at 10,000 folders, the peak
# memory beside the ideal's plus what the libraries alone take (the
# same-libraries floor's peak less the ideal's at 10 folders): "peak KiB"
# is ours / that.  The per-folder bytes of both are compared.
# Then what a TV waits for: the real media server (in a demo of its own,
# inside its own network namespace) with a folder of 5,000 songs of varied
# tags, browsed by a UPnP control point: the first 50 entries and the
# whole of each kind of container a TV opens (median of 5).  Then changes
# under load: 16 clients adding, removing and renaming for 60 s (at most
# 400 changes each) against that server; how many were refused and the
# time of a change (median, p99, longest).  Last, the daemon's log after a
# flood of 24 MiB of warnings, and what a converted photo and a video's
# thumbnail cost.
#   scripts/bench.sh [RUNS]     (default 21; not part of the tests)
#   scripts/bench.sh --tv SONGS the media server's part alone, with SONGS
#                               songs (20000, 50000: a large library): the
#                               import's time, the browse, a folder's rename
#   scripts/bench.sh --clicks [N] click to done on the settings page in a
#                               browser, against a demo: add, edit, remove,
#                               set, set_transcode, each N times (default
#                               7), on a quiet machine and with every CPU
#                               busy; the page's message and a TV's view
#   scripts/bench.sh --help     this text
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;; esac
cd "$(dirname "$0")/.."
if [ "${1:-}" = --clicks ]; then
  CLICK_RUNS=${2:-7}
  export KELVARA_DEMO_ROOT=$PWD/build/clicks-root
  export KELVARA_DEMO_NS=kvc$$
  KELVARA_DEMO_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  export KELVARA_DEMO_PORT
  spinners=()
  stop_all() {
    [ ${#spinners[@]} -eq 0 ] || kill "${spinners[@]}" 2>/dev/null || true
    scripts/demo.sh stop >/dev/null
  }
  trap stop_all EXIT
  rm -rf "$KELVARA_DEMO_ROOT"
  scripts/demo.sh --background >/dev/null
  KELVARA_DEMO_TOKEN=$(cat "$KELVARA_DEMO_ROOT/run-demo/token")
  export KELVARA_DEMO_TOKEN
  (cd tests/browser && npm install --no-audit --no-fund --silent)
  node tests/browser/clicks.bench.mjs "$CLICK_RUNS" "quiet machine"
  # every CPU busy with work of the same priority
  for _ in $(seq "$(nproc)"); do sh -c 'while :; do :; done' & spinners+=($!); done
  node tests/browser/clicks.bench.mjs "$CLICK_RUNS" "every CPU busy ($(nproc) spinning)"
  exit 0
fi
TV_SONGS=
if [ "${1:-}" = --tv ]; then TV_SONGS=${2:?"bench.sh: --tv needs a count of songs"}; set -- 21; fi
RUNS=${1:-21}
BUILD=$PWD/build-bench
ROOT=$BUILD/sysroot
APP=$ROOT/usr/local/Tarnhold/kelvara
command -v valgrind >/dev/null || { echo "bench.sh: valgrind is needed" >&2; exit 1; }
cmake -S . -B "$BUILD" -DKELVARA_SYSROOT="$ROOT" -DKELVARA_BUILD_TESTS=OFF -DKELVARA_BENCH=ON \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$(nproc)" >/dev/null
rm -rf "$ROOT"
cmake --install "$BUILD" --prefix "$ROOT" >/dev/null
mkdir -p "$ROOT/etc" "$ROOT/var/run" "$ROOT/volume1" "$BUILD/ideal"
# nothing here may start the real media server (outside a namespace): the
# control script is one that refuses, whatever asks for a start
printf '#!/bin/sh\necho "bench: the media server is never started here" >&2\nexit 1\n' > "$APP/CONTROL/start-stop.sh"
chmod 755 "$APP/CONTROL/start-stop.sh"
cat > "$ROOT/etc/nas.conf" <<CONF
[Basic]
Hostname=Bench NAS
[Network]
Interfaces=Lan1
[Lan1]
Label=LAN1
Name=lo
[Shares]
Volume=$ROOT/volume1
CONF

# The media server counts as running (a stand-in supervisor and daemon),
# so the acts do what they do for a running server without one.
( sleep 100000 & echo $! > "$ROOT/var/run/mediatomb.daemon.pid"; wait ) &
STANDIN=$!
echo "$STANDIN" > "$ROOT/var/run/mediatomb.pid"
trap 'pkill -P $STANDIN 2>/dev/null; kill $STANDIN 2>/dev/null || true' EXIT

TOKEN=$("$ROOT/usr/local/sbin/nas-session" create kelvara 86400)
if [ -z "$TV_SONGS" ]; then
settings() {   # the settings file with $1 folders
  { printf '[Global]\nEnable=1\nTranscode=0\nServerName=Bench\nIfName=LAN1\nIfDev=lo\n[Autoscan]\n'
    for ((i = 0; i < $1; i++)); do printf 'F%d=%s/volume1/F%d\n' "$i" "$ROOT" "$i"; done
  } > "$BUILD/settings.$1"
  for ((i = 0; i < $1; i++)); do echo "$ROOT/volume1/F$i"; done | xargs mkdir -p
}
run() {        # run QUERY under PROGRAM (kelvara-cgi or the floor)
  rm -f "$APP/etc/removals.pending"
  env -i QUERY_STRING="$2" HTTP_COOKIE="nas_sid=$TOKEN" REQUEST_METHOD=POST \
    HTTP_X_KELVARA_REQUEST=1 "$1" >/dev/null
}
instructions() {
  rm -f "$APP/etc/removals.pending"
  env -i QUERY_STRING="$2" HTTP_COOKIE="nas_sid=$TOKEN" REQUEST_METHOD=POST \
    HTTP_X_KELVARA_REQUEST=1 valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
median_ms() {  # median wall time of RUNS runs, settings restored before each
  local n=$1 program=$2 query=$3 t=()
  for ((r = 0; r < RUNS; r++)); do
    cp "$BUILD/settings.$n" "$APP/etc/kelvara.conf"
    local a b
    a=$(date +%s%N); run "$program" "$query"; b=$(date +%s%N)
    t+=($(( (b - a) / 1000 )))
  done
  printf '%s\n' "${t[@]}" | sort -n | sed -n "$(( (RUNS + 1) / 2 ))p"
}

CGI=$APP/bin/kelvara-cgi
FLOOR=$BUILD/kelvara-floor
IDEAL=$BUILD/kelvara-ideal
ETC=$APP/etc

# the ideal floor: instructions and peak KiB of MODE at the settings of N
ideal_run() {
  cp "$BUILD/settings.$2" "$BUILD/ideal/kelvara.conf.in"
  valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    "$IDEAL" "$1" "$BUILD/ideal/kelvara.conf.in" "$ETC" "$BUILD/ideal" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
ideal_kb() {
  /usr/bin/time -f %M "$IDEAL" "$1" "$BUILD/settings.$2" "$ETC" "$BUILD/ideal" 2>&1 >/dev/null | tail -1
}
cgi_kb() {
  cp "$BUILD/settings.$1" "$APP/etc/kelvara.conf"
  env -i QUERY_STRING="$2" HTTP_COOKIE="nas_sid=$TOKEN" REQUEST_METHOD=POST HTTP_X_KELVARA_REQUEST=1 \
    /usr/bin/time -f %M "$CGI" 2>&1 >/dev/null | tail -1
}
cgi_out() {
  cp "$BUILD/settings.$1" "$APP/etc/kelvara.conf"
  run_out "$CGI" "$2"
}
run_out() {
  env -i QUERY_STRING="$2" HTTP_COOKIE="nas_sid=$TOKEN" REQUEST_METHOD=POST HTTP_X_KELVARA_REQUEST=1 "$1"
}
# the per-folder bytes of the act and of the ideal must be the same
same_bytes() {
  local act=$1 query=$2 ours ideal
  case $act in
    show*) ours=$(cgi_out 1000 "$query" | sed 's/.*"data": \[//')
           ideal=$("$IDEAL" show "$BUILD/settings.1000" "$ETC" "$BUILD/ideal" | sed 's/.*"data": \[//') ;;
    get)   ours=$(cgi_out 1000 "$query"); ideal=$("$IDEAL" get "$BUILD/settings.1000" "$ETC" "$BUILD/ideal") ;;
    set|add|remove)
           cgi_out 1000 "$query" >/dev/null
           "$IDEAL" "$act" "$BUILD/settings.1000" "$ETC" "$BUILD/ideal" >/dev/null
           ours=$(grep -h 'directory location\|^names\[\|^paths\[' "$ETC/config.xml" "$ETC/js/import.js")
           ideal=$(grep -h 'directory location\|^names\[\|^paths\[' "$BUILD/ideal/config.xml" "$BUILD/ideal/import.js") ;;
    *) return 0 ;;
  esac
  [ "$ours" = "$ideal" ] || { echo "bench.sh: $act: the per-folder bytes differ from the ideal's" >&2; exit 1; }
}

ACTS=("show share|act=show&tab=share&start=0&limit=0|show"
      "get|act=get&name=F1|get"
      "test_path|act=test_path&path=$ROOT/volume1/New|test_path"
      "browse|act=browse&path=$ROOT/volume1/F0|"
      "set|act=set&server_name=Renamed|set"
      "add|act=add&name=New&path=$ROOT/volume1/New|add"
      "remove|act=remove&name=F1|remove")
declare -A OURS IDEAL_I
for n in 10 1000 10000; do settings "$n"; done
mkdir -p "$ROOT"/volume1/F0/{Albums,Artists,Audiobooks,Concerts,Films,Kids,Live,Podcasts,Series,Shows}
floor_kb=$(/usr/bin/time -f %M "$FLOOR" 2>&1 >/dev/null | tail -1)
printf '%-10s %7s %13s %6s %11s %6s %-16s %s\n' act folders instructions ratio "median µs" ratio \
  "per folder" "peak KiB"
for n in 10 1000 10000; do
  cp "$BUILD/settings.$n" "$APP/etc/kelvara.conf"
  floor_i=$(instructions "$FLOOR" "")
  floor_t=$(median_ms "$n" "$FLOOR" "")
  printf '%-10s %7s %13s %6s %11s %6s\n' floor "$n" "$floor_i" 1.00 "$floor_t" 1.00
  for entry in "${ACTS[@]}"; do
    IFS='|' read -r name query mode <<<"$entry"
    [ "$name" = browse ] && [ "$n" != 10 ] && continue
    # a removal from a running server waits on its web interface, which
    # only a real daemon has: removals are measured with the server stopped
    if [ "$name" = remove ]; then rm -f "$ROOT/var/run/mediatomb.pid"; fi
    cp "$BUILD/settings.$n" "$APP/etc/kelvara.conf"
    i=$(instructions "$CGI" "$query")
    # (a removal waits out its session budget for the stopped server it
    # starts: its wall time says nothing)
    wall=-
    [ "$name" = remove ] || wall=$(median_ms "$n" "$CGI" "$query")
    OURS[$name,$n]=$i
    per="" mem=""
    if [ -n "$mode" ] && [ "$n" != 10 ]; then
      IDEAL_I[$name,$n]=$(ideal_run "$mode" "$n")
    fi
    if [ -n "$mode" ] && [ "$n" = 10000 ]; then
      same_bytes "$name" "$query"
      ours_pf=$(( (OURS[$name,10000] - OURS[$name,1000]) / 9000 ))
      ideal_pf=$(( (IDEAL_I[$name,10000] - IDEAL_I[$name,1000]) / 9000 ))
      per=$(printf '%d/%d=%.2f' "$ours_pf" "$ideal_pf" "$(echo "$ours_pf / $ideal_pf" | bc -l)")
      ok=$(cgi_kb "$n" "$query") ik=$(( $(ideal_kb "$mode" "$n") + floor_kb - $(ideal_kb "$mode" 10) ))
      mem=$(printf '%d/%d=%.2f' "$ok" "$ik" "$(echo "$ok / $ik" | bc -l)")
    fi
    printf '%-10s %7s %13s %6.2f %11s %6s %-16s %s\n' "$name" "$n" "$i" \
      "$(echo "$i / $floor_i" | bc -l)" "$wall" "$([ "$wall" = - ] && echo - || printf %.2f "$(echo "$wall / $floor_t" | bc -l)")" \
      "$per" "$mem"
    echo "$STANDIN" > "$ROOT/var/run/mediatomb.pid"
  done
done

fi

# ---- Browse: what a TV waits for ------------------------------------------
SONGS=${TV_SONGS:-5000}
BROOT=$BUILD/browse-root
MANY=$BROOT/volume1/Music/Many
if [ "$(cat "$MANY/.complete" 2>/dev/null)" != "$SONGS" ]; then
  rm -rf "$MANY"
  ffmpeg -loglevel quiet -f lavfi -i sine=frequency=440:duration=1 -id3v2_version 0 -write_id3v1 0 \
    -y "$BUILD/base.mp3"
  # varied tags (ID3v2.3 written in front of one short song): 250 artists
  # of 2 albums each, 12 genres, titles of every initial, a folder per album
  /usr/bin/python3 - "$MANY" "$BUILD/base.mp3" "$SONGS" <<'PY'
import os, struct, sys
many, base, songs = sys.argv[1], open(sys.argv[2], "rb").read(), int(sys.argv[3])
words = "Amber Blue Crimson Delta Echo Frost Gold Harbor Iris Jade Kite Lemon Moon North Ocean Pearl " \
        "Quartz River Stone Tide Umber Violet Willow Xenon Yellow Zephyr".split()
def frame(fid, text):
    data = b"\x01" + "\ufeff".encode("utf-16-le") + text.encode("utf-16-le")
    return fid.encode() + struct.pack(">I", len(data)) + b"\0\0" + data
def syncsafe(n):
    return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
for i in range(songs):
    artist, album = i % 250, i % 500
    frames = b"".join(frame(f, t) for f, t in (
        ("TIT2", "%s song %d" % (words[i % 26], i)), ("TPE1", "Artist %d" % artist),
        ("TALB", "Album %d" % album), ("TRCK", str(i // 500 + 1)), ("TCON", "Genre %d" % (i % 12))))
    folder = os.path.join(many, "Artist %d" % artist, "Album %d" % album)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "%d.mp3" % i), "wb") as f:
        f.write(b"ID3\x03\x00\x00" + syncsafe(len(frames)) + frames + base)
PY
  echo "$SONGS" > "$MANY/.complete"
fi
export KELVARA_DEMO_ROOT=$BROOT KELVARA_DEMO_PORT=${KELVARA_BENCH_PORT:-8097} KELVARA_DEMO_NS=kvbench$$
scripts/demo.sh --background >/dev/null
trap 'scripts/demo.sh stop >/dev/null 2>&1 || true; pkill -P $STANDIN 2>/dev/null; kill $STANDIN 2>/dev/null || true' EXIT
BT=$(cat "$BROOT/run-demo/token")
bapi() { curl -s -b "nas_sid=$BT" -H 'X-Kelvara-Request: 1' "$@" "http://127.0.0.1:$KELVARA_DEMO_PORT/kelvara/api"; }
# (the demo scans the whole Music share, and one left from an earlier run
# is imported afresh: both are taken away first)
bapi -d act=remove -d name=Music >/dev/null
bapi -d act=remove -d name=Many >/dev/null
bapi -d act=remove -d name=Lots >/dev/null
# (a library of an earlier run would not be imported again: built anew)
bapi -d act=repair >/dev/null
IMPORT_FROM=$(date +%s.%N)
bapi -d act=add -d name=Many --data-urlencode "path=$MANY" -d media=audio | grep -q "\"success\": true" ||
  { echo "bench.sh: could not add the folder of songs" >&2; exit 1; }
for ((w = 0; w < 3600; w++)); do
  bapi -G -d act=item_count -d name=Many | grep -q "\"audio\": $SONGS," && break
  sleep 1
done
IMPORT_S=$(echo "$(date +%s.%N) - $IMPORT_FROM" | bc)
# the lists are split past 500 entries at the server's next start
bapi -d act=scan >/dev/null
UUID=$(sed -n 's/^Uuid=//p' "$BROOT/usr/local/Tarnhold/kelvara/etc/kelvara.conf" | head -n 1)
browse_ms() {  # median ms of 5 Browse requests for COUNT children of PATH, and the total
  local path=$1 count=$2 t=() total=0 out ms
  for _ in 1 2 3 4 5; do
    out=$(ip netns exec "$KELVARA_DEMO_NS" /usr/bin/python3 tests/upnp/tv.py "uuid:$UUID" list "$path" \
          --count "$count" --timeout 30 || true)
    ms=$(echo "$out" | sed -n 's/.*"browse_seconds": \([0-9.]*\).*/\1/p' | awk '{printf "%d", $1 * 1000}')
    [ -z "$ms" ] || t+=("$ms")
    total=$(echo "$out" | sed -n 's/.*"total": \([0-9]*\).*/\1/p')
  done
  printf '%s %s\n' "$(printf '%s\n' "${t[@]}" | sort -n | sed -n 3p)" "$total"
}
tv() { ip netns exec "$KELVARA_DEMO_NS" /usr/bin/python3 tests/upnp/tv.py "uuid:$UUID" "$@"; }
first_title() { tv list "$1" --count 1 --timeout 30 | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["value"][0])'; }
printf '\nImport of %d songs until all are on the TV: %.1f s\n' "$SONGS" "$IMPORT_S"
# the same folder imported by MiniDLNA (when installed: scripts/install-deps.sh
# minidlna), in the demo's namespace, until its log says the scan finished
if [ -x /usr/sbin/minidlnad ]; then
  MD=$BUILD/minidlna
  rm -rf "$MD"; mkdir -p "$MD/db" "$MD/log"
  printf 'media_dir=A,%s\ndb_dir=%s/db\nlog_dir=%s/log\nport=8299\nnetwork_interface=kv0\ninotify=no\nfriendly_name=bench\n' \
    "$MANY" "$MD" "$MD" > "$MD/minidlna.conf"
  MD_FROM=$(date +%s.%N)
  ip netns exec "$KELVARA_DEMO_NS" /usr/sbin/minidlnad -f "$MD/minidlna.conf" -P "$MD/pid" -R -S &
  MD_PID=$!
  for ((w = 0; w < 36000; w++)); do grep -q "Scanning .* finished" "$MD/log/minidlna.log" 2>/dev/null && break; sleep 0.1; done
  printf 'Import of the same %d songs by MiniDLNA: %.1f s\n' "$SONGS" "$(echo "$(date +%s.%N) - $MD_FROM" | bc)"
  kill "$MD_PID" 2>/dev/null || true; wait "$MD_PID" 2>/dev/null || true
fi
tv list "Many/All songs" --has S --timeout 120 >/dev/null || true
SPLIT="Many/All songs/S/$(first_title "Many/All songs/S" || true)"
pages_ms() {   # PATH TOTAL: ms to fetch all in pages of 200 (each page's browse), and the slowest page
  local path=$1 total=$2 sum=0 worst=0 ms
  for ((start = 0; start < total; start += 200)); do
    ms=$(tv list "$path" --count 200 --start "$start" --timeout 30 |
         sed -n 's/.*"browse_seconds": \([0-9.]*\).*/\1/p' | awk '{printf "%d", $1 * 1000}')
    sum=$((sum + ${ms:-0}))
    [ "${ms:-0}" -gt "$worst" ] && worst=${ms:-0}
  done
  printf '%s %s\n' "$sum" "$worst"
}
echo
printf '%-44s %8s %12s %10s %14s %12s\n' "Browse ($SONGS songs)" entries "first 50 ms" "all ms" "pages of 200" "worst page"
for path in "" "Many" "Many/All songs" "Many/All songs/S" "$SPLIT" "Many/Artists" \
            "Many/Artists/A" "Many/Artists/A/Artist 7" "Many/Artists/A/Artist 7/Album 7" \
            "Many/Albums/A" "Many/Genres/Genre 3" "Many/Genres/Genre 3/D" \
            "Many/Folders/Artist 7/Album 7"; do
  read -r first total < <(browse_ms "$path" 50)
  read -r all _ < <(browse_ms "$path" 0)
  read -r paged worst < <(pages_ms "$path" "${total:-0}")
  printf '%-44s %8s %12s %10s %14s %12s\n' "${path:-(top)}" "$total" "$first" "$all" "$paged" "$worst"
done
# what the page asks of a large library: why a file is (not) on the TV, and
# the folder's counts (median of 5 requests, ms)
act_ms() {
  local t=() ms
  for _ in 1 2 3 4 5; do
    ms=$(bapi -s -o /dev/null -w '%{time_total}' "$@" | awk '{printf "%d", $1 * 1000}')
    t+=("$ms")
  done
  printf '%s\n' "${t[@]}" | sort -n | sed -n 3p
}
ONE_SONG=$(find "$MANY/Artist 7/Album 7" -name '*.mp3' | sort | tail -n 1)
printf '\nexplain of a song (%d songs): %s ms; item_count of the folder: %s ms\n' "$SONGS" \
  "$(act_ms -d act=explain --data-urlencode "path=$ONE_SONG")" "$(act_ms -G -d act=item_count -d name=Many)"
# a rename of the whole folder: until the TV shows the new name, and its lists
RENAME_FROM=$(date +%s.%N)
bapi -d act=edit -d name=Many -d new_name=Lots --data-urlencode "path=$MANY" -d media=audio >/dev/null
tv list "Lots/All songs" --has S --timeout 600 >/dev/null || true
printf '\nRename of the folder of %d songs: on the TV after %.2f s\n' "$SONGS" "$(echo "$(date +%s.%N) - $RENAME_FROM" | bc)"
bapi -d act=edit -d name=Lots -d new_name=Many --data-urlencode "path=$MANY" -d media=audio >/dev/null
[ -z "$TV_SONGS" ] || exit 0

# ---- Changes under load ----------------------------------------------------
CLIENTS=16
LOAD_S=60
mkdir -p "$BUILD/load"
rm -f "$BUILD/load/"*
# (in the Photos share, which no folder of the demo scans)
for ((c = 0; c < CLIENTS; c++)); do mkdir -p "$BROOT/volume1/Photos/Load$c"; done
client() {     # one client's changes: add, rename, remove its folder; a time a line
  local c=$1 end=$((SECONDS + LOAD_S)) n=0 out
  while [ $SECONDS -lt $end ] && [ $n -lt 400 ]; do
    for q in "act=add&name=Load$c&path=$BROOT/volume1/Photos/Load$c" \
             "act=edit&name=Load$c&new_name=Loaded$c&path=$BROOT/volume1/Photos/Load$c" \
             "act=remove&name=Loaded$c" "act=set&server_name=Load+$c"; do
      out=$(curl -s -o "$BUILD/load/reply.$c" -w '%{time_total}' -b "nas_sid=$BT" -H 'X-Kelvara-Request: 1' \
            --data "$q" "http://127.0.0.1:$KELVARA_DEMO_PORT/kelvara/api") || echo '{}' > "$BUILD/load/reply.$c"
      if grep -q '"success": true' "$BUILD/load/reply.$c"; then echo "$out" >> "$BUILD/load/ok.$c"
      else echo "$out $(head -c 120 "$BUILD/load/reply.$c")" >> "$BUILD/load/refused.$c"; fi
      n=$((n + 1))
    done
  done
}
for ((c = 0; c < CLIENTS; c++)); do client "$c" & done
wait
ok=$(cat "$BUILD/load"/ok.* 2>/dev/null | wc -l || true)
refused=$(cat "$BUILD/load"/refused.* 2>/dev/null | wc -l || true)
echo
printf 'Changes under load (%d clients, %d s): %d done, %d refused' "$CLIENTS" "$LOAD_S" "$ok" "$refused"
cat "$BUILD/load"/ok.* 2>/dev/null | sort -n | awk '{ t[NR] = $1 } END {
  p = int(NR * 0.99); if (p < 1) p = 1
  if (NR) printf "; median %.2f s, p99 %.2f s, longest %.2f s", t[int((NR + 1) / 2)], t[p], t[NR]
  print "" }'
[ "$refused" = 0 ] || { echo "refused:"; cat "$BUILD/load"/refused.* | cut -c1-160 | sort | uniq -c | head -5; }

# ---- The daemon's log ------------------------------------------------------
# A flood of warnings (one per file per scan) written at once into the
# running demo's log: what it takes on disk once the supervisor bounded it.
LOG=$BROOT/usr/local/Tarnhold/kelvara/var/mediatomb.log
/usr/bin/python3 - "$LOG" <<'PY'
import os, sys
burst = "".join("2026-01-01 00:00:00 WARNING: file ignored: /volume1/x/%08d.txt\n" % i for i in range(400000))
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_APPEND)
os.write(fd, burst.encode())
os.close(fd)
PY
for ((w = 0; w < 60; w++)); do [ "$(stat -c %s "$LOG")" -lt 8388608 ] && break; sleep 1; done
printf '\nLog: 24.4 MiB of warnings written at once: log %d KiB, kept part %d KiB (bounds: 8 MiB, 4 MiB kept)\n' \
  $(($(stat -c %s "$LOG") / 1024)) $(($(stat -c %s "$LOG.1" 2>/dev/null || echo 0) / 1024))

# The daemon's own flood: a folder of 100,000 links that lead nowhere and
# 100,000 media files its user may not read, scanned three times; the
# largest the log and its kept part were together, sampled all along.
FLOOD=$BROOT/volume1/Music/Flood
rm -rf "$FLOOD"
mkdir -p "$FLOOD/links" "$FLOOD/locked"
/usr/bin/python3 - "$FLOOD" <<'PY'
import os, sys
flood = sys.argv[1]
for i in range(100000):
    os.symlink("/nowhere/%d.mp3" % i, "%s/links/%06d.mp3" % (flood, i))
    fd = os.open("%s/locked/%06d.mp3" % (flood, i), os.O_WRONLY | os.O_CREAT, 0o600)
    os.close(fd)
PY
bapi -d act=add -d name=Flood --data-urlencode "path=$FLOOD" >/dev/null
most=0
for _ in 1 2 3; do
  bapi -d act=rescan -d name=Flood >/dev/null
  sleep 1 # (until the scan it asked for shows)
  for ((w = 0; w < 1500; w++)); do
    both=$(( $(stat -c %s "$LOG" 2>/dev/null || echo 0) + $(stat -c %s "$LOG.1" 2>/dev/null || echo 0) ))
    [ "$both" -gt "$most" ] && most=$both
    bapi -G -d act=show -d tab=share -d start=0 -d limit=0 | grep -q '"scanning": true' || break
    sleep 0.2
  done
done
bapi -d act=remove -d name=Flood >/dev/null
rm -rf "$FLOOD"
printf 'Log: 100,000 broken links and 100,000 unreadable files scanned 3 times: log and kept part at most %d KiB together (bound: 12 MiB)\n' \
  $((most / 1024))

# What a TV's pictures cost: one phone photo (HEIC, 4032x3024) made into
# its JPEG copy as the keeper of copies makes it (median of 5), and one video's
# thumbnail (a 1080p clip), the first time a TV asks for it and from the
# daemon's cache after.
PICS=$BROOT/bench-pictures
CLIPS=$BROOT/volume1/Media/BenchClips
rm -rf "$PICS" "$CLIPS"
mkdir -p "$PICS" "$CLIPS"
ffmpeg -loglevel quiet -f lavfi -i testsrc2=size=4032x3024 -frames:v 1 -y "$PICS/phone.png"
convert "$PICS/phone.png" "heic:$PICS/phone.heic"
t=()
for r in 1 2 3 4 5; do
  # (the command the daemon's photo-copy keeper runs for each photo)
  start=$(date +%s%N)
  convert -quiet "heic:$PICS/phone.heic[0]" -auto-orient -resize '1920x1080>' -quality 90 jpeg:- > "$PICS/out.jpg"
  t+=($(( ($(date +%s%N) - start) / 1000000 )))
done
printf 'Photo: one 4032x3024 HEIC converted to a %s JPEG in %d ms (median of 5)\n' \
  "$(ffprobe -loglevel quiet -show_entries stream=width,height -of csv=p=0:s=x "$PICS/out.jpg")" \
  "$(printf '%s\n' "${t[@]}" | sort -n | sed -n 3p)"
ffmpeg -loglevel quiet -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 20 -pix_fmt yuv420p -y "$CLIPS/clip.mp4"
bapi -d act=add -d name=BenchClips --data-urlencode "path=$CLIPS" >/dev/null
thumb=""
for ((w = 0; w < 60; w++)); do
  thumb=$(ip netns exec "$KELVARA_DEMO_NS" /usr/bin/python3 tests/upnp/tv.py "uuid:$UUID" list "BenchClips/Videos/Folders" \
            --has clip --didl 1 --timeout 10 2>/dev/null |
          /usr/bin/python3 -c 'import json, re, sys
v = json.load(sys.stdin)["value"] or ""
m = re.search(r"<res protocolInfo=\"http-get:\*:image/jpeg:[^>]*>([^<]*)</res>", v if isinstance(v, str) else "")
print(m.group(1) if m else "")' || true)
  [ -n "$thumb" ] && break
done
if [ -n "$thumb" ]; then
  first=$(ip netns exec "$KELVARA_DEMO_NS" curl -s -o /dev/null -w '%{time_total}' "$thumb")
  again=$(ip netns exec "$KELVARA_DEMO_NS" curl -s -o /dev/null -w '%{time_total}' "$thumb")
  printf 'Thumbnail: a 1080p video'"'"'s, %.0f ms the first time, %.0f ms from the cache\n' \
    "$(echo "$first * 1000" | bc)" "$(echo "$again * 1000" | bc)"
else
  echo "Thumbnail: the clip's thumbnail did not show within a minute" >&2
fi
bapi -d act=remove -d name=BenchClips >/dev/null
rm -rf "$PICS" "$CLIPS"
