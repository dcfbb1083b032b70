#!/usr/bin/env bash
# Runs the tests most bound to timers and the browser again and again while
# every core they have is kept busy, to find what passes only on a quiet
# machine:
#
#   scripts/under-load.sh [CORES [ROUNDS [PHASES]]]
#
# CORES is how many cores (4 by default: the first four) or which (a list
# for taskset, as 8-11); the tests and `stress`, one CPU worker per core,
# share those cores alone, so every core the tests have is busy and the rest
# of the machine is left to others. Each of ROUNDS rounds (5 by default) runs
# the browser tests, then the engine tests with the most timers (the
# simulator's, the stage's, the stage pages' routes' and the engine
# command's), all of them whatever failed before; at the end the script
# says round by round how many passed and which failed, and fails when any
# did. A failure is a cause to find and fix, never one to run again.
# PHASES is "browser", "engine" or both (the default, "browser engine"), so
# that the two may run at once on two sets of cores.
#
# It runs the tests of the sanitizer build scripts/test.sh makes
# (TOVANEL_TEST_BUILD, build/ci by default), bringing it up to date first,
# without the load. A build's browser tests run side by side, as many as
# there are cores, each with its own engine, simulator and browser (only
# the browser install, made first, is shared); rounds may also run side by
# side in builds of their own (another TOVANEL_TEST_BUILD configured as
# scripts/test.sh configures build/ci), each on its own cores. Two runs must
# not share a build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cores=${1:-4}
rounds=${2:-5}
if [[ $cores =~ ^[0-9]+$ ]]; then
  ((cores >= 1)) || { echo "under-load: CORES must be at least 1" >&2; exit 2; }
  cpus="0-$((cores - 1))"
  n=$cores
else
  cpus=$cores
  n=$(taskset -c "$cpus" nproc)
fi
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "under-load: ROUNDS must be a positive number" >&2; exit 2; }
phases=${3:-browser engine}
for p in $phases; do
  [[ $p == browser || $p == engine ]] || { echo "under-load: no phase $p (browser, engine)" >&2; exit 2; }
done

"$top/scripts/setup.sh"
build=${TOVANEL_TEST_BUILD:-$top/build/ci}
if [[ ! -f $build/CTestTestfile.cmake ]]; then
  echo "under-load: no test build in $build: run scripts/test.sh first (or set TOVANEL_TEST_BUILD)" >&2
  exit 2
fi
. "$top/scripts/jobs.sh"
export CCACHE_BASEDIR="$top"
cmake --build "$build" -j "$(tovanel_jobs)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The load, in a process group of its own (job control on for it), so that
# stress and its workers end together.
set -m
# At the tests' own priority: a busy machine shares its cores evenly, while
# a load above the tests' priority starves them ten to one, which no CI
# machine does.
nice -n 10 taskset -c "$cpus" stress --cpu "$n" >/dev/null 2>&1 &
load=$!
set +m
trap 'kill -TERM -- -"$load" 2>/dev/null || true; wait "$load" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
what="$rounds rounds"
((rounds > 1)) || what="1 round"
echo "under-load: $what on cores $cpus, each kept busy by stress (process group $load)"

logs="$build/under-load"
mkdir -p "$logs"
failed=0
report=()
phase() {  # phase NAME ROUND CTEST-ARGS...
  local name=$1 round=$2 log="$logs/$1-$2.log"
  shift 2
  local t0=$SECONDS status=0
  nice -n 10 taskset -c "$cpus" ctest --test-dir "$build" --output-on-failure -j "$n" "$@" >"$log" 2>&1 || status=$?
  local counts
  counts=$(sed -nE 's/.*tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\2 \1/p' "$log" | tail -1)
  local total=${counts% *} bad=${counts#* }
  if [[ -z $counts ]]; then
    report+=("round $round, $name: ctest ended with $status before its summary ($log)")
    failed=1
    return
  fi
  local line="round $round, $name: $((total - bad)) of $total passed in $((SECONDS - t0)) s"
  if ((status != 0 || bad > 0)); then
    failed=1
    line+="; failed: $(sed -nE 's/^[[:space:]]+[0-9]+ - ([^ ]+) .*/\1/p' "$log" | tr '\n' ' ')($log)"
  fi
  report+=("$line")
  echo "under-load: $line"
}
for ((r = 1; r <= rounds; r++)); do
  for p in $phases; do
    case $p in
      browser) phase browser "$r" -R '^webui_browser' ;;
      engine) phase engine "$r" -R '^(wingsim|stage|cmd)(_|$)' ;;
    esac
  done
done

echo "under-load: on cores $cpus under stress:"
printf '  %s\n' "${report[@]}"
exit "$failed"
