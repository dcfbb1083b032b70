// The console backups page in a real browser: starts tovanel-engine on the
// console simulator, waits for the first full read, loads backups.html in
// the system Chromium, headless, and works it as a sound tech would: saves a
// backup, moves a fader the way an app on the network does (OSC through the
// engine's relay), compares the backup with the console, puts the one
// setting back, undoes that, loads the same show as another console's
// backup through its preview (the simulator's fader back where the show has
// it), and deletes the backup. The page, and the
// Compare drawer open on it, fit a 390 px phone and a 1440 px desk without
// sideways scroll and pass axe-core.
// Run by run.sh:
//   node backups.js ENGINE TESTSERVER WORKDIR

'use strict';

const path = require('node:path');
const fs = require('node:fs');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor, checkPage, oscMessage, sendOSC, simNumber, until: untilValue, navHere} = require('./harness');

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

// The one file of that name under dir, however deep.
function findFile(dir, name) {
  for (const e of fs.readdirSync(dir, {withFileTypes: true})) {
    const p = path.join(dir, e.name);
    if (e.isFile() && e.name === name) return p;
    if (e.isDirectory()) {
      const found = findFile(p, name);
      if (found) return found;
    }
  }
  return '';
}

async function main() {
  await onEngine({args: ['--read']}, async ({admin, ready, page, stageDir}) => {
    await page.goto(new URL('backups.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    if ((await page.title()) !== 'Console backups · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
    await navHere(page, 'Console backups', 'the navigation');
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
    const original = await simNumber(ready.osc, '/ch/1/fdr');
    await sendOSC(ready.osc, oscMessage('/ch/1/fdr', -20));
    const moved = await until(page, id, (d) => d.differences.some((x) => x.path === '/ch/1/fdr'), 'the moved fader');
    const movedTo = await simNumber(ready.osc, '/ch/1/fdr');
    log(`fader moved: ${moved.differences.length} setting(s) differ`);

    await row.getByRole('button', {name: 'Compare'}).click();
    await expectText(page.locator('#bk-drawer-title'), 'Compare with "Sunday <b>"', 'the drawer');
    await expectText(page.locator('#bk-drawer-sub'), 'Now → the backup', 'the subtitle');
    const n = moved.differences.length;
    await expectText(page.locator('#bk-diff-count'),
      // Counts in the one form the page writes them: 23,041, as beside each backup.
      `${n} setting${n === 1 ? '' : 's'} ${n === 1 ? 'differs' : 'differ'} from "Sunday <b>" (of ${moved.compared.toLocaleString('en-US')} compared).`,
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

    // The Undo takes back the put-back's own journal entry, by its id.
    const undos = [];
    page.on('request', (q) => { if (/\/undo$/.test(new URL(q.url()).pathname)) undos.push(new URL(q.url()).pathname); });
    await page.locator('#bk-message').getByRole('button', {name: 'Undo'}).click();
    await expectText(page.locator('#bk-message'), `Undone: restore what differs from "Sunday <b>" (${n} setting${n === 1 ? '' : 's'})`, 'the undo');
    await until(page, id, (d) => d.differences.some((x) => x.path === '/ch/1/fdr'), 'the fader moved again by the undo');
    if (undos.join() !== '/api/changes/undo') throw new Error(`the undo asked ${JSON.stringify(undos)}`);
    const undone = await simNumber(ready.osc, '/ch/1/fdr');
    if (undone === null || Math.abs(undone - movedTo) > 0.01) throw new Error(`the console's fader at ${undone}, not ${movedTo}`);
    log('undone');

    // The same show as another console's backup: it loads only through the
    // preview, onto the console the preview names, and the console holds it.
    const file = findFile(stageDir, `${id}.json`);
    const theirs = JSON.parse(fs.readFileSync(file, 'utf8'));
    theirs.name = 'Their show';
    theirs.console = 'Other Desk S0001';
    fs.writeFileSync(path.join(path.dirname(file), '20200101-100000.json'), JSON.stringify(theirs));
    await page.reload({waitUntil: 'load', timeout: STEP_MS});
    const other = page.locator('.bk-row').filter({hasText: 'Their show'});
    await other.getByRole('button', {name: 'Load this show…'}).click();
    await expectText(page.locator('#bk-drawer-title'), 'Load "Their show"', 'the show-load preview');
    await page.locator('#bk-load-gate').check();
    await page.locator('#bk-drawer').getByRole('button', {name: 'Load', exact: true}).click();
    await expectText(page.locator('#bk-message'), 'Loaded "Their show". To undo, restore ', 'the show loaded');
    await untilValue(() => simNumber(ready.osc, '/ch/1/fdr'), (v) => v !== null && Math.abs(v - original) < 0.01,
      `the fader back at the show's ${original} dB on the console`);
    log('another console\'s show loaded');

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
