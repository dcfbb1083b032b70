// Every page of the web application in a real browser, as a crew meets it
// on load-in day: tovanel-engine on the simulator with a band on stage and
// the console read. Each page the navigation offers is opened and checked
// on a 390 px phone and a 1440 px desk: it fits its screen without sideways
// scroll and axe-core finds nothing (contrast, labels, headings, table
// headers among its rules). On the phone the navigation is one button that
// opens its groups; on the desk the groups are one row of buttons, each
// opening its links, by mouse and by keyboard; every page of the web
// application is in the navigation of some edition. Then two browsers edit one player in the band source
// editor: the first save goes through, the second is refused as stale with
// a way to read the first one's edit. Run by run.sh:
//   node pages.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {log, run, onEngine, visible, expectText, waitFor, pageFaults, settled, post, STEP_MS} = require('./harness');

const BAND = `band: Duo
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Nora
    role: guitar
    sings: lead
    position: {x_m: 0, y_m: 1.2}
    monitor: {type: iem, mix: Nora.IEM}
    sources:
      - {name: Nora.GTR, kind: instrument-mic, port: A.1, channel: 1}
      - {name: Nora.VOX, kind: vocal-mic, port: A.2, channel: 2, buses: [VOX.BGV]}
  - name: Ben
    role: bass
    monitor: {type: wedge, mix: Ben.WDG}
    sources:
      - {name: Ben.BASS, kind: di, port: A.3, channel: 3}
playback:
  position: {x_m: 3, y_m: 4}
  sources:
    - {name: TRK1, kind: playback, port: USB.1, channel: 30}
`;

const STALE = 'the console or band file changed since you looked: review the changes again';

// On a phone the navigation is one button naming the page; it opens the
// groups with the page's own open, and another group opens in its place.
async function phoneNavigation(page, admin) {
  await page.setViewportSize({width: 390, height: 844});
  await page.goto(new URL('index.html', admin).href);
  const nav = page.locator('nav[aria-label="Pages"]');
  const toggle = nav.locator('.nav-toggle');
  await visible(toggle, 'the menu button on a phone');
  await expectText(toggle, 'Home', 'the menu button naming the page');
  if (await nav.locator('.nav-head').first().isVisible()) throw new Error('the groups show before the menu opens');
  await toggle.click();
  if ((await toggle.getAttribute('aria-expanded')) !== 'true') throw new Error('the menu button does not say it is open');
  await visible(nav.locator('a', {hasText: /^Home$/}), 'the page\'s own group open with the menu');
  const stage = nav.getByRole('button', {name: 'Stage and band'});
  await stage.click();
  await visible(nav.getByRole('link', {name: 'Band', exact: true}), 'the links of the group opened');
  if (await nav.locator('a', {hasText: /^Home$/}).isVisible()) throw new Error('two groups open at once');
  const groups = await nav.locator('.nav-head').allTextContents();
  if (groups.length < 2) throw new Error(`groups ${JSON.stringify(groups)}`);
  const faults = await pageFaults(page, 'the open menu');
  log(`the phone's navigation: ${groups.join(', ')}`);
  return faults;
}

