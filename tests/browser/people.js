// The venue and people page in a real browser: starts tovanel-engine with
// its stage stores and a band file in a fresh folder, loads people.html in
// the system Chromium, headless, and works it as a sound tech would: adds
// two venues and picks the first again; stores a musician's mobile number
// (and sees a number that is no mobile number refused with the engine's
// sentence); makes a musician's mix link, replaces it, names its holder and
// revokes it; sees that a musician on a bus has no link to make and that
// the outbox is empty, and that pairing offers a band phone for exactly the
// people with a mix link; texts a link from a page opened at loopback and is
// told that phones can't reach this computer, with the way to Settings;
// looks a musician up and is told the cloud service isn't connected.
// venues.json and people.json on disk hold the result. No page error, no
// failed request but the refusals asked for. Run by run.sh:
//   node people.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText} = require('./harness');

const BAND = `band: Quartet
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana Lima
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    monitor: {type: iem, path: /mtx/2}
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
  - name: Ben
    role: drums
    position: {x_m: 2, y_m: 2, facing: 0}
    monitor: {type: wedge, path: /bus/4}
    sources:
      - {name: Kick, kind: kick-mic, port: LCL.2, channel: 2}
tech:
  name: Sam
  hears: mix
  path: /mtx/1
`;

function person(page, name) {
  return page.locator(`#people tbody tr[data-name="${name}"]`);
}

async function checkVenues(page) {
  await page.fill('#venue-name', 'Blue Room');
  await page.fill('#venue-notes', 'Load-in at the back door');
  await page.getByRole('button', {name: 'Add venue'}).click();
  await expectText(page.locator('#notice'), 'Now at Blue Room.', 'the venue added');
  await page.locator('#pick-id option', {hasText: 'Blue Room'}).waitFor({state: 'attached'});
  // The list's redraw after the second add comes in only after Blue Room is
  // picked, as on a slow link: it keeps the pick, not the venue in use.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const hold = async (route) => { await held; await route.fallback(); };
  await page.route('**/api/floorplans', hold);
  await page.fill('#venue-name', 'Barn');
  await page.getByRole('button', {name: 'Add venue'}).click();
  await expectText(page.locator('#notice'), 'Now at Barn.', 'the second venue');
  await page.locator('#pick-id').selectOption({label: 'Blue Room'});
  release();
  // Drawn again: Barn is in the list.
  await page.locator('#pick-id option', {hasText: 'Barn'}).waitFor({state: 'attached'});
  await page.unroute('**/api/floorplans', hold);
  const shown = await page.locator('#pick-id').evaluate((el) => el.options[el.selectedIndex].text);
  if (shown !== 'Blue Room') throw new Error(`the redraw put back ${JSON.stringify(shown)} over the pick`);
  await page.getByRole('button', {name: 'Use this venue'}).click();
  await expectText(page.locator('#notice'), 'Now at Blue Room.', 'the venue picked');
  log('venues added and picked');
}

async function checkPeople(page, expected) {
  await expectText(page.locator('#band'), 'Quartet', 'the band name');
  await expectText(page.locator('#numbers-where'), "keep numbers of their own there: a change in one doesn't reach the other.",
    'where each number lives');
  const rows = page.locator('#people tbody tr');
  await visible(rows, 'the people');
  if ((await rows.count()) !== 3) throw new Error(`${await rows.count()} people, not 3`);
  await expectText(rows.nth(2), 'sound tech', 'the sound tech last');
  await expectText(person(page, 'Ben').locator('[data-f=link]'), 'no monitor mix', 'the drummer on a bus');
  if (await person(page, 'Ben').getByRole('button', {name: /link/}).count()) throw new Error('Ben is offered a link');

  await page.getByLabel('Mobile number of Ana Lima').fill('(555) 123-4567');
  await page.getByRole('button', {name: 'Save the number of Ana Lima'}).click();
  await page.waitForFunction(() => {
    const i = document.querySelector('input[aria-label="Mobile number of Ana Lima"]');
    return i && i.value === '+15551234567';
  }, null, {timeout: STEP_MS});
  expected.add('/api/stage/people/phone 422');
  await page.getByLabel('Mobile number of Ben').fill('12345');
  await page.getByRole('button', {name: 'Save the number of Ben'}).click();
  await expectText(page.locator('#notice'),
    '"12345" doesn\'t look like a mobile number: use the full number, with + and the country code outside North America',
    'the refusal');
  log('number stored, and a bad one refused');

  // At 390 px every row's buttons are in view, not past the table's edge.
  await page.setViewportSize({width: 390, height: 844});
  const make = page.getByRole('button', {name: 'Make link for Ana Lima'});
  await make.scrollIntoViewIfNeeded();
  const box = await make.boundingBox();
  if (!box || box.x < 0 || box.x + box.width > 390) throw new Error(`Make link at 390 px: ${JSON.stringify(box)}`);
  const inBox = await make.evaluate((b) => {
    const s = b.closest('.scroll');
    return !s || s.scrollWidth <= s.clientWidth + 1;
  });
  if (!inBox) throw new Error('the People table scrolls sideways at 390 px');
  await page.setViewportSize({width: 1280, height: 900});
  await make.click();
  const link = person(page, 'Ana Lima').locator('a.mix-link');
  await visible(link, 'the mix link');
  const first = await link.getAttribute('href');
  if (!/\/m\/[A-Za-z0-9_-]{22}$/.test(first)) throw new Error(`link ${first}`);
  await page.getByRole('button', {name: 'Replace link of Ana Lima'}).click();
  await page.waitForFunction((old) => {
    const a = document.querySelector('tr[data-name="Ana Lima"] a.mix-link');
    return a && a.getAttribute('href') !== old;
  }, first, {timeout: STEP_MS});
  await page.getByLabel('Who holds Ana Lima\'s link').fill('Nora\'s phone');
  await page.getByRole('button', {name: 'Name holder'}).click();
  await expectText(page.locator('#notice'), 'Ana Lima\'s link is held by Nora\'s phone.', 'the holder');
  const replaced = await link.getAttribute('href');
  await page.screenshot({path: path.join(workDir, 'people.png'), fullPage: true});
  await page.getByRole('button', {name: 'Revoke link of Ana Lima'}).click();
  await expectText(person(page, 'Ana Lima').locator('[data-f=link]'), 'none yet', 'the link revoked');
  log('link made, replaced, named and revoked');

  await expectText(page.locator('#outbox li'), 'No texts yet.', 'the empty outbox');
  await expectText(page.locator('#outbox-source'), 'Through mock (messages go to an outbox file, not to phones).',
    'where texts go');
  return {first, replaced};
}

