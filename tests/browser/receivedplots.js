// Received stage plots in a real browser: tovanel-engine on the console
// simulator, linked to `tovanel-engine cloudmock` on loopback, where a
// mixer of another organisation shares two stage plots with it. A band of
// 120 players, one with a 60-character name in the front row: no name in
// the viewer is drawn over another name or over a player, and the inputs
// table's headings stay whole at 1440 px with the table inside the viewer.
// A band whose players have no place yet, three of them placed at the
// front centre where a row of the others would have gone: each is drawn
// where nobody stands, and the viewer says so. Each view passes axe-core
// at 390 and 1440 px.
// Run by run.sh:
//   node receivedplots.js ENGINE TESTSERVER WORKDIR

'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const {log, run, onEngine, freeTcpPort, stopProcess, visible, expectText, checkPage, until, TRIO,
  startCloudMock} = require('./harness');

const KEY = 'k-browser-receivedplots';
const LONG = 'Maximiliana Scholastica Theodora von Hohenzollern-Sigmaringen';  // 60 characters

async function mockPost(mock, route, body, token, form) {
  const res = await fetch(new URL(route, mock), {method: 'POST',
    headers: {'Content-Type': form ? 'application/x-www-form-urlencoded' : 'application/json',
      ...(token ? {'Authorization': `Bearer ${token}`} : {})},
    body: form ? new URLSearchParams(body).toString() : JSON.stringify(body)});
  const text = await res.text();
  if (res.status !== 200) throw new Error(`${route} answered ${res.status}: ${text}`);
  return form ? text : JSON.parse(text);
}

// A mixer registered and approved at the mock: its identity and its key.
async function registered(mock, serial) {
  const {publicKey, privateKey} = crypto.generateKeyPairSync('ed25519');
  const raw = publicKey.export({format: 'der', type: 'spki'}).subarray(-32);
  const reg = await mockPost(mock, '/api/mixers/register', {name: 'FOH', model: 'WING', serial, version: 'test',
    public_key: raw.toString('base64url')}, KEY);
  await mockPost(mock, '/approve', {code: reg.code}, null, true);
  const polled = await mockPost(mock, '/api/mixers/register/poll', {device_code: reg.device_code});
  return {identity: polled.identity, privateKey};
}

async function signIn(mock, mixer, privateKey) {
  const {nonce} = await mockPost(mock, '/api/mixers/challenge', {mixer});
  const signature = crypto.sign(null, Buffer.from(`tovanel mixer sign-in\n${mixer}\n${nonce}`), privateKey)
    .toString('base64url');
  return (await mockPost(mock, '/api/mixers/session', {mixer, nonce, signature})).token;
}

// 120 players in ten rows of twelve, a metre apart across and 1.1 m from
// row to row, on a 12 × 11.5 m stage, the front row's third player with
// the long name; an input each.
function bigBand() {
  const people = [], inputs = [];
  for (let i = 0; i < 120; i++) {
    const name = i === 2 ? LONG : `Player ${i + 1}`;
    people.push({name, position: {x_m: -5.5 + (i % 12), y_m: 0.6 + 1.1 * Math.floor(i / 12), facing: 0}});
    inputs.push({ch: i + 1, name: `Vox ${i + 1}`, player: name, mic_di: 'SM58', stand: 'Tall boom', phantom: false});
  }
  return {plan: {format: 'tovanel-stageplot', version: 1, band: 'Massed Choir', stage: {width_m: 12, depth_m: 11.5}, people},
    inputs};
}

// Eight players without a place and three at the front centre, on the row
// the old viewer put the others on.
function unplacedBand() {
  const people = [];
  for (let i = 0; i < 8; i++) people.push({name: `Guest ${i + 1}`});
  for (const x of [-1, 0, 1]) people.push({name: `Lead ${x + 2}`, position: {x_m: x, y_m: 1.5, facing: 0}});
  return {plan: {format: 'tovanel-stageplot', version: 1, band: 'Open Stage', stage: {width_m: 8, depth_m: 5}, people,
    gear: [{name: 'Wedge', kind: 'wedge', position: {x_m: 2, y_m: 1.5, facing: 0}}]}, inputs: []};
}

