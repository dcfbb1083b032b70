// The theater's Cues page in a real browser: starts tovanel-engine on the
// console simulator in the theater edition, with a band file of three
// actors on radio mics (channels 1 to 3) and theater.json holding its show
// of three scenes. The page is reached from the navigation; GO opens the
// first scene's mic and closes the others on the console; a mic the scene
// closed, opened at the desk, shows as drift and its button puts it back;
// GO goes on to the second scene; undoing that step on the Recent changes
// page brings the show back to the first; a jump is confirmed from the
// scene's plan; the cue log is cleared. The page fits 390 px and passes
// axe-core. Run by run.sh:
//   node theater.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('fs');
const path = require('path');
const {STEP_MS, log, run, onEngine, expectText, visible, checkPage, oscMessage, sendOSC, askSim, until} = require('./harness');

const BAND = `band: Into the <b>Woods</b>
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ada
    role: vocals
    sources:
      - {name: Ada, kind: vocal-mic, mic: wireless headset, port: LCL.1, channel: 1}
  - name: Sam
    role: vocals
    sources:
      - {name: Sam, kind: vocal-mic, mic: wireless headset, port: LCL.2, channel: 2}
  - name: Kim
    role: vocals
    sources:
      - {name: Kim, kind: vocal-mic, mic: wireless lav, port: LCL.3, channel: 3}
`;

function show() {
  const scene = (id, name, mics) => ({id, name, mics: mics.map((m) => ({mic: m}))});
  return {
    rev: 1, at: '', runs: [],
    cast: {Ada: {pack: '1'}, Sam: {pack: '2'}, Kim: {pack: '3'}},
    scenes: [scene('s1', 'Prologue', ['/ch/1']), scene('s2', 'Woods', ['/ch/1', '/ch/2']), scene('s3', 'Tower', ['/ch/3'])],
  };
}

async function mute(ready, ch) {
  const r = await askSim(ready.osc, `/ch/${ch}/mute`);
  return r.number !== null ? Math.round(r.number) : Number(r.text);
}

async function muted(ready, ch, want, what) {
  await until(() => mute(ready, ch), (m) => m === want, what);
}

async function cues(page, admin) {
  await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
  const nav = page.locator('nav[aria-label="Pages"]');
  const toggle = nav.getByRole('button', {name: /Pages/});
  if (await toggle.isVisible()) await toggle.click();
  await nav.getByRole('link', {name: 'Cues'}).click();
  await page.waitForURL(/theatercues\.html$/, {timeout: STEP_MS});
  if ((await page.title()) !== 'Cues · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
}

async function main() {
  await onEngine({args: ['--read'], stage: true, band: BAND, config: ['ui:', '  edition: theater']},
    async ({admin, page, ready, stageDir}) => {
      const key = path.join(stageDir, 'band.yaml');
      fs.writeFileSync(path.join(stageDir, 'theater.json'), JSON.stringify({shows: {[key]: show()}}));
      await sendOSC(ready.osc, [1, 2, 3].map((ch) => oscMessage(`/ch/${ch}/mute`, 0)));

      await cues(page, admin);
      await expectText(page.locator('#th-status'), 'Into the <b>Woods</b>: 3 scenes', 'the band and its scenes');
      if (await page.locator('#th-status b').count()) throw new Error('the band name went in as HTML');
      await expectText(page.locator('#th-where'), 'Not started. GO goes to Prologue.', 'where the show stands');
      await expectText(page.locator('#th-nextplan'), 'Close Sam and Kim', 'what GO will do');
      log('the page is reached from the navigation');

      await page.locator('#th-go').click();
      await expectText(page.locator('#th-said'), 'Prologue: Close Sam and Kim', 'the first GO');
      await expectText(page.locator('#th-where'), 'Now: Prologue. GO goes to Woods.', 'the show at the first scene');
      await expectText(page.locator('#th-current'), 'Live: Ada', 'who is live');
      await muted(ready, 2, 1, 'Sam closed on the console');
      await muted(ready, 3, 1, 'Kim closed on the console');
      await muted(ready, 1, 0, 'Ada open on the console');
      log('GO: the first scene');

      // Sam opened at the desk: the scene has drifted.
      await sendOSC(ready.osc, [oscMessage('/ch/2/mute', 0)]);
      await expectText(page.locator('#th-drift'), 'The mics no longer match Prologue: Close Sam', 'the drift');
      await checkPage(page, 'the Cues page with drift');
      await page.locator('#th-putback').click();
      await muted(ready, 2, 1, 'Sam put back');
      await until(() => page.locator('#th-drift').isHidden(), (h) => h, 'the drift gone');
      log('the drifted mic put back');

      await page.locator('#th-go').click();
      await expectText(page.locator('#th-where'), 'Now: Woods. GO goes to Tower.', 'the second scene');
      await muted(ready, 2, 0, 'Sam opened for Woods');
      await expectText(page.locator('#th-logrows'), 'GO: Woods', 'the cue log');
      log('GO: the second scene');

      // Undone on Recent changes: the show follows back.
      const nav = page.locator('nav[aria-label="Pages"]');
      const toggle = nav.getByRole('button', {name: /Pages/});
      if (await toggle.isVisible()) await toggle.click();
      await nav.getByRole('link', {name: 'Recent changes'}).click();
      await page.waitForURL(/changes\.html$/, {timeout: STEP_MS});
      const first = page.locator('#changes > li').first();
      await expectText(first, 'Cues: GO Woods', 'the step as the newest change');
      await first.getByRole('button', {name: /^Undo change/}).click();
      await expectText(page.locator('#changes-result'), 'Undone', 'the undo done');
      await muted(ready, 2, 1, 'Sam closed again by the undo');
      await cues(page, admin);
      await expectText(page.locator('#th-where'), 'Now: Prologue. GO goes to Woods.', 'the show followed the undo');
      log('the undone step followed');

      // A jump, confirmed from the scene's plan.
      await page.getByRole('button', {name: 'Jump to Tower'}).click();
      const dlg = page.locator('dialog#th-jump');
      await visible(dlg, 'the jump question');
      await expectText(dlg, 'Open Kim; close Ada', 'the jump\'s plan');
      await checkPage(page, 'the jump question');
      await dlg.getByRole('button', {name: 'Jump'}).click();
      await expectText(page.locator('#th-where'), 'Now: Tower. That was the last scene.', 'the jump done');
      await muted(ready, 3, 0, 'Kim opened for Tower');
      await expectText(page.locator('#th-logrows'), 'Jump to Tower', 'the jump logged');
      await checkPage(page, 'the Cues page at the last scene');

      await page.locator('#th-clear').click();
      const clear = page.locator('dialog#th-clearask');
      await visible(clear, 'the clear question');
      await clear.getByRole('button', {name: 'Clear'}).click();
      await expectText(page.locator('#th-logrows'), 'Nothing yet.', 'the log cleared');
      log('a jump and the log cleared');
    });
}

run('webui_browser_theater', main);