// On a desk the groups are one row beside the brand, each a button whose
// links drop over the page: opened and shut by keyboard, by a click
// elsewhere, and the page's own group marked.
async function deskNavigation(page, admin) {
  await page.setViewportSize({width: 1440, height: 900});
  await page.goto(new URL('band.html', admin).href);
  const nav = page.locator('nav[aria-label="Pages"]');
  const heads = nav.locator('.nav-head');
  await visible(heads, 'the groups on a desk');
  if (await nav.locator('.nav-toggle').isVisible()) throw new Error('the menu button on a desk');
  if (await nav.locator('a').first().isVisible()) throw new Error('links shown before a group is opened');
  const rows = await page.evaluate(() => {
    const top = (n) => Math.round(n.getBoundingClientRect().top);
    const brand = document.querySelector('header.top .brand').getBoundingClientRect();
    const buttons = [...document.querySelectorAll('nav[aria-label="Pages"] .nav-head')];
    return {tops: [...new Set(buttons.map(top))], brand: brand.top + brand.height / 2,
      head: buttons[0].getBoundingClientRect(), header: document.querySelector('header.top').getBoundingClientRect().height};
  });
  if (rows.tops.length !== 1) throw new Error(`the groups take ${rows.tops.length} rows (tops ${rows.tops})`);
  if (rows.brand < rows.head.top || rows.brand > rows.head.bottom) throw new Error('the groups are not on the brand\'s row');
  if (rows.header > 70) throw new Error(`the header is ${rows.header} px tall`);
  await expectText(nav.locator('.nav-head.here'), 'Stage and band', 'the page\'s own group marked');

  // By keyboard: the skip link, then the first group; Enter opens it, Tab
  // goes into its links, Escape shuts it and goes back to its button.
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  const focused = () => page.evaluate(() => document.activeElement && document.activeElement.textContent);
  if ((await focused()) !== 'Live') throw new Error(`the second Tab is on ${JSON.stringify(await focused())}`);
  await page.keyboard.press('Enter');
  await visible(nav.getByRole('link', {name: 'Home', exact: true}), 'the Live group opened by Enter');
  if ((await heads.first().getAttribute('aria-expanded')) !== 'true') throw new Error('the group\'s button does not say it is open');
  await page.keyboard.press('Tab');
  if ((await focused()) !== 'Home') throw new Error(`Tab from an open group goes to ${JSON.stringify(await focused())}`);
  await page.keyboard.press('Escape');
  if (await nav.getByRole('link', {name: 'Home', exact: true}).isVisible()) throw new Error('Escape left the group open');
  if ((await focused()) !== 'Live') throw new Error(`Escape put the focus on ${JSON.stringify(await focused())}`);
  await nav.getByRole('button', {name: 'Back Panel'}).click();
  await visible(nav.getByRole('link', {name: 'Settings', exact: true}), 'the Back Panel group');
  const admin_ = await nav.locator('.nav-group.open ul').boundingBox();
  if (admin_.x + admin_.width > 1440) throw new Error('the last group\'s links run past the screen');
  await page.locator('main h2:visible').first().click();
  if (await nav.getByRole('link', {name: 'Settings', exact: true}).isVisible()) throw new Error('a click on the page left the group open');
  // Opened at a desk's width; checking a phone's shuts it, as the layout changes.
  await nav.getByRole('button', {name: 'Back Panel'}).click();
  const faults = await pageFaults(page, 'an open group');
  if (await nav.getByRole('link', {name: 'Settings', exact: true}).isVisible()) throw new Error('a group left open across a phone\'s width');
  await nav.getByRole('button', {name: 'Back Panel'}).click();
  await nav.getByRole('link', {name: 'Settings', exact: true}).click();
  await page.waitForURL(/settings\.html$/, {timeout: STEP_MS});
  log('the desk\'s navigation: one row, opened and shut by keyboard and mouse');
  return faults;
}

// Every page with the shared header (a #page line in the web
// application's folder) is in the navigation of one edition or another,
// and none twice in one.
async function everyPageOffered(page, admin) {
  const dir = process.env.TOVANEL_UI_DIR;
  if (!dir) throw new Error('TOVANEL_UI_DIR is not set (tests/browser.cmake sets it to the web application\'s folder)');
  const pages = fs.readdirSync(dir).filter((f) => f.endsWith('.html') &&
    fs.readFileSync(path.join(dir, f), 'utf8').startsWith('<!--#page '));
  const {edition, editions} = await (await fetch(new URL('api/edition', admin))).json();
  const offered = new Set();
  let hrefs = [];
  try {
    for (const e of editions) {
      await post(admin, 'api/edition', {edition: e.id});
      await page.goto(new URL('changes.html', admin).href);
      await page.locator(`nav[aria-label="Pages"][data-edition="${e.id}"] a`).first().waitFor({state: 'attached', timeout: STEP_MS});
      const these = await page.locator('nav[aria-label="Pages"] a').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
      if (new Set(these).size !== these.length) throw new Error(`a page twice in the ${e.id} navigation: ${these}`);
      for (const h of these) offered.add(h);
      if (e.id === edition) hrefs = these;
    }
  } finally {
    await post(admin, 'api/edition', {edition});
  }
  const missing = pages.filter((f) => !offered.has(f));
  if (missing.length) throw new Error(`pages in no navigation: ${missing.join(', ')}`);
  log(`every one of ${pages.length} pages is in a navigation; ${hrefs.length} in the ${edition} one`);
  return hrefs;
}

