#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds per target, at most 60]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
if (( seconds > 60 )); then seconds=60; fi
build=${TOVANEL_FUZZ_BUILD:-$top/build/fuzz}
export CCACHE_BASEDIR="$top"
# libstdc++'s <expected> (base::Result) needs conditionally trivial special
# members, which clang implements from 16 on while still announcing the older
# concepts level; clang 14 cannot compile it at all.
cc=clang cxx=clang++ cxxflags=""
if command -v clang++-16 >/dev/null; then
  cc=clang-16 cxx=clang++-16 cxxflags="-D__cpp_concepts=202002L -Wno-macro-redefined"
fi
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DTOVANEL_FUZZ=ON -DTOVANEL_TESTS=OFF \
  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$build" >/dev/null
mapfile -t targets < <(cd "$top" && find internal -name '*_fuzz.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "fuzz: no targets"
  exit 0
fi
cmake --build "$build" -j "${TOVANEL_JOBS:-$(nproc)}" --target "${targets[@]}"
status=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  seeds=()
  [[ -d "$top/testdata/fuzz/$t" ]] && seeds=("$top/testdata/fuzz/$t")
  echo "fuzz: $t for ${seconds}s"
  if ! "$build/$t" -max_total_time="$seconds" -print_final_stats=0 "$corpus" "${seeds[@]}" >"$build/$t.log" 2>&1; then
    echo "fuzz: $t failed"; tail -n 60 "$build/$t.log"; status=1
  fi
done
exit $status
