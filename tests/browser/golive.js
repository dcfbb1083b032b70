// The Go Live bar and page in a real browser: starts tovanel-engine on the
// console simulator with services.json holding today's service (a start
// point at 00:00, so it is due whenever the test runs, and an end at 23:59)
// and golive.json holding its running state, which opened matrix 3, named
// Lobby on the simulator. The bar on the Monitor page shows the due point
// and the words of what Go would change; the Go Live page is reached from
// the navigation and shows the run with each step's summary; muting the
// lobby on the console brings the alert to the bar and the page. The page
// fits 390 px and passes axe-core, with the alert too. In the church
// edition the page is in the navigation too and says "Today's service";
// with nothing planned today it says so in the edition's words and names
// the next service. Then, on a service not started yet with a song whose
// cue mutes channel 5 and gives Anna the lead: Go on the bar's due point
// opens the lobby, Undo from the notice shuts it and the point is due
// again, Go once more, GO double-clicked plays the song once and says so
// with its Undo, Back takes it back and says so and
// its Undo plays it again, the lead goes to Alto, GO plays the
// end point (a poll answered before it and landing after it leaves it
// shown), Back takes it back and plays the song again, a jump after its
// question and its Undo, the Go panel's editor, a press, and the show log; what the
// console holds is asked of the simulator. Last, on a service with a reading
// that sets a fader after the song, and a sermon due while it runs on GO: a
// jump back to the song takes the reading back, and its Undo puts the run,
// the show log's "now" and the fader back where the jump began; the bar
// offers the due sermon as a jump (and Not yet), which plays it, and its
// Undo from the notice takes it back; past it on the prayer, the bar's jump
// says it takes the prayer back first, does, and its Undo puts the prayer
// back; a GO on to the blessing has the bar name the blessing and the
// prayer before the jump, and a jump from the prayer back to the song
// names the prayer and the reading in its question and after. A jump over a mute changed at the desk goes on
// and says which setting stayed and what to do, and its Undo gives the
// desk back its mute. First of all, a GO the console takes without
// answering is warned of on the page and the bar by itself, until the next
// GO finds the console answering. Run by run.sh:
//   node golive.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, now, liveAtNoon, onEngine, expectText, until, checkPage, oscMessage, sendOSC, simNumber, navLink} = require('./harness');

const BAND = `band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
`;

// Three singers and the boost bus a song's lead is raised on.
const SINGERS = `band: Trio
stage: {width_m: 8, depth_m: 6}
mix:
  boost: {bus: Lead Boost}
musicians:
  - name: Anna
    role: vocals
    sources:
      - {name: Anna Vox, kind: vocal-mic, channel: 1}
  - name: Alto
    role: vocals
    sources:
      - {name: Alto Vox, kind: vocal-mic, channel: 2}
  - name: Tenor
    role: vocals
    sources:
      - {name: Tenor Vox, kind: vocal-mic, channel: 3}
`;

