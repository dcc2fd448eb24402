#!/usr/bin/env bash
# Prints the titles of the media server's root containers, one a line, as
# its web interface lists them.  Run inside the demo's network namespace:
#   daemon-titles.sh APP_DIR
set -euo pipefail
APP=$1
PASS=$(sed -n 's/^UiPassword=//p' "$APP/etc/kelvara.conf")
B='http://127.0.0.1:49152/content/interface?req_type='
get() { curl -sf --max-time 5 "$B$1"; }
SID=$(get 'auth&return_type=&sid=&action=get_sid' | sed -n 's/.*"sid":"\([^"]*\)".*/\1/p')
TOKEN=$(get "auth&return_type=&sid=$SID&action=get_token" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
HASH=$(printf '%s%s' "$TOKEN" "$PASS" | md5sum | cut -c1-32)
get "auth&return_type=&sid=$SID&action=login&username=mediatomb&password=$HASH" >/dev/null
get "containers&return_type=&sid=$SID&parent_id=0&select_it=0" | grep -o '"title":"[^"]*"' | cut -d'"' -f4
