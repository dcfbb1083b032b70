// The Changeover page in a real browser: tovanel-engine on the console
// simulator in the venue edition, its data folder seeded with a line-up of
// two acts (lineup.json) whose house setup names a backup that isn't there.
// The house step offers saving the house setup; the crew saves it, a fader
// moves the way an app on the network moves it, and the five steps are
// walked: the outgoing act's console saved, the house step putting the
// fader back, the next act's band file on stage, the console set up for
// it, house music skipped. The next act, come by its band file with a vocal
// on the house's locked USB socket and 42 sources, is fitted: the band step
// shows the move and both steps name the two sources left without a
// channel, and channel 1 lands on the vocal's new socket on the simulator.
// The console step is then undone. The page is
// reached from the navigation's Live group, fits a 390 px phone and a
// 1440 px desk without sideways scroll and passes axe-core.
// Run by run.sh:
//   node changeover.js ENGINE TESTSERVER WORKDIR

'use strict';

const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, until, checkPage, oscMessage, sendOSC, askSim, post,
  DUO, navLink} = require('./harness');

const FIRST = 'a1a1a1a1a1';
const NEXT = 'b2b2b2b2b2';
const LINEUP = JSON.stringify({
  place: 'The Cellar',
  house: 'gone-house',
  house_name: 'Last week',
  acts: [
    {id: FIRST, name: 'Juniper Lane', band: 'band.yaml'},
    {id: NEXT, name: 'The Foos', band: 'next.yaml'},
  ],
  current: FIRST,
  log: [],
  version: 1,
});

// The next act, come by its band file alone: a vocal on the USB socket the
// house keeps for the lectern, and more sources than the console has
// channels (42 for 40).
const BIG = ['band: The Foos', 'stage: {width_m: 8, depth_m: 6}', 'musicians:', '  - name: Ana', '    role: vocals',
  '    sources:', '      - {name: Vox, kind: vocal-mic, port: USB.8, channel: 1}',
  ...Array.from({length: 41}, (_, i) => `      - {name: Tom ${i + 2}, kind: di, channel: ${i + 2}}`), ''].join('\n');

async function state(page) {
  return page.evaluate(async (to) => (await fetch('/api/changeover?to=' + to)).json(), NEXT);
}
function step(s, kind) { return s.plan && s.plan.steps.find((x) => x.kind === kind); }

// Presses a step's button and confirms the question.
async function press(page, kind, button, confirm) {
  const item = page.locator(`#co-steps li[data-kind="${kind}"]`);
  await item.getByRole('button', {name: button, exact: true}).click();
  await page.locator('#co-ask').getByRole('button', {name: confirm, exact: true}).click();
}

