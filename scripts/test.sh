#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer (-O1 -g)
# and runs every test, then fuzzes every target on one shared time budget
# (TOVANEL_FUZZ_BUDGET seconds in all, default 300; see scripts/fuzz.sh).
# TOVANEL_JOBS sets the parallelism (default: the number of cores),
# TOVANEL_TEST_BUILD the build folder, TOVANEL_SKIP_FUZZ=1 skips fuzzing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh"

build=${TOVANEL_TEST_BUILD:-$top/build/ci}
jobs=${TOVANEL_JOBS:-$(nproc)}
export CCACHE_BASEDIR="$top"

t0=$(date +%s)
cmake -S "$top" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
  -DTOVANEL_SANITIZE=ON -DTOVANEL_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"
# Lock discipline, proved by clang over the same sources, and the naming
# style of the headers.
"$top/scripts/threadsafety.sh" "$build"
"$top/scripts/naming.sh" "$build"
t1=$(date +%s)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?
t2=$(date +%s)

fuzz_status=0
if [[ "${TOVANEL_SKIP_FUZZ:-}" != "1" ]]; then
  TOVANEL_JOBS=$jobs "$top/scripts/fuzz.sh" || fuzz_status=$?
fi
t3=$(date +%s)

echo "build: $((t1 - t0)) s, tests: $((t2 - t1)) s, fuzz: $((t3 - t2)) s"
if [[ $status -ne 0 ]]; then exit $status; fi
exit $fuzz_status
