// Pages that led nowhere or said the wrong words, in a real browser on
// tovanel-engine and the console simulator, each read after its action and
// checked at 390 and 1440 px with axe-core: Line check for a band the
// console doesn't carry yet, sent to the console set-up, and a vocal mic
// named for another player read as a vocal; house music's card problem and
// the Phones page's reach said once; the Set list without a church's words;
// the Locks page with an app's write through Tovanel's listener in words,
// apart from the desk's; the Updates page on a copy updated by hand, its
// failed check in words; Recent changes' undo of an undo offered as the
// redo it is; and Monitor packs set up again after an Undo naming its mixes
// on the console. Run by run.sh:
//   node deadends.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, onEngine, visible, expectText, until, checkPage, oscMessage, sendOSC, askSim, post, navLink,
  navHere} = require('./harness');

// Mia sings into the mic Tom left her; Ghost's guitar is on no console
// channel yet.
const MIA = `band: Mia
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Mia
    role: vocals
    position: {x_m: -1, y_m: 1, facing: 0}
    sources:
      - {name: Tom Vox, kind: vocal-mic, port: LCL.1, channel: 1}
  - name: Ghost
    role: guitar
    position: {x_m: 1, y_m: 1, facing: 0}
    sources:
      - {name: Ghost Gtr, kind: di, port: LCL.3}
`;

// A band none of whose inputs the console carries yet.
const UNSET = `band: Unset
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    role: vocals
    position: {x_m: -1, y_m: 1, facing: 0}
    sources:
      - {name: Ana Lead Vox, kind: vocal-mic, port: LCL.5}
  - name: Bo
    role: bass
    position: {x_m: 1, y_m: 1, facing: 0}
    sources:
      - {name: Bo Upright, kind: di, port: LCL.6}
`;

// How often text stands in the locator's text.
async function times(locator, text) {
  const all = await locator.innerText();
  return all.split(text).length - 1;
}

async function get(page, base, route) {
  return (await page.request.get(new URL(route, base).href)).json();
}

