// The room tuner page in a real browser: the engine's run with the tuner's
// fast sweep and a level source of its own (the test server's --room: the
// simulator has no meters that follow its noise through a room) on the
// console simulator, with main 1 on two speaker outputs, loaded from the
// navigation in the system Chromium, headless. A sound tech tunes the
// house: an audience, the two channels main 1 kept from the tuner freed,
// a venue added, the mic's input picked, the tuner
// started; the quiet room is measured once for the session, also across a
// reload; the noise plays, the level words follow the mic (a table), the
// main's offer of -10 dB follows its fader (a table), a spot is measured,
// the fix applied and A/B toggled; two quick presses of STOP send one
// stop; leaving the page with the noise on stops it, leaving it with the
// noise off sends nothing; the correction is saved with the venue and the
// session finished; the venue's tuning is put back with the console quiet
// after its first write, its toast saying so with the warning beside it
// until the console answers for it, and undone. Another
// session measures its own quiet room, stops on Escape and finishes through
// its question; the band step's room row follows, and on the Set up page's
// band step it leads back to the tuner. The page fits 390 px and
// passes axe-core before, during and after. Run by run.sh:
//   node room.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {STEP_MS, log, run, onEngine, visible, expectText, waitFor, checkPage, oscMessage, sendOSC, navLink, quietThrough} =
  require('./harness');

// The engine's warning of a change it wrote and couldn't read back.
const UNCONFIRMED = /^the console didn't answer after the change, so it isn't confirmed: .*\(entry (\d+) in the history\)$/;

// A warning as the page says it: begun with a capital, ended with a stop.
function sentence(text) {
  const t = text.charAt(0).toUpperCase() + text.slice(1);
  return /[.!?…:]$/.test(t) ? t : t + '.';
}

const MINUS = '\u2212';

// The level words with the noise on, by the mic's level (dBFS).
const LEVELS = [
  {db: -30, says: 'Good level. Press Measure here.'},
  {db: -31, says: 'Too quiet: turn the level up until the mic\'s meter reaches the green.'},
  {db: -14, says: 'Too loud: turn the level down.'},
];

// The main's offer of -10 dB, by its fader with the main on.
const MAINS = [
  {db: -25, offers: true},
  {db: -15, offers: false},
];

// The tuner's session as the engine has it now.
async function session(page) {
  return page.evaluate(async () => (await (await fetch('/api/room')).json()).session);
}

async function until(page, want, what) {
  let s = null;
  for (let i = 0; i < 300; i++) {
    s = await session(page);
    if (want(s)) return s;
    await page.waitForTimeout(100);
  }
  throw new Error(`${what}: the session is ${JSON.stringify(s)}`);
}

// A request sent as a page goes (keepalive) is the browser's, no longer
// the page's, and its events miss it: the page's own fetch counts its stops
// in the tab's session storage, which the next page of the tab reads.
async function countStops(page) {
  await page.evaluate(() => {
    const send = window.fetch;
    window.fetch = function (url, init) {
      if (String(url).endsWith('/api/room/stop')) sessionStorage.setItem('stops', String(Number(sessionStorage.getItem('stops') || 0) + 1));
      return send.apply(this, arguments);
    };
  });
}
async function stopsSent(page) {
  return page.evaluate(() => Number(sessionStorage.getItem('stops') || 0));
}

// The band step's room row as the room tuner's script builds it for the
// page that shows it: its text and its button.
async function roomRow(page) {
  return page.evaluate(async () => {
    const box = document.createElement('div');
    document.body.appendChild(box);
    // The module at the address the page's own imports name: the scripts' version with it.
    const v = new URL(document.querySelector('script[type="module"]').src).search;
    const room = await import(new URL('room/room.js' + v, location.href).href);
    await room.roomRow(box);
    const row = {text: box.querySelector('h3').textContent + ' | ' + box.querySelector('p').textContent,
      button: box.querySelector('a').textContent, href: box.querySelector('a').getAttribute('href')};
    box.remove();
    return row;
  });
}