// Every page, checked; the faults of all of them said together.
async function everyPage(page, admin, hrefs, faults) {
  const watch = settled(page);
  try {
    for (const href of hrefs) {
      await page.goto(new URL(href, admin).href);
      await watch.quiet();
      const found = await pageFaults(page, href);
      log(`${href}: ${found.length ? found.length + ' faults' : 'fits, nothing for axe-core'}`);
      faults.push(...found);
    }
  } finally {
    watch.stop();
  }
  if (faults.length) throw new Error(faults.join('\n'));
}

// Two browsers open Nora in the source editor; each moves her guitar to a
// channel of their own. The second to save is told, and offered a reload
// that shows the first one's edit.
async function twoEditors(browser, first, admin, stageDir) {
  const second = await browser.newPage();
  try {
    for (const p of [first, second]) {
      await p.goto(new URL('band.html', admin).href);
      await visible(p.getByLabel('Source 1 channel'), 'the source editor');
    }
    await second.getByLabel('Source 1 channel').fill('7');
    await waitFor(second, () => !document.getElementById('save').disabled, null, 'Save enabled on the second page');
    await first.getByLabel('Source 1 channel').fill('9');
    await waitFor(first, () => !document.getElementById('save').disabled, null, 'Save enabled on the first page');

    await second.locator('#save').click();
    await expectText(second.locator('#notice'), "Saved Nora's sources and monitor", 'the first save');
    const refused = first.waitForResponse((r) => new URL(r.url()).pathname === '/api/band/sources' && r.request().method() === 'POST' &&
      !new URL(r.url()).searchParams.has('check'));
    await first.locator('#save').click();
    const answer = await refused;
    if (answer.status() !== 409) throw new Error(`the stale save answered ${answer.status()}`);
    await expectText(first.locator('#notice'), STALE, 'the stale save in words');
    const yaml = fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8');
    if (!/name: Nora\.GTR[\s\S]*?channel: 7/.test(yaml)) throw new Error(`the first save was lost: ${yaml}`);
    await first.locator('#notice').getByRole('button', {name: 'Reload'}).click();
    await waitFor(first, () => document.querySelector('[aria-label="Source 1 channel"]').value === '7', null,
      'the other edit after Reload');
    log('two editors of one player: the second save refused as stale, Reload shows the first');
  } finally {
    await second.close();
  }
}

run('webui_browser_pages', () => onEngine({
  band: BAND,
  args: ['--read'],
  // The stale save is the refusal this test is after.
  expectStatus: (r) => r.status() === 409 && new URL(r.url()).pathname === '/api/band/sources',
  expectConsole: (text) => text.includes('status of 409'),
}, async ({admin, browser, page, stageDir}) => {
  const faults = [...(await phoneNavigation(page, admin)), ...(await deskNavigation(page, admin))];
  const hrefs = await everyPageOffered(page, admin);
  await everyPage(page, admin, hrefs, faults);
  // No browser console in this engine's configuration: its page says so and how to turn it on.
  await page.goto(new URL('browserconsole.html', admin).href);
  await expectText(page.locator('#wc-state'), 'The browser console is off.', 'the Browser console page');
  await expectText(page.locator('#wc-off'), 'web.listen', 'how to turn it on');
  await twoEditors(browser, page, admin, stageDir);
}));