// The page is opened at 127.0.0.1 and the engine listens on loopback only:
// no phone could open a link, and the page says so instead of texting one.
async function checkText(page, expected) {
  if (await person(page, 'Ben').getByRole('button', {name: /^Text /}).count()) throw new Error('Ben is offered a text');
  expected.add('/api/stage/people/text 409');
  await page.getByRole('button', {name: 'Text link to Ana Lima'}).click();
  await visible(page.locator('#reach'), 'the reach problem');
  await expectText(page.locator('#reach-why'),
    'Phones can\'t reach this computer yet. Register this mixer with tovanel.app (Settings → tovanel.app) so links work from anywhere.',
    'why phones cannot reach');
  const fix = page.getByRole('link', {name: 'Open Settings → tovanel.app'});
  await visible(fix, 'the way to the settings');
  if (!(await fix.getAttribute('href')).endsWith('#settings/cloud')) throw new Error(`fix ${await fix.getAttribute('href')}`);
  await expectText(page.locator('#outbox li'), 'No texts yet.', 'nothing texted');
  log('texting a link from loopback told why phones cannot reach');

  expected.add('/api/stage/musician 503');
  await page.fill('#find-phone', '+47 123 45 678');
  await page.getByRole('button', {name: 'Look up'}).click();
  await expectText(page.locator('#find-problem'),
    'musician profiles come from tovanel.app, and Tovanel isn\'t connected to it yet: add this computer\'s key in Settings → tovanel.app',
    'no cloud link');
  if (await page.locator('#invite').isVisible()) throw new Error('an invitation offered without the cloud link');
  log('musician look-up without the cloud link');
}

// Who has a monitor mix is one answer: the people a band phone can be
// paired for are exactly those the People page makes a mix link for (Ben's
// wedge on a bus is neither), and pairing a band phone for Ben is refused.
async function checkOneAnswer(admin) {
  const people = await (await fetch(new URL('api/stage/people', admin))).json();
  const pair = await (await fetch(new URL('api/pair', admin))).json();
  const withMix = people.people.filter((p) => p.has_mix).map((p) => p.name);
  const paired = (pair.mixes || []).map((m) => m.name);
  if (JSON.stringify(paired) !== JSON.stringify(withMix)) {
    throw new Error(`a band phone is offered for ${JSON.stringify(paired)}, mix links for ${JSON.stringify(withMix)}`);
  }
  const ben = await fetch(new URL('api/pair', admin), {method: 'POST', headers: {'Content-Type': 'application/json'},
    body: JSON.stringify({role: 'band', for: 'Ben', hours: 1})});
  const said = await ben.json();
  if (ben.status !== 422 || !said.no_mix) throw new Error(`a band phone for Ben answered ${ben.status} ${JSON.stringify(said)}`);
  log('a band phone is offered for exactly the people with a mix link');
}

async function main() {
  const expected = new Set();
  const opts = {
    stage: true,
    band: BAND,
    // A person's phone, text and card plan from the console's names: the
    // test waits for the first read, as they do.
    args: ['--read'],
    // The browser reports the refusals the test asks for as failed loads.
    expectConsole: (text) => /status of (422|409|503)/.test(text),
    expectStatus: (r) => expected.delete(`${new URL(r.url()).pathname} ${r.status()}`),
  };
  await onEngine(opts, async ({admin, page, stageDir}) => {
    await page.goto(new URL('people.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    if ((await page.title()) !== 'People · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
    await checkVenues(page);
    await checkPeople(page, expected);
    await checkText(page, expected);
    await checkOneAnswer(admin);

    const venues = JSON.parse(fs.readFileSync(path.join(stageDir, 'venues.json'), 'utf8'));
    const blue = venues.venues.find((v) => v.name === 'Blue Room');
    if (!blue || blue.notes !== 'Load-in at the back door' || venues.current !== blue.id) {
      throw new Error(`venues.json: ${JSON.stringify(venues)}`);
    }
    const people = JSON.parse(fs.readFileSync(path.join(stageDir, 'people.json'), 'utf8'));
    if (JSON.stringify(people.phones) !== JSON.stringify({quartet: {'ana lima': '+15551234567'}})) {
      throw new Error(`people.json phones: ${JSON.stringify(people.phones)}`);
    }
    if (Object.keys(people.links || {}).length !== 0) throw new Error('people.json keeps a revoked link');
    log('venues.json and people.json hold the result');
  });
}

run('webui_browser_people', main);
