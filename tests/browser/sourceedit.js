// The Stage page's source editor in a real browser, on tovanel-engine and
// the console simulator: Ana's stereo keys renamed with the console
// following (preview, save, the channel named on the simulator), then put
// back with Undo; her vocal mic given a colour of its own and its type's
// colour back. No page error and no failed request. Run by run.sh:
//   node sourceedit.js ENGINE TESTSERVER WORKDIR

'use strict';

const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor} = require('./harness');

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

async function main() {
  await onEngine({args: ['--read'], stage: true, band: BAND}, async ({admin, page}) => {
    await checkEditor(page, admin);
  });
}

run('webui_browser_sourceedit', main);
