// The Line check page in a real browser: starts tovanel-engine without
// meters on the console simulator with a band file of two inputs, waits for the first
// full read, loads linecheck.html in the system Chromium, headless, and
// works it as a sound tech would: both inputs are listed with what to play,
// Vox is marked heard, auto gain is switched on and sets Vox's gain from a
// typed peak (the simulator then holds the new gain), Undo all puts it
// back, a player is ticked happy, one channel's treatment is previewed,
// applied and saved as a preset, which is then chosen by its name among
// the channel's own type's presets, the starting treatments are previewed and
// applied as one journal entry, and the show is saved as a snapshot. A
// stale starting-treatment token is refused with the fresh plan. Then the
// same page on a console with meters: Set gains for me offers Measure in
// place of a typed peak, and Vox's gain is set from the loudest level the
// simulator's meters showed while the page listened. Run by run.sh:
//   node linecheck.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor, until, checkPage, oscMessage, sendOSC,
  LCL_DUO: BAND} = require('./harness');

async function getJSON(page, base, route) {
  return (await page.request.get(new URL(route, base).href)).json();
}

async function main() {
  let stale = 0;
  const opts = {
    args: ['--read'],
    stage: true,
    band: BAND,
    // A rig without meters: the peaks are typed in (the Stage page's test
    // reads the simulator's meters).
    meters: false,
    expectConsole: (text) => /status of 409/.test(text),
    expectStatus: (r) => r.status() === 409 && new URL(r.url()).pathname === '/api/stage/treatment/all' && ++stale === 1,
  };
  await onEngine(opts, async ({admin, page, stageDir}) => {
    await page.goto(new URL('linecheck.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    if ((await page.title()) !== 'Line check · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
    await waitFor(page, () => document.querySelectorAll('#lc-items tr').length === 2, null, 'two inputs listed');
    await expectText(page.locator('#lc-items td'), 'Sing the loudest part of a song, right up on the mic', 'the hint');
    const first = await getJSON(page, admin, '/api/stage/linecheck');
    if (first.meters !== false || first.linecheck.items[0].id !== 'Vox@LCL.1') {
      throw new Error(`line check ${JSON.stringify(first)}`);
    }

    await page.getByRole('button', {name: 'Heard Vox'}).click();
    await expectText(page.locator('tr[data-id="Vox@LCL.1"] td.state'), 'heard', 'Vox heard');
    log('Vox marked heard');

    await page.getByRole('button', {name: 'Set gains for me'}).click();
    await expectText(page.locator('#ag-words'), 'Setting each gain', 'auto gain on');
    const gain = first.linecheck.items[0].gain_db;
    await page.fill('input[aria-label="Peak of Vox"]', '-24');
    await page.getByRole('button', {name: 'Set gain of Vox'}).click();
    const want = Math.min(gain + 12, 60);
    await expectText(page.locator('#lc-result'), `Vox: gain ${gain.toFixed(1)} → ${want.toFixed(1)} dB`, 'the gain result');
    await expectText(page.locator('#ag-count'), '1 gain changed', 'the running count');
    const after = await getJSON(page, admin, '/api/stage/linecheck');
    if (after.linecheck.items[0].gain_db !== want || after.linecheck.items[0].set_to_db !== want) {
      throw new Error(`after auto gain: ${JSON.stringify(after.linecheck.items[0])}`);
    }
    log(`Vox set from ${gain} to ${want} dB`);

    await page.getByRole('button', {name: 'Undo all'}).click();
    await expectText(page.locator('#ag-ask-title'), 'Put back 1 gain?', 'the undo question');
    await page.locator('#ag-ask-ok').click();
    await expectText(page.locator('#lc-result'), '1 gain put back', 'the undo');
    await waitFor(page, () => !document.querySelector('#ag-changes') || document.querySelector('#ag-changes').hidden,
      null, 'no changes listed');
    const back = await getJSON(page, admin, '/api/stage/linecheck');
    if (back.linecheck.items[0].gain_db !== gain || back.linecheck.autogain.on) {
      throw new Error(`after undo: ${JSON.stringify(back.linecheck)}`);
    }
    log('gain put back');

    await page.getByLabel('Ana').check();
    let sc = null;
    for (let i = 0; i < 50; i++) {
      sc = await getJSON(page, admin, '/api/stage/soundcheck');
      if (sc.happy && sc.happy.Ana) break;
      await page.waitForTimeout(100);
    }
    if (!sc.happy.Ana || sc.happy.Bo || sc.players.join() !== 'Ana,Bo') throw new Error(`soundcheck ${JSON.stringify(sc)}`);
    log('Ana is happy');

    await page.selectOption('#ct-channel', '/ch/2');
    await page.getByRole('button', {name: 'Preview treatment'}).click();
    await expectText(page.locator('#ct-words'), 'default for bass', 'the channel plan');
    const one = await page.evaluate(async () => {
      const r = await fetch('/api/stage/treatment', {method: 'POST', headers: {'Content-Type': 'application/json'},
        body: JSON.stringify({path: '/ch/2', preset: 'default'})});
      return r.json();
    });
    if (one.plan.changes > 0) {
      await page.getByRole('button', {name: 'Apply treatment'}).click();
      await expectText(page.locator('#ct-result'), 'treatment (default for bass)', 'the channel apply');
      log(`Bass given its ${one.plan.type_name} treatment: ${one.plan.changes} changes`);
    }
    await page.fill('#ct-name', 'Warm');
    await page.getByRole('button', {name: 'Save preset'}).click();
    await expectText(page.locator('#ct-result'), 'preset: Warm', 'the saved preset');
    const types = JSON.parse(fs.readFileSync(path.join(stageDir, 'source-types.json'), 'utf8'));
    if (!JSON.stringify(types).includes('"name":"Warm"')) throw new Error('source-types.json lacks the preset');
    log('preset saved from Bass');

    // The preset is chosen by its name from the channel's own type's
    // presets, the one just saved chosen; previewing it plans that preset.
    await waitFor(page, () => {
      const s = document.getElementById('ct-preset');
      return s.selectedIndex >= 0 && s.options[s.selectedIndex].text === 'Warm';
    }, null, 'the saved preset chosen by its name');
    const offered = await page.locator('#ct-preset option').allTextContents();
    if (offered[0] !== `Default for ${one.plan.type_name}` || !offered.includes('Warm')) {
      throw new Error(`the presets offered: ${JSON.stringify(offered)}`);
    }
    await page.getByRole('button', {name: 'Preview treatment'}).click();
    await expectText(page.locator('#ct-words'), `${one.plan.type_name}, warm (`, 'the plan of the preset chosen by name');
    await page.selectOption('#ct-channel', '/ch/1');
    const vox = await page.locator('#ct-preset option').allTextContents();
    if (vox.includes('Warm') || !vox[0].startsWith('Default for ')) throw new Error(`Vox's presets: ${JSON.stringify(vox)}`);
    log('a preset chosen by name from the channel\'s own type');

    await page.getByRole('button', {name: 'Preview', exact: true}).click();
    await visible(page.locator('#tr-plan'), 'the starting-treatment plan');
    const preview = await page.evaluate(async () => {
      const r = await fetch('/api/stage/treatment/all', {method: 'POST', headers: {'Content-Type': 'application/json'},
        body: '{}'});
      return r.json();
    });
    if (preview.plan.changes > 0) {
      await page.getByRole('button', {name: 'Apply', exact: true}).click();
      await expectText(page.locator('#tr-result'), 'Applied: starting treatments for', 'the apply');
      log(`starting treatments applied: ${preview.plan.changes} changes`);
    }
    const refused = await page.evaluate(async () => {
      const r = await fetch('/api/stage/treatment/all', {method: 'POST', headers: {'Content-Type': 'application/json'},
        body: JSON.stringify({expect: '0000000000000000'})});
      return {status: r.status, json: await r.json()};
    });
    if (refused.status !== 409 || refused.json.error !== 'the channels changed since the preview: check it again' ||
        !refused.json.plan) {
      throw new Error(`stale apply answered ${refused.status} ${JSON.stringify(refused.json)}`);
    }
    log('stale token refused with the fresh plan');

    await page.fill('#sc-note', 'first night');
    await page.getByRole('button', {name: 'Save the show'}).click();
    await expectText(page.locator('#sc-saved'), 'Saved as duo-', 'the snapshot');
    const snaps = fs.readdirSync(path.join(stageDir, 'snapshots'));
    if (!snaps.some((f) => f.startsWith('duo-'))) throw new Error(`snapshots: ${snaps}`);
    await page.screenshot({path: path.join(workDir, 'linecheck.png'), fullPage: true});
    log('show saved');
  });
}

// The peaks measured on the console's meters: the simulator's Vox plays on
// channel 1, the page listens there and sets the gain from what it heard.
async function fromTheMeters() {
  await onEngine({args: ['--read'], stage: true, band: BAND}, async ({admin, page, ready}) => {
    // A named source on channel 1: the simulator plays it near -20 dBFS.
    await sendOSC(ready.osc, [oscMessage('/ch/1/name', 'Vox')]);
    const heard = await until(() => getJSON(page, admin, '/api/stage/meters'),
      (m) => m.live && m.channels && m.channels[0].i > -40, 'Vox heard on the meters');
    // Its loudest over as long as the page listens: the simulator's signal
    // swings, and a peak is the top of that swing, not one reading.
    let loudest = heard.channels[0].i;
    for (const end = Date.now() + 4000; Date.now() < end;) {
      const m = await getJSON(page, admin, '/api/stage/meters');
      if (m.live && m.channels) loudest = Math.max(loudest, m.channels[0].i);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    log(`Vox on the meters at ${heard.channels[0].i} dBFS, at most ${loudest}`);
    let sent = null;
    page.on('request', (r) => {
      if (new URL(r.url()).pathname === '/api/stage/linecheck/gain') sent = JSON.parse(r.postData());
    });
    await page.goto(new URL('linecheck.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await waitFor(page, () => document.querySelectorAll('#lc-items tr').length === 2, null, 'two inputs listed');
    const first = await getJSON(page, admin, '/api/stage/linecheck');
    if (first.meters !== true) throw new Error(`meters: ${JSON.stringify(first.meters)}`);
    const gain = first.linecheck.items[0].gain_db;

    await page.getByRole('button', {name: 'Set gains for me'}).click();
    await visible(page.getByRole('button', {name: 'Measure Vox'}), 'Measure on the Vox row');
    if (await page.locator('input[aria-label="Peak of Vox"]').count()) throw new Error('a box to type the peak with meters');
    await checkPage(page, 'the line check with meters');
    await page.getByRole('button', {name: 'Measure Vox'}).click();
    await expectText(page.locator('#lc-result'), 'Listening to Vox on channel 1', 'listening');
    await waitFor(page, () => /^Vox(: gain | peaks at )/.test(document.querySelector('#lc-result').textContent), null,
      'the gain set from the meters');
    const words = await page.locator('#lc-result').innerText();
    if (!sent) throw new Error(`nothing sent for ${words}`);
    const peak = sent.peak_db;
    if (!words.includes(`${peak.toFixed(1)} dBFS`)) throw new Error(`the page sent ${peak}, the result says ${words}`);
    // What the simulator plays on a named input, within its swing.
    if (Math.abs(peak - loudest) > 8) throw new Error(`measured ${peak} dBFS, the meters read at most ${loudest}`);
    const step = Math.min(Math.round((-12 - peak) * 2) / 2, 12);
    const to = Math.abs(step) < 1.5 ? gain : Math.max(Math.min(gain + step, 60), -3);
    const after = await getJSON(page, admin, '/api/stage/linecheck');
    if (Math.abs(after.linecheck.items[0].gain_db - to) > 0.06) {
      throw new Error(`the console holds ${after.linecheck.items[0].gain_db} dB, not ${to}`);
    }
    log(`Vox measured at ${peak} dBFS, its gain set from ${gain} to ${to} dB`);
  });
}

run('webui_browser_linecheck', async () => {
  await main();
  await fromTheMeters();
});
