#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: a normal
# build and one with AddressSanitizer and UndefinedBehaviorSanitizer.
# Every stage runs even when an earlier one failed (a flaky page test must
# not hide what the sanitizers would find); the failed stages are listed
# at the end and the exit status says whether there were any.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build_and_test() {
  local dir=$1; shift
  # the tests' fixed paths all lie below this root, inside the build tree
  cmake -S . -B "$dir" -DKELVARA_SYSROOT="$PWD/$dir/sysroot" -DKELVARA_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
  (cd "$dir" && ctest --output-on-failure)
}

failed=()
build_and_test build || failed+=("tests (normal build)")
# the settings page in a real browser, against a demo of its own
scripts/browser-test.sh || failed+=("browser tests")
# the parsers under libFuzzer, briefly, from their seed corpora
scripts/fuzz.sh 15 || failed+=("fuzzing")
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  build_and_test build-asan -DKELVARA_SANITIZE=ON || failed+=("tests (ASan+UBSan build)")

if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "all stages passed"
