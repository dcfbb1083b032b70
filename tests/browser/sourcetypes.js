// The Source types page in a real browser, on tovanel-engine: the list in
// board order; the order a strip drag saved, put back; a type of the user's
// own added, edited with the level calculator, refused with the server's
// words, moved up and the move undone, and deleted; the biggest built-in
// type saved whole and put back as shipped, then every built-in type; a
// put-back the server refuses said in the notice. Then, on the test server
// whose types have no file to be saved to (the engine always has one), the
// page says it is read-only and the calculator still answers. No page error and no failed request but the
// two refusals. Run by run.sh:
//   node sourcetypes.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor, until, answer} = require('./harness');

async function types(page, base) {
  const res = await page.request.get(new URL('/api/sourcetypes', base).href);
  return (await res.json()).types;
}

async function names(page) {
  return page.locator('#sty-list tr td:nth-child(3) strong').allTextContents();
}

// The list ends with WANT (the whole list when as long).
async function namesEnd(page, want, what) {
  await waitFor(page, (w) => {
    const got = Array.from(document.querySelectorAll('#sty-list tr td:nth-child(3) strong')).map((n) => n.textContent);
    return got.length >= w.length && got.slice(got.length - w.length).join('\n') === w.join('\n');
  }, want, what);
}

async function level(page, base, body) {
  const res = await page.request.post(new URL('/api/sourcetypes/level', base).href, {data: body});
  return (await res.json()).level_db;
}

function signed(db) {
  if (db === 0) return '0 dB';
  return (db > 0 ? '+' : '−') + Math.abs(db).toFixed(1) + ' dB';
}

async function status(page, text, what) {
  await expectText(page.locator('#sty-done'), text, what);
}

async function checkStrip(page, base) {
  await visible(page.locator('#sty-order-change'), 'the saved strip order');
  await expectText(page.locator('#sty-oc-words'), 'a drag on the Channel Strips', 'why the order changed');
  await expectText(page.locator('#sty-oc-before'), 'Before that it was: Snare, Kick.', 'the order before');
  await page.getByRole('button', {name: 'Put that order back'}).click();
  await status(page, 'The board order is back as it was before that change.', 'the order put back');
  await page.locator('#sty-order-change').waitFor({state: 'hidden', timeout: STEP_MS});
  const first = (await names(page)).slice(0, 2);
  if (first.join() !== 'Snare,Kick') throw new Error(`the list starts ${first}`);
  const ids = (await types(page, base)).map((t) => t.id);
  if (ids[0] !== 'snare' || ids[1] !== 'kick') throw new Error(`the store starts ${ids.slice(0, 3)}`);
  log('the strip drag order put back');
}

async function checkAddEdit(page, base) {
  await page.getByRole('button', {name: 'Add a type'}).click();
  await visible(page.locator('#sty-editor'), 'the editor');
  await page.locator('#sty-name').fill('Theremin');
  await page.locator('#sty-group').selectOption('other');
  await page.locator('#sty-color').selectOption({label: 'purple'});
  await page.locator('#sty-crest').fill('10');
  await page.locator('#sty-lc-mode').selectOption({label: 'On'});
  await page.locator('#sty-lc-hz').fill('120');
  await page.getByRole('button', {name: 'Save', exact: true}).click();
  await status(page, 'Theremin is saved.', 'the new type');
  await namesEnd(page, ['Theremin'], 'Theremin last in the list');
  let t = (await types(page, base)).find((x) => x.id === 'theremin');
  if (!t || t.color.color !== 12 || t.group !== 'other' || t.crest_db !== 10 ||
      JSON.stringify(t.treatment) !== JSON.stringify({low_cut: {on: true, hz: 120}})) {
    throw new Error(`Theremin stored as ${JSON.stringify(t)}`);
  }
  log('added');

  await page.getByRole('button', {name: 'Edit Theremin'}).click();
  await waitFor(page, () => document.getElementById('sty-name').value === 'Theremin', null, 'the name in the editor');
  await page.locator('#sty-about').fill('A hand-waved oscillator');
  await page.locator('#sty-comp-mode').selectOption({label: 'On'});
  await page.locator('#sty-comp-threshold').fill('-40');
  await page.locator('#sty-comp-ratio').fill('4');
  await page.locator('#sty-comp-makeup').fill('0');
  const treatment = {low_cut: {on: true, hz: 120}, comp: {on: true, threshold_db: -40, ratio: 4, makeup_db: 0}};
  const raw = await level(page, base, {treatment, crest_db: 10, balance: false});
  if (raw === 0) throw new Error('the compressor should change the level');
  await page.getByRole('button', {name: 'Work out the level'}).click();
  await expectText(page.locator('#sty-level'), 'Level change: ' + signed(raw), 'the level');
  await page.getByRole('button', {name: 'Set the make-up to keep the level'}).click();
  const kept = await level(page, base, {treatment, crest_db: 10, balance: true});
  await expectText(page.locator('#sty-level'), 'Level change: ' + signed(kept), 'the balanced level');
  const makeup = Number(await page.locator('#sty-comp-makeup').inputValue());
  if (!(makeup > 0)) throw new Error(`the make-up is ${makeup} after balancing`);
  log(`level ${raw} dB, ${kept} dB with ${makeup} dB make-up`);

  // The server's own words when it refuses.
  await page.locator('#sty-lc-hz').fill('5');
  await page.getByRole('button', {name: 'Save', exact: true}).click();
  await expectText(page.locator('#sty-form-error'), 'the low cut is 20 to 2000 Hz', 'the refusal');
  await page.locator('#sty-lc-hz').fill('120');
  await page.getByRole('button', {name: 'Save', exact: true}).click();
  await status(page, 'Theremin is saved.', 'the edit');
  // The add left the same words in the status: the edit is done once the
  // stored type carries it.
  t = await until(async () => (await types(page, base)).find((x) => x.id === 'theremin'),
    (x) => x && x.about === 'A hand-waved oscillator', 'the edit stored');
  if (t.about !== 'A hand-waved oscillator' || !t.treatment.comp || t.treatment.comp.makeup_db !== makeup) {
    throw new Error(`Theremin edited to ${JSON.stringify(t)}`);
  }
  log('edited');
}

