// The Rooms page in a real browser: starts tovanel-engine on the console
// simulator with a band file (a pastor's pulpit mic and keys) in a fresh
// folder, makes matrix 3 the lobby, hearing the main mix, on the
// simulator, waits for the first full read, loads rooms.html from the
// navigation in the system Chromium, headless, and works it as a sound tech
// would: the lobby is renamed "Cry room" and its level set to -12 dB (the
// view then says so), the level change is undone, the ceiling-speaker EQ is
// previewed, applied and read back from the console (all of it taken, and
// the view then says the room has it),
// the speech mics are added on top and the speech stepped 3 dB down, the room QR pages switched on (config.yaml keeps it,
// and a view read before the click does not turn the box off again),
// a place made on another page is named on this one, and an overflow room
// hearing the pastor is previewed and set up, the place renamed (a blank
// name refused with the engine's words), a space added, renamed, given
// its areas (typed, like the lobby's level, before the rename's view came
// in, and kept when it did) and the Cry room's output (which then is a room of its own no
// more) and that output taken out again, and deleted, a space added with
// its areas and an output, the Cry room's output said to be the livestream
// and then a room again, a chapel set up hearing two chosen channels on a
// chosen spare bus, out of a chosen socket noted as going to its amp (the
// Outputs page's view then says so), and a foyer hearing what the Cry room
// hears on the leftover matrix of a player not in this band. The page fits
// 390 px and passes axe-core with the EQ and set-up previews open, with a
// space's output shown and after the changes. Run by run.sh:
//   node rooms.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor, checkPage, oscMessage, sendOSC, post, askSim, navLink} =
  require('./harness');

// What the simulator shows for ADDRESS, asked on its OSC port: the text of
// its answer (the console answers a value with its text first).
async function askOSC(simAt, address) {
  const got = await askSim(simAt, address);
  if (!got) throw new Error(`the simulator did not answer ${address}`);
  return got.text;
}

const BAND = `band: Grace Church
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Dan Hope
    role: pastor
    sings: speaking
    position: {x_m: 1, y_m: 1, facing: 0}
    sources:
      - {name: Pulpit, kind: vocal-mic, stand: lectern, channel: 1}
  - name: Ana Reyes
    role: keys
    position: {x_m: 2, y_m: 1, facing: 0}
    sources:
      - {name: Keys, kind: di, channel: 2}
`;

async function roomsView(page) {
  return page.evaluate(async () => (await fetch('/api/stage/rooms')).json());
}

async function roomOf(page, p) {
  const v = await roomsView(page);
  return v.rooms.find((r) => r.path === p) || null;
}

// A view landing on a card being typed into: the page's reads of the view
// are held while type() runs (a change and the words typed after it), then
// let go, and this waits until the list with id LIST is drawn anew.
async function typedThroughView(page, list, type) {
  let open = null;
  const gate = new Promise((resolve) => { open = resolve; });
  const hold = async (route) => {
    if (route.request().method() === 'GET') await gate;
    await route.fallback();
  };
  await page.route('**/api/stage/rooms', hold);
  try {
    await type();
    await page.evaluate(([id, ms]) => {
      window.viewDrawn = new Promise((resolve, reject) => {
        new MutationObserver((_, seen) => { seen.disconnect(); resolve(); })
          .observe(document.getElementById(id), {childList: true});
        setTimeout(() => reject(new Error('no view was drawn once the reads went on')), ms);
      });
    }, [list, STEP_MS]);
  } finally {
    open();
  }
  await page.evaluate(() => window.viewDrawn);
  await page.unroute('**/api/stage/rooms', hold);
}

// The words typed into a field are still there, the caret still in it.
async function keptTyping(input, words, what) {
  const [value, focused] = await input.evaluate((n) => [n.value, n === document.activeElement]);
  if (value !== words || !focused) {
    throw new Error(`${what}: the view left ${JSON.stringify(value)}${focused ? '' : ', and the field lost the caret'}`);
  }
}

