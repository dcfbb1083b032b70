// A full disk in a real browser: tovanel-engine on the console simulator
// with its data folder on a small memory disk of its own, filled to the
// last byte once the engine has read the console. The health answer says
// the disk is full; a console backup from the Backups page and an act's
// save on the lineup are refused with "The disk is full, so nothing was
// saved: free some space and try again", not the system's words with the
// engine's path, and the pages fit 390 px with it. With room again, both
// save, and health says so.
// Run by run.sh:
//   node diskfull.js ENGINE TESTSERVER WORKDIR

'use strict';

const {spawnSync} = require('node:child_process');
const {STEP_MS, run, onEngine, visible, expectText, waitFor, checkPage, fillDisk, freeDisk, DUO} =
  require('./harness');

// The memory disk is mounted in a mount namespace of the engine's own, which
// takes the machine's leave (run.sh fails the test in CI without it).
const probe = spawnSync('unshare', ['--mount', '--propagation', 'private', '--', 'sh', '-c',
  'd=$(mktemp -d) && mount -t tmpfs -o size=1m tmpfs "$d" && umount "$d" && rmdir "$d"']);
if (probe.status !== 0) {
  console.log('webui_browser_diskfull: skipped: no memory disk can be mounted in a mount namespace here');
  process.exit(77);
}

const FULL = 'The disk is full, so nothing was saved: free some space and try again';
const ACT = 'c3c3c3c3c3';
const LINEUP = JSON.stringify({
  place: 'The Cellar',
  acts: [{id: ACT, name: 'Support act', start: '21:30'}],
  log: [],
  version: 1,
});

async function health(page) {
  return page.evaluate(async () => (await (await fetch('/api/health')).json()).disk);
}

run('webui_browser_diskfull', async () => {
  const refusals = /\/api\/(backups|lineup\/act)$/;
  const opts = {band: DUO, args: ['--read'], smallDisk: '64m', files: {'lineup.json': LINEUP},
    config: ['ui:', '  edition: venue'],
    expectStatus: (r) => r.status() === 422 && refusals.test(new URL(r.url()).pathname),
    // The page says the refusal; the browser also notes the failed answer.
    expectConsole: (text) => /status of 422/.test(text)};
  return onEngine(opts, async ({admin, page, stageDir, engine}) => {
    await page.goto(new URL('backups.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await visible(page.locator('#bk-list h3'), 'the list');
    // The engine's own first backup is made before the disk fills.
    await waitFor(page, () => !document.getElementById('bk-save').disabled, null, 'Save a backup now enabled');
    let disk = await health(page);
    if (!disk || disk.full !== false) throw new Error(`health before: ${JSON.stringify(disk)}`);

    fillDisk(engine, stageDir);
    disk = await health(page);
    if (!disk || disk.full !== true || disk.message !== FULL) throw new Error(`health on a full disk: ${JSON.stringify(disk)}`);

    const saveBackup = async (name) => {
      await page.getByRole('button', {name: 'Save a backup now'}).click();
      await expectText(page.locator('#bk-dialog-title'), 'Save a backup of ', 'the save dialog');
      await page.getByLabel('Name').fill(name);
      await page.getByRole('button', {name: 'Save', exact: true}).click();
    };
    await saveBackup('Full');
    await expectText(page.locator('#bk-message'), FULL, 'the backup refused');
    const said = await page.locator('#bk-message').textContent();
    if (/\/|no space left|\.tmp/i.test(said)) throw new Error(`the backup's refusal: ${JSON.stringify(said)}`);
    await checkPage(page, 'the backups page on a full disk');

    await page.goto(new URL('lineup.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    const act = page.locator(`#lu-acts li[data-id="${ACT}"]`);
    await act.getByRole('button', {name: 'Edit: Support act'}).click();
    const sheet = page.locator('#lu-edit');
    await page.locator('#lu-e-notes').fill('own backline');
    await sheet.getByRole('button', {name: 'Save', exact: true}).click();
    await expectText(sheet.getByRole('alert'), FULL, 'the act refused');
    await checkPage(page, 'the lineup on a full disk');

    // Room again: the same save goes through.
    freeDisk(engine, stageDir);
    disk = await health(page);
    if (!disk || disk.full !== false) throw new Error(`health after: ${JSON.stringify(disk)}`);
    await sheet.getByRole('button', {name: 'Save', exact: true}).click();
    await expectText(page.locator('#lu-said'), 'Saved: Support act', 'the act saved');
    const notes = await page.evaluate(async (id) =>
      (await (await fetch('/api/changeover')).json()).lineup.acts.find((a) => a.id === id).notes, ACT);
    if (notes !== 'own backline') throw new Error(`the stored notes: ${JSON.stringify(notes)}`);
    await page.goto(new URL('backups.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await waitFor(page, () => !document.getElementById('bk-save').disabled, null, 'Save a backup now enabled again');
    await saveBackup('Room again');
    await expectText(page.locator('#bk-message'), 'Saved "Room again": ', 'the backup saved');
  });
});
