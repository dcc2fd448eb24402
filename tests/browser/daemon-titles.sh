#!/usr/bin/env bash
# Prints the titles of the media server's root containers, one a line, as a
# TV sees them (a UPnP control point, tests/upnp/tv.py).  Run inside the
# demo's network namespace:
#   daemon-titles.sh APP_DIR
set -euo pipefail
APP=$1
UUID=$(sed -n 's/^Uuid=//p' "$APP/etc/kelvara.conf" | head -n 1)
TV=$(dirname "$0")/../upnp/tv.py
{ /usr/bin/python3 "$TV" "uuid:$UUID" list '' --timeout 5 || true; } |
  /usr/bin/python3 -c 'import json, sys
v = json.load(sys.stdin)["value"]
print("\n".join(v if isinstance(v, list) else []))'
