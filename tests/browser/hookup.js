// The Hook-up page in a real browser: starts tovanel-engine on the console
// simulator (its card is a WING-LIVE) with a band file of two players, waits
// for the first full read, loads hookup.html in the system Chromium,
// headless, and works it as the crew would: both players are listed with
// their inputs, one input is ticked and the count follows; Bo's matrix in the
// band file is offered to the sound tech as his, not free; the sound tech is
// previewed and set up as one journal entry and kept in the band file; the
// virtual soundcheck lists the tracks and sets up the card, and the console
// is switched to the card's playback and back. A stale same-size plan is
// refused with the fresh plan. Run by run.sh:
//   node hookup.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, log, run, onEngine, STEP_MS, expectText, waitFor} = require('./harness');

const BAND = `band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    position: {x_m: -1, y_m: 1}
    sources:
      - {name: Vox, kind: vocal-mic, mic: SM58, port: LCL.1, channel: 1}
  - name: Bo
    position: {x_m: 1.5, y_m: 3}
    monitor: {type: iem, mix: Bo.IEM, path: /mtx/4}
    sources:
      - {name: Bass, kind: di, port: LCL.2, channel: 2}
`;

async function post(page, route, body) {
  return page.evaluate(async ([route, body]) => {
    const r = await fetch(route, {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)});
    return {status: r.status, json: await r.json()};
  }, [route, body]);
}

async function main() {
  const opts = {
    args: ['--read'],
    stage: true,
    band: BAND,
    expectConsole: (text) => /status of 409/.test(text),
    expectStatus: (r) => r.status() === 409 && new URL(r.url()).pathname === '/api/stage/tech',
  };
  await onEngine(opts, async ({admin, page, stageDir}) => {
    await page.goto(new URL('hookup.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    if ((await page.title()) !== 'Hook-up · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
    await waitFor(page, () => document.querySelectorAll('#hu-people [data-person]').length === 2, null, 'two players');
    await expectText(page.locator('#hu-count'), '0 of 2 hooked up', 'the count');
    await expectText(page.locator('[data-person="Ana"] .hint'), 'front, stage right', 'where Ana stands');
    await page.fill('#hu-by', 'Kim');
    await page.locator('li[data-id="Vox@LCL.1"] input[type="checkbox"]').check();
    await expectText(page.locator('#hu-count'), '1 of 2 hooked up', 'the tick counted');
    log('Vox ticked');

    // Bo's in-ears are matrix 4 in the band file, unnamed on the console:
    // his, never offered to the tech as free.
    await waitFor(page, () => {
      const o = document.querySelector('#st-path option[value="/mtx/4"]');
      return !!o && o.textContent === "Monitor mix 4 (Bo's in-ears)";
    }, null, "Bo's matrix in the tech's choice");
    await page.fill('#st-name', 'Sam');
    await page.locator('input[name="st-hears"][value="main"]').check();
    await page.locator('#st-outputs input[value="AUX.2"]').check();
    await page.getByRole('button', {name: 'Preview', exact: true}).click();
    await expectText(page.locator('#st-lines li'), 'Aux out 2 carries the headphone feed (left)', 'the tech plan');
    await page.getByRole('button', {name: 'Set up the sound tech'}).click();
    await expectText(page.locator('#st-result'), 'Applied: set up the sound tech (Sam)', 'the tech apply');
    const band = fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8');
    if (!/tech:/.test(band) || !/AUX\.2/.test(band)) throw new Error(`band file:\n${band}`);
    await waitFor(page, () => !!document.querySelector('[data-person="Sam"]'), null, 'the tech on the sheet');
    log('sound tech set up and on the sheet');

    // A plan of the same size, reviewed on other changes: refused by its token.
    const seen = await post(page, '/api/stage/tech?preview=1', {name: 'Sam', hears: 'main', outputs: ['AUX.3']});
    const stale = await post(page, '/api/stage/tech', {name: 'Sam', hears: 'main', outputs: ['AUX.4'],
      expect: seen.json.plan.changes.length, token: seen.json.plan.token});
    if (stale.status !== 409 || stale.json.error !== 'the console or band file changed since you looked: review the changes again' ||
        !stale.json.plan) {
      throw new Error(`stale apply answered ${stale.status} ${JSON.stringify(stale.json)}`);
    }
    log('stale same-size plan refused');

    await waitFor(page, () => document.querySelectorAll('#vs-tracks tr').length === 2, null, 'two card tracks');
    await page.getByRole('button', {name: 'Set up the card'}).click();
    await expectText(page.locator('#vs-result'), 'Applied: virtual soundcheck', 'the card set-up');
    await page.getByRole('button', {name: 'Play back from the card'}).click();
    await expectText(page.locator('#vs-result'), 'Applied: playback from the card', 'playback');
    await page.getByRole('button', {name: 'Back to the live inputs'}).click();
    await expectText(page.locator('#vs-result'), 'Applied: live inputs', 'live again');
    await page.screenshot({path: path.join(workDir, 'hookup.png'), fullPage: true});
    log('virtual soundcheck set up and switched');
  });
}

run('webui_browser_hookup', main);
