// The Stage page in a real browser: starts tovanel-engine on the console
// simulator with a band file in a fresh folder, waits for the first full
// read, loads stage.html in the system Chromium, headless, and reads it as
// a sound tech would: the band and its people with their channels, one
// input without a channel, the level of channel 1 from the simulator's
// meters, the card of channel 1 with its tips, the stage plot printed on
// A4, and the plot's gear: two wedges added from the page, one edited, one
// taken off, the band file read after each; a change sent from a list
// another browser changed since is refused, keeps what was typed, and goes
// to the same wedge once sent again; an edit of a wedge another page took
// off, with a new piece added since, is refused as removed and leaves the
// new piece as it was; gear written into the band file by hand without
// ids, with a piece written above the one being edited before its save,
// takes the edit sent again on the one edited, never the one above. A
// band file of 60-letter names on a phone: every name breaks to fit, the
// page head's, the inputs' and the gear's buttons stay on the screen. The
// engine's own answers back the page: the card's label is the one GET
// /api/stage/channel gives. No page error and no failed request. Run by
// run.sh:
//   node stage.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor, checkPage} = require('./harness');
const {LONG_BAND, LONG_PLAYER, LONG_INPUT, expectInReach} = require('./longnames');

const BAND = `band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    voice: female
    position: {x_m: 0, y_m: 1, facing: 0}
    monitor: {type: iem}
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
      - {name: Spare, kind: di, port: LCL.2}
`;

