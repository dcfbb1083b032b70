// A real MCP client against the engine: starts the console simulator
// (tovanel-engine sim) and the engine against it on loopback, connects with
// the SDK's Client over streamable HTTP, lists the tools and calls each one
// as an AI client would, reads the simulator itself to see that a set, an
// undo, a redo and a channel move really changed the console, then checks
// the journal. The engine starts on a journal whose last line was cut short,
// as a full disk leaves it. Listing the tools makes the client compile
// every output schema and check each later result's structured content
// against it, so a malformed or drifting schema fails here. Run by run.sh:
//   node client.js TOVANEL_ENGINE WORKDIR

'use strict';

const {spawn} = require('node:child_process');
const dgram = require('node:dgram');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const readline = require('node:readline');
const assert = require('node:assert/strict');
const {Client} = require('@modelcontextprotocol/sdk/client/index.js');
const {StreamableHTTPClientTransport} = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

const [engineBin, workDir] = process.argv.slice(2).map((p) => path.resolve(p));

// Generous limits: a loaded 2-core machine running a sanitizer build.
const STEP_MS = 120_000;
const WHOLE_MS = 360_000;

const started = Date.now();
function log(...args) {
  console.log(`mcp_client: ${((Date.now() - started) / 1000).toFixed(1)} s:`, ...args);
}

const children = [];
function stopAll() {
  for (const c of children) {
    if (c.exitCode === null && c.signalCode === null) c.kill('SIGTERM');
  }
}

function start(args, opts = {}) {
  const child = spawn(engineBin, args, {stdio: ['ignore', 'pipe', 'inherit'], ...opts});
  children.push(child);
  child.on('error', (err) => {
    console.error(`mcp_client: ${engineBin}: ${err.message}`);
    stopAll();
    process.exit(1);
  });
  return child;
}
process.on('exit', stopAll);

// Resolves with the first stdout line that matches, or fails when the
// process ends first.
function lineMatching(child, re) {
  return new Promise((resolve, reject) => {
    const rl = readline.createInterface({input: child.stdout});
    rl.on('line', (line) => {
      const m = line.match(re);
      if (m) resolve(m);
    });
    child.on('exit', (code, signal) => reject(new Error(`${engineBin} ended first (${code ?? signal})`)));
  });
}

// A port the OS had free on 127.0.0.1 a moment ago.
function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const {port} = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// A loopback address other runs are unlikely to hold (127.0.0.1 and the
// first few are common).
function ownHost() {
  const n = (max) => 1 + Math.floor(Math.random() * max);
  return `127.${100 + n(100)}.${n(250)}.${n(250)}`;
}

async function waitForFile(file, text, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (fs.existsSync(file) && fs.readFileSync(file, 'utf8').includes(text)) return;
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`${file}: no "${text}" within ${ms} ms`);
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// OSC strings: the text, a NUL, padded to four bytes.
function oscString(text) {
  const b = Buffer.from(`${text}\0`);
  return Buffer.concat([b, Buffer.alloc((4 - (b.length % 4)) % 4)]);
}
function readOSCString(buf, off) {
  const end = buf.indexOf(0, off);
  return [buf.toString('utf8', off, end), (end + 4) & ~3];
}

// One parameter read from the simulator itself, not through the engine: the
// console as it really is. Resolves with the reply's arguments (the display
// text first, the value last).
function simGet(port, address) {
  return new Promise((resolve, reject) => {
    const sock = dgram.createSocket('udp4');
    const timer = setTimeout(() => {
      sock.close();
      reject(new Error(`${address}: the simulator did not answer`));
    }, 10_000);
    sock.on('message', (msg) => {
      let [at, off] = readOSCString(msg, 0);
      if (at !== address) return;
      let tags;
      [tags, off] = readOSCString(msg, off);
      const args = [];
      for (const t of tags.slice(1)) {
        if (t === 's') {
          let text;
          [text, off] = readOSCString(msg, off);
          args.push(text);
        } else if (t === 'f') {
          args.push(msg.readFloatBE(off));
          off += 4;
        } else if (t === 'i') {
          args.push(msg.readInt32BE(off));
          off += 4;
        }
      }
      clearTimeout(timer);
      sock.close();
      resolve(args);
    });
    sock.send(Buffer.concat([oscString(address), oscString(',')]), Number(port), '127.0.0.1');
  });
}

