// A newcomer's first hour in a real browser, as scripts/run.sh gives it:
// tovanel-engine on the simulator holding the example band
// (deploy/example-band.json), no band file yet. Home is named Home in the
// navigation, and its cards speak of apps and ways to connect; the guides
// are in the navigation, /guides lists them and each guide's "Tovanel
// guide" leads back to them; an empty Channel strips page leads to Read your
// setup, which offers to save the band's people without keeping the
// unnamed channels, and saves them with a venue; on the Stage page a
// channel's card opens in view on a phone, its title focused, and Close
// goes back; Settings names each setting in words beside its key; and
// every page met fits 390 px and 1440 px with nothing for axe-core. Run by
// run.sh:
//   node firsthour.js ENGINE TESTSERVER WORKDIR

'use strict';

const path = require('node:path');
const {STEP_MS, log, run, onEngine, visible, expectText, waitFor, checkPage, navLink} = require('./harness');

const source = process.env.TOVANEL_SOURCE_DIR;
if (!source) throw new Error('TOVANEL_SOURCE_DIR is not set (tests/browser.cmake sets it to the source folder)');
const BAND = path.join(source, 'deploy', 'example-band.json');

// The guides: in the navigation, listed at /guides, each leading back.
async function guides(page, admin) {
  await page.goto(new URL('index.html', admin).href);
  await (await navLink(page, 'Guides')).click();
  await page.waitForURL(/guides\.html$/, {timeout: STEP_MS});
  const links = page.locator('#guides a');
  await waitFor(page, () => document.querySelectorAll('#guides a').length === 7, null, 'the seven guides listed');
  await checkPage(page, 'the Guides page');
  // /guides is the same list.
  await page.goto(new URL('guides', admin).href);
  await page.waitForURL(/guides\.html$/, {timeout: STEP_MS});
  const title = await links.first().textContent();
  await links.first().click();
  await page.waitForURL(/\/guides\/[a-z0-9-]+$/, {timeout: STEP_MS});
  await expectText(page.locator('main > h1'), title, 'the guide opened');
  await page.locator('header').getByRole('link', {name: 'Tovanel guide'}).click();
  await page.waitForURL(/guides\.html$/, {timeout: STEP_MS});
  await (await navLink(page, 'Home')).click();
  await page.waitForURL((u) => u.pathname === '/' || u.pathname.endsWith('/index.html'), {timeout: STEP_MS});
  log(`the guides: in the navigation, at /guides, "${title}" and back`);
}

// Channel strips before any band: the offer to read the console, no table.
async function emptyStrips(page, admin) {
  await page.goto(new URL('strips.html', admin).href);
  const offer = page.locator('#first-read');
  await visible(offer, 'the offer to read the console');
  if (await page.locator('#cs-strips').isVisible()) throw new Error('an empty table of strips');
  if (await page.locator('#notice').isVisible()) throw new Error(`an error: ${await page.locator('#notice').textContent()}`);
  await checkPage(page, 'Channel strips with nothing set up');
  await offer.getByRole('link', {name: 'Read your setup from the console'}).click();
  await page.waitForURL(/discover\.html$/, {timeout: STEP_MS});
}

// Read your setup on the example band: people to save at once, saved.
async function readSetup(page, admin, leaving) {
  await page.getByRole('button', {name: 'Yes, read my setup'}).click();
  await visible(page.locator('#summary'), 'the summary');
  const said = await page.locator('#save').textContent();
  if (!/^Save [1-9]\d* (person|people), /.test(said)) throw new Error(`the save button says ${JSON.stringify(said)}`);
  if (await page.locator('#save').isDisabled()) throw new Error('no save without keeping the unnamed channels');
  if (await page.locator('#nobody').isVisible()) throw new Error('"nobody to save" said of a named band');
  await page.locator('#venue-name').fill('The Hall');
  let answer = null;
  await page.route('**/api/discover/save', async (route) => {
    const got = await route.fetch();
    answer = {status: got.status(), body: await got.json()};
    await route.fulfill({response: got});
  });
  leaving.on = true;
  await page.locator('#save').click();
  await page.waitForURL((u) => u.pathname.endsWith('/index.html'), {timeout: STEP_MS});
  leaving.on = false;
  if (!answer || answer.status !== 200) throw new Error(`save: ${JSON.stringify(answer)}`);
  const names = (answer.body.saved.roles || []).map((r) => r.name);
  for (const who of ['Anna', 'Ben', 'Cleo']) {
    if (!names.includes(who)) throw new Error(`${who} not saved: ${JSON.stringify(answer.body.saved)}`);
  }
  const people = await (await page.request.get(new URL('/api/stage/people', admin).href)).json();
  if (!JSON.stringify(people).includes('Anna')) throw new Error(`the people store: ${JSON.stringify(people)}`);
  log(`${said}: saved ${names.join(', ')}`);
}

