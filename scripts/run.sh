#!/usr/bin/env bash
# Sets up, builds the engine in release mode and runs it against the console
# simulator on this computer (deploy/example-sim.yaml; the simulator holds the
# small band of deploy/example-band.json). Ctrl-C stops both.
#
# TOVANEL_RUN_DIR: the run's folder (default build/release/run);
# TOVANEL_RUN_ENGINE: an engine built already, run as it is (no set-up, no
# build), as the test of this script does.
#
# Where things answer, so that a second person on this computer can run
# beside the first (with a run folder of their own and other addresses):
# TOVANEL_RUN_SIM_HOST: the simulator's address (default 127.0.0.2);
# TOVANEL_RUN_SIM_OSC_PORT, TOVANEL_RUN_SIM_NATIVE_PORT: its OSC port (UDP,
#   default 2223) and its native protocol and discovery port (TCP and UDP,
#   default 2222);
# TOVANEL_RUN_LISTEN: where apps reach Tovanel's virtual console, at the
#   simulator's ports (default 127.0.0.1);
# TOVANEL_RUN_ADMIN: where the Tovanel pages are (default 127.0.0.1:8089).
# The run folder's config.yaml is made from deploy/example-sim.yaml the first
# time; at every run its console lines are set to where this run's simulator
# answers, and its listener's address and its pages' address to
# TOVANEL_RUN_LISTEN and TOVANEL_RUN_ADMIN when they are given. Those lines
# alone change: anything else the pages saved in it stays.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

# What this run's addresses are, checked before anything starts.
for name in TOVANEL_RUN_SIM_HOST TOVANEL_RUN_LISTEN TOVANEL_RUN_ADMIN; do
  value=${!name:-}
  if [[ ! $value =~ ^[A-Za-z0-9.:-]*$ ]]; then
    echo "run: $name is \"$value\": give it an address of this computer, such as 127.0.0.3" >&2
    exit 2
  fi
