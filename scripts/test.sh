#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: a normal
# build and one with AddressSanitizer and UndefinedBehaviorSanitizer.
# Every stage runs even when an earlier one failed (a flaky page test must
# not hide what the sanitizers would find); the failed stages are listed
# at the end and the exit status says whether there were any.
#   scripts/test.sh           everything (about 15 to 18 minutes)
#   scripts/test.sh --help    this text
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;; esac
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# (chained with &&: a stage runs with errexit off, and a failed build must
# not let the tests of an older one pass)
build_and_test() {
  local dir=$1; shift
  # the tests' fixed paths all lie below this root, inside the build tree
  cmake -S . -B "$dir" -DKELVARA_SYSROOT="$PWD/$dir/sysroot" -DKELVARA_WERROR=ON "$@" >/dev/null &&
    cmake --build "$dir" -j"$(nproc)" &&
    (cd "$dir" && ctest --output-on-failure)
}

# Runs one stage, noting whether it passed and how long it took.
names=() results=() times=()
stage() {
  local name=$1 start=$SECONDS rc=0
  shift
  echo "== $name"
  "$@" || rc=$?
  names+=("$name")
  results+=("$([ "$rc" = 0 ] && echo passed || echo "FAILED ($rc)")")
  times+=("$((SECONDS - start)) s")
}

stage "tests (normal build)" build_and_test build
# the settings page in a real browser, against a demo of its own
stage "browser tests" scripts/browser-test.sh
# the parsers under libFuzzer, briefly, from their seed corpora
stage "fuzzing" scripts/fuzz.sh 15
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
stage "tests (ASan+UBSan build)" build_and_test build-asan -DKELVARA_SANITIZE=ON

echo
echo "Summary"
status=0
for i in "${!names[@]}"; do
  printf '  %-28s %-12s %s\n' "${names[$i]}" "${results[$i]}" "${times[$i]}"
  [ "${results[$i]}" = passed ] || status=1
done
[ "$status" = 0 ] && echo "all stages passed" || echo "some stages FAILED (their output is above)" >&2
exit "$status"
