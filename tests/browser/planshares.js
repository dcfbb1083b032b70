// Plan shares in a real browser on a phone's screen: tovanel-engine on the
// console simulator, linked to `tovanel-engine cloudmock` on loopback. The
// engine's mixer is registered at the mock before the engine starts (its
// key and identity in the engine's registration folder, as an approved
// registration leaves them); a second mixer of another organisation shares
// a floorplan with it by code. On the Stage page the stage plot is shared,
// its QR code shown, its end date moved and the share revoked; on the
// Shared plans page the received floorplan is opened, its what-changed note
// shows once, its names stay text, and its copy is found among the
// floorplan's saved versions. Each page fits 390 px and passes axe-core.
// Run by run.sh:
//   node planshares.js ENGINE TESTSERVER WORKDIR

'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const {log, run, onEngine, freeTcpPort, stopProcess, visible, expectText, waitFor, checkPage, post, until, TRIO,
  startCloudMock} = require('./harness');

const KEY = 'k-browser-planshares';
// Names that would be markup, or run script, if they went into the page
// as HTML.
const TITLE = 'Main <i>Room</i>';
const LABEL = '<img src=x onerror=__shared=1>';

async function mockPost(mock, route, body, token, form) {
  const res = await fetch(new URL(route, mock), {method: 'POST',
    headers: {'Content-Type': form ? 'application/x-www-form-urlencoded' : 'application/json',
      ...(token ? {'Authorization': `Bearer ${token}`} : {})},
    body: form ? new URLSearchParams(body).toString() : JSON.stringify(body)});
  const text = await res.text();
  if (res.status !== 200) throw new Error(`${route} answered ${res.status}: ${text}`);
  return form ? text : JSON.parse(text);
}

// A mixer registered and approved at the mock, as the engine's registry
// would have done it: its identity and its key.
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

function floorplan(items) {
  return {format: 'tovanel-floorplan', version: 1, name: TITLE, room: 'Main Room', units: 'm', width: 2000, height: 1250,
    areas: [{id: 'area1', kind: 'stage', points: [{x: 0.3, y: 0.1}, {x: 0.7, y: 0.1}, {x: 0.7, y: 0.3}, {x: 0.3, y: 0.3}]}],
    items};
}

const FOH = {id: 'item1', kind: 'wing', at: {x: 0.5, y: 0.8}, angle: 0, label: LABEL};