let passed = 0;
async function check(name, fn) {
  await withTimeout(Promise.resolve().then(fn), STEP_MS, name);
  passed++;
  log('ok', name);
}

async function main() {
  const dir = fs.mkdtempSync(path.join(workDir, 'run-'));

  // The console answers who it is on its own port, as a console's 2222: the
  // engine looks there to know the console is on, and reads nothing from a
  // console it can't find.
  const sim = start(['sim', '-listen', '127.0.0.1:0', '-discovery', '127.0.0.1:0']);
  const [[, simPort], [, nativePort]] = await withTimeout(
    Promise.all([
      lineMatching(sim, /^virtual WING on 127\.0\.0\.1:(\d+)/),
      lineMatching(sim, /^native protocol .* on tcp 127\.0\.0\.1:(\d+)/),
    ]),
    STEP_MS,
    'simulator',
  );
  log('simulator on port', simPort);

  const adminPort = await freePort();
  const journal = path.join(dir, 'journal.jsonl');
  // One good entry, then a line cut short.
  const seeded = {
    id: 1,
    time: '2026-09-25T16:00:00Z',
    actor: 'ana',
    reason: 'before the show',
    changes: [{path: '/ch/40/fdr', before: -144, after: -10}],
  };
  fs.writeFileSync(journal, `${JSON.stringify(seeded)}\n{"id":2,"time":"2026-09-25T16:01:00Z","act`);
  fs.writeFileSync(
    path.join(dir, 'config.yaml'),
    [
      'proxy:',
      '  name: MCP Trial',
      '  answer_discovery: false',
      'console:',
      '  host: 127.0.0.1',
      `  osc_port: ${simPort}`,
      `  native_port: ${nativePort}`,
      // The engine needs one listener; it takes the console's own ports, so
      // it gets a loopback host of this run's own.
      'listeners:',
      `  - {name: foh, address: ${ownHost()}, allow: [127.0.0.0/8]}`,
      'admin:',
      `  listen: 127.0.0.1:${adminPort}`,
      'meters:',
      '  enabled: false',
      'assistant:',
      `  journal: ${journal}`,
      '',
    ].join('\n'),
  );
  const engineLog = path.join(dir, 'engine.log');
  const engine = start(['-config', path.join(dir, 'config.yaml'), '-log', engineLog], {cwd: dir});
  engine.on('exit', (code, signal) => log('engine ended', code ?? signal));
  await waitForFile(engineLog, 'msg="state: read complete"', STEP_MS);
  log('engine read the console');

  await check('a journal cut short', () => {
    const text = fs.readFileSync(engineLog, 'utf8');
    assert.match(text, /msg="assistant: the journal had damaged lines; kept the rest and set the file aside" .*lines=2 /);
    assert.ok(fs.readFileSync(`${journal}.damaged`, 'utf8').endsWith('"act'));
    assert.equal(fs.readFileSync(journal, 'utf8'), `${JSON.stringify(seeded)}\n`);
  });

  const client = new Client({name: 'tovanel-mcp-test', version: '1.0.0'});
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${adminPort}/mcp`));
  await withTimeout(client.connect(transport), STEP_MS, 'connect');

  const call = (name, args = {}) => client.callTool({name, arguments: args});
  // A successful call's structured content (checked by the SDK against the
  // output schema), the same as its one text item.
  const ok = async (name, args) => {
    const r = await call(name, args);
    assert.ok(!r.isError, `${name}: ${JSON.stringify(r.content)}`);
    assert.equal(r.content.length, 1);
    assert.deepEqual(JSON.parse(r.content[0].text), r.structuredContent);
    return r.structuredContent;
  };
  const fails = async (name, args) => {
    const r = await call(name, args);
    assert.ok(r.isError, `${name} should fail: ${JSON.stringify(r)}`);
    assert.equal(r.structuredContent, undefined);
    return r.content[0].text;
  };

  await check('identity and instructions', () => {
    const info = client.getServerVersion();
    assert.equal(info.name, 'tovanel');
    assert.equal(info.title, 'Tovanel');
    const text = client.getInstructions();
    assert.equal(text.split('\n').length, 13);
    assert.ok(text.startsWith('Tools for a Behringer WING console, through Tovanel.\n'));
    assert.ok(!text.endsWith('\n'));
    assert.ok(client.getServerCapabilities().tools);
  });

  let tools;
  await check('tools/list', async () => {
    ({tools} = await client.listTools());
    const names = tools.map((t) => t.name);
    assert.deepEqual(names, [
      'find', 'get', 'describe_console', 'lint', 'explain', 'signal_chain', 'history',
      'set', 'undo', 'redo', 'changes', 'snapshot', 'diff', 'move_channel',
      'export_band', 'stage_plot',
      'macros_list', 'macros_run', 'macros_go', 'macros_record', 'macros_stop', 'macros_reorder',
      'rebalance',
    ]);
    assert.deepEqual(tools.find((t) => t.name === 'macros_list').annotations, {
      title: 'List macros',
      readOnlyHint: true,
      idempotentHint: false,
    });
    assert.equal(
      tools.find((t) => t.name === 'macros_reorder').description,
      'Put the cue list in a new order. The macro Go runs next stays next.',
    );
    assert.deepEqual(tools.find((t) => t.name === 'rebalance').annotations, {
      title: 'Rebalance a set',
      readOnlyHint: false,
      destructiveHint: false,
      idempotentHint: false,
      openWorldHint: false,
    });
    // The stage plot answers a picture and a line, so it declares no output.
    assert.equal(tools.find((t) => t.name === 'stage_plot').outputSchema, undefined);
    const find = tools[0];
    assert.equal(find.annotations.title, 'Find by name');
    assert.equal(find.title, undefined);
    assert.equal(
      find.description,
      'Find channels, buses, mains, matrices, DCAs and inputs by name. Use it to turn "Oskel\'s vocal" into a path like /ch/10.',
    );
    assert.deepEqual(tools.find((t) => t.name === 'set').annotations, {
      title: 'Change parameters',
      readOnlyHint: false,
      destructiveHint: false,
      idempotentHint: false,
      openWorldHint: false,
    });
  });

  await check('find', async () => {
    assert.deepEqual(await ok('find', {query: ''}), {matches: []});
    const m = await ok('find', {query: 'ch'});
    assert.ok(Array.isArray(m.matches));
  });

  await check('get', async () => {
    const cached = await ok('get', {paths: ['/ch/1/fdr']});
    assert.equal(cached.values[0].path, '/ch/1/fdr');
    assert.notEqual(cached.values[0].source, 'live');
    assert.equal(typeof cached.values[0].value, 'number', JSON.stringify(cached.values[0]));
    const live = await ok('get', {paths: ['/ch/1/fdr'], live: true});
    assert.equal(live.values[0].source, 'live');
    assert.match(
      await fails('get', {paths: ['/ch/1/fdr', '/no/such/path']}),
      /^\/no\/such\/path isn't in the cache; try live, or check the path with find$/,
    );
    const first = await ok('get', {prefix: '/ch/1', limit: 5});
    assert.equal(first.values.length, 5);
    assert.ok(first.total > 5);
    assert.equal(first.next_offset, 5);
    const second = await ok('get', {prefix: '/ch/1/', offset: first.next_offset, limit: 5});
    assert.equal(second.total, first.total);
    assert.notEqual(second.values[0].path, first.values[0].path);
    assert.match(await fails('get', {prefix: '/ch/1', limit: 1e300}), /^invalid argument "limit": want integer/);
    assert.equal(
      await fails('get', {paths: ['/ch/1/nothing'], live: true}),
      "/ch/1/nothing: no such parameter, or the console isn't answering",
    );
  });

  await check('describe_console', async () => {
    const d = await ok('describe_console');
    for (const k of ['inputs', 'buses', 'mains', 'matrices', 'dcas']) assert.ok(Array.isArray(d[k]), k);
    assert.equal(typeof d.lint, 'object');
  });

  await check('lint', async () => {
    assert.ok(Array.isArray((await ok('lint')).findings));
  });

  await check('explain', async () => {
    const e = await ok('explain', {from: '/ch/1'});
    assert.ok(Array.isArray(e.paths));
    assert.match(await fails('explain', {from: '/ch/1', to: '/bus/1'}), / is a bus; to must be a main$/);
  });

  await check('signal_chain', async () => {
    assert.equal((await ok('signal_chain', {from: 'ch.1'})).from, '/ch/1');
    const whole = await ok('signal_chain', {to: 'main.1'});
    assert.equal(whole.to, '/main/1');
    const brief = await ok('signal_chain', {to: 'main.1', summary: true});
    assert.equal(brief.nodes.length, whole.nodes.length);
    assert.ok(JSON.stringify(brief).length < JSON.stringify(whole).length);
    assert.equal((await ok('explain', {from: 'ch.1', to: 'main.1'})).from, (await ok('explain', {from: '/ch/1'})).from);
  });

  let entry;
  const fader = async (p) => (await simGet(simPort, p)).at(-1);
  await check('set, history, undo, redo on the console', async () => {
    const was = await fader('/ch/1/fdr');
    entry = await ok('set', {reason: 'mcp trial', changes: [{path: '/ch/1/fdr', value: -12}]});
    assert.equal(entry.reason, 'mcp trial');
    assert.equal(entry.notes, undefined);
    assert.ok(Math.abs((await fader('/ch/1/fdr')) + 12) < 0.1, 'the console took the set');
    const h = await ok('history', {limit: 5});
    assert.equal(h.entries[0].id, entry.id);
    assert.equal(h.entries[0].kind, 'change');
    assert.equal(h.next_undo, entry.id);
    const u = await ok('undo');
    assert.equal(u.undoes, entry.id);
    assert.deepEqual(u.reversed, {id: entry.id, kind: 'change', actor: 'assistant', reason: 'mcp trial', time: entry.time});
    assert.ok(Math.abs((await fader('/ch/1/fdr')) - was) < 0.1, 'the undo put the fader back');
    const r = await ok('redo');
    assert.equal(r.undoes, u.id);
    assert.equal(r.reversed.kind, 'undo');
    assert.ok(Math.abs((await fader('/ch/1/fdr')) + 12) < 0.1, 'the redo set it again');
    assert.equal(await fails('set', {reason: 'x', changes: []}), 'nothing to change');
  });

  await check('a model change and a parameter it takes away, undone', async () => {
    assert.equal((await simGet(simPort, '/ch/12/dyn/mdl')).at(-1), 'COMP');
    await ok('set', {
      reason: 'level it',
      changes: [
        {path: '/ch/12/dyn/mdl', value: 'LA'},
        {path: '/ch/12/dyn/thr', value: -20},
      ],
    });
    assert.equal((await simGet(simPort, '/ch/12/dyn/mdl')).at(-1), 'LA');
    const u = await ok('undo');
    assert.equal(u.reversed.reason, 'level it');
    assert.equal((await simGet(simPort, '/ch/12/dyn/mdl')).at(-1), 'COMP');
  });

  await check('a value the console keeps', async () => {
    const e = await ok('set', {reason: 'try a model', changes: [{path: '/ch/13/dyn/mdl', value: 'NOPE'}]});
    assert.deepEqual(e.notes, ['/ch/13/dyn/mdl: the console kept COMP, not NOPE']);
    assert.equal((await ok('undo')).undoes, e.id);
  });

  await check('changes', async () => {
    assert.equal(await fails('changes', {who: 'Desk'}), 'who "Desk": desk or assistant');
    const c = await ok('changes', {who: 'assistant'});
    assert.ok(Array.isArray(c.changes));
    assert.equal(typeof c.latest, 'number');
  });

  await check('snapshot and diff', async () => {
    const s = await ok('snapshot', {name: 'trial', note: 'before the show'});
    assert.equal(s.saved.name, 'trial');
    assert.ok(s.snapshots.some((x) => x.name === 'trial'));
    const d = await ok('diff', {from: 'trial'});
    assert.ok(Array.isArray(d.changes));
  });

  await check('move_channel without apply', async () => {
    const before = (await ok('history', {limit: 1})).entries[0].id;
    const plan = await ok('move_channel', {from: '/ch/1', to: '/ch/30'});
    assert.equal(plan.mode, 'move');
    assert.equal(plan.applied, undefined);
    assert.equal((await ok('history', {limit: 1})).entries[0].id, before);
  });

  await check('move_channel applied, and undone', async () => {
    await ok('set', {reason: 'name the keys', changes: [{path: '/ch/2/name', value: 'MCP Keys'}]});
    const was = (await simGet(simPort, '/ch/31/name')).at(-1);
    const plan = await ok('move_channel', {from: '/ch/2', to: '/ch/31', apply: true});
    assert.ok(plan.applied.changes.length > 100, `${plan.applied.changes.length} changes`);
    assert.equal((await simGet(simPort, '/ch/31/name')).at(-1), 'MCP Keys');
    assert.equal((await simGet(simPort, '/ch/2/name')).at(-1), '');
    const u = await ok('undo');
    assert.equal(u.undoes, plan.applied.id);
    assert.equal((await simGet(simPort, '/ch/31/name')).at(-1), was);
    assert.equal((await simGet(simPort, '/ch/2/name')).at(-1), 'MCP Keys');
  });

  await check('rebalance: plan, a stale token, apply', async () => {
    await ok('set', {
      reason: 'a set to rebalance',
      changes: [
        {path: '/ch/21/name', value: 'Rb Lead'},
        {path: '/ch/22/name', value: 'Rb Keys'},
        {path: '/ch/23/name', value: 'Rb Bass'},
        {path: '/ch/21/fdr', value: 0},
        {path: '/ch/22/fdr', value: -6},
        {path: '/ch/23/fdr', value: -6},
      ],
    });
    const args = {members: ['/ch/21', '/ch/22', '/ch/23'], target: ['/ch/21'], delta_db: 3};
    const first = await ok('rebalance', args);
    assert.equal(first.entry_id, undefined);
    assert.deepEqual(first.plan.changes, [{path: '/ch/21/fdr', value: 3}]);
    assert.equal(
      await fails('rebalance', {...args, apply: true}),
      'apply needs expect: the token from the plan (call without apply first)',
    );
    // The desk moves a member's fader after the plan was shown.
    await ok('set', {reason: 'the desk', changes: [{path: '/ch/21/fdr', value: -1}]});
    const stale = await ok('rebalance', {...args, apply: true, expect: first.plan.token});
    assert.equal(
      stale.note,
      'Nothing changed: the console moved since the plan. This is the new plan: show it, then apply its token.',
    );
    assert.equal(stale.entry_id, undefined);
    assert.notEqual(stale.plan.token, first.plan.token);
    assert.ok(Math.abs((await fader('/ch/21/fdr')) + 1) < 0.1, 'nothing changed');
    const done = await ok('rebalance', {...args, apply: true, expect: stale.plan.token});
    assert.equal(done.note, undefined);
    assert.equal(typeof done.entry_id, 'number');
    assert.ok(Math.abs((await fader('/ch/21/fdr')) - 2) < 0.1, 'the console took the rebalance');
    const h = await ok('history', {limit: 1});
    assert.equal(h.entries[0].id, done.entry_id);
    assert.equal(h.entries[0].reason, 'rebalance: Rb Lead up 3.0 dB against the others');
  });

  await check('macros: record, stop, save, run, GO and reorder', async () => {
    const names = async () => (await ok('macros_list')).macros.map((m) => m.name);
    assert.deepEqual(await names(), []);
    assert.equal(await fails('macros_stop'), 'not recording: call macros_record first');
    assert.deepEqual(await ok('macros_record'), {ok: true});
    await ok('set', {reason: 'for a macro', changes: [{path: '/ch/5/fdr', value: -7}]});
    const stopped = await ok('macros_stop');
    assert.equal(stopped.saved, undefined);
    assert.ok(stopped.draft.params.some((p) => p.path === '/ch/5/fdr'), JSON.stringify(stopped.draft));
    const saved = await ok('macros_stop', {name: 'Mcp Verse'});
    assert.equal(saved.saved.name, 'Mcp Verse');
    assert.equal(saved.draft, undefined);

    await ok('macros_record');
    await ok('set', {reason: 'for another', changes: [{path: '/ch/6/fdr', value: -9}]});
    assert.equal((await ok('macros_stop', {name: 'Mcp Chorus'})).saved.name, 'Mcp Chorus');
    assert.deepEqual(await names(), ['Mcp Verse', 'Mcp Chorus']);

    // The console moves away, then the macro puts the fader back where it
    // was recorded.
    await ok('set', {reason: 'elsewhere', changes: [{path: '/ch/5/fdr', value: -30}]});
    const run = await ok('macros_run', {macro: 'mcp VERSE'});
    assert.equal(run.entry.reason, 'macro: Mcp Verse');
    assert.ok(Math.abs((await fader('/ch/5/fdr')) + 7) < 0.1, 'the macro set the console');
    assert.equal(await fails('macros_run', {macro: 'Bridge'}), 'no macro named "Bridge": macros_list shows them');

    assert.equal(await fails('macros_reorder', {macros: ['Mcp Chorus', 'Nope']}), 'no macro named "Nope"');
    assert.deepEqual(await names(), ['Mcp Verse', 'Mcp Chorus'], 'nothing moved');

    const list = await ok('macros_list');
    assert.ok(list.next < list.macros.length, `next ${list.next}`);
    let went;
    for (let i = list.next; i < list.macros.length; i++) went = await ok('macros_go');
    assert.equal(went.ran, 'Mcp Chorus');
    assert.equal(went.next, '');
    assert.equal(await fails('macros_go'), 'the end of the cue list: choose a macro to go next');
  });

  await check('a POST of another media type', async () => {
    const res = await fetch(`http://127.0.0.1:${adminPort}/mcp`, {
      method: 'POST',
      headers: {'Content-Type': 'text/plain'},
      body: '{"jsonrpc":"2.0","id":1,"method":"ping"}',
    });
    assert.equal(res.status, 415);
    assert.equal((await res.json()).error.message, 'Unsupported Media Type: send application/json');
  });

  await check('export_band and stage_plot', async () => {
    const drafted = await ok('export_band', {name: 'MCP Trial'});
    assert.match(drafted.yaml, /^band: MCP Trial\n/m);
    const yaml = [
      'band: Example',
      'stage: {width_m: 8, depth_m: 6}',
      'musicians:',
      '  - name: Ann',
      '    role: guitar',
      '    position: {x_m: -2, y_m: 2}',
      '    sources:',
      '      - {name: Gtr, kind: di, port: A.1, channel: 1}',
      '',
    ].join('\n');
    const r = await call('stage_plot', {yaml});
    assert.ok(!r.isError, JSON.stringify(r.content));
    assert.equal(r.content.length, 2);
    assert.equal(r.content[0].type, 'image');
    assert.equal(r.content[0].mimeType, 'image/png');
    assert.equal(Buffer.from(r.content[0].data, 'base64').subarray(1, 4).toString(), 'PNG');
    assert.match(r.content[1].text, /^Example: 1 musicians, 1 inputs, /);
    assert.match(await fails('stage_plot', {yaml: '{'}), /^band file: /);
  });

  await check('the journal', () => {
    // An entry's later line (its read-back, its undo mark) is its newer state.
    const byId = new Map();
    for (const line of fs.readFileSync(journal, 'utf8').split('\n')) {
      if (line) byId.set(JSON.parse(line).id, JSON.parse(line));
    }
    assert.deepEqual(byId.get(1), seeded);
    const second = byId.get(2);
    assert.equal(second.id, entry.id);
    assert.equal(second.id, 2);
    assert.equal(second.reason, 'mcp trial');
    assert.equal(second.changes[0].path, '/ch/1/fdr');
    assert.equal(typeof second.changes[0].after, 'number', 'completed after the read-back');
  });

  await client.close();
}

const whole = setTimeout(() => {
  console.error(`mcp_client: not done within ${WHOLE_MS} ms`);
  stopAll();
  process.exit(1);
}, WHOLE_MS);

main().then(
  () => {
    clearTimeout(whole);
    stopAll();
    console.log(`mcp_client: ${passed} passed, 0 failed`);
  },
  (err) => {
    clearTimeout(whole);
    stopAll();
    console.error('mcp_client: FAILED:', err && err.stack ? err.stack : err);
    console.log(`mcp_client: ${passed} passed, 1 failed`);
    process.exitCode = 1;
  },
);
