#!/usr/bin/env bash
# Builds the libFuzzer targets (every internal/*/<name>_fuzz.cpp) with clang
# and runs them.
#
#   scripts/fuzz.sh [target...]
#       CI mode: all targets (or the ones named) share one total budget of
#       TOVANEL_FUZZ_BUDGET seconds (default 300) of wall time, however many
#       there are. The budget is split evenly; TOVANEL_JOBS targets (default:
#       the cores that the memory holds, scripts/jobs.sh) run side by side,
#       so each gets budget x jobs / targets seconds, and never less than
#       TOVANEL_FUZZ_FLOOR seconds (default 5).
#   scripts/fuzz.sh --hunt [seconds per target] [target...]
#       Hunting mode, for a long local run: every target (or the ones named)
#       for the given seconds (default 600), side by side as above.
#   scripts/fuzz.sh --build-only [target...]
#       Builds the targets and runs none (scripts/test.sh builds them beside
#       the tests and fuzzes after).
#
# Each target keeps a corpus in <build>/corpus/<target>, seeded from
# testdata/fuzz/<target>, so later runs go on from what earlier ones found.
# A crash prints the end of the target's log (<build>/<target>.log) and the
# script exits 1; the crashing input is in the current folder (crash-*).
# The build folder is build/fuzz (TOVANEL_FUZZ_BUILD to change). The time to
# build the targets is not part of the budget.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
hunt=0
build_only=0
per_target=""
if [[ "${1:-}" == "--build-only" ]]; then
  build_only=1
  shift
elif [[ "${1:-}" == "--hunt" ]]; then
  hunt=1
  shift
  per_target=600
  if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
    per_target=$1
    shift
  fi
fi
budget=${TOVANEL_FUZZ_BUDGET:-300}
floor=${TOVANEL_FUZZ_FLOOR:-5}
. "$top/scripts/jobs.sh"
jobs=$(tovanel_jobs)
build=${TOVANEL_FUZZ_BUILD:-$top/build/fuzz}
export CCACHE_BASEDIR="$top"
# libstdc++'s <expected> (base::Result) needs conditionally trivial special
# members, which clang implements from 16 on while still announcing the older
# concepts level; clang 14 cannot compile it at all.
cc=clang cxx=clang++ cxxflags=""
if command -v clang++-16 >/dev/null; then
  cc=clang-16 cxx=clang++-16 cxxflags="-D__cpp_concepts=202002L -Wno-macro-redefined"
fi
# A crash report needs file and line, which line tables give; full debug
# information cost an eighth of the targets' build. The libraries hold only
# the sources the targets reach (TOVANEL_FUZZ_REACH, cmake/Tovanel.cmake).
# Every file is compiled under the lock proof too (-Werror=thread-safety),
# so scripts/threadsafety.sh need not parse these files again
# (TOVANEL_LOCKS_PROVEN).
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx -DCMAKE_CXX_FLAGS="$cxxflags -Wthread-safety -Werror=thread-safety" \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DTOVANEL_FUZZ=ON -DTOVANEL_TESTS=OFF \
  -DTOVANEL_FUZZ_REACH=ON -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$build" >/dev/null
if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  mapfile -t targets < <(cd "$top" && find internal -name '*_fuzz.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)
fi
n=${#targets[@]}
if ((n == 0)); then
  echo "fuzz: no targets"
  exit 0
fi
tb=$(date +%s)
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
echo "fuzz: the targets built in $(($(date +%s) - tb)) s"
if ((build_only)); then exit 0; fi

slots=$((jobs < n ? jobs : n))
if ((slots < 1)); then slots=1; fi
if ((!hunt)); then
  per_target=$((budget * slots / n))
  if ((per_target < floor)); then per_target=$floor; fi
  echo "fuzz: $n targets, ${per_target}s each, $slots at a time (budget ${budget}s)"
else
  echo "fuzz: hunting with $n targets, ${per_target}s each, $slots at a time"
fi

failed=$(mktemp)
trap 'rm -f "$failed"' EXIT
run_one() {
  local t=$1 corpus="$build/corpus/$1" seeds=()
  mkdir -p "$corpus"
  [[ -d "$top/testdata/fuzz/$t" ]] && seeds=("$top/testdata/fuzz/$t")
  if ! "$build/$t" -max_total_time="$per_target" -print_final_stats=0 "$corpus" "${seeds[@]}" >"$build/$t.log" 2>&1; then
    echo "$t" >>"$failed"
  fi
}
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if ((running >= slots)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
if [[ -s "$failed" ]]; then
  while read -r t; do
    echo "fuzz: $t failed"
    tail -n 60 "$build/$t.log"
  done <"$failed"
  exit 1
fi
echo "fuzz: $n targets passed"
