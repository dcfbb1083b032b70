// House music on the Line check page in a real browser: starts
// tovanel-engine on the console simulator, whose card slot holds a WING-LIVE
// card and whose every strip takes an input, records a session of 20 s on SD
// card 2, and waits for the first full read; the row offers channel 39 and
// its unused USB input. Sets up house music from the row's
// dialog (the simulator then names the strip HOUSE and feeds it from the
// card), whose answer leads to Show Control, where card 2 is played and
// stopped from its deck (read back from the simulator), and undoes the
// set-up. Once the Mac app has reported, sets up the Mac's channel (named
// MAC MUSIC on the simulator), adds the fades again after one cue was
// deleted, and fades the Mac's music out and up from its deck on Show
// Control, reading the fader back. The pages are checked fresh and set up.
// Run by run.sh:
//   node house.js ENGINE TESTSERVER WORKDIR

'use strict';

const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, until, checkPage, oscMessage, sendOSC, LCL_DUO, askSim} =
  require('./harness');

// What the simulator itself holds at address: a number (its last float)
// or else its text.
async function simValue(to, address) {
  const got = await askSim(to, address);
  return got && (got.number !== null ? got.number : got.text);
}

async function simIs(desk, address, ok, what) {
  return until(() => simValue(desk, address), (v) => v !== null && ok(v), what);
}

async function getJSON(page, base, route) {
  return (await page.request.get(new URL(route, base).href)).json();
}

