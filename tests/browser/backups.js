// The console backups page in a real browser: starts tovanel-engine on the
// console simulator, waits for the first full read, loads backups.html in
// the system Chromium, headless, and works it as a sound tech would: saves a
// backup, moves a fader the way an app on the network does (OSC through the
// engine's relay), compares the backup with the console, puts the one
// setting back, undoes that, and deletes the backup. The page, and the
// Compare drawer open on it, fit a 390 px phone and a 1440 px desk without
// sideways scroll and pass axe-core.
// Run by run.sh:
//   node backups.js ENGINE TESTSERVER WORKDIR

'use strict';

const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor, checkPage, oscMessage, sendOSC} = require('./harness');

// The comparison of the backup as the engine gives it now.
async function diff(page, id) {
  return page.evaluate(async (i) => (await fetch('/api/backups/diff?id=' + encodeURIComponent(i))).json(), id);
}

async function until(page, id, pred, what) {
  for (let i = 0; i < 200; i++) {
    const d = await diff(page, id);
    if (pred(d)) return d;
    await page.waitForTimeout(100);
  }
  throw new Error(`${what}: ${JSON.stringify(await diff(page, id)).slice(0, 400)}`);
}

async function main() {
  await onEngine({args: ['--read']}, async ({admin, ready, page}) => {
    await page.goto(new URL('backups.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    if ((await page.title()) !== 'Console backups · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
    await expectText(page.locator('nav a[aria-current="page"]'), 'Console backups', 'the navigation');
    await visible(page.locator('#bk-list h3'), 'the list');
    // The engine's own first backup may still be running: the button waits.
    await waitFor(page, () => !document.getElementById('bk-save').disabled, null, 'Save a backup now enabled');

    await page.getByRole('button', {name: 'Save a backup now'}).click();
    await expectText(page.locator('#bk-dialog-title'), 'Save a backup of ', 'the save dialog');
    await page.getByLabel('Name').fill('Sunday <b>');
    await page.getByRole('button', {name: 'Save', exact: true}).click();
    await expectText(page.locator('#bk-message'), 'Saved "Sunday <b>": ', 'the saved message');
    const row = page.locator('.bk-row').filter({hasText: 'Sunday <b>'});
    await visible(row, 'the new backup in the list');
    const id = await row.first().getAttribute('data-id');
    log(`saved backup ${id}`);

    const before = await until(page, id, (d) => Array.isArray(d.differences), 'the first comparison');
    if (before.differences.some((x) => x.path === '/ch/1/fdr')) throw new Error('the fader differs before it moved');
    await sendOSC(ready.osc, oscMessage('/ch/1/fdr', -20));
    const moved = await until(page, id, (d) => d.differences.some((x) => x.path === '/ch/1/fdr'), 'the moved fader');
    log(`fader moved: ${moved.differences.length} setting(s) differ`);

    await row.getByRole('button', {name: 'Compare'}).click();
    await expectText(page.locator('#bk-drawer-title'), 'Compare with "Sunday <b>"', 'the drawer');
    await expectText(page.locator('#bk-drawer-sub'), 'Now → the backup', 'the subtitle');
    const n = moved.differences.length;
    await expectText(page.locator('#bk-diff-count'),
      `${n} setting${n === 1 ? '' : 's'} ${n === 1 ? 'differs' : 'differ'} from "Sunday <b>" (of ${moved.compared} compared).`,
      'the count');
    await page.locator('#bk-drawer details').filter({hasText: '/ch/1/fdr'}).first().locator('summary').click();
    await expectText(page.locator('#bk-drawer .bk-diff'), '/ch/1/fdr', 'the fader row');

    await checkPage(page, 'the Compare drawer');
    await page.setViewportSize({width: 390, height: 844});
    await page.screenshot({path: path.join(workDir, 'backups-drawer.png'), fullPage: true});

    await page.getByRole('button', {name: `Put back these ${n}`}).click();
    await expectText(page.locator('#bk-dialog-title'), `Put back ${n} setting${n === 1 ? '' : 's'}?`, 'the confirmation');
    await page.getByRole('button', {name: 'Put back', exact: true}).click();
    await expectText(page.locator('#bk-message'), `Put back ${n} setting${n === 1 ? '' : 's'} from "Sunday <b>"`, 'the put-back');
    await until(page, id, (d) => !d.differences.some((x) => x.path === '/ch/1/fdr'), 'the fader put back');
    log('put back');

    await page.locator('#bk-message').getByRole('button', {name: 'Undo'}).click();
    await expectText(page.locator('#bk-message'), 'Undone', 'the undo');
    await until(page, id, (d) => d.differences.some((x) => x.path === '/ch/1/fdr'), 'the fader moved again by the undo');
    log('undone');

    await checkPage(page, 'the list');
    await page.screenshot({path: path.join(workDir, 'backups.png'), fullPage: true});

    await row.getByRole('button', {name: 'Delete Sunday <b>'}).click();
    await expectText(page.locator('#bk-dialog-title'), 'Delete "Sunday <b>"?', 'the delete dialog');
    await expectText(page.locator('#bk-dialog-body'), 'It can\'t be brought back.', 'the delete text');
    await page.getByRole('button', {name: 'Delete', exact: true}).click();
    await row.first().waitFor({state: 'detached', timeout: STEP_MS});
    const list = await page.evaluate(async () => (await fetch('/api/backups')).json());
    if (list.backups.some((b) => b.id === id)) throw new Error('the backup is still listed');
    // A name typed with markup stays text: nothing of it became an element.
    if (await page.locator('#main b, #bk-drawer b').count()) throw new Error('a name became HTML');
    log('deleted');
  });
}

run('webui_browser_backups', main);
