#!/usr/bin/env bash
# Sets up, checks every package's includes, docs/dependencies.md and the
# map's rooms and size against the CMake files (scripts/deps.py, a second),
# builds with AddressSanitizer and UndefinedBehaviorSanitizer (-O1
# -g1: the line tables the reports take file and line from, without the types
# and variables that made the test binaries half debug information and the
# build folder too big for a small disk) and runs every test; beside the
# build it builds the fuzz targets, and beside the tests fuzzes every target on one shared
# time budget (TOVANEL_FUZZ_BUDGET seconds of wall time in all, default 150
# here with as many targets at once as the build had jobs; see
# scripts/fuzz.sh) and proves the lock discipline (scripts/threadsafety.sh).
# TOVANEL_JOBS sets the parallelism (default: the cores that the memory
# holds, scripts/jobs.sh),
# TOVANEL_TEST_BUILD the build folder, TOVANEL_SKIP_FUZZ=1 skips fuzzing.
# The last line sums it up: each phase's time, and how many tests passed,
# failed and were skipped.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh"
# Reads text only: its faults are printed now and fail the run at its end,
# after the build and tests have had their say.
deps_status=0
python3 "$top/scripts/deps.py" check || deps_status=$?

build=${TOVANEL_TEST_BUILD:-$top/build/ci}
# The page scripts' type check and lint (scripts/webcheck.sh) read text only
# too, and fail the run at its end the same way. The path check, which needs
# the engine built, is the test webui_paths.
web_status=0
"$top/scripts/webcheck.sh" "$build/webcheck" || web_status=$?
. "$top/scripts/jobs.sh"
jobs=$(tovanel_jobs)
export CCACHE_BASEDIR="$top"

t0=$(date +%s)
cmake -S "$top" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
  -DTOVANEL_SANITIZE=ON -DTOVANEL_TESTS=ON -DTOVANEL_BENCH=ON >/dev/null
# The naming style of the headers. It reads headers with the configured
# build's flags and needs nothing built, so it runs beside the build at the
# lowest priority, on the CPU the build leaves idle (its links, its last
# steps), and only what is left of it runs after, in half as many runs as
# the build has jobs, so that the two together stay inside the memory the
# job count was made for. Lock discipline is proved by clang after the
# fuzz targets' build, which proves it for the files it compiles.
side_jobs=$(((jobs + 1) / 2))
rm -f "$build/naming.status" "$build/fuzz-build.status"
(
  st=0
  TOVANEL_JOBS=$side_jobs nice -n 19 "$top/scripts/naming.sh" "$build" >"$build/naming.log" 2>&1 || st=$?
  echo "$st" >"$build/naming.status"
) &
naming_pid=$!
# The fuzz targets' clang build needs nothing of this one either, so it
# takes the naming check's place beside the build once that is done, with
# as many jobs, at the same lowest priority: the memory the job count
# leaves for the build's side is never held by both, and the cores the
# build's job count leaves idle on a many-core machine build the fuzz
# targets before the tests start, where they used to be built beside the
# tests and fuzzed after them.
fuzz_build_pid=""
if [[ "${TOVANEL_SKIP_FUZZ:-}" != "1" ]]; then
  (
    renice -n 19 -p "$BASHPID" >/dev/null
    while [[ ! -e "$build/naming.status" ]]; do sleep 1; done
    st=0 s0=$SECONDS
    TOVANEL_JOBS=$side_jobs "$top/scripts/fuzz.sh" --build-only >"$build/fuzz-build.log" 2>&1 || st=$?
    echo "$st $((SECONDS - s0)) $(date +%s)" >"$build/fuzz-build.status"
  ) &
  fuzz_build_pid=$!
fi
kill_tree() {  # a side job and everything it started
  local c
  for c in $(pgrep -P "$1" || true); do kill_tree "$c"; done
  kill "$1" 2>/dev/null || true
}
build_status=0
cmake --build "$build" -j "$jobs" || build_status=$?
t1=$(date +%s)
wait "$naming_pid" || true
naming_status=$(cat "$build/naming.status" 2>/dev/null || echo 1)
t1n=$(date +%s)
cat "$build/naming.log"

