// Show Control in a real browser: tovanel-engine on the console simulator
// with two cues recorded at the desk (an OSC message to the simulator's own
// port between Record and Stop), one that sets channel 1's fader and one
// that raises the main by 20 dB. Reached from the navigation, the page
// shows the cue list; GO runs the first cue (the simulator's fader read
// back), Back puts the pointer back without touching the console, GO runs
// it again; the loud cue asks first and runs confirmed; the rack locked
// from the page refuses recording while GO still runs; a lock on the
// channel refuses GO with a sentence whose Back Panel leads to Locks; and
// SD card 2's deck plays and stops the card (read back from the
// simulator). Each state is checked at 390 px and 1440 px with axe-core.
// The events home's Show Control tile opens it, and in the church's
// edition Go Live holds the cue list and the rack lock, the Macros page's
// words lead there, and Show Control is not offered. Run by run.sh:
//   node showcontrol.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, onEngine, visible, expectText, until, checkPage, oscMessage, sendOSC, simNumber, askSim, navLink,
  navNames, post, LCL_DUO} = require('./harness');

async function getJSON(base, route) {
  return (await fetch(new URL(route, base))).json();
}

async function faderIs(desk, address, db, what) {
  await until(() => simNumber(desk, address), (v) => v !== null && Math.abs(v - db) < 0.2, `${what}: ${address} at ${db} dB on the simulator`);
}

// A cue recorded at the desk: ADDRESS moved from FROM to TO between Record
// and Stop, saved under NAME.
async function record(base, desk, name, address, from, to) {
  await sendOSC(desk, oscMessage(address, from));
  await faderIs(desk, address, from, `before ${name}`);
  await post(base, 'api/macros/record', {});
  await sendOSC(desk, oscMessage(address, to));
  await until(() => getJSON(base, 'api/macros'), (v) => v.recording && v.recording.changes >= 1, `${name} recorded`);
  await post(base, 'api/macros/stop', {});
  await post(base, 'api/macros/save', {name});
}

