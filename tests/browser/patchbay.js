// The patch bay and the floorplan's box tools in a real browser: starts
// tovanel-engine with its stage stores and a band file (an SD16 on
// AES50 A, a singer on A.3, keys in stereo on LCL.1-2, a guitar on C.2 where
// no box is) in a fresh folder, waits for the full read of the simulator
// (which reports nothing on its AES50 ports), and in the system Chromium,
// headless: reads patchbay.html (the keys' two tapes, the note on the loose
// guitar), opens a room with a second box on the floorplan page and makes
// the band file's boxes follow it from there, records a box's OUT selector
// and has a wrong block refused, prints the wiring sheet, and locks a
// socket from its row with the reason asked in a question. A band of
// 60-letter names on a phone: the names break to fit, the print button,
// the paper choice and every socket's lock in reach. The band file
// on disk holds the boxes. No page error, no failed request but the
// expected refusal. Run by run.sh:
//   node patchbay.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {STEP_MS, log, run, onEngine, expectText, checkPage, sendOSC, oscMessage} = require('./harness');
const {LONG_BAND, LONG_PLAYER, LONG_INPUT, expectInReach} = require('./longnames');

const BAND = `band: Trio
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    role: keys
    sources:
      - {name: Vox, kind: vocal-mic, port: A.3, channel: 1, phantom: true}
      - {name: Keys L/R, kind: keyboard, port: LCL.1-2, channel: 3, stereo: true}
      - {name: Gtr, kind: di, port: C.2, channel: 5}
stage_boxes:
  - {name: Left, port: A, chain: 1, model: SD16}
`;

async function post(page, url, body) {
  return page.evaluate(async ({url, body}) => {
    const r = await fetch(url, {method: 'POST', headers: {'Content-Type': 'application/json'}, body});
    const type = r.headers.get('Content-Type') || '';
    if (type.startsWith('application/json')) return {status: r.status, type, json: await r.json()};
    const bytes = new Uint8Array(await r.arrayBuffer());
    return {status: r.status, type, head: String.fromCharCode(...bytes.slice(0, 5)),
      disposition: r.headers.get('Content-Disposition')};
  }, {url, body: JSON.stringify(body)});
}

function expect(cond, what) {
  if (!cond) throw new Error(what);
}

