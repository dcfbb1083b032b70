// The front-of-house page in a real browser: starts tovanel-engine on the
// console simulator with a band file in a fresh folder, loads
// frontofhouse.html in the system Chromium, headless, and works it as a
// sound tech would: the band's gaps with nothing set up yet, a suggested
// list of mic splits, the save (the band file then holds the channels, and
// the page shows the engine's words for them), and the printed venue sheet
// as a PDF download. No page error and no failed request. Run by run.sh:
//   node frontofhouse.js ENGINE TESTSERVER WORKDIR

'use strict';

const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor} = require('./harness');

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

async function main() {
  await onEngine({args: ['--read'], stage: true, band: BAND}, async ({admin, page, stageDir}) => {
    await checkFrontOfHouse(page, admin, stageDir);
  });
}

run('webui_browser_frontofhouse', main);