function today() {
  const d = now();
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

function files(date = today()) {
  const point = (id, time, name, kind, items = []) => ({id, time, name, kind, actions: [], items});
  const service = {
    id: date, date, title: 'Evening <b>show</b>', sermon: '', notes: '', roles: [], panel: [], rev: 1,
    updated: '2026-01-01T00:00:00Z',
    timeline: [
      point('p1', '00:00', 'Doors & welcome', 'start', [{id: 'i1', name: 'Opening song'}]),
      point('p2', '23:59', 'Goodbye', 'end'),
    ],
  };
  const state = {started_at: new Date(now().getTime() - 60000).toISOString(), done_points: [], rooms: ['/mtx/3']};
  return {
    'services.json': JSON.stringify({services: [service], library: {cues: [], groups: []}}),
    'golive.json': JSON.stringify({states: {[date]: state}}),
  };
}

async function golive(page, admin, ready) {
  await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
  const bar = page.locator('#golive-bar li');
  await expectText(bar, 'Due now: Doors & welcome: unmute the lobby', 'the due point with its words on the bar');
  await expectText(bar, 'Next: Doors & welcome', 'the first step waiting on GO');
  if (await page.locator('#golive-bar li.warn').count()) throw new Error('a room alert while the lobby is open');
  log('the bar shows the due point');

  await (await navLink(page, 'Go Live')).click();
  await page.waitForURL(/golive\.html$/, {timeout: STEP_MS});
  if ((await page.title()) !== 'Go Live · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
  await expectText(page.locator('#golive-service'), 'Evening <b>show</b>', 'the title as text');
  if (await page.locator('#golive-service b').count()) throw new Error('the title went in as HTML');
  await expectText(page.locator('#golive-service'), 'running', 'the state');
  // The service's day in words, as the heading says it to a person.
  const heading = await page.locator('#golive-service').innerText();
  if (/\d{4}-\d{2}-\d{2}/.test(heading)) throw new Error(`the heading's day as the engine keeps it: ${heading}`);
  const steps = page.locator('#golive-steps > li');
  await expectText(steps.nth(0), 'open the rooms; open the Go panel', 'the start point in words');
  await expectText(steps.nth(1), 'Opening song', 'the item as a step');
  await expectText(steps.nth(1), 'nothing changes', 'an item without a cue');
  await expectText(steps.nth(2), 'Goodbye', 'the end point');
  await checkPage(page, 'the Go Live page');
  log('the page shows the run');

  await sendOSC(ready.osc, [oscMessage('/mtx/3/mute', 1)]);
  await expectText(page.locator('#golive-bar li.warn'), 'Lobby', 'the muted lobby on the bar');
  await expectText(page.locator('#golive-rooms'), 'Lobby', 'the muted lobby on the page');
  await checkPage(page, 'the Go Live page with a room alert');
  log('muting the lobby shows the alert');
}

async function church(page, admin) {
  await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#golive-bar li'), 'Next: Evening <b>show</b>, Thursday, January 3, 2999', 'the next service on the bar');
  await (await navLink(page, 'Go Live')).click();
  await page.waitForURL(/golive\.html$/, {timeout: STEP_MS});
  await expectText(page.locator('#today-title'), 'Today\'s service', 'the edition\'s heading');
  await expectText(page.locator('#golive-service'),
    'There\'s no service planned for today: plan one on the Service page.', 'the day without a service');
  await expectText(page.locator('#golive-upcoming'), 'Evening <b>show</b>, Thursday, January 3, 2999 at 00:00', 'the next service');
  await checkPage(page, 'the Go Live page without a service today');
  log('the church edition: no service today, the next one named');
}

function movesFiles(date = today()) {
  const point = (id, time, name, kind, items = []) => ({id, time, name, kind, actions: [], items});
  const service = {
    id: date, date, title: 'Evening show', sermon: '', notes: '', roles: [], rev: 2,
    panel: [{id: 'b1', label: 'Pastor', kind: 'speaker', unmute: ['/ch/3']},
      {id: 'b2', label: 'Hymn', kind: 'song', lead: '/ch/1', leads: [{label: 'Tenor', path: '/ch/3'}]}],
    updated: '2026-01-01T00:00:00Z',
    timeline: [
      point('p1', '00:00', 'Doors & welcome', 'start', [{id: 'i1', name: 'Opening song', cue: 'c1'}]),
      point('p2', '23:59', 'Goodbye', 'end'),
    ],
  };
  const library = {cues: [{id: 'c1', name: 'Song', mute: ['/ch/5'], lead: '/ch/1', leads: [{label: 'Alto', path: '/ch/2'}]}],
    groups: []};
  return {
    'services.json': JSON.stringify({services: [service], library}),
    'golive.json': JSON.stringify({states: {[date]: {done_points: []}}}),
  };
}

async function moves(page, admin, desk) {
  await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#golive-bar li'), 'Due now: Doors & welcome', 'the due start point');
  await page.locator('#golive-bar-notyet').click();
  if (await page.locator('#golive-bar-go').isVisible()) throw new Error('Not yet left the prompt up');
  // Not yet holds only on this page: a new one asks again.
  await page.waitForLoadState('networkidle');
  await page.reload({waitUntil: 'load', timeout: STEP_MS});
  await page.getByRole('button', {name: 'Go: Doors & welcome'}).click();
  await expectText(page.locator('#notice'), 'Go Live: Doors & welcome', 'the Go in the notice');
  await until(() => simNumber(desk, '/mtx/3/mute'), (v) => v === 0, 'the lobby open on the console');
  await page.locator('#golive-bar-due').waitFor({state: 'hidden', timeout: STEP_MS});
  log('Go on the due point opened the lobby');

  // Undo from the notice: the lobby shut again and the point due again.
  await page.locator('#notice').getByRole('button', {name: 'Undo'}).click();
  await expectText(page.locator('#notice'), 'Undone: Go Live: Doors & welcome', 'the Undo said');
  await until(() => simNumber(desk, '/mtx/3/mute'), (v) => v === 1, 'the lobby shut again');
  await page.getByRole('button', {name: 'Go: Doors & welcome'}).click();
  await expectText(page.locator('#notice'), 'Go Live: Doors & welcome', 'the second Go in the notice');
  await until(() => simNumber(desk, '/mtx/3/mute'), (v) => v === 0, 'the lobby open again');
  log('Undo from the notice, and Go again');
  await page.waitForLoadState('networkidle');

  await page.goto(new URL('golive.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#golive-on'), 'On now: Doors & welcome', 'the run on the start point');
  // Double-clicked: one step, and its answer stays with its Undo rather
  // than the second press's refusal as another device's.
  await page.getByRole('button', {name: 'GO: Opening song'}).dblclick();
  await expectText(page.locator('#golive-said'), 'GO: Opening song', 'the first GO said');
  await until(() => simNumber(desk, '/ch/5/mute'), (v) => v === 1, 'channel 5 muted by the song');
  await page.waitForLoadState('networkidle');
  const first = await page.locator('#golive-said').innerText();
  if (!first.includes('GO: Opening song') || /another device/i.test(first)) {
    throw new Error(`a double-click's answer: ${JSON.stringify(first)}`);
  }
  if (!(await page.locator('#golive-said').getByRole('button', {name: 'Undo'}).count())) {
    throw new Error('a double-click\'s answer lost its Undo');
  }
  await expectText(page.locator('#golive-on'), 'On now: Opening song', 'one step for a double-click');
  // Back to the start point, whose own plan finds nothing left to change:
  // it says what it took back, and its Undo plays the song again.
  await page.getByRole('button', {name: 'Back', exact: true}).click();
  const said = page.locator('#golive-said');
  await expectText(said, 'Back to Doors & welcome: Opening song taken back', 'Back said what it took back');
  await until(() => simNumber(desk, '/ch/5/mute'), (v) => v === 0, 'channel 5 open again after Back');
  await checkPage(page, 'the Go Live page after Back');
  await said.getByRole('button', {name: 'Undo'}).click();
  await expectText(page.locator('#golive-on'), 'On now: Opening song', 'Back undone');
  await until(() => simNumber(desk, '/ch/5/mute'), (v) => v === 1, 'channel 5 muted again by the Undo');
  log('Back said what it took back, and its Undo');
  const leads = page.locator('#golive-leads');
  await expectText(leads, 'Alto', 'the song\'s other lead');
  await leads.getByRole('button', {name: 'Alto'}).click();
  await expectText(page.locator('#golive-said'), 'Lead: Alto', 'the lead switch said');
  await until(() => simNumber(desk, '/ch/2/send/4/on'), (v) => v === 1, 'Alto boosted');
  log('the lead handed to Alto');
  // A poll answered before the GO whose answer lands after the GO's own
  // read: it must not bring back the step before the GO, or Back would be
  // refused as if another device had moved on.
  let held = null;
  await page.route('**/api/golive', async (route) => {
    if (held || route.request().method() !== 'GET') return route.continue();
    const response = await route.fetch();
    held = {request: route.request(), land: () => route.fulfill({response})};
  });
  await until(() => held, (h) => h !== null, 'a poll of the Go Live view held');
  await page.unroute('**/api/golive');
  await page.getByRole('button', {name: 'GO: Goodbye'}).click();
  await expectText(page.locator('#golive-on'), 'On now: Goodbye', 'the second GO');
  const landed = page.waitForEvent('requestfinished', (r) => r === held.request);
  await held.land();
  await landed;
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
  const onNow = await page.locator('#golive-on').textContent();
  if (!onNow.includes('On now: Goodbye')) throw new Error(`a poll's late answer drawn over the GO: ${JSON.stringify(onNow)}`);
  log('a poll\'s late answer leaves the GO shown');
  await page.getByRole('button', {name: 'Back', exact: true}).click();
  await expectText(page.locator('#golive-on'), 'On now: Opening song', 'Back on the song');
  await expectText(page.locator('#golive-said'), 'Opening song', 'Back said');
  await checkPage(page, 'the Go Live page on GO');
  log('GO twice and Back');

  // Unmuted at the desk since: the song's own entry can't be taken back, so
  // it stays, the jump says which setting and what to do, and goes on to
  // play the song again over the desk as it is.
  await sendOSC(desk, [oscMessage('/ch/5/mute', 0)]);
  await until(() => simNumber(desk, '/ch/5/mute'), (v) => v === 0, 'channel 5 open at the desk');
  await page.getByRole('button', {name: 'Jump to Opening song'}).click();
  const dlg = page.locator('#golive-jump');
  await expectText(dlg, 'after taking back Opening song:', 'the jump\'s question names the step it takes back');
  await expectText(dlg, 'mute', 'what the song does');
  await checkPage(page, 'the Go Live page asking about a jump');
  await page.locator('#golive-jump-ok').click();
  await expectText(page.locator('#golive-said'), 'Jump to Opening song', 'the jump said');
  await expectText(page.locator('#golive-said'),
    'Opening song couldn\'t be taken back, so it stays (channel 5 mute was changed after this change',
    'the jump said which setting stayed');
  await expectText(page.locator('#golive-said'), 'Look in Recent changes', 'the jump said what to do');
  await expectText(page.locator('#golive-on'), 'On now: Opening song', 'the run on the jump\'s target');
  await until(() => simNumber(desk, '/ch/5/mute'), (v) => v === 1, 'channel 5 muted again by the song played again');
  await checkPage(page, 'the Go Live page after a jump over a change at the desk');
  log('a jump over a mute changed at the desk went on and said which setting stayed');
  // The jump's Undo gives the desk back as it was before the jump, the
  // mute open as it was left at the desk.
  await page.locator('#golive-said button', {hasText: 'Undo'}).click();
  await expectText(page.locator('#golive-said'), 'Undone', 'the jump undone');
  await until(() => simNumber(desk, '/ch/5/mute'), (v) => v === 0, 'channel 5 open again as the desk left it');
  log('a jump after its question, and Undo');

  await page.getByRole('button', {name: 'Edit the panel'}).click();
  const sheet = page.locator('#golive-panel-edit');
  await sheet.getByLabel('Label').first().fill('Pastor Bram');
  await checkPage(page, 'the Go panel\'s editor');
  await sheet.getByRole('button', {name: 'Save the panel'}).click();
  await expectText(sheet.locator('.result'), 'Saved', 'the panel saved');
  await sheet.getByRole('button', {name: 'Close'}).click();
  log('the panel\'s button renamed');

  await page.getByRole('button', {name: 'Pastor Bram'}).click();
  await expectText(page.locator('#golive-panel-said'), 'Go panel: Pastor Bram', 'the press said');
  await until(() => simNumber(desk, '/ch/3/mute'), (v) => v === 0, 'the pastor\'s mic open');
  await page.getByRole('button', {name: 'Hymn with Tenor'}).click();
  await expectText(page.locator('#golive-panel-said'), 'Go panel: Hymn (Tenor)', 'a song pressed with its other lead');
  await until(() => simNumber(desk, '/ch/3/send/4/on'), (v) => v === 1, 'Tenor boosted');
  log('Go panel presses');

  const lines = page.locator('#golive-log > li');
  await expectText(lines.last(), 'Hymn (Tenor)', 'the press last in the show log');
  await expectText(lines.last(), 'now', 'the last line is on now');
  await expectText(page.locator('#golive-log'), 'jumped', 'a jump in the log');
  await expectText(page.locator('#golive-log'), 'back', 'Back in the log');
  await expectText(page.locator('#golive-log-counts'), 'on time', 'the log\'s counts');
  await checkPage(page, 'the Go Live page with its panel and log');
  log('the show log');
  await page.waitForLoadState('networkidle');
}

function jumpsFiles(date = today()) {
  const point = (id, time, name, kind, items = [], cue = '') => ({id, time, name, kind, actions: [], items, cue});
  const service = {
    id: date, date, title: 'Evening show', sermon: '', notes: '', roles: [], panel: [], rev: 1,
    updated: '2026-01-01T00:00:00Z',
    timeline: [
      point('p1', '00:00', 'Doors & welcome', 'start',
        [{id: 'i1', name: 'Opening song', cue: 'c1'}, {id: 'i2', name: 'Reading', cue: 'c2'}]),
      point('p2', '11:00', 'Sermon', 'sermon',
        [{id: 'i3', name: 'Prayer', cue: 'c4'}, {id: 'i4', name: 'Blessing', cue: 'c5'}], 'c3'),
      point('p3', '23:59', 'Goodbye', 'end'),
    ],
  };
  const library = {cues: [{id: 'c1', name: 'Song', mute: ['/ch/5']},
    {id: 'c2', name: 'Reading', levels: [{path: '/ch/2', db: -10}]},
    {id: 'c3', name: 'Pulpit', unmute: ['/ch/3']}, {id: 'c4', name: 'Quiet', mute: ['/ch/4']},
    {id: 'c5', name: 'Hush', mute: ['/ch/6']}], groups: []};
  return {
    'services.json': JSON.stringify({services: [service], library}),
    'golive.json': JSON.stringify({states: {[date]: {done_points: []}}}),
  };
}

async function jumps(page, admin, desk) {
  const fader = (v, want) => v !== null && Math.abs(v - want) < 0.05;
  await page.goto(new URL('golive.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
  for (const next of ['Doors & welcome', 'Opening song', 'Reading']) {
    await page.getByRole('button', {name: 'GO: ' + next}).click();
    await expectText(page.locator('#golive-on'), 'On now: ' + next, 'GO to ' + next);
  }
  await until(() => simNumber(desk, '/ch/5/mute'), (v) => v === 1, 'channel 5 muted by the song');
  await until(() => simNumber(desk, '/ch/2/fdr'), (v) => fader(v, -10), 'channel 2 at -10 dB for the reading');
  // The song's mute lifted at the desk: the jump mutes it again, as its own change.
  await sendOSC(desk, [oscMessage('/ch/5/mute', 0)]);
  await until(() => simNumber(desk, '/ch/5/mute'), (v) => v === 0, 'channel 5 open at the desk');
  await page.getByRole('button', {name: 'Jump to Opening song'}).click();
  await expectText(page.locator('#golive-jump'), 'after taking back Reading:', 'the jump\'s question names the step it takes back');
  await page.locator('#golive-jump-ok').click();
  const said = page.locator('#golive-said');
  await expectText(said, 'Jump to Opening song: Reading taken back', 'the jump said what it took back');
  await expectText(page.locator('#golive-on'), 'On now: Opening song', 'the jump');
  await until(() => simNumber(desk, '/ch/2/fdr'), (v) => fader(v, 0), 'the reading\'s fader taken back');
  await until(() => simNumber(desk, '/ch/5/mute'), (v) => v === 1, 'channel 5 muted again by the jump');
  await checkPage(page, 'the Go Live page after a jump back');
  log('a jump back took the reading back and played the song');

  await said.getByRole('button', {name: 'Undo'}).click();
  await expectText(said, 'Undone: Jump to Opening song', 'the jump undone');
  await expectText(page.locator('#golive-on'), 'On now: Reading', 'the run back on the reading');
  await until(() => simNumber(desk, '/ch/2/fdr'), (v) => fader(v, -10), 'the reading\'s fader back');
  await until(() => simNumber(desk, '/ch/5/mute'), (v) => v === 0, 'channel 5 as the desk left it');
  const lines = page.locator('#golive-log > li');
  await expectText(lines.last(), 'Reading', 'the reading last in the show log');
  await expectText(lines.last(), 'now', 'the reading on now in the show log');
  await expectText(page.locator('#golive-log'), 'jumped', 'the jump still in the show log');
  await checkPage(page, 'the Go Live page after the jump\'s Undo');
  log('the jump\'s Undo put the run, the show log and the fader back');

  // The sermon is due while the service runs on GO: the bar offers a jump to it.
  const bar = page.locator('#golive-bar li');
  await expectText(bar, 'Due now: Sermon', 'the sermon due');
  await page.getByRole('button', {name: 'Jump: Sermon', exact: true}).waitFor({state: 'visible', timeout: STEP_MS});
  if (!(await page.locator('#golive-bar-notyet').isVisible())) throw new Error('no Not yet beside the jump');
  if (await page.getByRole('button', {name: 'Go: Sermon', exact: true}).count()) throw new Error('the bar offers a Go that is refused on GO');
  await checkPage(page, 'the Go Live page with the sermon due on GO');
  await page.getByRole('button', {name: 'Jump: Sermon', exact: true}).click();
  await expectText(page.locator('#notice'), 'Jump to Sermon', 'the due point\'s jump in the notice');
  await until(() => simNumber(desk, '/ch/3/mute'), (v) => v === 0, 'the pulpit open');
  await expectText(page.locator('#golive-on'), 'On now: Sermon', 'the run on the sermon');
  await page.locator('#golive-bar-due').waitFor({state: 'hidden', timeout: STEP_MS});
  await page.locator('#notice').getByRole('button', {name: 'Undo'}).click();
  await expectText(page.locator('#notice'), 'Undone: Jump to Sermon', 'the due jump undone');
  await until(() => simNumber(desk, '/ch/3/mute'), (v) => v === 1, 'the pulpit shut again');
  await expectText(page.locator('#golive-on'), 'On now: Reading', 'the run back on the reading');
  await page.getByRole('button', {name: 'Jump: Sermon', exact: true}).waitFor({state: 'visible', timeout: STEP_MS});
  log('the due sermon jumped to from the bar, and its Undo');

  // Past the sermon to the prayer, whose cue mutes channel 4: the sermon,
  // still due, is a jump back that takes the prayer back first, and says so.
  await page.getByRole('button', {name: 'Jump to Prayer'}).click();
  await page.locator('#golive-jump-ok').click();
  await expectText(page.locator('#golive-on'), 'On now: Prayer', 'the jump past the sermon');
  await expectText(said, 'Jump to Prayer', 'the jump forward said');
  if (/taken back/.test(await said.textContent())) throw new Error('a jump forward took nothing back: ' + await said.textContent());
  await until(() => simNumber(desk, '/ch/4/mute'), (v) => v === 1, 'channel 4 muted by the prayer');
  await expectText(bar, 'Due now: Sermon: ', 'the sermon still due');
  await expectText(bar, '(after taking back Prayer)', 'the due jump says what it takes back');
  await page.getByRole('button', {name: 'Jump: Sermon', exact: true}).click();
  await expectText(page.locator('#notice'), 'Jump to Sermon: Prayer taken back', 'the due jump back in the notice');
  await until(() => simNumber(desk, '/ch/4/mute'), (v) => v === 0, 'the prayer taken back');
  await until(() => simNumber(desk, '/ch/3/mute'), (v) => v === 0, 'the pulpit open again');
  await checkPage(page, 'the Go Live page after the due jump back');
  await page.locator('#notice').getByRole('button', {name: 'Undo'}).click();
  await expectText(page.locator('#notice'), 'Undone: Jump to Sermon', 'the due jump back undone');
  await expectText(page.locator('#golive-on'), 'On now: Prayer', 'the run back on the prayer');
  await until(() => simNumber(desk, '/ch/4/mute'), (v) => v === 1, 'the prayer put back');
  await until(() => simNumber(desk, '/ch/3/mute'), (v) => v === 1, 'the pulpit shut');
  log('the due sermon behind the run, jumped back to from the bar, and its Undo');

  // A GO on to the blessing: the due sermon's jump would take back the
  // blessing and the prayer, and the bar names both before it is pressed.
  await page.getByRole('button', {name: 'GO: Blessing'}).click();
  await expectText(page.locator('#golive-on'), 'On now: Blessing', 'GO to the blessing');
  await until(() => simNumber(desk, '/ch/6/mute'), (v) => v === 1, 'channel 6 muted by the blessing');
  await expectText(bar, '(after taking back Blessing and Prayer)', 'the due jump names every step it takes back');
  await checkPage(page, 'the Go Live page with a due jump back over two steps');
  await said.getByRole('button', {name: 'Undo'}).click();
  await expectText(page.locator('#golive-on'), 'On now: Prayer', 'the blessing undone');
  await until(() => simNumber(desk, '/ch/6/mute'), (v) => v === 0, 'channel 6 open again');
  await expectText(bar, '(after taking back Prayer)', 'the due jump back to one step again');
  log('the due jump named the two steps it would take back');

  // From the prayer back over the sermon to the song: the jump takes back
  // the prayer and the reading, and names both, before and after.
  await page.getByRole('button', {name: 'Jump to Opening song'}).click();
  await expectText(page.locator('#golive-jump'), 'after taking back Prayer and Reading:', 'the long jump\'s question');
  await page.locator('#golive-jump-ok').click();
  await expectText(said, 'Jump to Opening song: Prayer and Reading taken back', 'the long jump back said what it took back');
  await expectText(page.locator('#golive-on'), 'On now: Opening song', 'the long jump back');
  await until(() => simNumber(desk, '/ch/4/mute'), (v) => v === 0, 'the prayer taken back');
  await until(() => simNumber(desk, '/ch/2/fdr'), (v) => fader(v, 0), 'the reading taken back');
  await checkPage(page, 'the Go Live page after a long jump back');
  log('a jump back over two steps took both back and named them');
  await page.waitForLoadState('networkidle');
}

function quietFiles(date = today()) {
  const point = (id, time, name, kind, items = []) => ({id, time, name, kind, actions: [], items});
  const service = {
    id: date, date, title: 'Evening show', sermon: '', notes: '', roles: [], panel: [], rev: 1,
    updated: '2026-01-01T00:00:00Z',
    timeline: [
      point('p1', '00:00', 'Doors', 'rehearsal', [{id: 'i1', name: 'Hymn', cue: 'c1'}]),
      point('p2', '23:59', 'Goodbye', 'end'),
    ],
  };
  return {
    'services.json': JSON.stringify({services: [service], library: {cues: [{id: 'c1', name: 'Hymn', mute: ['/ch/5']}], groups: []}}),
    'golive.json': JSON.stringify({states: {[date]: {done_points: []}}}),
  };
}

// A GO the console took without answering: the page warns of it on its
// own, before anyone presses another button, and the warning goes once the
// next GO finds the console answering.
async function quiet(page, admin, sim, desk) {
  await page.goto(new URL('golive.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
  const go = page.locator('#golive-go');
  await expectText(go, 'GO: Doors', 'GO over Doors');
  await go.click();
  await expectText(page.locator('#golive-on'), 'On now: Doors', 'the run on Doors');
  await expectText(go, 'GO: Hymn', 'GO over Hymn');
  // The console stays silent after the GO's first write until the page has
  // been looked at.
  const wrote = sim.quiet.arm();
  try {
    await go.click();
    await expectText(page.locator('#golive-on'), 'On now: Hymn', 'the run on Hymn');
    if (!(await wrote)) throw new Error('the GO wrote nothing to the console');
    await page.reload({waitUntil: 'load', timeout: STEP_MS});
    await expectText(page.locator('#golive-rooms'), 'The console hasn\'t confirmed Hymn yet: check that it is on and connected',
      'the page warns of the GO not confirmed');
    await expectText(page.locator('#golive-bar li.warn'), 'The console hasn\'t confirmed Hymn yet', 'the bar warns too');
    await checkPage(page, 'the Go Live page with a GO not confirmed');
  } finally {
    sim.quiet.answer();
  }
  await until(() => simNumber(desk, '/ch/5/mute'), (v) => v === 1, 'channel 5 muted by Hymn');
  await expectText(go, 'GO: Goodbye', 'GO over Goodbye');
  await go.click();
  await expectText(page.locator('#golive-on'), 'On now: Goodbye', 'the next GO once the console answers');
  await page.locator('#golive-rooms').waitFor({state: 'hidden', timeout: STEP_MS});
  log('a GO the console didn\'t confirm is warned of on the page until the console answers');
  await page.waitForLoadState('networkidle');
}

async function main() {
  await onEngine({args: ['--read'], stage: true, band: BAND, files: quietFiles(), quietAfterAWrite: true},
    async ({admin, page, ready, sim}) => {
      await sendOSC(ready.osc, [oscMessage('/ch/5/mute', 0)]);
      await quiet(page, admin, sim, ready.osc);
    });
  await onEngine({args: ['--read'], stage: true, band: BAND, files: files()}, async ({admin, page, ready}) => {
    await sendOSC(ready.osc, [oscMessage('/mtx/3/name', 'Lobby'), oscMessage('/mtx/3/mute', 0)]);
    await golive(page, admin, ready);
  });
  await onEngine({stage: true, band: BAND, files: files('2999-01-03'), config: ['ui:', '  edition: church']},
    async ({admin, page}) => { await church(page, admin); });
  await onEngine({args: ['--read'], stage: true, band: SINGERS, files: movesFiles()}, async ({admin, page, ready}) => {
    const singers = ['ANNA', 'ALTO', 'TENOR'].flatMap((name, k) => [oscMessage(`/ch/${k + 1}/name`, name),
      oscMessage(`/ch/${k + 1}/send/4/on`, 0)]);
    await sendOSC(ready.osc, [oscMessage('/mtx/3/name', 'Lobby'), oscMessage('/mtx/3/mute', 1),
      oscMessage('/ch/5/mute', 0), oscMessage('/ch/3/mute', 1), oscMessage('/bus/4/name', 'LEAD BOOST'), ...singers]);
    await moves(page, admin, ready.osc);
  });
  await onEngine({args: ['--read'], stage: true, band: BAND, files: jumpsFiles()}, async ({admin, page, ready}) => {
    await sendOSC(ready.osc, [oscMessage('/ch/5/mute', 0), oscMessage('/ch/3/mute', 1), oscMessage('/ch/4/mute', 0),
      oscMessage('/ch/2/fdr', 0)]);
    await jumps(page, admin, ready.osc);
  });
}

// Goodbye is due at 23:59, and the service is today's: the engine lives at
// noon, whatever the hour.
run('webui_browser_golive', async () => {
  liveAtNoon();
  return main();
});