// Asks the view until want(room) holds.
async function until(page, want, what) {
  let room = null;
  for (let i = 0; i < 200; i++) {
    room = await roomOf(page, '/mtx/3');
    if (room && want(room)) return room;
    await page.waitForTimeout(100);
  }
  throw new Error(`${what}: the room is ${JSON.stringify(room)}`);
}

async function main() {
  // The blank place name's refusal is the one failure the page is asked for.
  const opts = {args: ['--read'], stage: true, band: BAND,
    expectStatus: (r) => r.status() === 422 && new URL(r.url()).pathname === '/api/venues/rename',
    expectConsole: (text) => /status of 422/.test(text)};
  await onEngine(opts, async ({admin, page, ready, stageDir}) => {
    await sendOSC(ready.osc, [
      oscMessage('/ch/1/name', 'Pulpit'),
      oscMessage('/ch/2/name', 'Keys'),
      oscMessage('/mtx/3/name', 'Lobby'),
      oscMessage('/mtx/3/fdr', -6),
      oscMessage('/main/1/send/MX3/on', 1),
      oscMessage('/main/1/send/MX3/lvl', -4),
      oscMessage('/ch/1/send/MX3/on', 0),
      // The lobby's EQ was used before: tilted and not fully in.
      oscMessage('/mtx/3/eq/tilt', 1.5),
      oscMessage('/mtx/3/eq/mix', 80),
      // Left over from another band: nobody here is called Sam.
      oscMessage('/mtx/5/name', 'SAM.IEM'),
      // The band's own monitor mixes: once Overflow takes matrix 1 no
      // matrix is free, and the view offers the other ways to a room.
      oscMessage('/mtx/2/name', 'DAN.WEDGE'),
      oscMessage('/mtx/4/name', 'ANA.IEM'),
      oscMessage('/mtx/6/name', 'ANA.WEDGE'),
      oscMessage('/mtx/7/name', 'DAN.IEM'),
      oscMessage('/mtx/8/name', 'ANA.PHONES'),
    ]);
    await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    const lobby = await until(page, (r) => r.name === 'Lobby' && r.add_speech, 'the lobby on the console');
    log(`the lobby hears ${lobby.parts.map((p) => p.key).join(', ')}`);

    await (await navLink(page, 'Rooms')).click();
    await page.waitForURL(/rooms\.html$/, {timeout: STEP_MS});
    if ((await page.title()) !== 'Rooms · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
    // What a room hears, in the edition's words: a service and a pastor only in a church.
    const hears = async () => page.locator('#setup-hears option').allTextContents();
    const edition = (await (await page.request.get(new URL('/api/edition', admin).href)).json()).edition;
    await waitFor(page, () => document.querySelector('#setup-hears option').textContent === 'The whole show', null,
      `the ${edition} edition's words`);
    if ((await hears()).some((t) => /service|pastor/.test(t))) throw new Error(`it hears: ${await hears()}`);
    const churchy = await page.request.post(new URL('/api/edition', admin).href, {data: {edition: 'church'}});
    if (!churchy.ok()) throw new Error(`the church edition: HTTP ${churchy.status()}`);
    await page.reload({waitUntil: 'load'});
    await waitFor(page, () => document.querySelector('#setup-hears option').textContent === 'The whole service', null,
      'the church edition\'s words');
    if (!(await hears()).includes('The pastor only')) throw new Error(`it hears: ${await hears()}`);
    const back = await page.request.post(new URL('/api/edition', admin).href, {data: {edition}});
    if (!back.ok()) throw new Error(`back to the ${edition} edition: HTTP ${back.status()}`);
    await page.reload({waitUntil: 'load'});
    const card = page.locator('#rooms-list [data-path="/mtx/3"]');
    await expectText(card.locator('h3'), 'Lobby', 'the lobby card');
    await expectText(page.locator('#rooms-place'), 'No place chosen yet', 'no place yet');
    await checkPage(page, 'Rooms');

    // The level is typed before the rename's view is in: the card drawn
    // anew keeps it.
    await typedThroughView(page, 'rooms-list', async () => {
      await card.getByLabel('Name').fill('Cry room');
      await card.getByRole('button', {name: 'Rename'}).click();
      await expectText(page.locator('#rooms-result'), 'Rooms: Lobby renamed Cry room', 'the rename');
      await card.getByLabel('Level (dB)').fill('-12');
    });
    await keptTyping(card.getByLabel('Level (dB)'), '-12', 'the level typed');
    await card.getByRole('button', {name: 'Set level'}).click();
    await expectText(page.locator('#rooms-result'), 'Rooms: Cry room level to -12.0 dB', 'the level');
    await expectText(card.locator('h3'), 'Cry room', 'the new name on the card');
    await until(page, (r) => r.name === 'Cry room', 'the rename on the console');
    await until(page, (r) => Math.abs(r.fader_db + 12) < 0.1, 'the level on the console');
    log('named Cry room, at -12 dB');
    await page.locator('#rooms-result').getByRole('button', {name: 'Undo'}).click();
    await expectText(page.locator('#rooms-result'), 'Undone: Rooms: Cry room level to -12.0 dB', 'the undo');
    await until(page, (r) => Math.abs(r.fader_db + 6) < 0.1, 'the level back at -6 dB');
    // A name the console keeps otherwise than typed: said beside the result.
    await card.getByLabel('Name').fill('Cry \\room');
    await card.getByRole('button', {name: 'Rename'}).click();
    await expectText(page.locator('#rooms-result'), 'Nothing to change: it is so already.', 'the name as it is');
    await expectText(page.locator('#notice'),
      'The console keeps no backslash in a name: the room is named "Cry room".', 'the backslash said');
    log('a backslash in a name said');

    await card.getByRole('button', {name: 'Preview the ceiling-speaker EQ'}).click();
    await visible(card.locator('h4', {hasText: 'Ceiling-speaker EQ for Cry room'}), 'the EQ preview');
    await checkPage(page, 'Rooms with the EQ preview');
    const lines = await card.locator('li').allTextContents();
    for (const want of ['Low band: a high-pass filter, 24 dB/octave', 'High-pass at 150 Hz', 'No tilt', 'The EQ fully in']) {
      if (!lines.some((l) => l.startsWith(want))) throw new Error(`the EQ preview: ${JSON.stringify(lines)}`);
    }
    if ((await roomOf(page, '/mtx/3')).ceiling_eq) throw new Error('the view had the ceiling EQ before its apply');
    const applied = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/stage/rooms/eq' &&
      r.request().method() === 'POST');
    await card.getByRole('button', {name: /^Apply the EQ/}).click();
    const eqAnswer = await (await applied).json();
    if (!eqAnswer.entry) throw new Error(`the EQ apply: ${JSON.stringify(eqAnswer)}`);
    await expectText(page.locator('#rooms-result'), 'Rooms: ceiling-speaker EQ on Cry room', 'the EQ applied');
    // The console took the whole plan: the answer names nothing kept.
    if (eqAnswer.kept) throw new Error(`the console kept some of the EQ: ${JSON.stringify(eqAnswer)}`);
    if (eqAnswer.entry.changes.length !== eqAnswer.plan.changes.length) {
      throw new Error(`the EQ's entry: ${JSON.stringify(eqAnswer)}`);
    }
    if (/kept/.test(await page.locator('#notice').textContent())) {
      throw new Error(`the notice: ${await page.locator('#notice').textContent()}`);
    }
    // Read back from the console itself.
    const eq = {};
    for (const key of ['leq', 'lf', 'hf', 'hg', 'tilt', 'mix']) eq[key] = await askOSC(ready.osc, `/mtx/3/eq/${key}`);
    if (eq.leq !== 'BW24' || !/^150/.test(eq.lf) || !/^8k/.test(eq.hf) || !/^-4/.test(eq.hg) ||
        Number(eq.tilt) !== 0 || Number(eq.mix) !== 100) {
      throw new Error(`the console's EQ after the apply: ${JSON.stringify(eq)}`);
    }
    log(`the ceiling EQ applied and read back: ${JSON.stringify(eq)}`);
    await until(page, (r) => r.ceiling_eq, 'the rooms view with the ceiling EQ in place');
    // The preview is put away, and the card says the room has the EQ.
    await expectText(card.locator('p.hint'), 'Ceiling-speaker EQ: on.', 'the EQ on the card');
    if (await card.getByRole('button', {name: 'Preview the ceiling-speaker EQ'}).count()) {
      throw new Error('the card still offers the ceiling EQ it has');
    }

    await card.getByRole('button', {name: 'Add the speech mics on top'}).click();
    await expectText(page.locator('#rooms-result'), 'Rooms: Cry room hears Pulpit on top, at -10 dB', 'the speech mics');
    const heard = await until(page, (r) => r.parts.some((p) => p.key === 'speech'), 'the speech part');
    const speech = heard.parts.find((p) => p.key === 'speech');
    await card.getByRole('button', {name: `${speech.label} down 3 dB in Cry room`}).click();
    await expectText(page.locator('#rooms-result'), 'down 3.0 dB in Cry room', 'the step');
    log(`the speech went down a step: ${await page.locator('#rooms-result span').textContent()}`);

    // The switch against a view read before the click and answered after
    // it: that view still says off and must not undo the click. The page's
    // reads from here (the five-second one at the latest) are held on
    // their way until the server has answered the click; the test waits for
    // that answer, not for the click alone. All of them are held, not only
    // the first: the page shows the last read it asked for, and a later one
    // let through would hide the held one.
    const qr = page.getByLabel('Room QR pages');
    let asked = null;
    const viewAsked = new Promise((resolve) => { asked = resolve; });
    let release = null;
    const released = new Promise((resolve) => { release = resolve; });
    const holdViews = async (route) => {
      const got = await route.fetch();
      asked(await got.json());
      await released;
      await route.fulfill({response: got});
    };
    await page.route('**/api/stage/rooms', holdViews);
    const before = await Promise.race([viewAsked, new Promise((resolve) => setTimeout(resolve, STEP_MS, null).unref())]);
    if (!before || before.room_qr !== false) throw new Error(`the view read before the switch: ${JSON.stringify(before)}`);
    const switched = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/rooms/qr' &&
      r.request().method() === 'POST', {timeout: STEP_MS});
    await qr.click();
    const answer = await (await switched).json();
    if (answer.room_qr !== true) throw new Error(`the switch's answer: ${JSON.stringify(answer)}`);
    await page.evaluate((ms) => {
      window.roomsShown = new Promise((resolve, reject) => {
        new MutationObserver((_, seen) => { seen.disconnect(); resolve(); })
          .observe(document.getElementById('rooms-list'), {childList: true});
        setTimeout(() => reject(new Error('the held view was never shown')), ms);
      });
    }, STEP_MS);
    release();
    await page.evaluate(() => window.roomsShown);
    await page.unroute('**/api/stage/rooms', holdViews);
    if (!(await qr.isChecked())) throw new Error('the view read before the switch turned it off again');
    await expectText(page.locator('#rooms-result'), 'Room QR pages are on.', 'the switch');
    const config = fs.readFileSync(path.join(stageDir, 'config.yaml'), 'utf8');
    if (!/room_qr: true/.test(config)) throw new Error(`config.yaml after the switch:\n${config}`);
    if ((await roomsView(page)).room_qr !== true) throw new Error('the view does not say the switch is on');

    await post(admin, '/api/venues', {name: 'Grace Hall'});
    await expectText(page.locator('#notice'), 'This place is now called Grace Hall', 'the place named');
    await expectText(page.locator('#rooms-place'), 'At Grace Hall.', 'the place on the page');

    await page.getByLabel('Room name').fill('Overflow');
    await page.getByLabel('It hears').selectOption('pastor');
    await page.getByRole('button', {name: 'Preview the set-up'}).click();
    await expectText(page.locator('#setup-plan h3'), 'Setting up Overflow', 'the set-up preview');
    const planned = await page.locator('#setup-plan li').allTextContents();
    log(`the set-up plan: ${planned.join(' / ')}`);
    await checkPage(page, 'Rooms with the set-up preview');
    await page.getByRole('button', {name: 'Set up Overflow'}).click();
    await expectText(page.locator('#rooms-result'), 'Rooms: set up Overflow', 'the room set up');
    await expectText(page.locator('#rooms-list h3', {hasText: 'Overflow'}), 'Overflow', 'the new room\'s card');

    await page.getByLabel('This place\'s name').fill('   ');
    await page.getByRole('button', {name: 'Rename this place'}).click();
    await expectText(page.locator('#notice'), 'give it a name (up to 80 characters)', 'a blank place name');
    await page.getByLabel('This place\'s name').fill('Grace Chapel');
    await page.getByRole('button', {name: 'Rename this place'}).click();
    await expectText(page.locator('#rooms-result'), 'This place is now called Grace Chapel.', 'the place renamed');
    await expectText(page.locator('#rooms-place'), 'At Grace Chapel.', 'the new name on the page');
    if ((await roomsView(page)).venue_name !== 'Grace Chapel') throw new Error('the view keeps the old place name');

    const spaces = page.locator('#spaces-list');
    await expectText(spaces.locator('h3'), 'Cry room', 'the Cry room as a space of its own');
    await page.getByLabel('New space').fill('Green room');
    await page.getByRole('button', {name: 'Add the space'}).click();
    await expectText(page.locator('#rooms-result'), 'Green room added: give it an output', 'the space added');
    const green = spaces.locator('[data-space]', {hasText: 'Green room'});
    await expectText(green.locator('h3'), 'Green room', 'the new space\'s card');
    await checkPage(page, 'Rooms with the place\'s spaces');
    // Its areas typed before the rename's view is in: the card drawn anew
    // under its new name keeps them, and saves them.
    const choir = spaces.locator(`[data-space="${await green.getAttribute('data-space')}"]`);
    await typedThroughView(page, 'spaces-list', async () => {
      await choir.getByLabel('Name').fill('Choir room');
      await choir.getByRole('button', {name: 'Rename'}).click();
      await expectText(page.locator('#rooms-result'), 'Green room renamed Choir room', 'the space renamed');
      await choir.getByLabel('Areas it feeds').fill('Choir loft,   vestry');
      const title = await choir.locator('h3').textContent();
      if (title !== 'Green room') throw new Error(`the card had the new name while the reads were held: ${title}`);
    });
    await expectText(choir.locator('h3'), 'Choir room', 'the renamed space');
    await keptTyping(choir.getByLabel('Areas it feeds'), 'Choir loft,   vestry', 'the areas typed');
    await choir.getByRole('button', {name: 'Save the areas of Choir room'}).click();
    await expectText(page.locator('#rooms-result'), 'Choir room feeds Choir loft, vestry', 'the areas');
    await expectText(choir.locator('p.hint'), 'feeds Choir loft, vestry', 'the areas on the card');
    await choir.getByLabel('Add an output').selectOption('/mtx/3');
    await choir.getByRole('button', {name: 'Add it to Choir room'}).click();
    await expectText(page.locator('#rooms-result'), 'Choir room gets Cry room', 'the output added');
    await expectText(choir.locator('p.hint'), 'Plays Cry room.', 'the output in the space');
    await waitFor(page, () => !document.querySelector('#spaces-list [data-space="mix-mtx-3"]'), null,
      'the Cry room a room of its own no more');
    const inChoir = (await roomsView(page)).spaces.find((f) => f.name === 'Choir room');
    if (!inChoir || inChoir.areas !== 'Choir loft, vestry' || JSON.stringify(inChoir.outputs) !== '["/mtx/3"]') {
      throw new Error(`the view's Choir room: ${JSON.stringify(inChoir)}`);
    }
    await checkPage(page, 'Rooms with a space\'s areas and output');
    await choir.getByRole('button', {name: 'Take out Cry room from Choir room'}).click();
    await expectText(page.locator('#rooms-result'), 'Cry room out of Choir room: it shows as a room of its own',
      'the output taken out');
    await expectText(choir.locator('p.hint'), 'No output plays here yet.', 'the space without it');
    await visible(spaces.locator('[data-space="mix-mtx-3"] h3'), 'the Cry room a room of its own again');
    await choir.getByRole('button', {name: 'Delete Choir room'}).click();
    await expectText(page.locator('#rooms-result'), 'Choir room removed', 'the space deleted');
    await waitFor(page, () => ![...document.querySelectorAll('#spaces-list h3')].some((h) => h.textContent === 'Choir room'),
      null, 'the deleted space off the page');
    if ((await roomsView(page)).spaces.some((f) => f.name === 'Choir room')) throw new Error('the view keeps the space');
    const overflow = (await roomsView(page)).rooms.find((r) => r.name === 'Overflow');
    const spaceForm = page.locator('#space-form');
    await spaceForm.getByLabel('New space').fill('Back hall');
    await spaceForm.getByLabel('Areas it feeds').fill('Hall, kitchen');
    await spaceForm.getByLabel('Overflow', {exact: true}).check();
    await spaceForm.getByRole('button', {name: 'Add the space'}).click();
    await expectText(page.locator('#rooms-result'), 'Back hall added: it gets Overflow', 'a space with its output');
    await expectText(spaces.locator('[data-space]', {hasText: 'Back hall'}).locator('p.hint'),
      'Plays Overflow.', 'the new space\'s output');
    const hall = (await roomsView(page)).spaces.find((f) => f.name === 'Back hall');
    if (!hall || hall.areas !== 'Hall, kitchen' || JSON.stringify(hall.outputs) !== JSON.stringify([overflow.path])) {
      throw new Error(`the view's Back hall: ${JSON.stringify(hall)}`);
    }
    if (await spaceForm.getByLabel('Overflow', {exact: true}).isChecked()) throw new Error('the new space\'s box stays ticked');

    await card.getByLabel('What it’s for').selectOption('stream');
    await expectText(page.locator('#rooms-result'), 'Cry room is for: Livestream.', 'the output type');
    const streamed = page.locator('#rooms-mains [data-path="/mtx/3"]');
    await expectText(streamed.locator('h3'), 'Cry room', 'the Cry room with the livestream');
    if ((await streamed.getByLabel('What it’s for').inputValue()) !== 'stream') throw new Error('the select is not at Livestream');
    const asStream = (await roomsView(page)).stream.find((r) => r.path === '/mtx/3');
    if (!asStream || asStream.type !== 'stream') throw new Error(`the view's livestream: ${JSON.stringify(asStream)}`);
    await checkPage(page, 'Rooms with an output for the livestream');
    await streamed.getByLabel('What it’s for').selectOption('room');
    await expectText(page.locator('#rooms-result'), 'Cry room is for: Room.', 'a room again');
    await expectText(card.locator('h3'), 'Cry room', 'the Cry room back with the rooms');

    // A chapel hearing two chosen channels, on a spare bus chosen from the
    // view's ways, out of a socket that carries nothing, noted as going to
    // its amp.
    const setupView = await roomsView(page);
    log(`ways to a room: ${setupView.ways.map((w) => `${w.kind} ${w.path}${w.needs ? ' (needs)' : ''}`).join(', ')}`);
    const bus = setupView.ways.find((w) => w.kind === 'bus' && !w.needs);
    const leftover = setupView.ways.find((w) => w.kind === 'leftover' && w.path === '/mtx/5');
    if (!bus || !leftover) throw new Error(`the ways to a room: ${JSON.stringify(setupView.ways)}`);
    const outputs = await page.evaluate(async () => (await fetch('/api/stage/outputs')).json());
    const rows = outputs.groups.flatMap((g) => g.rows).filter((r) => !r.fixed && !r.locked);
    const socket = rows.find((r) => r.source === 'OFF') || rows[rows.length - 1];
    log(`the chapel's socket: ${socket.port} (${socket.socket}, carries ${socket.carries})`);
    const setup = page.locator('#setup-form');
    await setup.getByLabel('Room name').fill('Chapel');
    await setup.getByLabel('It hears').selectOption('custom');
    await setup.getByLabel('1 Pulpit', {exact: true}).check();
    await setup.getByLabel('2 Keys', {exact: true}).check();
    await setup.getByLabel('Its mix').selectOption(`bus ${bus.path}`);
    await setup.getByLabel('Its socket').selectOption(socket.port);
    await setup.getByLabel('Where the socket goes').fill('Chapel amp');
    await page.getByRole('button', {name: 'Preview the set-up'}).click();
    await expectText(page.locator('#setup-plan h3'), 'Setting up Chapel', 'the chapel\'s preview');
    const chapelPlan = page.locator('#setup-plan li');
    await expectText(chapelPlan, `Spare mix ${bus.num} (bus ${bus.num} on the console) becomes Chapel`, 'the spare bus');
    await expectText(chapelPlan, 'It hears Pulpit and Keys', 'the chosen channels');
    await expectText(chapelPlan, `${socket.socket} noted as going to Chapel amp`, 'where the socket goes');
    log(`the chapel's plan: ${(await chapelPlan.allTextContents()).join(' / ')}`);
    await checkPage(page, 'Rooms with chosen channels, a spare bus and a socket previewed');
    await page.getByRole('button', {name: 'Set up Chapel'}).click();
    await expectText(page.locator('#rooms-result'), `Rooms: set up Chapel (spare mix ${bus.num})`, 'the chapel set up');
    await expectText(page.locator(`#rooms-list [data-path="${bus.path}"] h3`), 'Chapel', 'the chapel\'s card');
    const noted = (await page.evaluate(async () => (await fetch('/api/stage/outputs')).json()))
      .groups.flatMap((g) => g.rows).find((r) => r.port === socket.port);
    if (!noted || noted.goes_to !== 'Chapel amp') throw new Error(`the chapel's socket: ${JSON.stringify(noted)}`);

    // A foyer hearing what the Cry room hears, on the leftover matrix.
    await setup.getByLabel('Room name').fill('Foyer');
    await setup.getByLabel('It hears').selectOption('copy');
    await setup.getByLabel('The room it copies').selectOption('/mtx/3');
    await setup.getByLabel('Its mix').selectOption('reuse /mtx/5');
    await page.getByRole('button', {name: 'Preview the set-up'}).click();
    await expectText(page.locator('#setup-plan h3'), 'Setting up Foyer', 'the foyer\'s preview');
    const foyerPlan = page.locator('#setup-plan li');
    await expectText(foyerPlan, 'Mix 5 (SAM.IEM) becomes Foyer', 'the leftover matrix');
    await expectText(foyerPlan, 'It hears what Cry room hears, at the same levels', 'the copy');
    await checkPage(page, 'Rooms with a copy on a leftover matrix previewed');
    await page.getByRole('button', {name: 'Set up Foyer'}).click();
    await expectText(page.locator('#rooms-result'), 'Rooms: set up Foyer (mix 5)', 'the foyer set up');
    await expectText(page.locator('#rooms-list [data-path="/mtx/5"] h3'), 'Foyer', 'the foyer\'s card');
    const foyer = await page.evaluate(async () => (await (await fetch('/api/stage/rooms')).json())
      .rooms.find((r) => r.path === '/mtx/5'));
    if (!foyer || !foyer.parts.some((p) => p.key === 'main')) throw new Error(`the foyer: ${JSON.stringify(foyer)}`);
    await checkPage(page, 'Rooms after the changes');
    await page.setViewportSize({width: 390, height: 844});
    await page.screenshot({path: path.join(workDir, 'rooms.png'), fullPage: true});
  });
}

run('webui_browser_rooms', main);