async function main() {
  let stageDir = '';
  const setLevel = (db) => fs.writeFileSync(path.join(stageDir, 'room-level'), String(db));
  // A heartbeat in flight when the page is reloaded or left is cut by the
  // browser (net::ERR_ABORTED); the tuner's watchdog needs no answer to it.
  const cutBeat = (r) => new URL(r.url()).pathname === '/api/room/beat' && r.failure()?.errorText === 'net::ERR_ABORTED';
  await onEngine({args: ['--read', '--room'], expectFailed: cutBeat, quietAfterAWrite: true},
    async ({admin, page, ready, sim, stageDir: dir}) => {
    stageDir = dir;
    setLevel(-24);
    // Main 1 on two speaker outputs, on and well down; two channels at the
    // top of the console that only main 1 and the simulator's own USB
    // inputs keep from the tuner, as on a console as it comes: the page
    // frees them.
    const spare = [];
    for (const ch of [39, 40]) {
      const p = `/ch/${ch}`;
      spare.push(oscMessage(`${p}/name`, ''));
      for (let m = 1; m <= 4; m++) spare.push(oscMessage(`${p}/main/${m}/on`, m === 1 ? 1 : 0));
      for (let b = 1; b <= 16; b++) spare.push(oscMessage(`${p}/send/${b}/on`, 0));
      for (let m = 1; m <= 8; m++) spare.push(oscMessage(`${p}/send/MX${m}/on`, 0));
    }
    await sendOSC(ready.osc, [...spare,
      oscMessage('/io/out/LCL/1/grp', 'MAIN'), oscMessage('/io/out/LCL/1/in', 1),
      oscMessage('/io/out/LCL/2/grp', 'MAIN'), oscMessage('/io/out/LCL/2/in', 2),
      oscMessage('/main/1/mute', 0), oscMessage('/main/1/fdr', -5),
      oscMessage('/io/in/LCL/8/name', 'Room mic'),
    ]);

    // What the page asks of the tuner, in order.
    const asked = [];
    page.on('request', (r) => {
      const u = new URL(r.url());
      if (r.method() === 'POST' && u.pathname.startsWith('/api/room/') && u.pathname !== '/api/room/beat') asked.push(u.pathname);
    });
    const count = (p) => asked.filter((a) => a === p).length;

    await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await (await navLink(page, 'Room tuner')).click();
    await page.waitForURL(/room\.html$/, {timeout: STEP_MS});
    if ((await page.title()) !== 'Room tuner · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
    await visible(page.getByRole('heading', {name: 'What\'s the room for?'}), 'the purpose card');
    if (await page.locator('#rt-venue').count()) throw new Error('the venue card shows before a purpose is chosen');
    await checkPage(page, 'before a purpose');

    await page.getByText('A rehearsal on in-ears', {exact: true}).click();
    await visible(page.getByRole('heading', {name: 'Don\'t tune this room'}), 'the in-ears card');
    await expectText(page.locator('.rt-card'), 'Not tuning', 'the amber light');
    if (await page.locator('#rt-start').count()) throw new Error('the in-ears choice offers to start');
    await visible(page.getByRole('link', {name: 'Back to the rack'}), 'the way back');

    await page.getByText('An audience', {exact: true}).click();
    const spareCard = page.locator('.rt-card').filter({has: page.getByRole('heading', {name: 'Two spare channels'})});
    await expectText(spareCard, 'Channel 40 no longer takes USB.8, which nothing in the band uses', 'the USB input offered');
    await expectText(spareCard, 'Channel 40 no longer goes to', 'the channels to free');
    await checkPage(page, 'the channels to free');
    await spareCard.getByRole('button', {name: 'Free channels 40 and 39'}).click();
    await expectText(page.locator('.toast'), 'Channels 40 and 39 are free for the tuner.', 'the channels freed');
    await waitFor(page, () => !document.getElementById('rt-spare-title'), null, 'the card gone once they are free');
    const freed = await (await page.request.get(new URL('/api/room', admin).href)).json();
    if (!freed.free || !freed.free.ready) throw new Error(`after freeing: ${JSON.stringify(freed.free)}`);
    log('channels 40 and 39 freed for the tuner');
    const start = page.locator('#rt-start');
    await visible(start, 'Start the tuner');
    if (!(await start.isDisabled())) throw new Error('Start the tuner is enabled without a venue');
    await expectText(page.locator('#rt-start-hint'), 'Pick or add the venue first: the tuning is saved with it.', 'the venue hint');
    await expectText(page.locator('.rt-card'), 'Speakers: Local 1', 'what main 1 feeds');
    await expectText(page.locator('.rt-card'), 'About a third of the way back from the stage, at head height.', 'where the mic goes');
    const picked = await page.locator('#rt-input').inputValue();
    if (picked !== 'LCL.8') throw new Error(`the first pick is ${picked}, not the room mic`);
    const options = await page.locator('#rt-input option').allTextContents();
    if (!options.includes('LCL.8: Room mic · looks like a room mic')) throw new Error(`the inputs: ${JSON.stringify(options)}`);
    await expectText(page.locator('#rt-mic-note'), 'A measurement mic needs phantom power (+48 V)', 'the phantom note');
    await page.getByText('SM58-style', {exact: true}).click();
    await expectText(page.locator('#rt-mic-note'), 'A dynamic mic is quiet: it needs about +45 dB of gain.', 'the dynamic-mic note');
    await page.getByText('Measurement', {exact: true}).click();
    // Every choice's words whole beside its radio, on a desk as on a phone.
    const viewport = page.viewportSize();
    for (const width of [1440, 390]) {
      await page.setViewportSize({width, height: 900});
      const cut = await page.evaluate(() => Array.from(document.querySelectorAll('.rt-choice')).filter((c) => {
        const words = c.querySelector('span');
        const box = c.getBoundingClientRect(), inner = words.getBoundingClientRect();
        return words.scrollWidth > words.clientWidth + 1 || inner.right > box.right + 0.5;
      }).map((c) => c.textContent));
      if (cut.length) throw new Error(`choices cut at ${width} px: ${cut.join(', ')}`);
    }
    await page.setViewportSize(viewport);

    // A venue's name goes in as text.
    const venue = 'The <b>Blue</b> Room';
    await page.locator('#rt-venue-name').fill(venue);
    await page.locator('#rt-venue-name').press('Enter');
    await waitFor(page, (v) => document.querySelector('#rt-venue option:checked').textContent === v, venue, 'the new venue, current');
    if (await page.locator('.rt-card b').count()) throw new Error('the venue name went in as markup');
    await waitFor(page, () => !document.getElementById('rt-start').disabled, null, 'Start the tuner enabled');
    await checkPage(page, 'the cards before a session');

    await start.click();
    await visible(page.locator('#room-unit'), 'the unit');
    await expectText(page.locator('#rt-title'), 'Vezu Zazor', 'the unit title');
    await expectText(page.locator('.rt-where'), 'LCL.8 Meas. mic', 'the mic on the head');
    const first = await until(page, (s) => s && s.floor && s.floor.length === 24 && !s.busy, 'the quiet room measured');
    await expectText(page.locator('#rt-display'), 'READY', 'the display after the quiet room');
    await expectText(page.locator('#rt-graph-note'), 'The quiet room 2 dB a light; the mids in the middle.', 'the graph note');
    if (count('/api/room/measure') !== 1) throw new Error(`the quiet room was asked ${count('/api/room/measure')} times`);
    await page.reload({waitUntil: 'load'});
    await visible(page.locator('#room-unit'), 'the unit after a reload');
    await page.waitForTimeout(1200);
    if (count('/api/room/measure') !== 1) throw new Error('the quiet room was measured again after a reload');
    log(`session ${first.id}: the quiet room measured once`);
    await expectText(page.locator('#rt-now'), 'Lift the cover and flip NOISE.', 'what to do first');

    // NOISE under its cover.
    if (await page.locator('#rt-noise').isVisible()) throw new Error('NOISE shows under a closed cover');
    await page.locator('#rt-measure').click();
    await expectText(page.locator('.toast'), 'Play the noise first: lift the cover and flip NOISE', 'the footswitch with the noise off');
    if (count('/api/room/measure') !== 1) throw new Error('the footswitch measured with the noise off');
    await page.locator('#rt-cover').click();
    await page.locator('#rt-noise').click();
    await until(page, (s) => s.noise_on, 'the noise on');
    await expectText(page.locator('#rt-display'), 'NOISE ON', 'the display with the noise on');
    await expectText(page.locator('#rt-stop-hint'), 'Noise playing: tap to mute it', 'STOP lit');
    for (const l of LEVELS) {
      setLevel(l.db);
      await expectText(page.locator('#rt-now'), l.says, `the level words at ${l.db} dBFS`);
      await expectText(page.locator('#rt-level'), `${MINUS}${-l.db} dBFS`, `the readout at ${l.db} dBFS`);
    }
    setLevel(-24);
    for (const m of MAINS) {
      await sendOSC(ready.osc, oscMessage('/main/1/fdr', m.db));
      const shown = `${MINUS}${-m.db} dB`;
      await expectText(page.locator('#rt-main-db'), shown, `the main at ${m.db} dB`);
      const offered = await page.locator('#rt-level-up').count() > 0;
      if (offered !== m.offers) throw new Error(`the main at ${m.db} dB: offered -10 dB ${offered}`);
    }
    await sendOSC(ready.osc, oscMessage('/main/1/fdr', -25));
    await page.locator('#rt-level-up').click();
    await expectText(page.locator('#rt-ask-body'), `It's at ${MINUS}25 dB: too low for the noise to reach the mic.`, 'the question');
    await page.locator('#rt-ask-ok').click();
    await expectText(page.locator('#rt-main-db'), `${MINUS}10 dB`, 'the main at -10 dB');
    await checkPage(page, 'the unit with the noise on');

    // A spot measured, the fix applied, A/B.
    await page.locator('#rt-measure').click();
    await until(page, (s) => s.positions.length === 1 && !s.busy, 'one spot measured');
    await expectText(page.locator('#rt-spot-words'), '1 spot', 'the spot count');
    await expectText(page.locator('#rt-result-title'), 'What this room does to the speakers', 'the result card');
    await expectText(page.locator('#rt-fix li'), 'Cut 160 Hz by', 'the fix in words');
    await expectText(page.locator('#rt-legend'), 'with the fix (expected)', 'the legend');
    await expectText(page.locator('#rt-now'), 'Move the mic 2\u20133 steps', 'the next spot');
    if (!(await page.locator('#rt-ab').isDisabled())) throw new Error('A/B is usable before the fix is on');
    await checkPage(page, 'the result before applying');
    await page.locator('#rt-apply').click();
    await expectText(page.locator('.toast'), 'On the Main 1 EQ: press Check it to measure with it on', 'the apply toast');
    await expectText(page.locator('#rt-result-title'), 'Fix applied: check it', 'the applied title');
    await expectText(page.locator('#rt-measure'), 'Check it', 'the footswitch after applying');
    await page.locator('#rt-ab').click();
    await until(page, (s) => s.bypassed, 'the fix switched out');
    await expectText(page.locator('#rt-ab-words'), 'B: without the fix', 'B');
    await page.locator('#rt-ab').click();
    await until(page, (s) => !s.bypassed, 'the fix back in');
    await expectText(page.locator('#rt-ab-words'), 'A: with the fix', 'A');
    await page.locator('#rt-measure').click();
    await until(page, (s) => s.positions.length === 2 && !s.busy, 'the fix checked');
    await expectText(page.locator('#rt-result-title'), 'The room with the fix', 'the checked title');
    await expectText(page.locator('#rt-legend'), 'with the fix (measured)', 'the legend after the check');
    await expectText(page.locator('#rt-graph-note'), 'The room with the fix. Blue: the target.', 'the graph after the check');

    // Two quick presses of STOP: one stop.
    const stops = count('/api/room/stop');
    await page.locator('#rt-stop').dblclick();
    await until(page, (s) => !s.noise_on, 'the noise stopped');
    await page.waitForTimeout(600);
    if (count('/api/room/stop') !== stops + 1) throw new Error(`two presses of STOP sent ${count('/api/room/stop') - stops} stops`);
    await expectText(page.locator('#rt-stop-hint'), 'Mutes the noise', 'STOP dark');

    // Leaving the page with the noise on stops it; with it off, nothing.
    await page.locator('#rt-noise').click();
    await until(page, (s) => s.noise_on, 'the noise on again');
    await expectText(page.locator('#rt-display'), 'NOISE ON', 'the display before leaving');
    await countStops(page);
    await (await navLink(page, 'Rooms')).click();
    await page.waitForURL(/rooms\.html$/, {timeout: STEP_MS});
    // The Rooms page done reading before it is left in turn.
    await page.waitForLoadState('networkidle', {timeout: STEP_MS});
    // Stopped by the page, not by the watchdog, which leaves its note.
    const left = await until(page, (s) => !s.noise_on, 'the noise stopped by leaving');
    if (left.error) throw new Error(`the noise was stopped by the watchdog: ${left.error}`);
    if ((await stopsSent(page)) !== 1) throw new Error(`leaving with the noise on sent ${await stopsSent(page)} stops`);
    await page.goBack({waitUntil: 'load'});
    await visible(page.locator('#room-unit'), 'the unit again');
    await expectText(page.locator('#rt-display'), 'READY', 'the display with the noise off');
    await countStops(page);
    await (await navLink(page, 'Rooms')).click();
    await page.waitForURL(/rooms\.html$/, {timeout: STEP_MS});
    // The Rooms page done reading before it is left in turn.
    await page.waitForLoadState('networkidle', {timeout: STEP_MS});
    if ((await stopsSent(page)) !== 1) throw new Error('leaving with the noise off sent a stop');
    await page.goBack({waitUntil: 'load'});
    await visible(page.locator('#rt-save'), 'Save and finish');

    // Saved with the venue and finished.
    await expectText(page.locator('#rt-save'), `Save to ${venue} and finish`, 'the save button');
    await page.locator('#rt-save').click();
    await expectText(page.locator('.toast'), `Saved: next time at ${venue} it's one tap`, 'the save toast');
    await until(page, (s) => s === null, 'the session finished');
    await visible(page.getByRole('heading', {name: 'What\'s the room for?'}), 'the cards after finishing');
    await page.getByText('An audience', {exact: true}).click();
    await expectText(page.locator('#rt-last'), `${venue} was tuned on `, 'the venue\'s last tuning');
    await expectText(page.locator('#rt-last'), 'cut 160', 'the last tuning\'s bands');
    const listed = await page.locator('#rt-venue option:checked').textContent();
    if (!listed.startsWith(`${venue} · tuned `)) throw new Error(`the venue in the list: ${JSON.stringify(listed)}`);
    await checkPage(page, 'the cards with a tuned venue');
    // Put back with the console quiet after its first write: the toast
    // says it back on with the warning beside it, and the warning goes
    // from the toast by itself once the console answers for it.
    const used = await quietThrough(page, sim, 'POST', '/api/venues/use',
      () => page.getByRole('button', {name: 'Use last time\'s tuning'}).click());
    if (used.status !== 200 || !used.wrote || !UNCONFIRMED.test((used.body && used.body.warning) || '')) {
      throw new Error(`the tuning put back with the console quiet answered ${used.status} ${JSON.stringify(used.body)}`);
    }
    const back = page.locator('.toast').filter({hasText: `${venue}'s tuning is back on`});
    await visible(back, 'the tuning back on');
    await expectText(back.locator('.made-warning'), sentence(used.body.warning), 'the warning beside the tuning back on');
    await checkPage(page, 'the tuning back on, not confirmed');
    await waitFor(page, (words) => {
      const t = [...document.querySelectorAll('.toast')].find((x) => x.textContent.includes(words));
      return !!t && !t.querySelector('.made-warning');
    }, `${venue}'s tuning is back on`, 'the warning gone from the toast once the console answered');
    await back.getByRole('button', {name: 'Undo'}).click();
    await expectText(page.locator('.toast'), 'Undone', 'the undo');

    // Another session: its own quiet room, STOP on Escape, and Finish with
    // its question.
    await page.locator('#rt-start').click();
    await visible(page.locator('#room-unit'), 'the second unit');
    const second = await until(page, (s) => s && s.id !== first.id && s.floor && s.floor.length === 24 && !s.busy,
      'the second quiet room');
    if (count('/api/room/measure') !== 4) throw new Error(`${count('/api/room/measure')} measurements, not 2 quiet rooms, a spot and a check`);
    log(`session ${second.id}: its own quiet room`);
    const during = await roomRow(page);
    if (during.text !== `The room: ${venue} | Tuning in progress` || during.button !== 'Continue' || during.href !== 'room.html') {
      throw new Error(`the room row during a session: ${JSON.stringify(during)}`);
    }
    await page.locator('#rt-cover').click();
    await page.locator('#rt-noise').click();
    await until(page, (s) => s.noise_on, 'the noise on in the second session');
    await expectText(page.locator('#rt-display'), 'NOISE ON', 'the display in the second session');
    const before = count('/api/room/stop');
    await page.keyboard.press('Escape');
    await until(page, (s) => !s.noise_on, 'the noise stopped by Escape');
    if (count('/api/room/stop') !== before + 1) throw new Error('Escape sent no stop');
    await page.locator('#rt-finish').click();
    await expectText(page.locator('#rt-ask-body'), 'The noise stops, and everything the tuner changed goes back as it was.', 'the finish question');
    await checkPage(page, 'the finish question');
    await page.locator('#rt-ask-ok').click();
    await expectText(page.locator('.toast'), 'Tuning finished: everything the tuner changed is back as it was', 'the finish toast');
    await until(page, (s) => s === null, 'the second session finished');
    if (count('/api/room/finish') !== 2) throw new Error(`finished ${count('/api/room/finish')} times`);
    const tuned = await roomRow(page);
    if (!/^The room: .* \| Tuned \d+ [A-Z][a-z]{2} \d{4}: 2 EQ bands$/.test(tuned.text) || tuned.button !== 'Tune') {
      throw new Error(`the room row of a tuned venue: ${JSON.stringify(tuned)}`);
    }
    // The Set up page's band step shows the same row, and its button leads to the tuner.
    await page.goto(new URL('setup.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    const row = page.locator('#su-step-band #su-room');
    await expectText(row.locator('h3'), `The room: ${venue}`, 'the band step\'s room row');
    await expectText(row.locator('p'), ': 2 EQ bands', 'the venue\'s last tuning on the band step');
    await checkPage(page, 'the set-up page with its room row');
    await row.getByRole('link', {name: 'Tune', exact: true}).click();
    await page.waitForURL(/room\.html$/, {timeout: STEP_MS});
    await visible(page.locator('#room-view'), 'the room tuner from the band step');
    log('the band step\'s room row leads to the tuner');
  });
}

run('webui_browser_room', main);
