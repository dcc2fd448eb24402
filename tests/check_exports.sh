#!/usr/bin/env bash
# The shared library exports exactly what its header declares with
# KELVARA_API: no more (internals, template code) and no less.
#   check_exports.sh LIBRARY HEADER
set -euo pipefail
lib=$1 header=$2
declared=$(grep -v '^#' "$header" | grep -o 'KELVARA_API[^(;]*[ *]\([A-Za-z_][A-Za-z0-9_]*\)\s*[(;]' |
           sed -E 's/.*[ *]([A-Za-z_][A-Za-z0-9_]*)\s*[(;]$/\1/' | sort -u)
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort -u)
if [ "$declared" != "$exported" ]; then
  echo "exports differ from the header (< header, > library):"
  diff <(echo "$declared") <(echo "$exported") || true
  exit 1
fi
echo "$(echo "$exported" | wc -l) symbols, as declared"
