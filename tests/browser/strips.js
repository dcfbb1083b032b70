// The Channel Strips page and the patch bay's USB tape in a real browser:
// starts tovanel-engine on the console simulator with a band file of two
// inputs, waits for the first full read, gives the
// bass its source type's default treatment through the line check's route,
// and in the system Chromium, headless: opens Channel strips from the
// navigation of the Line check page and finds every input in line-check
// order with its type and the bass on the preset it matches; drags the
// bass strip before the vocal in the row of strips, reads the preview (who
// goes silent), moves the channels on the console and takes the move back
// with Undo; makes room for the bass in the balance dialog ("Make room for
// it"), whose preview lists the dip in the vocal's EQ that the apply then
// writes, where it once said "Nothing to change"; then says house music
// comes from the Mac and finds
// the MAC USB tape on the patch bay. Both pages fit a 390 px phone and
// pass axe-core, the strips page also with the move's preview open and
// with 60-letter names, broken to fit with every button in reach. Run by
// run.sh:
//   node strips.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, onEngine, expectText, waitFor, until, checkPage, LCL_DUO: BAND, navLink, sendOSC, oscMessage,
  simNumber} = require('./harness');
const {LONG_BAND, LONG_PLAYER, LONG_INPUT, expectInReach} = require('./longnames');

// The duo as a band and a player each named one 60-letter word, the
// player's input one too.
const LONG_BAND_FILE = BAND.replace('band: Duo', `band: ${LONG_BAND}`).replace('name: Ana', `name: ${LONG_PLAYER}`)
  .replace('name: Vox', `name: ${LONG_INPUT}`);

// The long names on a phone: the strips' names and the table's break to
// fit, every button stays on the screen, and the page passes axe-core.
async function longNames(page, admin) {
  await page.setViewportSize({width: 390, height: 844});
  await page.goto(new URL('strips.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#cs-band'), LONG_BAND, 'the long band name');
  await expectText(page.locator('#cs-row li').first(), LONG_INPUT, 'the first strip');
  await expectText(page.locator('#cs-strips tbody tr').first(), LONG_PLAYER, 'the first row');
  await expectInReach(page, 'main button, main select', 'the Channel strips page');
  await checkPage(page, 'the Channel strips page with 60-letter names');
  log('Channel strips: 60-letter names break to fit, every button in reach');
}

async function post(page, url, body) {
  return page.evaluate(async ({url, body}) => {
    const r = await fetch(url, {method: 'POST', headers: {'Content-Type': 'application/json'}, body});
    return {status: r.status, json: await r.json()};
  }, {url, body: JSON.stringify(body)});
}

