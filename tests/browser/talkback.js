// The Talkback page and the stage manager's link in a real browser:
// tovanel-engine in the festival edition on the console simulator, whose
// strips are named TB, Host and Walk-in Music, with two monitor mixes. The
// page reached from the navigation's Live group guesses the three mics;
// they are saved. Before talkback is set up, TB still feeds the mains: Show
// Control's On stage card says Talk would reach the house, and a held Talk
// is refused with the way to the set-up, the simulator's mains and mute of
// TB as they were. The refusal leads back to the Talkback page, where
// talkback is set up through its confirmation. Its link leads to Show
// Control, whose On stage card holds Talk, held and let go, and Announce,
// started and ended, each read back from the engine's view of the console. The Phones page gives the
// stage manager a link; its phone page, in a 390 px phone's window,
// announces and ends the announcement; taken back, and taken back again
// while its file can't be written, the card saying it isn't saved yet. Each page fits 390 px and 1440 px
// without sideways scroll and passes axe-core.
// Run by run.sh:
//   node talkback.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, until, readJSON, checkPage, DUO, navLink, simNumber} =
  require('./harness');

const VALUES = path.join(workDir, 'talkback-values.json');

// The engine's view of the mics, as the pages read it.
async function mics(page) {
  return readJSON(page, '/api/stage/mics', 'the talkback mics');
}