// What the viewer drew, in the plot's metres: every name's box and text,
// and every player's body.
async function drawn(viewer) {
  return viewer.locator('svg.ps-plan').evaluate((svg) => {
    const box = (b) => ({x0: b.x, y0: b.y, x1: b.x + b.width, y1: b.y + b.height});
    const bodies = Array.from(svg.querySelectorAll('g > circle.ps-person')).map((c) => {
      const m = /translate\(([-\d.]+) ([-\d.]+)\)/.exec(c.parentNode.getAttribute('transform') || '');
      const r = Number(c.getAttribute('r'));
      const x = m ? Number(m[1]) : NaN, y = m ? Number(m[2]) : NaN;
      const title = c.parentNode.querySelector('title');
      return {name: title ? title.textContent : '', x, y, x0: x - r, y0: y - r, x1: x + r, y1: y + r};
    });
    // A name is the line centred under a body.
    const under = (t) => bodies.some((b) => Math.abs(Number(t.getAttribute('x')) - b.x) < 1e-6 &&
      Number(t.getAttribute('y')) > b.y && Number(t.getAttribute('y')) < b.y + 0.7);
    const names = Array.from(svg.querySelectorAll('text')).filter(under)
      .map((t) => ({text: t.textContent, ...box(t.getBBox())}));
    return {names, bodies};
  });
}

function overlaps(a, b) {
  return Math.min(a.x1, b.x1) - Math.max(a.x0, b.x0) > 1e-6 && Math.min(a.y1, b.y1) - Math.max(a.y0, b.y0) > 1e-6;
}

// Every pair of names, and every name and another's body, apart.
function expectApart(got, what) {
  const faults = [];
  got.names.forEach((a, i) => {
    got.names.forEach((b, j) => {
      if (j > i && overlaps(a, b)) faults.push(`"${a.text}" over "${b.text}"`);
    });
    got.bodies.forEach((b, j) => {
      if (j !== i && overlaps(a, b)) faults.push(`"${a.text}" over ${b.name}`);
    });
  });
  if (faults.length) throw new Error(`${what}: ${faults.length} names drawn over others: ${faults.slice(0, 5).join('; ')}`);
}

