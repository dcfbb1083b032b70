// The band chooser in a real browser: starts tovanel-engine on the
// console simulator with its stage stores in a fresh folder and no band
// file, loads bands.html in the system Chromium, headless, and works it as
// a person would: a draft from the console put on stage, a band built from
// two players (the preview's counts first), the same name built again
// refused and then replaced, a second band built and the first one put
// back on stage from the list. No page error, no failed request but the
// one refusal. Run by run.sh:
//   node bands.js ENGINE TESTSERVER WORKDIR

'use strict';

const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor} = require('./harness');

async function main() {
  let taken = 0;
  const opts = {
    args: ['--read'],
    stage: true,
    expectConsole: (text) => /status of 409/.test(text),
    expectStatus: (r) => r.status() === 409 && new URL(r.url()).pathname === '/api/stage/build' && ++taken === 1,
  };
  await onEngine(opts, async ({admin, page, stageDir}) => {
    await page.goto(new URL('bands.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    if ((await page.title()) !== 'Band · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
    await visible(page.locator('#no-acts'), 'the empty list');
    await expectText(page.locator('#current'), 'No band file is on stage yet.', 'nothing on stage');

    await page.locator('#draft-name').fill('  Rock & Roll ');
    await page.getByRole('button', {name: 'Draft it'}).click();
    const drafted = path.join(stageDir, 'bands', 'rock-roll', 'rock-roll.yaml');
    await expectText(page.locator('#notice'), `Drafted and on stage: ${drafted}`, 'the draft');
    await expectText(page.locator('#current'), drafted, 'the draft on stage');
    log('drafted from the console');

    await page.locator('#build-band').fill('Duo');
    await page.getByRole('textbox', {name: 'Name of player 1'}).fill('Ana');
    await page.getByRole('combobox', {name: 'What player 1 plays'}).selectOption('bass');
    await page.getByRole('button', {name: 'Add a player'}).click();
    await page.getByRole('textbox', {name: 'Name of player 2'}).fill('Ben');
    await page.getByRole('combobox', {name: 'What player 2 plays'}).selectOption('vocals');
    await page.getByRole('button', {name: 'Preview'}).click();
    await expectText(page.locator('#build-preview'), '2 channels on 2 inputs', 'the preview counts');
    await page.getByRole('button', {name: 'Build and put on stage'}).click();
    const duo = path.join(stageDir, 'bands', 'duo', 'duo.yaml');
    await expectText(page.locator('#notice'), `Built and on stage: ${duo}`, 'the build');
    await waitFor(page, (p) => !!document.querySelector(`#act-rows tr[data-path="${p}"][aria-current]`), duo, 'Duo listed on stage');

    await page.getByRole('button', {name: 'Build and put on stage'}).click();
    await expectText(page.locator('#notice'), `a band with that name exists: ${duo}`, 'the name taken');
    await page.getByRole('button', {name: 'Replace it'}).click();
    await expectText(page.locator('#notice'), `Built and on stage: ${duo}`, 'the replacement');
    if (taken !== 1) throw new Error(`${taken} refusals of the build, not 1`);
    log('built, refused by name, replaced');

    await page.locator('#build-band').fill('Trio');
    await page.getByRole('button', {name: 'Build and put on stage'}).click();
    const trio = path.join(stageDir, 'bands', 'trio', 'trio.yaml');
    await expectText(page.locator('#notice'), `Built and on stage: ${trio}`, 'the second build');
    await page.getByRole('button', {name: 'Put on stage: Duo'}).click();
    await expectText(page.locator('#current'), `On stage: ${duo}`, 'Duo back on stage');
    const bands = await (await page.request.get(new URL('/api/stage/bands', admin).href)).json();
    if (bands.current !== duo) throw new Error(`on stage: ${JSON.stringify(bands.current)}`);
    log(`acts: ${bands.candidates.map((c) => c.band).join(', ')}`);
    await page.screenshot({path: path.join(workDir, 'bands.png'), fullPage: true});
  });
}

run('webui_browser_bands', main);
