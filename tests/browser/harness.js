// What every browser test in this folder shares: new page tests use this
// module rather than their own copies. It starts the console simulator and
// tovanel-engine on loopback with a data folder of the test's own, launches
// the system Chromium headless in a throw-away profile, keeps a page on the
// engine, waits for what a person would see, and ends the script with its
// verdict. A script is run by run.sh as
//   node SCRIPT.js ENGINE TESTSERVER WORKDIR
// and calls run() with its CTest name and its main function.

'use strict';

const {spawn} = require('node:child_process');
const dgram = require('node:dgram');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const zlib = require('node:zlib');
const {chromium} = require('playwright-core');

// Absolute, as the engine and the test server are started in folders of
// their own: a path given relative to where the test was started still
// names them there.
const [engineBin, serverBin, workDir] = process.argv.slice(2).map((p) => p && path.resolve(p));
const executablePath = process.env.TOVANEL_CHROMIUM || '/usr/bin/chromium';

// Generous limits: a loaded 2-core machine running a sanitizer build.
const STEP_MS = 60_000;
const WHOLE_MS = 300_000;

const started = Date.now();
let testName = path.basename(process.argv[1] || 'browser', '.js');
function log(...args) {
  console.log(`${testName}: ${((Date.now() - started) / 1000).toFixed(1)} s:`, ...args);
}

// What the engine's children get besides the test's environment: the update
// check goes to a closed port on this machine, or to a test's own feed on it
// (TOVANEL_TEST_UPDATE_FEED), and so does the release list read once a
// newer version is offered (TOVANEL_TEST_UPDATE_RELEASES), never to the
// update service; and the time the test moved its engines to (liveAtNoon).
// Read at each start, so a test may set its environment once its own
// services listen.
function childEnv() {
  return {
    ...process.env,
    ...(nowShiftMs ? {TOVANEL_TEST_NOW: now().toISOString()} : {}),
    TOVANEL_UPDATE_FEED: process.env.TOVANEL_TEST_UPDATE_FEED || 'http://127.0.0.1:9/latest.json',
    TOVANEL_UPDATE_RELEASES: process.env.TOVANEL_TEST_UPDATE_RELEASES || 'http://127.0.0.1:9/releases.json',
  };
}

// How CHILD ended: {code, sig}, or {err} when it could not be started (such
// a child never exits: its error ends it).
function exitOf(child) {
  return new Promise((resolve) => {
    child.once('exit', (code, sig) => resolve({code, sig}));
    child.once('error', (err) => resolve({code: null, sig: null, err}));
  });
}

// The processes the test started that are still running, so that a test
// that gives up (run) ends them rather than leaving them to run on.
const running = new Set();

// How a watched process ended, when it ended by itself rather than on
// stopProcess: a sentence for a failure's message, or '' while it runs or
// when it was stopped.
function endedByItself(proc) {
  const {child} = proc;
  if (proc.stopping || (child.exitCode === null && child.signalCode === null)) return '';
  const last = proc.lines.slice(-5).map((l) => `\n  ${l}`).join('');
  return `${proc.what} ended by itself at ${proc.endedAt} s (code ${child.exitCode}, signal ${child.signalCode})` +
    (last ? `; its last lines:${last}` : '');
}

// A process whose output lines (of STREAMS, its stdout and stderr) are
// watched: waitFor(re) resolves with the first line matching re, from any
// line already seen on; `exited` resolves as exitOf says. Every line goes to
// FILE; warnings and errors also to the test's output, and with plain, so
// does every line that is no log line (a sanitizer's report, a crash, the
// engine's last words).
function watch(child, streams, file, what, {plain = false} = {}) {
  const lines = [];
  const waiting = [];
  const out = fs.createWriteStream(file, {flags: 'a'});
  const exited = exitOf(child);
  const proc = {child, exited, lines, what, endedAt: null, stopping: false};
  running.add(child);
  // The file ends with the streams, which may still hold lines when the
  // process has ended.
  let open = streams.length;
  for (const stream of streams) {
    const lineReader = readline.createInterface({input: stream});
    lineReader.on('line', (line) => {
      out.write(line + '\n');
      if (/level=(WARN|ERROR)/.test(line) || (plain && !line.startsWith('time='))) log(`${what}: ${line}`);
      lines.push(line);
      for (const w of waiting.splice(0)) {
        if (w.re.test(line)) w.resolve(line);
        else waiting.push(w);
      }
    });
    lineReader.on('close', () => {
      if (--open === 0) out.end();
    });
  }
  child.once('error', (err) => {
    for (const w of waiting.splice(0)) w.reject(err);
  });
  exited.then(({code, sig}) => {
    running.delete(child);
    proc.endedAt = ((Date.now() - started) / 1000).toFixed(1);
    if (!proc.stopping) log(`${what} ended by itself (code ${code}, signal ${sig})`);
    for (const w of waiting.splice(0)) w.reject(new Error(`${what} ended early (code ${code}, signal ${sig})`));
  });
  const waitFor = (re, ms = STEP_MS) => {
    const seen = lines.find((l) => re.test(l));
    if (seen !== undefined) return Promise.resolve(seen);
    if (child.exitCode !== null || child.signalCode !== null) {
      return Promise.reject(new Error(`${what} ended early (code ${child.exitCode}, signal ${child.signalCode})`));
    }
    return new Promise((resolve, reject) => {
      const w = {re, resolve, reject};
      waiting.push(w);
      setTimeout(() => {
        const i = waiting.indexOf(w);
        if (i < 0) return;
        waiting.splice(i, 1);
        reject(new Error(`${what}: no line like ${re} in ${ms / 1000} s`));
      }, ms).unref();
    });
  };
  proc.waitFor = waitFor;
  return proc;
}

// The console simulator on 127.0.0.1 (or HOST), its OSC port and its native
// protocol and discovery answer on one port number (DISCOVERY when given,
// as a console's 2222); NAME is the console's name when given. `ready`
// resolves with {osc, native} ("127.0.0.1:<port>" each). ARGS are further
// flags of the sim subcommand (its stage boxes, say).
function startSim(dir, {host = '127.0.0.1', discovery = 0, name = '', args = []} = {}) {
  const child = spawn(engineBin, ['sim', '-listen', `${host}:0`, '-discovery', `${host}:${discovery}`,
    ...(name ? ['-name', name] : []), ...args],
    {cwd: dir, stdio: ['ignore', 'pipe', 'pipe'], env: childEnv()});
  const proc = watch(child, [child.stdout, child.stderr], path.join(workDir, `${testName}.sim.log`), 'the simulator');
  proc.ready = Promise.all([
    proc.waitFor(/^virtual WING on /),
    proc.waitFor(/^native protocol .* on tcp /),
  ]).then(([osc, native]) => ({
    osc: osc.slice('virtual WING on '.length).split(' ')[0],
    native: native.split(' on tcp ')[1].trim(),
  }));
  return proc;
}

// Whether an OSC packet from the engine changes the console: a message with
// arguments, except the three a read carries ("*", "#" and "?"), as the
// engine's console client tells them apart. A bundle counts by what it
// holds.
function oscWrites(packet) {
  const pad = (n) => n + ((4 - (n % 4)) % 4);
  const text = (at) => {
    const end = packet.indexOf(0, at);
    return end < 0 ? null : {s: packet.toString('utf8', at, end), next: pad(end + 1)};
  };
  const address = text(0);
  if (!address) return false;
  if (address.s === '#bundle') {
    for (let at = 16; at + 4 <= packet.length;) {
      const size = packet.readInt32BE(at);
      if (size <= 0 || oscWrites(packet.subarray(at + 4, at + 4 + size))) return size > 0;
      at += 4 + size;
    }
    return false;
  }
  const tags = address.next < packet.length ? text(address.next) : null;
  if (!tags || !tags.s.startsWith(',') || tags.s.length === 1) return false;
  if (tags.s !== ',s') return true;
  const arg = text(tags.next);
  return !arg || !['*', '#', '?'].includes(arg.s);
}

