// Two engines and the mock cloud service, all on loopback: two
// tovanel-engine processes, each on a console simulator of its own (the
// second with a serial number of its own, as two real consoles have) and
// with a data folder of its own, linked to `tovanel-engine cloudmock`.
//
// First the mock turns WebSocket upgrades away: both engines hold their
// link by polling (their phone-link view says "https"), and a volunteer's
// show link opened at the mock's public address still reaches the first
// engine, whose Louder moves the main fader 2 dB. Then the mock runs again
// on the same address, letting WebSockets through, and both links come back
// on their own. Each engine is registered through its own routes: none,
// a waiting code, the code approved on the mock's page in a phone's
// browser, registered, and the link connected again under the registration.
// The first engine shares its floorplan by code; the second engine's people
// accept it on the mock's page, the second engine receives it, and then the
// next version with its sentence of what changed. Engine A shares its stage
// plot the same way, and engine B's own window draws it as A's band file
// places it (from the centre line and the front edge, Ben and his wedge
// stage right); an edit of A's band file made while A is stopped reaches B
// once A runs again. A musician's number made
// at the mock's "/join" is found by the second engine's musician look-up.
// The mock's pages fit 390 px and pass axe-core.
// Run by run.sh:
//   node twoengines.js ENGINE TESTSERVER WORKDIR

'use strict';

const {spawn, execFile} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const zlib = require('node:zlib');
const {engineBin, WHOLE_MS, log, run, startSim, ownConsoleHost, startEngine, engineConfig, freeUdpPort,
  freeTcpPort, stopProcess, stopChecked, launchBrowser, keepOnEngine, visible, expectText, checkPage, until, TRIO, rigOf,
  showLinkStore, startCloudMock, linkPublished} = require('./harness');

// Each engine presents a key of its own, so each has a rig of its own at
// the mock (which, started without -key, takes any).
const KEY = {A: 'k-browser-two-a', B: 'k-browser-two-b'};
const SHOW = {A: `${rigOf(KEY.A)}-twoShowTokenA0123456789`, B: `${rigOf(KEY.B)}-twoShowTokenB0123456789`};
const SERIAL_B = 'S-RIVERSIDE-2';
const PHONE = '+4798765432';

// The built-in console with another serial number: captured from a
// simulator on the port a console answers on, its identity's serial
// changed, written to FILE for the second simulator.
async function consoleWithSerial(dir, file, serial) {
  const host = ownConsoleHost();
  const child = spawn(engineBin, ['sim', '-listen', `${host}:2223`], {cwd: dir, stdio: ['ignore', 'pipe', 'pipe']});
  try {
    await new Promise((resolve, reject) => {
      readline.createInterface({input: child.stdout}).on('line', (l) => l.startsWith('virtual WING on ') && resolve());
      child.once('exit', (code) => reject(new Error(`the simulator to capture ended early (code ${code})`)));
    });
    const raw = path.join(dir, 'captured.json.gz');
    await new Promise((resolve, reject) => execFile(engineBin, ['sim', 'capture', '-console', host, '-o', raw],
      {cwd: dir}, (err, out, stderr) => (err ? reject(new Error(`sim capture: ${err.message}: ${stderr}`)) : resolve())));
    const snap = JSON.parse(zlib.gunzipSync(fs.readFileSync(raw)).toString('utf8'));
    const fields = snap.identity.split(',');
    fields[4] = serial;
    snap.identity = fields.join(',');
    fs.writeFileSync(file, zlib.gzipSync(JSON.stringify(snap)));
    fs.rmSync(raw);
  } finally {
    child.kill('SIGTERM');
  }
}

