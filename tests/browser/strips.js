// The Channel Strips page and the patch bay's USB tape in a real browser:
// starts tovanel-engine on the console simulator with a band file of two
// inputs, waits for the first full read, gives the
// bass its source type's default treatment through the line check's route,
// and in the system Chromium, headless: opens Channel strips from the
// navigation of the Line check page and finds every input in line-check
// order with its type and the bass on the preset it matches; then says house music comes from the Mac and finds
// the MAC USB tape on the patch bay. Both pages fit a 390 px phone and
// pass axe-core. Run by run.sh:
//   node strips.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, onEngine, expectText, waitFor, checkPage, LCL_DUO: BAND} = require('./harness');

async function post(page, url, body) {
  return page.evaluate(async ({url, body}) => {
    const r = await fetch(url, {method: 'POST', headers: {'Content-Type': 'application/json'}, body});
    return {status: r.status, json: await r.json()};
  }, {url, body: JSON.stringify(body)});
}

async function main() {
  await onEngine({args: ['--read'], stage: true, band: BAND}, async ({admin, page}) => {
    await page.goto(new URL('linecheck.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    const plan = await post(page, '/api/stage/treatment', {path: '/ch/2', preset: 'default'});
    if (plan.status !== 200) throw new Error(`treatment plan: ${JSON.stringify(plan.json)}`);
    if (plan.json.plan.changes > 0) {
      const done = await post(page, '/api/stage/treatment', {path: '/ch/2', preset: 'default', expect: plan.json.plan.token});
      if (done.status !== 200) throw new Error(`treatment apply: ${JSON.stringify(done.json)}`);
    }
    log('Bass on its default treatment');

    await page.getByRole('link', {name: 'Channel strips'}).click();
    await page.waitForURL(/strips\.html$/, {timeout: STEP_MS});
    if ((await page.title()) !== 'Channel strips · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
    await waitFor(page, () => document.querySelectorAll('#cs-strips tbody tr').length === 2, null, 'two strips');
    const names = await page.locator('#cs-strips tbody tr td strong').allTextContents();
    if (names.join() !== 'Vox,Bass') throw new Error(`strips in the order ${names}`);
    const strips = await (await page.request.get(new URL('/api/stage/strips', admin).href)).json();
    const bass = strips.strips[1];
    if (!bass.preset || !bass.channel) throw new Error(`the bass strip: ${JSON.stringify(bass)}`);
    const preset = (strips.types[bass.type].presets || []).find((p) => p.id === bass.preset);
    const shown = bass.preset === 'default' ? 'default for' : preset.name;
    await expectText(page.locator('tr[data-id="Bass@LCL.2"] td.preset'), shown, 'the bass on its preset');
    if (!strips.types[strips.strips[1].type]) throw new Error(`the bass's type is not among ${Object.keys(strips.types)}`);
    await checkPage(page, 'Channel strips');
    log('strips listed with their presets');

    const house = await post(page, '/api/mac/house', {on: true});
    if (house.status !== 200) throw new Error(`house music from the Mac: ${JSON.stringify(house.json)}`);
    await page.getByRole('link', {name: 'Patch bay'}).click();
    await page.waitForURL(/patchbay\.html$/, {timeout: STEP_MS});
    await expectText(page.locator('#local tbody tr[data-port="USB"]'), 'MAC USB', 'the USB tape');
    await expectText(page.locator('#local tbody tr[data-port="USB"]'), 'house music', 'what the USB link is for');
    await expectText(page.locator('#local tbody tr[data-port="USB"]'), 'the Mac\'s sound arrives on USB 1–2', 'its words');
    await checkPage(page, 'Patch bay');
    log('the patch bay shows the MAC USB tape');
  });
}

run('webui_browser_strips', main);
