// Links and phones made before the mixer registers with the cloud service
// keep working after it, in real browsers: `tovanel-engine cloudmock` on
// loopback and tovanel-engine on the console simulator linked to it with
// its key. Before registering: a show handed off to Rae, Ana's mix link
// and a volunteer's crew phone paired at the mock. The mixer registers
// through its routes and is approved at the mock; its link signs in under
// the registration and connects again under the new rig id. Then, on a
// 390 px phone at the mock's address, Rae's show link greets her and
// Louder moves the main fader; the crew phone still opens its pages with
// its name in the bar; Ana's link answers, and asking for it again gives
// one that answers; the Phones page still says Rae is on sound, and the
// address its link dialog and cheat sheet show opens. Each phone screen
// passes axe-core. Run by run.sh:
//   node cloudreg.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const {log, run, onEngine, freeTcpPort, stopProcess, launchBrowser, until, expectText, checkPage, post, navLink,
  startCloudMock, TRIO_IEM} = require('./harness');

const KEY = 'k-browser-cloudreg';

const BAND = TRIO_IEM;

async function getJSON(base, route) {
  const res = await fetch(new URL(route, base));
  return res.json();
}

async function postJSON(base, route, body) {
  const res = await fetch(new URL(route, base), {method: 'POST', headers: {'Content-Type': 'application/json'},
    body: JSON.stringify(body)});
  const j = await res.json();
  if (res.status !== 200) throw new Error(`${route} answered ${res.status}: ${JSON.stringify(j)}`);
  return j;
}

// The status of a GET at the mock's address, with the cookie when given.
async function status(mock, route, cookie) {
  const res = await fetch(new URL(route, mock), {headers: cookie ? {Cookie: cookie} : {}});
  await res.text();
  return res.status;
}

