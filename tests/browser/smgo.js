// The stage manager's Go link in a real browser: tovanel-engine in the
// church edition on the console simulator, with today's service (Doors at
// 00:00 with an opening song whose cue mutes channel 1, and Goodbye at
// 23:59). On the Phones page the engineer gives Sam GO and the card's QR
// code loads; in a 390 px phone's window the link's page shows the run and
// the countdown to Goodbye, GO (a tap, then Space) and Back step the run,
// read back from the simulator and the undo history; the card takes the
// link back and the phone says "This link doesn't work any more". Every
// page fits 390 px without sideways scroll and passes axe-core. Run by
// run.sh:
//   node smgo.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, now, liveAtNoon, onEngine, visible, expectText, until, checkPage, simNumber} = require('./harness');

const BAND = `band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
`;

function today() {
  const d = now();
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

function files(date = today()) {
  const point = (id, time, name, kind, items = []) => ({id, time, name, kind, actions: [], items});
  const service = {
    id: date, date, title: 'Sunday <i>morning</i>', sermon: '', notes: '', roles: [], panel: [], rev: 1,
    updated: '2026-01-01T00:00:00Z',
    timeline: [
      point('p1', '00:00', 'Doors', 'rehearsal',
        [{id: 'i1', name: 'Opening song', notes: 'Band in on the count', cue: 'c1'}]),
      point('p2', '23:59', 'Goodbye', 'end'),
    ],
  };
  return {
    'services.json': JSON.stringify({services: [service],
      library: {cues: [{id: 'c1', name: 'Song', mute: ['/ch/1']}], groups: []}}),
    'golive.json': JSON.stringify({states: {[date]: {done_points: []}}}),
  };
}

async function muted(to) {
  return simNumber(to, '/ch/1/mute');
}

async function reasons(page) {
  const recent = await page.evaluate(async () => (await fetch('/api/changes/recent?limit=3')).json());
  return recent.entries.map((e) => e.reason);
}

// A name the browser takes to loopback, so the engine offers phones an
// address and draws the link's QR code.
const HOST = 'tovanel.test';
// The Phones page reads its blocks' views every few seconds; one such read
// cut as the test ends loses nothing.
const READS = ['/api/handoff', '/api/groups', '/api/stage/rooms', '/api/phone-links', '/api/golive/handoff'];
const cutRead = (r) => r.method() === 'GET' && r.failure()?.errorText === 'net::ERR_ABORTED' &&
  READS.includes(new URL(r.url()).pathname);

// Goodbye is due at 23:59, and the service is today's: the engine lives at
// noon, whatever the hour.
run('webui_browser_smgo', async () => {
  liveAtNoon();
  return onEngine({
    stage: true,
    band: BAND,
    args: ['--read'],
    hostName: HOST,
    files: files(),
    config: ['ui:', '  edition: church'],
    expectFailed: cutRead,
  }, async ({base, browser, page, ready}) => {
    const admin = base.href;
    // The card on the Phones page, which the navigation offers.
    await page.goto(new URL('phones.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    if (!(await page.locator('nav a[href$="phones.html"]').count())) throw new Error('no Phones in the navigation');
    const card = page.locator('#smg-section');
    await visible(card, 'the Stage manager card');
    await card.getByLabel('Who calls the cues').fill('Sam Reyes');
    await card.getByRole('button', {name: 'Give them GO'}).click();
    await expectText(card, 'Sam Reyes can GO and go Back. Scan it, or send the link.', 'the link made');
    const qr = card.locator('#smg-qr');
    await until(() => qr.evaluate((img) => img.complete && img.naturalWidth), (w) => w > 0, 'the QR code loaded');
    await checkPage(page, 'the Phones page with the Go link');
    const held = await page.evaluate(async () => (await fetch('/api/golive/handoff')).json());
    const path = held.handoff.path;
    if (!/^\/h\/[^/]+\/golive$/.test(path)) throw new Error(`the link's path ${path}`);
    log('the stage manager has GO');

    const phone = await browser.newPage({viewport: {width: 390, height: 844}});
    try {
      await phone.goto(new URL(path, admin).href, {waitUntil: 'load', timeout: STEP_MS});
      const main = phone.locator('#sg');
      await expectText(main, 'Hi Sam: you’re calling the cues', 'the greeting');
      await expectText(main, 'Sunday <i>morning</i> · Tovanel', 'the service title as text');
      await expectText(main, 'Not started · 3', 'the run not started');
      const go = phone.locator('#sg-go');
      await expectText(go, 'Doors', 'GO over the first step');
      // Doors was due at midnight: twelve hours late, counting up.
      await expectText(phone.locator('#sg-count'), 'Doors: late', 'Doors late');
      const late = await phone.locator('#sg-count-value').textContent();
      if (!/^\+\d+:\d\d(:\d\d)?$/.test(late)) throw new Error(`the countdown says ${JSON.stringify(late)}`);
      if ((await phone.title()) !== 'Service · Tovanel') throw new Error(`title ${JSON.stringify(await phone.title())}`);
      await checkPage(phone, 'the Go link on a phone');

      await go.click();
      await expectText(phone.locator('#toast'), 'GO: Doors', 'GO said');
      await expectText(main, '1 of 3', 'on the first step');
      await expectText(go, 'Opening song', 'GO over the song');
      await expectText(phone.locator('#sg-count'), 'Goodbye in', 'the countdown to Goodbye');
      const left = await phone.locator('#sg-count-value').textContent();
      if (!/^\d+:\d\d(:\d\d)?$/.test(left)) throw new Error(`the countdown says ${JSON.stringify(left)}`);
      // Space is GO as well, while no button has the focus.
      await phone.evaluate(() => { if (document.activeElement instanceof HTMLElement) document.activeElement.blur(); });
      await phone.keyboard.press('Space');
      await expectText(phone.locator('#toast'), 'GO: Opening song', 'GO from the keyboard');
      await expectText(main, 'Band in on the count', 'the song\'s notes');
      await until(() => muted(ready.osc), (m) => m === 1, 'the song\'s cue muting channel 1');
      if (!(await reasons(page)).includes('Handoff, Sam Reyes: GO: Opening song')) {
        throw new Error(`the journal says ${JSON.stringify(await reasons(page))}`);
      }
      await checkPage(phone, 'the Go link on the song');

      await phone.locator('#sg-back').click();
      await expectText(phone.locator('#toast'), 'Back to Doors', 'Back said');
      await until(() => muted(ready.osc), (m) => m === 0, 'channel 1 open again');
      await expectText(main, '1 of 3', 'back on the first step');
      log('GO and Back from the phone');

      // Taken back from the card; the phone hears it on its next read.
      await card.getByRole('button', {name: 'Take it back'}).click();
      await expectText(page.locator('#smg-status'), 'The link doesn’t work any more', 'the link taken back');
      await visible(card.getByRole('button', {name: 'Give them GO'}), 'the card ready again');
      await expectText(main, 'This link doesn\'t work any more', 'the phone told the link is gone');
      // The engine's sentence as the screen's own, and whom to ask in the church's words.
      await expectText(main, 'This link has expired or been taken back.', 'why, a sentence of its own');
      await expectText(main, 'the tech lead', 'whom to ask');
      if ((await main.innerText()).includes('the band')) throw new Error(`the phone says: ${await main.innerText()}`);
      await checkPage(phone, 'the phone with the link gone');
      log('the link taken back');
    } finally {
      await phone.close();
    }
  });
});
