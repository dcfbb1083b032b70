// The browser console's WebSocket with a plain client (the ws package), no
// browser: starts tovanel-engine on the console simulator with the browser
// console on its own TLS listener (its certificate trusted as the one the
// engine made) and a user of the access policy, then over loopback: /ws
// without a login is refused with 401, a login's cookie from a page of
// another site with 403; the session greets with "hello"; a write is
// acknowledged and held by the simulator; a read is acknowledged before the
// simulator's answer; a pattern subscription gets only its paths, and the
// shared one beside it the compact form of the same change; a logout closes
// the session with 1000 "logged out" and its cookie opens no other. Run by
// run.sh:
//   node webconsolews.js ENGINE TESTSERVER WORKDIR

'use strict';

const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const WebSocket = require('ws');
const {engineBin, STEP_MS, WHOLE_MS, log, run, startSim, startEngine, engineConfig, stopChecked, freeTcpPort, until,
  oscMessage, sendOSC, askSim} = require('./harness');

const PASSWORD = 'stage-door-7';

// One HTTPS request to the browser console; {status, headers, text}.
function request(base, ca, method, route, {body, cookie} = {}) {
  return new Promise((resolve, reject) => {
    const headers = {};
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    if (cookie) headers.Cookie = cookie;
    const req = https.request(new URL(route, base), {method, ca, headers, timeout: STEP_MS}, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({status: res.statusCode, headers: res.headers, text}));
    });
    req.on('timeout', () => req.destroy(new Error(`${method} ${route}: no answer in ${STEP_MS / 1000} s`)));
    req.on('error', reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

// A WebSocket to /ws whose messages are taken in order with next(); the
// handshake's refusal, if any, in `refused` ({status, text}), and the close
// in `closed` ({code, reason}).
function openWS(base, ca, {cookie, origin} = {}) {
  const url = new URL('ws', base);
  url.protocol = 'wss:';
  const ws = new WebSocket(url, {ca, origin, headers: cookie ? {Cookie: cookie} : {}, handshakeTimeout: STEP_MS});
  const got = [];
  const waiting = [];
  ws.on('message', (data) => {
    got.push(JSON.parse(data.toString('utf8')));
    while (waiting.length && got.length) waiting.shift()(got.shift());
  });
  const closed = new Promise((resolve) => ws.once('close', (code, reason) => resolve({code, reason: reason.toString()})));
  const opened = new Promise((resolve, reject) => {
    ws.once('open', () => resolve(null));
    // A refused handshake is the test's to end.
    ws.once('unexpected-response', (req, res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => {
        req.destroy();
        resolve({status: res.statusCode, text: text.trim()});
      });
    });
    // Only an error before the answer fails the opening; later ones end in
    // `closed`.
    ws.on('error', reject);
  });
  const next = (what) => {
    if (got.length) return Promise.resolve(got.shift());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        const i = waiting.indexOf(take);
        if (i >= 0) waiting.splice(i, 1);
        reject(new Error(`${what}: nothing came in ${STEP_MS / 1000} s`));
      }, STEP_MS);
      const take = (m) => { clearTimeout(timer); resolve(m); };
      waiting.push(take);
    });
  };
  const say = (m) => ws.send(JSON.stringify(m));
  return {ws, opened, closed, next, say};
}

