// The Ring-out page in a real browser: tovanel-engine on the console
// simulator with a band of a singer (her vocal mic on channel 1, her
// in-ears on matrix 3) and a pastor's lectern mic, read in full. The page
// is opened from the navigation's Live group; the singer's mic is listed
// under "Singers' mics", the lectern under "Speech mics" (its fader at -inf
// holds Start back), and the singer's in-ears offered with their note. Two
// of the default spots are kept and the ring-out started into the mains;
// the desktop listener checks in from loopback as it does, the mic is
// raised until a ring is posted for it, and the simulator's fader is back
// where it started. On the next spot a second browser sees the same session
// and its STOP mutes the mic and puts the level back on the simulator;
// Unmute opens it. Raised once more, the page is left and its STOP as it
// goes mutes the mic and puts the level back. Finished behind its question,
// the result card offers the notch and the level: both change the
// simulator's channel and each Undo puts it back. The notch put on again
// after its undo is refused while the guard keeps its hands off, saying
// until when, and Put them on anyway puts it on; with another band moved at
// the desk, the card names the guard's notch that still holds its band and
// Clear them puts that band back on the simulator. With a floorplan picture
// the default spot is where the singer stands and a tap places another;
// Escape stops the rise; a ring-out finished without measuring says so, not
// the one before. Rung out into her in-ears, the send moves, not the fader,
// and the level in the mix is set and undone. Every screen fits 390 px and
// passes axe-core, the result cards open among them.
// Run by run.sh:
//   node ringout.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {STEP_MS, log, run, onEngine, launchBrowser, keepOnEngine, visible, expectText, until, checkPage, askSim, answer, post, png,
  sendOSC, oscMessage, workDir, navLink} = require('./harness');

const MINUS = '\u2212';

const BAND = `band: Grace Band
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    sings: lead
    monitor: {type: iem, path: /mtx/3, mix: Ana.IEM}
    sources:
      - {name: Vox, kind: vocal-mic, channel: 1}
  - name: Dan
    role: pastor
    sings: speaking
    sources:
      - {name: Pulpit, kind: vocal-mic, stand: lectern, channel: 2}
`;

// The console as the band has it: the channels named, the singer's
// fader at -5 dB and her send into her in-ears at -8 dB; the lectern's
// fader is left at -inf.
const VALUES = path.join(workDir, 'ringout-values.json');
fs.writeFileSync(VALUES, JSON.stringify({values: {
  '/ch/1/name': 'Vox', '/ch/2/name': 'Pulpit', '/mtx/3/name': 'Ana.IEM', '/ch/1/fdr': -5, '/ch/1/mute': 0,
  '/ch/1/send/MX3/on': 1, '/ch/1/send/MX3/lvl': -8,
}}));

// The console's own answer for a number at path.
async function simNumber(desk, path) {
  const got = await askSim(desk, path);
  if (!got) return null;
  if (got.number !== null) return got.number;
  const n = Number(got.text);
  return Number.isFinite(n) ? n : null;
}

// Waits until the simulator holds near want at path.
async function simHolds(desk, path, want, what) {
  return until(() => simNumber(desk, path), (v) => v !== null && Math.abs(v - want) < 0.06, `${what} (${path} at ${want})`);
}

// The simulator's mute of channel 1 as 0 or 1.
async function simMuted(desk) {
  const got = await askSim(desk, '/ch/1/mute');
  if (!got) return null;
  const t = String(got.text === null ? got.number : got.text);
  return /^(1|ON)$/i.test(t) ? 1 : (/^(0|OFF)$/i.test(t) ? 0 : null);
}

