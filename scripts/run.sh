#!/usr/bin/env bash
# Sets up, builds the engine in release mode and runs it against the console
# simulator on this computer (deploy/example-sim.yaml). Ctrl-C stops both.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh"
build=${TOVANEL_RUN_BUILD:-$top/build/release}
export CCACHE_BASEDIR="$top"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVANEL_TESTS=OFF >/dev/null
. "$top/scripts/jobs.sh"
cmake --build "$build" -j "$(tovanel_jobs)" --target tovanel-engine
engine="$build/cmd/tovanel/tovanel-engine"

# The run's folder holds the configuration, the logs, backups and every
# other file the engine keeps. A configuration changed in the pages stays.
run=${TOVANEL_RUN_DIR:-$build/run}
mkdir -p "$run"
[[ -f "$run/config.yaml" ]] || cp "$top/deploy/example-sim.yaml" "$run/config.yaml"

sim_pid="" engine_pid="" interrupted=0
# Ctrl-C reaches this script only (background programs of a script ignore
# it): it asks the engine to stop, then the simulator follows.
trap 'interrupted=1; [[ -n "$engine_pid" ]] && kill -TERM "$engine_pid" 2>/dev/null' INT TERM
stop_sim() {
  kill -TERM "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
}

# The simulator first: the engine reads the whole console as it starts.
"$engine" sim -listen 127.0.0.2:2223 -discovery 127.0.0.2:2222 >"$run/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  grep -q "virtual WING on" "$run/sim.log" && break
  if [[ $interrupted == 1 ]] || ! kill -0 "$sim_pid" 2>/dev/null; then
    cat "$run/sim.log" >&2
    stop_sim
    echo "run: the simulator didn't start" >&2
    exit 1
  fi
  sleep 0.1
done
echo "run: $(grep -m1 "virtual WING on" "$run/sim.log")"

# The engine's log goes to the terminal and to engine.log, where the address
# of its pages is read: wherever the run folder's configuration has them.
: >"$run/engine.log"
(cd "$run" && exec "$engine" -config "$run/config.yaml" 2> >(tee -a "$run/engine.log" >&2)) &
engine_pid=$!
address=""
for _ in $(seq 600); do
  address=$(grep -m1 'admin UI listening' "$run/engine.log" | grep -o 'http://[^" ]*' || true)
  [[ -n $address ]] && break
  [[ $interrupted == 1 ]] || ! kill -0 "$engine_pid" 2>/dev/null && break
  sleep 0.1
done
if [[ -n $address ]]; then
  echo "run: Tovanel is at $address (its files are in $run; Ctrl-C stops it)"
else
  echo "run: Tovanel serves no pages (admin.listen in $run/config.yaml); its files are in $run; Ctrl-C stops it"
fi

# wait returns early when Ctrl-C interrupts it; wait again until the engine
# has really ended, then end the simulator.
status=0
while :; do
  if wait "$engine_pid"; then status=0; else status=$?; fi
  kill -0 "$engine_pid" 2>/dev/null || break
done
stop_sim
exit "$status"
