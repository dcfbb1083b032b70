#!/usr/bin/env bash
# The engine's idle memory after the first full read of the console
# simulator, and what takes it: resident memory at the full read and 20 s
# later, split by mapping (the engine's own code and data, shared libraries,
# the heap and other anonymous memory, thread stacks). The goal: under 50 MB.
# bench/MEMORY.md keeps the readings and what they are made of.
#
#   bench/idle_memory.sh
#
# Builds tovanel-engine in Release in build/bench-engine (TOVANEL_BENCH_BUILD
# to change), or measures the engine ENGINE names as it is (an older build
# to compare); extra environment for the engine may be given (for example
# MALLOC_ARENA_MAX=8 to compare). Loopback only; stops by itself.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVANEL_BENCH_BUILD:-$top/build/bench-engine}
name=idle_memory
. "$top/bench/lib.sh"
bench_engine
osc_port=${TOVANEL_BENCH_OSC_PORT:-12423}
native_port=${TOVANEL_BENCH_NATIVE_PORT:-12422}
admin_port=${TOVANEL_BENCH_ADMIN_PORT:-18289}

bench_sim "$osc_port" "$native_port"
cat >"$work/config.yaml" <<CFG
proxy: {answer_discovery: false}
console: {host: 127.0.0.2, osc_port: $osc_port, native_port: $native_port}
listeners:
  - {name: idle, address: 127.0.0.3, allow: [127.0.0.0/8]}
admin: {listen: "127.0.0.1:$admin_port"}
meters: {enabled: false}
CFG
"$engine" -config "$work/config.yaml" -log "$work/engine.log" &
eng=$!
bench_owns "$eng"
bench_read

split() {  # prints the resident memory by kind of mapping
  python3 - "/proc/$eng/smaps" "$(readlink -f "$engine")" <<'PY'
import sys
exe = sys.argv[2]
rss, name, start, size, perm = {}, "", 0, 0, ""
def kind():
    if name == exe:
        return "the engine: code" if "x" in perm else "the engine: data, tables, the embedded pages"
    if ".so" in name:
        return "shared libraries"
    if name == "[heap]":
        return "heap: the main arena"
    if name == "[stack]":
        return "the main thread's stack"
    if name == "" and size == 8192:
        return "thread stacks (8 MB each, resident as used)"
    if name == "" and start % (64 << 20) == 0:
        return "heap: the other threads' arenas"
    return "other anonymous memory (large blocks, buffers)"
for line in open(sys.argv[1]):
    f = line.split()
    if "-" in f[0] and len(f) >= 5 and ":" in f[3]:
        lo, hi = (int(x, 16) for x in f[0].split("-"))
        start, perm, name = lo, f[1], " ".join(f[5:])
        size = (hi - lo) // 1024
    elif f[0] == "Rss:":
        k = kind()
        rss[k] = rss.get(k, 0) + int(f[1])
for k in sorted(rss):
    print(f"  {k:<50} {rss[k] / 1024:8.1f} MB")
PY
}
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$eng/status"; }
threads() { awk '/^Threads:/ {print $2}' "/proc/$eng/status"; }
echo "at the first full read: $(awk -v k="$(rss)" 'BEGIN {printf "%.1f", k / 1024}') MB, $(threads) threads"
split
sleep "${TOVANEL_IDLE_WAIT:-60}"
echo "${TOVANEL_IDLE_WAIT:-60} s later: $(awk -v k="$(rss)" 'BEGIN {printf "%.1f", k / 1024}') MB, $(threads) threads (goal: under 50 MB)"
split