function same(got, want, what) {
  if (JSON.stringify(got) !== JSON.stringify(want)) {
    throw new Error(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
  }
}

async function session(base, ca, desk) {
  // No login: refused before the upgrade.
  const anon = openWS(base, ca);
  same(await anon.opened, {status: 401, text: 'log in first (POST /api/login)'}, '/ws without a login');

  const login = await request(base, ca, 'POST', 'api/login', {body: {user: 'ana', password: PASSWORD}});
  if (login.status !== 200) throw new Error(`the login answered ${login.status}: ${login.text}`);
  const cookie = (login.headers['set-cookie'] || []).map((c) => c.split(';')[0]).find((c) => c.startsWith('tovanel_session='));
  if (!cookie || cookie === 'tovanel_session=') throw new Error(`no session cookie: ${JSON.stringify(login.headers)}`);

  // A page of another site can't use the cookie.
  const foreign = openWS(base, ca, {cookie, origin: 'https://stage-tools.example'});
  const refused = await foreign.opened;
  if (!refused || refused.status !== 403) throw new Error(`a foreign Origin: ${JSON.stringify(refused)}`);

  const c = openWS(base, ca, {cookie, origin: base.origin});
  const opened = await c.opened;
  if (opened) throw new Error(`the same origin refused: ${JSON.stringify(opened)}`);
  same(await c.next('the greeting'), {type: 'hello', user: 'ana', role: 'operator'}, 'hello first');
  log('/ws refused without a login and from another site; hello first');

  // A write, held by the simulator.
  await sendOSC(desk, oscMessage('/ch/1/fdr', -30));
  c.say({id: 1, text: '/ch/1/fdr ,f -10'});
  same(await c.next('the write\'s ack'), {type: 'ack', id: 1, sent: '/ch/1/fdr ,f -10'}, 'the write acknowledged');
  await until(() => askSim(desk, '/ch/1/fdr'), (v) => v && v.number !== null && Math.abs(v.number + 10) < 0.2,
    'the simulator\'s channel 1 fader at -10 dB');

  // A read: the ack, then the simulator's own answer.
  c.say({id: 'r', address: '/ch/1/fdr'});
  same(await c.next('the read\'s ack'), {type: 'ack', id: 'r', sent: '/ch/1/fdr'}, 'the read acknowledged first');
  const answer = await c.next('the simulator\'s answer');
  if (answer.type !== 'osc' || answer.address !== '/ch/1/fdr' || typeof answer.args.at(-1) !== 'number' ||
      Math.abs(answer.args.at(-1) + 10) > 0.2) {
    throw new Error(`the read's answer: ${JSON.stringify(answer)}`);
  }
  log(`a write held by the simulator; a read answered ${answer.tags} ${JSON.stringify(answer.args)}`);

  // A pattern subscription: another client renames channel 2 and moves its
  // fader; only the fader comes, as the console sent it.
  c.say({id: 2, subscribe: ['/ch/*/fdr']});
  same(await c.next('the pattern request\'s ack'), {type: 'ack', id: 2, sent: '(subscribed to /ch/*/fdr)'},
    'the pattern subscription acknowledged');
  await sendOSC(desk, [oscMessage('/ch/2/name', 'Bass'), oscMessage('/ch/2/fdr', -20)]);
  // The console's report of the desk's earlier move of channel 1 may reach
  // the engine only now, on a busy machine: another fader, as the pattern
  // asks, never the name.
  let fader = await c.next('the fader\'s change event');
  while (fader.type === 'osc' && /^\/ch\/\d+\/fdr$/.test(fader.address) && fader.address !== '/ch/2/fdr') {
    fader = await c.next('the fader\'s change event');
  }
  if (fader.type !== 'osc' || fader.address !== '/ch/2/fdr' || Math.abs(fader.args.at(-1) + 20) > 0.2) {
    throw new Error(`the pattern subscription's first event: ${JSON.stringify(fader)}`);
  }

  // The shared subscription in the compact form beside it: one change, twice.
  c.say({id: 3, address: '/*S'});
  same(await c.next('the shared subscription\'s ack'), {type: 'ack', id: 3, sent: '(shared subscription)'},
    'the shared subscription acknowledged');
  await sendOSC(desk, oscMessage('/ch/3/fdr', -15));
  // The shared one takes every path: the console's own changes meanwhile
  // (its clock, say) may come between.
  const twice = [];
  while (twice.length < 2) {
    const m = await c.next('the change through both subscriptions');
    if (m.type !== 'osc') throw new Error(`not a change event: ${JSON.stringify(m)}`);
    if (m.address === '/ch/3/fdr') twice.push(m);
  }
  twice.sort((a, b) => b.args.length - a.args.length);
  const [full, compact] = twice;
  // The compact form of a text, a float and a third value is the third alone.
  const reduced = full.args.length === 3 && full.tags.startsWith('sf') ? [full.args[2]] : full.args;
  same(compact.args, reduced, `the compact form of ${JSON.stringify(full)}`);
  log(`a pattern subscription and the shared one: ${full.tags} and ${compact.tags}`);

  // Logout ends the login and closes its session.
  const out = await request(base, ca, 'POST', 'api/logout', {body: {}, cookie});
  if (out.status !== 200) throw new Error(`the logout answered ${out.status}: ${out.text}`);
  same(await c.closed, {code: 1000, reason: 'logged out'}, 'the close after the logout');
  const after = openWS(base, ca, {cookie, origin: base.origin});
  same(await after.opened, {status: 401, text: 'log in first (POST /api/login)'}, '/ws with the ended login');
  log('the logout closed the session with 1000 "logged out"');
}

async function main() {
  const own = fs.mkdtempSync(path.join(os.tmpdir(), 'tovanel-webconsolews-'));
  const dir = path.join(own, 'stage');
  fs.mkdirSync(dir);
  const sim = startSim(dir);
  const problems = [];
  let engine;
  try {
    const simAt = await sim.ready;
    const port = await freeTcpPort();
    const hash = execFileSync(engineBin, ['-hash-password'], {input: `${PASSWORD}\n`}).toString().trim();
    const crt = path.join(dir, 'tls', 'web.crt');
    fs.writeFileSync(path.join(dir, 'config.yaml'), engineConfig(simAt, {meters: false, extra: [
      'web:', `  listen: 127.0.0.1:${port}`, `  cert: ${crt}`, `  key: ${path.join(dir, 'tls', 'web.key')}`,
      `users: [{name: ana, role: operator, login: {password_hash: '${hash}'}}]`,
    ]}));
    engine = startEngine(dir);
    await engine.ready;
    const listening = await engine.waitFor(/msg="web API listening"/);
    // The WebSocket plans against the console: it opens once the first full
    // read is done, as every route marked so waits for it.
    await engine.waitFor(/msg="state: read complete"/, WHOLE_MS);
    const base = new URL(`https://127.0.0.1:${port}/`);
    if (!listening.includes(`url=${base.href}`)) throw new Error(`the browser console: ${listening}`);
    await session(base, fs.readFileSync(crt), simAt.osc);
  } finally {
    if (engine) await stopChecked(engine, problems);
    await stopChecked(sim, problems);
    fs.rmSync(own, {recursive: true, force: true});
  }
  if (problems.length) throw new Error(problems.join('\n'));
}

run('webui_browser_webconsole_ws', main);
