// The Virtual WINGs page in a real browser: starts tovanel-engine on the
// console simulator, its admin pages on a port that stays the same across a
// restart, and works the page as a sound tech would: a blank WING Rack with
// boxes on AES50 A is made, renamed (the name typed with markup, which must
// stay text), duplicated, the duplicate deleted after the question, a
// damaged one (its record unreadable) listed with what is wrong in words and
// deleted from the page, and the
// engine switched to it: the switch is recorded in active.json, the page
// comes back with its card, and the Monitor page shows the banner. Then the
// engine is switched back. Then, on an engine with a band, a band edit held
// unsaved in another tab is named in the switch's question until it is
// saved, let go or its tab closed, and one left open across a stop is
// named in the start-up question. The page fits a 390 px phone and a
// 1440 px desk without sideways scroll and passes axe-core. Run by run.sh:
//   node virtual.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const os = require('node:os');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor, checkPage, navHere, answer, startSim, startEngine,
  engineConfig, freeTcpPort, stopChecked} = require('./harness');

const NAME = 'Rehearsal <b>2</b>';
const SWITCH_WORDS = 'Apps and phones lose Tovanel for a few seconds while it restarts.';

// What the engine can't answer while its run restarts: the page's wait for
// it and whatever the reloaded page asks first.
const whileRestarting = (url) => /\/api\//.test(new URL(url).pathname);

function row(page, name) {
  return page.locator('.vw-row').filter({has: page.locator('strong', {hasText: name})});
}

async function dialogOK(page, expect, button) {
  const dlg = page.locator('#vw-dialog');
  await visible(dlg, 'the question');
  if (expect) await expectText(dlg, expect, 'the question');
  await dlg.getByRole('button', {name: button, exact: true}).click();
}

