#!/usr/bin/env bash
# A season in half an hour: the engine against the console simulator on
# loopback under a mixed load, printing its resident memory, threads and open
# descriptors every 30 s. The goal: memory flat (within 5 %) after the first
# 5 minutes; the end prints the highest reading after those 5 minutes
# against the reading at 5 minutes.
#
# The load, all on this machine (the engine on 127.0.0.1, the simulator on
# 127.0.0.2, the listener on 127.0.0.3) and bounded in time:
#   - 32 OSC apps, together 5,000 messages a second (fader writes and reads);
#   - 20 live event streams;
#   - an MCP client setting a fader and undoing it, by turns, once a second;
#   - page reads (status, state values, recent changes) every second;
#   - 4 native (editor) sessions, each sending a few bytes every 2 s.
#
#   bench/soak.sh [minutes, default 30]
#
# Builds tovanel-engine in Release in build/bench-engine (TOVANEL_BENCH_BUILD
# to change). What the engine's idle memory is made of: bench/MEMORY.md.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:-30}
build=${TOVANEL_BENCH_BUILD:-$top/build/bench-engine}
name=soak
. "$top/bench/lib.sh"
bench_engine
osc_port=${TOVANEL_BENCH_OSC_PORT:-12323}
native_port=${TOVANEL_BENCH_NATIVE_PORT:-12322}
admin_port=${TOVANEL_BENCH_ADMIN_PORT:-18189}

bench_sim "$osc_port" "$native_port"

cat >"$work/config.yaml" <<CFG
proxy: {answer_discovery: false}
console: {host: 127.0.0.2, osc_port: $osc_port, native_port: $native_port}
listeners:
  - {name: soak, address: 127.0.0.3, allow: [127.0.0.0/8]}
admin: {listen: "127.0.0.1:$admin_port"}
meters: {enabled: false}
assistant: {journal: $work/journal.jsonl}
CFG
"$engine" -config "$work/config.yaml" -log "$work/engine.log" &
eng=$!
bench_owns "$eng"
bench_read

python3 - "$eng" "$minutes" "$admin_port" "$osc_port" "$native_port" <<'PY'
import http.client, json, os, socket, struct, sys, threading, time

pid, minutes, admin, osc_port, native_port = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
end = time.monotonic() + minutes * 60
stop = threading.Event()
counts = {"osc": 0, "events": 0, "mcp": 0, "mcp_errors": 0, "pages": 0, "native": 0}
lock = threading.Lock()

def count(k, n=1):
    with lock:
        counts[k] += n

def osc(address, *floats):
    def pad(b):
        return b + b"\0" * (4 - len(b) % 4)
    tags = "," + "f" * len(floats)
    return pad(address.encode()) + pad(tags.encode()) + b"".join(struct.pack(">f", f) for f in floats)

def apps(first, n, per_second):
    socks = []
    for i in range(n):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        s.setblocking(False)
        socks.append(s)
    step = 1.0 / per_second
    t = time.monotonic()
    k = 0
    while not stop.is_set():
        s = socks[k % n]
        ch = (first + k) % 40 + 1
        msg = osc(f"/ch/{ch}/fdr", -10.0 - (k % 20)) if k % 2 == 0 else osc(f"/ch/{ch}/fdr")
        try:
            s.sendto(msg, ("127.0.0.3", osc_port))
            count("osc")
        except BlockingIOError:
            pass
        for r in socks[k % n: k % n + 1]:
            try:
                while r.recv(65536):
                    pass
            except (BlockingIOError, OSError):
                pass
        k += 1
        t += step
        d = t - time.monotonic()
        if d > 0:
            time.sleep(d)
        elif d < -1:
            t = time.monotonic()

def stream():
    while not stop.is_set():
        try:
            c = http.client.HTTPConnection("127.0.0.1", admin, timeout=5)
            c.request("GET", "/api/events")
            r = c.getresponse()
            while not stop.is_set():
                line = r.fp.readline()
                if not line:
                    break
                if line.startswith(b"event:"):
                    count("events")
        except (OSError, http.client.HTTPException):
            time.sleep(0.5)

def mcp():
    h = {"Content-Type": "application/json", "Accept": "application/json, text/event-stream",
         "MCP-Protocol-Version": "2025-06-18"}
    n = 0
    while not stop.is_set():
        n += 1
        if n % 2:
            call = {"name": "set", "arguments": {"reason": "soak", "changes": [{"path": "/ch/33/fdr", "value": -10 - n % 7}]}}
        else:
            call = {"name": "undo", "arguments": {"force": True}}
        body = json.dumps({"jsonrpc": "2.0", "id": n, "method": "tools/call", "params": call})
        try:
            c = http.client.HTTPConnection("127.0.0.1", admin, timeout=10)
            c.request("POST", "/mcp", body, h)
            r = c.getresponse()
            data = r.read()
            ok = r.status == 200 and b'"isError":true' not in data
            count("mcp" if ok else "mcp_errors")
            c.close()
        except (OSError, http.client.HTTPException):
            count("mcp_errors")
        stop.wait(1)

def pages():
    while not stop.is_set():
        for p in ("/api/status", "/api/state/values", "/api/changes?limit=20"):
            try:
                c = http.client.HTTPConnection("127.0.0.1", admin, timeout=10)
                c.request("GET", p)
                c.getresponse().read()
                c.close()
                count("pages")
            except (OSError, http.client.HTTPException):
                pass
        stop.wait(1)

def native():
    while not stop.is_set():
        try:
            s = socket.create_connection(("127.0.0.3", native_port), timeout=5)
            s.settimeout(0.2)
            while not stop.is_set():
                s.sendall(b"\xdf\xd1\x00")
                count("native")
                try:
                    s.recv(65536)
                except socket.timeout:
                    pass
                stop.wait(2)
            s.close()
        except OSError:
            stop.wait(1)

def reading():
    status = open(f"/proc/{pid}/status").read()
    get = lambda k: int(next(l.split()[1] for l in status.splitlines() if l.startswith(k)))
    return get("VmRSS:"), get("Threads:"), len(os.listdir(f"/proc/{pid}/fd"))

threads = [threading.Thread(target=apps, args=(i * 8, 8, 1250), daemon=True) for i in range(4)]
threads += [threading.Thread(target=stream, daemon=True) for _ in range(20)]
threads += [threading.Thread(target=mcp, daemon=True), threading.Thread(target=pages, daemon=True)]
threads += [threading.Thread(target=native, daemon=True) for _ in range(4)]
start = time.monotonic()
for t in threads:
    t.start()
print(f"{'s':>6} {'RSS MB':>8} {'threads':>8} {'fds':>6}  load so far")
readings = []
while time.monotonic() < end:
    time.sleep(min(30, max(0, end - time.monotonic())))
    try:
        rss, th, fds = reading()
    except OSError:
        print("soak: the engine is gone")
        sys.exit(1)
    s = time.monotonic() - start
    readings.append((s, rss))
    with lock:
        load = " ".join(f"{k}={v}" for k, v in counts.items())
    print(f"{s:6.0f} {rss / 1024:8.1f} {th:8d} {fds:6d}  {load}", flush=True)
stop.set()
after = [r for s, r in readings if s >= 300 - 1]
if len(after) >= 2:
    base, high = after[0], max(after)
    print(f"memory after 5 minutes: {base / 1024:.1f} MB, highest since {high / 1024:.1f} MB: "
          f"{(high / base - 1) * 100:+.1f} % (goal: within 5 %)")
PY
