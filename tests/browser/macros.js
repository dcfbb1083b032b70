// The Macros page in a real browser: starts tovanel-engine on the console
// simulator with a band file in a fresh folder and waits for the first full
// read. From the main page's "Next" and the navigation to the Macros page:
// records a fader moved at the desk (an OSC message to the simulator's own
// port),
// reviews and saves it under a name holding markup, which stays text on the
// card, the next bar and the main page; moves the fader away and runs the
// macro from its card, reading the simulator's own fader back; checks the
// page with a card's menu open; locks the rack and sees recording refused
// (409, locked) while the shortcut key still runs the macro; unlocks it,
// with a view asked before the click landing after it, and undoes the run
// from the page. A second macro raises the main fader:
// its run asks first and runs again confirmed, its drawer says it is loud,
// its menu moves it first in the cue list and a drag moves it back. The
// first one edited to fade plays on until Finish now. Run by run.sh:
//   node macros.js ENGINE TESTSERVER WORKDIR

'use strict';

const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, until, landStaleView, checkPage, oscMessage, sendOSC, simNumber, navLink} =
  require('./harness');

const BAND = `band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
`;

const NAME = '<b>Verse</b> up';

async function faderIs(desk, db, what) {
  await until(() => simNumber(desk, '/ch/1/fdr'), (v) => v !== null && Math.abs(v - db) < 0.2,
    `${what}: the simulator's channel 1 fader at ${db} dB`);
}

async function macros(page, admin, desk) {
  await sendOSC(desk, oscMessage('/ch/1/fdr', -20));
  await faderIs(desk, -20, 'before the recording');

  await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#next-macro-name'), 'None yet', 'the main page\'s Next with no macros');
  await (await navLink(page, 'Macros')).click();
  await page.waitForURL(/macros\.html$/, {timeout: STEP_MS});
  if ((await page.title()) !== 'Macros · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
  await expectText(page.locator('#mc-empty'), 'No macros yet', 'the empty list');
  await checkPage(page, 'the Macros page with no macros');
  log('reached from the navigation');

  await page.getByRole('button', {name: 'Record', exact: true}).click();
  await expectText(page.locator('#mc-rec-count'), 'Make your changes on the console now', 'the recording bar');
  await expectText(page.locator('#mc-rec-clock'), 'Recording · 0:', 'the recording clock');
  await sendOSC(desk, oscMessage('/ch/1/fdr', -5));
  await expectText(page.locator('#mc-rec-count'), '1 setting changed so far', 'the change counted');
  await page.getByRole('button', {name: 'Stop', exact: true}).click();
  const review = page.locator('#mc-review');
  await expectText(review.locator('h2'), 'Save the recording', 'the review');
  await expectText(review, '1 setting changed in', 'the review\'s count');
  await expectText(review, 'at the desk', 'who moved it');
  await page.locator('#mc-save-name').fill(NAME);
  await page.locator('#mc-save-key').fill('v');
  await review.getByRole('button', {name: 'Save macro'}).click();
  const card = page.locator('#mc-grid > li').first();
  await expectText(card.locator('.mc-name'), NAME, 'the saved macro\'s card');
  if (await card.locator('.mc-name b').count()) throw new Error('the name went in as HTML');
  await expectText(card, 'not run yet', 'a card never run');
  await expectText(page.locator('#mc-next-name'), NAME, 'the next bar');
  await expectText(page.locator('#mc-foot'), "Keys: each macro's shortcut.", 'the keys hint');
  log('recorded and saved');

  await sendOSC(desk, oscMessage('/ch/1/fdr', -30));
  await faderIs(desk, -30, 'moved away at the desk');
  await card.locator('.mc-run').click();
  await expectText(page.locator('#mc-result'), `Ran ${NAME}`, 'the run said');
  await faderIs(desk, -5, 'the macro run');
  await expectText(card, 'ran ', 'the card\'s last run');
  log('run from its card');

  await card.getByRole('button', {name: `Menu for ${NAME}`}).click();
  await visible(card.getByRole('button', {name: 'Move earlier'}), 'the card\'s menu');
  await checkPage(page, 'the Macros page with a card\'s menu open');
  await page.keyboard.press('Escape');
  if (await card.getByRole('button', {name: 'Move earlier'}).count()) throw new Error('Escape left the menu open');

  await page.getByLabel('Lock the rack').check();
  await expectText(page.locator('#mc-foot'), 'The rack is locked: tap a macro to run it. Unlock it to record, edit or reorder.',
    'the locked rack\'s hint');
  if (await page.getByRole('button', {name: 'Record', exact: true}).isVisible()) throw new Error('Record shown while locked');
  if (await card.getByRole('button', {name: `Menu for ${NAME}`}).count()) throw new Error('the menu offered while locked');
  const refused = await page.evaluate(async () => {
    const r = await fetch('/api/macros/record', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: '{}'});
    return {status: r.status, body: await r.json()};
  });
  if (refused.status !== 409 || refused.body.locked !== true ||
      refused.body.error !== 'the rack is locked: unlock it to record, edit or reorder macros') {
    throw new Error(`recording while locked answered ${JSON.stringify(refused)}`);
  }
  log('recording refused while the rack is locked');
  await sendOSC(desk, oscMessage('/ch/1/fdr', -30));
  await faderIs(desk, -30, 'moved away again');
  await page.locator('#mc-title').click();
  await page.keyboard.press('v');
  await faderIs(desk, -5, 'the shortcut key run while locked');
  await expectText(page.locator('#mc-result'), `Ran ${NAME}`, 'the locked run said');
  log('the shortcut runs the macro while the rack is locked');

  // A view asked before the unlock still says locked: landing after it, it
  // must leave the switch as clicked.
  const lock = page.getByLabel('Lock the rack');
  await landStaleView(page, '**/api/macros', async () => {
    const answered = page.waitForResponse((r) => r.url().endsWith('/api/show') && r.request().method() === 'POST');
    await lock.uncheck();
    await answered;
  }, async () => {
    if (await lock.isChecked()) throw new Error('a view asked before the unlock put the rack\'s lock back on');
  });
  await visible(page.getByRole('button', {name: 'Record', exact: true}), 'Record once unlocked');
  await page.locator('#mc-result').getByRole('button', {name: 'Undo'}).click();
  await expectText(page.locator('#mc-result'), 'Undone', 'the undo said');
  await faderIs(desk, -30, 'the run undone');
  await page.screenshot({path: path.join(workDir, 'macros.png'), fullPage: true});
  log('unlocked and undone');

  await loud(page, desk);
  await fade(page, desk);

  await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#next-macro-name'), NAME, 'the main page\'s Next');
  if (await page.locator('#next-macro-name b').count()) throw new Error('the name went into the main page as HTML');
}

