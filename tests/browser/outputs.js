// The Outputs page in a real browser: starts tovanel-engine on the
// console simulator with its stage stores and a band file in a fresh
// folder, waits for the first full read, loads outputs.html in the system
// Chromium, headless, and works it as a sound tech would: every row the
// engine's view gives is shown in its group, the picker previews a new
// source for WING out 1 and applies it (the row then carries it), the note
// "FOH amp" is kept with a place made current on the way (venues.json
// holds it), and an apply with a token nobody was given is refused with
// the fresh plan. No page error, no failed request but that refusal. Run
// by run.sh:
//   node outputs.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor, sendOSC, oscMessage, checkPage} = require('./harness');

const BAND = `band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    monitor: {type: iem, output: LCL.7-8}
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
`;

async function viewOf(page, base) {
  return (await page.request.get(new URL('/api/stage/outputs', base).href)).json();
}

function rowOf(view, port) {
  for (const g of view.groups) for (const r of g.rows) if (r.port === port) return r;
  return null;
}

async function main() {
  let stale = 0;
  const opts = {
    args: ['--read'],
    stage: true,
    band: BAND,
    expectConsole: (text) => /status of 409/.test(text),
    expectStatus: (r) => r.status() === 409 && new URL(r.url()).pathname === '/api/stage/outputs/assign' && ++stale === 1,
  };
  await onEngine(opts, async ({admin, page, stageDir, ready}) => {
    await page.goto(new URL('outputs.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    if ((await page.title()) !== 'Outputs · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
    const view = await viewOf(page, admin);
    if (view.meters !== false) throw new Error('meters should be false');
    const rows = view.groups.reduce((n, g) => n + g.rows.length, 0);
    await visible(page.locator('#groups tbody tr'), 'the output rows');
    await waitFor(page, (n) => document.querySelectorAll('#groups tbody tr').length === n, rows, `${rows} rows shown`);
    for (const g of view.groups) await expectText(page.locator('#groups h3'), g.title, `the group ${g.key}`);
    log(`${rows} rows in ${view.groups.length} groups`);

    // A matrix named for a room that no socket carries yet is listed apart.
    await sendOSC(ready.osc, oscMessage('/mtx/3/name', 'Cry room'));
    await expectText(page.locator('#uncarried li'), 'Cry room', 'the mix no socket carries');
    await checkPage(page, 'the Outputs page');
    log('a mix no socket carries listed');

    const before = rowOf(view, 'LCL.1');
    if (!before) throw new Error('no row for LCL.1');
    const want = before.source === 'MON.1' ? 'OFF' : 'MON.1';
    await page.getByRole('button', {name: 'Change LCL.1'}).click();
    await visible(page.locator('#picker'), 'the picker');
    await page.selectOption('#pick-source', want);
    if (await page.locator('#pick-pair').isVisible()) await page.locator('#pick-pair').setChecked(false);
    await page.getByRole('button', {name: 'Preview'}).click();
    await expectText(page.locator('#plan-words'), 'WING out 1 carries', 'the plan');
    await page.getByRole('button', {name: 'Apply'}).click();
    const words = want === 'MON.1' ? 'The headphone feed' : 'Nothing';
    await waitFor(page, (w) => {
      const tr = document.querySelector('tr[data-port="LCL.1"]');
      return tr && tr.textContent.includes(w);
    }, words, 'the row after the apply');
    const after = rowOf(await viewOf(page, admin), 'LCL.1');
    if (!after || after.source !== want) throw new Error(`LCL.1 carries ${after && after.source}, not ${want}`);
    log(`WING out 1 now carries ${after.carries}`);

    await page.getByRole('button', {name: 'Change LCL.1'}).click();
    await page.fill('#label-goes', 'FOH amp');
    await page.selectOption('#label-dest', 'house');
    await page.getByRole('button', {name: 'Keep'}).click();
    await expectText(page.locator('#groups td'), 'FOH amp', 'the note on the page');
    const file = JSON.parse(fs.readFileSync(path.join(stageDir, 'venues.json'), 'utf8'));
    const venue = file.venues.find((v) => v.id === file.current);
    const note = venue && venue.floorplan && venue.floorplan.outputs && venue.floorplan.outputs['LCL.1'];
    if (!note || note.goes_to !== 'FOH amp' || note.dest !== 'house') {
      throw new Error(`venues.json holds ${JSON.stringify(note)}`);
    }
    log(`note kept with ${venue.name}`);

    const refused = await page.evaluate(async () => {
      const r = await fetch('/api/stage/outputs/assign', {method: 'POST', headers: {'Content-Type': 'application/json'},
        body: JSON.stringify({port: 'LCL.1', source: 'OFF', expect: 'nobody-saw-this'})});
      return {status: r.status, json: await r.json()};
    });
    if (refused.status !== 409 || !refused.json.plan || refused.json.plan.token === 'nobody-saw-this') {
      throw new Error(`stale apply answered ${refused.status} ${JSON.stringify(refused.json)}`);
    }
    await page.screenshot({path: path.join(workDir, 'outputs.png'), fullPage: true});
    log('stale token refused with the fresh plan');
  });
}

run('webui_browser_outputs', main);
