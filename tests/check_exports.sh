#!/usr/bin/env bash
# The shared library exports exactly what its header declares with
# KELVARA_API: no more (internals, template code) and no less; and every
# exported function with a result runs its body through boundary_call, so
# that no exception crosses into a C caller.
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
unguarded=""
for name in $(grep -o 'KELVARA_API int [A-Za-z_][A-Za-z0-9_]*(' "$header" | sed -E 's/KELVARA_API int (.*)\(/\1/'); do
  # (the first statement after the definition's opening brace)
  awk -v def="^int $name[(]" '$0 ~ def {on = 1} on && /^[{]/ {getline; print; exit}' "$(dirname "$header")"/*.cpp |
    grep -q 'return boundary_call(' || unguarded+=" $name"
done
if [ -n "$unguarded" ]; then
  echo "exported without boundary_call:$unguarded"
  exit 1
fi
echo "$(echo "$exported" | wc -l) symbols, as declared, each behind the boundary"