// Engine A's band, placed: Ana at the centre line a metre up from the front
// edge, Ben stage right (negative x), his wedge in front of him.
const PLACED = `band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    sources: [{name: Vox, kind: vocal-mic, port: A.3, channel: 1}]
  - name: Ben
    role: bass
    position: {x_m: -2.5, y_m: 3, facing: 15}
    sources: [{name: Bass, kind: di, port: A.4, channel: 2}]
equipment:
  - {name: Wedge 1, kind: wedge, item: wedge-12, position: {x_m: -2.5, y_m: 0.4, facing: 180}}
`;

// Opens the received stage plot on the Shared plans page of BASE and checks
// that each name's label stands under the point given, in the drawing's
// metres (the stage's top-left corner at 0, 0): labels sit below their
// figure, a person's 0.65 m, a piece of gear's half its depth and more.
// With CHECK the open viewer is checked as a page is (390 px, axe-core).
async function drawnPlot(page, base, at, check = '') {
  await page.goto(new URL('shares.html', base).href, {waitUntil: 'load'});
  // A shared stage plot is titled by its band.
  await page.getByRole('button', {name: /^Open Trio/}).click();
  const svg = page.locator('#ps-viewer').getByRole('img', {name: 'The shared stage plot'});
  await visible(svg, 'the drawing');
  const labels = await svg.locator('text').evaluateAll((ts) => ts.map((t) => ({text: t.textContent,
    x: Number(t.getAttribute('x')), y: Number(t.getAttribute('y'))})));
  for (const [name, [x, y]] of Object.entries(at)) {
    const l = labels.find((t) => t.text === name);
    if (!l || Math.abs(l.x - x) > 0.01 || l.y < y || l.y > y + 1) {
      throw new Error(`${name} drawn at ${JSON.stringify(l)}, not under ${x}, ${y}: ${JSON.stringify(labels)}`);
    }
  }
  if (check) await checkPage(page, check);
  await page.locator('#ps-viewer').getByRole('button', {name: 'Close'}).click();
}

async function getJSON(base, route) {
  const res = await fetch(new URL(route, base));
  const body = await res.json();
  if (res.status !== 200) throw new Error(`${route} answered ${res.status}: ${JSON.stringify(body)}`);
  return body;
}

// A JSON POST; its answer, which must be 200.
async function postJSON(base, route, body) {
  const res = await fetch(new URL(route, base), {method: 'POST', headers: {'Content-Type': 'application/json'},
    body: JSON.stringify(body)});
  const text = await res.text();
  if (res.status !== 200) throw new Error(`${route} answered ${res.status}: ${text}`);
  return JSON.parse(text);
}

// How the engine's link stands, as its phone-link view says it.
function reach(e) {
  return getJSON(e.base, '/api/phone-links').then((v) => v.reach, () => ({}));
}

function connects(lines) {
  return lines.filter((l) => l.includes('msg="relay: connected"')).length;
}

