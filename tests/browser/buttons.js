// The Buttons page and the phone's Tap page in a real browser: starts
// tovanel-engine on the console simulator with a band file in a fresh
// folder and waits for the first full read. From the navigation to the
// Buttons page: picks layer 1's first upper button, previews "Tap tempo" on it and
// puts it there, reading the simulator's own mode of that button back, then
// undoes it from the page and reads it back again; taps twice on the Tap
// tempo card and sees a tempo; opens the Tap page and nudges the tempo one
// BPM faster, which the engine's tempo view then holds. Both pages are
// checked at 390 px and with axe-core. Run by run.sh:
//   node buttons.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, onEngine, expectText, until, checkPage, askSim, navLink} = require('./harness');

const BAND = `band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
`;

const SLOT = '/$ctl/user/1/1/bu';
const MODE = SLOT + '/mode';

// The first text the simulator itself answers for the bare address, or
// null when it doesn't answer.
async function simText(to, address) {
  const got = await askSim(to, address);
  return got && got.text;
}

async function tempoOf(page, admin) {
  return page.evaluate((url) => fetch(url, {headers: {Accept: 'application/json'}}).then((r) => r.json()),
    new URL('api/tempo', admin).href);
}

async function buttons(page, admin, desk) {
  const before = await simText(desk, MODE);
  log(`the simulator's first USER button: ${JSON.stringify(before)}`);

  await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
  await (await navLink(page, 'Buttons')).click();
  await page.waitForURL(/buttons\.html$/, {timeout: STEP_MS});
  await expectText(page.locator('#bt-title'), 'buttons and knobs', 'the console card');
  await expectText(page.locator('#bt-count'), ' free. Pick a button, then pick what it should do', 'the count');
  await checkPage(page, 'the Buttons page');
  log('reached from the navigation');

  const model = await page.evaluate((url) => fetch(url).then((r) => r.json()), new URL('api/buttons', admin).href);
  log(`the console: ${model.buttons.model_name}`);
  await page.locator(`[data-slot="${SLOT}"]`).click();
  const editor = page.locator('#bt-editor');
  await expectText(editor.locator('h3'), 'Layer 1, upper button 1', 'the editor');
  await editor.getByRole('button', {name: 'Tap tempo'}).click();
  const preview = page.locator('#bt-preview');
  await expectText(preview, 'What changes (one Undo takes it back):', 'the preview');
  await checkPage(page, 'the Buttons page with a preview');
  await preview.getByRole('button', {name: 'Put it on the button'}).click();
  const result = page.locator('#bt-result');
  await result.getByRole('button', {name: 'Undo'}).waitFor({timeout: STEP_MS});
  await until(() => simText(desk, MODE), (v) => v !== null && v !== before, 'the simulator\'s button given an action');
  const put = await simText(desk, MODE);
  log(`put on the button: the simulator holds ${JSON.stringify(put)}`);

  await result.getByRole('button', {name: 'Undo'}).click();
  await expectText(result, 'Undone', 'the undo said');
  await until(() => simText(desk, MODE), (v) => v === before, 'the simulator\'s button as it was');
  log('undone');

  // A series ends 2 s after its last tap. On a loaded machine the browser
  // may take that long between two clicks, and the engine then rightly
  // counts the second as a new series' first: tapped again, as a person
  // would, up to three times, a series of two must come.
  const tapOnce = async () => {
    const answer = page.waitForResponse((r) => r.url().endsWith('/api/tempo/tap'), {timeout: STEP_MS});
    await page.locator('#tt-tap').click();
    return (await answer).json();
  };
  let tap = await tapOnce();
  for (let tries = 0; tap.count !== 2 && tries < 3; tries++) {
    if (tap.count > 2) throw new Error(`a tap counted as the ${tap.count}th of a series: ${JSON.stringify(tap)}`);
    await page.waitForTimeout(400);
    tap = await tapOnce();
  }
  if (tap.count !== 2 || !(tap.bpm >= 30 && tap.bpm <= 300)) throw new Error(`the second tap: ${JSON.stringify(tap)}`);
  await expectText(page.locator('#tt-bpm'), tap.bpm.toFixed(1), 'the tempo of two taps on the card');
  log(`tapped ${tap.bpm} BPM`);
  // The tap is applied once it has been quiet a moment.
  await until(() => tempoOf(page, admin), (t) => Math.abs(t.bpm - tap.bpm) < 0.05, 'the engine\'s tempo after the taps');

  await page.goto(new URL('tap.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
  await until(() => page.locator('#tp-bpm').textContent(), (t) => /^\d+\.\d$/.test(t), 'the Tap page\'s tempo');
  const shown = Number(await page.locator('#tp-bpm').textContent());
  await checkPage(page, 'the Tap page');
  await page.getByRole('button', {name: '1 faster'}).click();
  const want = Math.round((shown + 1) * 10) / 10;
  await until(() => tempoOf(page, admin), (t) => Math.abs(t.bpm - want) < 0.05, `the engine's tempo at ${want}`);
  await expectText(page.locator('#tp-bpm'), want.toFixed(1), 'the Tap page after the nudge');
  log(`nudged to ${want} BPM`);
}

async function main() {
  await onEngine({args: ['--read'], band: BAND}, async ({admin, page, sim}) => {
    await buttons(page, admin, (await sim.ready).osc);
  });
}

run('webui_browser_buttons', main);