run('webui_browser_planshares', async () => {
  const port = await freeTcpPort();
  const mock = new URL(`http://127.0.0.1:${port}/`);
  const service = startCloudMock(port, KEY, 'planshares-cloudmock.log');
  try {
    await service.ready;
    // The engine's mixer first: the mock puts it in the first organisation.
    const engine = await registered(mock, 'S-100');
    const other = await registered(mock, 'S-200');
    if (engine.identity.org === other.identity.org) throw new Error('both mixers are of one organisation');
    log(`registered: ${engine.identity.org_name}, and ${other.identity.org_name} to share from`);
    const files = {
      'cloud.tovanel.app/identity.json': JSON.stringify(engine.identity),
      'cloud.tovanel.app/key.pem': engine.privateKey.export({format: 'pem', type: 'pkcs8'}),
    };
    const config = ['cloud:', `  url: ws://127.0.0.1:${port}/connect`, `  key: ${KEY}`];
    return await onEngine({band: TRIO, args: ['--read'], files, config}, async ({base, page}) => {
      await page.setViewportSize({width: 390, height: 844});
      // The first floorplan is the one in use: the copy is a version of it.
      await post(base, '/api/floorplans', {name: 'Hall'});
      // As the default too.
      const hall = (await (await fetch(new URL('/api/floorplans', base))).json()).floorplans.find((f) => f.name === 'Hall');
      await post(base, '/api/floorplans/default', {id: hall.id, console: false});

      // The stage plot, shared from the Stage page for a Tovanel user.
      await page.goto(new URL('stage.html', base).href, {waitUntil: 'load'});
      await page.getByRole('button', {name: 'Share the stage plot'}).click();
      const sheet = page.locator('#ps-sheet');
      await visible(sheet.getByLabel('Shared until'), 'the end date');
      await visible(sheet.getByText('A Tovanel user'), 'who uses it');
      await expectText(sheet.locator('#ps-kept'),
        "Phone numbers, emails, this computer's network and the console's settings stay here.", 'what stays here');
      await sheet.getByLabel('Who is it for? (optional)').fill('  Blue Note booking  ');
      await checkPage(page, 'the share sheet');
      await sheet.getByRole('button', {name: 'Share', exact: true}).click();
      const code = page.locator('#ps-code');
      await visible(code.getByRole('img', {name: 'QR code of the share link'}), 'the QR code');
      await waitFor(page, () => {
        const img = document.querySelector('#ps-code img');
        return img && img.complete && img.naturalWidth > 0;
      }, null, 'the QR image loaded');
      await expectText(code.locator('.ps-line'), 'Blue Note booking', 'the label under the code');
      await checkPage(page, 'the code dialog');
      await code.getByRole('button', {name: 'Close'}).click();

      // Shared with: the row of the new share, its end moved, then revoked.
      await page.getByRole('button', {name: 'Shared plans'}).first().click();
      const drawer = page.locator('#ps-drawer');
      await expectText(drawer.locator('.ps-row'), 'Waiting for them to scan', 'the new share');
      await expectText(drawer.locator('.ps-line'), 'Blue Note booking', 'who it is for');
      await checkPage(page, 'the Shared plans drawer');
      await drawer.getByRole('button', {name: /^Show QR of/}).click();
      await visible(page.locator('#ps-code').getByRole('img'), 'the QR code again');
      await page.locator('#ps-code').getByRole('button', {name: 'Close'}).click();
      await drawer.getByRole('button', {name: /^Extend/}).click();
      const ext = page.locator('#ps-extend');
      const later = new Date(Date.now() + 60 * 86400 * 1000);
      const day = `${later.getFullYear()}-${String(later.getMonth() + 1).padStart(2, '0')}-${String(later.getDate()).padStart(2, '0')}`;
      await ext.getByLabel('The new end date').fill(day);
      await checkPage(page, 'the extend dialog');
      await ext.getByRole('button', {name: 'Save'}).click();
      const month = later.toLocaleString('en-US', {month: 'short'});
      await expectText(drawer.locator('.ps-line'), `until ${month} ${later.getDate()}`, 'the new end date');
      await drawer.getByRole('button', {name: /^Revoke/}).click();
      await page.locator('#ps-ask').getByRole('button', {name: 'Revoke'}).click();
      await expectText(drawer.locator('.empty'), 'Not shared with anyone yet.', 'the revoked share gone');
      const made = (await (await fetch(new URL('/api/plan-shares', base))).json()).made;
      const gone = made.find((s) => s.kind === 'stageplot');
      if (!gone || gone.state !== 'revoked') throw new Error(`the share is ${JSON.stringify(gone)}`);
      const qr = await fetch(new URL(`/api/plan-shares/qr?id=${gone.id}`, base));
      if (qr.status !== 404) throw new Error(`the revoked share's QR answered ${qr.status}`);
      log('the stage plot was shared, its QR shown, extended and revoked');
      await drawer.getByRole('button', {name: 'Close'}).click();

      // The other organisation shares a floorplan; the engine accepts its code.
      const token = await signIn(mock, other.identity.mixer, other.privateKey);
      const sent = await mockPost(mock, '/api/plans', {kind: 'floorplan', source: 'room-1', plan: floorplan([])}, token);
      const share = await mockPost(mock, `/api/plans/${sent.plan.id}/shares`, {how: 'org', label: 'For Grace'}, token);
      await mockPost(mock, '/accept', {code: share.code}, null, true);
      await until(() => fetch(new URL('/api/plan-shares?refresh=1', base)).then((r) => r.json()),
        (v) => v.received.length === 1, 'the received floorplan');
      // An update with the mixing desk added: the engine notes what changed.
      await mockPost(mock, '/api/plans', {kind: 'floorplan', source: 'room-1', plan: floorplan([FOH])}, token);
      await until(() => fetch(new URL('/api/plan-shares?refresh=1', base)).then((r) => r.json()),
        (v) => v.received.length === 1 && v.received[0].version === 2, 'the second version');

      await page.goto(new URL('shares.html', base).href, {waitUntil: 'load'});
      const got = page.locator('[data-ps-got]');
      await expectText(got.locator('.ps-row'), 'Updated', 'the Updated badge');
      await expectText(got.locator('.ps-line'), `from ${other.identity.org_name}`, 'the sender');
      await checkPage(page, 'the Shared plans page');
      await got.getByRole('button', {name: /^Open/}).click();
      const viewer = page.locator('#ps-viewer');
      await expectText(viewer.locator('.ps-changed'), `Added: ${LABEL}`, 'the what-changed note');
      await expectText(viewer.locator('h2'), `${TITLE} floorplan`, 'the title as text');
      await visible(viewer.getByRole('img', {name: 'The shared floorplan'}), 'the drawing');
      await expectText(viewer.locator('svg text'), LABEL, 'the gear label as text');
      await checkPage(page, 'the viewer');
      if (await page.evaluate(() => window.__shared !== undefined || document.querySelector('#ps-viewer img[src="x"], #ps-viewer i'))) {
        throw new Error("the shared plan's names went into the page as HTML");
      }
      await until(() => fetch(new URL('/api/plan-shares', base)).then((r) => r.json()),
        (v) => v.received[0].seen === true, 'the note marked seen');
      await viewer.getByRole('button', {name: 'Close'}).click();
      await got.getByRole('button', {name: /^Open/}).click();
      await visible(viewer.getByRole('button', {name: 'Make my own copy'}), 'the viewer again');
      if (await viewer.locator('.ps-changed').count() !== 0) throw new Error('the note showed twice');
      log('the what-changed note showed once');

      await viewer.getByRole('button', {name: 'Make my own copy'}).click();
      await page.locator('#ps-ask').getByRole('button', {name: 'Make a copy'}).click();
      await expectText(viewer.locator('[role="status"]'), 'Saved as ', 'the copy saved');
      const name = (await viewer.locator('[role="status"]').filter({hasText: 'Saved as '}).first().textContent())
        .replace('Saved as ', '');
      if (!name.includes(`(from ${other.identity.org_name}, `)) throw new Error(`the copy is named ${name}`);

      await page.goto(new URL('floorplans.html', base).href, {waitUntil: 'load'});
      await expectText(page.locator('[data-ps-from-shared]'), TITLE, 'From a shared plan');
      await expectText(page.locator('#pf'), `(from ${other.identity.org_name}, `, 'the copy among the saved versions');
      await checkPage(page, 'the Floorplans page with a shared plan');
      log(`the copy ${JSON.stringify(name)} is a saved version`);

      // A stage plot of theirs, titled by its kind, whose people have no
      // place yet: named once, drawn on the stage in a row and said so; its
      // inputs a row table on a phone, no word cut in two.
      // Its gear: a side fill without a drawing of its own at the front
      // corner on stage right, and a sub with the catalogue's drawing.
      const plot = {format: 'tovanel-stageplot', version: 1, band: 'Grace', stage: {width_m: 6, depth_m: 4},
        people: [{name: 'Ana'}, {name: 'Bo'}],
        gear: [{name: 'Side fill SR', kind: 'speaker', position: {x_m: -2.7, y_m: 0.3, facing: 0}},
          {name: 'Sub', kind: 'speaker', item: 'sub', position: {x_m: 2.4, y_m: 3.4, facing: 0}}]};
      const inputs = [{ch: 40, name: 'Standby vocal', player: 'Ana', mic_di: 'SM58', stand: 'Tall boom', phantom: false}];
      const plotSent = await mockPost(mock, '/api/plans', {kind: 'stageplot', source: 'band-1', plan: plot, inputs}, token);
      const plotShare = await mockPost(mock, `/api/plans/${plotSent.plan.id}/shares`, {how: 'org', label: 'For Grace'}, token);
      await mockPost(mock, '/accept', {code: plotShare.code}, null, true);
      await until(() => fetch(new URL('/api/plan-shares?refresh=1', base)).then((r) => r.json()),
        (v) => v.received.some((r) => r.share.kind === 'stageplot'), 'the received stage plot');
      await page.goto(new URL('shares.html', base).href, {waitUntil: 'load'});
      const plotRow = got.locator('.ps-row', {hasText: 'Stage plot'});
      await expectText(plotRow.locator('.ps-title'), 'Stage plot', 'the stage plot\'s row');
      if (/stage plot stage plot/i.test(await plotRow.innerText())) throw new Error('the kind named twice');
      await plotRow.getByRole('button', {name: /^Open/}).click();
      await expectText(viewer.locator('h2'), 'Stage plot', 'the viewer\'s title');
      if (/stage plot stage plot/i.test(await viewer.locator('h2').innerText())) throw new Error('the title names its kind twice');
      await expectText(viewer.locator('#ps-unplaced'), 'Ana and Bo have no place on the stage yet', 'the people without a place');
      const spots = await viewer.locator('svg.ps-plan circle.ps-person').evaluateAll((cs) => cs.map((c) => {
        const m = /translate\(([-\d.]+) ([-\d.]+)\)/.exec(c.parentNode.getAttribute('transform') || '');
        return m ? [Number(m[1]), Number(m[2])] : null;
      }));
      if (spots.length !== 2 || spots.some((p) => !p || p[0] <= 0 || p[0] >= 6 || p[1] <= 0 || p[1] >= 4) ||
          spots[0][0] === spots[1][0]) {
        throw new Error(`the people drawn at ${JSON.stringify(spots)}`);
      }
      // The gear at its own size in the plan's metres, outlined as the
      // drawings are: the side fill 0.6 by 0.45 m, as the engine's own plot
      // draws a piece without a footprint, the sub at the catalogue's 0.6
      // by 0.7 m; and the stage's front corner beside the side fill is not
      // under it.
      const pieces = await viewer.locator('svg.ps-plan g.ps-gear').evaluateAll((gs) => gs.map((g) => {
        const svg = g.ownerSVGElement;
        const metres = (el) => el.getScreenCTM().a / svg.getScreenCTM().a;  // the element's units in metres
        const box = g.getBBox();
        const scale = metres(g);
        const strokes = Array.from(g.querySelectorAll('rect, .g-body')).map((el) =>
          parseFloat(getComputedStyle(el).strokeWidth) * metres(el));
        return {w: box.width * scale, h: box.height * scale, stroke: Math.max(...strokes)};
      }));
      log(`the received plot's gear: ${JSON.stringify(pieces)}`);
      if (pieces.length !== 2) throw new Error(`${pieces.length} pieces of gear drawn`);
      const near = (a, b) => Math.abs(a - b) < 0.01;
      if (!near(pieces[0].w, 0.6) || !near(pieces[0].h, 0.45)) throw new Error(`the side fill is ${pieces[0].w} by ${pieces[0].h} m`);
      if (pieces[1].w > 0.6 + 0.01 || pieces[1].h > 0.7 + 0.01 || pieces[1].w < 0.3 || pieces[1].h < 0.35) {
        throw new Error(`the sub is ${pieces[1].w} by ${pieces[1].h} m`);
      }
      for (const piece of pieces) {
        if (!(piece.stroke > 0 && piece.stroke <= 0.02)) throw new Error(`a piece of gear is outlined ${piece.stroke} m wide`);
      }
      const corner = await viewer.locator('svg.ps-plan').evaluate((svg) => {
        svg.scrollIntoView({block: 'center'});
        const pt = svg.createSVGPoint();
        pt.x = 0.05;
        pt.y = 4 - 0.02;  // the stage's front corner on stage right, just inside
        const at = pt.matrixTransform(svg.getScreenCTM());
        const hit = document.elementFromPoint(at.x, at.y);
        return hit ? (hit.closest('.ps-gear') ? 'gear' : hit.tagName) : 'nothing';
      });
      if (corner === 'gear') throw new Error('the stage\'s front corner is under the side fill');
      if (await viewer.locator('table').count()) {
        await page.setViewportSize({width: 390, height: 844});
        const head = await viewer.locator('table thead').evaluate((t) => getComputedStyle(t).position);
        if (head !== 'absolute') throw new Error('the inputs are a table squeezed into a phone');
        await expectText(viewer.locator('td[data-label="Name"]'), 'Standby vocal', 'the input\'s name whole');
        await page.setViewportSize({width: 1440, height: 900});
      }
      await checkPage(page, 'the received stage plot');
      log('a received stage plot: named once, its people set out and named');
    });
  } finally {
    const end = await stopProcess(service);
    fs.rmSync(service.dir, {recursive: true, force: true});
    if (end && end.code !== 0 && end.sig !== 'SIGTERM') log(`the cloud mock ended with code ${end.code}`);
  }
});
