// The events edition's prompt in a real browser: tovanel-engine on the
// console simulator in the events edition, the host's lectern on channel 1
// muted, the walk-in music playing, and an event today whose welcome opens
// the lectern. Every page asks; Go
// opens the lectern on the console and one Undo closes it again; Not yet
// hides the prompt in this tab; the Run of Show page's Go asks with the
// plan first and opens it again once the run of show is walked from the
// top, its Again on a done segment walks the run of show from the top
// (the doors forgotten with it) and asks again, and its details tick the
// host's mic. On the Live page (in the navigation's Live group) the lectern
// is closed and opened, the music lowered and brought back and not offered
// while a lock holds the walk-in or it is muted at the desk, the lectern's
// key on a view gone stale saying it sent nothing, every mic
// muted under the cover (its count of mics said; the urgent notice on
// another page leads back) and
// unmuted, the trim nudged and put back, the lectern's meter before the
// meters come, at silence (-144, its socket muted on the console) and with
// the console's oscillator at -20 dBFS, and its feedback guard switched off and on again as the guard's status
// shows. Each screen fits 390 px and passes axe-core.
// Run by run.sh:
//   node eventlive.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, onEngine, visible, expectText, until, waitFor, checkPage, oscMessage, sendOSC, askSim} = require('./harness');

const GALA = `band: Gala
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Host
    sources:
      - {name: HOST LECTERN, kind: vocal-mic, port: LCL.1, channel: 1, stand: lectern}
playback:
  sources:
    - {name: Walk-in, kind: playback, channel: 5}
`;

async function json(page, base, route) {
  return (await page.request.get(new URL(route, base).href)).json();
}
async function post(page, base, route, body) {
  const res = await page.request.post(new URL(route, base).href, {data: body});
  if (!res.ok()) throw new Error(`${route}: HTTP ${res.status()} ${await res.text()}`);
  return res.json();
}

// The lectern as the console holds it: the simulator's own answer, and the
// engine's live view of it.
async function lecternOpen(page, base, desk, open, what) {
  const v = await until(() => json(page, base, '/api/event/live'),
    (l) => l.speech && l.speech[0] && l.speech[0].open === open, what);
  const sim = await askSim(desk, '/ch/1/mute');
  log(`${what}: the simulator's mute answers ${JSON.stringify(sim)}`);
  if (sim && sim.text !== null && /^(0|1|ON|OFF)$/i.test(sim.text)) {
    const muted = /^(1|ON)$/i.test(sim.text);
    if (muted === open) throw new Error(`${what}: the console's mute is ${sim.text}`);
  }
  return v;
}

// Whether the feedback guard watches channel ch and is on for it (null
// when it doesn't watch it), as the guard's own status says.
async function guardOn(page, base, ch) {
  const st = await json(page, base, '/api/feedback');
  const c = (st.channels || []).find((x) => x.ch === ch);
  return c ? c.on : null;
}

