#!/usr/bin/env bash
# A crowd at the browser console, on loopback: the engine runs against the
# console simulator with 1,024 descriptors (soft and hard, as a service gets
# without LimitNOFILE), and bench/consolecrowd_bench.cpp opens 500
# WebSockets from one login while an ordinary page is asked, then logs out
# with the login's sessions open (goals: the page answered, p50 under 5 ms;
# the logout at once).
#
#   bench/console_crowd.sh
#
# Builds tovanel-engine and the bench in Release in build/bench-engine
# (TOVANEL_BENCH_BUILD to change; ENGINE names an engine already built, to
# compare an older one). Everything runs on 127.0.0.x and stops by itself.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVANEL_BENCH_BUILD:-$top/build/bench-engine}
name=console_crowd
. "$top/bench/lib.sh"
bench_engine
TOVANEL_JOBS=${TOVANEL_JOBS:-3} bench_tool consolecrowd_bench
command -v prlimit >/dev/null || { echo "console_crowd: prlimit is not installed (apt-get install util-linux)"; exit 1; }
osc_port=${TOVANEL_BENCH_OSC_PORT:-12523}
native_port=${TOVANEL_BENCH_NATIVE_PORT:-12522}
admin_port=${TOVANEL_BENCH_ADMIN_PORT:-18389}
web_port=${TOVANEL_BENCH_WEB_PORT:-18390}

bench_sim "$osc_port" "$native_port"
hash=$(printf 'crowd-pass\n' | "$engine" -hash-password)
cat >"$work/config.yaml" <<CFG
proxy: {answer_discovery: false}
console: {host: 127.0.0.2, osc_port: $osc_port, native_port: $native_port}
listeners:
  - {name: crowd, address: 127.0.0.3, allow: [127.0.0.0/8]}
admin: {listen: "127.0.0.1:$admin_port"}
web: {listen: "127.0.0.1:$web_port", tls: false}
users: [{name: ana, role: operator, login: {password_hash: '$hash'}}]
meters: {enabled: false}
CFG
prlimit --nofile=1024:1024 -- "$engine" -config "$work/config.yaml" -log "$work/engine.log" &
bench_owns $!
# The WebSocket is opened once the console is read, as a browser's page waits.
bench_read
grep 'msg=descriptors' "$work/engine.log" || true
"$bin" "127.0.0.1:$admin_port" "127.0.0.1:$web_port" ana crowd-pass 500
echo "accept failures logged by the engine: $(grep -c 'accept failed' "$work/engine.log" || true)"
