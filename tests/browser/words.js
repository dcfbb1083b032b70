// The pages' words where the engine leaves them to the page, in a real
// browser on tovanel-engine and the console simulator, at 390 and 1440 px:
// a fader at minus infinity in the one kit word on Channel strips and
// Stage; Settings' "Find the WING again" leading to the set-up checklist's
// console step; the Set list page offering the Sunday timeline only in the
// church's edition; the Go Live bar's time point once its time has come;
// the church's Go Live never saying "Set list", not even before it knows
// the edition; the Phones page with no empty boxes, and without a cloud
// no red strip; Ring-out, for a band whose mics the console doesn't carry
// yet, sending it to the console set-up; and every unit of the events
// home leading to a page. Run by run.sh:
//   node words.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, onEngine, visible, expectText, until, checkPage, oscMessage, sendOSC, LCL_DUO} = require('./harness');

const MINUS_INF = '\u2212\u221e dB';

// The texts #golive-service held, from before the page's scripts ran.
function recordService() {
  window.serviceTexts = [];
  new MutationObserver(() => {
    const el = document.getElementById('golive-service');
    const t = el ? el.textContent : '';
    if (t && window.serviceTexts[window.serviceTexts.length - 1] !== t) window.serviceTexts.push(t);
  }).observe(document, {subtree: true, childList: true, characterData: true});
}

async function fromOptions(page) {
  return page.locator('#new-from option').allTextContents();
}

