// The Stage page's source editor in a real browser, on tovanel-engine and
// the console simulator: Ana's stereo keys renamed with the console
// following (preview, save, the channel named on the simulator), then put
// back with Undo; her vocal mic given a colour of its own and its type's
// colour back. Then the rename saved while the console is held still, and
// its Put back refused: the band file is back and the console keeps the
// edit, so the form stays on Keys as the band file holds it and the Undo
// left is the console's, which gives channel 2 its name before the edit
// once the console answers. No page error and no failed request. Run by run.sh:
//   node sourceedit.js ENGINE TESTSERVER WORKDIR

'use strict';

const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor, until, readJSON, checkPage, quietThrough,
  stillFromTheWrite} = require('./harness');

const BAND = `band: Duo
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: keys
    position: {x_m: 0, y_m: 1, facing: 0}
    sources:
      - {name: Keys, kind: keyboard, stereo: true, port: LCL.3-4, channel: 2}
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
`;

async function stageInputs(page, base) {
  const view = await (await page.request.get(new URL('/api/stage', base).href)).json();
  return view.musicians.flatMap((m) => m.inputs);
}

async function choose(page, label) {
  await waitFor(page, (l) => Array.from(document.querySelectorAll('#se-source option')).some((o) => o.textContent === l),
    label, `the source ${label} to choose`);
  await page.locator('#se-source').selectOption({label});
  await page.getByRole('button', {name: 'Edit', exact: true}).click();
  await visible(page.locator('#se-form'), 'the edit form');
}