async function checkStage(page, base) {
  await page.goto(new URL('stage.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  if ((await page.title()) !== 'Stage · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
  await expectText(page.locator('#band'), 'Trio', 'the band name');
  await expectText(page.locator('#people'), '1', 'the people count');
  const rows = page.locator('#inputs tbody tr');
  await visible(rows, 'the input rows');
  if ((await rows.count()) !== 2) throw new Error(`${await rows.count()} input rows, not 2`);
  await expectText(rows.nth(1), 'no channel', 'the input without a channel');
  log('band and inputs shown');
  // The engine reads the simulator's meters: channel 1's level shows, and
  // no note says they are missing.
  if ((await page.locator('#inputs td.level[data-ch="1"]').count()) !== 1) throw new Error('no level cell for channel 1');
  await visible(page.getByRole('meter', {name: 'Level of channel 1'}), 'the level of channel 1');
  await waitFor(page, () => document.getElementById('meters-note').hidden, null, 'the meters note hidden');
  log('meters live');

  const card = await (await page.request.get(new URL('/api/stage/channel?path=/ch/1', base).href)).json();
  // The rows come again on every console change: a fader moved while the
  // button is held down must not cost the click.
  const open = page.getByRole('button', {name: 'Open channel 1'});
  await open.scrollIntoViewIfNeeded();
  const at = await open.boundingBox();
  await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
  await page.mouse.down();
  const moved = await page.request.post(new URL('/api/stage/apply', base).href, {
    data: {path: '/ch/1', reason: 'browser test', changes: [{path: '/ch/1/fdr', value: -10}]},
  });
  if (!moved.ok()) throw new Error(`moving the fader: HTTP ${moved.status()} ${await moved.text()}`);
  await expectText(rows.first(), '−10.0 dB', 'the moved fader');
  await page.mouse.up();
  // A card that stays hidden: the page's notice says why, when it gave one.
  await visible(page.locator('#card'), 'the channel card').catch(async (err) => {
    const notice = page.locator('#notice');
    const said = (await notice.isVisible().catch(() => false)) ? await notice.textContent().catch(() => '') : '';
    throw new Error(`${err.message} (${said ? `the page says ${JSON.stringify(said.replace(/×$/, ''))}` : 'no notice shown'})`);
  });
  await expectText(page.locator('#card-title'), `${card.label} (/ch/1)`, 'the card title');
  await expectText(page.locator('#card-who'), 'Ana: Vox', 'who plays it');
  const tips = await page.locator('#tips li').count();
  if (tips !== card.tips.length) throw new Error(`${tips} tips shown, the engine gives ${card.tips.length}`);
  if (card.tips.length) await expectText(page.locator('#tips li').first(), card.tips[0].title, 'the first tip');
  await page.screenshot({path: path.join(workDir, 'stage.png'), fullPage: true});
  log(`channel card with ${tips} tips`);
}

// The stage plot printed on A4: the download takes the engine's name, and
// without a cloud address the line says the plot isn't online.
async function checkPrint(page) {
  await page.getByRole('button', {name: 'Print the stage plot'}).click();
  const dialog = page.getByRole('dialog', {name: 'Print the stage plot'});
  await visible(dialog, 'the print dialog');
  if (!(await dialog.getByRole('radio', {name: 'US Letter'}).isChecked())) throw new Error('US Letter is not preselected');
  await dialog.getByRole('radio', {name: 'A4'}).check();
  const [download] = await Promise.all([
    page.waitForEvent('download', {timeout: STEP_MS}),
    dialog.getByRole('button', {name: 'Download PDF'}).click(),
  ]);
  if (download.suggestedFilename() !== 'Trio stage plot.pdf') {
    throw new Error(`downloaded as ${JSON.stringify(download.suggestedFilename())}`);
  }
  await expectText(page.locator('#printed'), 'Downloaded. Not online: add this Tovanel', 'the downloaded line');
  // The paper stays chosen while the page is open.
  await page.getByRole('button', {name: 'Print the stage plot'}).click();
  if (!(await dialog.getByRole('radio', {name: 'A4'}).isChecked())) throw new Error('A4 was not remembered');
  await dialog.getByRole('button', {name: 'Cancel'}).click();
  const closedBack = () => !document.getElementById('print-dialog').open &&
    !!document.activeElement && document.activeElement.id === 'print-open';
  await waitFor(page, closedBack, null, 'Cancel closes the dialog and gives the focus back to its button');
  await page.getByRole('button', {name: 'Print the stage plot'}).click();
  await visible(dialog, 'the print dialog again');
  await page.keyboard.press('Escape');
  await waitFor(page, closedBack, null, 'Escape closes the dialog and gives the focus back to its button');
  log(`printed: ${await page.locator('#printed').textContent()}`);
}

// The names of the plot gear as the band file holds it, each piece in
// block style or, as a save keeps a file written so, in flow style.
function gearInFile(stageDir) {
  const text = fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8');
  const at = text.indexOf('\nequipment:');
  if (at < 0) return [];
  const out = [];
  for (const m of text.slice(at).matchAll(/- (\{)?(?:id: [^,\n]+,?\s+)?name: ([^\n]+)/g)) {
    const name = m[1] ? m[2].replace(/(, \w+: .*|\})$/, '') : m[2];
    out.push(name.replace(/^"|"$/g, ''));
  }
  return out;
}

async function addWedge(page, name, x) {
  await page.getByRole('button', {name: 'Add gear'}).click();
  const sheet = page.getByRole('dialog', {name: 'Add gear to the stage plot'});
  await visible(sheet, 'the add-gear sheet');
  await sheet.getByLabel('What').selectOption('wedge');
  await sheet.getByLabel('Name (the kind’s when left empty)').fill(name);
  await sheet.getByLabel('Across (m, stage left is +)').fill(String(x));
  await sheet.getByLabel('Back from the front edge (m)').fill('0.5');
  await sheet.getByLabel('The input it stands for').selectOption('Ana/Vox');
  return sheet;
}

async function checkPlotGear(page, browser, base, stageDir) {
  await page.goto(new URL('stage.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await visible(page.locator('#pg-empty'), 'no gear yet');
  const sheet = await addWedge(page, 'Ana\'s wedge', 1.5);
  await checkPage(page, 'the Stage page adding gear');
  await sheet.getByRole('button', {name: 'Add it'}).click();
  const rows = page.locator('#pg-rows tr');
  await expectText(rows.first(), '1.5 m stage left, 0.5 m back', 'the wedge on the plot');
  await expectText(rows.first(), 'Ana/Vox', 'the input it stands for');
  await (await addWedge(page, 'Side fill', -2)).getByRole('button', {name: 'Add it'}).click();
  await expectText(rows.nth(1), '2 m stage right', 'the second wedge');
  let held = gearInFile(stageDir);
  if (held.join() !== 'Ana\'s wedge,Side fill') throw new Error(`the band file holds ${JSON.stringify(held)}`);
  await checkPage(page, 'the Stage page with plot gear');
  log('two wedges added');

  // This page opens the side fill to edit; another browser takes the
  // first wedge off meanwhile, so the side fill is first in the list now.
  await page.getByRole('button', {name: 'Edit Side fill'}).click();
  const edit = page.getByRole('dialog', {name: 'Edit Side fill'});
  await edit.getByLabel('Name').fill('Drum fill');
  const other = await browser.newPage();
  try {
    await other.goto(new URL('stage.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
    await other.getByRole('button', {name: 'Remove Ana\'s wedge'}).click();
    await other.getByRole('dialog').getByRole('button', {name: 'Remove', exact: true}).click();
    await expectText(other.locator('#pg-result'), 'Took Ana\'s wedge off the stage plot', 'the other browser\'s change');
  } finally {
    await other.close();
  }
  held = gearInFile(stageDir);
  if (held.join() !== 'Side fill') throw new Error(`after the other browser: ${JSON.stringify(held)}`);
  await edit.getByRole('button', {name: 'Save'}).click();
  await expectText(edit.locator('#pg-note'), 'someone else changed the stage plot\'s gear since you opened it', 'the stale change refused');
  if ((await edit.getByLabel('Name').inputValue()) !== 'Drum fill') throw new Error('the typed name was lost');
  if (gearInFile(stageDir).join() !== 'Side fill') throw new Error('the stale change wrote to the band file');
  await waitFor(page, () => document.querySelectorAll('#pg-rows tr').length === 1, null, 'the list read again');
  await edit.getByRole('button', {name: 'Save'}).click();
  await expectText(page.locator('#pg-result'), 'Changed Drum fill', 'the change sent again');
  held = gearInFile(stageDir);
  if (held.join() !== 'Drum fill') throw new Error(`after the retry: ${JSON.stringify(held)}`);
  log('a change on a stale list refused, kept, and sent again to the same wedge');

  await page.getByRole('button', {name: 'Remove Drum fill'}).click();
  await page.getByRole('dialog').getByRole('button', {name: 'Remove', exact: true}).click();
  await visible(page.locator('#pg-empty'), 'no gear left');
  if (gearInFile(stageDir).length) throw new Error('the band file still holds gear');
  log('the last wedge taken off');
}

// Ids are never given twice: page A takes Wedge Ana off and adds Side fill
// SR, which once took her id, and page B's edit of her, refused as stale
// and sent again on the list just shown, renamed and moved the side fill.
// Now it is refused as removed, and the side fill stays as it was.
async function checkRemovedMeanwhile(page, browser, base, stageDir) {
  await page.goto(new URL('stage.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await visible(page.locator('#pg-empty'), 'no gear yet');
  await (await addWedge(page, 'Wedge Ana', 1.5)).getByRole('button', {name: 'Add it'}).click();
  await expectText(page.locator('#pg-rows tr').first(), 'Wedge Ana', 'Wedge Ana on the plot');
  await page.getByRole('button', {name: 'Edit Wedge Ana'}).click();
  const edit = page.getByRole('dialog', {name: 'Edit Wedge Ana'});
  await edit.getByLabel('Name').fill('Ana downstage');
  await edit.getByLabel('Across (m, stage left is +)').fill('0.5');

  const other = await browser.newPage();
  try {
    await other.goto(new URL('stage.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
    await other.getByRole('button', {name: 'Remove Wedge Ana'}).click();
    await other.getByRole('dialog').getByRole('button', {name: 'Remove', exact: true}).click();
    await visible(other.locator('#pg-empty'), 'Wedge Ana gone on the other page');
    await (await addWedge(other, 'Side fill SR', -3)).getByRole('button', {name: 'Add it'}).click();
    await expectText(other.locator('#pg-rows tr').first(), 'Side fill SR', 'the side fill added on the other page');
  } finally {
    await other.close();
  }
  const side = fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8');
  if (gearInFile(stageDir).join() !== 'Side fill SR') throw new Error(`after the other page: ${JSON.stringify(gearInFile(stageDir))}`);

  await edit.getByRole('button', {name: 'Save'}).click();
  await expectText(edit.locator('#pg-note'), 'someone else changed the stage plot\'s gear since you opened it', 'the stale edit refused');
  await waitFor(page, () => document.querySelector('#pg-rows tr') && document.querySelector('#pg-rows tr').textContent.includes('Side fill SR'),
    null, 'the list read again');
  if ((await edit.getByLabel('Name').inputValue()) !== 'Ana downstage') throw new Error('the typed name was lost');
  await edit.getByRole('button', {name: 'Save'}).click();
  await expectText(edit.locator('#pg-note'), 'that gear isn\'t on the plot any more: it was taken off since you opened it', 'the retry refused');
  const now = fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8');
  if (now !== side) throw new Error(`the retry changed the band file:\n${now}`);
  await checkPage(page, 'the Stage page with an edit of a removed piece refused');
  await edit.getByRole('button', {name: 'Cancel'}).click();
  await page.getByRole('button', {name: 'Remove Side fill SR'}).click();
  await page.getByRole('dialog').getByRole('button', {name: 'Remove', exact: true}).click();
  await visible(page.locator('#pg-empty'), 'no gear left');
  log('an edit of a piece removed on another page refused; the side fill untouched');
}

// The band file's gear written by hand, without ids; while the page edits
// Wedge Ana, another hand writes a drum fill above her. Her edit, refused
// as stale and sent again on the list read since, renames her: it once
// renamed the drum fill, which had taken the id she was shown with.
async function checkHandWritten(page, base, stageDir) {
  const file = path.join(stageDir, 'band.yaml');
  const text = fs.readFileSync(file, 'utf8');
  if (text.includes('\nequipment:')) throw new Error(`gear left before the hand edit:\n${text}`);
  fs.writeFileSync(file, text + 'equipment:\n' +
    '  - {name: Wedge Ana, kind: wedge, item: wedge, position: {x_m: 1, y_m: 1}}\n' +
    '  - {name: Hand amp, kind: amp, item: amp, position: {x_m: -2, y_m: 4}}\n');
  await page.goto(new URL('stage.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#pg-rows tr').first(), 'Wedge Ana', 'the hand-written wedge');
  await page.getByRole('button', {name: 'Edit Wedge Ana'}).click();
  const edit = page.getByRole('dialog', {name: 'Edit Wedge Ana'});
  await edit.getByLabel('Name').fill('Ana\'s wedge');

  const now = fs.readFileSync(file, 'utf8');
  fs.writeFileSync(file, now.replace('\nequipment:\n',
    '\nequipment:\n  - {name: Drum fill, kind: wedge, item: drum-fill, position: {x_m: -1, y_m: 3}}\n'));
  await edit.getByRole('button', {name: 'Save'}).click();
  await expectText(edit.locator('#pg-note'), 'someone else changed the stage plot\'s gear since you opened it', 'the stale edit refused');
  await waitFor(page, () => document.querySelectorAll('#pg-rows tr').length === 3, null, 'the list read again');
  await edit.getByRole('button', {name: 'Save'}).click();
  await expectText(page.locator('#pg-result'), 'Changed Ana\'s wedge', 'the edit sent again');
  const names = gearInFile(stageDir);
  if (names.join() !== 'Drum fill,Ana\'s wedge,Hand amp') throw new Error(`the band file's gear after the edit: ${JSON.stringify(names)}`);
  await checkPage(page, 'the Stage page after a hand edit of the gear');
  log('an edit sent again after a hand edit reaches the piece it was made for');
}

// A piece of gear's name of 60 letters in one word, beside the band's,
// a player's and an input's.
const LONG_GEAR = 'Sidefill' + 'w'.repeat(46) + 'Wedge1';
const LONG_BAND_FILE = `band: ${LONG_BAND}
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: ${LONG_PLAYER}
    role: guitar
    position: {x_m: 0, y_m: 1, facing: 0}
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
      - {name: ${LONG_INPUT}, kind: di, port: LCL.2, channel: 2}
equipment:
  - {name: ${LONG_GEAR}, kind: wedge, item: wedge, position: {x_m: 1, y_m: 1}, input: ${LONG_PLAYER}/Vox}
`;

// The page with the long names on a phone: every name breaks to fit, and
// the page head's buttons, each input's channel button and each piece of
// gear's Edit and Remove stay on the screen; then at both widths the page
// fits and axe-core finds nothing.
async function checkLongNames(page, base) {
  await page.setViewportSize({width: 390, height: 844});
  await page.goto(new URL('stage.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#band'), LONG_BAND, 'the long band name');
  await expectText(page.locator('#inputs tbody tr').nth(1), LONG_INPUT, 'the long input');
  await expectText(page.locator('#pg-rows tr').first(), LONG_GEAR, 'the long gear name');
  await page.getByRole('button', {name: 'Open channel 2'}).click();
  await expectText(page.locator('#card-who'), `${LONG_PLAYER}: ${LONG_INPUT}`, 'who plays channel 2');
  await expectInReach(page, '#band-title ~ button, #inputs tbody button, #pg-rows button', 'the Stage page');
  await checkPage(page, 'the Stage page with 60-letter names');
  await page.screenshot({path: path.join(workDir, 'stage-long-names.png'), fullPage: true});
  log('60-letter names break to fit, every row\'s buttons in reach');
}

async function main() {
  // A channel that can't take a solo answers the solo switch's preview 422
  // with the reason, which the card shows in place of the switch.
  const soloRefused = (r) => r.status() === 422 && new URL(r.url()).pathname === '/api/stage/solo';
  // A change of the plot's gear from a list changed since is refused 409,
  // one of a piece removed since 422.
  const staleGear = (r) => (r.status() === 409 || r.status() === 422) && new URL(r.url()).pathname === '/api/stage/plotgear';
  const opts = {
    // A rig that measures in metres; the lengths test (lengths.js) the gear dialog in feet.
    args: ['--read'], stage: true, band: BAND, config: ['ui:', '  units: m'],
    expectStatus: (r) => soloRefused(r) || staleGear(r),
    expectConsole: (text) => /the server responded with a status of (422|409)/.test(text),
  };
  await onEngine(opts, async ({admin, browser, page, stageDir}) => {
    await checkStage(page, admin);
    await checkPrint(page);
    await checkPlotGear(page, browser, admin, stageDir);
    await checkRemovedMeanwhile(page, browser, admin, stageDir);
    await checkHandWritten(page, admin, stageDir);
  });
  await onEngine({args: ['--read'], stage: true, band: LONG_BAND_FILE, config: ['ui:', '  units: m'],
    expectStatus: soloRefused, expectConsole: (text) => /the server responded with a status of 422/.test(text)},
  async ({admin, page}) => checkLongNames(page, admin));
}

run('webui_browser_stage', main);
