#!/usr/bin/env bash
# Stops at once, with the sentence the supervisor would log, when the media
# server's own user of a test build cannot reach the test root (a clone in
# a 0700 directory, a private home): the daemon would never start, and the
# tests would wait for it in vain.
#   scripts/reachable.sh [DIR]    the root to be (default: this checkout)
#   scripts/reachable.sh --help   this text
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;; esac
dir=${1:-$(cd "$(dirname "$0")/.." && pwd)}
user=nobody   # the test builds' daemon user
[ "$(id -u)" -eq 0 ] || exit 0   # (only root runs the daemon as another user)
while [ ! -d "$dir" ]; do dir=$(dirname "$dir"); done
if ! setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups test -x "$dir" 2>/dev/null; then
  echo "The media server's own user ($user) cannot read its configuration or write its library in the app's folder." >&2
  echo "($dir is out of its reach: put the checkout where every user may enter, or chmod o+x its parent directories.)" >&2
  exit 1
fi
