#!/usr/bin/env bash
# The engine's resident memory after a crowd of pages has come and gone:
# idle after the first full read of the console simulator, while 300 pages
# follow the event stream for 30 s with an app writing 1,000 messages a
# second through a relay, and every 10 s for a minute after they left
# (bench/eventstream_bench.cpp's memory mode). Goal: a minute after, within
# 10 % of idle before.
#
#   bench/stream_memory.sh [pages] [seconds]
#
# Builds tovanel-engine and the bench in Release in build/bench-engine
# (TOVANEL_BENCH_BUILD to change; ENGINE names an engine already built);
# extra environment for the engine may be given (MALLOC_ARENA_MAX=8 to
# compare). Loopback only; stops by itself.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVANEL_BENCH_BUILD:-$top/build/bench-engine}
name=stream_memory
. "$top/bench/lib.sh"
bench_engine
TOVANEL_JOBS=${TOVANEL_JOBS:-3} bench_tool eventstream_bench
osc_port=${TOVANEL_BENCH_OSC_PORT:-12623}
native_port=${TOVANEL_BENCH_NATIVE_PORT:-12622}
admin_port=${TOVANEL_BENCH_ADMIN_PORT:-18489}

bench_sim "$osc_port" "$native_port"
cat >"$work/config.yaml" <<CFG
proxy: {answer_discovery: false}
console: {host: 127.0.0.2, osc_port: $osc_port, native_port: $native_port}
listeners:
  - {name: crowd, address: 127.0.0.3, allow: [127.0.0.0/8]}
admin: {listen: "127.0.0.1:$admin_port"}
meters: {enabled: false}
CFG
"$engine" -config "$work/config.yaml" -log "$work/engine.log" &
eng=$!
bench_owns "$eng"
bench_read
sleep 20  # settled after the read, as bench/idle_memory.sh measures it
"$bin" memory "127.0.0.1:$admin_port" "$eng" "127.0.0.3:$osc_port" "${1:-300}" "${2:-30}"
