// Go Live rehearsed on a show being planned, in a real browser: starts
// tovanel-engine on the console simulator with a planning listener, makes a
// show from a stock WING Rack through the Planning page's own calls, puts
// today's show with a song whose cue mutes channel 5 in the show's own plans
// and opens it. The show's window shows its own set list, and its Go Live
// page steps the show on its own virtual console: the bar's Go on the due
// start point, GO on the song (channel 5 muted there), Back (open again),
// GO once more and its Undo from the page; then "/proxy/golive/go" sent to
// the show's listener plays the song from outside. Through it all the live
// console (the simulator) keeps channel 5 open, the live server has no show
// on Go Live and its journal no GO, and the show's run is kept in the
// show's folder. The window's pages fit 390 px and 1440 px and pass
// axe-core. Run by run.sh:
//   node rehearse.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {STEP_MS, log, run, now, onEngine, expectText, until, checkPage, oscMessage, sendOSC, simNumber, post,
  freeUdpPort, freeTcpPort} = require('./harness');

function today() {
  const d = now();
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

// Today's show in the show's own plans: a start point, the song, the end.
function plans(date) {
  const point = (id, time, name, kind, items = []) => ({id, time, name, kind, actions: [], items});
  const service = {
    id: date, date, title: 'Gala run-through', sermon: '', notes: '', roles: [], panel: [], rev: 1,
    updated: '2026-01-01T00:00:00Z',
    timeline: [
      point('p1', '00:00', 'Doors & welcome', 'start', [{id: 'i1', name: 'Opening song', cue: 'c1'}]),
      point('p2', '23:59', 'Goodbye', 'end'),
    ],
  };
  const library = {cues: [{id: 'c1', name: 'Song', mute: ['/ch/5']}], groups: []};
  return {
    'services.json': JSON.stringify({services: [service], library}),
    'golive.json': JSON.stringify({states: {[date]: {done_points: []}}}),
  };
}

async function get(base, route) {
  const res = await fetch(new URL(route, base));
  if (res.status !== 200) throw new Error(`${route} answered ${res.status}: ${await res.text()}`);
  return res.json();
}

async function main() {
  const planOSC = await freeUdpPort();
  const planNative = await freeTcpPort();
  const config = [
    'planning:',
    '  listeners:',
    '    - name: rehearsal',
    '      address: 127.0.0.1',
    `      osc_port: ${planOSC}`,
    `      native_port: ${planNative}`,
    '      allow: [127.0.0.0/8]',
  ];
  // A show's server has no health record and watches no devices: the
  // virtual-console banner and the device strip of its pages find nothing.
  const expectStatus = (r) => r.status() === 404 &&
    /^\/plan\/[a-z0-9-]+\/api\/(health|stage\/devices)$/.test(new URL(r.url()).pathname);
  const expectConsole = (text) => /status of 404/.test(text);
  await onEngine({config, expectStatus, expectConsole}, async ({base, ready, page, stageDir}) => {
    const live = ready.osc;
    const rehearsal = `127.0.0.1:${planOSC}`;

    // ---- A show to rehearse, with today's show in its own plans ----
    const profile = await post(base, 'api/planning/profiles', {from: 'stock', name: 'Main hall', model: 'wing-rack'});
    const made = await post(base, 'api/planning/shows',
      {name: 'Spring Gala', date: today(), from: 'profile', source: profile.profile.id});
    const id = made.show.id;
    const data = path.join(stageDir, 'planning', 'shows', id, 'data');
    for (const [name, text] of Object.entries(plans(today()))) fs.writeFileSync(path.join(data, name), text);
    await post(base, 'api/planning/open', {id});
    // Not reading is also how the show's cache stands before its first read
    // begins: a read has ended, and without an error, once it is read in full.
    await until(() => get(base, `plan/${id}/api/state`).then((st) => st.stats),
      (st) => !st.reading && !st.last_read.startsWith('0001-') && !st.last_error, 'the show\'s console read in full');
    await until(() => simNumber(rehearsal, '/ch/5/mute'), (v) => v === 0, 'the show\'s channel 5 open');
    await until(() => simNumber(live, '/ch/5/mute'), (v) => v === 0, 'the live channel 5 open');
    log(`show ${id} open on its own console`);

    // ---- The show's own set list in its window ----
    await page.setViewportSize({width: 1440, height: 900});
    await page.goto(new URL(`plan/${id}/services.html`, base).href, {waitUntil: 'load', timeout: STEP_MS});
    await expectText(page.locator('#main'), 'Gala run-through', 'the show\'s own set list');
    await checkPage(page, 'the show\'s Set list page');
    await page.setViewportSize({width: 1440, height: 900});

    // ---- Go, GO, Back in the show's window ----
    await page.goto(new URL(`plan/${id}/golive.html`, base).href, {waitUntil: 'load', timeout: STEP_MS});
    await expectText(page.locator('#planning-strip'), 'Spring Gala', 'the planning strip');
    await expectText(page.locator('#golive-service'), 'Gala run-through', 'the show\'s own plan');
    // The start point is due: the bar's Go plays it.
    await page.getByRole('button', {name: 'Go: Doors & welcome', exact: true}).click();
    await expectText(page.locator('#golive-on'), 'On now: Doors & welcome', 'the run on the start point');
    await page.getByRole('button', {name: 'GO: Opening song', exact: true}).click();
    await expectText(page.locator('#golive-on'), 'On now: Opening song', 'the song on GO');
    await until(() => simNumber(rehearsal, '/ch/5/mute'), (v) => v === 1, 'channel 5 muted on the show\'s console');
    await checkPage(page, 'the show\'s Go Live page on GO');
    await page.setViewportSize({width: 1440, height: 900});
    await page.getByRole('button', {name: 'Back', exact: true}).click();
    await expectText(page.locator('#golive-on'), 'On now: Doors & welcome', 'Back on the start point');
    await until(() => simNumber(rehearsal, '/ch/5/mute'), (v) => v === 0, 'channel 5 open again on the show\'s console');
    log('the due point\'s Go, GO and Back stepped the show');

    // ---- GO again, taken back with the page's Undo ----
    await page.getByRole('button', {name: 'GO: Opening song', exact: true}).click();
    await until(() => simNumber(rehearsal, '/ch/5/mute'), (v) => v === 1, 'channel 5 muted by the second GO');
    // Its own Undo, not the one Back offered before it.
    await expectText(page.locator('#golive-said'), 'GO: Opening song', 'the second GO said');
    await page.locator('#golive-said button', {hasText: 'Undo'}).click();
    await expectText(page.locator('#golive-said'), 'Undone', 'the GO undone');
    await until(() => simNumber(rehearsal, '/ch/5/mute'), (v) => v === 0, 'channel 5 open after the Undo');
    log('the Undo took the show\'s GO back');

    // ---- GO from outside, at the show's listener ----
    await sendOSC(rehearsal, [oscMessage('/proxy/golive/go', '')]);
    await until(() => simNumber(rehearsal, '/ch/5/mute'), (v) => v === 1, 'channel 5 muted by the OSC GO');
    await expectText(page.locator('#golive-on'), 'On now: Opening song', 'the OSC GO on the page');
    log('an OSC GO at the show\'s listener stepped the show');

    // ---- The live console and its run, untouched ----
    if ((await simNumber(live, '/ch/5/mute')) !== 0) throw new Error('the live console\'s channel 5 changed');
    const liveView = await get(base, 'api/golive');
    if (liveView.service) throw new Error(`the live console has a show on Go Live: ${JSON.stringify(liveView.service)}`);
    const recent = await get(base, 'api/changes/recent');
    const gos = JSON.stringify(recent).match(/GO: |Go Live/g);
    if (gos) throw new Error(`the live journal has the rehearsal: ${JSON.stringify(recent)}`);
    if (fs.existsSync(path.join(stageDir, 'golive.json'))) throw new Error('the live console keeps a Go Live state');
    const kept = JSON.parse(fs.readFileSync(path.join(data, 'golive.json'), 'utf8'));
    if (!kept.states || !kept.states[today()]) throw new Error(`the show's run isn't in its folder: ${JSON.stringify(kept)}`);
    log('the live console, its run and its journal stayed as they were');
  });
}

run('webui_browser_rehearse', main);
