// Plugging inputs in from a page of the engine in a real browser: starts
// tovanel-engine with its stage stores and a band file (one SD8 on AES50
// A, two inputs not plugged in) on the simulator, fully read, puts the
// assignment panel (assign.js) on a page as the floorplan and the patch bay
// do, and does what a sound tech does: look at the preview, plug the inputs
// in, patch the console to follow (the plan goes back with its count and
// token and is written to the simulator as one journal entry), see that
// nothing is left to patch, and undo the assignment; the floorplan page
// carries the same panel. Run by run.sh:
//   node assign.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor} = require('./harness');

const BAND = `band: Duo
stage: {width_m: 8, depth_m: 5}
musicians:
  - name: Ana
    sources:
      - {name: Vocal, kind: vocal-mic, channel: 1}
      - {name: Guitar, kind: di, channel: 2}
stage_boxes:
  - {name: Left, port: A, chain: 1, model: SD8}
`;

async function main() {
  const opts = {
    args: ['--read'],
    stage: true,
    band: BAND,
    // Leaving the library page for the floorplan page cuts its venue read.
    expectFailed: (r) => new URL(r.url()).pathname === '/api/venues' && r.failure()?.errorText === 'net::ERR_ABORTED',
  };
  await onEngine(opts, async ({admin, page, stageDir}) => {
    await page.goto(new URL('floorplans.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await page.evaluate(() => fetch('/api/venues', {method: 'POST', headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({name: 'Main Hall'})}));
    await page.evaluate(async () => {
      const el = document.createElement('div');
      el.id = 'assign';
      document.body.appendChild(el);
      // The module at the address the page's own imports name: the scripts' version with it.
      const v = new URL(document.querySelector('script[type="module"]').src).search;
      const assign = await import(new URL('patch/assign.js' + v, location.href).href);
      assign.assignPanel(el);
    });
    const panel = page.getByRole('region', {name: 'Plug inputs in'});
    await panel.getByRole('button', {name: 'Assign every input to the nearest box'}).click();
    await expectText(panel.locator('ul.moves li'), 'Vocal: not plugged in \u2192 Left \u00b7 socket 1', 'the preview');
    await expectText(panel.locator('p'), 'inputs fill the band file\'s stage boxes in order', 'the basis');
    if (fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8').includes('A.1')) {
      throw new Error('the preview saved the band file');
    }
    log('preview shown, nothing saved');

    await panel.getByRole('button', {name: 'Plug them in'}).click();
    const repatch = page.getByRole('region', {name: 'Console re-patch'});
    await expectText(repatch.locator('h4'), 'Patch 2 channels to their new inputs', 'the re-patch plan');
    await expectText(repatch.locator('li'), 'Channel 1 (Vocal) \u2190 stage box A, input 1', 'the patch line');
    const band = fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8');
    if (!band.includes('A.1') || !band.includes('A.2')) throw new Error(`band file after the apply:\n${band}`);
    log('inputs plugged in, re-patch planned');

    await repatch.getByRole('button', {name: 'Patch the console'}).click();
    await expectText(repatch.locator('p[role=status]'), 'The console follows the sockets now', 'the re-patch');
    // The console's answer reaches the state cache on its own time: wait for
    // the plan to come back empty.
    await waitFor(page, async () => {
      const r = await fetch('/api/stage/floorplan/repatch');
      const plan = await r.json();
      return r.status === 200 && plan.changes.length === 0 && plan.token === 'none';
    }, null, 'an empty re-patch plan');
    log('the simulator follows the sockets; nothing left to patch');

    await panel.getByRole('button', {name: 'Undo'}).click();
    await expectText(panel.locator('p[role=status]'), 'Every input is back where it was.', 'the undo');
    await visible(page.getByRole('region', {name: 'Console re-patch'}), 'the re-patch after the undo');
    if (fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8').includes('A.1')) {
      throw new Error('the undo left the sockets');
    }
    log('assignment undone');

    // The floorplan page carries the same panel.
    await page.goto(new URL('floorplan.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await visible(page.getByRole('region', {name: 'Plug inputs in'}), 'the panel on the floorplan page');
    await page.waitForLoadState('networkidle', {timeout: STEP_MS});
    log('the floorplan page offers the assignment');
    await page.screenshot({path: path.join(workDir, 'assign.png'), fullPage: true});
  });
}

run('webui_browser_assign', main);
