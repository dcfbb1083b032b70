#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer (-O1
# -g1: the line tables the reports take file and line from, without the types
# and variables that made the test binaries half debug information and the
# build folder too big for a small disk) and runs every test; beside the
# tests it builds the fuzz targets and proves the lock discipline
# (scripts/threadsafety.sh); then it fuzzes every target on one shared time
# budget (TOVANEL_FUZZ_BUDGET seconds in all, default 300; see
# scripts/fuzz.sh).
# TOVANEL_JOBS sets the parallelism (default: the cores that the memory
# holds, scripts/jobs.sh),
# TOVANEL_TEST_BUILD the build folder, TOVANEL_SKIP_FUZZ=1 skips fuzzing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh"

build=${TOVANEL_TEST_BUILD:-$top/build/ci}
. "$top/scripts/jobs.sh"
jobs=$(tovanel_jobs)
export CCACHE_BASEDIR="$top"

t0=$(date +%s)
cmake -S "$top" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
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

# Beside the tests, at the lowest priority: the fuzz targets' build, then the
# lock proof, which skips the files that clang build proved. On two cores the
# tests leave about a third of the CPU idle while they wait on sockets and
# timers; this takes that, and what is left of it runs once they are done.
side_status="$build/side.status"
echo "fuzz-build=1 locks=1" >"$side_status"
(
  renice -n 19 -p "$BASHPID" >/dev/null
  fuzz_build=0 proven=""
  if [[ "${TOVANEL_SKIP_FUZZ:-}" != "1" ]]; then
    # Only a build that went through has proved its files.
    TOVANEL_JOBS=$jobs "$top/scripts/fuzz.sh" --build-only && proven=${TOVANEL_FUZZ_BUILD:-$top/build/fuzz} ||
      fuzz_build=$?
  fi
  locks=0
  TOVANEL_JOBS=$jobs TOVANEL_LOCKS_PROVEN=$proven "$top/scripts/threadsafety.sh" "$build" || locks=$?
  echo "fuzz-build=$fuzz_build locks=$locks" >"$side_status"
) >"$build/side.log" 2>&1 &
side_pid=$!

status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?
t2=$(date +%s)
wait "$side_pid" || true
t2s=$(date +%s)
cat "$build/side.log"
fuzz_build_status=$(sed -nE 's/.*fuzz-build=([0-9]+).*/\1/p' "$side_status")
lock_status=$(sed -nE 's/.*locks=([0-9]+).*/\1/p' "$side_status")

fuzz_status=$fuzz_build_status
if [[ "${TOVANEL_SKIP_FUZZ:-}" != "1" && $fuzz_build_status -eq 0 ]]; then
  TOVANEL_JOBS=$jobs "$top/scripts/fuzz.sh" || fuzz_status=$?
fi
t3=$(date +%s)

echo "build: $((t1 - t0)) s, naming: $((t1n - t1)) s after the build, tests: $((t2 - t1n)) s," \
  "fuzz build and locks: $((t2s - t2)) s after the tests, fuzz: $((t3 - t2s)) s"
if [[ $status -ne 0 ]]; then exit $status; fi
if [[ $naming_status -ne 0 ]]; then exit $naming_status; fi
if [[ $lock_status -ne 0 ]]; then exit $lock_status; fi
exit $fuzz_status
