// The pages that answer from the engine's copy while the console is gone,
// in a real browser: tovanel-engine on the console simulator in the venue
// edition, a line-up of two acts, and house music set up on SD card 2. The
// simulator is then stopped; once the engine knows it gone, the Changeover
// page, the house music row on Line check and SD card 2's deck on Show
// Control each say in a sentence that what they show is the engine's copy,
// not what the console holds, and each fits a 390 px phone and a 1440 px
// desk and passes axe-core.
// Run by run.sh:
//   node consolecopy.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, onEngine, expectText, until, checkPage, stopProcess, LCL_DUO} = require('./harness');

const NEXT = 'b2b2b2b2b2';
const LINEUP = JSON.stringify({
  place: 'The Cellar',
  acts: [
    {id: 'a1a1a1a1a1', name: 'Juniper Lane', band: 'band.yaml'},
    {id: NEXT, name: 'The Foos', band: 'band.yaml'},
  ],
  current: 'a1a1a1a1a1',
  log: [],
  version: 1,
});

const NIGHT_COPY = "The console isn't answering: the steps are planned from the engine's copy of it, and none can be "
  + 'done until it answers again. Check that it is on and connected.';
const CARD_COPY = "The console isn't answering: this is the engine's copy of SD card 2 from before it went, not what "
  + 'the card shows now. Check that the console is on and connected.';

async function getJSON(page, base, route) {
  return (await page.request.get(new URL(route, base).href)).json();
}

async function main() {
  await onEngine({
    args: ['--read'],
    stage: true,
    band: LCL_DUO,
    meters: false,
    files: {'lineup.json': LINEUP},
    config: ['ui:', '  edition: venue'],
  }, async ({admin, browser, page, sim}) => {
    const plan = await getJSON(page, admin, '/api/stage/house');
    if (!plan.changes) throw new Error(`no house music to set up: ${JSON.stringify(plan)}`);
    const set = await page.request.post(new URL('/api/stage/house', admin).href,
      {data: {expect: plan.changes.length, token: plan.token}});
    if (!set.ok()) throw new Error(`house music set up: ${set.status()} ${await set.text()}`);
    await until(() => getJSON(page, admin, '/api/stage/house'), (p) => p.ready, 'house music set up');
    log(`house music set up on ${plan.label}`);

    await stopProcess(sim);
    await until(() => getJSON(page, admin, '/api/changeover?to=' + NEXT), (s) => !!s.copy, 'the night from the copy');
    log('the console stopped, and known gone');

    await page.goto(new URL('changeover.html?to=' + NEXT, admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await expectText(page.locator('#co-head'), 'Juniper Lane → The Foos', 'the changeover from the copy');
    await expectText(page.locator('#co-copy'), NIGHT_COPY, 'the night said to be the copy');
    await checkPage(page, 'the Changeover page with the console gone');

    await page.goto(new URL('linecheck.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await expectText(page.locator('#hm-words'), `Set up on ${plan.label}`, 'the ready row');
    await expectText(page.locator('#hm-copy'), CARD_COPY, 'the card said to be the copy on Line check');
    await checkPage(page, 'the Line check page with the console gone');

    const sc = await browser.newPage();
    try {
      await sc.goto(new URL('showcontrol.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
      await expectText(sc.locator('#hd-copy'), CARD_COPY, 'the deck said to be the copy');
      await checkPage(sc, 'Show Control with the console gone');
    } finally {
      await sc.close();
    }
  });
}

run('consolecopy', main);