// A relay of OSC on 127.0.0.1 between the engine and the simulator (at
// SIMOSC), for a console that goes still between a change's write and its
// read-back, as one held with SIGSTOP would, but with the writes landing
// when they are sent: the engine reads what it needs before it writes,
// writes, waits its settle and reads back. From the first write after
// arm() on, the relay passes the engine's writes to the simulator and holds
// everything else either way (reads, answers, what the simulator reports
// to the engine's subscription) until answer(), which lets it go in the
// order it came, so the read-backs go unanswered while the engine waits on
// them. `addr` is where the engine sends; arm() resolves with the address
// of that first write. Each of the engine's sockets (it takes a new one
// after a read that went unanswered) gets one of its own towards the
// simulator, so every answer goes back to the socket that asked.
function startQuietRelay(simOsc) {
  const simHost = simOsc.slice(0, simOsc.lastIndexOf(':'));
  const simPort = portOf(simOsc);
  const front = dgram.createSocket('udp4');
  const backs = new Map();
  let armed = null;
  let quiet = false;
  // What waits for the console to answer again: [send] in the order it came.
  let held = [];
  const relay = {addr: '', writes: 0, held: 0, closed: false};
  const hold = (send) => {
    relay.held++;
    held.push(send);
  };
  front.on('message', (packet, from) => {
    const key = `${from.address}:${from.port}`;
    let back = backs.get(key);
    if (!back) {
      back = dgram.createSocket('udp4');
      back.on('message', (answer) => {
        const send = () => front.send(answer, from.port, from.address);
        if (quiet) hold(send);
        else send();
      });
      back.on('error', () => {});
      // On loopback too; what is sent while it binds waits for it.
      back.bind(0, '127.0.0.1');
      backs.set(key, back);
    }
    const writes = oscWrites(packet);
    if (writes && armed) {
      quiet = true;
      const first = armed;
      armed = null;
      const end = packet.indexOf(0);
      first(packet.toString('utf8', 0, end < 0 ? packet.length : end));
    }
    const send = () => back.send(packet, simPort, simHost);
    if (quiet && !writes) {
      hold(send);
      return;
    }
    if (quiet) relay.writes++;
    send();
  });
  front.on('error', () => {});
  relay.arm = () => new Promise((resolve) => {
    relay.writes = 0;
    relay.held = 0;
    armed = resolve;
  });
  relay.answer = () => {
    armed = null;
    quiet = false;
    const waiting = held;
    held = [];
    if (!relay.closed) for (const send of waiting) send();
  };
  relay.close = () => {
    relay.closed = true;
    for (const s of backs.values()) s.close();
    front.close();
  };
  relay.ready = new Promise((resolve, reject) => {
    front.once('error', reject);
    front.bind(0, '127.0.0.1', () => {
      relay.addr = `127.0.0.1:${front.address().port}`;
      resolve(relay);
    });
  });
  return relay;
}

// The page's change, made by ACT (a click), with the console quiet from
// the change's first write (SIM.quiet, onEngine's opts.quietAfterAWrite):
// the page's next METHOD request to PATHNAME goes to the engine, which
// writes and finds no answer to its read-backs, and the console answers
// again before the page hears the engine's answer, so what the page asks
// after it finds the console back. Resolves with {status, body, wrote}: the
// engine's answer (its JSON) and the address of the change's first write
// ('' when it wrote nothing). PAGE is the page that asks, on any browser
// launched here (a phone's under its host name too); only that one
// request is taken, and the route comes off the page once it is answered.
async function quietThrough(page, sim, method, pathname, act) {
  let wrote = '';
  sim.quiet.arm().then((at) => { wrote = at; });
  let heard;
  const answered = new Promise((resolve, reject) => { heard = {resolve, reject}; });
  const pass = async (route) => {
    let res, text;
    try {
      res = await route.fetch({...(await engineSide(page, route.request())), timeout: STEP_MS});
      text = await res.text();
    } catch (err) {
      sim.quiet.answer();
      heard.reject(err);
      await route.abort().catch(() => {});
      return;
    }
    sim.quiet.answer();
    let body = null;
    try {
      body = JSON.parse(text);
    } catch {
      body = text;
    }
    heard.resolve({status: res.status(), body});
    await route.fulfill({response: res, body: text});
  };
  // The route stays on the page until the request it took is answered:
  // taking a page's last route off while its request is held has the
  // browser send the request on by itself, and the answer given after that
  // is refused as already handled.
  let taken = false;
  let passed = Promise.resolve();
  const ours = (url) => url.pathname === pathname;
  const handler = (route) => {
    if (taken || route.request().method() !== method) return route.fallback();
    taken = true;
    passed = pass(route);
    return passed;
  };
  await page.route(ours, handler);
  try {
    await act();
    const got = await within(answered, STEP_MS, `the engine's answer to ${method} ${pathname}`);
    return {...got, wrote};
  } finally {
    sim.quiet.answer();
    await passed.catch(() => {});
    await page.unroute(ours, handler).catch(() => {});
  }
}

// The simulator held still (SIGSTOP) from the next quiet change's first
// write (quietThrough), as a console that stops in the middle of a change:
// the write lands in its socket, and nothing of it answers until letGo()
// (SIGCONT), which a test calls in a finally and may call twice. still()
// says whether the write came and the simulator is held.
function stillFromTheWrite(sim) {
  const arm = sim.quiet.arm;
  let still = false;
  sim.quiet.arm = () => arm().then((at) => {
    sim.quiet.arm = arm;
    process.kill(sim.child.pid, 'SIGSTOP');
    still = true;
    return at;
  });
  return {
    still: () => still,
    letGo: () => {
      sim.quiet.arm = arm;
      if (still) process.kill(sim.child.pid, 'SIGCONT');
      still = false;
    },
  };
}

// The next time PAGE asks the engine whether the console has answered for
// a change it shows the warning of (GET /api/changes/confirmed): the
// engine's answer, {id, confirmed}.
async function nextConfirmAsk(page) {
  const res = await page.waitForResponse((r) => new URL(r.url()).pathname.endsWith('/api/changes/confirmed'),
    {timeout: STEP_MS});
  return res.json();
}

// Where the test's own side sends a request a page of a browser launched
// here made: a host name the browser maps to loopback resolves nowhere
// else, so the request goes to the address the browser would reach, with
// the name as its Host and the browser's cookies for it, as the browser
// itself sends them. {} for a request that needs nothing changed.
async function engineSide(page, request) {
  const url = new URL(request.url());
  const mapped = mappedHosts.get(page.context());
  if (!mapped || url.hostname !== mapped) return {};
  const headers = {...request.headers(), host: url.host};
  if (!Object.keys(headers).some((h) => h.toLowerCase() === 'cookie')) {
    const cookies = await page.context().cookies(url.href);
    if (cookies.length) headers.cookie = cookies.map((c) => `${c.name}=${c.value}`).join('; ');
  }
  url.hostname = MAPPED_TO;
  return {url: url.href, headers};
}

// A loopback host of this test run's own for the engine's listener: its
// relays take the console's ports there (the simulator has them on
// 127.0.0.1), and nothing else binds that host.
function ownHost() {
  const pid = process.pid;
  return `127.${200 + ((pid >> 16) & 31)}.${(pid >> 8) & 255}.${pid & 255}`;
}

// A second loopback host of this test run's own, for a console answering
// on the port a real one uses: nothing else binds that host.
function ownConsoleHost() {
  const pid = process.pid;
  return `127.${240 + ((pid >> 16) & 15)}.${(pid >> 8) & 255}.${pid & 255}`;
}

// A UDP port free now, for the meter reports the console sends the engine
// (two engines of one test, or of two tests, never share one).
function freeUdpPort() {
  const dgram = require('node:dgram');
  return new Promise((resolve, reject) => {
    const s = dgram.createSocket('udp4');
    s.once('error', reject);
    s.bind(0, () => {
      const {port} = s.address();
      s.close(() => resolve(port));
    });
  });
}

