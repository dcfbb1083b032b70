#!/usr/bin/env bash
# A crowd of pages opening the event stream at once, on loopback: the engine
# runs against the console simulator, and bench/streamcrowd_bench.cpp opens
# 1,000 event streams together once the console is read, while addresses
# are blocked and unblocked through the admin pages (goals: every page
# answered, with a stream or a sentence, every event on every stream, p99
# under 100 ms after the last page's first byte).
#
#   bench/stream_crowd.sh [pages] [seconds]
#
# Builds tovanel-engine and the bench in Release in build/bench-engine
# (TOVANEL_BENCH_BUILD to change; ENGINE names an engine already built, to
# compare an older one). DESCRIPTORS=1024 runs the engine under that many
# descriptors (soft and hard, as a service gets without LimitNOFILE), where
# its bound on streams refuses the pages past it. Everything runs on
# 127.0.0.x and stops by itself.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVANEL_BENCH_BUILD:-$top/build/bench-engine}
name=stream_crowd
. "$top/bench/lib.sh"
bench_engine
TOVANEL_JOBS=${TOVANEL_JOBS:-3} bench_tool streamcrowd_bench
osc_port=${TOVANEL_BENCH_OSC_PORT:-12533}
native_port=${TOVANEL_BENCH_NATIVE_PORT:-12532}
admin_port=${TOVANEL_BENCH_ADMIN_PORT:-18399}

bench_sim "$osc_port" "$native_port"
cat >"$work/config.yaml" <<CFG
proxy: {answer_discovery: false}
console: {host: 127.0.0.2, osc_port: $osc_port, native_port: $native_port}
listeners:
  - {name: crowd, address: 127.0.0.3, allow: [127.0.0.0/8]}
admin: {listen: "127.0.0.1:$admin_port"}
meters: {enabled: false}
CFG
limit=()
if [[ -n "${DESCRIPTORS:-}" ]]; then
  command -v prlimit >/dev/null || { echo "stream_crowd: prlimit is not installed (apt-get install util-linux)"; exit 1; }
  limit=(prlimit "--nofile=$DESCRIPTORS:$DESCRIPTORS" --)
fi
"${limit[@]}" "$engine" -config "$work/config.yaml" -log "$work/engine.log" &
bench_owns $!
bench_read
grep 'msg=descriptors' "$work/engine.log" || true
"$bin" "127.0.0.1:$admin_port" "${1:-1000}" "${2:-6}"
echo "accept failures logged by the engine: $(grep -c 'accept failed' "$work/engine.log" || true)"
