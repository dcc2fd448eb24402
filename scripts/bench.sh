#!/usr/bin/env bash
# The cost of one request of the settings page, beside the floor (a program
# that loads the same libraries and prints one JSON line): instructions
# counted by callgrind and the median wall time of RUNS runs, for show
# share, get, test_path, set and add at 10, 1,000 and 10,000 folders.
#   scripts/bench.sh [RUNS]     (default 21; not part of the tests)
#   scripts/bench.sh --help     this text
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;; esac
cd "$(dirname "$0")/.."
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
mkdir -p "$ROOT/etc" "$ROOT/var/run" "$ROOT/volume1"
# nothing here may start the real media server (outside a namespace)
rm -f "$APP/CONTROL/start-stop.sh"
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
settings() {   # the settings file with $1 folders
  { printf '[Global]\nEnable=1\nTranscode=0\nServerName=Bench\nIfName=LAN1\nIfDev=lo\n[Autoscan]\n'
    for ((i = 0; i < $1; i++)); do printf 'F%d=%s/volume1/F%d\n' "$i" "$ROOT" "$i"; done
  } > "$BUILD/settings.$1"
}
run() {        # run QUERY under PROGRAM (kelvara-cgi or the floor)
  env -i QUERY_STRING="$2" HTTP_COOKIE="nas_sid=$TOKEN" "$1" >/dev/null
}
instructions() {
  env -i QUERY_STRING="$2" HTTP_COOKIE="nas_sid=$TOKEN" \
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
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
printf '%-10s %7s %14s %7s %11s %7s\n' act folders instructions ratio "median µs" ratio
for n in 10 1000 10000; do
  settings "$n"
  cp "$BUILD/settings.$n" "$APP/etc/kelvara.conf"
  floor_i=$(instructions "$FLOOR" "")
  floor_t=$(median_ms "$n" "$FLOOR" "")
  printf '%-10s %7s %14s %7s %11s %7s\n' floor "$n" "$floor_i" 1.00 "$floor_t" 1.00
  for act in "show share|act=show&tab=share&start=0&limit=0" "get|act=get&name=F1" \
             "test_path|act=test_path&path=$ROOT/volume1/New" "set|act=set&server_name=Renamed" \
             "add|act=add&name=New&path=$ROOT/volume1/New"; do
    name=${act%%|*} query=${act#*|}
    cp "$BUILD/settings.$n" "$APP/etc/kelvara.conf"
    i=$(instructions "$CGI" "$query")
    t=$(median_ms "$n" "$CGI" "$query")
    printf '%-10s %7s %14s %7.2f %11s %7.2f\n' "$name" "$n" "$i" \
      "$(echo "$i / $floor_i" | bc -l)" "$t" "$(echo "$t / $floor_t" | bc -l)"
  done
done
