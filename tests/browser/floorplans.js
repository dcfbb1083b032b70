// The floorplan library page in a real browser: starts tovanel-engine
// with its stage stores in a fresh folder, loads floorplans.html in the
// system Chromium, headless, and works the library as a sound tech would:
// adds floorplans (a taken name is refused with the engine's sentence),
// makes one the default and sees it suggested, copies and renames one,
// deletes it and puts it back from the notice; switches the floorplan in use
// and undoes the switch, and sees a switch whose console default fails to
// save refused with nothing changed; downloads a floorplan and imports the file as a new
// one; keeps a saved version, loads it (a look, then the change, then its
// undo), exports and imports the floorplan in use and deletes the version.
// The venue file on disk holds the result. No page error, no failed request
// but the one refusal. Run by run.sh:
//   node floorplans.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText} = require('./harness');

// The row of the floorplan of that exact name.
function row(page, name) {
  return page.locator('#floorplans tbody tr').filter({
    has: page.locator('.fp-name', {hasText: new RegExp(`^${name.replace(/[()]/g, '\\$&')}$`)}),
  });
}

async function add(page, name) {
  await page.fill('#add-name', name);
  await page.getByRole('button', {name: 'Add', exact: true}).click();
}

async function checkLibrary(page, base, expected) {
  await page.goto(new URL('floorplans.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  if ((await page.title()) !== 'Floorplans · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
  await visible(page.locator('#empty'), 'the empty library');

  await add(page, 'Blue Room');
  await visible(row(page, 'Blue Room'), 'the added floorplan');
  await expectText(row(page, 'Blue Room').locator('.tag'), 'in use', 'the first floorplan in use');
  if (!(await page.locator('#empty').isHidden())) throw new Error('"No floorplan yet" shown beside a floorplan');

  // A name taken in another letter case is refused with the engine's words.
  expected.add('/api/floorplans 422');
  await add(page, 'blue room');
  await expectText(page.locator('#add-problem'), 'there\'s a floorplan called "blue room" already: choose another name',
    'the refusal');
  log('added, and a taken name refused');

  await add(page, 'Barn');
  await visible(row(page, 'Barn'), 'the second floorplan');
  await expectText(page.locator('#count'), '2', 'count');
  await page.getByRole('button', {name: 'Make default, Barn'}).click();
  await expectText(row(page, 'Barn').locator('.tag'), 'default', 'the default mark');
  await expectText(page.locator('#suggest'), 'Suggested: Barn', 'the suggestion');
  log('default set and suggested');

  await page.getByRole('button', {name: 'Copy Barn'}).click();
  await visible(row(page, 'Barn (copy)'), 'the copy');
  await page.getByRole('button', {name: 'Rename Barn (copy)'}).click();
  await page.getByLabel('New name for Barn (copy)').fill('Loft');
  await page.getByRole('button', {name: 'Save name'}).click();
  await visible(row(page, 'Loft'), 'the renamed copy');
  log('copied and renamed');

  if (await row(page, 'Blue Room').getByRole('button', {name: 'Delete Blue Room'}).count()) {
    throw new Error('the floorplan in use offers Delete');
  }
  await page.getByRole('button', {name: 'Delete Loft'}).click();
  await row(page, 'Loft').waitFor({state: 'detached', timeout: STEP_MS}).catch(() => {
    throw new Error('Loft stayed after Delete');
  });
  await expectText(page.locator('#notice'), 'Deleted Loft.', 'the undo notice');
  await page.getByRole('button', {name: 'Put it back'}).click();
  await visible(row(page, 'Loft'), 'the floorplan put back');
  await expectText(page.locator('#count'), '3', 'count');
  await page.screenshot({path: path.join(workDir, 'floorplans.png'), fullPage: true});
  log('deleted and put back');
}

// Clicks what starts a download and gives its name and text.
async function download(page, click, what) {
  const [dl] = await Promise.all([page.waitForEvent('download', {timeout: STEP_MS}), click()]).catch((err) => {
    throw new Error(`${what}: no download (${err.message})`);
  });
  const file = await dl.path();
  return {name: dl.suggestedFilename(), file, text: fs.readFileSync(file, 'utf8')};
}

async function checkSwitch(page) {
  await page.getByRole('button', {name: 'Use Barn'}).click();
  await visible(page.locator('#use'), 'the switch panel');
  await expectText(page.locator('#use-name'), 'Barn', 'the switch panel');
  await page.locator('#use').getByRole('button', {name: 'Use it', exact: true}).click();
  await expectText(page.locator('#notice'), 'Now using Barn.', 'the switch notice');
  await expectText(row(page, 'Barn').locator('.tag'), 'in use', 'Barn in use');
  await page.locator('#notice').getByRole('button', {name: 'Undo'}).click();
  await expectText(page.locator('#notice'), 'Put back.', 'the undo notice');
  await expectText(row(page, 'Blue Room').locator('.tag'), 'in use', 'Blue Room in use again');
  log('switched and switched back');
}

// A switch that is also to become the connected console's own default, when
// that default cannot be saved: refused, and nothing has changed.
async function checkRefusedSwitch(page, base, stageDir, expected) {
  // The monitor learns who the simulated console is after the engine starts.
  const barn = (await (await fetch(new URL('api/floorplans', base))).json()).floorplans.find((f) => f.name === 'Barn');
  const known = async () => {
    const res = await fetch(new URL('api/floorplans/use', base), {method: 'POST',
      headers: {'Content-Type': 'application/json'}, body: JSON.stringify({id: barn.id, preview: true})});
    return !!(await res.json()).console;
  };
  const until = Date.now() + STEP_MS;
  while (!(await known())) {
    if (Date.now() > until) throw new Error('the switch never offers the connected console');
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  const before = fs.readFileSync(path.join(stageDir, 'venues.json'), 'utf8');
  // What stands where the console records' new file is written fails the save.
  const blocker = path.join(stageDir, 'consoles.json.tmp');
  fs.mkdirSync(blocker);
  try {
    await page.getByRole('button', {name: 'Use Barn'}).click();
    await visible(page.locator('#use-console-box'), 'the console\'s default offered');
    await page.locator('#use-console').check();
    await page.locator('#use-default').check();
    expected.add('/api/floorplans/use 422');
    await page.locator('#use').getByRole('button', {name: 'Use it', exact: true}).click();
    await expectText(page.locator('#notice'), 'consoles.json', 'the refusal');
    if (await page.locator('#notice').getByRole('button', {name: 'Undo'}).count()) throw new Error('a refused switch offers Undo');
    await page.reload({waitUntil: 'load'});
    await expectText(row(page, 'Blue Room').locator('.tag'), 'in use', 'Blue Room still in use');
    if (fs.readFileSync(path.join(stageDir, 'venues.json'), 'utf8') !== before) throw new Error('venues.json changed');
  } finally {
    fs.rmdirSync(blocker);
  }
  log('a switch whose console default fails to save changed nothing');
}

async function checkFiles(page, workDir) {
  // A library row downloads, and its file comes back as a new floorplan.
  const got = await download(page, () => page.getByRole('button', {name: 'Export Blue Room'}).click(), 'the row export');
  if (got.name !== 'Blue Room floorplan.json') throw new Error(`download named ${JSON.stringify(got.name)}`);
  if (JSON.parse(got.text).format !== 'tovanel-floorplan') throw new Error('the download is no floorplan file');
  const wrong = path.join(workDir, 'not-a-floorplan.json');
  fs.writeFileSync(wrong, 'floorplan, but not JSON');
  await page.setInputFiles('#import-file', wrong);
  await expectText(page.locator('#add-problem'), "That file isn't a floorplan exported from Tovanel", 'a wrong file');
  await page.setInputFiles('#import-file', got.file);
  await expectText(page.locator('#import-look'), 'Import as Blue Room 2', 'the look before importing');
  await page.locator('#import-look').getByRole('button', {name: 'Import'}).click();
  await visible(row(page, 'Blue Room 2'), 'the imported floorplan');
  await expectText(page.locator('#notice'), 'Imported Blue Room 2.', 'the import notice');
  log('exported a floorplan and imported it as a new one');

  // Saved versions of the floorplan in use.
  const pf = page.locator('#pf');
  await expectText(pf.locator('li'), 'No saved versions yet.', 'the empty version list');
  await page.getByRole('button', {name: 'Save this version…'}).click();
  await page.getByLabel('Name of this version').fill('Sunday layout');
  await page.locator('dialog').getByRole('button', {name: 'Save', exact: true}).click();
  await expectText(pf.locator('[role=status]'), 'Saved "Sunday layout"', 'the saved notice');
  await expectText(pf.locator('.pf-name'), 'Sunday layout', 'the version row');
  await page.getByRole('button', {name: 'Load Sunday layout'}).click();
  await visible(pf.locator('.pf-look'), 'the look before loading');
  await pf.getByRole('button', {name: 'Apply'}).click();
  await expectText(page.locator('#notice'), 'Loaded Sunday layout', 'the load notice');
  await page.locator('#notice').getByRole('button', {name: 'Undo'}).click();
  await expectText(page.locator('#notice'), 'Put back', 'the load undone');
  log('saved a version, loaded it and undid the load');

  const mine = await download(page, () => pf.getByRole('button', {name: 'Export a .json file'}).click(), 'the export');
  if (mine.name !== 'Blue Room floorplan.json') throw new Error(`export named ${JSON.stringify(mine.name)}`);
  await pf.locator('input[type=file]').setInputFiles({name: mine.name, mimeType: 'application/json', buffer: Buffer.from(mine.text)});
  await visible(pf.locator('.pf-look'), 'the look before importing');
  await pf.getByRole('button', {name: 'Apply'}).click();
  await expectText(page.locator('#notice'), 'Imported Blue Room floorplan.json', 'the import notice');

  await page.getByRole('button', {name: 'Delete Sunday layout'}).click();
  await pf.getByRole('button', {name: 'Delete', exact: true}).click();
  await expectText(pf.locator('li'), 'No saved versions yet.', 'the version deleted');
  await page.screenshot({path: path.join(workDir, 'floorplans-files.png'), fullPage: true});
  log('exported and imported the floorplan in use, deleted the version');
}

async function main() {
  const expected = new Set();
  const opts = {
    stage: true,
    // The browser reports the one refusal the test asks for as a failed load.
    expectConsole: (text) => /status of 422/.test(text),
    expectStatus: (r) => expected.delete(`${new URL(r.url()).pathname} ${r.status()}`),
  };
  await onEngine(opts, async ({admin, page, stageDir}) => {
    await checkLibrary(page, admin, expected);
    await checkSwitch(page);
    await checkRefusedSwitch(page, admin, stageDir, expected);
    await checkFiles(page, workDir);

    const file = JSON.parse(fs.readFileSync(path.join(stageDir, 'venues.json'), 'utf8'));
    const names = file.venues.map((v) => v.name).sort();
    if (JSON.stringify(names) !== JSON.stringify(['Barn', 'Blue Room', 'Blue Room 2', 'Loft'])) {
      throw new Error(`venues.json holds ${JSON.stringify(names)}`);
    }
    if (file.default !== file.venues.find((v) => v.name === 'Barn').id) throw new Error('venues.json: Barn is not the default');
    if (file.current !== file.venues.find((v) => v.name === 'Blue Room').id) throw new Error('venues.json: Blue Room is not in use');
    log('venues.json holds the library');
  });
}

run('webui_browser_floorplans', main);
