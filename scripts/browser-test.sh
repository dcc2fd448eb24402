#!/usr/bin/env bash
# The settings page in headless Chromium against a fresh demo: starts one
# in the background, runs the page tests, stops it.  Screenshots of the
# page's main states go to docs/screenshots when KELVARA_SCREENSHOTS=1.
#   scripts/browser-test.sh [--test-name-pattern=TEXT]   one test, or all
#   scripts/browser-test.sh --help                       this text
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;; esac
cd "$(dirname "$0")/.."
export KELVARA_DEMO_ROOT=$PWD/build/browser-root
# a namespace and a free port of this run's own: runs from two checkouts
# test at once
KELVARA_DEMO_NS=kvb$(echo "$PWD" | md5sum | cut -c1-6)$$
export KELVARA_DEMO_NS
if [ -z "${KELVARA_DEMO_PORT:-}" ]; then
  KELVARA_DEMO_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
fi
export KELVARA_DEMO_PORT
rm -rf "$KELVARA_DEMO_ROOT"
trap 'scripts/demo.sh stop >/dev/null' EXIT
scripts/demo.sh --background >/dev/null
KELVARA_DEMO_TOKEN=$(cat "$KELVARA_DEMO_ROOT/run-demo/token")
export KELVARA_DEMO_TOKEN
if [ "${KELVARA_SCREENSHOTS:-}" = 1 ]; then export KELVARA_SCREENSHOTS=$PWD/docs/screenshots;
else unset KELVARA_SCREENSHOTS; fi
(cd tests/browser && npm install --no-audit --no-fund --silent)
node --test "$@" tests/browser/messages.test.mjs tests/browser/i18n.test.mjs tests/browser/page.test.mjs