// A TCP port free now on 127.0.0.1, for an engine whose admin pages must
// come back on the same address after a restart.
function freeTcpPort() {
  const net = require('node:net');
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const {port} = s.address();
      s.close(() => resolve(port));
    });
  });
}

function portOf(addr) {
  return Number(addr.slice(addr.lastIndexOf(':') + 1));
}

// The engine's configuration for a data folder: the simulator as the
// console, one listener "foh" for apps on loopback, the admin pages on a
// port the system chooses (or ADMIN), the meter reports on the UDP port
// METERS (false: no meters), the band file band.yaml when the folder
// has one, and EXTRA (YAML lines of further sections) at the end.
function engineConfig(sim, {admin = '127.0.0.1:0', band = false, meters = 0, extra = []} = {}) {
  return [
    'proxy:',
    '  name: Tovanel',
    '  answer_discovery: false',
    'console:',
    '  host: 127.0.0.1',
    `  osc_port: ${portOf(sim.osc)}`,
    `  native_port: ${portOf(sim.native)}`,
    'listeners:',
    '  - name: foh',
    `    address: ${ownHost()}`,
    '    virtual_name: FOH',
    '    allow: [127.0.0.0/8]',
    'admin:',
    `  listen: ${admin}`,
    ...(meters === false ? ['meters:', '  enabled: false'] : []),
    ...(meters ? ['meters:', `  udp_port: ${meters}`] : []),
    ...(band ? ['band:', '  file: band.yaml'] : []),
    ...extra,
    '',
  ].join('\n');
}

// Starts BIN (the engine, or the test server for a state the engine can't
// reach) on DIR/config.yaml in DIR; `ready` resolves with the address of
// its admin pages ("http://127.0.0.1:<port>/") once it listens. Its log
// goes to workDir/LOGNAME (default <test>.engine.log), so that two engines
// of one test keep theirs apart.
// With SMALLDISK (a size, '8m'), DIR is a memory disk of that size in a
// mount namespace of the engine's own, holding what DIR held: fillDisk and
// freeDisk fill it to the last byte and empty it again; it goes with the
// engine. relativeConfig: the config named as a person starting it in its
// folder would.
function startEngine(dir, {bin = engineBin, args = [], what = 'the engine', logName = '', smallDisk = '',
  relativeConfig = false} = {}) {
  const command = [bin, '-config', relativeConfig ? 'config.yaml' : path.join(dir, 'config.yaml'), ...args];
  const onDisk = smallDisk ? ['unshare', '--mount', '--propagation', 'private', '--', 'sh', '-c',
    'set -e; seed=$(mktemp -d); cp -a "$1"/. "$seed"/; mount -t tmpfs -o size="$2",mode=0700 tmpfs "$1"; ' +
    'cp -a "$seed"/. "$1"/; rm -rf "$seed"; cd "$1"; shift 2; exec "$@"', 'sh', dir, smallDisk, ...command] : command;
  const child = spawn(onDisk[0], onDisk.slice(1),
    {cwd: dir, stdio: ['ignore', 'pipe', 'pipe'], env: childEnv()});
  const proc = watch(child, [child.stderr, child.stdout], path.join(workDir, logName || `${testName}.engine.log`),
    what, {plain: true});
  proc.ready = proc.waitFor(/msg="admin UI listening"/).then((line) => line.match(/ url=(\S+)/)[1]);
  return proc;
}

// The engine's small disk (startEngine's smallDisk) as the engine sees it:
// through its process's root, in its own mount namespace.
function diskOf(proc, dir) {
  return path.join(`/proc/${proc.child.pid}/root`, dir);
}

// Fills the engine's small disk to its last byte: blocks while they fit,
// then single bytes until one is refused.
function fillDisk(proc, dir) {
  const fd = fs.openSync(path.join(diskOf(proc, dir), 'filler'), 'w', 0o600);
  const block = Buffer.alloc(64 * 1024);
  try {
    for (const size of [block.length, 1]) {
      try {
        for (;;) fs.writeSync(fd, block, 0, size);
      } catch (err) {
        if (err.code !== 'ENOSPC') throw err;
      }
    }
  } finally {
    fs.closeSync(fd);
  }
}

// Empties the engine's small disk of what fillDisk put there.
function freeDisk(proc, dir) {
  fs.rmSync(path.join(diskOf(proc, dir), 'filler'), {force: true});
}

// Asks a process to stop (SIGTERM); it must end cleanly within 60 s (a
// sanitizer report makes the exit code non-zero).
async function stopProcess(proc) {
  if (proc.child.exitCode !== null || proc.child.signalCode !== null) return proc.exited;
  proc.stopping = true;
  proc.child.kill('SIGTERM');
  let timer;
  const limit = new Promise((resolve) => {
    timer = setTimeout(() => {
      log(`${proc.what} did not stop in 60 s; killing it`);
      proc.child.kill('SIGKILL');
      resolve(null);
    }, 60_000);
  });
  const result = await Promise.race([proc.exited, limit]);
  clearTimeout(timer);
  return result || proc.exited;
}

// Stops the process and adds to PROBLEMS when it did not end cleanly; said
// as well as any failure before it, which it does not replace.
async function stopChecked(proc, problems) {
  const end = await stopProcess(proc);
  if (end && end.err) {
    problems.push(`${proc.what} could not be started: ${end.err.message}`);
  } else if (end && (end.code !== 0 || end.sig)) {
    log(`${proc.what} ended with code ${end.code}, signal ${end.sig}`);
    problems.push(`${proc.what} did not end cleanly`);
  }
}

// The address a host name given to launchBrowser resolves to in its
// browser, and the name by browser (its context), for engineSide.
const MAPPED_TO = '127.0.0.1';
const mappedHosts = new WeakMap();

// The system Chromium, headless, in a profile of its own; close() ends it
// and removes the profile.
// With hostName, the browser resolves that name to loopback, so a page can
// be opened under a name phones could use (loopback addresses never go
// into a phone's link). With ignoreCertificates, a page on a listener with
// a self-signed certificate (the browser console's) opens as a person who
// was told to trust it sees it.
async function launchBrowser({hostName = '', ignoreCertificates = false} = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tovanel-chromium-'));
  let browser;
  try {
    browser = await chromium.launchPersistentContext(profile, {
      executablePath,
      headless: true,
      timeout: STEP_MS,
      args: [
        '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        ...(hostName ? [`--host-resolver-rules=MAP ${hostName} ${MAPPED_TO}`] : []),
        ...(ignoreCertificates ? ['--ignore-certificate-errors'] : []),
      ],
      ignoreHTTPSErrors: ignoreCertificates,
    });
  } catch (err) {
    fs.rmSync(profile, {recursive: true, force: true});
    throw err;
  }
  browser.setDefaultTimeout(STEP_MS);
  if (hostName) mappedHosts.set(browser, hostName);
  const page = browser.pages()[0] || (await browser.newPage());
  const close = async () => {
    await browser.close().catch((err) => log(`closing Chromium: ${err.message}`));
    fs.rmSync(profile, {recursive: true, force: true});
  };
  return {browser, page, close};
}

// Nothing but the engine at BASE (a URL): any other request is refused and
// added to PROBLEMS.
async function keepOnEngine(page, base, problems, where = 'the engine') {
  await page.route('**/*', (route) => {
    const u = new URL(route.request().url());
    if (u.host !== base.host) {
      problems.push(`request off ${where}: ${u.href}`);
      return route.abort();
    }
    return route.continue();
  });
}

async function visible(locator, what) {
  await locator.first().waitFor({state: 'visible', timeout: STEP_MS}).catch(() => {
    throw new Error(`${what}: not shown`);
  });
}