async function cues(page, base, desk) {
  await record(base, desk, 'Verse', '/ch/1/fdr', -20, -5);
  await record(base, desk, 'Chorus', '/main/1/fdr', -30, -10);

  await page.goto(new URL('index.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await (await navLink(page, 'Show Control')).click();
  await page.waitForURL(/showcontrol\.html$/, {timeout: STEP_MS});
  if ((await page.title()) !== 'Show Control · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
  await expectText(page.locator('#sc-next-name'), 'Verse', 'the first cue next');
  const names = await page.locator('#sc-list .sc-cue strong').allTextContents();
  if (names.join() !== 'Verse,Chorus') throw new Error(`the cue list shows ${JSON.stringify(names)}`);
  await visible(page.locator('#sc-phones'), 'connecting a phone');
  await checkPage(page, 'Show Control with two cues');
  log('reached from the navigation, the cue list shown');

  // GO, Back, GO: each read back from the simulator.
  await sendOSC(desk, [oscMessage('/ch/1/fdr', -30), oscMessage('/main/1/fdr', -30)]);
  await faderIs(desk, '/ch/1/fdr', -30, 'moved away at the desk');
  await faderIs(desk, '/main/1/fdr', -30, 'the main down at the desk');
  await page.locator('#sc-go').click();
  await expectText(page.locator('#sc-result'), 'GO: Verse', 'the GO said');
  await faderIs(desk, '/ch/1/fdr', -5, 'GO ran Verse');
  await expectText(page.locator('#sc-next-name'), 'Chorus', 'Chorus next');
  await sendOSC(desk, oscMessage('/ch/1/fdr', -30));
  await faderIs(desk, '/ch/1/fdr', -30, 'moved away again');
  await page.locator('#sc-back').click();
  await expectText(page.locator('#sc-next-name'), 'Verse', 'Back put Verse next');
  await faderIs(desk, '/ch/1/fdr', -30, 'Back changed nothing on the console');
  await faderIs(desk, '/main/1/fdr', -30, 'nor the main');
  await page.locator('#sc-go').click();
  await faderIs(desk, '/ch/1/fdr', -5, 'GO after Back ran Verse again');
  log('GO, Back and GO read back from the simulator');

  // The loud cue asks first; GO in the question runs it.
  await page.locator('#sc-go').click();
  const loud = page.getByRole('dialog', {name: '"Chorus" is loud'});
  await visible(loud, 'the loud question');
  await expectText(loud, 'Run it anyway?', 'what it asks');
  await checkPage(page, 'Show Control asking before a loud cue');
  await loud.getByRole('button', {name: 'GO', exact: true}).click();
  await faderIs(desk, '/main/1/fdr', -10, 'the loud cue run confirmed');
  await expectText(page.locator('#sc-next-name'), 'End of the list', 'the end of the list');
  if (await page.locator('#sc-go').isEnabled()) throw new Error('GO offered past the end of the list');
  await page.getByRole('button', {name: 'Go next: Verse'}).click();
  await expectText(page.locator('#sc-next-name'), 'Verse', 'Verse chosen to go next');
  log('the loud cue asked first; Verse chosen to go next');

  // The rack locked from the page: recording refused, GO still runs, and
  // Undo from the result line takes the run back.
  await page.getByLabel('Lock the rack').check();
  await expectText(page.locator('#sc-lock-words'), 'Show mode: the rack is locked.', 'the locked rack');
  const refused = await fetch(new URL('api/macros/record', base), {method: 'POST', headers: {'Content-Type': 'application/json'}, body: '{}'});
  if (refused.status !== 409 || (await refused.json()).locked !== true) throw new Error(`recording while locked answered ${refused.status}`);
  await sendOSC(desk, oscMessage('/ch/1/fdr', -30));
  await faderIs(desk, '/ch/1/fdr', -30, 'moved away while locked');
  await page.locator('#sc-go').click();
  await faderIs(desk, '/ch/1/fdr', -5, 'GO while the rack is locked');
  await checkPage(page, 'Show Control with the rack locked');
  await page.locator('#sc-result').getByRole('button', {name: 'Undo'}).click();
  await expectText(page.locator('#sc-result'), 'Undone', 'the undo said');
  await faderIs(desk, '/ch/1/fdr', -30, 'the GO undone');
  await page.getByLabel('Lock the rack').uncheck();
  await expectText(page.locator('#sc-lock-words'), 'Lock it for the show', 'the rack unlocked');
  log('the rack locked and unlocked; GO ran while locked and was undone');

  // A lock on the channel: GO is refused, and the sentence's Back Panel
  // leads to the locks.
  await post(base, 'api/locks/add', {target: '/ch/1', reason: 'house feed'});
  await page.getByRole('button', {name: 'Go next: Verse'}).click();
  await expectText(page.locator('#sc-next-name'), 'Verse', 'Verse next');
  await page.locator('#sc-go').click();
  const place = page.locator('#sc-result').getByRole('link', {name: 'Back Panel'});
  await visible(place, 'the Back Panel in the refusal');
  await expectText(page.locator('#sc-result'), 'unlock it on the Back Panel first', 'the refusal');
  await faderIs(desk, '/ch/1/fdr', -30, 'nothing written past the lock');
  await place.click();
  await page.waitForURL(/locks\.html$/, {timeout: STEP_MS});
  await expectText(page.locator('main'), 'house feed', 'the lock, where the sentence led');
  const locks = await getJSON(base, 'api/locks');
  await post(base, 'api/locks/remove', {id: locks.locks[0].id});
  log('a locked channel refused GO; its Back Panel led to Locks');
}

// SD card 2 with a session, set up for house music, played and stopped
// from the deck.
async function deck(page, base, desk) {
  await sendOSC(desk, [oscMessage('/main/1/fdr', 0), oscMessage('/cards/wlive/2/$ctl/control', 'REC')]);
  await new Promise((resolve) => setTimeout(resolve, 20_000));
  await sendOSC(desk, oscMessage('/cards/wlive/2/$ctl/control', 'STOP'));
  const plan = await until(() => getJSON(base, 'api/stage/house'), (p) => p.card && p.card.sessions === 1, 'the session seen');
  await post(base, 'api/stage/house', {expect: plan.changes.length});
  await page.goto(new URL('showcontrol.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#hd-badge'), 'SD card ready', 'the deck');
  await checkPage(page, 'Show Control with the house deck');
  await page.locator('#hd').getByRole('button', {name: 'Play', exact: true}).click();
  await until(async () => (await askSim(desk, '/cards/wlive/2/$stat/state')) || {}, (v) => v.text === 'PLAY', 'card 2 playing on the console');
  await expectText(page.locator('#hd-state'), 'Playing', 'playing');
  await page.locator('#hd').getByRole('button', {name: 'Stop', exact: true}).click();
  await until(async () => (await askSim(desk, '/cards/wlive/2/$stat/state')) || {}, (v) => v.text === 'STOP', 'card 2 stopped on the console');
  await expectText(page.locator('#hd-state'), 'Stopped', 'stopped');
  log('card 2 played and stopped from the deck');
}

// The events home's tile, and the church's edition, whose live page is Go Live.
async function editions(page, base) {
  await post(base, 'api/edition', {edition: 'events'});
  await page.goto(new URL('index.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  const tile = page.locator('#edition-home').getByRole('link', {name: 'Show Control', exact: true});
  await visible(tile, 'the events home\'s Show Control tile');
  await tile.click();
  await page.waitForURL(/showcontrol\.html$/, {timeout: STEP_MS});
  await visible(page.locator('#sc-go'), 'GO, from the events home');
  log('the events home\'s tile opens Show Control');

  await post(base, 'api/edition', {edition: 'church'});
  await page.goto(new URL('macros.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  const live = page.getByRole('link', {name: 'GO is on Go Live'});
  await visible(live, 'the Macros page\'s way to GO');
  if ((await navNames(page)).includes('Show Control')) throw new Error('Show Control offered in the church\'s edition');
  await live.click();
  await page.waitForURL(/golive\.html$/, {timeout: STEP_MS});
  await expectText(page.locator('#sc-next-name'), 'Verse', 'the cue list on Go Live');
  await visible(page.getByLabel('Lock the rack'), 'the rack lock on Go Live');
  await visible(page.locator('#sc-back'), 'Back on Go Live');
  await checkPage(page, 'Go Live in the church\'s edition');
  log('in the church\'s edition GO, Back and the rack lock are on Go Live');
}

async function main() {
  // A loud cue, a locked rack and a locked channel are refused 409 on purpose.
  const refusals = /^\/api\/macros\/(go|record)$/;
  await onEngine({
    args: ['--read'], band: LCL_DUO,
    expectStatus: (r) => r.status() === 409 && refusals.test(new URL(r.url()).pathname),
    expectConsole: (text) => /status of 409 \(Conflict\)/.test(text),
  }, async ({admin, page, sim}) => {
    const desk = (await sim.ready).osc;
    await cues(page, admin, desk);
    await deck(page, admin, desk);
    await editions(page, admin);
  });
}

run('webui_browser_showcontrol', main);