async function checkMove(page, base) {
  const before = await names(page);
  await page.getByRole('button', {name: 'Move Theremin up'}).click();
  await status(page, 'Theremin moved up.', 'the move');
  await namesEnd(page, ['Theremin', before[before.length - 2]], 'Theremin one up');
  await page.locator('#sty-done').getByRole('button', {name: 'Undo'}).click();
  await status(page, 'The order is back as it was.', 'the move undone');
  await namesEnd(page, before, 'the order as before');
  const ids = (await types(page, base)).map((t) => t.id);
  if (ids[ids.length - 1] !== 'theremin') throw new Error(`the store ends ${ids.slice(-2)}`);
  log('moved and put back');
}

async function checkBuiltin(page, base) {
  // Speech carries the most presets: the whole type goes back when saved.
  await page.getByRole('button', {name: 'Edit Speech mic'}).click();
  await waitFor(page, () => document.getElementById('sty-name').value === 'Speech mic', null, 'Speech in the editor');
  await page.locator('#sty-lit').check();
  await page.getByRole('button', {name: 'Save', exact: true}).click();
  await status(page, 'Speech mic is saved.', 'the built-in type saved');
  const speech = (await types(page, base)).find((x) => x.id === 'speech');
  if (!speech.color.lit || !speech.changed || speech.presets.length < 2) {
    throw new Error(`Speech stored as ${JSON.stringify(speech).slice(0, 300)}`);
  }
  await page.getByRole('button', {name: 'Put back Speech mic'}).click();
  await answer(page, 'Put Speech mic back as Tovanel ships it?', 'Put it back');
  await status(page, 'Speech mic is back as Tovanel ships it.', 'Speech put back');
  if ((await types(page, base)).find((x) => x.id === 'speech').changed) throw new Error('Speech still changed');
  log('a built-in type saved and put back');
}

// Snare still leads from the strip order; putting every built-in type back
// puts Kick first again and keeps the user's own after them.
async function checkResetAll(page, base) {
  await page.getByRole('button', {name: 'Put back Tovanel’s own types'}).click();
  const asked = await answer(page, 'Put every one of Tovanel’s own types back as shipped, in their order?', 'Put them back');
  if (!asked.includes('Your own types stay, after them.')) throw new Error(`asked ${JSON.stringify(asked)}`);
  await status(page, 'Tovanel’s own types are back as shipped.', 'every built-in type put back');
  await expectText(page.locator('#sty-list tr').first(), 'Kick', 'Kick first again');
  const ids = (await types(page, base)).map((t) => t.id);
  if (ids[0] !== 'kick' || ids[ids.length - 1] !== 'theremin') throw new Error(`the store holds ${ids}`);
  log('every built-in type put back');
}