// On a phone, a channel far down the Stage page opens its card in view.
async function stageCard(page, admin) {
  await page.setViewportSize({width: 390, height: 844});
  await page.goto(new URL('stage.html', admin).href);
  const open = page.locator('#inputs button.open-link');
  await waitFor(page, () => document.querySelectorAll('#inputs button.open-link').length >= 8, null, 'the inputs');
  const last = open.last();
  const name = await last.getAttribute('aria-label');
  await last.click();
  await visible(page.locator('#card'), 'the channel card');
  await waitFor(page, () => {
    const r = document.getElementById('card').getBoundingClientRect();
    return r.top >= 0 && r.top < window.innerHeight && document.activeElement === document.getElementById('card-title');
  }, null, 'the card in view with its title focused');
  await checkPage(page, 'the Stage page with a channel open');
  await page.getByRole('button', {name: 'Close'}).click();
  if (await page.locator('#card').isVisible()) throw new Error('the card stayed open');
  await waitFor(page, () => document.activeElement && document.activeElement.classList.contains('open-link'), null,
    'the focus back on a channel');
  log(`${name}: opened in view, closed back to the list`);
}

// Settings: a label in words for each setting, the file's key beside it.
async function settingsWords(page, admin) {
  await page.goto(new URL('settings.html', admin).href);
  const host = page.getByLabel("Console's address");
  await visible(host, 'the console\'s address in words');
  await expectText(page.locator('#set-console-host-key'), 'console.host', 'its key beside it');
  const raw = await page.locator('#sections label').evaluateAll((ls) =>
    ls.map((l) => l.textContent.trim()).filter((t) => /^[a-z]+(_[a-z]+)+$/.test(t) || t === 'cloudflared'));
  if (raw.length) throw new Error(`settings labelled by their keys: ${raw.join(', ')}`);
  await checkPage(page, 'Settings');
  await page.goto(new URL('changes.html', admin).href);
  await expectText(page.locator('#show-words'), 'The rack is not locked: ', 'show mode in words');
  await checkPage(page, 'Recent changes');
}

run('webui_browser_firsthour', () => {
  const leaving = {on: false};
  return onEngine({
    args: ['--read'],
    simArgs: ['-values', BAND],
    // Channel strips asked before any band is set, and the solo switch's
    // preview of a channel that can't take a solo (the card says why in its
    // place); leaving for Home cuts what Read your setup still had on its way.
    expectStatus: (r) => r.status() === 422 && ['/api/stage/strips', '/api/stage/solo'].includes(new URL(r.url()).pathname),
    expectConsole: (text) => /status of 422/.test(text),
    expectFailed: (r) => leaving.on && r.failure()?.errorText === 'net::ERR_ABORTED',
  }, async ({admin, page}) => {
    await page.setViewportSize({width: 390, height: 844});
    await page.goto(new URL('index.html', admin).href);
    await expectText(page.locator('nav[aria-label="Pages"] .nav-toggle'), 'Home', 'the home page named Home');
    await expectText(page.locator('#listeners-title'), 'Ways to connect', 'the ways to connect');
    await expectText(page.locator('#sessions-title'), 'Apps connected', 'the apps connected');
    await expectText(page.locator('#console-cache'), 'All read', 'the console read');
    await checkPage(page, 'Home');
    await guides(page, admin);
    await emptyStrips(page, admin);
    await readSetup(page, admin, leaving);
    await stageCard(page, admin);
    await settingsWords(page, admin);
  });
});