async function main() {
  // Again's Go on a done segment is answered "done already", once: that
  // answer is what walks the run of show from the top.
  let doneAlready = 0, doneAlreadySaid = 0;
  await onEngine({
    args: ['--read'],
    band: GALA,
    config: ['ui:', '  edition: events'],
    expectStatus: (r) => r.status() === 409 && new URL(r.url()).pathname === '/api/event/go' && ++doneAlready === 1,
    expectConsole: (text) => /status of 409/.test(text) && ++doneAlreadySaid === 1,
  }, async ({base, page, ready}) => {
    // The walk-in music playing into main 1.
    await sendOSC(ready.osc, [oscMessage('/ch/1/mute', 1), oscMessage('/ch/5/fdr', 0), oscMessage('/ch/5/main/1/on', 1),
      oscMessage('/ch/5/main/1/lvl', 0), oscMessage('/main/1/fdr', 0)]);
    await until(() => json(page, base, '/api/event/live'), (l) => l.music[0] && Math.abs(l.music[0].fader_db) < 0.05, 'the music up');
    await lecternOpen(page, base, ready.osc, false, 'the lectern muted before the welcome');

    const today = (await json(page, base, '/api/event')).today;
    const made = (await post(page, base, '/api/event', {date: today, title: 'Gala', segments: [
      {time: '00:00', name: 'Welcome', kind: 'welcome', actions: [{kind: 'mics-open', target: 'Host'}]},
      {time: '00:00', name: 'Doors', kind: 'other', actions: []},
    ]})).event;
    log(`event ${made.id} rev ${made.rev}`);

    // Any page of the edition asks.
    await page.goto(new URL('changes.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
    const bar = page.locator('#ev-bar');
    await expectText(bar, '12:00 AM \u00b7 Welcome', 'the prompt on Show Control');
    await expectText(page.locator('#ev-bar-question'), "It looks like it's time for the welcome: open the host's lectern mic and lower the music?", 'the question');
    await bar.locator('summary', {hasText: 'What changes'}).click();
    await expectText(bar.locator('details'), 'Open', 'what Go changes');
    await checkPage(page, 'the prompt on Show Control');

    // Go: the lectern opens, one entry, the segment done; Undo closes it.
    await bar.getByRole('button', {name: 'Go', exact: true}).click();
    const toasts = page.locator('#toasts');
    await expectText(toasts, 'Done: Welcome (', 'the GO toast');
    await expectText(toasts, ', one Undo)', 'the GO toast\u2019s Undo');
    await lecternOpen(page, base, ready.osc, true, 'the lectern opened by GO');
    const live = await json(page, base, '/api/event/live');
    if (JSON.stringify(live.done) !== JSON.stringify([made.segments[0].id]) || live.due !== null) {
      throw new Error(`after GO: done ${JSON.stringify(live.done)}, due ${JSON.stringify(live.due)}`);
    }
    await until(() => bar.isHidden(), (h) => h, 'the prompt gone once done');
    await toasts.getByRole('button', {name: 'Undo'}).click();
    await expectText(toasts, 'Undone: Welcome is taken back', 'the undo toast');
    await lecternOpen(page, base, ready.osc, false, 'the lectern closed again by Undo');

    // Walked again from the top, the welcome asks again; Not yet hides it in
    // this tab, also after a reload.
    await post(page, base, '/api/event/reset', {id: made.id});
    await page.reload({waitUntil: 'load', timeout: STEP_MS});
    await visible(page.locator('#ev-bar-go'), 'the prompt again after the reset');
    await page.locator('#ev-bar-wait').click();
    await expectText(toasts, 'Asking again in 5 minutes', 'the snooze toast');
    await until(() => bar.isHidden(), (h) => h, 'the prompt snoozed');
    const key = await page.evaluate((k) => sessionStorage.getItem(k), `tov-ev-${made.id}-${made.segments[0].id}`);
    if (!key) throw new Error('no snooze in the tab\u2019s session storage');
    await page.reload({waitUntil: 'load', timeout: STEP_MS});
    await until(() => json(page, base, '/api/event/live'), (l) => l.due !== null, 'still due on the engine');
    if (!(await bar.isHidden())) throw new Error('the snoozed prompt came back after a reload');

    // The Run of Show page's Go asks with the plan first.
    await page.goto(new URL('runofshow.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
    const go = page.locator('#ros-segs button[data-go="0"]');
    await visible(go, 'the segment\u2019s Go');
    await go.click();
    const dlg = page.locator('dialog#ros-go[open]');
    await expectText(dlg, 'Welcome', 'the Go dialog');
    await checkPage(page, 'the Run of Show page\u2019s Go dialog');
    await dlg.getByRole('button', {name: 'Go', exact: true}).click();
    await expectText(page.locator('#ros-result'), 'Done: Welcome (', 'the page\u2019s GO');
    await lecternOpen(page, base, ready.osc, true, 'the lectern opened from the Run of Show page');
    await expectText(page.locator('#ros-segs button[data-go="0"]'), 'Again', 'the done segment offers Again');
    await checkPage(page, 'the Run of Show page after Go');

    // Again on the welcome, with the doors done too and the lectern closed
    // at the desk since: its Go finds the welcome done already, so the run
    // of show is walked from the top and the welcome asks again; the doors
    // are forgotten with the rest, and the cue report starts over.
    const doors = made.segments[1];
    const atRev = (await json(page, base, '/api/event')).view.events.find((e) => e.id === made.id).rev;
    await post(page, base, '/api/event/go', {event_id: made.id, segment_id: doors.id, rev: atRev});
    await sendOSC(ready.osc, [oscMessage('/ch/1/mute', 1)]);
    await lecternOpen(page, base, ready.osc, false, 'the lectern closed at the desk');
    await page.locator('#ros-segs button[data-go="0"]').click();
    await expectText(dlg, 'Welcome', 'the Again dialog');
    await dlg.getByRole('button', {name: 'Go', exact: true}).click();
    await until(() => json(page, base, '/api/event/live'), (l) => !(l.done || []).length, 'the run of show walked from the top');
    await expectText(dlg, 'Welcome', 'the welcome asking again once the run starts over');
    await checkPage(page, 'the Run of Show page\u2019s Go dialog after the run starts over');
    await dlg.getByRole('button', {name: 'Go', exact: true}).click();
    await expectText(page.locator('#ros-result'), 'Done: Welcome (', 'the GO once the run starts over');
    await lecternOpen(page, base, ready.osc, true, 'the lectern opened again by Again');
    const walked = await json(page, base, '/api/event/live');
    if (JSON.stringify(walked.done) !== JSON.stringify([made.segments[0].id])) {
      throw new Error(`after Again: done ${JSON.stringify(walked.done)}`);
    }
    const cueRows = (await json(page, base, `/api/event/log?event=${encodeURIComponent(made.id)}`)).report.rows;
    if (JSON.stringify(cueRows.map((r) => r.name)) !== JSON.stringify(['Welcome'])) {
      throw new Error(`after Again the cue report holds ${JSON.stringify(cueRows)}`);
    }

    // The segment's details: a tick box for each speech mic's person of the
    // live view, the names no mic carries typed; saved on the revision read.
    const before = (await json(page, base, '/api/event')).view.events.find((e) => e.id === made.id);
    await page.getByRole('button', {name: 'Details of Welcome'}).click();
    let details = page.locator('dialog#ros-details[open]');
    const host = details.getByRole('checkbox', {name: 'Host', exact: true});
    await visible(host, 'the host\u2019s tick box');
    if (!(await host.isChecked())) throw new Error('the host isn\u2019t ticked for the welcome that opens the host');
    if ((await details.getByLabel('Other names').inputValue()) !== '') throw new Error('the host typed as well as ticked');
    await checkPage(page, 'the welcome\u2019s details');
    await host.uncheck();
    await details.getByLabel('Other names').fill('Best man');
    await details.getByRole('button', {name: 'Done'}).click();
    const saved = await until(() => json(page, base, '/api/event'), (v) => {
      const e = v.view.events.find((x) => x.id === made.id);
      return e.segments[0].actions.some((a) => a.kind === 'mics-open' && a.target === 'Best man');
    }, 'the welcome opening the best man');
    const after = saved.view.events.find((e) => e.id === made.id);
    if (after.rev !== before.rev + 1) throw new Error(`saved at rev ${after.rev} from ${before.rev}`);
    await page.getByRole('button', {name: 'Details of Welcome'}).click();
    details = page.locator('dialog#ros-details[open]');
    if (await host.isChecked()) throw new Error('the host still ticked');
    if ((await details.getByLabel('Other names').inputValue()) !== 'Best man') throw new Error('the best man not typed');
    await host.check();
    await details.getByRole('button', {name: 'Done'}).click();
    await until(() => json(page, base, '/api/event'), (v) => {
      const e = v.view.events.find((x) => x.id === made.id);
      return e.segments[0].actions.some((a) => a.kind === 'mics-open' && a.target === 'Host, Best man');
    }, 'the welcome opening the host and the best man');

    // The Live page, from the navigation: the lectern closed and opened,
    // the music lowered and brought back, every mic muted under the cover
    // and unmuted, and the trim nudged and put back.
    // The meter stream held at first: the seconds before the meters come.
    let release;
    const held = new Promise((r) => { release = r; });
    const hold = async (route) => {
      await held;
      await route.fallback();
    };
    await page.route('**/api/stage/meters/stream*', hold);
    await page.goto(new URL('eventlive.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
    const word = page.locator('#el-meter-word-0');
    await expectText(word, 'no meters', 'the meter word before the meters come');
    await expectText(page.locator('#el-speech-hint'), 'The meters aren\u2019t coming in from the WING yet.', 'the hint before the meters');
    await checkPage(page, 'the Live page before the meters');
    // Let through to the engine, with the lectern's socket muted on the
    // console: its input meter reads silence (-144).
    await sendOSC(ready.osc, [oscMessage('/io/in/LCL/1/mute', 1)]);
    const silent = await until(() => json(page, base, '/api/stage/meters'),
      (m) => m.live === true && m.channels && m.channels[0].i === -144, 'the lectern\u2019s input at silence on the engine');
    log(`the lectern's meter on the engine: ${JSON.stringify(silent.channels[0])}`);
    release();
    await page.unroute('**/api/stage/meters/stream*', hold);
    await expectText(page.locator('#el-speech-hint'), 'The meters say how each mic sounds', 'the hint with meters');
    await until(() => word.textContent(), (t) => t === 'quiet', 'the meter word at silence');
    const share = await page.locator('#el-meter-0').evaluate((m) => m.value);
    if (share !== 0) throw new Error(`the bar at silence is at ${share}`);
    await checkPage(page, 'the Live page with its meters');
    // The console's oscillator at -20 dBFS on the lectern's channel: the bar
    // two thirds along and the word good; then the lectern's socket back.
    await sendOSC(ready.osc, [oscMessage('/io/in/LCL/1/mute', 0), oscMessage('/io/in/OSC/1/osc/mode', 'SINE'),
      oscMessage('/io/in/OSC/1/osc/lvl', -20), oscMessage('/io/in/OSC/1/mute', 0),
      oscMessage('/ch/1/in/conn/grp', 'OSC'), oscMessage('/ch/1/in/conn/in', 1)]);
    const tone = await until(() => json(page, base, '/api/stage/meters'),
      (m) => m.live === true && m.channels && m.channels[0].i > -30 && m.channels[0].p > -30, 'the tone on the lectern\u2019s meter');
    log(`the lectern's meter with the tone: ${JSON.stringify(tone.channels[0])}`);
    await until(() => word.textContent(), (t) => t === 'good', 'the meter word with the tone');
    const toneShare = await page.locator('#el-meter-0').evaluate((m) => m.value);
    if (!(toneShare > 0.5 && toneShare < 0.8)) throw new Error(`the bar with the tone is at ${toneShare}`);
    await sendOSC(ready.osc, [oscMessage('/ch/1/in/conn/grp', 'LCL'), oscMessage('/ch/1/in/conn/in', 1)]);
    await until(() => word.textContent(), (t) => t === 'quiet', 'the meter word with the tone gone');

    // The feedback guard, on by default in this edition for the lectern.
    const guard = page.getByRole('switch', {name: 'Feedback guard'});
    await visible(guard, 'the lectern\u2019s guard switch');
    // The guard lists its mics from the console's patch, a few seconds at a
    // time: the lectern is its mic again only once it has listed the patch
    // put back after the tone.
    await until(() => guardOn(page, base, 1), (on) => on === true, 'the guard on for the lectern to start with');
    await until(() => guard.isChecked(), (on) => on, 'the guard switch showing on');
    await expectText(page.locator('#el-guard-hint-0'), 'Cuts a ring before the room hears it', 'the guard\u2019s hint');
    await guard.click();
    await expectText(page.locator('#el-result'), ': feedback guard off', 'the guard switched off');
    await until(() => guardOn(page, base, 1), (on) => on === false, 'the guard off for the lectern');
    await expectText(page.locator('#el-guard-hint-0'), 'Off for this mic', 'the guard\u2019s hint when off');
    await checkPage(page, 'the Live page, the guard off');
    await guard.click();
    await expectText(page.locator('#el-result'), ': feedback guard on', 'the guard switched on');
    await until(() => guardOn(page, base, 1), (on) => on === true, 'the guard on again for the lectern');

    const inNav = page.locator('nav .nav-group').filter({has: page.locator('.nav-head', {hasText: /^Live$/})}).locator('a', {hasText: /^Live$/});
    if ((await inNav.count()) !== 1) throw new Error('no Live in the Live group');
    const result = page.locator('#el-result');
    await visible(page.locator('#el-open-0'), 'the lectern\u2019s key');
    await expectText(page.locator('#el-mute-hint'), '1 mic: speech and music. One tap puts them back.', 'what mute all closes');
    await checkPage(page, 'the Live page');
    await page.locator('#el-open-0').click();
    await expectText(result, 'Closed: Host', 'the lectern closed');
    await lecternOpen(page, base, ready.osc, false, 'the lectern closed on Live');
    await page.locator('#el-open-0').click();
    await expectText(result, 'Open: Host', 'the lectern opened');
    await lecternOpen(page, base, ready.osc, true, 'the lectern opened on Live');

    const musicKey = page.locator('#el-music-key');
    if ((await json(page, base, '/api/event/live')).ducking) {
      await expectText(musicKey, 'Bring the music back', 'the music key while the music is down');
      await musicKey.click();
      await expectText(result, 'The music is back up', 'the music back');
    }
    await expectText(musicKey, 'Lower the music', 'the music key');
    await musicKey.click();
    await until(() => json(page, base, '/api/event/live'), (l) => l.ducking === true, 'the music lowered');
    await expectText(page.locator('#el-music-state'), 'Music -12 dB down', 'the music state');
    await musicKey.click();
    await until(() => json(page, base, '/api/event/live'), (l) => l.ducking === false, 'the music brought back');
    // The page sends one action at a time: its answer drawn before the next.
    await expectText(musicKey, 'Lower the music', 'the music key once the music is back');
    // With the walk-in, the one music line, locked, lowering it would
    // change nothing: the key is offered disabled, saying why.
    const lock = (await post(page, base, '/api/locks/add', {target: '/ch/5', reason: 'the house feed'})).lock;
    await until(() => musicKey.isDisabled(), (d) => d, 'the music key disabled while the walk-in is locked');
    await expectText(page.locator('#el-music-why'), 'Walk-in is locked: unlock it on the Back Panel to lower the music.',
      'why the music key is disabled');
    await checkPage(page, 'the Live page, the walk-in locked');
    await post(page, base, '/api/locks/remove', {id: lock.id});
    await until(() => musicKey.isDisabled(), (d) => !d, 'the music key back once the walk-in is unlocked');
    // Muted at the desk, the walk-in is as silent as with its fader down:
    // the key is disabled, saying why, and back once it is unmuted.
    await sendOSC(ready.osc, [oscMessage('/ch/5/mute', 1)]);
    await until(() => json(page, base, '/api/event/live'), (l) => l.music[0] && l.music[0].open === false, 'the walk-in muted');
    await until(() => musicKey.isDisabled(), (d) => d, 'the music key disabled while the walk-in is muted');
    await expectText(page.locator('#el-music-why'), 'Walk-in is muted at the desk: unmute it to lower the music under speech.',
      'why the music key is disabled while muted');
    await checkPage(page, 'the Live page, the walk-in muted');
    await sendOSC(ready.osc, [oscMessage('/ch/5/mute', 0)]);
    await until(() => musicKey.isDisabled(), (d) => !d, 'the music key back once the walk-in is unmuted');
    if (!(await page.locator('#el-music-why').isHidden())) throw new Error('the reason still shown with the walk-in unmuted');

    // A key pressed on a view gone stale changes nothing: with the page held
    // on the lectern open and the lectern closed at the desk since, its key
    // sends Close, which the console holds already: the page says nothing
    // was sent, and no entry comes with it.
    await expectText(page.locator('#el-open-0'), 'Open', 'the lectern\u2019s key before the desk closes it');
    const staleView = await json(page, base, '/api/event/live');
    const holdView = (route) => route.fulfill({status: 200, contentType: 'application/json', body: JSON.stringify(staleView)});
    await page.route('**/api/event/live', holdView);
    // The journal's own entries; a change made at the desk is listed beside
    // them without an id.
    const entryIDs = async () => ((await json(page, base, '/api/changes/recent')).entries || [])
      .filter((e) => e.id).map((e) => e.id).join();
    const entriesBefore = await entryIDs();
    await sendOSC(ready.osc, [oscMessage('/ch/1/mute', 1)]);
    await lecternOpen(page, base, ready.osc, false, 'the lectern closed at the desk');
    await page.locator('#el-open-0').click();
    await expectText(result, 'Nothing sent: the console is that way already', 'a press that changes nothing');
    const entriesAfter = await entryIDs();
    if (entriesAfter !== entriesBefore) throw new Error(`a press that changes nothing made an entry: ${entriesBefore} then ${entriesAfter}`);
    await page.unroute('**/api/event/live', holdView);
    await sendOSC(ready.osc, [oscMessage('/ch/1/mute', 0)]);
    await lecternOpen(page, base, ready.osc, true, 'the lectern opened at the desk again');
    await expectText(page.locator('#el-open-0'), 'Open', 'the lectern\u2019s key once the page reads the view again');

    if (!(await page.locator('#el-muteall').isDisabled())) throw new Error('Mute all usable under its cover');
    await page.locator('#el-cover').click();
    await page.locator('#el-muteall').click();
    await expectText(page.locator('#el-mute-state'), 'Every mic is muted', 'every mic muted');
    await lecternOpen(page, base, ready.osc, false, 'the lectern muted by mute all');
    await checkPage(page, 'the Live page, every mic muted');
    await page.goto(new URL('changes.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
    await expectText(page.locator('#attention'), 'Every mic is muted', 'the urgent notice away from Live');
    await page.locator('#attention').getByRole('button', {name: 'Open Live'}).click();
    await page.waitForURL(/eventlive\.html$/, {timeout: STEP_MS});
    await page.locator('#el-unmute').click();
    await expectText(result, 'The mics are back as they were', 'unmuted');
    await lecternOpen(page, base, ready.osc, true, 'the lectern back after unmute');

    await page.locator('#el-trim-up-0').click();
    await until(() => json(page, base, '/api/event/live'), (l) => l.speech[0].trim_db === 1, 'the trim up 1 dB');
    await expectText(page.locator('#el-trim-at-0'), '+1 dB', 'the level row');
    await page.locator('#el-trim-at-0').click();
    await until(() => json(page, base, '/api/event/live'), (l) => l.speech[0].trim_db === 0, 'the trim at its soundcheck level');
    await expectText(page.locator('#el-trim-at-0'), '0 dB', 'the level row back');
  });
}

run('webui_browser_eventlive', main);