async function checkDelete(page, base) {
  // A no keeps it; a yes deletes it.
  await page.getByRole('button', {name: 'Delete Theremin'}).click();
  await answer(page, 'Delete Theremin?', 'Cancel');
  if (!(await types(page, base)).some((x) => x.id === 'theremin')) throw new Error('Theremin went on a no');
  await page.getByRole('button', {name: 'Delete Theremin'}).click();
  await answer(page, 'Delete Theremin?', 'Delete');
  await status(page, 'Theremin is deleted.', 'the delete');
  await waitFor(page, () => !Array.from(document.querySelectorAll('#sty-list tr')).some((r) => r.dataset.id === 'theremin'),
    null, 'Theremin gone from the list');
  if ((await types(page, base)).some((x) => x.id === 'theremin')) throw new Error('Theremin still stored');
  log('deleted');
}

// A change the server refuses says why at the top of the page: the saved
// order goes away between showing it and asking to put it back.
async function checkRefusedUndo(page, base, orderFile) {
  saveStripOrder(orderFile, ['kick', 'snare']);
  await page.reload({waitUntil: 'load', timeout: STEP_MS});
  await visible(page.locator('#sty-order-change'), 'the saved strip order again');
  fs.rmSync(orderFile);
  await page.getByRole('button', {name: 'Put that order back'}).click();
  await expectText(page.locator('#notice'), 'there\'s no order change to put back', 'the refusal in the notice');
  log('a refused change said why');
}

function saveStripOrder(file, before) {
  const at = new Date().toISOString().replace(/\.\d+Z$/, 'Z');
  fs.writeFileSync(file, JSON.stringify({before, at, why: 'a drag on the Channel Strips'}));
}

async function checkReadOnly(page, base) {
  await page.goto(new URL('sourcetypes.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await visible(page.locator('#sty-readonly'), 'the read-only words');
  await expectText(page.locator('#sty-readonly'), 'can’t be saved on this Tovanel', 'the read-only words');
  await expectText(page.locator('#sty-list tr').first(), 'Kick', 'Kick first');
  for (const name of ['Add a type', 'Put back Tovanel’s own types', 'Move Snare up']) {
    if (!(await page.getByRole('button', {name}).isDisabled())) throw new Error(`${name} can be pressed`);
  }
  await page.getByRole('button', {name: 'Look at Kick'}).click();
  await visible(page.locator('#sty-editor'), 'the editor');
  if (!(await page.getByRole('button', {name: 'Save', exact: true}).isDisabled())) throw new Error('Save can be pressed');
  const kick = (await types(page, base))[0];
  const want = await level(page, base, {treatment: kick.treatment, crest_db: kick.crest_db, balance: false});
  await page.getByRole('button', {name: 'Work out the level'}).click();
  await expectText(page.locator('#sty-level'), 'Level change: ' + signed(want), 'the level of Kick');
  await page.screenshot({path: path.join(workDir, 'sourcetypes-readonly.png'), fullPage: true});
  log('read-only');
}

async function main() {
  const refused = (r) => r.status() === 422 && r.request().method() === 'POST' &&
    (r.url().endsWith('/api/sourcetypes') || r.url().endsWith('/api/sourcetypes/order/undo'));
  const said = (text) => text.includes('status of 422');
  await onEngine({stage: true, expectStatus: refused, expectConsole: said}, async ({admin, page, stageDir}) => {
    // A strip drag saved the order before it: Snare, then Kick.
    const orderFile = path.join(stageDir, 'source-types.json.order-before.json');
    saveStripOrder(orderFile, ['snare', 'kick']);
    await page.goto(new URL('sourcetypes.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await expectText(page.locator('#sty-list tr'), 'Kick', 'the list');
    const shown = await names(page);
    if (shown.length !== 24 || shown[0] !== 'Kick') throw new Error(`the list shows ${shown}`);
    await checkStrip(page, admin);
    await checkAddEdit(page, admin);
    await checkMove(page, admin);
    await checkBuiltin(page, admin);
    await checkResetAll(page, admin);
    await checkDelete(page, admin);
    await page.screenshot({path: path.join(workDir, 'sourcetypes.png'), fullPage: true});
    await checkRefusedUndo(page, admin, orderFile);
  });
  await onEngine({stage: true, args: ['--fixed-types']}, async ({admin, page}) => {
    await checkReadOnly(page, admin);
  });
}

run('webui_browser_sourcetypes', main);
