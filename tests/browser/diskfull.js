// A full disk in a real browser: tovanel-engine on the console simulator
// with its data folder on a small memory disk of its own, filled to the
// last byte once the engine has read the console. The health answer says
// the disk is full; a console backup from the Backups page and an act's
// save on the lineup are refused with "The disk is full, so nothing was
// saved: free some space and try again", not the system's words with the
// engine's path, and the pages fit 390 px with it. The console set-up,
// which the console takes and confirms while the history can't be written
// for the full disk (its file moved aside, so the entry needs a file
// written afresh), is made all the same: the page says it done with the
// disk's warning beside it, never as sent, and keeps the warning once the
// simulator holds the set-up, asking nothing of the console for it. With
// room again, both save, and health says so.
// Run by run.sh:
//   node diskfull.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {spawnSync} = require('node:child_process');
const {STEP_MS, run, onEngine, visible, expectText, waitFor, until, checkPage, askSim, post, fillDisk, freeDisk, DUO} =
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

// The engine's warning of a change the console confirmed whose history
// entry the full disk didn't take.
const HISTORY_WAITS = /^the change was made, but the disk is full, so it isn't in the history yet: /;

// A warning as the page says it: begun with a capital, ended with a stop.
function sentence(text) {
  const t = text.charAt(0).toUpperCase() + text.slice(1);
  return /[.!?…:]$/.test(t) ? t : t + '.';
}

// Whether the simulator's answer GOT holds VALUE as a change asked for it:
// a text as given, a number to the console's own rounding.
function holds(got, value) {
  if (!got) return false;
  if (typeof value === 'string') return got.text === value;
  if (got.number !== null && Math.abs(got.number - value) <= Math.max(0.05, Math.abs(value) * 0.005)) return true;
  return got.text !== null && Number(got.text) === value;
}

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
  return onEngine(opts, async ({admin, page, stageDir, engine, sim}) => {
    const {osc} = await sim.ready;
    await page.goto(new URL('backups.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await visible(page.locator('#bk-list h3'), 'the list');
    // The engine's own first backup is made before the disk fills.
    await waitFor(page, () => !document.getElementById('bk-save').disabled, null, 'Save a backup now enabled');
    let disk = await health(page);
    if (!disk || disk.full !== false) throw new Error(`health before: ${JSON.stringify(disk)}`);

    // A change made first, so the history holds room ahead for the next
    // entries' lines, as it does on a running show when the disk fills.
    await post(admin, '/api/stage/apply', {path: '/ch/8', reason: 'browser test: a change before the disk fills',
      changes: [{path: '/ch/8/name', value: 'Spare'}]});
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

    // The console set-up on the full disk: the console takes it and
    // answers for it, and only the history waits for room. The room the
    // history held ahead would take its line, so its file is moved aside
    // first (tidied away by hand while the disk is full): the entry must
    // go to a file written afresh, which the full disk refuses.
    const history = path.join(`/proc/${engine.child.pid}/root`, stageDir, 'assistant-journal.jsonl');
    fs.renameSync(history, `${history}.aside`);
    await page.goto(new URL('console.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    const setUp = page.getByRole('button', {name: 'Set up the console'});
    await visible(setUp, 'the set-up offered on a full disk');
    const plan = await page.evaluate(async () => (await fetch('/api/stage/console')).json());
    if (!plan.changes || !plan.changes.length) throw new Error(`the set-up plans nothing: ${JSON.stringify(plan)}`);
    let asked = 0;
    const confirmAsks = (r) => { if (new URL(r.url()).pathname.endsWith('/api/changes/confirmed')) asked++; };
    page.on('request', confirmAsks);
    const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/stage/console' &&
      r.request().method() === 'POST', {timeout: STEP_MS});
    await setUp.click();
    const res = await answered;
    const made = await res.json();
    if (res.status() !== 200 || !made.entry || !HISTORY_WAITS.test(made.warning || '')) {
      throw new Error(`the set-up on a full disk answered ${res.status()} ${JSON.stringify(made)}`);
    }
    const box = page.locator('#cs-result');
    const waits = sentence(made.warning);
    await expectText(box, 'Done: set up the console for the band', 'the set-up on a full disk said as done');
    await expectText(box.locator('.made-warning'), waits, 'the disk\u2019s warning beside it');
    for (const c of plan.changes) {
      await until(() => askSim(osc, c.path), (got) => holds(got, c.value), `the simulator holding ${c.path}`);
    }
    await checkPage(page, 'the console set-up made on a full disk');

    // Room again: the same save goes through.
    freeDisk(engine, stageDir);
    disk = await health(page);
    if (!disk || disk.full !== false) throw new Error(`health after: ${JSON.stringify(disk)}`);
    // The console has answered for the set-up: its words stay those of a
    // change done, the disk's warning beside them, and the page never asked
    // whether the console has confirmed it.
    const words = (await box.textContent()).replace(/\s+/g, ' ');
    if (!words.startsWith('Done: set up the console for the band') || /Sent/.test(words) || !words.includes(waits)) {
      throw new Error(`the set-up on a full disk, the console holding it: the page says ${JSON.stringify(words)}`);
    }
    page.off('request', confirmAsks);
    if (asked) throw new Error(`the page asked ${asked} times whether the console confirmed a change it had confirmed`);

    await page.goto(new URL('lineup.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await act.getByRole('button', {name: 'Edit: Support act'}).click();
    await page.locator('#lu-e-notes').fill('own backline');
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