async function lineCheck({base, page}) {
  await page.goto(new URL('linecheck.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  const row = page.locator('#lc-items tr', {hasText: 'Tom Vox'});
  await expectText(row, 'Sing the loudest part of a song, right up on the mic', 'Mia\'s vocal, named Tom Vox');
  if ((await row.innerText()).includes('Tom hits')) throw new Error('a vocal mic is told "Tom hits"');
  await expectText(page.locator('#lc-empty'), 'The band has 1 input more that the console doesn\'t carry yet',
    'the input off the console');
  const way = page.locator('#lc-empty').getByRole('link', {name: 'Set up the console'});
  if (await way.getAttribute('href') !== 'console.html') throw new Error('the way on leads elsewhere');
  // House music's card problem is among its plan's warnings: said once.
  const problem = 'SD card 2 has no sessions yet';
  await expectText(page.locator('#hm-row'), problem, 'the house music card');
  if (await times(page.locator('#hm'), problem) !== 1) throw new Error(`"${problem}" said more than once`);
  await checkPage(page, 'Line check');
  log('Line check: a vocal is a vocal, the input off the console has its way on, the card\'s problem once');
}

async function lineCheckUnset({base, page}) {
  await page.goto(new URL('linecheck.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#lc-empty'), 'The band has 2 inputs, but the console isn\'t set up for the band yet',
    'a band off the console');
  if ((await page.locator('main').innerText()).includes('No inputs in the band file yet')) {
    throw new Error('the band is told it has no inputs');
  }
  await page.locator('#lc-empty').getByRole('link', {name: 'Set up the console'}).click();
  await page.waitForURL(/console\.html$/, {timeout: STEP_MS});
  await checkPage(page, 'the console set-up from Line check');
  log('Line check leads a band off the console to the console set-up');
}

// Said once on the page: the Phones from anywhere box holds the reach.
async function phones({base, page}) {
  await page.goto(new URL('phones.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  const reach = 'Phones can\'t reach this computer yet';
  await expectText(page.locator('#pr-reach'), reach, 'the Phones from anywhere box');
  await expectText(page.locator('main'), 'see Phones from anywhere', 'the crew phones\' pointer to it');
  if (await times(page.locator('main'), reach) !== 1) throw new Error(`"${reach}" said more than once`);
  await page.getByRole('link', {name: 'see Phones from anywhere'}).click();
  await checkPage(page, 'the Phones page');
  log('the Phones page says why phones can\'t reach once');
}

async function setList({base, page}) {
  await page.goto(new URL('services.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#plans-title'), 'Shows', 'the Set list\'s words');
  // The show's own tools wait for a show to be chosen: their words are read
  // all the same.
  const del = (await page.locator('#plan-delete').textContent()).replace(/\s+/g, ' ').trim();
  if (del !== 'Delete this show') throw new Error(`the delete button says ${JSON.stringify(del)}`);
  const text = await page.locator('main').innerText();
  if (/service/i.test(text)) throw new Error(`the Set list speaks of services: ${text.match(/.{0,40}service.{0,40}/i)[0]}`);
  await checkPage(page, 'the Set list');
  log('the Set list speaks of shows');
}

// An app's write through Tovanel's own listener is the app's; the desk's
// own change stays the desk's; both in words.
async function locks({base, page, ready}) {
  await post(base, '/api/locks/add', {target: '/ch/1', dir: '', reason: 'the guest vocal'});
  await sendOSC(ready.osc, [oscMessage('/ch/1/fdr', -3)]);
  const sim = ready.osc.replace(/^[^:]*/, '127.0.0.1');
  await sendOSC(sim, [oscMessage('/ch/1/mute', 1)]);
  await until(() => get(page, base, '/api/locks'), (v) => v.desk.length === 2, 'both changes listed');
  await page.goto(new URL('locks.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  const desk = page.locator('#lk-desk');
  await expectText(desk, 'Changed by apps through Tovanel', 'the app\'s change apart');
  await expectText(desk, 'Changed at the desk', 'the desk\'s');
  const text = await desk.innerText();
  const apps = text.slice(text.indexOf('Changed by apps'));
  const atDesk = text.slice(0, text.indexOf('Changed by apps'));
  if (!/Fader/.test(apps) || !/\(app\)|127\./.test(apps)) throw new Error(`the app's change: ${apps}`);
  if (!/Muted/.test(atDesk) || /Fader/.test(atDesk)) throw new Error(`the desk's change: ${atDesk}`);
  if (/-oo|fdr|mute:/.test(text)) throw new Error(`raw console words: ${text}`);
  await checkPage(page, 'the Locks page');
  log('Locks: the app\'s write and the desk\'s, in words');
}

async function updates({base, page}) {
  // The feed is on a closed port of this machine.
  await post(base, '/api/updates/check', {}).catch(() => null);
  await page.goto(new URL('updates.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  const logs = page.locator('#up-log');
  await expectText(logs, 'Couldn\u2019t check for updates: ', 'the failed check in the log').catch(async () => {
    await expectText(logs, 'Couldn\'t check for updates: ', 'the failed check in the log');
  });
  const text = await page.locator('main').innerText();
  for (const words of ['Get "', 'Failed to connect', 'Could not resolve', 'curl']) {
    if (text.includes(words)) throw new Error(`the HTTP client's words: ${words}`);
  }
  await expectText(logs, 'didn\'t answer: check this computer\'s internet connection', 'what to do');
  if (await page.locator('#up-auto').isVisible()) throw new Error('a copy updated by hand offers installs by themselves');
  if (/Update now/.test(await page.locator('#up-decision').innerText())) throw new Error('there is no Update now to choose');
  await checkPage(page, 'the Updates page');
  log('Updates: a copy updated by hand, its failed check in words');
}

async function changes({base, page}) {
  await post(base, '/api/stage/apply', {path: '/ch/2', reason: 'louder keys', changes: [{path: '/ch/2/fdr', value: -5}]});
  await page.goto(new URL('changes.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await page.locator('#changes > li', {hasText: 'louder keys'}).first().getByRole('button', {name: /^Undo change/}).click();
  await expectText(page.locator('#changes-result'), 'Undone: louder keys.', 'the undo done');
  const undo = page.locator('#changes > li').first();
  await expectText(undo, 'undo: louder keys', 'the undo listed');
  const head = await undo.locator('p').first().innerText();
  if (/louder keys\s+undo\b/.test(head)) throw new Error(`the undo says undo twice: ${head}`);
  await undo.getByRole('button', {name: /^Redo change/}).click();
  await expectText(page.locator('#changes-result'), 'Redone: louder keys.', 'the redo done');
  await expectText(page.locator('#changes > li').first(), 'redo: louder keys', 'the redo listed');
  await checkPage(page, 'Recent changes');
  log('Recent changes: the undo of an undo is a redo, said so');
}

// Set up, undone, set up again: the console's mixes carry their names.
async function packs({base, page, ready}) {
  const setUp = async () => {
    const view = await get(page, base, '/api/stage/monitors?scope=all');
    const plan = view.plan || view;
    return post(base, '/api/stage/monitors', {scope: plan.scope, expect: plan.changes.length, token: plan.token,
      confirmed: true, patched_ok: true});
  };
  const first = await setUp();
  if (!first.entry) throw new Error(`nothing set up: ${JSON.stringify(first).slice(0, 300)}`);
  await post(base, '/api/changes/undo', {id: first.entry.id});
  await page.goto(new URL('packs.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await visible(page.locator('#mm-apply'), 'the set-up offered again');
  await page.locator('#mm-apply').click();
  await expectText(page.locator('#mm-result'), 'Applied: ', 'set up again');
  const again = await get(page, base, '/api/stage/monitors?scope=all');
  const mixes = (again.plan || again).mixes.filter((m) => m.path);
  if (!mixes.length) throw new Error('no mix set up');
  for (const m of mixes) {
    const name = await askSim(ready.osc, `${m.path}/name`);
    if (!name || name.text !== m.mix || !m.mix) throw new Error(`${m.musician}'s mix ${m.path} is named ${JSON.stringify(name)}`);
  }
  await checkPage(page, 'Monitor packs');
  log(`Monitor packs: set up again after an Undo, ${mixes.length} mixes named`);
}

// The navigation names the Patch Bay as the page and the engine's
// sentences do.
async function patchBay({base, page}) {
  await page.goto(new URL('index.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await (await navLink(page, 'Patch Bay')).click();
  await page.waitForURL(/patchbay\.html$/, {timeout: STEP_MS});
  await navHere(page, 'Patch Bay', 'the Patch Bay');
  await expectText(page.locator('#bay-title'), 'Patch Bay', 'the page\'s own name');
  if ((await page.title()) !== 'Patch Bay · Tovanel') throw new Error(`the title: ${await page.title()}`);
  await checkPage(page, 'the Patch Bay');
  log('the Patch Bay, one name in the navigation and on the page');
}

async function main() {
  await onEngine({args: ['--read'], band: MIA, config: ['phones:', '  local: false']}, async (ctx) => {
    await lineCheck(ctx);
    await phones(ctx);
    await setList(ctx);
    await locks(ctx);
    await updates(ctx);
    await changes(ctx);
    await packs(ctx);
    await patchBay(ctx);
  });
  await onEngine({args: ['--read'], band: UNSET}, lineCheckUnset);
}

run('webui_browser_deadends', main);
