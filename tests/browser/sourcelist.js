// The Stage page's band-file edits in a real browser: taking an input out
// after reading what goes with it (a library cue that uses its channel
// among it) and putting it back with Undo, the cue with it, adding a
// playback channel on a free input, and setting the venue's mics. The
// engine's own answers back each step: the band file read through GET
// /api/band/edit and GET /api/stage/venue. Run by run.sh:
//   node sourcelist.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, log, run, onEngine, visible, expectText, waitFor, checkPage} = require('./harness');

// A name of 60 letters in one word, and a right-to-left name.
const LONG = 'Bartholomew' + 'x'.repeat(38) + 'Fitzwilliam';
const RTL = 'محمد عبد الرحمن';
const RTL_INPUT = 'صوت';

const BAND = `band: Duo
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: keys
    sings: lead
    position: {x_m: 0, y_m: 1, facing: 0}
    monitor: {type: iem}
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
      - {name: Keys, kind: keyboard, port: LCL.2, channel: 2, buses: [KEYS]}
  - name: ${LONG}
    role: guitar
    position: {x_m: -2, y_m: 2, facing: 0}
    sources:
      - {name: Gtr, kind: di, port: LCL.7, channel: 7}
  - name: ${RTL}
    role: vocals
    position: {x_m: 2, y_m: 2, facing: 0}
    sources:
      - {name: ${RTL_INPUT}, kind: vocal-mic, port: LCL.8, channel: 8}
equipment:
  - {name: Keys stand, kind: keyboard-stand, position: {x_m: 1, y_m: 1}, input: Ana/Keys}
mix:
  buses:
    - {name: KEYS, purpose: group, sources: [Keys], house: true}
`;

// The service plans' store with one library cue that unmutes Keys'
// channel and mutes the vocal's, run at the start of a service.
const PLANS = JSON.stringify({
  services: [{id: '2026-10-04', date: '2026-10-04', title: 'Sunday Worship', rev: 1,
    timeline: [{id: 'p1', time: '10:00', name: 'Service start', cue: 'c1', items: []}]}],
  library: {cues: [{id: 'c1', name: 'Band in', unmute: ['/ch/2'], mute: ['/ch/1'], updated: '2026-10-01T09:00:00Z'}]},
});

// The library's cue c1 as the engine keeps it now.
function cue(stageDir) {
  const plans = JSON.parse(fs.readFileSync(path.join(stageDir, 'services.json'), 'utf8'));
  return plans.library.cues.find((c) => c.id === 'c1');
}

async function band(page, base) {
  const res = await page.request.get(new URL('/api/band/edit', base).href);
  if (!res.ok()) throw new Error(`GET /api/band/edit: HTTP ${res.status()}`);
  return (await res.json()).band;
}

async function takeOutAndBack(page, base, stageDir) {
  await visible(page.locator('#take-out'), 'the take-out panel');
  await page.locator('#out-which').selectOption({label: 'Ana – Keys'});
  await page.getByRole('button', {name: 'What goes with it?'}).click();
  const what = page.locator('#out-what li');
  await expectText(what, 'Off the stage plot: Keys stand.', 'the gear going with it');
  await expectText(what, 'Nothing else feeds KEYS, so it goes too.', 'the group going with it');
  await expectText(what, 'The cue Band in (unmute) leaves it out from now on; it runs in Sunday Worship (2026-10-04): Service start.',
    'the cue that uses the channel');
  if ((await band(page, base)).musicians[0].sources.length !== 2) throw new Error('the preview changed the band file');
  log('the preview says what goes');

  await page.getByRole('button', {name: 'Take it out'}).click();
  await expectText(page.locator('#notice'), 'Keys is out of the band file and out of the cue Band in.', 'the removal notice');
  const without = cue(stageDir);
  if ((without.unmute || []).length || JSON.stringify(without.mute) !== '["/ch/1"]') {
    throw new Error(`the cue after the removal: ${JSON.stringify(without)}`);
  }
  let now = await band(page, base);
  if (now.musicians[0].sources.length !== 1 || (now.equipment || []).length !== 0) {
    throw new Error(`after the removal: ${JSON.stringify(now.musicians[0].sources.map((s) => s.name))}`);
  }
  await page.locator('#notice').getByRole('button', {name: 'Undo'}).click();
  await expectText(page.locator('#notice'), 'Keys is back, and the cue Band in has it again.', 'the undo notice');
  const back = cue(stageDir);
  if (JSON.stringify(back.unmute) !== '["/ch/2"]' || JSON.stringify(back.mute) !== '["/ch/1"]') {
    throw new Error(`the cue after the undo: ${JSON.stringify(back)}`);
  }
  now = await band(page, base);
  const names = now.musicians[0].sources.map((s) => s.name).join(',');
  if (names !== 'Vox,Keys' || now.equipment.length !== 1 || now.mix.buses[0].name !== 'KEYS') {
    throw new Error(`after the undo: ${names}, ${JSON.stringify(now.equipment)}, ${JSON.stringify(now.mix)}`);
  }
  log('taken out of its cue and put back');
}