async function expectText(locator, text, what) {
  try {
    await locator.filter({hasText: text}).first().waitFor({state: 'visible', timeout: STEP_MS});
  } catch (err) {
    const seen = await locator.allTextContents().catch(() => []);
    // A refusal the page said in its notice is most often why the text
    // never came: say it with the failure.
    const notice = await locator.page().locator('#notice:not([hidden])').first()
      .textContent({timeout: 500}).catch(() => null);
    throw new Error(`${what}: no ${JSON.stringify(text)} in ${JSON.stringify(seen.slice(0, 10))}` +
      (notice ? `; the page's notice: ${JSON.stringify(notice)}` : ''));
  }
}

// Types into a field as a person does: focused, its words selected, then
// keys, which go to the focused field. A page that redraws on a timer keeps
// the field being typed into in place, but a fill() aimed at the field
// found a moment before may land in the copy that a redraw just replaced.
async function typeInto(locator, text) {
  await locator.click();
  await locator.page().keyboard.press('Control+A');
  await locator.page().keyboard.type(text);
}

async function waitFor(page, fn, arg, what) {
  try {
    await page.waitForFunction(fn, arg, {timeout: STEP_MS, polling: 100});
  } catch (err) {
    throw new Error(`${what}: ${err.message.split('\n')[0]}`);
  }
}

