// The handoff phone page (h.html) in a real browser on a phone's screen:
// starts tovanel-engine on the console simulator with three links in its
// link store (a volunteer's show link, a room's page with a PIN during
// today's service, and one taken back), waits for the first full read and
// opens each link as the phone would. The show link's cards, Louder moving
// the main fader 2 dB and listed under what was done, Undo putting it
// back; with the mains off, a link whose chosen start is −10 dB comes up to
// it on the first Louder and says so; the room page's PIN refused, then right; the ended link's closed
// screen, its maker's name drawn as text; the Mute all mics cover closing
// by itself after 6 s on a clock the test drives; before it, a link opened
// while handoffs.json can't be read, titled as a link that can't be checked
// and never as connecting. Each screen fits 390 px and passes axe-core. Run
// by run.sh:
//   node handoff.js ENGINE TESTSERVER WORKDIR

'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const {workDir, log, run, now, liveAtNoon, onEngine, visible, expectText, checkPage, post, until, simNumber, TRIO} =
  require('./harness');

const SHOW = 'showLinkToken0123456789';
const ROOM = 'roomLinkToken0123456789';
const ENDED = 'endedLinkToken012345678';
const QUIET = 'quietLinkToken012345678';
const PIN = '4321';

function pinHash(pin) {
  const salt = crypto.randomBytes(16).toString('hex');
  return salt + ':' + crypto.createHash('sha256').update(salt + pin).digest('hex');
}

function pad(n) { return String(n).padStart(2, '0'); }

// The link store and a service running now, as the engine reads them.
function stores() {
  const at = now();
  const created = new Date(at.getTime() - 60_000).toISOString();
  const expires = new Date(at.getTime() + 6 * 3600_000).toISOString();
  const today = `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
  const links = {
    [SHOW]: {token: SHOW, kind: 'show', name: 'Ana Lee', notify: 'Bo', created, expires,
      grant: {levels: [{path: '/main/1/fdr', label: 'Main', base: 0, step: 2}],
        feedback: '/main/1/fdr', mics: ['/ch/1/mute']}},
    // A show link whose chosen start is −10 dB, for mains that are off.
    [QUIET]: {token: QUIET, kind: 'show', name: 'Ana Lee', created, expires,
      grant: {levels: [{path: '/main/1/fdr', label: 'Main', base: -10, step: 2}], feedback: '/main/1/fdr'}},
    [ROOM]: {token: ROOM, kind: 'room', name: 'Hall', room: 'Hall', created,
      pin: pinHash(PIN), grant: {mutes: [{path: '/main/1/mute', label: 'Hall'}]}},
    [ENDED]: {token: ENDED, kind: 'helper', name: 'Cy', created, expires, revoked: created, by: 'Dee <b>Ray</b>',
      grant: {feedback: '/main/1/fdr'}},
  };
  const services = {services: [{id: today, date: today, title: 'Sunday', roles: [],
    timeline: [{id: 'p1', time: '00:00', name: 'Start', kind: 'start', actions: [], items: []},
      {id: 'p2', time: '23:59', name: 'End', kind: 'end', actions: [], items: []}], panel: []}]};
  return {
    'handoffs.json': JSON.stringify({links, notices: []}, null, 2),
    'services.json': JSON.stringify(services, null, 2),
  };
}

async function state(base, token) {
  const res = await fetch(new URL(`/api/h/${token}`, base));
  return res.json();
}

async function showLink(page, base) {
  await post(base, '/api/stage/apply', {path: '/main/1', reason: 'browser test: mains at 0 dB',
    changes: [{path: '/main/1/fdr', value: 0}]});
  await page.goto(new URL(`/h/${SHOW}`, base).href, {waitUntil: 'load'});
  if ((await page.title()) !== 'Sound · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
  const main = page.locator('#ho');
  await expectText(main.locator('h1'), 'Trio · Tovanel', 'the band in the header');
  await expectText(main, "Hi Ana: you're on sound", 'the greeting');
  await expectText(main.locator('h2'), 'Overall volume', 'the main level card');
  await expectText(main.locator('h2'), 'If something goes wrong', 'the emergency card');
  await visible(page.getByRole('button', {name: 'Feedback!'}), 'Feedback!');
  await visible(page.getByRole('button', {name: 'Call the band'}), 'Call the band');
  await visible(page.getByRole('button', {name: 'Undo my last change'}).and(page.locator(':disabled')), 'the greyed undo');
  await checkPage(page, 'the show link');
  // A tap the link may not make (the engine's 403) is said to the person
  // as a sentence, by the phone pages' one sender.
  const refused = await page.evaluate(async (token) => {
    const src = document.querySelector('script[type="module"][src*="handoff/h.js"]').src;
    const phone = await import(new URL('../phonepages/phone.js' + new URL(src).search, src).href);
    const r = await phone.phoneSend(`/api/h/${token}/do`, {do: 'announce', on: true});
    return {ok: r.ok, words: r.words};
  }, SHOW);
  if (refused.ok || !/^This link can't [^:]+\.$/.test(refused.words)) {
    throw new Error(`the link's refusal as the phone says it: ${JSON.stringify(refused)}`);
  }

  await page.getByRole('button', {name: 'Louder'}).click();
  await expectText(page.locator('#toast'), 'Overall volume 2 dB louder', 'the tap said');
  await expectText(main.locator('.ho-mine li'), 'Overall volume 2 dB louder', 'the move listed');
  const moved = await state(base, SHOW);
  if (moved.levels[0].offset_db !== 2) throw new Error(`the main fader is at ${moved.levels[0].offset_db} dB from its start`);
  if (moved.mine.length !== 1 || moved.mine[0].reason !== 'Handoff, Ana Lee: Overall volume 2 dB louder') {
    throw new Error(`listed ${JSON.stringify(moved.mine)}`);
  }
  log('Louder moved the main fader 2 dB');

  await page.getByRole('button', {name: 'Undo: Overall volume 2 dB louder'}).click();
  await expectText(page.locator('#toast'), 'Undone: Overall volume 2 dB louder', 'the undo said');
  await visible(page.getByRole('button', {name: 'Undo my last change'}), 'nothing left to undo');
  const back = await state(base, SHOW);
  if (back.levels[0].offset_db !== 0) throw new Error(`after the undo the fader is ${back.levels[0].offset_db} dB off`);
  await page.screenshot({path: path.join(workDir, 'handoff-show.png'), fullPage: true});
  log('undone from the phone');
}