// On a phone the pick list of inputs stays within the screen whatever the
// names, with its buttons beside it in reach, and says the whole name of
// what is picked; the page fits and passes axe-core.
async function longNames(page) {
  const pick = page.locator('#out-which');
  for (const [who, input] of [[LONG, 'Gtr'], [RTL, RTL_INPUT]]) {
    const whole = `${who} – ${input}`;
    await pick.selectOption({label: whole});
    await page.setViewportSize({width: 390, height: 844});
    const boxes = await page.evaluate(() => ['#out-which', '#out-check'].map((q) => {
      const r = document.querySelector(q).getBoundingClientRect();
      return {q, left: r.left, right: r.right, room: document.documentElement.clientWidth};
    }));
    for (const b of boxes) {
      if (b.left < 0 || b.right > b.room) throw new Error(`${b.q} reaches ${b.left}..${b.right} of ${b.room} px with ${whole} picked`);
    }
    if ((await pick.getAttribute('title')) !== whole) throw new Error(`the list's title: ${await pick.getAttribute('title')}`);
    await page.getByRole('option', {name: whole}).waitFor({state: 'attached'});
    await page.getByRole('button', {name: 'What goes with it?'}).click();
    await waitFor(page, () => document.querySelectorAll('#out-what li').length > 0, null, `what goes with ${input}`);
    await checkPage(page, `the Stage page with ${whole} picked`);
  }
  await page.setViewportSize({width: 1280, height: 900});
  log('long and right-to-left names keep the take-out panel on a phone');
}

async function addPlayback(page, base) {
  await visible(page.locator('#playback-add'), 'the playback panel');
  await waitFor(page, () => document.querySelectorAll('#pb-port option').length > 0, null, 'the free inputs');
  await page.getByLabel('Left and right').check();
  await waitFor(page, () => {
    const first = document.querySelector('#pb-port option');
    return first && first.value === 'LCL.3-4';
  }, null, 'the free pairs, the first one chosen');
  await page.locator('#pb-name').fill('TRACKS');
  await expectText(page.locator('#pb-said'), 'TRACKS on channel', 'the preview of the channel');
  await page.getByRole('button', {name: 'Add the channel'}).click();
  await expectText(page.locator('#pb-said'), 'Added: TRACKS on channel', 'the added channel');
  const now = await band(page, base);
  const tracks = now.playback && now.playback.sources[0];
  if (!tracks || tracks.port !== 'LCL.3-4' || !tracks.stereo) throw new Error(`playback: ${JSON.stringify(now.playback)}`);
  log(`playback channel ${tracks.channel} on ${tracks.port}`);
}

async function venueMics(page, base) {
  await visible(page.locator('#venue-mics'), 'the venue mics panel');
  await page.getByLabel('Talkback').selectOption('mic');
  await page.getByLabel('An MD mic on stage').check();
  await page.getByRole('button', {name: 'Save the venue mics'}).click();
  await expectText(page.locator('#venue-notes li'), 'TALKBACK on channel', 'the talkback note');
  await expectText(page.locator('#venue-notes li'), 'MD on channel', 'the MD mic note');
  const res = await page.request.get(new URL('/api/stage/venue', base).href);
  const venue = (await res.json()).venue;
  if (!venue || venue.talkback.switch !== 'mic' || venue.md_mic.source.name !== 'MD') {
    throw new Error(`venue: ${JSON.stringify(venue)}`);
  }
  await page.reload({waitUntil: 'load'});
  await waitFor(page, () => document.querySelector('#venue-talkback').value === 'mic' &&
    document.querySelector('#venue-md').checked, null, 'the venue mics read back into the form');
  await page.screenshot({path: path.join(workDir, 'sourcelist.png'), fullPage: true});
  log('venue mics set and read back');
}

async function main() {
  // The page is read again once, which cuts its meter stream.
  const expectFailed = (r) => r.url().includes('/api/stage/meters/stream');
  await onEngine({args: ['--read'], stage: true, band: BAND, files: {'services.json': PLANS}, expectFailed},
    async ({admin, page, stageDir}) => {
      const base = new URL(admin);
      await page.goto(new URL('stage.html', base).href, {waitUntil: 'load'});
      await takeOutAndBack(page, base, stageDir);
      await longNames(page);
      await addPlayback(page, base);
      await venueMics(page, base);
    });
}

run('webui_browser_sourcelist', main);