done
for name in TOVANEL_RUN_SIM_OSC_PORT TOVANEL_RUN_SIM_NATIVE_PORT; do
  value=${!name:-}
  if [[ -n $value ]] && ! { [[ $value =~ ^[0-9]{1,5}$ ]] && ((10#$value >= 1 && 10#$value <= 65535)); }; then
    echo "run: $name is \"$value\": give it a port from 1 to 65535" >&2
    exit 2
  fi
done
sim_host=${TOVANEL_RUN_SIM_HOST:-127.0.0.2}
sim_osc_port=$((10#${TOVANEL_RUN_SIM_OSC_PORT:-2223}))
sim_native_port=$((10#${TOVANEL_RUN_SIM_NATIVE_PORT:-2222}))
listen=${TOVANEL_RUN_LISTEN:-127.0.0.1}
admin=${TOVANEL_RUN_ADMIN:-127.0.0.1:8089}
sim_osc=$sim_host:$sim_osc_port
sim_native=$sim_host:$sim_native_port
build=${TOVANEL_RUN_BUILD:-$top/build/release}

# The run's folder holds the configuration, the logs, backups and every
# other file the engine keeps. A configuration changed in the pages stays.
run=${TOVANEL_RUN_DIR:-$build/run}
mkdir -p "$run"

# One run per folder: a second would find the first one's ports taken and
# write over its logs. The lock is held by this script and everything it
# starts, so it is free again once the last of them has ended.
exec 9>>"$run/run.lock"
if ! flock -n 9; then
  at=$(cat "$run/address" 2>/dev/null || true)
  echo "run: Tovanel is already running at ${at:-the address it is starting on} (its files are in $run): use that" \
    "one, or stop it with Ctrl-C where it runs" >&2
  exit 1
fi
rm -f "$run/address"

if [[ -n ${TOVANEL_RUN_ENGINE:-} ]]; then
  engine=$TOVANEL_RUN_ENGINE
else
  "$top/scripts/setup.sh"
  export CCACHE_BASEDIR="$top"
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVANEL_TESTS=OFF >/dev/null
  . "$top/scripts/jobs.sh"
  cmake --build "$build" -j "$(tovanel_jobs)" --target tovanel-engine
  engine="$build/cmd/tovanel/tovanel-engine"
fi
# The configuration with this run's addresses; with the defaults, the
# example as it is. Ports other than a console's are written beside the
# console's host. A run that failed (its simulator's address was taken) left
# the file with the addresses it had then: the next run's are written in.
from="$run/config.yaml"
[[ -f $from ]] || from="$top/deploy/example-sim.yaml"
awk -v host="$sim_host" -v osc="$sim_osc_port" -v native="$sim_native_port" \
  -v listen="${TOVANEL_RUN_LISTEN:-}" -v admin="${TOVANEL_RUN_ADMIN:-}" '
  # The first reading notes which console ports the file names already.
  FNR == NR {
    if ($0 ~ /^[A-Za-z_]/) { section = $0; sub(/:.*/, "", section) }
    if (section == "console" && $0 ~ /^  osc_port:/) has_osc = 1
    if (section == "console" && $0 ~ /^  native_port:/) has_native = 1
    next
  }
  FNR == 1 { section = "" }
  /^[A-Za-z_]/ { section = $0; sub(/:.*/, "", section) }
  section == "console" && /^  host:/ {
    print "  host: " host
    if (!has_osc && osc != 2223) print "  osc_port: " osc
    if (!has_native && native != 2222) print "  native_port: " native
    next
  }
  section == "console" && /^  osc_port:/ { print "  osc_port: " osc; next }
  section == "console" && /^  native_port:/ { print "  native_port: " native; next }
  section == "listeners" && /^    address:/ && listen != "" && !listened { print "    address: " listen; listened = 1; next }
  section == "admin" && /^  listen:/ && admin != "" { print "  listen: " admin; next }
  { print }
' "$from" "$from" >"$run/config.yaml.tmp"
if cmp -s "$run/config.yaml.tmp" "$run/config.yaml"; then
  rm -f "$run/config.yaml.tmp"
else
  mv "$run/config.yaml.tmp" "$run/config.yaml"
fi

sim_pid="" engine_pid="" tee_pid="" interrupted=0
pipe="$run/engine.pipe"
# Ctrl-C reaches this script only (background programs of a script ignore
# it): it asks the engine to stop, then the simulator follows.
trap 'interrupted=1; [[ -n "$engine_pid" ]] && kill -TERM "$engine_pid" 2>/dev/null' INT TERM
stop_sim() {
  kill -TERM "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
}
# The engine's last lines, for a person to read what it said.
last_lines() {
  if [[ -s "$run/engine.log" ]]; then
    tail -n "${1:-8}" "$run/engine.log" | sed 's/^/  /' >&2
  else
    echo "  (it wrote nothing)" >&2
  fi
}

# The simulator first: the engine reads the whole console as it starts.
"$engine" sim -listen "$sim_osc" -discovery "$sim_native" -values "$top/deploy/example-band.json" \
  >"$run/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  grep -q "virtual WING on" "$run/sim.log" && break
  if [[ $interrupted == 1 ]]; then
    stop_sim
    exit 130
  fi
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    sed 's/^/  /' "$run/sim.log" >&2
    stop_sim
    if grep -q "address already in use" "$run/sim.log"; then
      echo "run: the simulator's address $sim_osc or $sim_native is taken: a simulator or Tovanel of another run" \
        "(scripts/run.sh in another folder) is running; stop it first, or give this run other addresses" \
        "(TOVANEL_RUN_SIM_HOST and the others this script's first lines name)" >&2
    else
      echo "run: the simulator didn't start (its words are above, and in $run/sim.log)" >&2
    fi
    exit 1
  fi
  sleep 0.1
done
echo "run: $(grep -m1 "virtual WING on" "$run/sim.log")"
if grep -q "values set from" "$run/sim.log"; then echo "run: $(grep -m1 "values set from" "$run/sim.log")"; fi

# The engine's log goes to the terminal and to engine.log, where the address
# of its pages is read: wherever the run folder's configuration has them.
# tee reads it through a pipe of its own, so it outlives a Ctrl-C and passes
# on what the engine says while it stops.
: >"$run/engine.log"
rm -f "$pipe"
mkfifo "$pipe"
(trap '' INT TERM && exec tee -a "$run/engine.log" <"$pipe" >&2) &
tee_pid=$!
(cd "$run" && exec "$engine" -config "$run/config.yaml" 2>"$pipe") &
engine_pid=$!
address=""
for _ in $(seq 600); do
  address=$(grep -m1 'admin UI listening' "$run/engine.log" | grep -o 'http://[^" ]*' || true)
  [[ -n $address ]] && break
  [[ $interrupted == 1 ]] || ! kill -0 "$engine_pid" 2>/dev/null && break
  sleep 0.1
done

# Waits for the engine to end (wait returns early when Ctrl-C interrupts
# it), then for the rest of its log; its exit status.
wait_engine() {
  local status=0
  while :; do
    if wait "$engine_pid"; then status=0; else status=$?; fi
    kill -0 "$engine_pid" 2>/dev/null || break
  done
  wait "$tee_pid" 2>/dev/null || true
  rm -f "$pipe" "$run/address"
  return "$status"
}

if [[ -n $address ]]; then
  echo "$address" >"$run/address"
  echo "run: Tovanel is at $address (its files are in $run; Ctrl-C stops it)"
elif kill -0 "$engine_pid" 2>/dev/null && [[ $interrupted == 0 ]]; then
  echo "run: Tovanel runs but serves no pages: admin.listen in $run/config.yaml is off; its files are in $run;" \
    "Ctrl-C stops it"
fi

status=0
wait_engine || status=$?
stop_sim
if [[ $interrupted == 1 ]]; then
  exit "$status"
fi
# The engine ended by itself: say so, and why, rather than leave the last
# announcement standing.
if [[ $status == 0 ]]; then
  echo "run: Tovanel stopped: something other than Ctrl-C here asked it to. Its last words:" >&2
  last_lines 3
  exit 0
fi
if [[ -z $address ]]; then
  echo "run: Tovanel stopped before its pages were up (exit status $status). Its last words:" >&2
else
  echo "run: Tovanel stopped (exit status $status). Its last words:" >&2
fi
last_lines 8
echo "run: the setting they name is in $run/config.yaml: change it there, then run scripts/run.sh again" >&2
exit "$status"
