#!/usr/bin/env bash
# How long a new user waits: a cold configure and build of the sanitizer test
# build (the one scripts/test.sh makes), without ccache, with a given number
# of jobs; then, optionally, a whole cold scripts/test.sh.
#
#   bench/build_time.sh [jobs, default 2] [--test | --test-only]
#
# --test-only skips the separate build and times only the cold
# scripts/test.sh (whose build is the same one), printing the build steps
# that took longest from its .ninja_log.
#
# Prints the build's wall time, its CPU time, the load average before and
# after (wall times are only as quiet as the machine; CPU times much less
# noisy), and the 25 files that took the most CPU time to compile, measured
# per file by a compiler launcher (the wall time of each is in the build's
# .ninja_log). With --test it then
# runs scripts/test.sh in another fresh folder with the same number of jobs
# and ccache off, and prints its time and its own line of phase times
# (build, naming, tests, fuzz, locks).
#
# The build folder is build/bench-build-<jobs> (TOVANEL_BENCH_BUILD to
# change); it is removed first, so every run is cold.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-2}
run_test=0 test_only=0
[[ "${2:-}" == "--test" ]] && run_test=1
[[ "${2:-}" == "--test-only" ]] && run_test=1 test_only=1
build=${TOVANEL_BENCH_BUILD:-$top/build/bench-build-$jobs}
export CCACHE_DISABLE=1
export CCACHE_BASEDIR="$top"

load() { cut -d' ' -f1-3 /proc/loadavg; }

rm -rf "$build"
mkdir -p "$build"
if ((!test_only)); then
# Runs the compiler or linker and appends "user system seconds, peak KiB,
# output": the peaks are what the job counts of scripts/jobs.sh rest on.
cat >"$build/cpu-launcher" <<'EOF2'
#!/bin/sh
out=unknown
prev=""
for a in "$@"; do
  if [ "$prev" = "-o" ]; then out=$a; fi
  prev=$a
done
exec /usr/bin/time -a -o "${0%/*}/cpu-per-file" -f "%U %S %M $out" "$@"
EOF2
chmod +x "$build/cpu-launcher"
echo "build_time: cold build with -j$jobs in $build (load $(load))"
t0=$(date +%s.%N)
cmake -S "$top" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
  -DTOVANEL_SANITIZE=ON -DTOVANEL_TESTS=ON -DTOVANEL_BENCH=ON \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$build/cpu-launcher" -DCMAKE_C_COMPILER_LAUNCHER="$build/cpu-launcher" \
  -DCMAKE_CXX_LINKER_LAUNCHER="$build/cpu-launcher" >/dev/null
t1=$(date +%s.%N)
# CPU time of the compilers and linkers too: on a shared machine it moves
# less than the wall time does.
TIMEFORMAT='%U %S'
{ time cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1 || { tail -n 40 "$build/build.log"; exit 1; }; } 2>"$build/cpu"
t2=$(date +%s.%N)
cpu=$(awk '{ printf "%.0f", $1 + $2 }' "$build/cpu")
sum=$(awk -F'\t' 'NR > 1 { s += $2 - $1 } END { printf "%.0f", s / 1000 }' "$build/.ninja_log")
steps=$(awk 'NR > 1' "$build/.ninja_log" | wc -l)
awk -v j="$jobs" -v t0="$t0" -v t1="$t1" -v t2="$t2" -v n="$steps" -v s="$sum" -v c="$cpu" -v l="$(load)" 'BEGIN {
  b = t2 - t1
  printf "build_time: -j%d configure %.0f s, build %.0f s (%d min %02d s); %d steps taking %d s in all, %d s of CPU; load %s\n",
    j, t1 - t0, b, int(b / 60), int(b) % 60, n, s, c, l }'
echo "build_time: the 25 steps that took the most CPU time (seconds)"
awk '{ printf "%8.1f  %s\n", $1 + $2, $4 }' "$build/cpu-per-file" | sort -rn | head -n 25
echo "build_time: the 25 steps that took the most memory (GiB at their peak)"
awk '{ printf "%8.2f  %s\n", $3 / 1048576, $4 }' "$build/cpu-per-file" | sort -rn | head -n 25
# How many steps peaked above each mark, the heavy pool's (HEAVY packages)
# and the rest apart: what decides how many jobs the memory holds.
awk '{ g = $3 / 1048576; for (m = 0.5; m <= 3.5; m += 0.5) if (g > m) n[m]++ }
  END { for (m = 0.5; m <= 3.5; m += 0.5) printf "build_time: %d steps above %.1f GiB\n", n[m], m }' "$build/cpu-per-file"
fi

if ((run_test)); then
  tbuild="$build-test"
  rm -rf "$tbuild" "$tbuild-fuzz"
  echo "build_time: scripts/test.sh with TOVANEL_JOBS=$jobs in $tbuild (load $(load))"
  t3=$(date +%s)
  status=0
  TIMEFORMAT='%U %S'
  { time TOVANEL_JOBS=$jobs TOVANEL_TEST_BUILD=$tbuild TOVANEL_FUZZ_BUILD=$tbuild-fuzz "$top/scripts/test.sh" >"$build/test.log" 2>&1 || status=$?; } 2>"$build/test-cpu"
  t4=$(date +%s)
  grep -E '^(build|fuzz|threadsafety|naming):' "$build/test.log" | tail -n 8 || true
  echo "build_time: scripts/test.sh -j$jobs took $((t4 - t3)) s ($(((t4 - t3) / 60)) min), $(awk '{ printf "%.0f", $1 + $2 }' "$build/test-cpu") s of CPU, status $status; load $(load)"
  if [[ -f "$tbuild/.ninja_log" ]]; then
    awk -F'\t' 'NR > 1 { s += $2 - $1; n++ } END { printf "build_time: its build: %d steps taking %.0f s in all\n", n, s / 1000 }' "$tbuild/.ninja_log"
    echo "build_time: its 25 longest build steps (seconds)"
    awk -F'\t' 'NR > 1 { printf "%8.1f  %s\n", ($2 - $1) / 1000, $4 }' "$tbuild/.ninja_log" | sort -rn | head -n 25
  fi
  if [[ -f "$tbuild-fuzz/.ninja_log" ]]; then
    awk -F'\t' 'NR > 1 { s += $2 - $1; n++ } END { printf "build_time: the fuzz targets build: %d steps taking %.0f s in all\n", n, s / 1000 }' "$tbuild-fuzz/.ninja_log"
  fi
  exit $status
fi
