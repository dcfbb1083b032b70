// The front-of-house page in a real browser: starts tovanel-engine on the
// console simulator with a band file in a fresh folder, loads
// frontofhouse.html in the system Chromium, headless, and works it as a
// sound tech would: the band's gaps with nothing set up yet, a suggested
// list of mic splits, the save (the band file then holds the channels, and
// the page shows the engine's words for them), and the printed venue sheet
// as a PDF download. Then, on a band whose set-up has a direct out and a
// stereo stem, the console patch: its preview, the apply with the
// preview's token (the band file then records the stem's bus), the next
// preview with nothing left to change, and the Undo through the journal.
// The page fits 390 px and passes axe-core with the patch shown. No page
// error and no failed request. Run by run.sh:
//   node frontofhouse.js ENGINE TESTSERVER WORKDIR

'use strict';

const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor, checkPage} = require('./harness');

const BAND = `band: 'Trio: "Live"'
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    sources:
      - {name: Vox, kind: vocal-mic, mic: KSM9, port: LCL.1, channel: 1}
  - name: Ben
    role: keys
    position: {x_m: 2, y_m: 2, facing: 0}
    sources:
      - {name: Keys, kind: keyboard, stereo: true, port: LCL.3-4, channel: 3}
`;

async function checkFrontOfHouse(page, base, stageDir) {
  await page.goto(new URL('frontofhouse.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  if ((await page.title()) !== 'Front of house · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
  await expectText(page.locator('#band'), 'Trio: "Live"', 'the band name');
  await expectText(page.locator('#gaps'), 'No venue channels yet', 'the feeds gap');
  if (!(await page.getByRole('radio', {name: /The venue's PA and engineer/}).isChecked())) {
    throw new Error('the venue mode is not chosen');
  }
  log('view shown');

  await page.locator('#suggest-kind').selectOption('split');
  await page.getByRole('button', {name: 'Suggest'}).click();
  const rows = page.locator('#feeds tbody tr');
  await waitFor(page, () => document.querySelectorAll('#feeds tbody tr').length === 3, null, 'three suggested channels');
  log('splits suggested');

  await page.getByRole('button', {name: 'Save'}).click();
  await expectText(page.locator('#saved'), 'Saved.', 'the save');
  await expectText(rows.nth(0), 'Keys', 'the engine\'s words for channel 1');
  await expectText(rows.nth(2), 'Vocal', 'the engine\'s words for channel 3');
  const yaml = fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8');
  if (!/front_of_house:/.test(yaml) || !/split_ch: 3/.test(yaml)) throw new Error(`band file without the channels:\n${yaml}`);
  const gaps = await page.locator('#gaps').textContent();
  if (/No venue channels yet/.test(gaps)) throw new Error('the feeds gap stays after the save');
  log('saved in the band file');

  const [download] = await Promise.all([
    page.waitForEvent('download', {timeout: STEP_MS}),
    page.getByRole('button', {name: 'Print the venue sheet'}).click(),
  ]);
  const name = download.suggestedFilename();
  if (name !== 'Trio- -Live- venue sheet.pdf') throw new Error(`download named ${JSON.stringify(name)}`);
  const file = path.join(workDir, 'frontofhouse-sheet.pdf');
  await download.saveAs(file);
  if (fs.readFileSync(file).subarray(0, 5).toString() !== '%PDF-') throw new Error('the download is no PDF');
  // The sheet as a PDF reader sees it: its title, and the saved channels with
  // the phantom-power note of the mic splits.
  const info = execFileSync('pdfinfo', [file], {encoding: 'utf8'});
  if (!/^Title:\s+Trio: "Live" venue sheet$/m.test(info)) throw new Error(`pdfinfo:\n${info}`);
  const text = execFileSync('pdftotext', ['-layout', file, '-'], {encoding: 'utf8'});
  for (const want of ['Input list, in your channel order', 'Split snake ch 3',
    'Phantom power is supplied by the band: leave 48V off on these channels: 1–3.']) {
    if (!text.includes(want)) throw new Error(`the sheet lacks ${JSON.stringify(want)}:\n${text}`);
  }
  await page.screenshot({path: path.join(workDir, 'frontofhouse.png'), fullPage: true});
  log(`venue sheet ${name}`);
}

const PATCH_BAND = BAND + `front_of_house:
  feeds:
    - {ch: 1, name: Vox, kind: direct, source: Ana/Vox, port: LCL.5}
    - {ch: 2, name: Keys L, kind: stem, stem: Keys, port: LCL.6}
    - {ch: 3, name: Keys R, kind: stem, stem: Keys, side: right, port: LCL.7}
  stems:
    - {name: Keys, sources: [Ben/Keys], stereo: true}
`;

async function checkPatch(page, base, stageDir) {
  await page.goto(new URL('frontofhouse.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#band'), 'Trio', 'the band name');
  await page.getByRole('button', {name: "Preview the venue's feeds"}).click();
  await expectText(page.locator('#patch-words'), 'Patch the console for the venue: direct outs and stems', 'the plan');
  await expectText(page.locator('#patch-steps'), 'WING out 5 carries Vox (venue channel 1, after our gain)', 'the direct out');
  await expectText(page.locator('#patch-steps'), 'Keys goes on bus', 'the stem bus');
  await expectText(page.locator('#patch-check'), 'nothing you hear changes', 'the level check');
  await expectText(page.locator('#patch-levels'), 'in VEN KEYS: not there', 'what the stem bus hears');
  await checkPage(page, 'front of house with the patch previewed');
  log('patch previewed');

  await page.getByRole('button', {name: 'Apply'}).click();
  await expectText(page.locator('#patch-status'), 'Patched: Patch the console for the venue', 'the apply');
  await visible(page.getByRole('button', {name: 'Undo'}), 'the Undo button');
  const yaml = fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8');
  if (!/bus: \/bus\/\d+/.test(yaml)) throw new Error(`band file without the stem's bus:\n${yaml}`);
  log('patch applied, the stem bus recorded');

  await page.getByRole('button', {name: "Preview the venue's feeds"}).click();
  await expectText(page.locator('#patch-words'), 'The console is patched for the venue already', 'nothing left to change');
  await expectText(page.locator('#patch-steps'), 'Keys is on bus', 'the stem found again');
  if (await page.locator('#patch-apply').isVisible()) throw new Error('Apply offered with nothing to change');

  await page.getByRole('button', {name: 'Undo'}).click();
  await expectText(page.locator('#patch-status'), 'Undone', 'the undo');
  await page.getByRole('button', {name: "Preview the venue's feeds"}).click();
  await expectText(page.locator('#patch-steps'), 'WING out 5 carries Vox', 'the direct out to patch again');
  await page.screenshot({path: path.join(workDir, 'frontofhouse-patch.png'), fullPage: true});
  log('patch undone');
}

async function main() {
  await onEngine({args: ['--read'], stage: true, band: BAND}, async ({admin, page, stageDir}) => {
    await checkFrontOfHouse(page, admin, stageDir);
  });
  await onEngine({args: ['--read'], stage: true, band: PATCH_BAND}, async ({admin, page, stageDir}) => {
    await checkPatch(page, admin, stageDir);
  });
}

run('webui_browser_frontofhouse', main);
