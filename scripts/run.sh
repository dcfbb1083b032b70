#!/usr/bin/env bash
# Sets up, builds the engine in release mode and runs it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh"
build=${TOVANEL_RUN_BUILD:-$top/build/release}
export CCACHE_BASEDIR="$top"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVANEL_TESTS=OFF >/dev/null
cmake --build "$build" -j "${TOVANEL_JOBS:-$(nproc)}" --target tovanel-engine
exec "$build/cmd/tovanel/tovanel-engine" -version
