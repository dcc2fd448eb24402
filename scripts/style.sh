#!/usr/bin/env bash
# Checks the layout of every C++ file against .clang-format and the shell
# scripts with shellcheck (warnings and errors).  Changes nothing: to lay a
# file out, run clang-format -i on it.
#   scripts/style.sh          check
#   scripts/style.sh --help   this text
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;; esac
cd "$(dirname "$0")/.."
status=0
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run -Werror "${sources[@]}"; then
  echo "style.sh: files not laid out as .clang-format says (clang-format -i FILE)" >&2
  status=1
fi
mapfile -t shells < <(git ls-files 'scripts/*.sh' 'package/CONTROL/*.sh' .ci/run deb/preinst deb/postinst deb/prerm deb/postrm)
if ! shellcheck -S warning "${shells[@]}"; then
  echo "style.sh: shellcheck warnings above" >&2
  status=1
fi
[ "$status" = 0 ] && echo "style: ${#sources[@]} C++ files and ${#shells[@]} shell scripts clean"
exit "$status"