async function mainLevel(desk, db, what) {
  await until(() => simNumber(desk, '/main/1/fdr'), (v) => v !== null && Math.abs(v - db) < 0.2,
    `${what}: the simulator's main fader at ${db} dB`);
}

// A second macro raising the main fader by 20 dB: loud, so its run asks
// first and runs again confirmed; its drawer says so; moved first in the
// cue list from its menu.
async function loud(page, desk) {
  await sendOSC(desk, oscMessage('/main/1/fdr', -30));
  await mainLevel(desk, -30, 'before the second recording');
  await page.getByRole('button', {name: 'Record', exact: true}).click();
  await expectText(page.locator('#mc-rec-count'), 'Make your changes on the console now', 'the second recording');
  await sendOSC(desk, oscMessage('/main/1/fdr', -10));
  await expectText(page.locator('#mc-rec-count'), '1 setting changed so far', 'the main fader counted');
  await page.getByRole('button', {name: 'Stop', exact: true}).click();
  await page.locator('#mc-save-name').fill('Main up');
  await page.locator('#mc-review').getByRole('button', {name: 'Save macro'}).click();
  const card = page.locator('#mc-grid > li').nth(1);
  await expectText(card.locator('.mc-name'), 'Main up', 'the second card');
  await expectText(card.locator('.mc-badges'), 'loud', 'the loud badge');

  await sendOSC(desk, oscMessage('/main/1/fdr', -30));
  await mainLevel(desk, -30, 'the main fader pulled down');
  await card.locator('.mc-run').click();
  const ask = page.locator('#mc-loud');
  await expectText(ask.locator('h2'), '"Main up" is loud', 'the loud question');
  await expectText(ask, 'by 20 dB.', 'what makes it loud');
  await expectText(ask, 'Run it anyway?', 'the question');
  if ((await simNumber(desk, '/main/1/fdr')) > -29) throw new Error('the loud macro ran before it was confirmed');
  await ask.getByRole('button', {name: 'Run it'}).click();
  await expectText(page.locator('#mc-result'), 'Ran Main up', 'the confirmed run said');
  await mainLevel(desk, -10, 'the confirmed run');
  log('the loud macro asked first and ran confirmed');

  await card.getByRole('button', {name: 'About Main up'}).click();
  const drawer = page.locator('#mc-detail');
  await expectText(drawer, 'Loud', 'the drawer\'s loud banner');
  await expectText(drawer, 'Running it changes these settings from what they are now to the recorded values.', 'the drawer');
  await expectText(drawer.locator('.mc-rows'), '−10 dB', 'the change with its recorded value');
  await page.keyboard.press('Escape');

  // A second browser reads the cue list before the first one's move.
  const other = await page.context().newPage();
  await other.goto(page.url(), {waitUntil: 'load', timeout: STEP_MS});
  await expectText(other.locator('#mc-grid > li').first().locator('.mc-name'), NAME, 'the second browser\'s list');
  // Its tab put behind another, so it keeps the list it read.
  await other.evaluate(() => Object.defineProperty(document, 'visibilityState', {get: () => 'hidden'}));
  await other.waitForLoadState('networkidle', {timeout: STEP_MS});

  await card.getByRole('button', {name: 'Menu for Main up'}).click();
  await card.getByRole('button', {name: 'Move earlier'}).click();
  await expectText(page.locator('#mc-grid > li').first().locator('.mc-name'), 'Main up', 'moved first in the cue list');
  await expectText(page.locator('#mc-next-name'), NAME, 'the next macro kept next after the move');
  log('moved first from its menu');

  // Its own move, from the list it read, is refused and it sees the new one.
  const first = other.locator('#mc-grid > li').first();
  await first.getByRole('button', {name: `Menu for ${NAME}`}).click();
  await first.getByRole('button', {name: 'Move later'}).click();
  await expectText(other.locator('#mc-result'), 'the cue list changed since you looked: check again', 'the stale move');
  await expectText(other.locator('#mc-grid > li').first().locator('.mc-name'), 'Main up', 'the second browser reloaded');
  await other.close();
  await expectText(page.locator('#mc-grid > li').first().locator('.mc-name'), 'Main up', 'the first move stands');
  log('a stale move from a second browser refused');

  // Dragged back behind the first one.
  await page.locator('#mc-grid > li').first().dragTo(page.locator('#mc-grid > li').nth(1));
  await expectText(page.locator('#mc-grid > li').first().locator('.mc-name'), NAME, 'dragged back to second place');
  log('dragged back');
}

