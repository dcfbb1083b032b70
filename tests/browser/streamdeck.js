// The Stream Deck page in a real browser: starts tovanel-engine on the
// console simulator with a band of one singer, opens the page from the
// navigation, chooses the listener, reads what the page will hold, downloads
// the Companion file and reads it (schema version 4, GO at row 0, column 0
// sent to the listener's own address, the singer's Lead button posting her
// input to the lead route of the address the browser used), then opens the
// guide from the page. The page fits a 390 px phone and a 1440 px desk
// without sideways scroll and passes axe-core. Run by run.sh:
//   node streamdeck.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, checkPage, navHere} = require('./harness');

const BAND = `band: Duo
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
  - name: Bo
    role: guitar
    position: {x_m: 2, y_m: 1, facing: 0}
    sources:
      - {name: Gtr, kind: di, port: LCL.2, channel: 2}
`;

async function main() {
  await onEngine({band: BAND}, async ({admin, page}) => {
    await page.setViewportSize({width: 1440, height: 900});
    const view = await (await fetch(new URL('api/streamdeck', admin))).json();
    const foh = view.listeners.find((l) => l.name === 'foh');
    if (!foh || !foh.address) throw new Error(`no foh listener: ${JSON.stringify(view.listeners)}`);

    // ---- Reached from the navigation ----
    await page.goto(admin, {waitUntil: 'load', timeout: STEP_MS});
    await page.locator('nav a[href="streamdeck.html"]').first().evaluate((a) => a.click());
    await page.waitForURL(/streamdeck\.html/, {timeout: STEP_MS});
    if ((await page.title()) !== 'Stream Deck · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
    await navHere(page, 'Stream Deck', 'the navigation');

    // ---- The listener and what the page will hold ----
    await page.getByLabel('The listener Companion sends to').selectOption('foh');
    await expectText(page.locator('#sd-aim'), `The buttons send OSC to ${foh.address} on port `, 'the aim');
    const rows = page.locator('#sd-rows li');
    await expectText(rows, 'GO and Back step the macro cue list', 'row 1');
    await expectText(rows, 'Lead Ana', 'row 3');
    if ((await rows.count()) !== 4) throw new Error(`${await rows.count()} rows`);
    await checkPage(page, 'the Stream Deck page');

    // ---- The download ----
    const [download] = await Promise.all([
      page.waitForEvent('download', {timeout: STEP_MS}),
      page.getByRole('button', {name: 'Download tovanel.companionconfig'}).click(),
    ]);
    if (download.suggestedFilename() !== 'tovanel.companionconfig') {
      throw new Error(`download named ${JSON.stringify(download.suggestedFilename())}`);
    }
    const file = path.join(workDir, 'streamdeck.companionconfig');
    await download.saveAs(file);
    const text = fs.readFileSync(file, 'utf8');
    const cfg = JSON.parse(text);
    if (cfg.version !== 4 || cfg.type !== 'page') throw new Error(`version ${cfg.version}, type ${cfg.type}`);
    const button = (row, col) => cfg.page.controls[row][col];
    const action = (row, col) => button(row, col).steps['0'].action_sets.down[0];
    if (button('0', '0').style.text !== 'GO') throw new Error(`row 0, column 0: ${JSON.stringify(button('0', '0').style)}`);
    if (action('0', '0').options.path !== '/proxy/macro/go') throw new Error(JSON.stringify(action('0', '0')));
    const osc = cfg.instances[action('0', '0').instance];
    if (osc.label !== 'TovanelOSC' || osc.config.host !== foh.address) throw new Error(JSON.stringify(osc));
    const lead = action('2', '0');
    if (button('2', '0').style.text !== 'Lead\\nAna') throw new Error(JSON.stringify(button('2', '0').style));
    if (lead.options.url !== new URL('api/stage/lead', admin).href || lead.options.body !== '{"path":"/ch/1"}') {
      throw new Error(`the lead button: ${JSON.stringify(lead)}`);
    }
    if (cfg.page.controls['2']['1']) throw new Error('a lead button for the guitar');
    if (text.endsWith('\n')) throw new Error('a trailing newline');
    await expectText(page.locator('#sd-message'), 'Downloaded tovanel.companionconfig', 'the line after the download');
    log('the Companion file: version 4, GO first, the lead over HTTP');

    // ---- The guide ----
    await page.getByRole('link', {name: 'Read the guide'}).click();
    await page.waitForURL(/\/guides\/streamdeck-companion$/, {timeout: STEP_MS});
    await visible(page.locator('h1', {hasText: 'A Stream Deck for the show, with Bitfocus Companion'}), 'the guide');
    await expectText(page.locator('code'), 'tov_countdown', 'the guide');
  });
}

run('webui_browser_streamdeck', main);
