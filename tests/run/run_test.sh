#!/usr/bin/env bash
# scripts/run.sh as a newcomer meets it, driven with an engine already built
# (TOVANEL_RUN_ENGINE) in a network of the test's own (unshare -rn), where
# loopback is the only interface, so the script's own fixed addresses
# (127.0.0.1:8089, the simulator on 127.0.0.2) are this test's alone:
#
#   tests/run/run_test.sh ENGINE SOURCE_DIR WORKDIR
#
# A good run says where Tovanel is, a second one is refused with that
# address and leaves the first one's logs alone, a second person's run in
# a folder of its own fails at the first one's addresses and then, at
# addresses of its own (the script's TOVANEL_RUN_* variables), runs beside
# it, each with its console's meters,
# and Ctrl-C to the whole
# process group (as a terminal sends it) ends both with the engine's last
# words on the terminal and in engine.log. An engine that ends by itself on
# a mistyped setting or a taken port is said to have stopped, with its last
# lines and the file to change. Every wait is bounded: the test ends by itself.
set -euo pipefail
engine=${1:?usage: run_test.sh ENGINE SOURCE_DIR WORKDIR}
top=${2:?usage: run_test.sh ENGINE SOURCE_DIR WORKDIR}
work=${3:?usage: run_test.sh ENGINE SOURCE_DIR WORKDIR}

if [[ ${RUN_TEST_INSIDE:-} != 1 ]]; then
  if ! unshare -rn true 2>/dev/null; then
    if [[ -n ${TOVANEL_CI:-} ]]; then
      echo "run_script: failed: this machine gives the test no network namespace of its own (unshare -rn)"
      exit 1
    fi
    echo "run_script: skipped: this machine gives the test no network namespace of its own (unshare -rn)"
    exit 77
  fi
  rm -rf "$work"
  mkdir -p "$work"
  RUN_TEST_INSIDE=1 exec unshare -rn "$0" "$engine" "$top" "$work"
fi

ip link set lo up
# The engine's calls out go to a closed port of this namespace.
export TOVANEL_RUN_ENGINE=$engine TOVANEL_UPDATE_FEED=http://127.0.0.1:9/latest.json \
  TOVANEL_UPDATE_RELEASES=http://127.0.0.1:9/releases.json TOVANEL_TELEMETRY_URL=http://127.0.0.1:9/

# Every process group this test started, ended whatever way the test ends:
# a failure leaves no engine, simulator or port holder behind.
groups=()
cleanup() {
  local g
  for g in "${groups[@]}"; do kill -TERM -- -"$g" 2>/dev/null || true; done
  sleep 1
  for g in "${groups[@]}"; do kill -KILL -- -"$g" 2>/dev/null || true; done
}
trap cleanup EXIT

