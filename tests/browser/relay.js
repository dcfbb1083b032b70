// A handoff link opened through the cloud relay in a real browser on a
// phone's screen: starts `tovanel-engine cloudmock` on loopback and
// tovanel-engine on the console simulator with its cloud.url pointing at the
// mock, a volunteer's show link in its link store whose token carries the
// rig's id, waits for the engine to publish the link, then opens the link at
// the mock's public address. The page's files come from the mock, its calls
// go through the relay; Louder, with the console quiet after its first
// write, moves the simulator's main fader 2 dB, as the engine itself then
// tells, and its warning goes from the page by itself once the console
// answers, asked of the link (the page can't read the history). A mix link and
// a show link made then open at the mock at once, and the show link the new
// one took the place of is gone there at once. Ana's mix link, opened at the
// mock, raises Vox with the console quiet after the change's first write: her
// page says the change with the warning beside it, with no word of a login and
// no screen of a phone cut off; a page through the relay may not read the
// history, so the warning asks her link whether the console has answered
// since, never the history, and once the console has, the warning goes from
// her page by itself with the change's words and Undo kept. The screen fits
// 390 px and passes axe-core.
// Run by run.sh:
//   node relay.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, freeTcpPort, stopProcess, expectText, checkPage, post, visible, waitFor,
  quietThrough, keepOnEngine, rigOf, onCloudMock, startCloudMock, linkPublished, TRIO_IEM} = require('./harness');

const KEY = 'k-browser-relay';
const SHOW = `${rigOf(KEY)}-showLinkToken0123456789`;

// The engine's warning of a change it wrote and couldn't read back.
const UNCONFIRMED = /^the console didn't answer after the change, so it isn't confirmed: .*\(entry (\d+) in the history\)$/;

// A warning as the page says it: begun with a capital, ended with a stop.
function sentence(text) {
  const t = text.charAt(0).toUpperCase() + text.slice(1);
  return /[.!?…:]$/.test(t) ? t : t + '.';
}

// Her page as she had it: her mix on it, no screen of a phone cut off, no
// word of a login, and WARNING still beside the toast's words.
async function keptQuietly(page, warning, what) {
  const said = await page.evaluate(() => ({
    ended: !!document.querySelector('.phone-ended'),
    text: document.body.innerText,
    heading: (document.querySelector('#me h1') || {}).textContent || '',
    warned: document.querySelectorAll('#toast .made-warning').length,
    toast: ((document.getElementById('toast') || {}).textContent || '').replace(/\s+/g, ' '),
  }));
  if (said.ended || said.heading !== 'Ana' || /login|sign in/i.test(said.text)) {
    throw new Error(`${what}: her page says ${JSON.stringify(said.text)}`);
  }
  if (!said.warned || !said.toast.includes(sentence(warning))) {
    throw new Error(`${what}: the warning went from her toast: ${JSON.stringify(said.toast)}`);
  }
}

// Vox up on Ana's mix page at the mock, the console quiet after the first
// write: made with the warning, which her link's own ask whether the
// console has answered takes off once it has.
async function quietMix(page, sim, mock, base, mix) {
  const what = 'Vox up on Ana\'s mix through the relay';
  await post(base, '/api/stage/apply', {path: '/ch/1', reason: 'browser test: Vox in Ana\'s ears',
    changes: [{path: '/ch/1/name', value: 'Vox'}, {path: '/ch/1/send/MX1/on', value: 1},
      {path: '/ch/1/send/MX1/lvl', value: -10}]});
  await page.goto(new URL(`/m/${mix}`, mock).href, {waitUntil: 'load'});
  await expectText(page.locator('#me h1'), 'Ana', 'her mix page through the relay');
  const more = page.getByRole('button', {name: 'More Vox', exact: true});
  await visible(more, 'More Vox on her page');
  let history = 0;
  const toHistory = (r) => { if (new URL(r.url()).pathname.endsWith('/api/changes/confirmed')) history++; };
  page.on('request', toHistory);
  const own = `/api/me/${mix}/confirmed`;
  const asked = page.waitForResponse((r) => new URL(r.url()).pathname === own, {timeout: STEP_MS});
  const got = await quietThrough(page, sim, 'POST', `/api/me/${mix}/set`, () => more.click());
  const said = UNCONFIRMED.exec((got.body && got.body.warning) || '');
  if (got.status !== 200 || !got.wrote || !said) throw new Error(`${what}: answered ${got.status} ${JSON.stringify(got.body)}`);
  await expectText(page.locator('#toast'), 'Vox up 3 dB', `${what}: said`);
  await keptQuietly(page, got.body.warning, `${what}, made`);
  await checkPage(page, `${what}, made and unconfirmed`);
  const ask = await asked;
  const answer = await ask.json().catch(() => null);
  if (ask.status() !== 200 || !answer || Number(answer.id) !== Number(said[1]) || typeof answer.confirmed !== 'boolean') {
    throw new Error(`${what}: her link, asked through the relay, answered ${ask.status()} ${JSON.stringify(answer)}`);
  }
  await waitFor(page, () => !document.querySelector('#toast .made-warning'), null,
    `${what}: the warning gone once the console answered`);
  const toast = (await page.locator('#toast').textContent()).replace(/\s+/g, ' ');
  if (!toast.includes('Vox up 3 dB') || /confirmed/.test(toast)) {
    throw new Error(`${what}: once the console answered, her toast says ${JSON.stringify(toast)}`);
  }
  await checkPage(page, `${what}, confirmed since`);
  page.off('request', toHistory);
  if (history) throw new Error(`${what}: her page asked the history ${history} times`);
  await page.getByRole('button', {name: 'Undo: Vox up 3 dB'}).click();
  await expectText(page.locator('#toast'), 'Undid: Vox up 3 dB', `${what}: undone`);
  const after = await page.evaluate(() => ({ended: !!document.querySelector('.phone-ended'), text: document.body.innerText}));
  if (after.ended || /login|sign in/i.test(after.text)) throw new Error(`${what}: undone, her page says ${JSON.stringify(after.text)}`);
  log(`${what}: the warning went once the console answered for entry ${said[1]}, asked of her link`);
}