run('webui_browser_twoengines', async () => {
  const port = await freeTcpPort();
  const mock = new URL(`http://127.0.0.1:${port}/`);
  const problems = [];
  const dirs = {A: fs.mkdtempSync(path.join(os.tmpdir(), 'tovanel-two-a-')),
    B: fs.mkdtempSync(path.join(os.tmpdir(), 'tovanel-two-b-'))};
  const sims = {};
  const engines = {};
  let service;
  let chromium;
  try {
    const snapB = path.join(dirs.B, 'riverside.json.gz');
    await consoleWithSerial(dirs.B, snapB, SERIAL_B);
    sims.A = startSim(dirs.A, {name: 'Grace WING'});
    sims.B = startSim(dirs.B, {name: 'Riverside WING', args: ['-snapshot', snapB]});

    // ---- Polling: WebSocket upgrades turned away ----
    service = startCloudMock(port, '', 'twoengines.polling.cloudmock.log', ['-block-websockets']);
    await service.ready;
    for (const n of ['A', 'B']) {
      const simAt = await sims[n].ready;
      fs.writeFileSync(path.join(dirs[n], 'band.yaml'), n === 'A' ? PLACED : TRIO);
      for (const [name, text] of Object.entries(showLinkStore(SHOW[n]))) fs.writeFileSync(path.join(dirs[n], name), text);
      fs.writeFileSync(path.join(dirs[n], 'config.yaml'), engineConfig(simAt, {band: true, meters: await freeUdpPort(),
        extra: ['cloud:', `  url: ws://127.0.0.1:${port}/connect`, `  key: ${KEY[n]}`]}));
      engines[n] = startEngine(dirs[n], {what: `engine ${n}`, logName: `twoengines.engine-${n}.log`});
    }
    for (const n of ['A', 'B']) {
      engines[n].base = new URL(await engines[n].ready);
      await engines[n].waitFor(/msg="state: read complete"/, WHOLE_MS);
      log(`engine ${n} at ${engines[n].base.href}, the console read`);
    }
    for (const n of ['A', 'B']) {
      await until(() => reach(engines[n]), (r) => r.state === 'connected' && r.mode === 'https',
        `engine ${n} connected by polling`);
      await engines[n].waitFor(/msg="relay: connected" .*mode=https/);
      await linkPublished(mock, SHOW[n]);
    }
    log('both engines hold their link by polling and published their show links');

    chromium = await launchBrowser();
    const {page} = chromium;
    page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
    page.on('console', (m) => m.type() === 'error' && problems.push(`console error: ${m.text()}`));
    page.on('response', (r) => r.status() >= 400 && problems.push(`HTTP ${r.status()} for ${r.url()}`));
    // The phone talks to the mock alone, never to an engine.
    await keepOnEngine(page, mock, problems, 'the cloud service');
    await page.setViewportSize({width: 390, height: 844});

    // A volunteer's phone through the polling link.
    await postJSON(engines.A.base, '/api/stage/apply', {path: '/main/1', reason: 'browser test: mains at 0 dB',
      changes: [{path: '/main/1/fdr', value: 0}]});
    await page.goto(new URL(`/h/${SHOW.A}`, mock).href, {waitUntil: 'load'});
    await expectText(page.locator('#ho'), "Hi Ana: you're on sound", 'the greeting');
    await page.getByRole('button', {name: 'Louder'}).click();
    await expectText(page.locator('#toast'), 'Overall volume 2 dB louder', 'the tap said');
    const moved = await getJSON(engines.A.base, `/api/h/${SHOW.A}`);
    if (moved.levels[0].offset_db !== 2) throw new Error(`the main fader is at ${moved.levels[0].offset_db} dB`);
    const other = await getJSON(mock, `/api/h/${SHOW.B}`);
    if (!other.levels || other.levels[0].label !== 'Main') throw new Error(`engine B's link read ${JSON.stringify(other)}`);
    log('Louder over the polling link moved the main fader 2 dB; the other engine answers its own link');

    // ---- The mock again, WebSockets let through ----
    await stopChecked(service, problems);
    fs.rmSync(service.dir, {recursive: true, force: true});
    service = startCloudMock(port, '', 'twoengines.cloudmock.log');
    await service.ready;
    for (const n of ['A', 'B']) {
      await until(() => reach(engines[n]), (r) => r.state === 'connected' && r.mode === 'websocket',
        `engine ${n} back over a WebSocket`);
    }
    log('both links came back over WebSockets');

    // ---- Registering each engine through its routes ----
    const orgs = {};
    for (const n of ['A', 'B']) {
      const e = engines[n];
      const before = await until(() => getJSON(e.base, '/api/register'), (v) => v.ready, `engine ${n}'s console known`);
      if (before.state !== 'none' || before.service !== mock.origin) {
        throw new Error(`engine ${n} before registering: ${JSON.stringify(before)}`);
      }
      const waiting = await postJSON(e.base, '/api/register/start', {});
      if (waiting.state !== 'waiting' || !waiting.url_complete.startsWith(`${mock.origin}/approve?code=`)) {
        throw new Error(`engine ${n}'s start: ${JSON.stringify(waiting)}`);
      }
      const linked = connects(e.lines);
      await page.goto(waiting.url_complete, {waitUntil: 'load'});
      await expectText(page.locator('main'), waiting.code, 'the code on the approval page');
      await expectText(page.locator('main'), n === 'B' ? SERIAL_B : 'GENERATED', 'the console on the approval page');
      if (n === 'A') await checkPage(page, 'the approval page');
      await page.getByRole('button', {name: 'Approve'}).click();
      await expectText(page.locator('h1'), 'Approved', 'the page after Approve');
      const done = await until(() => getJSON(e.base, '/api/register'), (v) => v.state !== 'waiting',
        `engine ${n}'s registration`);
      if (done.state !== 'registered' || !done.identity || !done.identity.mixer.startsWith('mx_')) {
        throw new Error(`engine ${n} after the approval: ${JSON.stringify(done)}`);
      }
      orgs[n] = done.identity.org_name;
      // The link signs in under the registration and connects again.
      await until(async () => ({n: connects(e.lines), r: await reach(e)}),
        (v) => v.n > linked && v.r.state === 'connected' && v.r.mode === 'websocket', `engine ${n}'s link again`);
      log(`engine ${n} registered with ${orgs[n]}; its link connected again`);
    }
    if (orgs.A === orgs.B) throw new Error(`both engines are of ${orgs.A}`);

    // ---- Engine A shares its floorplan with engine B's organisation ----
    await postJSON(engines.A.base, '/api/venues', {name: 'Grace Hall'});
    const made = await postJSON(engines.A.base, '/api/plan-shares', {kind: 'floorplan', how: 'org',
      label: 'For Riverside'});
    if (!made.accept_url || !made.accept_url.startsWith(`${mock.origin}/accept?code=`)) {
      throw new Error(`the share: ${JSON.stringify(made)}`);
    }
    await page.goto(made.accept_url, {waitUntil: 'load'});
    await expectText(page.locator('main'), orgs.B, 'who accepts');
    await checkPage(page, 'the accept page');
    await page.getByRole('button', {name: 'Accept'}).click();
    await expectText(page.locator('h1'), 'Accepted', 'the page after Accept');
    await checkPage(page, 'the accepted page');
    // No refresh asked: the service's word over the link brings it.
    const first = await until(() => getJSON(engines.B.base, '/api/plan-shares'), (v) => v.received.length === 1,
      'engine B receiving the floorplan');
    const got = first.received[0];
    if (got.version !== 1 || got.share.kind !== 'floorplan' || got.share.from.name !== orgs.A) {
      throw new Error(`received: ${JSON.stringify(got)}`);
    }
    const shareId = got.share.id;
    log(`engine B received ${shareId} from ${orgs.A}`);

    // The next version: a wedge put on engine A's floorplan.
    await postJSON(engines.A.base, '/api/stage/floorplan/items', {items: [{id: 'item1', kind: 'wedge',
      at: {x: 0.5, y: 0.2}, angle: 0, label: "Ana's wedge"}]});
    const second = await until(() => getJSON(engines.B.base, '/api/plan-shares'),
      (v) => v.received.length === 1 && v.received[0].version === 2, 'engine B receiving the next version');
    const changes = second.received[0].changes || [];
    if (!changes.includes("Added: Ana's wedge")) throw new Error(`what changed: ${JSON.stringify(changes)}`);
    const plan = await getJSON(engines.B.base, `/api/plan-shares/received?id=${encodeURIComponent(shareId)}`);
    if (!JSON.stringify(plan).includes("Ana's wedge")) throw new Error(`the plan: ${JSON.stringify(plan).slice(0, 400)}`);
    log(`engine B has version 2: ${changes.join('; ')}`);

    // ---- Engine A shares its stage plot; engine B's window draws it as A's ----
    const plot = await postJSON(engines.A.base, '/api/plan-shares', {kind: 'stageplot', how: 'org',
      label: 'For Riverside'});
    await page.goto(plot.accept_url, {waitUntil: 'load'});
    await page.getByRole('button', {name: 'Accept'}).click();
    await expectText(page.locator('h1'), 'Accepted', 'the stage plot accepted');
    const plotOf = (v) => v.received.find((r) => r.share.kind === 'stageplot');
    await until(() => getJSON(engines.B.base, '/api/plan-shares'), (v) => !!plotOf(v), 'engine B receiving the stage plot');
    const atB = await chromium.browser.newPage();
    atB.on('pageerror', (err) => problems.push(`page error at B: ${err.message}`));
    atB.on('console', (m) => m.type() === 'error' && problems.push(`console error at B: ${m.text()}`));
    atB.on('response', (r) => r.status() >= 400 && problems.push(`HTTP ${r.status()} for ${r.url()}`));
    await keepOnEngine(atB, engines.B.base, problems, 'engine B');
    await atB.setViewportSize({width: 390, height: 844});
    await drawnPlot(atB, engines.B.base, {Ana: [4, 5], Ben: [1.5, 3], 'Wedge 1': [1.5, 5.6]},
      'the received stage plot at engine B');
    log('engine B draws the stage plot from the centre line and the front edge');

    // ---- An edit made while engine A is stopped goes at its start ----
    await stopChecked(engines.A, problems);
    for (const l of engines.A.lines.filter((line) => line.includes('level=ERROR'))) problems.push(`engine A: ${l}`);
    fs.writeFileSync(path.join(dirs.A, 'band.yaml'), PLACED.replace('{x_m: 0, y_m: 1, facing: 0}', '{x_m: 1.5, y_m: 1, facing: 0}'));
    engines.A = startEngine(dirs.A, {what: 'engine A, started again', logName: 'twoengines.engine-A-again.log'});
    engines.A.base = new URL(await engines.A.ready);
    await until(() => getJSON(engines.B.base, '/api/plan-shares'), (v) => plotOf(v) && plotOf(v).version === 2,
      'engine B receiving the stage plot edited while engine A was stopped');
    await drawnPlot(atB, engines.B.base, {Ana: [5.5, 5], Ben: [1.5, 3]});
    log('the edit made while engine A was stopped reached engine B');

    // ---- A number made at /join, found by engine B ----
    await postJSON(mock, '/api/join/code', {name: 'Mia Berg', phone: '+47 98 76 54 32'});
    const outbox = fs.readFileSync(path.join(service.data, 'texts-outbox.jsonl'), 'utf8').trim().split('\n');
    const code = /code is (\d{6})/.exec(JSON.parse(outbox[outbox.length - 1]).body)[1];
    await postJSON(mock, '/api/join/confirm', {phone: '+47 98 76 54 32', code, name: 'Mia Berg', instrument: 'Drums'});
    const found = await getJSON(engines.B.base, `/api/stage/musician?phone=${encodeURIComponent(PHONE)}`);
    if (found.profile.name !== 'Mia Berg') throw new Error(`the look-up: ${JSON.stringify(found)}`);
    log('engine B found the new profile by its number');
  } catch (err) {
    if (problems.length) err.message += `\nbefore that: ${problems.join('\n')}`;
    throw err;
  } finally {
    if (chromium) await chromium.close();
    for (const n of ['A', 'B']) {
      if (!engines[n]) continue;
      await stopChecked(engines[n], problems);
      for (const l of engines[n].lines.filter((line) => line.includes('level=ERROR'))) problems.push(`engine ${n}: ${l}`);
    }
    for (const n of ['A', 'B']) if (sims[n]) await stopChecked(sims[n], problems);
    if (service) {
      await stopProcess(service);
      fs.rmSync(service.dir, {recursive: true, force: true});
    }
    for (const d of Object.values(dirs)) fs.rmSync(d, {recursive: true, force: true});
  }
  if (problems.length) throw new Error(problems.join('\n'));
});
