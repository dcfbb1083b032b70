#!/usr/bin/env bash
# The admin web server against the bare HTTP kit, side by side in one run:
# wrk runs taken in turns (the bare kit, then each page of the admin
# server, then the bare kit again), so that a change in the machine's load
# falls on the pages and on their baseline alike. Each round prints every
# run's requests a second and p99, and each page's ratio to the bare kit's
# runs either side of it. Goals: GET /api/health at least 0.95 times the bare
# kit; the state page (GET /api/state?limit=500) at least 5,000 requests a
# second with p99 under 20 ms with the server on 4 cores.
#
#   bench/web_pairs.sh [seconds per run, default 5] [rounds, default 3]
#
# SERVER_CPUS (default 0-3) pins the server with taskset, WRK_CPUS (default
# 4-7) the load; WRK_THREADS and WRK_CONNS (default 2 and 32) shape the
# load. Builds web_bench in Release in build/bench-web
# (TOVANEL_BENCH_BUILD to change). Everything runs on 127.0.0.1.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-5}
rounds=${2:-3}
server_cpus=${SERVER_CPUS:-0-3}
wrk_cpus=${WRK_CPUS:-4-7}
threads=${WRK_THREADS:-2}
conns=${WRK_CONNS:-32}
build=${TOVANEL_BENCH_BUILD:-$top/build/bench-web}
command -v wrk >/dev/null || { echo "web_pairs: wrk is not installed (apt-get install wrk)"; exit 1; }
command -v taskset >/dev/null || { echo "web_pairs: taskset is not installed (util-linux)"; exit 1; }
name=web_pairs
. "$top/bench/lib.sh"
bench_web_server taskset -c "$server_cpus"

# One wrk run: prints "requests/s p99-in-ms".
measure() {
  local out rps p99
  out=$(taskset -c "$wrk_cpus" wrk -t"$threads" -c"$conns" -d"${secs}s" --latency "$1")
  if grep -q 'Non-2xx\|Socket errors' <<<"$out"; then grep 'Non-2xx\|Socket errors' <<<"$out" | sed 's/^/    /' >&2; fi
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; print v}' <<<"$out")
  echo "$rps $p99"
}

echo "machine load average: $(cut -d' ' -f1-3 /proc/loadavg); server on cpus $server_cpus, wrk on $wrk_cpus"
echo "wrk: $threads threads, $conns connections, ${secs} s a run, $rounds rounds"
pages=("/api/health" "/api/state?limit=500")
for r in $(seq "$rounds"); do
  echo "round $r:"
  read -r before before_p99 < <(measure "http://127.0.0.1:$bare/")
  printf '  %-28s %10.0f req/s  p99 %7.2f ms\n' "bare kit GET /" "$before" "$before_p99"
  for page in "${pages[@]}"; do
    read -r rps p99 < <(measure "http://127.0.0.1:$admin$page")
    read -r after after_p99 < <(measure "http://127.0.0.1:$bare/")
    ratio=$(awk -v a="$rps" -v b="$before" -v c="$after" 'BEGIN {printf "%.3f", a / ((b + c) / 2)}')
    printf '  %-28s %10.0f req/s  p99 %7.2f ms  %sx the bare kit around it\n' "admin GET $page" "$rps" "$p99" "$ratio"
    printf '  %-28s %10.0f req/s  p99 %7.2f ms\n' "bare kit GET /" "$after" "$after_p99"
    before=$after
  done
  echo "  load average now: $(cut -d' ' -f1-3 /proc/loadavg)"
done