run('webui_browser_relay', async () => {
  const port = await freeTcpPort();
  const mock = new URL(`http://127.0.0.1:${port}/`);
  const service = startCloudMock(port, KEY, 'relay.cloudmock.log');
  try {
    await service.ready;
    // The show page still open when its link is taken back hears so.
    const takenBack = (url) => new URL(url).pathname === `/api/h/${SHOW}`;
    // Ana's in-ears give her a mix link of her own.
    const opts = {...onCloudMock(port, KEY, SHOW), band: TRIO_IEM, quietAfterAWrite: true,
      expectStatus: (r) => r.status() === 404 && takenBack(r.url()),
      expectConsole: (text) => /status of 40\d/.test(text)};
    return await onEngine(opts, async ({base, page, problems, sim}) => {
      await linkPublished(mock, SHOW);
      log('the engine published its link at the mock');
      await post(base, '/api/stage/apply', {path: '/main/1', reason: 'browser test: mains at 0 dB',
        changes: [{path: '/main/1/fdr', value: 0}]});
      // The phone talks to the mock alone, never to the engine.
      await page.unroute('**/*');
      await keepOnEngine(page, mock, problems, 'the cloud service');
      await page.setViewportSize({width: 390, height: 844});
      await page.goto(new URL(`/h/${SHOW}`, mock).href, {waitUntil: 'load'});
      if ((await page.title()) !== 'Sound · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
      const main = page.locator('#ho');
      await expectText(main, "Hi Ana: you're on sound", 'the greeting');
      await checkPage(page, 'the show link through the relay');
      const ownAsk = `/api/h/${SHOW}/confirmed`;
      const asked = page.waitForResponse((r) => new URL(r.url()).pathname === ownAsk, {timeout: STEP_MS});
      const louder = await quietThrough(page, sim, 'POST', `/api/h/${SHOW}/do`,
        () => page.getByRole('button', {name: 'Louder'}).click());
      if (louder.status !== 200 || !louder.wrote || !UNCONFIRMED.test((louder.body && louder.body.warning) || '')) {
        throw new Error(`Louder with the console quiet answered ${louder.status} ${JSON.stringify(louder.body)}`);
      }
      await expectText(page.locator('#toast'), 'Overall volume 2 dB louder', 'the tap said');
      const ask = await asked;
      if (ask.status() !== 200) throw new Error(`the show link, asked through the relay, answered ${ask.status()} ${await ask.text()}`);
      await waitFor(page, () => !document.querySelector('#toast .made-warning'), null,
        'Louder\'s warning gone once the console answered');
      await expectText(page.locator('#toast'), 'Overall volume 2 dB louder', 'the tap said, confirmed since');
      await checkPage(page, 'Louder through the relay, confirmed since');
      const res = await fetch(new URL(`/api/h/${SHOW}`, base));
      const moved = await res.json();
      if (moved.levels[0].offset_db !== 2) throw new Error(`the main fader is at ${moved.levels[0].offset_db} dB from its start`);
      await page.screenshot({path: path.join(workDir, 'relay-show.png'), fullPage: true});
      log('Louder through the relay moved the main fader 2 dB');

      // A link made now opens through the relay at once, and one taken back
      // goes at once: the engine tells the relay of each as it is made, not
      // at its next look at its links. Each is opened right after the call
      // that made it returns.
      const mix = (await post(base, '/api/stage/people/link', {name: 'Ana'})).link.slice(3);
      const opened = await fetch(new URL(`/api/me/${mix}`, mock));
      if (opened.status !== 200) throw new Error(`Ana's new mix link answered ${opened.status}: ${await opened.text()}`);
      await opened.arrayBuffer();
      await quietMix(page, sim, mock, base, mix);
      // A new show link takes the place of Ana's.
      const next = (await post(base, '/api/handoff', {volunteer: 'Rae', main: true})).link.token;
      const [now, before] = [await fetch(new URL(`/api/h/${next}`, mock)), await fetch(new URL(`/api/h/${SHOW}`, mock))];
      if (now.status !== 200) throw new Error(`Rae's new show link answered ${now.status}: ${await now.text()}`);
      await now.arrayBuffer();
      const said = (await before.text()).trim();
      if (before.status !== 404 || said !== 'this link isn\'t available: ask for a new one') {
        throw new Error(`Ana's show link, taken back, answered ${before.status} at the relay: ${said}`);
      }
      log('a mix link and a show link made now open through the relay at once; the one taken back goes at once');
    });
  } finally {
    const end = await stopProcess(service);
    fs.rmSync(service.dir, {recursive: true, force: true});
    if (end && end.code !== 0 && end.sig !== 'SIGTERM') log(`the cloud mock ended with code ${end.code}`);
  }
});
