# Sourced by the bench scripts: the Release builds they run, the simulated
# console, and the web bench's server, each stopped when the script ends.
# The caller sets `top` (the source tree) and `name` (for its messages).

export CCACHE_BASEDIR="$top"
# The engine's update check goes to a closed port on this machine, never
# out to the service.
export TOVANEL_UPDATE_FEED=http://127.0.0.1:9/latest.json

work=$(mktemp -d)
bench_pids=()
bench_cleanup() {
  local i p
  # The last started first: the engine before the console it reads.
  for ((i = ${#bench_pids[@]} - 1; i >= 0; i--)); do
    p=${bench_pids[i]}
    kill -TERM "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap bench_cleanup EXIT

# Stops a process at the end with the others.
bench_owns() { bench_pids+=("$1"); }

# Builds the engine in Release in $build, unless ENGINE names one; sets
# `engine`.
bench_engine() {
  if [[ -n "${ENGINE:-}" ]]; then
    engine=$ENGINE
    return
  fi
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVANEL_TESTS=OFF >/dev/null
  cmake --build "$build" --target tovanel-engine -j "${TOVANEL_JOBS:-4}" >/dev/null
  engine="$build/cmd/tovanel/tovanel-engine"
}

# Starts the simulated console on 127.0.0.2 at the OSC and native ports
# given, and waits until it listens.
bench_sim() {
  "$engine" sim -listen "127.0.0.2:$1" -discovery "127.0.0.2:$2" >"$work/sim.log" 2>&1 &
  sim=$!
  bench_owns "$sim"
  for _ in $(seq 100); do grep -q "virtual WING on" "$work/sim.log" && break; sleep 0.05; done
  grep -q "virtual WING on" "$work/sim.log" || { cat "$work/sim.log"; echo "$name: the simulator didn't start"; exit 1; }
}

# Waits until the engine logging to $work/engine.log has read the whole
# console, as a page waits for it.
bench_read() {
  for _ in $(seq 2400); do grep -q 'msg="state: read complete"' "$work/engine.log" 2>/dev/null && break; sleep 0.05; done
  grep -q 'msg="state: read complete"' "$work/engine.log" || { tail -20 "$work/engine.log"; echo "$name: no full read"; exit 1; }
}

# Builds the bench target given in Release in $build; sets `bin`.
bench_tool() {
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVANEL_BENCH=ON -DTOVANEL_TESTS=OFF >/dev/null
  cmake --build "$build" --target "$1" -j "${TOVANEL_JOBS:-4}" >/dev/null
  bin=$(find "$build" -name "$1" -type f -perm -u+x | head -1)
}

# Builds web_bench in Release in $build and starts its server, run under
# the command given first (taskset and its options, or nothing); sets
# `admin`, `bare` and `asset`, its ports and a versioned asset's path,
# `bin` the bench and `server` its pid. The server runs until the script
# ends, or until the caller closes descriptor 3.
bench_web_server() {
  bench_tool web_bench
  mkfifo "$work/stdin"
  "$@" "$bin" serve "$work/ports" <"$work/stdin" &
  server=$!
  exec 3>"$work/stdin"  # the server runs until this closes
  trap 'exec 3>&- || true; wait '"$server"' 2>/dev/null || true; bench_cleanup' EXIT
  for _ in $(seq 100); do [[ -s $work/ports ]] && break; sleep 0.1; done
  read -r admin bare asset <"$work/ports"
}