async function standard({base, page, ready}) {
  // ---- Minus infinity, one word on both pages ----
  await sendOSC(ready.osc, [oscMessage('/ch/1/fdr', -144), oscMessage('/ch/1/mute', 0)]);
  await until(() => page.request.get(new URL('/api/state/values', base).href).then((r) => r.json()),
    (v) => Number(v['/ch/1/fdr']) <= -144, 'channel 1 at minus infinity, read back');
  const pages = [
    {what: 'Channel strips', url: 'strips.html', where: '#cs-strips tbody'},
    {what: 'Stage', url: 'stage.html', where: 'main'},
  ];
  for (const p of pages) {
    await page.goto(new URL(p.url, base).href, {waitUntil: 'load', timeout: STEP_MS});
    await expectText(page.locator(p.where), MINUS_INF, `${p.what}: the fader at minus infinity`);
    const text = await page.locator(p.where).innerText();
    if (/-144(\.0)? ?dB/.test(text)) throw new Error(`${p.what} says -144: ${text}`);
    await checkPage(page, p.what);
  }
  log('minus infinity is one word');

  // ---- Find the WING again ----
  await page.goto(new URL('settings.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await page.getByRole('link', {name: 'Find the WING again'}).click();
  await page.waitForURL(/setup\.html#su-step-console$/, {timeout: STEP_MS});
  await visible(page.getByRole('button', {name: 'Look for consoles'}), 'the console step\'s search');
  await checkPage(page, 'the set-up checklist from Settings');
  log('Find the WING again leads to the console step');

  // ---- The Set list's starts: no Sunday in a gig's edition ----
  await page.goto(new URL('services.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  const starts = await until(() => fromOptions(page), (t) => t.includes('A show of the band in use'), 'the starts');
  if (starts.some((t) => /Sunday/.test(t))) throw new Error(`the Set list offers ${JSON.stringify(starts)}`);
  await checkPage(page, 'the Set list');

  // ---- The Go Live bar's time point, ahead, due and past ----
  await page.goto(new URL('golive.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#golive-service'), 'plan one on the Set list page', 'Go Live without a show');
  const lines = await page.evaluate(async () => {
    const v = new URL(document.querySelector('script[type="module"]').src).search;
    const bar = await import(new URL('golive/bar.js' + v, location.href).href);
    const now = Date.parse('2026-10-04T08:45:00Z');
    return [65, 1, 0, -0.5, -1, -90].map((s) => {
      const view = {enabled: true, now: new Date(now).toISOString(), service: {title: 'Sunday'},
        run: {anchor: {name: 'Rehearsal start', time: '08:45', at: new Date(now + s * 1000).toISOString()}}};
      const anchor = bar.barLines(view).filter((l) => l.key === 'anchor')[0];
      return [s, anchor ? anchor.text : null];
    });
  });
  const want = {
    65: 'Rehearsal start (08:45) in 1:05', 1: 'Rehearsal start (08:45) in 0:01', 0: 'Rehearsal start (08:45) now',
    '-0.5': 'Rehearsal start (08:45) now', '-1': 'Rehearsal start (08:45): late', '-90': 'Rehearsal start (08:45): late',
  };
  const wrong = lines.filter(([s, text]) => text !== want[String(s)]);
  if (wrong.length) throw new Error(`the bar's time point: ${JSON.stringify(wrong)}`);
  log('the bar says a time point due, then late');

  // ---- The Phones page with no cloud: no empty boxes ----
  await page.goto(new URL('phones.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await visible(page.getByRole('button', {name: 'Give them GO'}), 'the Stage manager card');
  for (const size of [{width: 390, height: 844}, {width: 1440, height: 900}]) {
    await page.setViewportSize(size);
    const empty = await page.evaluate(() => Array.from(document.querySelectorAll('.result'))
      .filter((e) => !e.textContent.trim() && e.getBoundingClientRect().height > 0).map((e) => e.id));
    if (empty.length) throw new Error(`empty boxes on the Phones page at ${size.width} px: ${empty.join(', ')}`);
  }
  await checkPage(page, 'the Phones page');
  log('the Phones page shows no empty boxes');
}

async function church({base, page}) {
  await page.addInitScript(recordService);
  // The edition's answer held back until the page has today's view: the
  // page may not word it before it knows whose page it is.
  let viewed;
  const view = new Promise((resolve) => { viewed = resolve; });
  page.on('requestfinished', (q) => { if (new URL(q.url()).pathname === '/api/golive') viewed(); });
  const isEdition = (u) => u.pathname === '/api/edition';
  await page.route(isEdition, async (route) => {
    await view;
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await route.continue();
  });
  await page.goto(new URL('golive.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#golive-service'),
    'There\'s no service planned for today: plan one on the Service page.', 'the church\'s Go Live without a service');
  const seen = await page.evaluate(() => window.serviceTexts);
  if (seen.some((t) => /Set list|show/.test(t))) throw new Error(`the church's Go Live said ${JSON.stringify(seen)}`);
  await checkPage(page, 'the church\'s Go Live');
  await page.unroute(isEdition);

  await page.goto(new URL('services.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await until(() => fromOptions(page), (t) => t[0] === 'The Sunday timeline', 'the church\'s starts');
  log('the church never reads of a Set list, and keeps its Sunday timeline');
}

// Two singers whose mics the console doesn't carry yet: channels 20 and
// 21 hold other names.
const PAIR = `band: Pair
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    role: vocals
    sings: lead
    sources: [{name: Ana Vox, kind: vocal-mic, port: A.5, channel: 20}]
  - name: Bo
    role: vocals
    sings: backing
    sources: [{name: Bo Vox, kind: vocal-mic, port: A.6, channel: 21}]
`;

async function ringOut({base, page, ready}) {
  await sendOSC(ready.osc, [oscMessage('/ch/20/name', 'Keys'), oscMessage('/ch/21/name', 'Pad')]);
  await until(() => page.request.get(new URL('/api/ringout', base).href).then((r) => r.json()),
    (v) => v.off_console === 2 && Array.isArray(v.mics) && v.mics.length === 0, 'two vocal mics off the console');
  await page.goto(new URL('ringout.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#ro-none-title'), 'Not on the console yet', 'the card\'s title');
  await expectText(page.locator('main'), 'The band has 2 vocal mics, but the console isn\'t set up for the band yet', 'why');
  if ((await page.locator('main').innerText()).includes('No vocal mics yet')) throw new Error('the page says no vocal mics');
  const way = page.getByRole('link', {name: 'Set up the console'});
  await visible(way, 'the way on');
  if (!/console\.html$/.test(await way.getAttribute('href'))) throw new Error(`the way on goes to ${await way.getAttribute('href')}`);
  await checkPage(page, 'Ring-out with the console not set up');
  log('Ring-out sends a band off the console to the console set-up');
}

// Phones on this Wi-Fi switched off and no cloud set up: the Phones page
// says so once, in its Phones from anywhere box, with no red strip above.
async function noCloud({base, page}) {
  // Each box reads the reach on its own: the strip is drawn once both did.
  let reads = 0;
  page.on('requestfinished', (q) => { if (new URL(q.url()).pathname === '/api/phone-links') reads++; });
  await page.goto(new URL('phones.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#pr-reach'), 'Not registered yet', 'the Phones from anywhere box');
  await visible(page.getByRole('button', {name: 'Open Settings \u2192 tovanel.app'}), 'its way on');
  await visible(page.getByRole('button', {name: 'Hand off\u2026'}), 'the Hand off card');
  await until(async () => reads, (n) => n >= 2, 'the reach read by both boxes');
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const strip = await page.locator('#pl-reach').innerText();
  if (strip.trim()) throw new Error(`a strip above the Phones page: ${JSON.stringify(strip)}`);
  await checkPage(page, 'the Phones page without a cloud');
  log('no cloud: said once, no red strip');
}

// Every unit of the events home leads to a page that is there.
async function eventsHome({base, page}) {
  await page.goto(new URL('index.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#edition-home .home-unit'), 'Wireless check', 'the events home');
  const units = await page.locator('#edition-home .home-unit').evaluateAll((els) => els.map((e) => {
    const a = e.querySelector('a[href]');
    return {name: (e.querySelector('a, strong') || e).textContent, href: a ? a.getAttribute('href') : ''};
  }));
  const nowhere = units.filter((u) => !u.href).map((u) => u.name);
  if (nowhere.length) throw new Error(`units that lead nowhere: ${nowhere.join(', ')}`);
  for (const u of units) {
    const res = await page.request.get(new URL(u.href, base).href);
    if (res.status() !== 200) throw new Error(`${u.name}: ${u.href} answers ${res.status()}`);
  }
  await checkPage(page, 'the events home');
  log(`the events home: ${units.length} units, each a page`);
}

async function main() {
  await onEngine({args: ['--read'], band: LCL_DUO}, standard);
  await onEngine({config: ['ui:', '  edition: church']}, church);
  await onEngine({args: ['--read'], band: PAIR}, ringOut);
  await onEngine({args: ['--read'], band: LCL_DUO, config: ['ui:', '  edition: events']}, eventsHome);
  await onEngine({args: ['--read'], config: ['phones:', '  local: false']}, noCloud);
}

run('webui_browser_words', main);
