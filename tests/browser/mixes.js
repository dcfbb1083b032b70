// The Mixes page in a real browser: starts tovanel-engine on the console
// simulator with a band file of one singer (whose in-ears the band file
// puts on matrix 5, unnamed on the console: shown as hers), makes matrix 2 another band's
// in-ear mix (named, still fed by channel 4) on the simulator, waits for
// the first full read, opens Mixes from the navigation in the system
// Chromium, headless, and works it as a sound tech would: the leftover mix
// is previewed, freed (its name gone on the console) and the free undone
// from the page; then a free bus is set up as the group KIT of the
// singer's channel, its preview made again as the form changes. The page
// fits 390 px and passes axe-core with the free dialog open, with the
// group's preview and after the changes. Run by run.sh:
//   node mixes.js ENGINE TESTSERVER WORKDIR

'use strict';

const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, expectText, waitFor, checkPage, oscMessage, sendOSC, navLink} = require('./harness');

const BAND = `band: Grace Church
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana Reyes
    role: vocals
    position: {x_m: 2, y_m: 1, facing: 0}
    monitor: {type: iem, mix: Ana.IEM, path: /mtx/5}
    sources:
      - {name: Ana Vox, kind: vocal-mic, channel: 3}
`;

async function slotOf(page, p) {
  const v = await page.evaluate(async () => (await fetch('/api/stage/mixes')).json());
  return v.slots.find((s) => s.path === p) || null;
}

// Asks the view until want(slot) holds.
async function until(page, p, want, what) {
  let slot = null;
  for (let i = 0; i < 200; i++) {
    slot = await slotOf(page, p);
    if (slot && want(slot)) return slot;
    await page.waitForTimeout(100);
  }
  throw new Error(`${what}: the mix is ${JSON.stringify(slot)}`);
}

async function main() {
  // The group's preview is asked while the form is filled in: until it has
  // a name and channels the engine answers 422 with what is missing.
  const opts = {
    args: ['--read'], stage: true, band: BAND,
    expectStatus: (r) => r.status() === 422 && r.url().endsWith('/api/stage/mixes/group'),
    expectConsole: (text) => text.includes('status of 422'),
  };
  await onEngine(opts, async ({admin, page, ready}) => {
    await sendOSC(ready.osc, [
      oscMessage('/ch/3/name', 'Ana Vox'),
      oscMessage('/mtx/2/name', 'SAM.IEM'),
      oscMessage('/ch/4/send/MX2/on', 1),
      oscMessage('/ch/3/main/1/on', 1),
    ]);
    await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await until(page, '/mtx/2', (s) => s.use === 'leftover', 'the leftover mix on the console');

    await (await navLink(page, 'Mixes')).click();
    await page.waitForURL(/mixes\.html$/, {timeout: STEP_MS});
    if ((await page.title()) !== 'Mixes · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
    const card = page.locator('#mx-slots [data-path="/mtx/2"]');
    await expectText(card.locator('h3'), 'SAM.IEM', 'the leftover card');
    // Matrix 5 is unnamed and silent on the console, but the band file gives
    // it to Ana: hers, not free.
    await expectText(page.locator('#mx-slots [data-path="/mtx/5"]'), "Ana Reyes' in-ears, not set up on the console",
      "the band file's mix for Ana");
    await checkPage(page, 'Mixes');

    await card.getByRole('button', {name: 'Free this mix: SAM.IEM'}).click();
    await expectText(page.locator('#mx-free-title'), 'Free SAM.IEM', 'the free dialog');
    await expectText(page.locator('#mx-free-lines li'), 'SAM.IEM loses its name', 'the plan in words');
    log(`the free plan: ${(await page.locator('#mx-free-lines li').allTextContents()).join(' / ')}`);
    await checkPage(page, 'Mixes with the free dialog');
    await page.getByRole('button', {name: 'Free the mix'}).click();
    await expectText(page.locator('#mx-result'), 'Mixes: free SAM.IEM (mix 2)', 'the mix freed');
    await until(page, '/mtx/2', (s) => !s.name && s.use === 'free', 'the freed mix on the console');
    log('matrix 2 freed');
    await page.locator('#mx-result').getByRole('button', {name: 'Undo'}).click();
    await expectText(page.locator('#mx-result'), 'Undone: Mixes: free SAM.IEM (mix 2)', 'the undo');
    await until(page, '/mtx/2', (s) => s.name === 'SAM.IEM', 'the name back on the console');
    log('the free undone');

    await waitFor(page, () => document.querySelectorAll('#grp-slot option').length > 0, null, 'a free bus for the group');
    const bus = await page.locator('#grp-slot').inputValue();
    await page.getByLabel('Group name').fill('KIT');
    await expectText(page.locator('#grp-plan'), 'choose the channels in it', 'what the group still needs');
    await page.locator('#grp-channels').getByLabel('3 Ana Vox').check();
    await expectText(page.locator('#grp-plan h3'), 'Setting up KIT', 'the group preview');
    log(`the group plan: ${(await page.locator('#grp-plan li').allTextContents()).join(' / ')}`);
    await checkPage(page, 'Mixes with the group preview');
    await page.getByRole('button', {name: 'Set up KIT'}).click();
    await expectText(page.locator('#mx-result'), 'set up as a group', 'the group set up');
    await until(page, bus, (s) => s.name === 'KIT', 'the group on the console');
    await expectText(page.locator(`#mx-slots [data-path="${bus}"] h3`), 'KIT', 'the group\'s card');
    await checkPage(page, 'Mixes after the changes');
    await page.setViewportSize({width: 390, height: 844});
    await page.screenshot({path: path.join(workDir, 'mixes.png'), fullPage: true});
  });
}

run('webui_browser_mixes', main);