async function main() {
  const opts = {
    fixedAdmin: true,
    expectFailed: (r) => whileRestarting(r.url()),
    expectConsole: (text) => /Failed to load resource: net::ERR_|the server responded with a status of 5\d\d/.test(text),
    expectStatus: (r) => r.status() >= 500 && whileRestarting(r.url()),
  };
  await onEngine(opts, async ({admin, page, stageDir}) => {
    const activeFile = path.join(stageDir, 'virtual', 'active.json');
    await page.setViewportSize({width: 1440, height: 900});

    // ---- Reached from the navigation ----
    await page.goto(admin, {waitUntil: 'load', timeout: STEP_MS});
    await page.locator('nav a[href="virtual.html"]').first().evaluate((a) => a.click());
    await page.waitForURL(/virtual\.html/, {timeout: STEP_MS});
    if ((await page.title()) !== 'Virtual WINGs · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
    await navHere(page, 'Virtual WINGs', 'the navigation');
    await expectText(page.locator('#vw-list'), 'No virtual WINGs yet.', 'the empty list');
    if (await page.locator('#virtual-banner').count()) throw new Error('a banner on the real console');

    // ---- A blank WING Rack with boxes on AES50 A ----
    await page.getByLabel('A blank console').check();
    await page.getByLabel('Model').selectOption({label: 'WING Rack'});
    await page.getByLabel('Boxes on AES50 A').fill('SD16, DL32');
    await page.getByRole('button', {name: 'Make it'}).click();
    await expectText(page.locator('#vw-message'), 'Made Blank WING Rack', 'the made message');
    const made = row(page, 'Blank WING Rack');
    await expectText(made, 'WING Rack', 'the model');
    await expectText(made, 'AES50 A: SD16, DL32', 'the boxes');
    log('made a blank WING Rack');

    // ---- Renamed, with markup that stays text ----
    await made.getByRole('button', {name: 'Rename'}).click();
    await page.locator('#vw-dialog-name').fill(NAME);
    await dialogOK(page, '', 'Rename');
    await expectText(page.locator('#vw-message'), 'Renamed to ' + NAME, 'the renamed message');
    await visible(row(page, NAME), 'the renamed row');
    if (await page.locator('#main b').count()) throw new Error('a name became HTML');

    // ---- Duplicated, and the duplicate deleted after the question ----
    await row(page, NAME).getByRole('button', {name: 'Duplicate'}).click();
    await page.locator('#vw-dialog-name').fill('Spare');
    await dialogOK(page, '', 'Duplicate');
    await visible(row(page, 'Spare'), 'the duplicate');
    await row(page, 'Spare').getByRole('button', {name: 'Delete'}).click();
    await dialogOK(page, 'can’t be undone', 'Delete');
    await expectText(page.locator('#vw-message'), 'Deleted Spare', 'the deleted message');
    await waitFor(page, () => document.querySelectorAll('.vw-row').length === 1, null, 'one virtual WING left');

    // ---- A damaged one stays on the page, in words, and is deleted there ----
    fs.mkdirSync(path.join(stageDir, 'virtual', 'broken'), {recursive: true});
    fs.writeFileSync(path.join(stageDir, 'virtual', 'broken', 'wing.json'), '{"id": ');
    await page.reload({waitUntil: 'load', timeout: STEP_MS});
    const broken = page.locator('.vw-row[data-id="broken"]');
    await expectText(broken, "Its record, wing.json, is damaged, so Tovanel can't switch to it or copy it: delete it here.",
      'the damaged one in words');
    if (/parse error|syntax error/.test(await broken.innerText())) throw new Error('the parser\'s text on the page');
    await checkPage(page, 'the page with a damaged virtual WING');
    await page.screenshot({path: path.join(workDir, 'virtual.png'), fullPage: true});
    await broken.getByRole('button', {name: 'Delete'}).click();
    await dialogOK(page, 'can’t be undone', 'Delete');
    await expectText(page.locator('#vw-message'), 'Deleted broken', 'the damaged one deleted');
    await waitFor(page, () => !document.querySelector('.vw-row[data-id="broken"]'), null, 'the damaged one gone');
    if (fs.existsSync(path.join(stageDir, 'virtual', 'broken'))) throw new Error('the damaged folder is still there');
    log('a damaged virtual WING named and deleted');

    // ---- Switched to it: recorded, and the engine comes back on it ----
    await row(page, NAME).getByRole('button', {name: 'Switch to it'}).click();
    await dialogOK(page, SWITCH_WORDS, 'Switch to it');
    await expectText(page.locator('#vw-active'), 'Tovanel is on ' + NAME + ', standing in for', 'the card after the restart');
    const active = JSON.parse(fs.readFileSync(activeFile, 'utf8'));
    if (active.id !== 'blank-wing-rack') throw new Error(`active.json: ${JSON.stringify(active)}`);
    await expectText(page.locator('#vw-real-answers'), 'answer', 'whether the real console answers');
    await expectText(row(page, NAME), 'in use now', 'the row in use');
    await checkPage(page, 'the page on a virtual WING');
    log('switched to the virtual WING');

    // ---- The banner on the Monitor page ----
    await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    const banner = page.locator('#virtual-banner');
    await expectText(banner, 'Virtual WING: ' + NAME + ', standing in for ', 'the banner');
    if (await banner.locator('b').count()) throw new Error('the banner made a name HTML');
    await checkPage(page, 'the Monitor page with the banner');

    // ---- And back ----
    await banner.getByRole('link', {name: 'Switch back…'}).click();
    await dialogOK(page, SWITCH_WORDS, 'Switch back');
    await waitFor(page, () => !!document.querySelector('#vw-list .vw-row') && document.querySelector('#vw-active').hidden &&
      !document.querySelector('.vw-here'), null, 'the page on the real console again');
    if (fs.existsSync(activeFile)) throw new Error('active.json is still there after switching back');
    log('back on the real console');

    // The application's "#virtual" is this page.
    await page.goto(new URL('index.html#virtual', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await page.waitForURL(/virtual\.html$/, {timeout: STEP_MS});
  });
}

// A band of one, for the Band page in a tab beside this page's.
const DUO = `band: Duo
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Nora
    role: guitar
    position: {x_m: 0, y_m: 1.2}
    monitor: {type: iem, mix: Nora.IEM}
    sources:
      - {name: Nora.GTR, kind: instrument-mic, port: A.1, channel: 1}
`;

// The switch's question as asked on this page, answered Cancel: its words.
async function switchAsked(page, name) {
  await row(page, name).getByRole('button', {name: 'Switch to it'}).click();
  return answer(page, 'Switch to ' + name + '?', 'Cancel');
}

// Edits held unsaved on the Band page in another tab of the browser are
// named in the switch's question, by page and record, until each is saved,
// let go or its tab closed: a save typed before the switch no longer lands
// in the band file it was read from. The question fits 390 px and passes
// axe-core.
async function openEdits({base, browser, page, stageDir}) {
  await page.goto(new URL('virtual.html', base).href);
  await page.getByLabel('A blank console').check();
  await page.locator('#vw-name').fill('Rehearsal');
  await page.getByRole('button', {name: 'Make it'}).click();
  await expectText(page.locator('#vw-message'), 'Made Rehearsal', 'the one to switch to');

  const SOURCES = 'The Band page has Nora\'s sources open, not saved: save there before switching, ' +
    'as after the switch the band in use is Rehearsal’s.';
  const PLAYER = 'The Band page has an edit of Nora open, not saved';
  const STAGE = 'The Stage page has Nora.GTR of Nora open, not saved';
  const VENUE = 'The Front of house page has the venue set-up open, not saved';
  const GEAR = 'The Stage page has gear being added to the stage plot open, not saved';
  const band = await browser.newPage();
  const stage = await browser.newPage();
  const venue = await browser.newPage();
  const open = async () => {
    await band.goto(new URL('band.html', base).href);
    await band.getByLabel('Source 1 channel').fill('6');
    await waitFor(band, () => !document.getElementById('save').disabled, null, 'Save enabled');
    await band.getByRole('button', {name: 'Edit Nora'}).click();
    await band.locator('#edit-name').fill('Nora Diaz');
  };
  const steps = [
    {what: 'both edits open', act: open, named: [SOURCES, PLAYER]},
    {what: 'her sources saved', named: [PLAYER], act: async () => {
      await band.locator('#save').click();
      await expectText(band.locator('#notice'), "Saved Nora's sources and monitor", 'the sources saved');
    }},
    {what: 'the player edit cancelled', named: [], act: () => band.locator('#edit-cancel').click()},
    {what: 'both open again, then the tab closed', named: [], act: async () => {
      await open();
      await band.close();
    }},
    {what: 'a source edit on the Stage page and the venue set-up typed', named: [STAGE, VENUE], act: async () => {
      await stage.goto(new URL('stage.html', base).href);
      await waitFor(stage, () => Array.from(document.querySelectorAll('#se-source option')).some((o) => o.textContent === 'Nora · Nora.GTR'),
        null, 'her guitar offered');
      await stage.locator('#se-source').selectOption({label: 'Nora · Nora.GTR'});
      await stage.locator('#se-open').click();
      await waitFor(stage, () => document.getElementById('se-name').value === 'Nora.GTR', null, 'the source in the form');
      await stage.locator('#se-name').fill('Nora.AC');
      await venue.goto(new URL('frontofhouse.html', base).href);
      await venue.locator('#suggest-kind').selectOption('split');
      await venue.getByRole('button', {name: 'Suggest'}).click();
      await waitFor(venue, () => document.querySelectorAll('#feeds tbody tr').length > 0, null, 'the suggested channels');
    }},
    {what: 'both saved', named: [], act: async () => {
      // The venue's split names her guitar as it is before the rename.
      await venue.getByRole('button', {name: 'Save'}).click();
      await expectText(venue.locator('#saved'), 'Saved.', 'the venue set-up saved');
      await stage.getByRole('button', {name: 'Save', exact: true}).click();
      await expectText(stage.locator('#se-result h3'), 'Saved', 'the source edit saved');
    }},
    {what: 'gear being added on the Stage page', named: [GEAR], act: async () => {
      await stage.getByRole('button', {name: 'Add gear'}).click();
      await visible(stage.getByRole('dialog', {name: 'Add gear to the stage plot'}), 'the gear sheet');
    }},
    {what: 'the gear sheet cancelled', named: [], act: async () => {
      // Cancelled in the tab a person has in front of them, as the sheet is there.
      await stage.bringToFront();
      await stage.getByRole('dialog', {name: 'Add gear to the stage plot'}).getByRole('button', {name: 'Cancel'}).click();
      await stage.getByRole('dialog', {name: 'Add gear to the stage plot'}).waitFor({state: 'hidden'});
    }},
  ];
  for (const step of steps) {
    await step.act();
    await page.bringToFront();
    const asked = await switchAsked(page, 'Rehearsal');
    for (const words of [SOURCES, PLAYER, STAGE, VENUE, GEAR]) {
      if (asked.includes(words) !== step.named.includes(words)) {
        throw new Error(`${step.what}: the question ${step.named.includes(words) ? 'doesn\'t name' : 'names'} ` +
          `${JSON.stringify(words)}: ${JSON.stringify(asked)}`);
      }
    }
    if (step === steps[0]) {
      await page.setViewportSize({width: 390, height: 844});
      await row(page, 'Rehearsal').getByRole('button', {name: 'Switch to it'}).click();
      await expectText(page.locator('#vw-dialog'), SOURCES, 'the question at 390 px');
      await checkPage(page, 'the switch question naming open edits');
      await answer(page, 'Switch to Rehearsal?', 'Cancel');
    }
    log(`${step.what}: the switch question names ${step.named.length} open edit(s)`);
  }
  const saved = fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8');
  if (!/channel: 6\b/.test(saved) || !saved.includes('Nora.AC')) throw new Error(`her edits weren't saved: ${saved}`);
  await stage.close();
  await venue.close();
  if (fs.existsSync(path.join(stageDir, 'virtual', 'active.json'))) throw new Error('a cancelled question switched');
}

// An engine stopped while on a virtual WING asks at its next start which
// console to connect to: a band edit left open in a tab from before the
// stop is named in that question, as connecting puts another band in use.
async function startupAsks({browser, problems}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovanel-startup-'));
  const sim = startSim(dir);
  let engine;
  try {
    fs.writeFileSync(path.join(dir, 'band.yaml'), DUO);
    fs.writeFileSync(path.join(dir, 'config.yaml'),
      engineConfig(await sim.ready, {admin: `127.0.0.1:${await freeTcpPort()}`, band: true, meters: false}));
    engine = startEngine(dir, {what: 'the engine before its stop', logName: 'virtual.before.engine.log'});
    const band = await browser.newPage();
    await band.goto(new URL('band.html', await engine.ready).href);
    await band.getByLabel('Source 1 channel').fill('6');
    await waitFor(band, () => !document.getElementById('save').disabled, null, 'Save enabled');
    await stopChecked(engine, problems);

    fs.mkdirSync(path.join(dir, 'virtual', 'sunday'), {recursive: true});
    fs.writeFileSync(path.join(dir, 'virtual', 'sunday', 'wing.json'), JSON.stringify({id: 'sunday', name: 'Sunday', model: 'wing'}));
    fs.writeFileSync(path.join(dir, 'virtual', 'active.json'), JSON.stringify({id: 'sunday', real: {name: 'FOH WING', model: 'wing'}}));
    engine = startEngine(dir, {what: 'the asking engine', logName: 'virtual.asking.engine.log'});
    const ask = await browser.newPage();
    ask.on('pageerror', (err) => problems.push(`start-up page error: ${err.message}`));
    await ask.goto(await engine.ready);
    await expectText(ask.locator('#startup-text'), 'Tovanel was on Sunday when it stopped', 'the start-up question');
    await expectText(ask.locator('#startup-edits'), "The Band page has Nora's sources open, not saved, typed against Sunday’s band: " +
      'staying on Sunday keeps that band in use; connecting to FOH WING doesn’t.', 'the open edit in the start-up question');
    await checkPage(ask, 'the start-up question naming an open edit');
    await band.close();
    await ask.reload();
    await expectText(ask.locator('#startup-text'), 'Tovanel was on Sunday when it stopped', 'the question asked again');
    if (await ask.locator('#startup-edits li').count()) throw new Error('the start-up question names the edit of a closed tab');
    await ask.close();
    log('the start-up question names the band edit a tab kept open across the stop');
  } finally {
    if (engine) await stopChecked(engine, problems);
    await stopChecked(sim, problems);
    fs.rmSync(dir, {recursive: true, force: true});
  }
}

run('webui_browser_virtual', async () => {
  await main();
  await onEngine({band: DUO}, async (on) => {
    await openEdits(on);
    await startupAsks(on);
  });
});