async function checkEditor(page, base) {
  await page.goto(new URL('stage.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await choose(page, 'Ana · Keys');
  await waitFor(page, () => document.getElementById('se-name').value === 'Keys', null, 'the name in the form');
  if (!(await page.locator('#se-stereo').isChecked())) throw new Error('Keys not shown as stereo');

  await page.locator('#se-name').fill('Piano');
  await page.locator('#se-console').check();
  await page.getByRole('button', {name: 'Preview'}).click();
  await expectText(page.locator('#se-lines li'), 'Its name: Keys → Piano', 'the preview line');
  await expectText(page.locator('#se-console-lines li'), 'Channel 2 named Piano', 'the console step');
  log('preview shown');

  // The save carries the band file the editor read, so one sent after a
  // console switch is refused rather than landing in the other band file.
  const saving = page.waitForRequest((r) => r.method() === 'POST' && new URL(r.url()).pathname === '/api/stage/source/edit' &&
    !new URL(r.url()).search, {timeout: STEP_MS});
  await page.getByRole('button', {name: 'Save', exact: true}).click();
  const rig = JSON.parse((await saving).postData() || '{}').rig;
  if (typeof rig !== 'string' || !rig) throw new Error(`the save sent no band file it was read from: ${JSON.stringify(rig)}`);
  await expectText(page.locator('#se-result h3'), 'Saved', 'the saved edit');
  const card = await (await page.request.get(new URL('/api/stage/channel?path=/ch/2', base).href)).json();
  if (card.label !== 'Piano') throw new Error(`channel 2 is ${JSON.stringify(card.label)} on the console, not Piano`);
  if (!(await stageInputs(page, base)).some((i) => i.name === 'Piano')) throw new Error('Piano not in the band file');
  await page.screenshot({path: path.join(workDir, 'sourceedit.png'), fullPage: true});
  log('saved with the console');

  await page.getByRole('button', {name: 'Undo'}).click();
  await expectText(page.locator('#se-undone'), 'Put back as it was.', 'the undo');
  if (!(await stageInputs(page, base)).some((i) => i.name === 'Keys')) throw new Error('Keys not back');
  const back = await (await page.request.get(new URL('/api/stage/channel?path=/ch/2', base).href)).json();
  if (back.label === 'Piano') throw new Error('channel 2 still named Piano');
  log('put back');

  await choose(page, 'Ana · Vox');
  await page.locator('#se-color').selectOption({label: 'red'});
  await page.getByRole('button', {name: 'Set color'}).click();
  await expectText(page.locator('#se-color-done'), 'Its color is red.', 'the colour set');
  let vox = (await stageInputs(page, base)).find((i) => i.name === 'Vox');
  if (!vox.own_color || vox.console_color.color !== 9) throw new Error(`Vox's colour: ${JSON.stringify(vox)}`);
  await page.locator('#se-color-done').getByRole('button', {name: 'Undo'}).click();
  await expectText(page.locator('#se-color-done'), 'Its color is back as it was.', 'the colour put back');
  vox = (await stageInputs(page, base)).find((i) => i.name === 'Vox');
  if (vox.own_color) throw new Error('Vox keeps a colour of its own');
  log('colour set and put back');
}

async function channelLabel(page, base) {
  return (await (await page.request.get(new URL('/api/stage/channel?path=/ch/2', base).href)).json()).label;
}

async function checkRefusedPutBack(page, base, sim) {
  await choose(page, 'Ana · Keys');
  await waitFor(page, () => document.getElementById('se-name').value === 'Keys', null, 'Keys in the form');
  await page.locator('#se-name').fill('Piano');
  await page.locator('#se-console').check();
  await page.getByRole('button', {name: 'Preview'}).click();
  await expectText(page.locator('#se-console-lines li'), 'Channel 2 named Piano', 'the console step again');
  const was = await channelLabel(page, base);
  const held = stillFromTheWrite(sim);
  let saved;
  try {
    saved = await quietThrough(page, sim, 'POST', '/api/stage/source/edit',
      () => page.getByRole('button', {name: 'Save', exact: true}).click());
    if (!saved.wrote || !held.still()) {
      throw new Error(`the save didn\u2019t write to the console held still: ${JSON.stringify(saved)}`);
    }
    await expectText(page.locator('#se-result h3'), 'Saved', 'the edit saved with the console still');
    const answer = page.waitForResponse((r) => r.request().method() === 'POST' &&
      new URL(r.url()).pathname === '/api/stage/source/edit/undo', {timeout: STEP_MS});
    await page.locator('#se-undo').click();
    const refused = await answer;
    if (refused.ok()) throw new Error('the Put back went through with the console still');
    await expectText(page.locator('#notice'), 'Keys is back as it was in the band file', 'the refusal');
    // The form stays on the source, as the band file now holds it.
    await waitFor(page, () => document.getElementById('se-name').value === 'Keys', null, 'the form on Keys again');
    await visible(page.locator('#se-form'), 'the edit form after the refusal');
    await waitFor(page, () => {
      const pick = /** @type {HTMLSelectElement} */ (document.getElementById('se-source'));
      return pick.selectedOptions[0] && pick.selectedOptions[0].textContent === 'Ana \u00b7 Keys';
    }, null, 'Ana \u00b7 Keys still picked');
    await expectText(page.locator('#se-console-left'), 'The console still has the edit.', 'what is left to undo');
    if (!(await stageInputs(page, base)).some((i) => i.name === 'Keys')) throw new Error('Keys not back in the band file');
    await checkPage(page, 'the source editor after a refused Put back');
  } finally {
    held.letGo();
  }
  // Its Undo is asked once the console has answered for the edit.
  const entry = saved.body.edited.entry.id;
  await until(() => readJSON(page, `/api/changes/confirmed?id=${entry}`, 'the edit confirmed'), (c) => c.confirmed === true,
    'the console answering for the edit');
  await until(() => channelLabel(page, base), (l) => l === 'Piano', 'channel 2 named Piano once the console answers');
  log('a Put back refused with the console still: the form stays on Keys');

  // The Undo left undoes the console's change, not the band file's again.
  const asked = page.waitForRequest((r) => r.method() === 'POST' && new URL(r.url()).pathname === '/api/changes/undo',
    {timeout: STEP_MS});
  await page.locator('#se-undo').click();
  await asked;
  await expectText(page.locator('#se-undone'), 'The console is put back too.', 'the console\u2019s undo');
  await until(() => channelLabel(page, base), (l) => l === was, `channel 2 named ${was} again`);
  const inputs = await stageInputs(page, base);
  if (!inputs.some((i) => i.name === 'Keys') || inputs.some((i) => i.name === 'Piano')) {
    throw new Error(`the band file after the console's undo: ${JSON.stringify(inputs.map((i) => i.name))}`);
  }
  log('the console put back by the Undo left');
}

async function main() {
  // The refused Put back is the one answer of 400 and up the test asks for.
  const expectStatus = (r) => r.status() === 422 && new URL(r.url()).pathname === '/api/stage/source/edit/undo';
  const expectConsole = (text) => /status of 422/.test(text);
  await onEngine({args: ['--read'], stage: true, band: BAND, quietAfterAWrite: true, expectStatus, expectConsole},
    async ({admin, page, sim}) => {
      await checkEditor(page, admin);
      await checkRefusedPutBack(page, admin, sim);
    });
}

run('webui_browser_sourceedit', main);