# The last line: each phase's time, marked when it failed, and ctest's
# counts of the tests that passed, failed and were skipped.
took() {  # took WHAT SECONDS STATUS
  if [[ $3 -eq 0 ]]; then echo "$1 $2 s"; else echo "$1 $2 s (failed)"; fi
}
side_time() {  # a side phase's own seconds, from its status file
  sed -nE "s/.* $1_s=([0-9]+).*/\1/p" "$side_status"
}
summary() {
  local parts=("$(took build $((t1 - t0)) "$build_status")" "$(took "naming check" $((t1n - t1)) "$naming_status") after it")
  if [[ $build_status -ne 0 ]]; then
    echo "test.sh: ${parts[0]}, ${parts[1]}; nothing tested"
    return
  fi
  parts+=("$(took tests $((t2 - t1n)) "$status")")
  local fb fz side
  fb=$(side_time fuzz_build)
  fz=$(side_time fuzz)
  if [[ -n $fb ]]; then
    local fb_end
    fb_end=$(side_time fuzz_build_end)
    if ((fb_end > t1n)); then fb_end="ended $((fb_end - t1n)) s after it"; else fb_end="ended $((t1n - fb_end)) s before it"; fi
    parts+=("$(took "fuzz build" "$fb" "$fuzz_build_status") beside the build ($fb_end)")
  fi
  side="$(took "lock proof" "$(side_time locks)" "$lock_status")"
  [[ -z $fz ]] || side="$(took fuzzing "$fz" "$fuzz_status"), $side"
  [[ -n $fb ]] || side="no fuzzing, $side"
  parts+=("$side beside the tests ($((t2s - t2)) s after them)")
  local counts skipped tail
  counts=$(sed -nE 's/.*tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\2 \1/p' "$build/ctest.log" | tail -1)
  skipped=$(grep -c '(Skipped)$' "$build/ctest.log" || true)
  if [[ -n $counts ]]; then
    tail="$((${counts% *} - ${counts#* } - skipped)) passed, ${counts#* } failed"
    ((skipped == 0)) || tail+=", $skipped skipped"
  else
    tail="ctest ended without its counts"
  fi
  local line=""
  for p in "${parts[@]}"; do line+="${line:+, }$p"; done
  echo "test.sh: $line; $tail"
}
if [[ $build_status -ne 0 ]]; then
  [[ -z $fuzz_build_pid ]] || kill_tree "$fuzz_build_pid"
  wait || true
  summary
  exit $build_status
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Beside the tests, at the lowest priority: fuzzing, once the fuzz targets'
# build beside the build is done, and the lock proof, which skips the files
# that clang build proved. The tests wait on sockets, timers and the browser
# for about a third of their time, and on a many-core machine they leave
# cores idle that the memory does not let the build use: this takes that
# CPU, where fuzzing after the tests added its whole budget to the wall
# time. What is left of it runs once the tests are done. The lock proof's
# clang runs take half the jobs, so that they and the tests together stay
# inside the memory the job count was made for.
side_status="$build/side.status"
echo "fuzz-build=1 fuzz=1 locks=1" >"$side_status"
rm -f "$build/fuzz.log" "$build/fuzz.seconds"
(
  renice -n 19 -p "$BASHPID" >/dev/null
  fuzz_build=0 fuzz=0 proven="" times=""
  fuzz_pid=""
  if [[ -n $fuzz_build_pid ]]; then
    while [[ ! -e "$build/fuzz-build.status" ]]; do sleep 1; done
    read -r fuzz_build fb_s fb_end <"$build/fuzz-build.status"
    cat "$build/fuzz-build.log"
    times="fuzz_build_s=$fb_s fuzz_build_end_s=$fb_end"
    # Only a build that went through has proved its files.
    if [[ $fuzz_build -eq 0 ]]; then
      proven=${TOVANEL_FUZZ_BUILD:-$top/build/fuzz}
      # A fuzz target is one light process, so fuzzing runs as many at once
      # as the build had jobs, on half the wall time half of them took:
      # each target keeps its seconds, and the tests' last minutes, which
      # leave most cores idle, are where fuzzing ends rather than minutes
      # after them.
      (
        fs=$SECONDS st=0
        TOVANEL_JOBS=$jobs TOVANEL_FUZZ_BUDGET=${TOVANEL_FUZZ_BUDGET:-150} "$top/scripts/fuzz.sh" >"$build/fuzz.log" 2>&1 || st=$?
        echo "$((SECONDS - fs))" >"$build/fuzz.seconds"
        exit "$st"
      ) &
      fuzz_pid=$!
    fi
  fi
  locks=0 s0=$SECONDS
  TOVANEL_JOBS=$side_jobs TOVANEL_LOCKS_PROVEN=$proven "$top/scripts/threadsafety.sh" "$build" || locks=$?
  times+=" locks_s=$((SECONDS - s0))"
  if [[ -n $fuzz_pid ]]; then
    wait "$fuzz_pid" || fuzz=$?
    times+=" fuzz_s=$(cat "$build/fuzz.seconds" 2>/dev/null || echo 0)"
  else
    fuzz=$fuzz_build
  fi
  echo "fuzz-build=$fuzz_build fuzz=$fuzz locks=$locks $times" >"$side_status"
) >"$build/side.log" 2>&1 &
side_pid=$!

status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" 2>&1 | tee "$build/ctest.log" || status=$?
t2=$(date +%s)
wait "$side_pid" || true
t2s=$(date +%s)
cat "$build/side.log"
[[ ! -f "$build/fuzz.log" ]] || cat "$build/fuzz.log"
fuzz_build_status=$(sed -nE 's/.*fuzz-build=([0-9]+).*/\1/p' "$side_status")
fuzz_status=$(sed -nE 's/.* fuzz=([0-9]+).*/\1/p' "$side_status")
lock_status=$(sed -nE 's/.*locks=([0-9]+).*/\1/p' "$side_status")

summary
if [[ $status -ne 0 ]]; then exit $status; fi
if [[ $deps_status -ne 0 ]]; then exit $deps_status; fi
if [[ $web_status -ne 0 ]]; then exit $web_status; fi
if [[ $naming_status -ne 0 ]]; then exit $naming_status; fi
if [[ $lock_status -ne 0 ]]; then exit $lock_status; fi
exit $fuzz_status
