// The band's own cables on the floorplan page in a real browser: starts
// tovanel-engine with its stage stores and a band file whose stage box on
// AES50 A is the band's to bring, draws the room through the web API (its
// size, the box, the stage area, the console and the singer), loads
// floorplan.html in the system Chromium, headless, and works the Band
// cables card as a sound tech would: says the band brings its box, places
// it on the stage plot, prints the pull sheet (read with pdfinfo and
// pdftotext) and dismisses the notice about the band's runs, which stays
// gone after a reload. The band file and venues.json on disk hold the
// result. No page error and no failed request. Run by run.sh:
//   node bandcables.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {execFileSync} = require('node:child_process');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, checkPage, post} = require('./harness');

const BAND = `band: Trio
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    role: vocals
    position: {x_m: 1, y_m: 1}
    sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]
stage_boxes:
  - {name: Ours, port: A, chain: 1, model: SD8}
`;

// The room as the floorplan page would draw it, through the same routes.
async function drawRoom(base) {
  await post(base, 'api/floorplans', {name: 'Hall'});
  await post(base, 'api/stage/floorplan/size', {w: 20, d: 12.5});
  await post(base, 'api/stage/floorplan/drop',
    {label: 'Front', port: 'A', chain: 1, model: 'SD8', first: 1, last: 8, at: {x: 0.4, y: 0.4}});
  const view = await (await fetch(new URL('api/stage/floorplan', base))).json();
  await post(base, 'api/stage/floorplan/areas', {
    version: view.versions.areas,
    areas: [{kind: 'stage', label: 'Main stage',
      points: [{x: 0.2, y: 0.3}, {x: 0.8, y: 0.3}, {x: 0.8, y: 0.6}, {x: 0.2, y: 0.6}]}],
  });
  await post(base, 'api/stage/floorplan/console', {model: 'wing', at: {x: 0.5, y: 0.9}});
  await post(base, 'api/stage/floorplan/place', {player: 'Ana', at: {x: 0.45, y: 0.4}});
}

async function bandCables(page, base, stageDir) {
  await drawRoom(base);
  await page.goto(new URL('floorplan.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#venue-name'), 'Hall', 'the floorplan in use');
  const card = page.locator('section', {has: page.locator('#band-cables-title')});
  await expectText(card.locator('#band-boxes tbody tr'), 'Ours', 'the band\'s box');
  if (!(await page.locator('#band-place-form').isHidden())) throw new Error('placing is offered for the venue\'s box');

  await page.getByLabel('We bring Ours').check();
  await expectText(page.locator('#band-result'), 'Ours: the band brings it.', 'the box marked');
  await expectText(page.locator('#band-notice'), 'cable run', 'the notice about the band\'s runs');
  await expectText(card.locator('#band-cable-runs tbody'), 'Ana', 'the band\'s run to Ana');
  log('the box marked as the band\'s');

  await page.selectOption('#band-place-box', {label: 'Ours'});
  await page.fill('#band-place-x', '1.5');
  await page.fill('#band-place-y', '0.5');
  await page.getByRole('button', {name: 'Place on the stage plot'}).click();
  await expectText(page.locator('#band-result'), 'Ours is on the stage plot.', 'the box placed');
  // Lengths are in feet until someone chooses metres: typed and shown so.
  await expectText(card.locator('#band-boxes tbody tr'), '1.5 ft across, 0.5 ft in', 'where it stands');
  // The engine keeps metres: 1.5 ft across and 0.5 ft in, to the centimetre.
  const ours = (await (await fetch(new URL('api/stage/cables', base))).json()).boxes.find((b) => b.label === 'Ours');
  if (!ours.at || Math.abs(ours.at.x_m - 0.46) > 0.011 || Math.abs(ours.at.y_m - 0.15) > 0.011) {
    throw new Error(`the box stands at ${JSON.stringify(ours.at)} m`);
  }
  log('the box placed on the stage plot');

  await page.selectOption('#band-paper', 'a4');
  const [download] = await Promise.all([
    page.waitForEvent('download', {timeout: STEP_MS}),
    page.getByRole('button', {name: 'Print the pull sheet'}).click(),
  ]);
  const name = download.suggestedFilename();
  if (name !== 'Trio cables.pdf') throw new Error(`download named ${JSON.stringify(name)}`);
  const file = path.join(workDir, 'bandcables-sheet.pdf');
  await download.saveAs(file);
  const info = execFileSync('pdfinfo', [file], {encoding: 'utf8'});
  if (!/^Title:\s+Stage plot · cables to pull$/m.test(info)) throw new Error(`pdfinfo:\n${info}`);
  if (!/^Page size:\s+841\.\d+ x 595\.\d+ pts \(A4\)/m.test(info)) throw new Error(`not A4 landscape:\n${info}`);
  const text = execFileSync('pdftotext', ['-layout', file, '-'], {encoding: 'utf8'});
  if (!text.includes('Ana')) throw new Error(`the sheet lacks Ana's run:\n${text}`);
  await expectText(page.locator('#band-result'), 'Printed Trio cables.pdf.', 'the printed note');
  log(`pull sheet ${name}`);

  // The page reads both views again after the change: the reload waits for the last.
  const reread = page.waitForEvent('requestfinished',
    (r) => new URL(r.url()).pathname === '/api/stage/cables' && r.method() === 'GET', {timeout: STEP_MS});
  await page.getByRole('button', {name: 'Got it'}).click();
  await page.locator('#band-notice').waitFor({state: 'hidden', timeout: STEP_MS});
  await reread;
  await page.reload({waitUntil: 'load'});
  await expectText(card.locator('#band-boxes tbody tr'), 'Ours', 'the card after a reload');
  if (!(await page.locator('#band-notice').isHidden())) throw new Error('the notice came back after a reload');
  await checkPage(page, 'the floorplan with the band cables');
  await page.screenshot({path: path.join(workDir, 'bandcables.png'), fullPage: true});
  log('the notice dismissed and gone after a reload');

  const band = fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8');
  const venues = JSON.parse(fs.readFileSync(path.join(stageDir, 'venues.json'), 'utf8'));
  const plan = venues.venues[0].floorplan;
  const problems = [];
  if (!/brought: true/.test(band)) problems.push('the band file does not say the band brings its box');
  if (JSON.stringify(plan.seen) !== '["band-cables"]') problems.push(`seen ${JSON.stringify(plan.seen)}`);
  const a1 = (plan.drops || []).find((d) => d.port === 'A' && d.chain === 1);
  if (!a1 || !a1.at) problems.push('the band\'s box has no place on the floorplan');
  else if (Math.abs(a1.at.x - 0.4) < 1e-6 && Math.abs(a1.at.y - 0.4) < 1e-6) problems.push('the box did not move');
  if (problems.length) throw new Error(`on disk: ${problems.join('; ')}`);
  log('the band file and venues.json hold the edits');
}

async function main() {
  await onEngine({stage: true, band: BAND}, async ({admin, page, stageDir}) => {
    await bandCables(page, admin, stageDir);
  });
}

run('webui_browser_bandcables', main);