// The mains off: the first Louder lands on the link's chosen start and says
// so, and the simulator's main fader is there.
async function fromOff(page, base, desk) {
  await post(base, '/api/stage/apply', {path: '/main/1', reason: 'browser test: mains off',
    changes: [{path: '/main/1/fdr', value: -144}]});
  await until(() => simNumber(desk, '/main/1/fdr'), (v) => v !== null && v <= -143.9, 'the mains off on the console');
  await page.goto(new URL(`/h/${QUIET}`, base).href, {waitUntil: 'load'});
  await page.getByRole('button', {name: 'Louder'}).click();
  await expectText(page.locator('#toast'), 'Overall volume up to \u221210 dB', 'the first Louder from off');
  await until(() => simNumber(desk, '/main/1/fdr'), (v) => v !== null && Math.abs(v + 10) < 0.06,
    'the simulator\'s main fader at the chosen start');
  log('Louder from off came up to the chosen start');
}

async function roomLink(page, base) {
  await post(base, '/api/stage/apply', {path: '/main/1', reason: 'browser test: the hall muted',
    changes: [{path: '/main/1/mute', value: 1}]});
  await page.goto(new URL(`/h/${ROOM}`, base).href, {waitUntil: 'load'});
  const main = page.locator('#ho');
  await expectText(main.locator('h1'), 'Hall', 'the room');
  await expectText(main, "It's muted: unmute it?", 'the question');
  await checkPage(page, 'the room link');
  const field = page.getByLabel('Adult PIN');
  await field.fill('0000');
  await page.getByRole('button', {name: 'Unmute'}).click();
  await expectText(page.locator('#toast'), "that PIN isn't right: ask a staff member", 'the wrong PIN');
  await page.getByLabel('Adult PIN').fill(PIN);
  await page.getByRole('button', {name: 'Unmute'}).click();
  await expectText(page.locator('#toast'), 'Sound is on in Hall', 'the right PIN');
  await expectText(main, 'The sound is on in Hall.', 'the room unmuted');
  log('the room page took its PIN');
}