async function house(page, browser, admin, desk) {
  // Every strip of the built-in console listens to an input, the top
  // channels to the computer's USB: main 1 opened, and card 2 records one
  // session. The session lasts long enough to be heard playing.
  await sendOSC(desk, [oscMessage('/main/1/fdr', 0), oscMessage('/cards/wlive/2/$ctl/control', 'REC')]);
  await new Promise((resolve) => setTimeout(resolve, 20_000));
  await sendOSC(desk, oscMessage('/cards/wlive/2/$ctl/control', 'STOP'));
  await until(() => getJSON(page, admin, '/api/stage/house'), (p) => p.fresh && p.card && p.card.sessions === 1,
    'the engine sees the session');

  await page.goto(new URL('linecheck.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#hm-words'),
    'Play walk-in and walk-out music from SD card 2, through its own strip to the mains only.', 'the fresh row');
  // No strip is free: an unused USB channel is offered, saying so.
  await expectText(page.locator('#hm-row .hint'),
    'Ch 39 takes USB.7 now, which nothing in the band uses: house music replaces it.', 'the USB channel offered');
  await checkPage(page, 'the Line check page with house music to set up');

  // Every strip it could take named on the console: the refusal says why
  // and leads to the Band page, where the band's channels are freed.
  const named = [];
  for (let tries = 0; tries < 48; tries++) {
    const res = await page.request.get(new URL('/api/stage/house', admin).href);
    if (res.status() === 422) break;
    const free = (await res.json()).strip;
    named.push(free);
    await sendOSC(desk, oscMessage(`${free}/name`, `SPARE ${named.length}`));
    await until(() => getJSON(page, admin, '/api/stage/house'), (p) => p.strip !== free, `${free} taken by its name`);
  }
  const refused = await page.request.get(new URL('/api/stage/house', admin).href);
  const why = await refused.json();
  if (refused.status() !== 422 || !why.no_strip) throw new Error(`with ${named.join(', ')} named: ${refused.status()} ${JSON.stringify(why)}`);
  await page.goto(new URL('linecheck.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#hm-row .problems'), 'no free aux or channel for house music', 'the refusal');
  const free = page.locator('#hm-row').getByRole('link', {name: 'Free a channel on the Band page'});
  await visible(free, 'the way on from the refusal');
  if (await page.locator('#hm-setup').count()) throw new Error('a Set up button beside the refusal');
  await checkPage(page, 'the Line check page with no strip for house music');
  await free.click();
  await page.waitForURL(/\/band\.html$/, {timeout: STEP_MS});
  await visible(page.locator('#roster-title'), 'the Band page');
  log(`with ${named.join(', ')} named, the refusal leads to the Band page`);
  await sendOSC(desk, named.map((s) => oscMessage(`${s}/name`, '')));
  await until(() => getJSON(page, admin, '/api/stage/house'), (p) => p.fresh && p.strip === named[0], 'the strips freed again');
  await page.goto(new URL('linecheck.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#hm-words'),
    'Play walk-in and walk-out music from SD card 2, through its own strip to the mains only.', 'the fresh row again');

  const plan = await getJSON(page, admin, '/api/stage/house');
  await page.locator('#hm-setup').click();
  await expectText(page.locator('#hm-ask-title'), 'Set up house music', 'the set-up dialog');
  await expectText(page.locator('#hm-ask-body'),
    `${plan.changes.length} ${plan.changes.length === 1 ? 'change' : 'changes'} on the console, as one step you can undo.`,
    'the count of changes');
  await page.locator('#hm-ask-ok').click();
  await expectText(page.locator('#hm-result'), 'House music is set up: the cues are on Show Control', 'the set-up');
  const there = page.locator('#hm-result').getByRole('link', {name: 'Show Control'});
  if ((await there.getAttribute('href')) !== 'showcontrol.html') throw new Error('the answer\'s Show Control leads elsewhere');
  await simIs(desk, `${plan.strip}/name`, (v) => v === 'HOUSE', 'the house strip named on the console');
  await simIs(desk, `${plan.strip}/in/conn/grp`, (v) => v === 'CRD', 'the house strip fed from the card');
  const cues = (await getJSON(page, admin, '/api/macros')).macros.map((m) => m.name);
  for (const name of ['Walk-in music', 'Band on', 'Walk-out music']) {
    if (!cues.includes(name)) throw new Error(`macros ${JSON.stringify(cues)} lack ${name}`);
  }
  log(`house music set up on ${plan.label}, its three cues stored`);

  await expectText(page.locator('#hm-words'), `Set up on ${plan.label}: SD card 2 plays through it to the mains only.`,
    'the ready row');
  if (await page.getByRole('button', {name: 'Play', exact: true}).count()) throw new Error('a deck on Line check');
  // The deck, on Show Control: a page of its own, so the set-up's Undo stays here.
  const sc = await browser.newPage();
  try {
    await sc.goto(new URL('showcontrol.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await expectText(sc.locator('#hd-badge'), 'SD card ready', 'the badge');
    await expectText(sc.locator('#hd-cues'), `${plan.label} plays card 2 to the mains only. Walk-in, Band on and Walk-out are cues above.`,
      'the deck\'s cues');
    await checkPage(sc, 'Show Control with the house deck');
    await sc.locator('#hd').getByRole('button', {name: 'Play', exact: true}).click();
    await expectText(sc.locator('#hd-state'), 'Playing', 'playing');
    await simIs(desk, '/cards/wlive/2/$stat/state', (v) => v === 'PLAY', 'card 2 playing on the console');
    await sc.locator('#hd').getByRole('button', {name: 'Stop', exact: true}).click();
    await expectText(sc.locator('#hd-state'), 'Stopped', 'stopped');
    await simIs(desk, '/cards/wlive/2/$stat/state', (v) => v === 'STOP', 'card 2 stopped on the console');
  } finally {
    await sc.close();
  }
  log('card 2 played and stopped from Show Control');

  // The set-up undone from its answer: the strip is no house strip any more.
  await page.locator('#hm-result').getByRole('button', {name: 'Undo'}).click();
  await expectText(page.locator('#hm-result'), 'Undone: house music on SD card 2', 'the undo');
  await simIs(desk, `${plan.strip}/name`, (v) => v !== 'HOUSE', 'the house strip unnamed on the console');
  log('house set-up undone');

  // The Mac app reports, so the Mac's row shows while nothing is set up.
  const reported = await page.request.post(new URL('/api/mac/report', admin).href, {data: {mac: 'Studio Mac', checks: []}});
  if (!reported.ok()) throw new Error(`report answered ${reported.status()} ${await reported.text()}`);
  await page.goto(new URL('linecheck.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#hmm-words'), 'Play music from the Mac running Tovanel', 'the Mac row');
  const mac = await getJSON(page, admin, '/api/stage/house/mac');
  await page.locator('#hmm-setup').click();
  await expectText(page.locator('#hmm-ask-title'), 'Set up house music from this Mac', 'the Mac dialog');
  await expectText(page.locator('#hmm-ask-body'), 'It reaches the mains only: no monitor mix, no boost bus.', 'the Mac dialog');
  await page.locator('#hmm-ask-ok').click();
  await expectText(page.locator('#hm-result'), 'House music from this Mac is set up. ', 'the Mac set-up');
  await visible(page.locator('#hm-result').getByRole('button', {name: 'Undo'}), 'its Undo');
  await simIs(desk, `${mac.strip}/name`, (v) => v === 'MAC MUSIC', 'the Mac strip named on the console');
  const after = await getJSON(page, admin, '/api/stage/house/mac');
  if (!after.house_from_mac || !after.ready) throw new Error(`the Mac plan after: ${JSON.stringify(after)}`);
  log(`the Mac's music set up on ${mac.label}`);

  // One cue deleted: the deck offers the fades again.
  const del = await page.request.post(new URL(`/api/macros/${after.cues['Band on']}/delete`, admin).href, {data: {}});
  if (!del.ok()) throw new Error(`delete answered ${del.status()} ${await del.text()}`);
  await page.goto(new URL('linecheck.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
  await page.locator('#hmm-fades').click();
  await expectText(page.locator('#hm-result'), 'Walk-in music, Band on and Walk-out music fade the Mac’s music', 'the fades');
  await checkPage(page, 'the Line check page with the Mac set up');

  await page.goto(new URL('showcontrol.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
  // A rig without meters says so beside the strip's name.
  await expectText(page.locator('#hmd-music'), 'Meters are off', 'the meter words');
  await checkPage(page, 'Show Control with the Mac\'s deck');
  await page.locator('#hmd').getByRole('button', {name: 'Fade out'}).click();
  await simIs(desk, `${mac.strip}/fdr`, (v) => v < -80, 'the Mac strip faded out on the console');
  await page.locator('#hmd').getByRole('button', {name: 'Fade up'}).click();
  await simIs(desk, `${mac.strip}/fdr`, (v) => Math.abs(v + 10) < 0.2, 'the Mac strip faded up on the console');
  await page.screenshot({path: path.join(workDir, 'house.png'), fullPage: true});
  log('the Mac music faded out and up from Show Control');
}

async function main() {
  await onEngine({args: ['--read'], stage: true, band: LCL_DUO, meters: false}, async ({admin, browser, page, sim}) => {
    await house(page, browser, admin, (await sim.ready).osc);
  });
}

run('webui_browser_house', main);