run('webui_browser_cloudreg', async () => {
  const port = await freeTcpPort();
  // Phones open the mock under a name of its own (mapped to loopback in
  // their browser); this script reaches it on loopback.
  const mock = `http://127.0.0.1:${port}`;
  const site = `http://phones.test:${port}`;
  const service = startCloudMock(port, KEY, 'cloudreg.cloudmock.log', ['-public', site]);
  try {
    await service.ready;
    const opts = {band: BAND, args: ['--read'],
      config: ['cloud:', `  url: ws://127.0.0.1:${port}/connect`, `  key: ${KEY}`]};
    return await onEngine(opts, async ({admin, base, page}) => {
      await until(() => getJSON(admin, 'api/pair'), (v) => v.cloud && v.cloud.connected === true,
        'the engine linked to the cloud mock');
      await post(admin, '/api/stage/apply', {path: '/main/1', reason: 'browser test: mains at 0 dB',
        changes: [{path: '/main/1/fdr', value: 0}]});

      // ---- Made under the key ----
      const show = (await postJSON(admin, 'api/handoff', {volunteer: 'Rae', main: true})).link.token;
      const mix = (await postJSON(admin, 'api/stage/people/link', {name: 'Ana'})).link.slice(3);
      const code = (await postJSON(admin, 'api/pair', {role: 'volunteer', hours: 3})).code;
      const claimed = await fetch(new URL(new URL(code.url).pathname, mock), {method: 'POST', redirect: 'manual',
        headers: {'Content-Type': 'application/x-www-form-urlencoded'}, body: 'name=Jo'});
      const home = new URL(claimed.headers.get('location'), site);
      const cookie = (claimed.headers.get('set-cookie') || '').split(';')[0];
      if (claimed.status !== 303 || !cookie) throw new Error(`the claim answered ${claimed.status}`);
      const reached = async () => [await status(mock, `/api/h/${show}`), await status(mock, `/api/me/${mix}`),
        await status(mock, `${home.pathname}api/pair/me`, cookie)];
      await until(reached, (s) => s.every((c) => c === 200), 'the links and the phone at the mock before registering');
      log('a show link, a mix link and a crew phone reach the engine through the mock');

      // ---- The registration ----
      await until(() => getJSON(admin, 'api/register'), (v) => v.ready, 'the console known to the registration');
      const waiting = await postJSON(admin, 'api/register/start', {});
      const approved = await fetch(new URL('/approve', mock), {method: 'POST',
        headers: {'Content-Type': 'application/x-www-form-urlencoded'}, body: `code=${encodeURIComponent(waiting.code)}`});
      if (approved.status !== 200) throw new Error(`the approval answered ${approved.status}`);
      const done = await until(() => getJSON(admin, 'api/register'), (v) => v.state !== 'waiting', 'the registration');
      if (done.state !== 'registered') throw new Error(`after the approval: ${JSON.stringify(done)}`);
      // A code made now carries the new rig id: once its claim page opens at
      // the mock, the engine holds its link under the registration.
      const next = (await postJSON(admin, 'api/pair', {role: 'readonly', hours: 1})).code;
      if (next.code.split('-')[0] === code.code.split('-')[0]) throw new Error('the rig id did not change');
      await until(() => status(mock, new URL(next.url).pathname), (s) => s === 200,
        'the engine linked again under the registration');
      log(`registered with ${done.identity.org_name}; the link connected again`);

      // ---- Made before, working after ----
      const now = await reached();
      if (!now.every((c) => c === 200)) throw new Error(`after registering the mock answers ${JSON.stringify(now)}`);
      const phone = await launchBrowser({hostName: 'phones.test'});
      try {
        const screen = phone.page;
        await screen.setViewportSize({width: 390, height: 844});
        await screen.goto(new URL(`/h/${show}`, site).href, {waitUntil: 'load'});
        await expectText(screen.locator('#ho'), "Hi Rae: you're on sound", 'the show link after registering');
        await checkPage(screen, 'the show link after registering');
        await screen.getByRole('button', {name: 'Louder'}).click();
        await expectText(screen.locator('#toast'), 'Overall volume 2 dB louder', 'Louder after registering');
        const [name, value] = cookie.split('=');
        await phone.browser.addCookies([{name, value, url: home.href}]);
        await screen.goto(home.href, {waitUntil: 'load'});
        await expectText(screen.locator('#phone-bar'), 'Jo · Volunteer', 'the crew phone after registering');
        await checkPage(screen, 'the crew phone after registering');
      } finally {
        await phone.close();
      }
      const again = (await postJSON(admin, 'api/stage/people/link', {name: 'Ana'})).link.slice(3);
      if (await status(mock, `/api/me/${again}`) !== 200) throw new Error(`Ana's link asked again doesn't answer: ${again}`);
      log('the show link, the crew phone and Ana\'s link asked again all answer after registering');

      // ---- The Phones page shows what answers ----
      await page.goto(new URL('changes.html', base).href, {waitUntil: 'load'});
      await (await navLink(page, 'Phones')).click();
      await page.waitForURL(/phones\.html$/);
      await expectText(page.locator('#pl-block'), 'Rae is on sound until', 'the hand-off on the Phones page');
      await page.getByRole('button', {name: 'Link and QR code'}).click();
      const shown = (await page.locator('#pl-address').textContent()).trim();
      if (!shown.startsWith(site) || await status(mock, new URL(shown).pathname.replace(/^\/h\//, '/api/h/')) !== 200) {
        throw new Error(`the Phones page shows ${shown}, which doesn't answer`);
      }
      const sheet = await getJSON(admin, `api/phone-links?base=${encodeURIComponent(base.origin)}&token=${show}`);
      if (sheet.base !== site || !sheet.anywhere) throw new Error(`the cheat sheet's address: ${JSON.stringify(sheet)}`);
      log(`the Phones page and the cheat sheet show ${shown}, which answers`);
    });
  } finally {
    await stopProcess(service);
    fs.rmSync(service.dir, {recursive: true, force: true});
  }
});
