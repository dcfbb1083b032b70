#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer (-O1 -g)
# and runs every test, then fuzzes every target on one shared time budget
# (TOVANEL_FUZZ_BUDGET seconds in all, default 300; see scripts/fuzz.sh),
# and proves the lock discipline (scripts/threadsafety.sh).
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
# The naming style of the headers. It reads headers with the configured
# build's flags and needs nothing built, so it runs beside the build at the
# lowest priority, on the CPU the build leaves idle (its links, its last
# steps), and only what is left of it runs after. Lock discipline is proved
# by clang after the fuzz targets' build, which proves it for the files it
# compiles.
TOVANEL_JOBS=$jobs nice -n 19 "$top/scripts/naming.sh" "$build" >"$build/naming.log" 2>&1 &
naming_pid=$!
build_status=0
cmake --build "$build" -j "$jobs" || build_status=$?
t1=$(date +%s)
naming_status=0
wait "$naming_pid" || naming_status=$?
t1n=$(date +%s)
cat "$build/naming.log"
if [[ $build_status -ne 0 ]]; then exit $build_status; fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?
t2=$(date +%s)

fuzz_status=0
proven=""
if [[ "${TOVANEL_SKIP_FUZZ:-}" != "1" ]]; then
  # Only a build that went through has proved its files.
  TOVANEL_JOBS=$jobs "$top/scripts/fuzz.sh" && proven=${TOVANEL_FUZZ_BUILD:-$top/build/fuzz} || fuzz_status=$?
fi
t3=$(date +%s)
lock_status=0
TOVANEL_JOBS=$jobs TOVANEL_LOCKS_PROVEN=$proven "$top/scripts/threadsafety.sh" "$build" || lock_status=$?
t4=$(date +%s)

echo "build: $((t1 - t0)) s, naming: $((t1n - t1)) s after the build, tests: $((t2 - t1n)) s, fuzz: $((t3 - t2)) s, locks: $((t4 - t3)) s"
if [[ $status -ne 0 ]]; then exit $status; fi
if [[ $naming_status -ne 0 ]]; then exit $naming_status; fi
if [[ $lock_status -ne 0 ]]; then exit $lock_status; fi
exit $fuzz_status
