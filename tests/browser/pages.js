// Every page of the web application in a real browser, as a crew meets it
// on load-in day: tovanel-engine on the simulator with a band on stage and
// the console read. Each page the navigation offers is opened and checked
// on a 390 px phone and a 1440 px desk: it fits its screen without sideways
// scroll and axe-core finds nothing (contrast, labels, headings, table
// headers among its rules). On the phone the navigation is one button that
// opens its groups. Then two browsers edit one player in the band source
// editor: the first save goes through, the second is refused as stale with
// a way to read the first one's edit. Run by run.sh:
//   node pages.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {log, run, onEngine, visible, expectText, waitFor, pageFaults, STEP_MS} = require('./harness');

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

// Resolves once the page has no request on its way (event streams aside,
// which stay open) across two frames in a row: what it asked for on opening
// has come back and been drawn.
function settled(page) {
  const pending = new Set();
  const counts = (r) => r.resourceType() !== 'eventsource' && !r.url().endsWith('/api/events');
  const up = (r) => { if (counts(r)) pending.add(r); };
  const down = (r) => { pending.delete(r); };
  page.on('request', up);
  page.on('requestfinished', down);
  page.on('requestfailed', down);
  const stop = () => {
    page.off('request', up);
    page.off('requestfinished', down);
    page.off('requestfailed', down);
  };
  return {
    stop,
    async quiet() {
      const until = Date.now() + STEP_MS;
      let calm = 0;
      while (calm < 2) {
        if (Date.now() > until) throw new Error(`still on their way: ${[...pending].map((r) => r.url()).join(', ')}`);
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        calm = pending.size === 0 ? calm + 1 : 0;
      }
    },
  };
}

async function navigation(page, admin) {
  await page.setViewportSize({width: 390, height: 844});
  await page.goto(new URL('index.html', admin).href);
  const toggle = page.locator('nav[aria-label="Pages"] .nav-toggle');
  await visible(toggle, 'the menu button on a phone');
  await expectText(toggle, 'Monitor', 'the menu button naming the page');
  if (await page.locator('nav[aria-label="Pages"] a').first().isVisible()) throw new Error('the links show before the menu opens');
  await toggle.click();
  if ((await toggle.getAttribute('aria-expanded')) !== 'true') throw new Error('the menu button does not say it is open');
  await visible(page.getByRole('link', {name: 'Band', exact: true}), 'the links in the open menu');
  const groups = await page.locator('nav[aria-label="Pages"] .nav-head').allTextContents();
  if (groups.length < 2) throw new Error(`groups ${JSON.stringify(groups)}`);
  const hrefs = await page.locator('nav[aria-label="Pages"] a').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
  if (new Set(hrefs).size !== hrefs.length) throw new Error(`a page twice in the navigation: ${hrefs}`);
  const faults = await pageFaults(page, 'the open menu');
  await page.setViewportSize({width: 1440, height: 900});
  if (!(await page.locator('nav[aria-label="Pages"] a').first().isVisible())) throw new Error('no links on a desk');
  if (await toggle.isVisible()) throw new Error('the menu button on a desk');
  log(`the navigation: ${groups.join(', ')}; ${hrefs.length} pages`);
  return {hrefs, faults};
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
  const {hrefs, faults} = await navigation(page, admin);
  await everyPage(page, admin, hrefs, faults);
  await twoEditors(browser, page, admin, stageDir);
}));
