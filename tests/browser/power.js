// The Power page in a real browser: starts tovanel-engine on the console
// simulator with a band file in a fresh folder, loads power.html in the
// system Chromium, headless, and plans the power as someone would before a
// gig: the loads are split over circuits (the cards show them against
// their breakers and the band file keeps the plan), Undo puts the empty
// plan back, and the mains region switches to the United Kingdom (the page
// counts at 230 V and the configuration keeps ui.power_region), the sub's
// label is answered and the sheet printed. A plan saved from another
// browser meanwhile refuses this page's older one, with Reload, which shows
// theirs. The page
// fits 390 px and passes axe-core. No page error, no failed request. Run
// by run.sh:
//   node power.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor, checkPage} = require('./harness');

const BAND = `band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Bassist
    position: {x_m: -2, y_m: 1}
    power: [{outlets: 2, watts: 150, for: amp}, {outlets: 1, watts: 20}]
  - name: Ana
    position: {x_m: 1, y_m: 1}
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
equipment:
  - id: sub1
    name: Sub
    kind: speaker
    position: {x_m: 2, y_m: 0}
    power: [{outlets: 1, watts: 300, assumed: true}]
`;

async function main() {
  // The save over another browser's plan is refused: its 409 is the point.
  const expectStatus = (r) => r.status() === 409 && new URL(r.url()).pathname === '/api/power/plan';
  const expectConsole = (text) => /status of 409/.test(text);
  await onEngine({band: BAND, expectStatus, expectConsole}, async ({admin, page, stageDir}) => {
    await page.goto(new URL('power.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    if ((await page.title()) !== 'Power · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
    await expectText(page.locator('#totals'), 'at 120 V', 'the totals in the first region');
    await visible(page.locator('#loads tr'), 'the loads');
    await expectText(page.locator('#circuits'), 'No circuits yet', 'the empty plan');
    await checkPage(page, 'the empty plan');

    await page.getByRole('button', {name: 'Split the loads over circuits'}).click();
    await visible(page.locator('#circuits .circuit'), 'the circuits after the split');
    const split = /power_plan:/.test(fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8'));
    if (!split) throw new Error('the band file holds no power plan after the split');
    const cards = await page.locator('#circuits .circuit').count();
    // One circuit is said as one, never "split over 1 circuits".
    await expectText(page.locator('#notice'), cards === 1 ? 'The loads are all on one circuit.' : `The loads are split over ${cards} circuits.`,
      'the split notice');
    await expectText(page.locator('#circuits .circuit').first(), 'A typical', 'a circuit against its breaker');
    log(`split over ${cards} circuits`);
    await checkPage(page, 'the split plan');

    await page.locator('#notice').getByRole('button', {name: 'Undo'}).click();
    await expectText(page.locator('#notice'), 'Undone.', 'the undo');
    await waitFor(page, () => document.querySelectorAll('#circuits .circuit').length === 0, null, 'no circuits after the undo');
    const plan = await page.evaluate(async () => (await (await fetch('/api/power')).json()).view.plan);
    if (plan.circuits.length !== 0) throw new Error(`the plan after the undo: ${JSON.stringify(plan)}`);
    log('the split undone');

    // Another browser adds a circuit; this page still shows the plan it read.
    const theirs = await page.evaluate(async () => {
      const read = await (await fetch('/api/power')).json();
      const res = await fetch('/api/power/plan', {method: 'POST', headers: {'Content-Type': 'application/json'},
        body: JSON.stringify({plan: {circuits: [{id: '', name: 'Stage left', where: '', breaker: 20}]},
          version: read.view.plan_version})});
      return res.status;
    });
    if (theirs !== 200) throw new Error(`the other browser's save answered ${theirs}`);
    await page.fill('#new-name', 'By the door');
    await page.getByRole('button', {name: 'Add circuit'}).click();
    await expectText(page.locator('#notice'),
      'someone else changed the circuit plan since you opened it: reload to see theirs', 'the stale save');
    await checkPage(page, 'the stale save');
    const kept = fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8');
    if (!/Stage left/.test(kept) || /By the door/.test(kept)) throw new Error(`the band file after the stale save:\n${kept}`);
    await page.locator('#notice').getByRole('button', {name: 'Reload'}).click();
    await expectText(page.locator('#circuits'), 'Stage left', 'their plan after Reload');
    log('a stale plan refused and theirs reloaded');

    await page.selectOption('#region', 'uk');
    await expectText(page.locator('#totals'), 'at 230 V', 'the totals in the United Kingdom');
    await expectText(page.locator('#notice'), 'United Kingdom', 'the region notice');
    const config = fs.readFileSync(path.join(stageDir, 'config.yaml'), 'utf8');
    if (!/power_region: uk/.test(config)) throw new Error(`the configuration after the switch:\n${config}`);
    const breakers = await page.locator('#new-breaker option').allTextContents();
    if (breakers[0] !== '13 A') throw new Error(`breakers offered: ${breakers.join(', ')}`);
    log('the region switched to the United Kingdom');

    // What the sub's label says, in place of the guess.
    await page.selectOption('#ask-load', 'e:sub1');
    await page.selectOption('#ask-from', 'label');
    await page.fill('#ask-number', '300');
    await page.getByRole('button', {name: 'Save the answer'}).click();
    await expectText(page.locator('#notice'), 'The answer is saved.', 'the answer');
    if (!/from: label/.test(fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8'))) {
      throw new Error('the band file holds no label answer');
    }
    log('the sub\'s label answered');

    // The sheet is read fresh before it prints.
    await page.evaluate(() => { window.print = () => { window.printed = true; }; });
    await page.getByRole('button', {name: 'Print'}).click();
    await waitFor(page, () => window.printed === true, null, 'the print');
    await expectText(page.locator('#sheet-body'), 'Outlets at 230 V', 'the sheet');
    await checkPage(page, 'the United Kingdom');
    await page.screenshot({path: path.join(workDir, 'power.png'), fullPage: true});
  });
}

run('webui_browser_power', main);
