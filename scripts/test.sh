#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: a normal
# build and one with AddressSanitizer and UndefinedBehaviorSanitizer.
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

build_and_test build
# the settings page in a real browser, against a demo of its own
scripts/browser-test.sh
# the parsers under libFuzzer, briefly, from their seed corpora
scripts/fuzz.sh 15
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  build_and_test build-asan -DKELVARA_SANITIZE=ON
