#!/bin/sh
# Starts and stops the app's media server.
#   start-stop.sh start|stop
#   start-stop.sh run        the supervisor in the foreground, for a service
#                            manager (which restarts it should it fail)
#   start-stop.sh enabled    exits 0 when the settings have the server on
# On a system run by systemd where the app's unit is installed, start and
# stop go through the unit, so that the server lives in the service's own
# group of processes and not in that of whoever asked (the web server).
# The daemon runs under the app's supervisor ("mediatomb"), which its guard
# ("mediatomb-guard", whose id is kept in /var/run/mediatomb.pid) runs again
# should it be killed; the daemon's own id is in
# /var/run/mediatomb.daemon.pid while it runs.  The supervisor restarts the
# daemon on SIGHUP so it takes up a regenerated configuration.
APP_DIR=$(cd "$(dirname "$0")/.." && pwd)
ROOT=${APP_DIR%/usr/local/Tarnhold/kelvara}
PID_FILE=$ROOT/var/run/mediatomb.pid
DAEMON_PID_FILE=$ROOT/var/run/mediatomb.daemon.pid
SUPERVISOR=$APP_DIR/bin/mediatomb
# run by the supervisor after each start of the daemon
POSTSTART=$APP_DIR/bin/kelvara-poststart
DAEMON=/usr/bin/gerbera
CONFIG=$APP_DIR/etc/config.xml
LOG=$APP_DIR/var/mediatomb.log
# The daemon gets a clean environment of its own, whoever calls us: a CGI
# request's variables (its session cookie among them) must not live on in
# the media server.
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export PATH

UNIT=kelvara.service
SETTINGS=$APP_DIR/etc/kelvara.conf

# (the configuration must be there; the pid files' and the log's places are made)
ready_to_start() {
    [ -r "$CONFIG" ] || { echo "no configuration at $CONFIG" >&2; exit 1; }
    mkdir -p "$ROOT/var/run" "$APP_DIR/var"
}

by_systemd() {
    [ -z "$ROOT" ] && [ -d /run/systemd/system ] && systemctl cat "$UNIT" >/dev/null 2>&1
}

case "$1" in
enabled)
    # Enable=1 in section Global
    exec awk -F= '/^\[/ { global = ($0 == "[Global]") }
                 global && $1 == "Enable" { on = ($2 == "1") }
                 END { exit on ? 0 : 1 }' "$SETTINGS"
    ;;
run)
    ready_to_start
    # this shell's id is the supervisor's: exec keeps it
    echo $$ > "$PID_FILE.new" && mv -f "$PID_FILE.new" "$PID_FILE" || exit 1
    exec env -i PATH="$PATH" LANG=C.UTF-8 HOME="$APP_DIR/var" \
        "$SUPERVISOR" -p "$DAEMON_PID_FILE" -l "$LOG" -a "$POSTSTART" "$DAEMON" -c "$CONFIG"
    ;;
start)
    if by_systemd; then exec systemctl start "$UNIT"; fi
    ready_to_start
    # stdout/stderr of the daemon go to the app's log
    exec env -i PATH="$PATH" LANG=C.UTF-8 HOME="$APP_DIR/var" \
        start-stop-daemon --start --quiet --background --make-pidfile --pidfile "$PID_FILE" \
        --exec "$SUPERVISOR" --output "$LOG" -- -g -p "$DAEMON_PID_FILE" -l "$LOG" \
        -a "$POSTSTART" "$DAEMON" -c "$CONFIG"
    ;;
stop)
    if by_systemd; then
        systemctl stop "$UNIT"
        rc=$?
        rm -f "$PID_FILE" "$DAEMON_PID_FILE"
        exit $rc
    fi
    start-stop-daemon --stop --quiet --pidfile "$PID_FILE" --exec "$SUPERVISOR" \
        --retry TERM/15/KILL/5
    rc=$?
    rm -f "$PID_FILE" "$DAEMON_PID_FILE"
    [ $rc -eq 1 ] && rc=0    # was not running
    exit $rc
    ;;
*)
    echo "usage: $0 start|stop|run|enabled" >&2
    exit 2
    ;;
esac