async function main() {
  await onEngine({
    args: ['--read'],
    band: DUO,
    files: {'next.yaml': BIG, 'lineup.json': LINEUP},
    config: ['ui:', '  edition: venue'],
  }, async ({admin, ready, page}) => {
    await post(admin, '/api/locks/add', {target: 'USB.8', dir: 'in', reason: 'House: lectern'});
    // Reached from the navigation, in the Live group.
    await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    const link = await navLink(page, 'Changeover');
    await expectText(link.locator('xpath=ancestor::div[contains(@class, "nav-group")]').locator('.nav-head'), 'Live', 'the Changeover link in the Live group');
    await link.click();
    await page.waitForURL(/changeover\.html$/, {timeout: STEP_MS});
    if ((await page.title()) !== 'Changeover · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
    await expectText(page.locator('#co-head'), 'Juniper Lane → The Foos', 'the changeover');

    // The house named in the line-up is gone: the step says so and offers the remedy.
    const house = page.locator('#co-steps li[data-kind="house"]');
    await expectText(house, 'The house setup couldn\'t be read', 'the blocked house step');
    await house.getByRole('button', {name: 'Save the house setup'}).click();
    await page.locator('#co-ask').getByRole('button', {name: 'Save', exact: true}).click();
    await expectText(page.locator('#co-message'), 'The house setup is saved.', 'the house saved');
    await expectText(page.locator('#co-house'), 'The house setup is House · ', 'the house named');
    await expectText(page.locator('#co-log'), 'House setup saved: House · ', 'the log line');
    const saved = await state(page);
    log(`house ${saved.lineup.house}: ${saved.lineup.house_name}`);

    await checkPage(page, 'the changeover');
    await page.setViewportSize({width: 390, height: 844});
    await page.screenshot({path: path.join(workDir, 'changeover.png'), fullPage: true});
    await page.setViewportSize({width: 1440, height: 900});

    // A fader moves on the network; the house step will put it back.
    await sendOSC(ready.osc, oscMessage('/ch/1/fdr', -20));
    const moved = await until(() => state(page),
      (s) => step(s, 'house') && step(s, 'house').lines.some((l) => l.startsWith('Channel 1')), 'the moved fader');
    log(`house step: ${step(moved, 'house').changes} setting(s)`);

    await press(page, 'save', 'Do', 'Do it');
    await expectText(page.locator('#co-message'), 'Done: Save Juniper Lane\'s console', 'the save step');
    await expectText(page.locator('#co-steps li[data-kind="house"]'), 'Channel 1', 'the house step after the save');
    await press(page, 'house', 'Do', 'Do it');
    await expectText(page.locator('#co-message'), 'Done: Back to the house setup', 'the house step');
    // What the console holds now: the fader as the house setup has it.
    const diff = await page.evaluate(async (id) => (await fetch('/api/backups/diff?id=' + id)).json(), saved.lineup.house);
    if (diff.differences.some((d) => d.path === '/ch/1/fdr')) throw new Error('the fader was not put back');

    // The next act is fitted around the house before anything is written:
    // the vocal off the lectern's socket, and the two sources without a
    // channel named on the band and console steps.
    const band = page.locator('#co-steps li[data-kind="band"]');
    await expectText(band, 'Moved around what the house keeps:', 'the fitting on the band step');
    await expectText(band, 'Vox: USB audio channel 8 \u2192 ', 'the vocal moved off the lectern\'s socket');
    await expectText(band, 'House: lectern', 'why it moved');
    for (const kind of ['band', 'console']) {
      await expectText(page.locator(`#co-steps li[data-kind="${kind}"] .co-warn`).last(),
        'Ana\'s Tom 42: no free channel left', `the misfits on the ${kind} step`);
    }
    await press(page, 'band', 'Do', 'Do it');
    await expectText(page.locator('#co-message'), 'Done: Put The Foos on stage', 'the band step');
    await until(() => state(page), (s) => s.band.endsWith('next.yaml'), 'the next band on stage');
    await press(page, 'console', 'Do', 'Do it');
    await expectText(page.locator('#co-message'), 'Done: Set up the console for The Foos', 'the console step');
    // What the console holds: channel 1 on the vocal's new socket, not the
    // lectern's.
    const socket = `${(await askSim(ready.osc, '/ch/1/in/conn/grp')).text}.${(await askSim(ready.osc, '/ch/1/in/conn/in')).text}`;
    if (socket !== 'LCL.1') throw new Error(`channel 1 after the changeover takes ${socket}`);
    // The simulator's card has no house music set up: skipped.
    await press(page, 'music', 'Skip', 'Skip');
    await expectText(page.locator('#co-message'), 'Skipped: House music between acts', 'the music step');
    const done = await until(() => state(page), (s) => s.plan && s.plan.finished, 'the changeover finished');
    if (done.lineup.current !== NEXT) throw new Error(`current ${done.lineup.current}`);
    await expectText(page.locator('#co-timer'), 'Done', 'the timer');
    log('finished');

    await press(page, 'console', 'Undo', 'Undo');
    await expectText(page.locator('#co-message'), 'Undone: Set up the console for The Foos', 'the undo');
    const undone = await until(() => state(page), (s) => step(s, 'console') && step(s, 'console').state === 'ready',
      'the console step ready again');
    if (undone.lineup.current !== FIRST) throw new Error(`current after the undo ${undone.lineup.current}`);
    await expectText(page.locator('#co-log'), 'Undid: console', 'the undo in the log');

    await checkPage(page, 'the changeover after the undo');
    // Names from the line-up stay text.
    if (await page.locator('#main b').count()) throw new Error('a name became HTML');
  });
}

run('webui_browser_changeover', main);
