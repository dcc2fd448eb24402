#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: a normal
# build and one with AddressSanitizer and UndefinedBehaviorSanitizer.
# The six stages (normal build, page tests in a browser, fuzzing, ASan
# build, the Debian package, the code's style) share nothing: each has its own build tree, compile-time root and
# network namespaces, so they run at the same time.  Each one's output goes
# to build-logs/STAGE.log and is shown once all are done, in stage order;
# every stage runs even when another fails (a flaky page test must not
# hide what the sanitizers would find).  The failed stages are listed at
# the end and the exit status says whether there were any.
#   scripts/test.sh           everything (about 6 minutes on 8 or 15 cores)
#   scripts/test.sh --serial  the stages one after the other
#   scripts/test.sh --help    this text
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;; esac
serial=0
[ "${1:-}" = --serial ] && serial=1
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/reachable.sh

# (chained with &&: a stage runs with errexit off, and a failed build must
# not let the tests of an older one pass)
build_and_test() {
  local dir=$1; shift
  # the tests' fixed paths all lie below this root, inside the build tree
  cmake -S . -B "$dir" -DKELVARA_SYSROOT="$PWD/$dir/sysroot" -DKELVARA_WERROR=ON "$@" >/dev/null &&
    cmake --build "$dir" -j"$(nproc)" &&
    (cd "$dir" && ctest --output-on-failure)
}
asan_build_and_test() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    build_and_test build-asan -DKELVARA_SANITIZE=ON
}

NAMES=("tests (normal build)" "browser tests" "fuzzing" "tests (ASan+UBSan build)" "Debian package" "style")
LOGS=(normal browser fuzzing asan package style)
# the settings page in a real browser, against a demo of its own; the
# parsers under libFuzzer, briefly, from their seed corpora; the package
# installed, started, upgraded and purged in a throwaway Debian root; the
# code's layout and the shell scripts' lint
COMMANDS=("build_and_test build" "scripts/browser-test.sh" "scripts/fuzz.sh 15" "asan_build_and_test"
          "scripts/package-test.sh" "scripts/style.sh")
LOG_DIR=build-logs
rm -rf "$LOG_DIR"
mkdir -p "$LOG_DIR"

# Runs stage i with its output in its log; its exit status and time go
# into files beside the log.
run_stage() {
  local i=$1 start=$SECONDS rc=0
  ${COMMANDS[$i]} >"$LOG_DIR/${LOGS[$i]}.log" 2>&1 </dev/null || rc=$?
  echo "$rc" >"$LOG_DIR/${LOGS[$i]}.rc"
  echo "$((SECONDS - start))" >"$LOG_DIR/${LOGS[$i]}.time"
}

pids=()
for i in "${!NAMES[@]}"; do
  echo "== ${NAMES[$i]} (started; output in $LOG_DIR/${LOGS[$i]}.log)"
  if [ "$serial" = 1 ]; then run_stage "$i"; else run_stage "$i" & pids+=($!); fi
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

status=0
for i in "${!NAMES[@]}"; do
  echo
  echo "== ${NAMES[$i]}"
  cat "$LOG_DIR/${LOGS[$i]}.log"
done
echo
echo "Summary"
for i in "${!NAMES[@]}"; do
  rc=$(cat "$LOG_DIR/${LOGS[$i]}.rc" 2>/dev/null || echo "?")
  result=$([ "$rc" = 0 ] && echo passed || echo "FAILED ($rc)")
  printf '  %-28s %-12s %s s\n' "${NAMES[$i]}" "$result" "$(cat "$LOG_DIR/${LOGS[$i]}.time" 2>/dev/null || echo "?")"
  [ "$rc" = 0 ] || status=1
done
echo "  (all stages: $SECONDS s)"
[ "$status" = 0 ] && echo "all stages passed" || echo "some stages FAILED (their output is above)" >&2
exit "$status"
