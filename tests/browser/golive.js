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
// the next service. Run by run.sh:
//   node golive.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, onEngine, expectText, checkPage, oscMessage, sendOSC} = require('./harness');

const BAND = `band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
`;

function today() {
  const d = new Date();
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
  const state = {started_at: new Date(Date.now() - 60000).toISOString(), done_points: [], rooms: ['/mtx/3']};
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

  const nav = page.locator('nav[aria-label="Pages"]');
  const toggle = nav.getByRole('button', {name: /Pages/});
  if (await toggle.isVisible()) await toggle.click();
  await nav.getByRole('link', {name: 'Go Live'}).click();
  await page.waitForURL(/golive\.html$/, {timeout: STEP_MS});
  if ((await page.title()) !== 'Go Live · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
  await expectText(page.locator('#golive-service'), 'Evening <b>show</b>', 'the title as text');
  if (await page.locator('#golive-service b').count()) throw new Error('the title went in as HTML');
  await expectText(page.locator('#golive-service'), 'running', 'the state');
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
  await expectText(page.locator('#golive-bar li'), 'Next: Evening <b>show</b>, 2999-01-03', 'the next service on the bar');
  const nav = page.locator('nav[aria-label="Pages"]');
  const toggle = nav.getByRole('button', {name: /Pages/});
  if (await toggle.isVisible()) await toggle.click();
  await nav.getByRole('link', {name: 'Go Live'}).click();
  await page.waitForURL(/golive\.html$/, {timeout: STEP_MS});
  await expectText(page.locator('#today-title'), 'Today\'s service', 'the edition\'s heading');
  await expectText(page.locator('#golive-service'),
    'There\'s no service planned for today: plan one on the Service page.', 'the day without a service');
  await expectText(page.locator('#golive-upcoming'), 'Evening <b>show</b>, 2999-01-03 at 00:00', 'the next service');
  await checkPage(page, 'the Go Live page without a service today');
  log('the church edition: no service today, the next one named');
}

async function main() {
  await onEngine({args: ['--read'], stage: true, band: BAND, files: files()}, async ({admin, page, ready}) => {
    await sendOSC(ready.osc, [oscMessage('/mtx/3/name', 'Lobby'), oscMessage('/mtx/3/mute', 0)]);
    await golive(page, admin, ready);
  });
  await onEngine({stage: true, band: BAND, files: files('2999-01-03'), config: ['ui:', '  edition: church']},
    async ({admin, page}) => { await church(page, admin); });
}

run('webui_browser_golive', main);