// A band, a player and an input each named one 60-letter word on the
// console's own sockets, on a phone: the page head, the Tape and Who
// columns break to fit, the print button, the paper choice and every
// socket's lock stay on the screen, and the page passes axe-core.
async function longNames() {
  const band = `band: ${LONG_BAND}
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: ${LONG_PLAYER}
    sources:
      - {name: ${LONG_INPUT}, kind: di, port: LCL.1, channel: 1}
      - {name: Vox, kind: vocal-mic, port: LCL.2, channel: 2}
`;
  await onEngine({args: ['--read'], stage: true, band}, async ({admin, page}) => {
    await page.setViewportSize({width: 390, height: 844});
    await page.goto(new URL('patchbay.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await expectText(page.locator('#bay-band'), LONG_BAND, 'the long band name');
    await expectText(page.locator('#local tbody tr').first(), LONG_PLAYER, 'the first socket');
    await expectInReach(page, 'main button, main select', 'the Patch Bay');
    await checkPage(page, 'the Patch Bay with 60-letter names');
    log('Patch Bay: 60-letter names break to fit, every lock in reach');
  });
}

async function main() {
  const expected = new Map([['/api/stage/boxes/outputs 422', 1]]);
  const opts = {
    args: ['--read'],
    stage: true,
    band: BAND,
    expectConsole: (text) => /status of 422/.test(text),
    expectStatus: (r) => {
      const key = `${new URL(r.url()).pathname} ${r.status()}`;
      if (!(expected.get(key) > 0)) return false;
      expected.set(key, expected.get(key) - 1);
      return true;
    },
  };
  await onEngine(opts, async ({admin, page, problems, stageDir}) => {
    await page.goto(new URL('patchbay.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await expectText(page.locator('#local tbody tr'), 'KEYS L', 'the left keys tape');
    await expectText(page.locator('#local tbody tr'), 'KEYS R', 'the right keys tape');
    await expectText(page.locator('#warnings li'),
      'The band file puts 1 input on AES50 C (Gtr), but nothing\'s on AES50 C: plug in the stage box, or assign the inputs again.',
      'the loose guitar');
    await expectText(page.locator('#ports [data-port="A"] [data-box="Left"]'), 'SD16', 'the band file\'s box');
    log('patch bay read');

    expect((await post(page, '/api/venues', {name: 'Main Hall'})).status === 200, 'the venue');
    for (const d of [{label: 'Left', port: 'A', chain: 1, model: 'SD16', first: 1, last: 16},
      {label: 'Drums', port: 'A', chain: 2, model: 'S16', first: 17, last: 32}]) {
      const got = await post(page, '/api/stage/floorplan/drop', d);
      expect(got.status === 200, `drop ${d.label}: ${JSON.stringify(got.json)}`);
    }
    await page.goto(new URL('floorplan.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await expectText(page.locator('#box-sync-lines li'), 'Add Drums: an S16 on AES50 A 17–32', 'the sync line');
    await page.locator('#box-sync-apply').click();
    await page.locator('#box-sync').waitFor({state: 'hidden', timeout: STEP_MS});
    const band = fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8');
    expect(/name: Drums/.test(band), `the band file after the sync:\n${band}`);
    log('band file boxes follow the room');

    let got = await post(page, '/api/stage/boxes/outputs', {box: 'Drums', first: 9});
    expect(got.status === 200 && got.json.where === 'Main Hall', `OUT selector: ${JSON.stringify(got.json)}`);
    got = await post(page, '/api/stage/boxes/outputs', {box: 'Drums', first: 5});
    expect(got.status === 422 && got.json.error === 'an S16\'s OUT selector picks outputs 1–8, 9–16 or 17–24',
      `a wrong block: ${JSON.stringify(got.json)}`);
    log('OUT selector kept, a wrong block refused');

    got = await post(page, '/api/stage/wiring/print', {paper: 'a4', faces: {}});
    expect(got.status === 200 && got.type === 'application/pdf' && got.head === '%PDF-',
      `the wiring sheet: ${JSON.stringify(got)}`);
    expect(got.disposition === 'attachment; filename="Trio wiring.pdf"', `its name: ${got.disposition}`);
    log('wiring sheet printed');

    // A socket locked from its row: the reason asked in the kit's question,
    // Enter in it goes ahead, and the reason stays text.
    await page.goto(new URL('patchbay.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await page.getByRole('button', {name: 'Lock this socket: A.3'}).first().click();
    const ask = page.getByRole('dialog', {name: 'Lock A.3 (input)'});
    await ask.getByLabel('Why').fill('Pastor <b>mic</b>');
    await checkPage(page, 'the lock question');
    await ask.getByLabel('Why').press('Enter');
    await expectText(page.locator('#ports tr[data-port="A.3"] .tag').first(), 'Locked: Pastor <b>mic</b>', 'the lock mark');
    if (await page.locator('dialog').count()) throw new Error('the question stayed after the lock');
    const locks = await page.evaluate(async () => (await (await fetch('/api/locks')).json()).locks);
    expect(locks.length === 1 && locks[0].reason === 'Pastor <b>mic</b>', `the locks: ${JSON.stringify(locks)}`);
    log('a socket locked with its reason');
    for (const [key, left] of expected) if (left > 0) problems.push(`no ${key} seen`);
  });
}

// The console reports an SD16 and an SD8 on AES50 A where the band file
// has the SD16 only: the patch bay says so and offers "Use what the
// console sees", previewed in a dialog, applied, and taken back with Undo.
// The band file on disk follows each step.
async function consoleBoxes() {
  const BARE = `band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    role: vocals
    sources: [{name: Vox, kind: vocal-mic, port: A.3, channel: 1}]
stage_boxes:
  - {name: Left, port: A, chain: 1, model: SD16}
`;
  await onEngine({args: ['--read'], stage: true, band: BARE, simArgs: ['-aes50', 'A=SD16,SD8']}, async ({admin, page, stageDir}) => {
    const boxes = () => fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8').match(/model: SD8\b/g) || [];
    await page.goto(new URL('patchbay.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    const use = page.getByRole('button', {name: 'Use what the console sees'});
    await use.waitFor({state: 'visible', timeout: STEP_MS});
    await expectText(page.locator('#mismatch-words'), 'No place on the floorplan: A2.', 'the box the console alone sees');
    await use.click();
    const ask = page.locator('#cb-ask');
    await ask.waitFor({state: 'visible', timeout: STEP_MS});
    await expectText(ask, 'SD8', 'the boxes the console sees, previewed');
    await checkPage(page, 'the patch bay asking about the console\'s boxes');
    expect(boxes().length === 0, 'the preview changed the band file');
    await ask.getByRole('button', {name: 'Use what the console sees'}).click();
    await expectText(page.locator('#notice'), 'what the console sees now', 'the boxes taken');
    expect(boxes().length === 1, `the band file's boxes: ${boxes()}`);
    await page.locator('#notice').getByRole('button', {name: 'Undo'}).click();
    await expectText(page.locator('#notice'), 'back as they were', 'the boxes put back');
    expect(boxes().length === 0, `after the undo: ${boxes()}`);
    log('the console\'s boxes taken into the plan from the patch bay, and put back');
  });
}

// A StageConnect box's switches, which the console cannot read: noted
// with the room from the patch bay's StageConnect card, and cleared again;
// without a room the engine's sentence says where they are kept. The
// guitar shares the singer's socket here, said as the engine says it.
async function stageConnect() {
  let refused = 0;
  const opts = {
    args: ['--read'], stage: true, band: BAND.replace('port: C.2', 'port: A.3'), simArgs: ['-stageconnect', 'DN4816-O', '-aes50', 'A=SD16'],
    expectConsole: (text) => /status of 422/.test(text),
    expectStatus: (r) => new URL(r.url()).pathname === '/api/stage/sc/switches' && r.status() === 422 && ++refused === 1,
  };
  await onEngine(opts, async ({admin, page, stageDir, ready}) => {
    const switches = () => {
      const file = path.join(stageDir, 'venues.json');
      if (!fs.existsSync(file)) return null;
      const v = JSON.parse(fs.readFileSync(file, 'utf8'));
      const room = (v.venues || []).find((x) => x.id === v.current);
      return room && room.floorplan ? room.floorplan.sc_switches || null : null;
    };
    await page.goto(new URL('patchbay.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await expectText(page.locator('#conflicts li'), 'Vox and Gtr are both on Left socket 3', 'the shared socket');
    const box = page.locator('#sc-boxes [data-sc="1"]');
    await expectText(box.locator('h3'), 'DN4816-O', 'the StageConnect box');
    await box.getByLabel('Sync').selectOption('MASTER');
    await expectText(page.locator('#notice'), 'kept with the room: add or pick the venue', 'no room to keep it with');
    expect(switches() === null, `switches kept without a room: ${JSON.stringify(switches())}`);

    const added = await post(page, '/api/floorplans', {name: 'Hall'});
    expect(added.status === 200, `adding a floorplan answered ${added.status}`);
    await page.reload({waitUntil: 'load'});
    await page.locator('#sc-boxes [data-sc="1"]').getByLabel('Sync').selectOption('MASTER');
    await expectText(page.locator('#sc-result'), 'DN4816-O: sync MASTER, kept with Hall.', 'the switch noted');
    expect(JSON.stringify(switches()) === '{"1":{"sync":"MASTER"}}', `venues.json: ${JSON.stringify(switches())}`);
    // Read again, the page shows what is noted.
    await page.reload({waitUntil: 'load'});
    const sync = page.locator('#sc-boxes [data-sc="1"]').getByLabel('Sync');
    await sync.waitFor({state: 'visible', timeout: STEP_MS});
    expect(await sync.inputValue() === 'MASTER', 'the noted setting after a reload');
    await checkPage(page, 'the patch bay with a StageConnect box');
    await sync.selectOption('');
    await expectText(page.locator('#sc-result'), 'DN4816-O: sync not noted, kept with Hall.', 'the switch cleared');
    expect(switches() === null || JSON.stringify(switches()) === '{}', `after clearing: ${JSON.stringify(switches())}`);
    log('a StageConnect box\'s switch noted with the room and cleared');

    // The box's link starts counting errors: the port says how many, and
    // that they are still going up.
    await sendOSC(ready.osc, oscMessage('/$sim/aes50', 'A=SD16/OK/5/0'));
    const portA = page.locator('#ports [data-port="A"]');
    await expectText(portA.locator('[data-link="errors"]'),
      '5 errors since it was plugged in or the count was cleared (all corrected, no sound lost)', 'the link\'s errors');
    await expectText(portA.locator('[data-link="rising"]'), 'Still going up: check the AES50 cable', 'the rising count');
    await checkPage(page, 'the patch bay with a climbing error count');
    log('an AES50 link whose errors climb is flagged');
  });
}

run('webui_browser_patchbay', async () => {
  await main();
  await consoleBoxes();
  await stageConnect();
  await longNames();
});