// The seconds before the first full read: with the simulator held still
// from before the engine starts, the page says it is reading the console
// and asks again; let go, the mics come.
async function beforeTheRead() {
  await onEngine({band: BAND, simArgs: ['-values', VALUES], simHeld: true,
    expectStatus: (r) => r.status() === 503 && new URL(r.url()).pathname.startsWith('/api/'),
    expectConsole: (text) => text.includes('status of 503')}, async ({base, page, sim}) => {
    try {
      const first = await fetch(new URL('/api/ringout', base));
      const body = await first.json();
      if (first.status !== 503 || body.reading !== true) throw new Error(`before the read: ${first.status} ${JSON.stringify(body)}`);
      await page.goto(new URL('ringout.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
      await expectText(page.locator('#ro-empty-title'), 'Reading the console', 'the page before the first full read');
      await checkPage(page, 'the Ring-out page before the first full read');
    } finally {
      sim.letGo();
    }
    await visible(page.getByLabel('Mic to ring out'), 'the mics once the console is read');
    log('the page waited for the first full read');
  });
}

async function main() {
  await beforeTheRead();
  // A heartbeat in flight when the page is left mid-raise is cut by the
  // browser (net::ERR_ABORTED); the engine's watchdog needs no answer to it.
  const cutBeat = (r) => new URL(r.url()).pathname === '/api/ringout/beat' && r.failure()?.errorText === 'net::ERR_ABORTED';
  // The notches refused while the guard keeps its hands off the channel
  // answer 422, as the page should see them.
  const handsOff = (r) => r.status() === 422 && new URL(r.url()).pathname === '/api/ringout/apply';
  await onEngine({args: ['--read'], band: BAND, simArgs: ['-values', VALUES], expectFailed: cutBeat, expectStatus: handsOff,
    expectConsole: (text) => text.includes('status of 422')}, async ({base, page, problems, sim}) => {
    // What the console holds is asked of the simulator itself.
    const desk = (await sim.ready).osc;
    await simHolds(desk, '/ch/1/fdr', -5, 'the vocal fader');
    const view = async () => (await fetch(new URL('/api/ringout', base))).json();
    await until(view, (v) => v.mics && v.mics.some((m) => m.ch === 1 && m.name === 'Vox' && m.targets.length === 2 &&
      Math.abs(m.targets[1].level_db + 8) < 0.1 && Math.abs(m.fader_db + 5) < 0.1), 'the singer\'s mic with her in-ears');

    // The desktop listener checks in from this computer, as it does every
    // few seconds, for as long as the test runs.
    const checkIn = () => fetch(new URL('/api/feedback/findings', base), {method: 'POST', headers: {'Content-Type': 'application/json'},
      body: '{}'}).catch(() => {});
    await checkIn();
    const listener = setInterval(checkIn, 1000);
    try {
      await page.goto(new URL('index.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
      // Each page done reading before it is left: a read still under way
      // would be cut by the browser.
      await page.waitForLoadState('networkidle', {timeout: STEP_MS});
      await (await navLink(page, 'Ring-out')).click();
      await page.waitForURL(/ringout\.html$/, {timeout: STEP_MS});

      // ---- Before: the mic, its target, the spots ----
      const mic = page.getByLabel('Mic to ring out');
      await visible(mic, 'the mic picker');
      const groups = await mic.evaluate((s) => Array.from(s.querySelectorAll('optgroup')).map((g) =>
        [g.label, Array.from(g.querySelectorAll('option')).map((o) => o.textContent)]));
      const want = [['Singers\' mics', ['Ana · Vox (ch 1)']], ['Speech mics', ['Pulpit (ch 2) · Dan']]];
      if (JSON.stringify(groups) !== JSON.stringify(want)) throw new Error(`the mics: ${JSON.stringify(groups)}`);
      // The lectern's fader all the way down (the simulator's is at -inf):
      // nothing to ring out from.
      await mic.selectOption({label: 'Pulpit (ch 2) · Dan'});
      await expectText(page.locator('#ro-level'), 'Its fader: all the way down', 'the lectern\'s level');
      await expectText(page.locator('#ro-start-hint'), 'The level is all the way down: bring it up first.', 'why Start waits');
      if (!(await page.getByRole('button', {name: 'Start the ring-out'}).isDisabled())) throw new Error('Start at -inf');
      const speech = await page.locator('.ro-spot-list input[type="text"]').evaluateAll((l) => l.map((i) => i.value));
      if (speech[0] !== 'Lectern') throw new Error(`the lectern's spots: ${JSON.stringify(speech)}`);
      await mic.selectOption({label: 'Ana · Vox (ch 1)'});
      await expectText(page.locator('#ro-level'), `Its fader: ${MINUS}5 dB`, 'the fader line');
      await page.getByRole('radio', {name: 'Ana\'s in-ears'}).check();
      await expectText(page.locator('#ro-level'), `Its level in Ana's in-ears: ${MINUS}8 dB`, 'the in-ears level');
      await expectText(page.locator('#ro-target-note'), 'Sealed in-ears rarely ring.', 'the in-ears note');
      await page.getByRole('radio', {name: 'The mains'}).check();
      const names = await page.locator('.ro-spot-list input[type="text"]').evaluateAll((l) => l.map((i) => i.value));
      if (JSON.stringify(names) !== JSON.stringify(['Ana\'s spot', 'Center front', 'Left front', 'Right front'])) {
        throw new Error(`the default spots: ${JSON.stringify(names)}`);
      }
      await page.getByRole('button', {name: 'Remove Right front'}).click();
      await page.getByRole('button', {name: 'Remove Left front'}).click();
      await expectText(page.locator('#ro-listener'), 'is checking in', 'the listener in the checklist');
      await checkPage(page, 'the Ring-out page before a session');

      // ---- Started into the mains, raised until it rings ----
      await page.getByRole('button', {name: 'Start the ring-out'}).click();
      await expectText(page.locator('#ro-display'), 'READY', 'the display of a new session');
      await visible(page.locator('#ro-stop'), 'the STOP bar');
      const started = (await view()).session;
      if (!started || started.target || started.spots.length !== 2) throw new Error(`the session: ${JSON.stringify(started)}`);
      if ((await simNumber(desk, '/ch/1/fdr')) > -4.95) throw new Error('a start wrote the fader');
      await checkPage(page, 'the Ring-out session');

      // The cover stays lifted between spots, as a hinged one does.
      const raise = async () => {
        const cover = page.locator('#ro-cover');
        if ((await cover.getAttribute('aria-expanded')) !== 'true') await cover.click();
        await page.getByRole('switch', {name: 'Raise'}).click();
        await expectText(page.locator('#ro-display'), 'RAISING', 'the display while raising');
      };
      await raise();
      await until(() => simNumber(desk, '/ch/1/fdr'), (v) => v !== null && v > -3.05, 'the mic raised two steps on the console');
      const rang = await fetch(new URL('/api/feedback/findings', base), {method: 'POST', headers: {'Content-Type': 'application/json'},
        body: JSON.stringify({reports: [{ch: 1, findings: [{hz: 2500, level_db: -20, growth_db_s: 6, confidence: 0.95, at: Date.now() * 1e6}]}]})});
      if (rang.status !== 200) throw new Error(`the ring's post: ${rang.status}`);
      await expectText(page.locator('#ro-heard'), 'Rang at 2.5 kHz', 'what was heard');
      await expectText(page.locator('#ro-display'), 'RANG', 'the display after the ring');
      await expectText(page.locator('#ro-spot-0'), 'rang at 2.5 kHz', 'the first spot');
      await simHolds(desk, '/ch/1/fdr', -5, 'the fader straight back after the ring');
      if ((await page.locator('#ro-spot-1').getAttribute('aria-pressed')) !== 'true') throw new Error('the next spot is not current');
      log('rang at the first spot, the fader back');

      // ---- A second browser on the same ring-out; its STOP ----
      const other = await launchBrowser();
      try {
        other.page.on('pageerror', (err) => problems.push(`second browser: ${err.message}`));
        await keepOnEngine(other.page, base, problems, 'the engine (second browser)');
        await other.page.goto(new URL('ringout.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
        await expectText(other.page.locator('#ro-spot-0'), 'rang at 2.5 kHz', 'the second browser\'s session');
        await raise();
        await expectText(other.page.locator('#ro-display'), 'RAISING', 'the second browser sees it rising');
        await until(() => simNumber(desk, '/ch/1/fdr'), (v) => v !== null && v > -4.05, 'the mic rising at the second spot');
        const stops = [];
        other.page.on('request', (r) => { if (r.url().endsWith('/api/ringout/stop')) stops.push(r); });
        await other.page.locator('#ro-stop').click();
        await expectText(other.page.locator('#ro-display'), 'MUTED', 'the second browser after its STOP');
        await expectText(page.locator('#ro-display'), 'MUTED', 'the first browser after the other\'s STOP');
        if (stops.length !== 1) throw new Error(`one press sent ${stops.length} stops`);
        await checkPage(other.page, 'the second browser\'s session');
      } finally {
        await other.close();
      }
      await simHolds(desk, '/ch/1/fdr', -5, 'the level back after STOP');
      await until(() => simMuted(desk), (m) => m === 1, 'the mic muted on the console');
      await expectText(page.locator('#ro-mic-state'), 'Muted', 'the mic\'s light');
      await page.getByRole('button', {name: 'Unmute'}).click();
      await expectText(page.locator('#ro-mic-state'), 'Open', 'the mic open again');
      await until(() => simMuted(desk), (m) => m === 0, 'the mic open on the console');
      log('the other browser\'s STOP muted it and put the level back; unmuted');

      // ---- Left while it rises: it goes back ----
      await raise();
      await until(() => simNumber(desk, '/ch/1/fdr'), (v) => v !== null && v > -4.05, 'the mic rising once more');
      await page.goto(new URL('index.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
      await until(view, (v) => v.session && !v.session.raising, 'the session after the page was left');
      await simHolds(desk, '/ch/1/fdr', -5, 'the level back after leaving');
      // Stopped by the page as it went (STOP mutes), not by the engine's
      // watchdog, which only brings the level down.
      await until(() => simMuted(desk), (m) => m === 1, 'the mic muted by the page\'s STOP as it left');
      log('leaving the page stopped the rise');

      // ---- Finished: the result card ----
      await page.waitForLoadState('networkidle', {timeout: STEP_MS});
      await page.goto(new URL('ringout.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
      await visible(page.locator('#ro-finish'), 'Finish');
      await page.locator('#ro-finish').click();
      await answer(page, 'Finish the ring-out?', 'Finish');
      await expectText(page.locator('.toast'), 'Ring-out finished: the mic is back where it was', 'the finish toast');
      await expectText(page.locator('#ro-result-title'), 'What Vox\'s ring-out found', 'the result card');
      await expectText(page.locator('#ro-result li'), 'Ana\'s spot: rang at 2.5 kHz', 'the first spot\'s line');
      await expectText(page.locator('#ro-result li'), 'over the show level', 'the occasion word');
      await expectText(page.locator('#ro-result li'), 'Center front: not rung out', 'the stopped spot');
      await simHolds(desk, '/ch/1/fdr', -5, 'the fader as it was after finishing');
      if ((await simMuted(desk)) !== 0) throw new Error('the mic is muted after finishing');
      await checkPage(page, 'the Ring-out page with the result card');

      const plan = await (await fetch(new URL('/api/ringout/plan?ch=1', base))).json();
      if (!plan.rang || !plan.notches.length) throw new Error(`the plan: ${JSON.stringify(plan)}`);

      // The notch on the mic's own EQ, on the console, and its undo.
      const bands = async () => {
        const out = [];
        for (let b = 1; b <= 4; b++) out.push([await simNumber(desk, `/ch/1/eq/${b}f`), await simNumber(desk, `/ch/1/eq/${b}g`)]);
        return out;
      };
      const before = await bands();
      await page.getByRole('button', {name: 'Put on the notches'}).click();
      await expectText(page.locator('#ro-notches-done'), 'The notches are on', 'the notches said');
      const notched = await until(bands, (l) => l.some(([f, g]) => f !== null && Math.abs(f - plan.notches[0].hz) < 30 && g < 0),
        'a notch at the ring on the console');
      log(`the notch on the console: ${JSON.stringify(notched)}`);
      await page.locator('#ro-notches-undo').click();
      await expectText(page.locator('#ro-notches-done'), 'Undone', 'the notches undone');
      await until(bands, (l) => JSON.stringify(l) === JSON.stringify(before), 'the EQ as it was');

      // The undo changed the EQ behind the guard's back, so it keeps its
      // hands off: put on again, the refusal says until when and offers the
      // way on, and nothing reaches the console until that is chosen.
      await page.getByRole('button', {name: 'Put on the notches'}).click();
      const refused = page.locator('#ro-notches-refused');
      await expectText(refused, 'Hands off until ', 'the refusal with its end');
      await expectText(refused, ': someone changed this channel\'s EQ', 'why');
      if (JSON.stringify(await bands()) !== JSON.stringify(before)) throw new Error('the refused notches reached the console');
      await checkPage(page, 'the result card with the hands-off refusal');
      await refused.getByRole('button', {name: 'Put them on anyway'}).click();
      await expectText(page.locator('#ro-notches-done'), 'The notches are on', 'the notches put on anyway');
      await until(bands, (l) => l.some(([f, g]) => f !== null && Math.abs(f - plan.notches[0].hz) < 30 && g < 0),
        'the notch on the console after Put them on anyway');

      // Another band moved at the desk: the guard's hands come off again
      // while its notch is on, and the card names the notch that still
      // holds its band and clears it back to the band as it was.
      await sendOSC(desk, [oscMessage('/ch/1/eq/hg', 2)]);
      await until(() => simNumber(desk, '/ch/1/eq/hg'), (g) => g === 2, 'the desk\'s change');
      await page.waitForLoadState('networkidle', {timeout: STEP_MS});
      await page.reload({waitUntil: 'load'});
      await page.getByRole('button', {name: 'Put on the notches'}).click();
      await expectText(page.locator('#ro-notches-refused'), 'Hands off until ', 'refused again');
      const left = page.locator('#ro-left');
      await expectText(left, 'The guard\u2019s notches from before its hands off still hold a band of this mic\u2019s EQ: band ',
        'the old notch named');
      await checkPage(page, 'the result card naming the old notch');
      await page.getByRole('button', {name: 'Clear them'}).click();
      await expectText(page.locator('#ro-left-done'), 'The guard\u2019s old notches are cleared', 'the old notch cleared');
      await until(bands, (l) => JSON.stringify(l) === JSON.stringify(before), 'the notched band as it was before the guard');
      if ((await simNumber(desk, '/ch/1/eq/hg')) !== 2) throw new Error('the desk\'s own change was cleared too');
      await sendOSC(desk, [oscMessage('/ch/1/eq/hg', 0)]);
      log('the hands-off refusal, Put them on anyway, and the old notch cleared');

      // The level to run it at, on the console, and its undo.
      const level = `${plan.recommended_db < 0 ? MINUS : '+'}${Math.abs(plan.recommended_db)} dB`;
      await expectText(page.locator('#ro-level-words'), `run it at ${level}`, 'the level line');
      await page.getByRole('button', {name: `Set the fader to ${level}`}).click();
      await expectText(page.locator('#ro-fader-done'), `Vox is at ${level}`, 'the level said');
      await simHolds(desk, '/ch/1/fdr', plan.recommended_db, 'the recommended level on the console');
      await expectText(page.locator('#ro-level-words'), ', where it is.', 'the level line once set');
      await checkPage(page, 'the result card after the level');
      await page.locator('#ro-fader-undo').click();
      await expectText(page.locator('#ro-fader-done'), 'Undone', 'the level undone');
      await simHolds(desk, '/ch/1/fdr', -5, 'the fader back after the undo');
      log('the notch and the level put on and undone');

      // ---- The room's floorplan: the spots placed on its picture ----
      await post(base, '/api/floorplans', {name: 'Hall'});
      await post(base, '/api/stage/floorplan/image', {venue: '', data: 'data:image/png;base64,' + png(400, 300).toString('base64')});
      await post(base, '/api/stage/floorplan/place', {player: 'Ana', at: {x: 0.25, y: 0.5}});
      await until(view, (v) => v.floorplan && v.floorplan.places && v.floorplan.places.Ana, 'the floorplan in the view');
      await page.waitForLoadState('networkidle', {timeout: STEP_MS});
      await page.reload({waitUntil: 'load'});
      await visible(page.locator('#ro-plan image'), 'the floorplan\'s picture');
      const placed = await page.locator('.ro-spot-list input[type="text"]').evaluateAll((l) => l.map((i) => i.value));
      if (JSON.stringify(placed) !== JSON.stringify(['Where Ana stands'])) throw new Error(`the spots with a floorplan: ${JSON.stringify(placed)}`);
      await page.getByRole('button', {name: 'Add a spot'}).click();
      await page.getByRole('textbox', {name: 'Spot 2', exact: true}).fill('');
      await page.getByRole('textbox', {name: 'Spot 2', exact: true}).press('Tab');
      const plan2 = page.locator('#ro-plan');
      const box = await plan2.boundingBox();
      await plan2.click({position: {x: box.width * 0.75, y: box.height * 0.2}});
      await visible(page.locator('#ro-plan .ro-plan-spot.chosen'), 'the second spot on the plan');
      await checkPage(page, 'the Ring-out page with the floorplan');
      await page.getByRole('button', {name: 'Start the ring-out'}).click();
      await expectText(page.locator('#ro-display'), 'READY', 'the session on the floorplan');
      const onPlan = (await view()).session.spots;
      const near = (a, b) => Math.abs(a - b) < 0.02;
      if (onPlan.length !== 2 || onPlan[0].name !== 'Where Ana stands' || !near(onPlan[0].x, 0.25) || !near(onPlan[0].y, 0.5) ||
          onPlan[1].name !== 'Spot 2' || !onPlan[1].on_plan || !near(onPlan[1].x, 0.75) || !near(onPlan[1].y, 0.2) ||
          onPlan.some((p) => Math.round(p.x * 1000) !== p.x * 1000)) {
        throw new Error(`the spots sent: ${JSON.stringify(onPlan)}`);
      }
      // Escape is STOP too.
      await raise();
      await until(() => simNumber(desk, '/ch/1/fdr'), (v) => v !== null && v > -4.05, 'the mic rising at the placed spot');
      await page.keyboard.press('Escape');
      await expectText(page.locator('#ro-display'), 'MUTED', 'the display after Escape');
      await simHolds(desk, '/ch/1/fdr', -5, 'the level back after Escape');
      await page.locator('#ro-finish').click();
      await answer(page, 'Finish the ring-out?', 'Finish');
      await expectText(page.locator('#ro-result'), 'Where Ana stands: not rung out', 'a spot not rung out');
      // The guard keeps only a ring-out that measured a spot: the card
      // doesn't pass the one before off as this one's.
      await expectText(page.locator('#ro-result'), 'No spot was rung out this time, so there is nothing to put on.', 'nothing measured');
      if (await page.locator('#ro-notches, #ro-fader').count()) throw new Error('something to put on after nothing was measured');
      if (await page.locator('#ro-result', {hasText: 'Ana\'s spot'}).count()) throw new Error('the ring-out before shown as this one');
      log('spots placed on the floorplan; nothing measured');

      // ---- Into her in-ears: the level in the mix ----
      await page.getByRole('radio', {name: 'Ana\'s in-ears'}).check();
      await page.getByRole('button', {name: 'Start the ring-out'}).click();
      await expectText(page.locator('.ro-where'), 'Ringing out into Ana\'s in-ears', 'the session into the in-ears');
      await raise();
      await until(() => simNumber(desk, '/ch/1/send/MX3/lvl'), (v) => v !== null && v > -7.05, 'the send raised on the console');
      const fb = await fetch(new URL('/api/feedback/findings', base), {method: 'POST', headers: {'Content-Type': 'application/json'},
        body: JSON.stringify({reports: [{ch: 1, findings: [{hz: 800, level_db: -20, growth_db_s: 6, confidence: 0.95, at: Date.now() * 1e6}]}]})});
      if (fb.status !== 200) throw new Error(`the in-ears ring's post: ${fb.status}`);
      await expectText(page.locator('#ro-heard'), 'Rang at 800 Hz', 'the ring in the in-ears');
      await simHolds(desk, '/ch/1/send/MX3/lvl', -8, 'the send straight back');
      if ((await simNumber(desk, '/ch/1/fdr')) > -4.95) throw new Error('the in-ears ring-out moved the fader');
      await page.locator('#ro-finish').click();
      await answer(page, 'Finish the ring-out?', 'Finish');
      await expectText(page.locator('#ro-result-title'), 'What Vox\'s ring-out in Ana\'s in-ears found', 'the in-ears card');
      await expectText(page.locator('#ro-mix-rang'), 'It rang at 800 Hz. A narrow cut there on the monitor mix\'s own EQ helps', 'the mix\'s own EQ');
      if (await page.locator('#ro-notches').count()) throw new Error('notches offered for a monitor mix');
      const mixPlan = await (await fetch(new URL('/api/ringout/plan?ch=1&target=%2Fmtx%2F3', base))).json();
      const mixLevel = `${mixPlan.recommended_db < 0 ? MINUS : '+'}${Math.abs(mixPlan.recommended_db)} dB`;
      await expectText(page.locator('#ro-level-words'), 'over where its level in Ana\'s in-ears is now', 'the mix\'s level line');
      await checkPage(page, 'the in-ears result card');
      await page.getByRole('button', {name: `Set it to ${mixLevel} in Ana's in-ears`}).click();
      await expectText(page.locator('#ro-fader-done'), `Vox in Ana's in-ears is at ${mixLevel}`, 'the mix level said');
      await simHolds(desk, '/ch/1/send/MX3/lvl', mixPlan.recommended_db, 'the send at its recommended level');
      await page.locator('#ro-fader-undo').click();
      await expectText(page.locator('#ro-fader-done'), 'Undone', 'the mix level undone');
      await simHolds(desk, '/ch/1/send/MX3/lvl', -8, 'the send back after the undo');
      log('rung out into her in-ears, its level set and undone');
    } finally {
      clearInterval(listener);
    }
  });
}

run('webui_browser_ringout', main);