run('webui_browser_receivedplots', async () => {
  const port = await freeTcpPort();
  const mock = new URL(`http://127.0.0.1:${port}/`);
  const service = startCloudMock(port, KEY, 'receivedplots-cloudmock.log');
  try {
    await service.ready;
    const engine = await registered(mock, 'S-100');
    const other = await registered(mock, 'S-200');
    const files = {
      'cloud.tovanel.app/identity.json': JSON.stringify(engine.identity),
      'cloud.tovanel.app/key.pem': engine.privateKey.export({format: 'pem', type: 'pkcs8'}),
    };
    const config = ['cloud:', `  url: ws://127.0.0.1:${port}/connect`, `  key: ${KEY}`];
    return await onEngine({band: TRIO, args: ['--read'], files, config}, async ({base, page}) => {
      const token = await signIn(mock, other.identity.mixer, other.privateKey);
      let count = 0;
      for (const [source, band] of [['band-big', bigBand()], ['band-open', unplacedBand()]]) {
        const sent = await mockPost(mock, '/api/plans', {kind: 'stageplot', source, ...band}, token);
        const share = await mockPost(mock, `/api/plans/${sent.plan.id}/shares`, {how: 'org', label: 'For FOH'}, token);
        await mockPost(mock, '/accept', {code: share.code}, null, true);
        count++;
        await until(() => fetch(new URL('/api/plan-shares?refresh=1', base)).then((r) => r.json()),
          (v) => v.received.length === count, `received plot ${count}`);
      }

      await page.setViewportSize({width: 1440, height: 900});
      await page.goto(new URL('shares.html', base).href, {waitUntil: 'load'});
      const got = page.locator('[data-ps-got]');
      const viewer = page.locator('#ps-viewer');

      // The big band: titled by its band, every name clear of the others.
      await got.locator('.ps-row', {hasText: 'Massed Choir'}).getByRole('button', {name: /^Open/}).click();
      await expectText(viewer.locator('h2'), 'Massed Choir stage plot', 'the plot titled by its band');
      await visible(viewer.getByRole('img', {name: 'The shared stage plot'}), 'the drawing');
      const big = await drawn(viewer);
      if (big.bodies.length !== 120 || big.names.length !== 120) {
        throw new Error(`${big.bodies.length} players and ${big.names.length} names drawn`);
      }
      expectApart(big, 'the band of 120');
      const long = big.names[2].text;
      if (long === LONG || !long) throw new Error(`the 60-character name is drawn as ${JSON.stringify(long)}`);
      if (big.bodies[2].name !== LONG) throw new Error(`the long name's figure is titled ${big.bodies[2].name}`);
      log(`120 players: every name clear, the long one drawn as ${JSON.stringify(long)}`);
      // The inputs at 1440 px: each heading on one line, the table inside
      // the viewer.
      const table = await viewer.locator('table.ps-inputs').evaluate((t) => {
        const lines = Array.from(t.querySelectorAll('th')).map((th) => {
          const range = document.createRange();
          range.selectNodeContents(th);
          return {text: th.textContent, lines: new Set(Array.from(range.getClientRects()).map((r) => Math.round(r.top))).size};
        });
        const holder = t.parentElement;
        return {lines, width: t.getBoundingClientRect().width, room: holder.clientWidth, scrolls: holder.scrollWidth > holder.clientWidth};
      });
      const broken = table.lines.filter((h) => h.lines !== 1);
      if (broken.length) throw new Error(`headings broken over lines: ${JSON.stringify(broken)}`);
      if (table.scrolls || table.width > table.room + 1) throw new Error(`the inputs table is ${table.width} px in ${table.room} px`);
      await expectText(viewer.locator('td[data-label="Who"]').nth(2), LONG, 'the long name whole in the table');
      await checkPage(page, 'the received plot of 120 players');
      await viewer.getByRole('button', {name: 'Close'}).click();

      // The players without a place: each where nobody stands.
      await got.locator('.ps-row', {hasText: 'Open Stage'}).getByRole('button', {name: /^Open/}).click();
      await expectText(viewer.locator('#ps-unplaced'),
        'have no place on the stage yet: drawn where nobody stands, to be confirmed.', 'the players without a place');
      const open = await drawn(viewer);
      if (open.bodies.length !== 11) throw new Error(`${open.bodies.length} players drawn`);
      const crowded = [];
      open.bodies.forEach((a, i) => open.bodies.forEach((b, j) => {
        if (j > i && Math.hypot(a.x - b.x, a.y - b.y) < 0.6) crowded.push(`${a.name} on ${b.name}`);
      }));
      if (crowded.length) throw new Error(`players drawn over each other: ${crowded.join('; ')}`);
      if (open.bodies.some((b) => b.x0 < 0 || b.x1 > 8 || b.y0 < 0 || b.y1 > 5)) throw new Error('a player drawn off the stage');
      expectApart(open, 'the players without a place');
      await checkPage(page, 'the received plot of players without a place');
      log('players without a place: each drawn where nobody stands');
    });
  } finally {
    const end = await stopProcess(service);
    fs.rmSync(service.dir, {recursive: true, force: true});
    if (end && end.code !== 0 && end.sig !== 'SIGTERM') log(`the cloud mock ended with code ${end.code}`);
  }
});
