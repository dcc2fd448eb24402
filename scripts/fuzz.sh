#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on all code) and runs each for SECONDS
# (default 60), starting from its seed corpus in tests/fuzz/corpus.  New
# inputs are kept in build-fuzz/corpus, not in the tree.
#   scripts/fuzz.sh [SECONDS]
#   scripts/fuzz.sh --help      this text
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;; esac
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
BUILD=build-fuzz
TARGETS=(nasconf cgi_params web_reply escape)
command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed" >&2; exit 1; }
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DKELVARA_SYSROOT="$PWD/$BUILD/sysroot" \
  -DKELVARA_FUZZ=ON -DKELVARA_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target "${TARGETS[@]/#/fuzz_}" >/dev/null
mkdir -p "$BUILD/sysroot/var/lib/nasplat"
for t in "${TARGETS[@]}"; do
  work=$BUILD/corpus/$t
  mkdir -p "$work"
  echo "fuzz_$t: $SECONDS_EACH s"
  "$BUILD/tests/fuzz/fuzz_$t" -max_total_time="$SECONDS_EACH" -print_final_stats=1 "$work" "tests/fuzz/corpus/$t" \
    2>"$BUILD/fuzz_$t.log" || { tail -40 "$BUILD/fuzz_$t.log"; exit 1; }
  grep -E "stat::number_of_executed_units|cov:" "$BUILD/fuzz_$t.log" | tail -2
done