async function endedLink(page, base) {
  await page.goto(new URL(`/h/${ENDED}`, base).href, {waitUntil: 'load'});
  const main = page.locator('#ho');
  await expectText(main.locator('h1'), "This link doesn't work any more", 'the closed screen');
  await expectText(main, 'this link has expired or been taken back.', 'the refusal in words');
  await expectText(main, 'Ask Dee <b>Ray</b> for a new link.', 'whom to ask, as text');
  if (await main.locator('b').count()) throw new Error("the maker's name went in as HTML");
  await checkPage(page, 'the ended link');
  log('the ended link shows its closed screen');
}

async function cover(page, base) {
  await page.clock.install();
  await page.goto(new URL(`/h/${SHOW}`, base).href, {waitUntil: 'load'});
  await page.getByRole('button', {name: 'Lift the cover: Mute all mics'}).click();
  const mute = page.getByRole('button', {name: 'Mute all mics', exact: true});
  await visible(mute, 'the lifted cover');
  await page.clock.runFor(5000);
  if (!(await mute.isVisible())) throw new Error('the cover closed before 6 s');
  await page.clock.runFor(1100);
  await visible(page.getByRole('button', {name: 'Lift the cover: Mute all mics'}), 'the cover down again');
  if (await mute.count()) throw new Error('Mute all mics is still uncovered after 6 s');
  log('the cover closed by itself after 6 s');
}

// A folder where handoffs.json is: the show link, opened, can't be checked.
// The screen is titled so, says whom to ask, and says nothing of
// connecting, which it isn't doing; it comes back once the file is back.
async function unreadable(page, base, stageDir, unread) {
  const file = path.join(stageDir, 'handoffs.json');
  const kept = path.join(stageDir, 'handoffs.kept');
  fs.renameSync(file, kept);
  fs.mkdirSync(file);
  unread.now = true;
  try {
    await page.goto(new URL(`/h/${SHOW}`, base).href, {waitUntil: 'load'});
    const main = page.locator('#ho');
    await expectText(main.locator('h1'), "This link can't be checked right now", 'the title');
    await expectText(main.locator('p'), 'Ask the sound engineer.', 'whom to ask');
    const said = await main.textContent();
    if (/connecting/i.test(said)) throw new Error(`the screen says it is connecting: ${JSON.stringify(said)}`);
    await checkPage(page, 'the link that cannot be checked');
  } finally {
    fs.rmdirSync(file);
    fs.renameSync(kept, file);
  }
  // The page goes on asking, and the link that still stands comes back.
  await expectText(page.locator('#ho h2'), 'Overall volume', 'the show link back with the file');
  unread.now = false;
  log('a link handoffs.json cannot be read for is said to be unchecked, and comes back with the file');
}

run('webui_browser_handoff', async () => { liveAtNoon(); const unread = {now: false}; return onEngine({
  band: TRIO,
  args: ['--read'],
  files: stores(),
  config: ['ui:', '  room_qr: true'],
  // The refused PIN and the ended link answer as the phone should see them.
  // So is the show link's announcement it may not make.
  expectStatus: (r) => (r.status() === 403 && (r.url().endsWith(`/api/h/${ROOM}/do`) || r.url().endsWith(`/api/h/${SHOW}/do`))) ||
    (r.status() === 404 && r.url().endsWith(`/api/h/${ENDED}`)) ||
    (unread.now && r.status() === 503 && r.url().endsWith(`/api/h/${SHOW}`)),
  expectConsole: (text) => /status of 40[34]/.test(text) || (unread.now && /status of 503/.test(text)),
}, async ({base, page, ready, stageDir}) => {
  await page.setViewportSize({width: 390, height: 844});
  await showLink(page, base);
  await fromOff(page, base, ready.osc);
  await roomLink(page, base);
  await endedLink(page, base);
  await unreadable(page, base, stageDir, unread);
  await cover(page, base);
}); });
