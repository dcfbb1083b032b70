// The festival's Stage schedule in a real browser: tovanel-engine on the
// console simulator in the festival edition, its data folder seeded with a
// night of two acts at "The Cellar / Main". The desk marks an act on stage
// and undoes the mark, marks it again and its set over, then, with the
// stage manager's link open, prints the running order: the download's name
// follows the one name rule and the PDF, read with pdftotext, carries the
// link's label and its holder. The page fits a 390 px phone and a 1440 px
// desk without sideways scroll and passes axe-core.
// Run by run.sh:
//   node runningorder.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {execFileSync} = require('node:child_process');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, until, checkPage, DUO} = require('./harness');

const HOST = 'tovanel.test';
const FIRST = 'a1a1a1a1a1';
const NEXT = 'b2b2b2b2b2';
const LINEUP = JSON.stringify({
  place: 'The Cellar / Main',
  acts: [
    {id: FIRST, name: 'Juniper Lane', band: 'band.yaml', start: '21:00'},
    {id: NEXT, name: 'The Foos', start: '22:00'},
  ],
  log: [],
  version: 1,
});

async function night(page) {
  return page.evaluate(async () => (await fetch('/api/changeover')).json());
}

async function main() {
  await onEngine({
    args: ['--read'],
    band: DUO,
    // Phones reach the engine by this name, so the link is printed.
    hostName: HOST,
    files: {'lineup.json': LINEUP},
    config: ['ui:', '  edition: festival'],
  }, async ({base, page}) => {
    await page.goto(new URL('lineup.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
    await expectText(page.locator('#lu-title'), 'Stage schedule', 'the festival\'s title');
    const first = page.locator(`#lu-acts li[data-id="${FIRST}"]`);
    await visible(first, 'the first act');

    // Marked on stage, then the mark undone: nobody is on stage again.
    await first.getByRole('button', {name: 'Mark on stage: Juniper Lane'}).click();
    await expectText(page.locator('#lu-said'), 'Juniper Lane is on stage.', 'the mark');
    await expectText(first, 'on stage', 'the act shown on stage');
    if ((await night(page)).lineup.on_stage !== FIRST) throw new Error('the mark is not in the line-up');
    await checkPage(page, 'the act on stage');
    await page.locator('#lu-said').getByRole('button', {name: 'Undo'}).click();
    await expectText(page.locator('#lu-said'), 'Undone.', 'the undo');
    const undone = await until(() => night(page), (n) => !n.lineup.on_stage, 'nobody on stage');
    if (!undone.lineup.log.some((e) => e.text === 'Undone: nobody on stage (at the desk)')) {
      throw new Error(`the night's log: ${JSON.stringify(undone.lineup.log)}`);
    }
    await visible(first.getByRole('button', {name: 'Mark on stage: Juniper Lane'}), 'Mark on stage again');

    // Marked again and its set over.
    await first.getByRole('button', {name: 'Mark on stage: Juniper Lane'}).click();
    await first.getByRole('button', {name: 'Set over: Juniper Lane'}).click();
    await expectText(page.locator('#lu-said'), 'Juniper Lane\u2019s set is over.', 'the set over');
    await until(() => night(page), (n) => !n.lineup.on_stage, 'the set over in the line-up');
    await first.getByRole('button', {name: 'Mark on stage: Juniper Lane'}).click();
    await expectText(page.locator('#lu-said'), 'Juniper Lane is on stage.', 'on stage for the print');

    // The stage manager's link, as Phones gives it.
    const made = await page.evaluate(async () => (await fetch('/api/festival/handoff', {
      method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify({name: 'Sam'}),
    })).json());
    if (!made.handoff || !made.handoff.token) throw new Error(`the link: ${JSON.stringify(made)}`);
    await page.selectOption('#lu-paper', 'a4');
    const [download] = await Promise.all([
      page.waitForEvent('download', {timeout: STEP_MS}),
      page.getByRole('button', {name: 'Print running order'}).click(),
    ]);
    const name = download.suggestedFilename();
    if (name !== 'The Cellar - Main running order.pdf') throw new Error(`download named ${JSON.stringify(name)}`);
    const file = path.join(workDir, 'runningorder.pdf');
    await download.saveAs(file);
    if (fs.readFileSync(file).subarray(0, 5).toString() !== '%PDF-') throw new Error('the download is no PDF');
    const info = execFileSync('pdfinfo', [file], {encoding: 'utf8'});
    if (!/^Page size:.*\(A4\)$/m.test(info)) throw new Error(`pdfinfo:\n${info}`);
    const text = execFileSync('pdftotext', ['-layout', file, '-'], {encoding: 'utf8'});
    for (const want of ['Stage schedule', 'Juniper Lane', 'The Foos', 'On stage',
      'Sam has the stage manager\'s link: the schedule, Announce and On stage.',
      'Stage manager\'s link: scan the code or go to', `/h/${made.handoff.token}`]) {
      if (!text.includes(want)) throw new Error(`the running order lacks ${JSON.stringify(want)}:\n${text}`);
    }
    await expectText(page.locator('#lu-said'), 'Printed: The Cellar - Main running order.pdf', 'the print said');
    log(`printed ${name}`);
    await checkPage(page, 'the running order printed');
  });
}

run('webui_browser_runningorder', main);
