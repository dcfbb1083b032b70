// The room's cable sheet in a real browser: starts tovanel-engine with its
// stage stores and a small band file in a fresh folder, makes a floorplan
// "Hall 1/2" of 20 × 12.5 m in use, loads floorplan.html in the system
// Chromium, headless, and draws as a sound tech would: two pieces of gear,
// a wall, a power cable from one piece to the other; then prints the cable
// sheet on A4 and reads the download with pdfinfo and pdftotext (the drawn
// run's row). venues.json holds the wall and the cable. No page error and no
// failed request. Run by run.sh:
//   node cablesheet.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {execFileSync} = require('node:child_process');
const {workDir, STEP_MS, log, run, onEngine, expectText, checkPage, post, clickPlan} = require('./harness');

const BAND = `band: Trio
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    role: vocals
    position: {x_m: 1, y_m: 1}
    sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]
`;

async function addGear(page, kind, x, y, name) {
  await page.selectOption('#tool', 'gear');
  await page.selectOption('#gear-kind', kind);
  const saved = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/stage/floorplan/items');
  await clickPlan(page, x, y);
  if (!(await saved).ok()) throw new Error(`${name} was refused`);
  await expectText(page.locator('#items tbody'), name, name);
}

async function sheet(page, base, stageDir) {
  await post(base, 'api/floorplans', {name: 'Hall 1/2'});
  await post(base, 'api/stage/floorplan/size', {w: 20, d: 12.5});
  await page.goto(new URL('floorplan.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#venue-name'), 'Hall 1/2', 'the floorplan in use');

  await addGear(page, 'power-distro', 0.1, 0.2, 'Power distro');
  await addGear(page, 'amp', 0.8, 0.2, 'Amplifier');
  log('two pieces of gear placed');

  await page.selectOption('#tool', 'wall');
  await clickPlan(page, 0.05, 0.6);
  await clickPlan(page, 0.95, 0.6);
  await page.getByRole('button', {name: 'Finish the wall'}).click();
  await expectText(page.locator('#areas tbody'), 'Wall', 'the wall');
  log('a wall drawn');

  await page.selectOption('#tool', 'cable');
  await page.getByLabel('Cable', {exact: true}).selectOption('power');
  await clickPlan(page, 0.1, 0.2);
  await expectText(page.locator('#tool-hint'), 'Now click the piece of gear the cable goes to.', 'the cable started');
  await clickPlan(page, 0.8, 0.2);
  const drawn = page.locator('#cable-runs tbody tr', {hasText: 'Amplifier'});
  await expectText(drawn, 'Power distro', 'the drawn run listed');
  log('a cable drawn');

  await page.selectOption('#cable-paper', 'a4');
  const [download] = await Promise.all([
    page.waitForEvent('download', {timeout: STEP_MS}),
    page.getByRole('button', {name: 'Print cable sheet'}).click(),
  ]);
  const name = download.suggestedFilename();
  if (name !== 'Hall 1-2 cables.pdf') throw new Error(`download named ${JSON.stringify(name)}`);
  const file = path.join(workDir, 'cablesheet.pdf');
  await download.saveAs(file);
  const info = execFileSync('pdfinfo', [file], {encoding: 'utf8'});
  if (!/^Title:\s+Hall 1\/2 · cables to pull$/m.test(info)) throw new Error(`pdfinfo:\n${info}`);
  if (!/\(A4\)/m.test(info)) throw new Error(`not A4:\n${info}`);
  const text = execFileSync('pdftotext', ['-layout', file, '-'], {encoding: 'utf8'});
  const row = text.split('\n').find((l) => l.includes('Power distro') && l.includes('Amplifier'));
  if (!row) throw new Error(`the sheet lacks the drawn run:\n${text}`);
  if (!/power cord/.test(row)) throw new Error(`the run's row names no power cord: ${row}`);
  await expectText(page.locator('#cable-result'), 'Printed Hall 1-2 cables.pdf.', 'the printed note');
  await checkPage(page, 'the floorplan with a drawn cable');
  await page.screenshot({path: path.join(workDir, 'cablesheet.png'), fullPage: true});
  log(`cable sheet ${name}: ${row.trim()}`);

  const venues = JSON.parse(fs.readFileSync(path.join(stageDir, 'venues.json'), 'utf8'));
  const plan = venues.venues[0].floorplan;
  const problems = [];
  if (!(plan.areas || []).some((a) => a.kind === 'wall' && a.points.length === 2)) problems.push('no wall');
  const ids = Object.fromEntries((plan.items || []).map((it) => [it.kind, it.id]));
  if (!(plan.cables || []).some((c) => c.kind === 'power' && c.from === ids['power-distro'] && c.to === ids.amp)) {
    problems.push(`no power cable: ${JSON.stringify(plan.cables)}`);
  }
  if (problems.length) throw new Error(`on disk: ${problems.join('; ')}`);
  log('venues.json holds the wall and the cable');
}

async function main() {
  // The print plans from the console's names: it waits for the first read.
  await onEngine({stage: true, band: BAND, args: ['--read']}, async ({admin, page, stageDir}) => {
    await sheet(page, admin, stageDir);
  });
}

run('webui_browser_cablesheet', main);