fail() {
  echo "run_script: FAILED: $*"
  for f in "$work"/*.out; do
    [[ -f $f ]] && { echo "---- $f"; tail -n 40 "$f"; }
  done
  exit 1
}
# waits (at most $3 seconds) until file $1 holds text $2
wait_for() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no \"$2\" in $1 after $3 s"
}
has() { grep -qF -- "$2" "$1" || fail "$1 lacks: $2"; }
# waits (at most $2 seconds) for process $1 to end; its exit status in $ended
wait_end() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    if ! kill -0 "$1" 2>/dev/null; then
      ended=0
      wait "$1" || ended=$?
      return 0
    fi
    sleep 0.1
  done
  kill -KILL -- -"$1" 2>/dev/null || true
  fail "process $1 still running after $2 s"
}
# the lock of a run folder is free: nothing that run started is left
nothing_left() { flock -n "$1/run.lock" true || fail "something of the run in $1 is still running"; }
# the engine whose pages are at $1 (host:port) has live meters within 30 s
meters_live() {
  python3 - "$1" <<'PY' || fail "no live meters from the engine at $1"
import json, sys, time, urllib.request
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
end = time.time() + 30
while time.time() < end:
    try:
        with opener.open(f"http://{sys.argv[1]}/api/stage/meters", timeout=5) as r:
            if json.load(r).get("live"):
                sys.exit(0)
    except (OSError, ValueError):
        pass
    time.sleep(0.2)
sys.exit(1)
PY
}

# Each run in a process group of its own, as a terminal starts it: without
# job control a script's background programs ignore SIGINT, and Ctrl-C would
# reach the engine alone, never the script.
set -m

# ---- A good run, a second one, and Ctrl-C ----
good=$work/good
export TOVANEL_RUN_DIR=$good
"$top/scripts/run.sh" >"$work/good.out" 2>&1 <&- &
first=$!
groups+=("$first")
wait_for "$work/good.out" "run: Tovanel is at http://127.0.0.1:8089/" 120
has "$work/good.out" "values set from $top/deploy/example-band.json"
cmp -s "$good/config.yaml" "$top/deploy/example-sim.yaml" || fail "the run's first configuration isn't the example's"
before=$(md5sum "$good/sim.log")
second=0
"$top/scripts/run.sh" >"$work/second.out" 2>&1 || second=$?
[[ $second == 1 ]] || fail "a second run ended with $second"
has "$work/second.out" "run: Tovanel is already running at http://127.0.0.1:8089/ (its files are in $good)"
[[ $(md5sum "$good/sim.log") == "$before" ]] || fail "the second run wrote over the first one's sim.log"

# A second person's run beside the first one: at the default addresses it
# fails, the simulator's being taken, and asks for addresses of its own...
other=$work/other
failed=0
TOVANEL_RUN_DIR=$other "$top/scripts/run.sh" >"$work/other-failed.out" 2>&1 <&- || failed=$?
[[ $failed == 1 ]] || fail "a run at the first one's addresses ended with $failed"
has "$work/other-failed.out" "run: the simulator's address 127.0.0.2:2223 or 127.0.0.2:2222 is taken"
has "$work/other-failed.out" "give this run other addresses (TOVANEL_RUN_SIM_HOST"
# ...which the next run in the same folder takes, changing only their lines
# of the configuration the failed one left (a name set since stays).
sed -i 's/^  name: Tovanel$/  name: Second person/' "$other/config.yaml"
TOVANEL_RUN_DIR=$other TOVANEL_RUN_SIM_HOST=127.0.0.3 TOVANEL_RUN_SIM_OSC_PORT=3223 TOVANEL_RUN_SIM_NATIVE_PORT=3222 \
  TOVANEL_RUN_LISTEN=127.0.0.4 TOVANEL_RUN_ADMIN=127.0.0.1:8189 "$top/scripts/run.sh" >"$work/other.out" 2>&1 <&- &
beside=$!
groups+=("$beside")
wait_for "$work/other.out" "run: Tovanel is at http://127.0.0.1:8189/" 120
has "$work/other.out" "run: virtual WING on 127.0.0.3:3223 "
has "$other/sim.log" "native protocol (meters and WING Edit's control channel) on tcp 127.0.0.3:3222"
for line in "  host: 127.0.0.3" "  osc_port: 3223" "  native_port: 3222" "    address: 127.0.0.4" \
  "  listen: 127.0.0.1:8189"; do
  has "$other/config.yaml" "$line"
done
addresses='^  (host|osc_port|native_port|listen): |^    address: '
diff <(grep -vE "$addresses" "$other/config.yaml") \
  <(grep -vE "$addresses" "$top/deploy/example-sim.yaml" | sed 's/^  name: Tovanel$/  name: Second person/') ||
  fail "the run changed more of $other/config.yaml than its addresses"
has "$other/engine.log" 'msg="osc relay listening" listener=this-computer/osc address=127.0.0.4:3223 upstream=127.0.0.3:3223'
meters_live 127.0.0.1:8089
meters_live 127.0.0.1:8189
kill -INT -- -"$beside"
wait_end "$beside" 30
[[ $ended == 0 ]] || fail "Ctrl-C ended the second person's run with $ended"
nothing_left "$other"
# A mistyped address is said before anything starts.
mistyped=0
TOVANEL_RUN_DIR=$work/mistyped TOVANEL_RUN_SIM_OSC_PORT=22x3 "$top/scripts/run.sh" >"$work/mistyped.out" 2>&1 || mistyped=$?
[[ $mistyped == 2 ]] || fail "a mistyped port ended the run with $mistyped"
has "$work/mistyped.out" 'run: TOVANEL_RUN_SIM_OSC_PORT is "22x3": give it a port from 1 to 65535'
[[ ! -e $work/mistyped ]] || fail "a mistyped port left a run folder"
# Ctrl-C, as a terminal sends it: to every process of the group.
kill -INT -- -"$first"
wait_end "$first" 30
[[ $ended == 0 ]] || fail "Ctrl-C ended the run with $ended"
has "$work/good.out" 'msg="tovanel stopped"'
if grep -qF "something other than Ctrl-C" "$work/good.out"; then fail "Ctrl-C taken for a stop from elsewhere"; fi
has "$good/engine.log" 'msg="tovanel stopped"'
nothing_left "$good"
echo "run_script: a good run, a second one refused with the first one's address, a second person's beside it with" \
  "the meters of each, Ctrl-C with the last words kept"

# ---- An engine that stops by itself ----
# stopped NAME CONFIG TEXT...: a run on that configuration ends by itself,
# saying so with the engine's own words and the file to change.
stopped() {
  local name=$1 config=$2
  shift 2
  local dir=$work/$name
  mkdir -p "$dir"
  printf '%s' "$config" >"$dir/config.yaml"
  TOVANEL_RUN_DIR=$dir "$top/scripts/run.sh" >"$work/$name.out" 2>&1 <&- &
  local pid=$!
  groups+=("$pid")
  wait_end "$pid" 120
  [[ $ended != 0 ]] || fail "$name: the run ended with 0"
  has "$work/$name.out" "run: Tovanel stopped before its pages were up (exit status $ended). Its last words:"
  for text in "$@"; do has "$work/$name.out" "$text"; done
  has "$work/$name.out" "run: the setting they name is in $dir/config.yaml: change it there"
  if grep -qF "run: Tovanel is at" "$work/$name.out"; then fail "$name: the run said the pages were up"; fi
  nothing_left "$dir"
  echo "run_script: $name: stopped, with the engine's words and the file to change"
}
example=$(cat "$top/deploy/example-sim.yaml")
stopped typo "${example/admin:/admn:}" \
  "admn isn't a setting Tovanel knows: did you mean admin?"

# A program of someone else's on the pages' port.
python3 -c 'import socket,time; s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("127.0.0.1", 8089)); s.listen(); time.sleep(300)' &
holder=$!
groups+=("$holder")
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/8089) 2>/dev/null && break; sleep 0.1; done
stopped taken "$example" \
  "admin.listen \\\"127.0.0.1:8089\\\": the port 8089 is in use by another program on this computer: stop that program," \
  "or give admin.listen another port"
kill "$holder"
wait "$holder" 2>/dev/null || true
echo "run_script: passed"