async function main() {
  await onEngine({args: ['--read'], stage: true, band: BAND}, async ({admin, page, ready}) => {
    await page.goto(new URL('linecheck.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    const plan = await post(page, '/api/stage/treatment', {path: '/ch/2', preset: 'default'});
    if (plan.status !== 200) throw new Error(`treatment plan: ${JSON.stringify(plan.json)}`);
    if (plan.json.plan.changes > 0) {
      const done = await post(page, '/api/stage/treatment', {path: '/ch/2', preset: 'default', expect: plan.json.plan.token});
      if (done.status !== 200) throw new Error(`treatment apply: ${JSON.stringify(done.json)}`);
    }
    log('Bass on its default treatment');

    await (await navLink(page, 'Channel strips')).click();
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

    // Both faders up, so the vocal is heard and has an EQ to make room in.
    await sendOSC(ready.osc, [oscMessage('/ch/1/fdr', 0), oscMessage('/ch/2/fdr', 0)]);
    const body = {set: 'band', target: ['/ch/2'], delta_db: 3, keep_loudness: false, carve: true, measure: false, reset: false};
    // Until the engine has read the faders up, the planner refuses (422):
    // asked outside the page, so that a refusal waited out is no page's.
    const planned = await until(async () => (await (await page.request.post(new URL('/api/stage/rebalance', admin).href,
      {data: body})).json()).plan, (p) => p && p.changes.length > 0, 'a dip planned');
    await page.locator('tr[data-id="Bass@LCL.2"]').getByRole('button', {name: 'Balance Bass'}).click();
    await page.locator('#bl-carve').check();
    await expectText(page.locator('#bl-moves li'), ' · EQ band ', 'the dip previewed');
    const listed = await page.locator('#bl-moves li').allTextContents();
    for (const line of planned.lines) {
      if (!listed.includes(line)) throw new Error(`the preview ${JSON.stringify(listed)} leaves out ${line}`);
    }
    if (listed.includes('Nothing to change')) throw new Error(`the preview: ${JSON.stringify(listed)}`);
    await checkPage(page, 'the balance dialog making room');
    await page.locator('#bl-go').click();
    await expectText(page.locator('#bl-result'), 'Make room for ', 'the room made');
    for (const c of planned.changes) {
      await until(() => simNumber(ready.osc, c.path), (v) => v !== null && Math.abs(v - c.value) <= Math.max(0.05, Math.abs(c.value) * 0.005),
        `the simulator's ${c.path} at the previewed ${c.value}`);
    }
    log(`room made for the bass: ${planned.lines.join('; ')}`);

    const order = async () => (await (await page.request.get(new URL('/api/stage/strips', admin).href)).json())
      .strips.map((s) => `${s.input.name}:${s.input.channel}`).join();
    const from = await page.locator('#cs-row button[data-id="Bass@LCL.2"]').boundingBox();
    const to = await page.locator('#cs-row button[data-id="Vox@LCL.1"]').boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, {steps: 5});
    await page.mouse.move(to.x + 4, to.y + to.height / 2, {steps: 3});
    await page.mouse.up();
    await expectText(page.locator('#cs-move-lines li'), 'Bass: channel 2 \u2192 1', 'the move previewed');
    await expectText(page.locator('#cs-move-silent'), 'while they move: ', 'who goes silent');
    await checkPage(page, 'Channel strips with the move previewed');
    await page.getByRole('button', {name: 'Move the channels'}).click();
    await expectText(page.locator('#cs-result'), 'Channel strips reordered', 'the move made');
    await waitFor(page, () => document.querySelector('#cs-strips tbody tr strong')?.textContent === 'Bass', null, 'the bass first');
    if ((await order()) !== 'Bass:1,Vox:2') throw new Error(`after the move: ${await order()}`);
    log('the bass moved to channel 1');
    await page.locator('#cs-result').getByRole('button', {name: 'Undo'}).click();
    await expectText(page.locator('#cs-result'), 'The channels are back where they were.', 'the move undone');
    await waitFor(page, () => document.querySelector('#cs-strips tbody tr strong')?.textContent === 'Vox', null, 'the vocal first again');
    if ((await order()) !== 'Vox:1,Bass:2') throw new Error(`after the undo: ${await order()}`);
    log('the move undone');

    const house = await post(page, '/api/mac/house', {on: true});
    if (house.status !== 200) throw new Error(`house music from the Mac: ${JSON.stringify(house.json)}`);
    await (await navLink(page, 'Patch Bay')).click();
    await page.waitForURL(/patchbay\.html$/, {timeout: STEP_MS});
    await expectText(page.locator('#local tbody tr[data-port="USB"]'), 'MAC USB', 'the USB tape');
    await expectText(page.locator('#local tbody tr[data-port="USB"]'), 'house music', 'what the USB link is for');
    await expectText(page.locator('#local tbody tr[data-port="USB"]'), 'the Mac\'s sound arrives on USB 1–2', 'its words');
    await checkPage(page, 'Patch Bay');
    log('the patch bay shows the MAC USB tape');
  });
  await onEngine({args: ['--read'], stage: true, band: LONG_BAND_FILE}, async ({admin, page}) => longNames(page, admin));
}

run('webui_browser_strips', main);
