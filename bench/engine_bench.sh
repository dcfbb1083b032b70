#!/usr/bin/env bash
# The engine's start and stop against the console simulator on loopback:
#   - time from start to the first full read of the simulator's console,
#   - time from start to the first answer of GET /api/health,
#   - resident memory once the console is read,
#   - time from SIGTERM to the end of the process, idle and with one POST
#     whose body never completes (goal: 100 ms, printed as a ratio),
#   - the same start with a season's undo journal of 20 MB beside it: to
#     /api/health (goal: 50 ms) and to the first full read (goal: 2 s).
#
#   bench/engine_bench.sh [runs, default 5]
#
# Builds tovanel-engine in Release in build/bench-engine (TOVANEL_BENCH_BUILD
# to change; ENGINE names an engine already built instead), prints the
# median of the runs and compares it with the recorded baseline in
# bench/engine_bench.baseline. Everything runs on 127.0.0.2 (the
# simulator) and 127.0.0.1 (the engine) and stops by itself.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
build=${TOVANEL_BENCH_BUILD:-$top/build/bench-engine}
name=engine_bench
. "$top/bench/lib.sh"
bench_engine
command -v curl >/dev/null || { echo "engine_bench: curl is not installed (apt-get install curl)"; exit 1; }
# Ports away from the standard ones, so a console or engine on this computer
# is not disturbed.
osc_port=${TOVANEL_BENCH_OSC_PORT:-12223}
native_port=${TOVANEL_BENCH_NATIVE_PORT:-12222}
admin_port=${TOVANEL_BENCH_ADMIN_PORT:-18089}

bench_sim "$osc_port" "$native_port"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# A season of changes: 50,000 journal entries of about 400 bytes, 20 MB,
# copied beside each run that asks for it (a start compacts the journal).
python3 - "$work/season.jsonl" <<'PY'
import json, sys
with open(sys.argv[1], "w") as f:
    for i in range(1, 50001):
        ch = i % 40 + 1
        f.write(json.dumps({"id": i, "time": "2026-03-01T19:%02d:%02d.123456+01:00" % (i // 60 % 60, i % 60),
                            "actor": "ana", "reason": "Lead vocal a touch louder for the chorus, verse %d" % i,
                            "changes": [{"path": "/ch/%d/fdr" % ch, "before": -6.5, "before_display": "-6.5 dB",
                                         "after": -4.0, "after_display": "-4.0 dB"},
                                        {"path": "/ch/%d/mute" % ch, "before": 0, "after": 0}]},
                           separators=(",", ":")) + "\n")
PY

one_run() {  # run post journal: prints read_ms health_ms rss_kib stop_ms
  local dir="$work/run$1"
  mkdir -p "$dir"
  if [[ "${3:-0}" == 1 ]]; then cp "$work/season.jsonl" "$dir/journal.jsonl"; fi
  cat >"$dir/config.yaml" <<EOF
proxy: {answer_discovery: false}
console: {host: 127.0.0.2, osc_port: $osc_port, native_port: $native_port}
listeners:
  - {name: bench, address: 127.0.0.1, allow: [127.0.0.0/8]}
admin: {listen: "127.0.0.1:$admin_port"}
meters: {enabled: false}
assistant: {journal: $dir/journal.jsonl}
EOF
  local t0 pid health="" read="" rss stop
  t0=$(now_ms)
  "$engine" -config "$dir/config.yaml" -log "$dir/engine.log" &
  pid=$!
  local end=$((t0 + 120000))
  while [[ -z "$health" || -z "$read" ]]; do
    if [[ -z "$health" ]] && curl -sf -o /dev/null "http://127.0.0.1:$admin_port/api/health"; then
      health=$(($(now_ms) - t0))
    fi
    if [[ -z "$read" ]] && grep -q 'msg="state: read complete"' "$dir/engine.log" 2>/dev/null; then
      read=$(($(now_ms) - t0))
    fi
    if (($(now_ms) > end)) || ! kill -0 "$pid" 2>/dev/null; then
      echo "engine_bench: the engine didn't get there:" >&2
      cat "$dir/engine.log" >&2
      kill -KILL "$pid" 2>/dev/null || true
      exit 1
    fi
    sleep 0.005
  done
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  local s0 post=""
  if [[ "$2" == 1 ]]; then
    # A request whose body is still coming when the stop arrives.
    exec {post}<>"/dev/tcp/127.0.0.1/$admin_port"
    printf 'POST /api/units HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{"units":' >&"$post"
    sleep 0.2  # the handler is reading the body by then
  fi
  s0=$(now_ms)
  kill -TERM "$pid"
  wait "$pid" || { echo "engine_bench: the engine ended with an error" >&2; cat "$dir/engine.log" >&2; exit 1; }
  stop=$(($(now_ms) - s0))
  [[ -n "$post" ]] && exec {post}>&-
  echo "$read $health $rss $stop"
}

results=()
posts=()
journals=()
for i in $(seq "$runs"); do
  results+=("$(one_run "$i" 0)")
  posts+=("$(one_run "p$i" 1)")
  journals+=("$(one_run "j$i" 0 1)")
done

median() {  # column
  printf '%s\n' "${results[@]}" | awk -v c="$1" '{print $c}' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}
read_ms=$(median 1)
health_ms=$(median 2)
rss_kib=$(median 3)
stop_ms=$(median 4)
post_stop_ms=$(printf '%s\n' "${posts[@]}" | awk '{print $4}' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
of_journal() {  # column
  printf '%s\n' "${journals[@]}" | awk -v c="$1" '{print $c}' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}
journal_read_ms=$(of_journal 1)
journal_health_ms=$(of_journal 2)

baseline="$top/bench/engine_bench.baseline"
base() { [[ -f "$baseline" ]] && awk -F= -v k="$1" '$1 == k {print $2}' "$baseline" || true; }
row() {  # label value unit key
  local b
  b=$(base "$4")
  if [[ -n "$b" ]]; then
    printf '%-44s %8s %-4s (baseline %s %s)\n' "$1" "$2" "$3" "$b" "$3"
  else
    printf '%-44s %8s %s\n' "$1" "$2" "$3"
  fi
}
echo "tovanel-engine against the simulator, median of $runs runs:"
row "start to the first full read of the console" "$read_ms" ms read_ms
row "start to the first answer of /api/health" "$health_ms" ms health_ms
row "resident memory after the full read" "$rss_kib" KiB rss_kib
row "SIGTERM to the end of the process" "$stop_ms" ms stop_ms
row "SIGTERM with an unfinished POST" "$post_stop_ms" ms post_stop_ms
awk -v t="$post_stop_ms" 'BEGIN {printf "%-44s %8.2fx of the 100 ms goal\n", "  against its goal", t / 100}'
row "with a 20 MB journal: start to /api/health" "$journal_health_ms" ms journal_health_ms
awk -v t="$journal_health_ms" 'BEGIN {printf "%-44s %8.2fx of the 50 ms goal\n", "  against its goal", t / 50}'
row "with a 20 MB journal: start to the full read" "$journal_read_ms" ms journal_read_ms
awk -v t="$journal_read_ms" 'BEGIN {printf "%-44s %8.2fx of the 2 s goal\n", "  against its goal", t / 2000}'
awk -v t="$read_ms" 'BEGIN {printf "%-44s %8.2fx of the 2 s goal\n", "  the full read against its goal", t / 2000}'
