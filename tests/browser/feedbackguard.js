// The feedback guard's box on the Channel Strips page in a real browser:
// starts tovanel-engine in the church edition (the guard on by default) on
// the console simulator with a band of a lectern mic and keys, waits for the
// first full read, names the console's channels as the band has them, opens Channel strips from the navigation, finds the
// lectern's box, posts findings for the lectern from loopback as the
// desktop listener does, and sees its notch in the box and under its strip
// once the page reads the guard again; then asks for the Quick speed and
// switches the guard off, each told in a toast and held by the guard as
// GET /api/feedback says. The page with the box open fits a 390 px phone
// and passes axe-core. Run by run.sh:
//   node feedbackguard.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, onEngine, expectText, waitFor, until, checkPage, sendOSC, oscMessage, navLink} = require('./harness');

const BAND = `band: Grace Church
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Dan Hope
    role: pastor
    sings: speaking
    sources:
      - {name: Pulpit, kind: vocal-mic, stand: lectern, channel: 1}
  - name: Ana Reyes
    role: keys
    sources:
      - {name: Keys, kind: di, channel: 2}
`;

async function main() {
  await onEngine({args: ['--read'], stage: true, band: BAND, config: ['ui:', '  edition: church']}, async ({admin, page, ready}) => {
    // The console's channels named as the band's sources.
    await sendOSC(ready.osc, [oscMessage('/ch/1/name', 'Pulpit'), oscMessage('/ch/2/name', 'Keys')]);
    const status = async () => (await fetch(new URL('/api/feedback', admin))).json();
    const pulpit = async () => (await status()).channels.find((c) => c.ch === 1);
    await until(status, (s) => s.channels.length > 0, 'the guarded mics');
    const first = await pulpit();
    if (!first || !first.on || first.kind !== 'lectern') throw new Error(`the lectern mic: ${JSON.stringify(await status())}`);
    if ((await status()).channels.length !== 1) throw new Error(`the keys are guarded: ${JSON.stringify(await status())}`);

    await page.goto(new URL('linecheck.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await (await navLink(page, 'Channel strips')).click();
    await page.waitForURL(/strips\.html$/, {timeout: STEP_MS});
    const box = page.locator('#fg-1');
    await box.locator('summary').waitFor({state: 'visible', timeout: STEP_MS});
    if ((await page.locator('#fg-boxes details').count()) !== 1) throw new Error('a box for a channel the guard does not watch');
    await box.locator('summary').click();
    await box.getByRole('checkbox', {name: 'Guard'}).waitFor({state: 'visible', timeout: STEP_MS});
    log('the lectern mic has its box');

    // The desktop listener's post, from this computer, with no login.
    const sent = await fetch(new URL('/api/feedback/findings', admin), {
      method: 'POST', headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({reports: [{ch: 1, findings: [{hz: 2500, level_db: -40, growth_db_s: 5, confidence: 0.9, at: 1}]}]}),
    });
    const got = await sent.json();
    if (sent.status !== 200 || got.queued !== 1) throw new Error(`findings: ${sent.status} ${JSON.stringify(got)}`);
    await expectText(box.locator('.fg-lines li'), 'Notch at 2.5 kHz, \u22123 dB', 'the notch in the box');
    await expectText(page.locator('#cs-strips tbody tr .fg-line'), '1 feedback notch', 'the line under the strip');
    if (!(await status()).listening) throw new Error('the listener is not counted as checking in');
    await checkPage(page, 'Channel strips with the feedback guard box open');
    log('the notch shows in the box and under the strip');

    const speed = box.getByLabel('How quickly the guard acts on Pulpit');
    await speed.selectOption({label: 'Quick'});
    await expectText(page.locator('.toast'), 'Feedback guard for Pulpit: quick', 'the speed toast');
    if ((await pulpit()).sensitivity !== 'high') throw new Error(`the speed: ${JSON.stringify(await pulpit())}`);
    await box.getByRole('checkbox', {name: 'Guard'}).uncheck();
    await expectText(page.locator('.toast'), 'Feedback guard off for Pulpit', 'the switch toast');
    await waitFor(page, () => document.getElementById('fg-1-speed')?.disabled === true, null, 'the menu disabled while off');
    const off = await pulpit();
    if (off.on !== false || off.sensitivity !== 'high') throw new Error(`after the switch: ${JSON.stringify(off)}`);
    log('the guard is off for the lectern, at the quick speed');
  });
}

run('webui_browser_feedbackguard', main);
