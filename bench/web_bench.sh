#!/usr/bin/env bash
# The admin web server's speed on loopback: wrk against GET /api/health,
# GET /api/status, GET /api/state?limit=500 (of about 30,000 cached values),
# the same 500 values through the MCP tool get (POST /mcp, goal: within 1.5x)
# and a versioned asset (the style sheet, plain and gzip) of the admin server
# and, as the baseline, the bare HTTP kit; then the event stream's fan-out to
# 1 and 100 browsers, and 100 meter streams against as many event streams.
#
#   bench/web_bench.sh [seconds per wrk run, default 10]
#
# Builds web_bench in Release in build/bench-web (TOVANEL_BENCH_BUILD to
# change). Everything runs on 127.0.0.1 and stops by itself.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
build=${TOVANEL_BENCH_BUILD:-$top/build/bench-web}
command -v wrk >/dev/null || { echo "web_bench: wrk is not installed (apt-get install wrk)"; exit 1; }
name=web_bench
. "$top/bench/lib.sh"
bench_web_server

run() {  # name url [wrk options]
  local out
  out=$(wrk -t2 -c32 -d"${secs}s" --latency "${@:3}" "$2")
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  printf '%-46s %12s req/s   p99 %s\n' "$1" "$rps" "$p99"
  # A run that got errors measured them, not the page.
  if grep -q 'Non-2xx\|Socket errors' <<<"$out"; then grep 'Non-2xx\|Socket errors' <<<"$out" | sed 's/^/    /'; fi
}
echo "wrk: 2 threads, 32 connections, ${secs} s each"
run "bare kit GET / (baseline)" "http://127.0.0.1:$bare/"
run "admin GET /api/health" "http://127.0.0.1:$admin/api/health"
run "admin GET /api/status" "http://127.0.0.1:$admin/api/status"
run "admin GET /api/state?limit=500" "http://127.0.0.1:$admin/api/state?limit=500"
run "admin GET /api/state?limit=500 (gzip)" "http://127.0.0.1:$admin/api/state?limit=500" -H "Accept-Encoding: gzip"
run "admin GET /api/state?prefix=/ch&limit=500" "http://127.0.0.1:$admin/api/state?prefix=/ch&limit=500"
# The same 500 values through the MCP tool get; goal: within 1.5x of the page
# with the same prefix.
cat >"$work/mcp.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get","arguments":{"prefix":"/ch","limit":500}}}'
LUA
run "admin POST /mcp tools/call get prefix, limit 500" "http://127.0.0.1:$admin/mcp" -s "$work/mcp.lua"
run "admin GET $asset" "http://127.0.0.1:$admin$asset"
run "admin GET $asset (gzip)" "http://127.0.0.1:$admin$asset" -H "Accept-Encoding: gzip"
exec 3>&-
wait "$server" || true
echo
"$bin" fanout 1 100
echo
"$bin" meters 100
