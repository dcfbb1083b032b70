// The Recent changes page in a real browser: starts tovanel-engine on the
// console simulator with a band file in a fresh folder, waits for the first
// full read, moves channel 1's fader through the Stage page's route, loads
// changes.html in the system Chromium, headless, reads what undoing the
// move does, in words, undoes it from the page and sees the undo listed
// and the move marked undone. The show-mode switch is there: the engine's
// macro manager keeps the rack's lock. Then, on a fresh engine, locks the
// rack from the page, sees a settings save refused, and unlocks it. No
// page error and no failed request but the refused save. Run by run.sh:
//   node changes.js ENGINE TESTSERVER WORKDIR

'use strict';

const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, checkPage, navLink} = require('./harness');

const BAND = `band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
`;

async function changes(page, base) {
  const moved = await page.request.post(new URL('/api/stage/apply', base).href, {
    data: {path: '/ch/1', reason: 'browser test: <b>louder</b>', changes: [{path: '/ch/1/fdr', value: -10}]},
  });
  if (!moved.ok()) throw new Error(`moving the fader: HTTP ${moved.status()} ${await moved.text()}`);
  const entry = (await moved.json()).entry;
  log(`fader moved, entry ${JSON.stringify(entry && entry.id)}`);

  await page.goto(new URL('index.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await (await navLink(page, 'Recent changes')).click();
  await page.waitForURL(/changes\.html$/, {timeout: STEP_MS});
  if ((await page.title()) !== 'Recent changes · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
  log('reached from the navigation');

  const first = page.locator('#changes > li').first();
  await expectText(first, 'fader goes back to', 'the undo sentence');
  await expectText(first, 'browser test: <b>louder</b>', 'the reason as text');
  if (await first.locator('b').count()) throw new Error('the reason went in as HTML');
  await visible(page.locator('#show-toggle:not(:disabled)'), 'the show-mode switch');
  // Where there is no switch, the reason is the engine's own: never the
  // cache and the assistant while both run.
  const show = await (await page.request.get(new URL('/api/show', base).href)).json();
  if (!show.available) {
    if (!show.why || /state cache and the assistant/.test(show.why)) throw new Error(`the show mode's reason: ${JSON.stringify(show)}`);
    await expectText(page.locator('#show-words'), show.why, 'the reason as the engine gives it');
  }
  await checkPage(page, 'the recent changes');

  await first.getByRole('button', {name: /^Undo change/}).click();
  await expectText(page.locator('#changes-result'), 'Undone', 'the undo done');
  await expectText(page.locator('#changes > li').first(), 'undo', 'the undo listed first');
  await expectText(page.locator('#changes > li').nth(1), 'undone', 'the move marked undone');
  if (await page.locator('#changes > li').nth(1).getByRole('button', {name: /^Undo change/}).count()) {
    throw new Error('an undone change still offers Undo');
  }
  await page.screenshot({path: path.join(workDir, 'changes.png'), fullPage: true});
  log('undone from the page');
}

async function rack(page, base) {
  await page.goto(new URL('changes.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#show-words'), 'The rack is not locked: ', 'the rack unlocked');
  await page.getByRole('button', {name: 'Lock the rack'}).click();
  await expectText(page.locator('#show-words'), 'Show mode: the rack is locked', 'the rack locked');
  await visible(page.getByRole('button', {name: 'Unlock'}), 'the Unlock button');

  const settings = await (await page.request.get(new URL('/api/settings', base).href)).json();
  const save = await page.request.post(new URL('/api/settings/save', base).href, {
    data: {settings: settings.settings, rev: settings.rev},
  });
  if (save.status() !== 409) throw new Error(`a settings save while locked answered ${save.status()}`);
  const said = (await save.json()).error;
  if (said !== 'The rack is locked: unlock it to change settings, saved setups or the band') {
    throw new Error(`the refusal says ${JSON.stringify(said)}`);
  }
  log('a settings save refused while the rack is locked');

  await page.getByRole('button', {name: 'Unlock'}).click();
  await expectText(page.locator('#show-words'), 'The rack is not locked: ', 'the rack unlocked again');
  await checkPage(page, 'the recent changes with the rack');
  log('locked and unlocked from the page');
}

async function main() {
  await onEngine({args: ['--read'], stage: true, band: BAND}, async ({admin, page}) => {
    await changes(page, admin);
  });
  await onEngine({stage: true, band: BAND, expectStatus: (r) =>
    r.status() === 409 && new URL(r.url()).pathname === '/api/settings/save'}, async ({admin, page}) => {
    await rack(page, admin);
  });
}

run('webui_browser_changes', main);
