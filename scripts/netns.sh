#!/usr/bin/env bash
# A network namespace of our own for the media server, with no link to the
# outside: a veth pair inside it whose device DEV carries a private LAN
# address (192.168.77.10/24, as a NAS port would) and a multicast route, so
# the daemon binds, announces and serves its web interface only inside.  The
# namespace's loopback stays plain lo.
#
#   netns.sh up NAME [DEV]           create (DEV defaults to kv0)
#   netns.sh down NAME               stop every process in it and delete it
#   netns.sh run NAME [DEV] -- CMD…  create, run CMD inside, tear down
#   netns.sh --help                  this text
set -euo pipefail
NAS_ADDR=192.168.77.10/24

up() {
  local ns=$1 dev=${2:-kv0}
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  # no duplicate address detection: the daemon can bind as soon as it starts
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0
  ip -n "$ns" link add "$dev" type veth peer name "${dev}p"
  ip -n "$ns" link set "$dev" up
  ip -n "$ns" link set "${dev}p" up
  ip -n "$ns" addr add "$NAS_ADDR" dev "$dev"
  ip -n "$ns" route add 224.0.0.0/4 dev "$dev"
}

down() {
  local ns=$1 pids
  # (the list names other namespaces too: one that another run deletes
  # meanwhile has ip print "Peer netns reference is invalid", which is no
  # concern of this one)
  ip netns list 2>/dev/null | grep -qw "^$ns" || return 0
  pids=$(ip netns pids "$ns" || true)
  if [ -n "$pids" ]; then
    kill $pids 2>/dev/null || true
    for _ in $(seq 50); do
      pids=$(ip netns pids "$ns" || true)
      [ -z "$pids" ] && break
      sleep 0.1
    done
    [ -n "$pids" ] && kill -9 $pids 2>/dev/null || true
  fi
  ip netns del "$ns"
}

case "${1:-}" in
up) shift; up "$@" ;;
down) shift; down "$1" ;;
run)
  shift
  ns=$1; shift
  dev=kv0
  if [ "${1:-}" != "--" ]; then dev=$1; shift; fi
  [ "${1:-}" = "--" ] && shift
  down "$ns"
  # armed first: a failure while setting it up leaves nothing behind
  trap 'down "$ns"' EXIT
  up "$ns" "$dev"
  rc=0
  KELVARA_TEST_NETNS=$ns ip netns exec "$ns" "$@" || rc=$?
  exit $rc
  ;;
-h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//' ;;
*) echo "usage: $0 up NAME [DEV] | down NAME | run NAME [DEV] -- CMD..." >&2; exit 2 ;;
esac