run('webui_browser_talkback', async () => {
  let refused = 0;
  fs.mkdirSync(workDir, {recursive: true});
  fs.writeFileSync(VALUES, JSON.stringify({values: {
    '/ch/1/name': 'TB', '/ch/1/mute': 1, '/ch/2/name': 'Host', '/ch/3/name': 'Walk-in Music',
    '/ch/2/fdr': -20, '/ch/2/mute': 1, '/ch/3/fdr': -10, '/ch/3/mute': 0,
    '/bus/1/name': 'Mon 1', '/bus/2/name': 'Wedge 2',
  }}));
  return onEngine({
    args: ['--read'],
    band: DUO,
    simArgs: ['-values', VALUES],
    config: ['ui:', '  edition: festival'],
    // Talk held before the set-up is refused once: 422 with the sentence shown.
    expectStatus: (r) => r.status() === 422 && new URL(r.url()).pathname === '/api/stage/mics/talk' && ++refused === 1,
    expectConsole: (text) => /status of 422/.test(text),
  }, async ({admin, browser, page, ready, stageDir}) => {
    // Reached from the navigation, in the Live group.
    await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    const link = await navLink(page, 'Talkback');
    await expectText(link.locator('xpath=ancestor::div[contains(@class, "nav-group")]').locator('.nav-head'), 'Live', 'the Talkback link in the Live group');
    await link.click();
    await page.waitForURL(/talkback\.html$/, {timeout: STEP_MS});
    if ((await page.title()) !== 'Talkback · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);

    // The guess, shown and not stored, then saved.
    await visible(page.locator('#tb-guessed'), 'the guessed notice');
    const chosen = await page.locator('#tb-talkback').inputValue();
    if (chosen !== '/ch/1') throw new Error(`talkback guessed as ${chosen}`);
    if ((await page.locator('#tb-ann').inputValue()) !== '/ch/2') throw new Error('the announcement mic not guessed');
    if (!(await page.getByLabel('Ch 3 · Walk-in Music').isChecked())) throw new Error('the music not guessed');
    if ((await page.locator('#tb-duck').inputValue()) !== '15') throw new Error('the duck not 15 dB');
    await checkPage(page, 'the Talkback page');
    await page.getByRole('button', {name: 'Save', exact: true}).click();
    await expectText(page.locator('#tb-mics-result'), 'Saved', 'the save');
    await until(() => page.locator('#tb-guessed').isHidden(), (hidden) => hidden, 'the guess gone');
    log('the guessed mics saved');

    // Before the set-up TB still feeds the mains (the console's default):
    // the card says Talk would reach the house, and holding it is refused.
    await page.locator('#tb-live').getByRole('link', {name: 'Show Control'}).click();
    await page.waitForURL(/showcontrol\.html$/, {timeout: STEP_MS});
    await expectText(page.locator('#os-words'),
      'Talk would reach the house: TB is still on mains 1, 2, 3 and 4. Set up talkback on the Talkback page first.',
      'the card\'s words before the set-up');
    await checkPage(page, 'Show Control before the set-up');
    const tb = ['/ch/1/main/1/on', '/ch/1/main/2/on', '/ch/1/main/3/on', '/ch/1/main/4/on', '/ch/1/mute'];
    const read = () => Promise.all(tb.map((p) => simNumber(ready.osc, p)));
    const was = await read();
    if (JSON.stringify(was) !== JSON.stringify([1, 1, 1, 1, 1])) throw new Error(`TB before the set-up: ${JSON.stringify(was)}`);
    const early = page.locator('#os-talk');
    await early.hover();
    await page.mouse.down();
    await expectText(page.locator('#os-result'),
      'Talk would reach the house: TB is still on mains 1, 2, 3 and 4. Set up talkback on the Talkback page first', 'Talk refused');
    await page.mouse.up();
    await expectText(early, 'Hold to talk', 'the key not held');
    const now = await read();
    if (JSON.stringify(now) !== JSON.stringify(was)) throw new Error(`TB after a refused Talk: ${JSON.stringify(now)}`);
    const seen = await mics(page);
    if (seen.talking || JSON.stringify(seen.house) !== '[1,2,3,4]') throw new Error(`the engine after a refused Talk: ${JSON.stringify(seen)}`);
    await checkPage(page, 'Show Control with Talk refused');
    // The refusal leads to the set-up.
    await page.locator('#os-result').getByRole('link', {name: 'Talkback page'}).click();
    await page.waitForURL(/talkback\.html$/, {timeout: STEP_MS});
    log('Talk refused before the set-up, TB as it was on the console');

    // Talkback set up through its confirmation.
    const setup = page.locator('#tb-setup-go');
    await expectText(setup, 'Set up talkback (', 'the set-up button');
    await setup.click();
    const ask = page.locator('#tb-ask');
    await expectText(ask, 'One step you can undo.', 'the confirmation');
    await checkPage(page, 'the set-up confirmation');
    await ask.getByRole('button', {name: 'Set up talkback', exact: true}).click();
    await expectText(page.locator('#tb-setup-result'), 'Talkback reaches the monitors', 'the set-up');
    const after = await until(() => mics(page), (s) => s.changes === 0, 'talkback set up on the console');
    log(`talkback set up: ${after.mixes} monitor mixes`);

    // Talk and Announce are on Show Control, which the page's words lead to.
    if (await page.locator('#tb-talk').count()) throw new Error('Talk on the Talkback page');
    await page.locator('#tb-live').getByRole('link', {name: 'Show Control'}).click();
    await page.waitForURL(/showcontrol\.html$/, {timeout: STEP_MS});
    await expectText(page.locator('#os-title'), 'On stage', 'the On stage card under Show Control\'s head');
    await expectText(page.locator('#os-words'), `Talk reaches the ${after.mixes} monitor mix${after.mixes === 1 ? '' : 'es'}, never the house.`,
      'the card\'s words');
    const off = await Promise.all(tb.slice(0, 4).map((p) => simNumber(ready.osc, p)));
    if (JSON.stringify(off) !== '[0,0,0,0]') throw new Error(`TB's mains after the set-up: ${JSON.stringify(off)}`);

    // Hold to talk: pressed while held, let go again.
    const talk = page.locator('#os-talk');
    await talk.hover();
    await page.mouse.down();
    await until(() => talk.getAttribute('aria-pressed'), (v) => v === 'true', 'Talk held');
    await expectText(talk, 'Talking to the stage', 'the held key');
    await until(() => mics(page), (s) => s.talking, 'the talkback mic open on the console');
    await page.mouse.up();
    await until(() => mics(page), (s) => !s.talking, 'the talkback mic shut on the console');
    await expectText(talk, 'Hold to talk', 'the key let go');
    // The keyboard holds it too.
    await talk.focus();
    await page.keyboard.down(' ');
    await until(() => mics(page), (s) => s.talking, 'Space held');
    await page.keyboard.up(' ');
    await until(() => mics(page), (s) => !s.talking, 'Space let go');
    log('Talk held and let go');

    // An announcement over the music, and its end.
    await page.getByRole('button', {name: 'Announce', exact: true}).click();
    await expectText(page.locator('#os-result'), 'Announcement mic up at 0 dB', 'the announcement lines');
    await expectText(page.locator('#os-announce'), 'End announcement', 'the key pressed');
    if (!(await mics(page)).announcing) throw new Error('no announcement on');
    await checkPage(page, 'Show Control with the announcement on');
    await page.locator('#os-announce').click();
    await expectText(page.locator('#os-announce'), 'Announce', 'the announcement over');
    await until(() => mics(page), (s) => !s.announcing, 'the announcement ended');
    log('an announcement started and ended from Show Control');

    // The stage manager's link from the Phones page.
    await page.goto(new URL('phones.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    const card = page.locator('#sm-section');
    await visible(card, 'the Stage manager card');
    await card.getByLabel('Who gets the link').fill('Jordan');
    await card.getByRole('button', {name: 'Give them the link'}).click();
    await expectText(page.locator('#sm-status'), 'Jordan has the stage manager’s link', 'the link made');
    await expectText(page.locator('#sm-block'), 'Jordan can announce and mark the act on stage.', 'the live link');
    await checkPage(page, 'the Phones page with the stage link');
    const handoff = await readJSON(page, '/api/festival/handoff', 'the stage manager\'s link');
    // Read as a paired phone reads it (the engine gives it neither the token
    // nor the address): the holder's name only, nothing to pass on or take
    // back.
    const asPhone = async (route) => {
      const res = await route.fetch();
      const body = await res.json();
      delete body.handoff.token;
      delete body.handoff.path;
      await route.fulfill({response: res, json: body});
    };
    await page.route('**/api/festival/handoff', asPhone);
    await page.reload({waitUntil: 'load'});
    await expectText(page.locator('#sm-block'), 'Jordan can announce and mark the act on stage.', 'the link as a phone reads it');
    for (const [what, shown] of [['Take it back', card.getByRole('button', {name: 'Take it back'})],
      ['its address', page.locator('#sm-address')], ['its QR code', page.locator('#sm-qr')],
      ['a warning', card.getByRole('alert')]]) {
      if (await shown.count()) throw new Error(`a link read without its token shows ${what}`);
    }
    await page.unroute('**/api/festival/handoff', asPhone);

    // The Stage schedule says who holds it, and leads back to Phones.
    await page.goto(new URL('lineup.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await expectText(page.locator('#lu-sm-state'), 'Jordan has the stage manager’s link.', 'the schedule\'s link line');
    await checkPage(page, 'the Stage schedule with the stage link');
    await page.getByRole('link', {name: 'The stage manager\'s link on Phones'}).click();
    await page.waitForURL(/phones\.html$/, {timeout: STEP_MS});
    await visible(card, 'the Stage manager card again');

    // The link's own page on a phone: Announce, then its end.
    const phone = await browser.newPage({viewport: {width: 390, height: 844}});
    try {
      await phone.goto(new URL(handoff.handoff.path, admin).href, {waitUntil: 'load', timeout: STEP_MS});
      const announce = phone.getByRole('button', {name: 'Announce', exact: true});
      await visible(announce, 'Announce on the phone');
      await checkPage(phone, 'the stage link on a phone');
      await announce.click();
      await until(() => mics(page), (s) => s.announcing, 'the phone announcing');
      const end = phone.getByRole('button', {name: 'End announcement', exact: true});
      await visible(end, 'End announcement on the phone');
      await end.click();
      await until(() => mics(page), (s) => !s.announcing, 'the phone ending it');
      const recent = await readJSON(page, '/api/changes/recent?limit=3', 'the recent changes');
      const reasons = recent.entries.map((e) => e.reason);
      if (!reasons.includes('Handoff, Jordan: announcement over: music back')) {
        throw new Error(`the journal says ${JSON.stringify(reasons)}`);
      }
      log('the stage manager announced from the phone');
    } finally {
      await phone.close();
    }

    // Taken back from the card.
    await page.reload({waitUntil: 'load'});
    await card.getByRole('button', {name: 'Take it back'}).click();
    await expectText(page.locator('#sm-status'), 'Jordan’s link doesn’t work any more', 'the link taken back');
    await visible(card.getByRole('button', {name: 'Give them the link'}), 'the card ready again');
    if (await page.locator('#sm-status .made-warning').count()) throw new Error('a saved take-back carries a warning');

    // Taken back while handoffs.json can't be written (a folder where its
    // replacement goes): the link has stopped all the same, and the card
    // says it isn't saved yet, where it said only that it stopped.
    await card.getByLabel('Who gets the link').fill('Kim');
    await card.getByRole('button', {name: 'Give them the link'}).click();
    await expectText(page.locator('#sm-status'), 'Kim has the stage manager’s link', 'the second link made');
    const blocked = path.join(stageDir, 'handoffs.json.tmp');
    fs.mkdirSync(blocked);
    try {
      await card.getByRole('button', {name: 'Take it back'}).click();
      await expectText(page.locator('#sm-status'), 'Kim’s link doesn’t work any more', 'the unsaved take-back');
      await expectText(page.locator('#sm-status .made-warning'), 'The link is taken back, but handoffs.json in the ' +
        'data folder can\'t be written, so that isn\'t saved yet', 'the take-back not saved yet');
      await visible(card.getByRole('button', {name: 'Give them the link'}), 'the card ready after the unsaved take-back');
      const after = await readJSON(page, '/api/festival/handoff', 'the link after the unsaved take-back');
      if (after.handoff) throw new Error(`the engine still holds ${JSON.stringify(after.handoff.name)}'s link`);
      await checkPage(page, 'the Phones page with a take-back not saved');
    } finally {
      fs.rmdirSync(blocked);
    }
  });
});