// PROMISE, or a failure saying WHAT had no answer once MS have passed: an
// engine that stalls fails the step it stalls, not the whole test at its
// give-up. The promise runs on; its later end is nobody's.
function within(promise, ms, what) {
  promise.catch(() => {});
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${Math.round(ms / 1000)} s`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Asks the engine again (ASK, a function answering a promise) until OK
// holds of the answer, for as long as a step may take on a busy machine
// (opts.ms, STEP_MS unless told), each ask within what is left of it;
// answers that answer.
async function until(ask, ok, what, {ms = STEP_MS} = {}) {
  const end = Date.now() + ms;
  let last, asked = false;
  for (;;) {
    try {
      // One asked just before the end still has a while for its answer.
      last = await within(Promise.resolve().then(ask), Math.max(end - Date.now(), Math.min(ms, 10_000)), what);
    } catch (err) {
      if (asked) err.message += ` (the last answer was ${JSON.stringify(last)})`;
      throw err;
    }
    asked = true;
    if (ok(last)) return last;
    if (Date.now() > end) throw new Error(`${what}: the last answer was ${JSON.stringify(last)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The JSON answer to a GET of ROUTE from PAGE, as its own scripts read it
// (its cookies and origin); WHAT names the read in a failure. An answer
// other than 2xx fails, and so does no answer within the step (opts.ms,
// STEP_MS unless told): the page's read is cut then, and the test fails
// there with WHAT.
async function readJSON(page, route, what, {ms = STEP_MS} = {}) {
  const read = page.evaluate(async ({route, ms}) => {
    try {
      const res = await fetch(route, {signal: AbortSignal.timeout(ms)});
      return {status: res.status, text: await res.text()};
    } catch (err) {
      return {failed: err.name === 'TimeoutError' ? 'timeout' : String(err)};
    }
  }, {route, ms});
  // The page itself may stall too: a little longer than its own limit.
  const got = await within(read, ms + 5000, `${what} (GET ${route})`);
  if (got.failed === 'timeout') throw new Error(`${what}: no answer to GET ${route} within ${Math.round(ms / 1000)} s`);
  if (got.failed) throw new Error(`${what}: GET ${route} failed: ${got.failed}`);
  if (got.status < 200 || got.status > 299) throw new Error(`${what}: GET ${route} answered ${got.status}: ${got.text}`);
  try {
    return JSON.parse(got.text);
  } catch (err) {
    throw new Error(`${what}: GET ${route} answered what isn't JSON: ${got.text.slice(0, 200)}`);
  }
}

// Does ACT (a click, awaited until its own request is answered) while a
// view of the page (a GET matching PATTERN) asked before it is on its way,
// then lands that view as it stood before ACT, while every read asked since
// is held. A switch the page lets such a view put back has lost the click:
// CHECK, run then, says so. The held reads go on after it.
async function landStaleView(page, pattern, act, check) {
  let stale = null;
  const later = [];
  const hold = async (route) => {
    if (route.request().method() !== 'GET') { await route.continue(); return; }
    if (stale) { later.push(route); return; }
    stale = {route, response: null};
    stale.response = await route.fetch();
  };
  await page.route(pattern, hold);
  let fault = null;
  try {
    await until(async () => !!(stale && stale.response), (v) => v, `a view (${pattern}) asked before the click`);
    await act();
    const landed = page.waitForEvent('requestfinished', (r) => r === stale.route.request());
    await stale.route.fulfill({response: stale.response});
    await landed;
    // The page's own answer to it: a few tasks, well within this.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
    try { await check(); } catch (err) { fault = err; }
  } finally {
    await page.unroute(pattern, hold);
    for (const r of later) await r.continue().catch(() => {});
  }
  if (fault) throw fault;
}

// ---- The navigation ----

// The navigation's link to the page named NAME (its words, whole), made
// visible as a person would: on a phone the Pages button opened, then the
// link's group. Waits for the link, as an edition's pages come once the
// engine said which edition is in use.
async function navLink(page, name) {
  const nav = page.locator('nav[aria-label="Pages"]');
  await waitFor(page, (n) => [...document.querySelectorAll('nav[aria-label="Pages"] a')].some((a) => a.textContent === n),
    name, `${JSON.stringify(name)} in the navigation`);
  const toggle = nav.locator('.nav-toggle');
  if ((await toggle.isVisible()) && (await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
  const words = new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
  const group = nav.locator('.nav-group').filter({has: page.locator('a', {hasText: words})});
  const head = group.locator('.nav-head');
  if ((await head.getAttribute('aria-expanded')) !== 'true') await head.click();
  const link = group.locator('a', {hasText: words});
  await visible(link, `the link ${JSON.stringify(name)} in its open group`);
  return link;
}

// The words of every link the navigation offers, shown or in a shut group.
async function navNames(page) {
  return page.locator('nav[aria-label="Pages"] a').allTextContents();
}

// Waits until the navigation marks the page named NAME as the one shown,
// its group's button marked with it.
async function navHere(page, name, what) {
  await waitFor(page, (n) => {
    const a = document.querySelector('nav[aria-label="Pages"] a[aria-current="page"]');
    return !!a && a.textContent === n && !!a.closest('.nav-group').querySelector('.nav-head.here');
  }, name, `${what}: ${JSON.stringify(name)} marked as the page shown`);
}

// ---- What every page must pass ----

// The two screens every page is checked on: a phone and a desk.
const WIDTHS = [{width: 390, height: 844}, {width: 1440, height: 900}];

// The rules a page is checked by: every rule of axe-core's WCAG 2.x A and
// AA sets and its best practices (so contrast, labels, headings and table
// headers among them); none is switched off.
const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'];
let axeSource = null;

// How far the page reaches past its screen sideways, in pixels (0 when it
// fits), and the widest element that does it, for the message.
async function overflow(page) {
  return page.evaluate(() => {
    const room = document.documentElement.clientWidth;
    const over = Math.max(document.documentElement.scrollWidth, document.body.scrollWidth) - room;
    if (over <= 0) return {over: 0};
    let widest = null;
    for (const n of document.body.querySelectorAll('*')) {
      const r = n.getBoundingClientRect();
      if (r.right > room + 0.5 && (!widest || r.width > widest.w)) {
        // Only the outermost of a run of overflowing boxes says where.
        const p = n.parentElement && n.parentElement.getBoundingClientRect();
        if (p && p.right > room + 0.5 && n.parentElement !== document.body) continue;
        widest = {w: r.width, what: n.tagName.toLowerCase() + (n.id ? '#' + n.id : '') + (n.className && typeof n.className === 'string' ? '.' + n.className.split(' ').join('.') : '')};
      }
    }
    return {over, what: widest && widest.what};
  });
}

// axe-core's verdict on the page as it stands: the violations as
// "rule: what (where)" lines. The script goes in through the browser's
// debugging protocol, which the page's own script policy does not limit.
async function axeViolations(page) {
  if (!axeSource) axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource);
  const found = await page.evaluate((tags) => window.axe.run(document, {runOnly: {type: 'tag', values: tags}, resultTypes: ['violations']}), AXE_TAGS);
  const out = [];
  for (const v of found.violations) {
    for (const n of v.nodes.slice(0, 5)) out.push(`${v.id}: ${v.help} (${n.target.join(' ')})`);
    if (v.nodes.length > 5) out.push(`${v.id}: and ${v.nodes.length - 5} more`);
  }
  return out;
}

// Checks the page as it stands on a phone and on a desk: it fits its
// screen without sideways scroll, and axe-core finds nothing. Each fault
// goes into the list returned, headed by WHAT and the width; the screen is
// put back as it was.
async function pageFaults(page, what) {
  const before = page.viewportSize();
  const faults = [];
  try {
    for (const size of WIDTHS) {
      await page.setViewportSize(size);
      // A frame for the layout to follow the new width.
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const o = await overflow(page);
      if (o.over > 0) faults.push(`${what} at ${size.width} px: ${o.over} px wider than the screen (${o.what || 'the page'})`);
      for (const v of await axeViolations(page)) faults.push(`${what} at ${size.width} px: ${v}`);
    }
  } finally {
    if (before) await page.setViewportSize(before);
  }
  return faults;
}

// pageFaults, thrown when there are any.
async function checkPage(page, what) {
  const faults = await pageFaults(page, what);
  if (faults.length) throw new Error(faults.join('\n'));
  log(`${what}: fits 390 px and 1440 px, nothing for axe-core`);
}

// Resolves once the page has no request on its way (event streams aside,
// which stay open) across two frames in a row: what it asked for on opening
// has come back and been drawn.
function settled(page) {
  const pending = new Set();
  const counts = (r) => r.resourceType() !== 'eventsource' && !r.url().endsWith('/api/events');
  const up = (r) => { if (counts(r)) pending.add(r); };
  const down = (r) => { pending.delete(r); };
  page.on('request', up);
  page.on('requestfinished', down);
  page.on('requestfailed', down);
  const stop = () => {
    page.off('request', up);
    page.off('requestfinished', down);
    page.off('requestfailed', down);
  };
  return {
    stop,
    async quiet() {
      const until = Date.now() + STEP_MS;
      let calm = 0;
      while (calm < 2) {
        if (Date.now() > until) throw new Error(`still on their way: ${[...pending].map((r) => r.url()).join(', ')}`);
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        calm = pending.size === 0 ? calm + 1 : 0;
      }
    },
  };
}

// What a page ends itself. Chromium reports a request its page ended (its
// signal aborted, its event stream closed, or one handed to the browser with
// keepalive to finish after the page is gone) just as it reports a read the
// browser cut because its page left it behind: net::ERR_ABORTED. And the
// browser stops a leaving document's loads before the page hears pagehide,
// so even a page that ends everything it has under way on pagehide shows the
// same cuts. Only the page knows which of them it ended, so this script, run
// in every document before the page's own, notes the address of each
// request the page ended while it was under way: a request it aborts before
// its answer was read to the end, an event stream it closes, a keepalive
// request as it is sent. The notes go to the tab's session storage, the one
// record a leaving document writes that outlives it (a leaving page's calls
// to the test are lost with it). A request whose answer the page read to the
// end is noted as read: on a busy machine the browser may report it cut
// still, when the page leaves before the request's end reached the
// browser's own record, though nothing of it was left behind.
const OWN_ENDS = 'tovanel-test-own-ends';
const OWN_END_BINDING = 'tovanelTestOwnEnd';
function noteOwnEnds({key, binding}) {
  // One item per note: a leaving document's writes may reach the next
  // document's view of the storage only after it began writing its own.
  const me = `${key} ${Date.now()} ${Math.random()} `;
  let notes = 0;
  const href = (url) => {
    const u = new URL(url, location.href);
    u.hash = '';
    return u.href;
  };
  const note = (url) => {
    const k = me + notes++;
    const v = JSON.stringify([href(url)]);
    try {
      sessionStorage.setItem(k, v);
    } catch (e) { /* no note here: the cut counts as a failure unless told */ }
    // And told to the harness at once where it listens: the storage of a
    // page left for another origin is never read again, so a report sent
    // as the test navigates away would count as cut. A page on its way out
    // may not reach the harness this way, so the storage stays; the same
    // key makes the two one note.
    try {
      const tell = window[binding];
      if (typeof tell === 'function') Promise.resolve(tell(k, v)).catch(() => {});
    } catch (e) { /* the storage's note stands */ }
  };
  // The reads, noted all at once as the page goes: one item, however many
  // the page made.
  const reads = [];
  const noteReads = () => {
    try {
      sessionStorage.setItem(me + 'read', JSON.stringify(reads));
    } catch (e) { /* no note: such a cut counts as a failure */ }
  };
  addEventListener('pagehide', noteReads);
  // The page still open notes its reads when the harness asks: the reads
  // it saw finished are counted against the notes, and without its own
  // they would take the notes of an earlier page's reads of the same
  // address, one of which the browser may have cut after it was read.
  addEventListener(key, noteReads);
  const realFetch = window.fetch;
  window.fetch = function (input, init) {
    const req = input instanceof Request ? input : null;
    const url = req ? req.url : String(input);
    const signal = (init && init.signal) || (req && req.signal);
    if ((init && init.keepalive) || (req && req.keepalive)) {
      note(url);
    } else if (signal && !signal.aborted) {
      // Until its answer is read to the end: a request that failed is still
      // the page's to end when it goes.
      const onAbort = () => note(url);
      signal.addEventListener('abort', onAbort, {once: true});
      const done = () => {
        signal.removeEventListener('abort', onAbort);
        try { reads.push(href(url)); } catch (e) { /* not noted */ }
      };
      const answer = realFetch.apply(this, arguments);
      answer.then((res) => {
        for (const m of ['arrayBuffer', 'blob', 'formData', 'json', 'text']) {
          const read = res[m];
          res[m] = function () {
            const body = read.apply(this, arguments);
            body.then(done, () => {});
            return body;
          };
        }
      }, () => {});
      return answer;
    }
    return realFetch.apply(this, arguments);
  };
  if (window.EventSource) {
    const closed = new WeakSet();
    const close = EventSource.prototype.close;
    EventSource.prototype.close = function () {
      if (!closed.has(this)) {
        closed.add(this);
        note(this.url);
      }
      return close.call(this);
    };
  }
}

// House music planned on a console with no strip free for it (the
// simulator's every channel listens to an input): the Line check page reads
// the plan, answered 422 with the sentence it shows, in every test that
// opens the page. Without a band on stage (no stage service) the plan is
// answered 404, and the live page's decks, which ask it wherever they
// stand, show nothing.
const HOUSE_PLANS = new Set(['/api/stage/house', '/api/stage/house/mac']);
function houseUnplanned(url, status) {
  try {
    return (status === 422 || status === 404) && HOUSE_PLANS.has(new URL(url).pathname);
  } catch {
    return false;
  }
}

// Runs BODY against the engine on the simulator, from a page of Chromium
// kept on the engine. The engine's data folder (its configuration, band
// file, stores, outbox, snapshots and bands) is a fresh folder of the
// test's; with opts.band it holds band.yaml with that text, in use,
// opts.files ({name: text}; a name may hold folders) puts stores there
// before the engine starts and opts.config (YAML lines) adds sections to
// its configuration. With
// opts.smallDisk (a size) puts the data folder on a small memory disk
// (startEngine), for fillDisk and freeDisk.
// opts.simArgs are flags of the simulator (its stage boxes, its
// values). With opts.simHeld the simulator is held still (SIGSTOP) before
// the engine starts, so the engine is in the seconds before its first full
// read until BODY calls sim.letGo(). With opts.quietAfterAWrite the engine
// reaches the simulator's OSC through a relay (startQuietRelay), sim.quiet:
// a test arms it before a change and the console answers nothing from the
// change's first write until sim.quiet.answer(). With opts.fixedAdmin the admin pages listen on a port chosen before the
// engine starts, so a restarted engine answers on the same address. In
// opts.args, '--read' waits for the engine's first full read of the
// console; '--alert', '--fixed-types', '--alpha' and '--room'
// start the test server (server.cpp) for a state the engine can't reach. opts.meters false runs
// the engine without meters (meters.enabled: false); opts.relativeConfig
// names its configuration file as "config.yaml" in its folder. With opts.hostName
// the browser reaches the engine under that name (mapped to loopback, and
// listed in web.hosts) and base carries it. The page's errors,
// console errors, failed requests and answers of 400 and up go into the
// problems, except what the test expects: opts.expectStatus(response),
// opts.expectConsole(text) and opts.expectFailed(request) answer true for
// those. A request the page ended itself is no failure (noteOwnEnds); one
// cut otherwise (a read its page left behind for the browser to cut) is.
// BODY gets {admin, base,
// ready, browser, page, problems, stageDir, engine, sim}; at the end the browser,
// the engine and the simulator are stopped, the folder removed, and the
// problems thrown (added to BODY's own failure when it throws).
async function onEngine(opts, body) {
  // The engine looks for band files in the folder above the band file's own
  // too: a folder of the test's own there keeps other tests' temporary
  // folders, which come and go beside it, off the pages.
  const own = fs.mkdtempSync(path.join(os.tmpdir(), 'tovanel-stage-'));
  const stageDir = path.join(own, 'stage');
  fs.mkdirSync(stageDir);
  const args = opts.args || [];
  const read = args.includes('--read');
  const states = args.filter((a) => a !== '--read');
  const problems = [];
  // The requests cut that the page did not end itself, as problems; set
  // once the page is watched.
  let notEndedByPage = async () => [];
  const sim = startSim(stageDir, {args: opts.simArgs || []});
  let engine;
  let chromium;
  try {
    const simAt = await sim.ready;
    // Held before the engine starts, the console answers nothing, so the
    // first full read can't end until the test lets it go.
    let held = false;
    sim.letGo = () => {
      if (held) process.kill(sim.child.pid, 'SIGCONT');
      held = false;
    };
    if (opts.simHeld) {
      process.kill(sim.child.pid, 'SIGSTOP');
      held = true;
    }
    // The console as the engine reaches it: the simulator, or the relay
    // that can make it go quiet after a write.
    const consoleAt = {...simAt};
    if (opts.quietAfterAWrite) {
      sim.quiet = await startQuietRelay(simAt.osc).ready;
      consoleAt.osc = sim.quiet.addr;
    }
    if (opts.band !== undefined) fs.writeFileSync(path.join(stageDir, 'band.yaml'), opts.band);
    for (const [name, text] of Object.entries(opts.files || {})) {
      fs.mkdirSync(path.dirname(path.join(stageDir, name)), {recursive: true});
      fs.writeFileSync(path.join(stageDir, name), text);
    }
    fs.writeFileSync(path.join(stageDir, 'config.yaml'), engineConfig(consoleAt, {
      band: opts.band !== undefined,
      ...(opts.fixedAdmin ? {admin: `127.0.0.1:${await freeTcpPort()}`} : {}),
      meters: opts.meters === false ? false : await freeUdpPort(),
      extra: [...(opts.hostName ? ['web:', `  hosts: [${opts.hostName}]`] : []), ...(opts.config || [])],
    }));
    engine = states.length
      ? startEngine(stageDir, {bin: serverBin, args: states, what: 'the test server'})
      : startEngine(stageDir, {smallDisk: opts.smallDisk || '', relativeConfig: !!opts.relativeConfig});
    const admin = await engine.ready;
    const base = new URL(admin);
    if (base.hostname !== '127.0.0.1') throw new Error(`not on loopback: ${admin}`);
    if (opts.hostName) base.hostname = opts.hostName;
    let values = 0;
    if (read) {
      const done = await engine.waitFor(/msg="state: read complete"/, WHOLE_MS);
      values = Number((done.match(/ values=(\d+)/) || [])[1] || 0);
    }
    const ready = {admin, osc: `${ownHost()}:${portOf(consoleAt.osc)}`, values};
    log(`engine at ${admin}`);

    chromium = await launchBrowser({hostName: opts.hostName, ignoreCertificates: opts.ignoreCertificates});
    const {browser, page} = chromium;
    page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
    page.on('console', (m) => {
      const said = /status of (422|404)/.exec(m.text());
      const unplanned = !!said && houseUnplanned(m.location().url, Number(said[1]));
      if (m.type() === 'error' && !unplanned && !(opts.expectConsole && opts.expectConsole(m.text()))) {
        problems.push(`console error: ${m.text()}`);
      }
    });
    let closing = false;
    // Cut requests are judged at the end, against the page's notes of what
    // it ended itself; notes are never removed, so every read adds to them.
    const ownEnds = new Map();
    await page.exposeBinding(OWN_END_BINDING, (_source, k, v) => { ownEnds.set(k, v); });
    await page.addInitScript(noteOwnEnds, {key: OWN_ENDS, binding: OWN_END_BINDING});
    const cut = [];
    const readOwnEnds = () => page.evaluate((key) => {
      dispatchEvent(new Event(key));
      return Object.entries(sessionStorage).filter(([k]) => k.startsWith(key + ' '));
    }, OWN_ENDS).then((notes) => { for (const [k, url] of notes) ownEnds.set(k, url); }, () => {});
    // Read at each load too, in case the test ends on a page of no origin.
    page.on('load', readOwnEnds);
    // The requests the browser saw to their end: each takes back one note of
    // a read of its address, so the notes left over are of reads the
    // browser reported cut.
    const finished = [];
    page.on('requestfinished', (r) => finished.push(r.url()));
    notEndedByPage = async () => {
      await readOwnEnds();
      const ended = [], read = [];
      for (const [k, n] of ownEnds) (k.endsWith(' read') ? read : ended).push(...JSON.parse(n));
      const take = (list, url) => {
        const i = list.indexOf(url);
        if (i >= 0) list.splice(i, 1);
        return i >= 0;
      };
      for (const url of finished) take(read, url);
      return cut.splice(0).filter(({r}) => !take(ended, r.url()) && !take(read, r.url()))
        .map(({r, when, page: on, navigated}) => `request failed: ${r.url()} net::ERR_ABORTED, cut, not ended by its page ` +
          `(at ${when} s, on ${on}, ${navigated ? 'the tab navigating since it was sent' : 'no navigation since it was sent'})`);
    };
    // A document's own loads (its scripts, style sheets, pictures, fonts)
    // are the browser's, not the page's to end: when a navigation of the tab
    // starts while one is under way, the browser cuts it with the document
    // it belonged to, and nothing is left behind. The page's reads are still
    // judged by its notes.
    const ownLoads = new Set(['document', 'script', 'stylesheet', 'image', 'font', 'media']);
    let navigations = 0;
    const startedAt = new WeakMap();
    page.on('request', (r) => {
      if (r.isNavigationRequest() && r.frame() === page.mainFrame()) navigations++;
      else startedAt.set(r, navigations);
    });
    // The tab's icon is one of them too, though Chromium's fetch of a link
    // rel="icon" has the resource type "other".
    const tabIcon = (r) => new URL(r.url()).pathname.endsWith('/favicon.svg');
    const leftWithItsDocument = (r) => (ownLoads.has(r.resourceType()) || tabIcon(r)) && startedAt.has(r) &&
      navigations > startedAt.get(r);
    page.on('requestfailed', (r) => {
      const aborted = r.failure()?.errorText === 'net::ERR_ABORTED';
      // Closing the browser after the test cuts whatever a page still asked.
      if ((closing && aborted) || (opts.expectFailed && opts.expectFailed(r))) return;
      if (aborted && leftWithItsDocument(r)) return;
      // Where and when, so a cut that comes back can be told from the
      // page that left it.
      if (aborted) {
        cut.push({r, when: ((Date.now() - started) / 1000).toFixed(1), page: page.url(),
          navigated: startedAt.has(r) && navigations > startedAt.get(r)});
      }
      else problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`);
    });
    page.on('response', (r) => {
      if (r.status() >= 400 && !houseUnplanned(r.url(), r.status()) && !(opts.expectStatus && opts.expectStatus(r))) {
        problems.push(`HTTP ${r.status()} for ${r.url()}`);
      }
    });
    await keepOnEngine(page, base, problems);
    await body({admin, base, ready, browser, page, problems, stageDir, engine, sim});
    closing = true;
    problems.push(...(await notEndedByPage()));
  } catch (err) {
    // What went wrong on the page before the failure often says why, and an
    // engine or simulator that had ended (a page refused, a read unanswered)
    // says it first.
    problems.push(...(await notEndedByPage()));
    if (problems.length) err.message += `\nbefore that: ${problems.join('\n')}`;
    const ended = [engine, sim].filter(Boolean).map(endedByItself).filter(Boolean);
    if (ended.length) err.message = `${ended.join('\n')}\n${err.message}`;
    throw err;
  } finally {
    if (chromium) await chromium.close();
    if (engine) await stopChecked(engine, problems);
    if (sim.letGo) sim.letGo();
    if (sim.quiet) sim.quiet.close();
    await stopChecked(sim, problems);
    fs.rmSync(own, {recursive: true, force: true});
  }
  if (problems.length) throw new Error(problems.join('\n'));
}

// An OSC message with one argument: a text as a string, else a float.
function oscMessage(address, value) {
  const pad = (t) => {
    const b = Buffer.from(t + '\0', 'utf8');
    return Buffer.concat([b, Buffer.alloc((4 - (b.length % 4)) % 4)]);
  };
  if (typeof value === 'string') return Buffer.concat([pad(address), pad(',s'), pad(value)]);
  const arg = Buffer.alloc(4);
  arg.writeFloatBE(value);
  return Buffer.concat([pad(address), pad(',f'), arg]);
}

// Sends one OSC message or a list of them, in order, to host:port (the
// simulator's, say) from a loopback socket of its own.
async function sendOSC(to, messages) {
  const [host, port] = [to.slice(0, to.lastIndexOf(':')), Number(to.slice(to.lastIndexOf(':') + 1))];
  const app = dgram.createSocket('udp4');
  await new Promise((resolve, reject) => {
    app.once('error', reject);
    app.bind(0, '127.0.0.1', resolve);
  });
  try {
    for (const m of Array.isArray(messages) ? messages : [messages]) {
      await new Promise((resolve, reject) => app.send(m, port, host, (err) => (err ? reject(err) : resolve())));
    }
  } finally {
    app.close();
  }
}

// What the simulator itself holds at address, asked on its OSC port from a
// loopback socket of its own: {text, number} with the answer's first text
// and its last float (either null), or null when it doesn't answer in 2 s.
async function askSim(to, address) {
  const [host, port] = [to.slice(0, to.lastIndexOf(':')), Number(to.slice(to.lastIndexOf(':') + 1))];
  const sock = dgram.createSocket('udp4');
  try {
    await new Promise((resolve, reject) => {
      sock.once('error', reject);
      sock.bind(0, '127.0.0.1', resolve);
    });
    const reply = new Promise((resolve) => sock.once('message', resolve));
    const pad = (n) => n + ((4 - (n % 4)) % 4);
    const ask = Buffer.alloc(pad(Buffer.byteLength(address) + 1) + 4);
    ask.write(address);
    ask.write(',', pad(Buffer.byteLength(address) + 1));
    await new Promise((resolve, reject) => sock.send(ask, port, host, (err) => (err ? reject(err) : resolve())));
    const got = await Promise.race([reply, new Promise((resolve) => setTimeout(() => resolve(null), 2000))]);
    if (!got) return null;
    let at = pad(got.indexOf(0) + 1);
    const tagsEnd = got.indexOf(0, at);
    const tags = got.toString('utf8', at + 1, tagsEnd);
    at = pad(tagsEnd + 1);
    let text = null, number = null;
    for (const t of tags) {
      if (t === 's') {
        const end = got.indexOf(0, at);
        if (text === null) text = got.toString('utf8', at, end);
        at = pad(end + 1);
      } else if (t === 'f') {
        number = got.readFloatBE(at);
        at += 4;
      } else if (t === 'i') {
        at += 4;
      }
    }
    return {text, number};
  } finally {
    sock.close();
  }
}

// The last float of the simulator's own answer at address (a level in dB,
// a switch's 0 or 1), or null when it doesn't answer.
async function simNumber(to, address) {
  const got = await askSim(to, address);
  return got ? got.number : null;
}

// Two small band files for the pages that put one in use in place of
// another: Duo (one player) and Trio (two).
const DUO = `band: Duo
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Nora
    role: guitar
    sources:
      - {name: Nora.GTR, kind: instrument-mic, port: A.1, channel: 1}
`;

const TRIO = `band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    sources: [{name: Vox, kind: vocal-mic, port: A.3, channel: 1}]
  - name: Ben
    role: bass
    sources: [{name: Bass, kind: di, port: A.4, channel: 2}]
`;

// A stand-in for the Debian package's update helper, for the engines this
// test starts from here on (a build with the test hooks reads it): a folder
// of the test's own, this user's alone as the helper asks, holding its path
// unit. installRequest() reads the request an install or a roll-back left.
function updateHelper() {
  const dir = fs.mkdtempSync(path.join(workDir, `${testName}-helper-`));
  fs.chmodSync(dir, 0o700);
  fs.writeFileSync(path.join(dir, 'unit'), '');
  process.env.TOVANEL_TEST_UPDATE_HELPER = dir;
  return {installRequest: () => JSON.parse(fs.readFileSync(path.join(dir, 'request.json'), 'utf8'))};
}

// The trio with Ana on an in-ear mix of her own (matrix 1), which gives her
// a mix page and a phone: for the phones' pages.
const TRIO_IEM = TRIO.replace('    role: vocals\n', '    role: vocals\n    monitor: {type: iem, path: /mtx/1}\n');

// Two players on the console's own inputs, for the soundcheck pages: Ana's
// vocal on channel 1 and Bo's bass DI on channel 2.
const LCL_DUO = `band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
  - name: Bo
    sources:
      - {name: Bass, kind: di, port: LCL.2, channel: 2}
`;

// Ends every process the test started that still runs: asked to stop (a
// held simulator let go first), killed after 10 s. A test that gave up left
// its engine and simulator running after it, with their ports and folders,
// for as long as the machine ran.
async function endRunning() {
  const left = [...running];
  const ends = left.map((child) => new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', resolve);
  }));
  for (const child of left) {
    child.kill('SIGCONT');
    child.kill('SIGTERM');
  }
  let timer;
  await Promise.race([Promise.all(ends), new Promise((resolve) => { timer = setTimeout(resolve, 10_000); })]);
  clearTimeout(timer);
  for (const child of left) {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  }
}

// Runs MAIN under the whole-test limit and ends the process with the
// verdict, whatever handles may still be open; a test that gives up ends
// the processes it started first. NAME heads every log line.
function run(name, main) {
  testName = name;
  setTimeout(async () => {
    log(`gave up after ${WHOLE_MS / 1000} s`);
    await endRunning();
    process.exit(1);
  }, WHOLE_MS).unref();
  // A test whose steps wait on nothing left (a child that never started, a
  // promise nobody settles) would otherwise end as Node ends, with success.
  process.on('beforeExit', () => {
    console.error(`${name}: FAILED: stopped before its end, with nothing left to wait for`);
    process.exit(1);
  });
  main().then(
    () => {
      log('passed');
      process.exit(0);
    },
    (err) => {
      console.error(`${name}: FAILED:`, err.message);
      process.exit(1);
    },
  );
}

// The time the test's engines read: the machine's, unless the test moved
// it with liveAtNoon. Set once, before the engines start (each gets it in
// TOVANEL_TEST_NOW); the pages keep the machine's clock, as they count from
// what the engine says its time is.
let nowShiftMs = 0;
function now() {
  return new Date(Date.now() + nowShiftMs);
}

// A test whose day's plan spans the day (a service, a run, a day's links
// from 00:00 to 23:59) lives at noon of today: its engines read that time on
// from their start, so it holds whatever hour it runs at, midnight too.
// Returns that noon.
function liveAtNoon() {
  return liveAt(12, 0);
}

// The same at HOURS:MINUTES today, local time: a test of what the clock's
// hour decides (the night's last hour).
function liveAt(hours, minutes) {
  const at = new Date();
  at.setHours(hours, minutes, 0, 0);
  nowShiftMs = at.getTime() - Date.now();
  return at;
}

// A W × H PNG: a grey room with a darker rectangle on its floor.
function png(w, h) {
  const rows = [];
  for (let y = 0; y < h; y++) {
    const row = Buffer.alloc(1 + w * 3);
    for (let x = 0; x < w; x++) {
      const inside = x > w * 0.3 && x < w * 0.7 && y > h * 0.4 && y < h * 0.8;
      row.fill(inside ? 90 : 180, 1 + x * 3, 4 + x * 3);
    }
    rows.push(row);
  }
  const chunk = (type, data) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([Buffer.from(type), data])));
    return Buffer.concat([head, Buffer.from(type), data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0)),
  ]);
}

// A JSON POST to the engine from the test itself, as a page would send it;
// an answer other than 200 fails the test. Answers the JSON.
async function post(base, route, body) {
  const res = await fetch(new URL(route, base), {
    method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body),
  });
  if (res.status !== 200) throw new Error(`${route} answered ${res.status}: ${await res.text()}`);
  return res.json();
}

// A click on the floorplan page's plan at fractions of its width and height.
async function clickPlan(page, x, y) {
  const plan = page.locator('#plan');
  const box = await plan.boundingBox();
  await plan.click({position: {x: box.width * x, y: box.height * y}});
}

// Someone changes a show being planned, as a show's window would: that
// holds an update or a roll-back for 20 minutes.
async function planningWrite(base) {
  const res = await fetch(new URL('plan/spring-show/api/units', base), {
    method: 'POST', headers: {'Content-Type': 'application/json'}, body: '{"units":"m"}',
  });
  log(`a planning write answered ${res.status}`);
}

// The second question before an install or a roll-back, the dialog ID:
// titled TITLE, listing the planning block, its YES in the danger style;
// checked as every page is, then answered.
async function answerDuring(page, id, title, yes) {
  const q = page.locator(`#${id}`);
  await visible(q, 'the second question');
  await expectText(q.locator('h2'), title, 'its title');
  await expectText(q, 'Someone is changing a show being planned', 'the planning block');
  const button = q.getByRole('button', {name: yes});
  if (!(await button.evaluate((b) => b.classList.contains('danger')))) throw new Error('not danger-styled');
  await checkPage(page, 'the second question');
  await button.click();
}

// The kit's question titled TITLE (kit/dialog.js), answered with its
// button YES; resolves to the words it asked with. The question is gone
// from the page once answered.
async function answer(page, title, yes) {
  const q = page.getByRole('dialog', {name: title, exact: true});
  await visible(q, `the question "${title}"`);
  const asked = (await q.innerText()).replace(/\s+/g, ' ').trim();
  await q.getByRole('button', {name: yes, exact: true}).click();
  await q.waitFor({state: 'detached', timeout: STEP_MS});
  return asked;
}

// The rig id the engine makes of its configured cloud key, in front of the
// tokens of its links.
function rigOf(key) {
  return 'r' + require('node:crypto').createHash('sha256').update('tovanel rig id\n' + key).digest('hex').slice(0, 20);
}

// The engine's link store with one volunteer's show link, TOKEN: the main
// fader in 2 dB steps for Ana Lee, six hours left.
function showLinkStore(token) {
  const now = new Date();
  const created = new Date(now.getTime() - 60_000).toISOString();
  const expires = new Date(now.getTime() + 6 * 3600_000).toISOString();
  const links = {
    [token]: {token, kind: 'show', name: 'Ana Lee', notify: 'Bo', created, expires,
      grant: {levels: [{path: '/main/1/fdr', label: 'Main', base: 0, step: 2}],
        feedback: '/main/1/fdr', mics: ['/ch/1/mute']}},
  };
  return {'handoffs.json': JSON.stringify({links, notices: []}, null, 2)};
}

// onEngine's options for the trio on the simulator, read in full, linked
// to the cloud mock on 127.0.0.1:PORT with KEY, with TOKEN's show link in
// its link store.
function onCloudMock(port, key, token) {
  return {band: TRIO, args: ['--read'], files: showLinkStore(token),
    config: ['cloud:', `  url: ws://127.0.0.1:${port}/connect`, `  key: ${key}`]};
}

// `tovanel-engine cloudmock` on 127.0.0.1:PORT with KEY, its data in a
// folder of its own (`dir`; `data` inside it) and its standard error in
// workDir/LOGNAME; it lives at the engines' time (liveAtNoon). `ready`
// resolves once it announced itself. Stopped with stopProcess; the folder
// is the caller's to remove.
function startCloudMock(port, key, logName, extra = []) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovanel-cloudmock-'));
  const data = path.join(dir, 'data');
  const child = spawn(engineBin, ['cloudmock', '-listen', `127.0.0.1:${port}`, '-key', key, '-data', data, ...extra],
    {stdio: ['ignore', 'ignore', 'pipe'], env: childEnv()});
  const out = fs.createWriteStream(path.join(workDir, logName), {flags: 'a'});
  const exited = exitOf(child);
  running.add(child);
  exited.then(() => running.delete(child));
  const ready = new Promise((resolve, reject) => {
    readline.createInterface({input: child.stderr}).on('line', (line) => {
      out.write(line + '\n');
      if (line.startsWith('tovanel-engine cloudmock: proxies connect to')) resolve();
    });
    exited.then((end) => reject(new Error(`the cloud mock ended early (code ${end.code})`)));
  });
  return {child, exited, ready, what: 'the cloud mock', dir, data};
}

// Waits until the engine has published TOKEN's link at the cloud mock
// MOCK, so that the mock hands the link's reads on to it.
async function linkPublished(mock, token) {
  await until(() => fetch(new URL(`/api/h/${token}`, mock)).then((r) => r.status, () => 0), (status) => status === 200,
    'the engine publishing its link at the cloud mock');
}

module.exports = {
  engineBin, serverBin, workDir, STEP_MS, WHOLE_MS,
  log, run, now, liveAtNoon, liveAt, startSim, ownConsoleHost, startEngine, engineConfig, freeUdpPort, freeTcpPort, stopProcess, stopChecked, launchBrowser, keepOnEngine, onEngine,
  fillDisk, freeDisk,
  startQuietRelay, oscWrites, quietThrough, stillFromTheWrite, nextConfirmAsk,
  visible, expectText, typeInto, waitFor, within, until, readJSON, landStaleView, navLink, navNames, navHere, WIDTHS, pageFaults, checkPage, settled, oscMessage, sendOSC, askSim, simNumber, DUO, TRIO, TRIO_IEM, LCL_DUO, updateHelper, post, clickPlan, png,
  planningWrite, answerDuring, answer,
  rigOf, showLinkStore, onCloudMock, startCloudMock, linkPublished,
};