// The first macro edited to fade over 20 s: its run plays on, the next bar
// shows it playing, and Finish now brings the fader to its end at once.
async function fade(page, desk) {
  const card = page.locator('#mc-grid > li').first();
  await card.getByRole('button', {name: `Menu for ${NAME}`}).click();
  await card.getByRole('button', {name: 'Edit'}).click();
  const edit = page.locator('#mc-edit');
  await page.locator('#mc-edit-fade').fill('20');
  await edit.getByRole('button', {name: 'Save', exact: true}).click();
  await expectText(card.locator('.mc-facts'), 'fades 20.0 s', 'the fade on the card');
  await sendOSC(desk, oscMessage('/ch/1/fdr', -30));
  await faderIs(desk, -30, 'moved away before the fade');
  await card.locator('.mc-run').click();
  await expectText(page.locator('#mc-result'), `Playing ${NAME}`, 'the fading run said');
  await expectText(page.locator('#mc-next-name'), `Playing ${NAME}…`, 'the next bar while it plays');
  await page.getByRole('button', {name: 'Finish now'}).click();
  await faderIs(desk, -5, 'finished at once');
  await expectText(page.locator('#mc-next-name'), NAME, 'the next bar once it ended');
  log('a fade played and finished now');
}

async function main() {
  await onEngine({
    args: ['--read'], stage: true, band: BAND,
    expectStatus: (r) => r.status() === 409 && /^\/api\/macros\/(record|order|[0-9a-f]+\/run)$/.test(new URL(r.url()).pathname),
    // The browser's own line for that refusal, which names no address.
    expectConsole: (text) => /status of 409 \(Conflict\)/.test(text),
  }, async ({admin, page, sim}) => {
    // The simulator's own OSC port: what is sent there is a move at the
    // desk, and what it answers there is what the console holds.
    await macros(page, admin, (await sim.ready).osc);
  });
}

run('webui_browser_macros', main);
