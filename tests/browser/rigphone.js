// The rig's own address and registering this mixer, in a real browser:
// tovanel-engine on the console simulator, linked to `tovanel-engine
// cloudmock` on loopback with the rig's own address switched on, so the
// engine serves the tunnel site on a loopback port of its own (the mock
// makes no tunnel, so nothing forwards to it but this test). A code made
// on the Phones page is claimed there by a second browser on a phone's
// screen, opened as http://localhost (a secure origin, where Chromium keeps
// the Secure cookie): it names itself, lands on its own copy of the pages
// with its bar, and after Disconnect on the Phones page its next poll says
// it isn't connected. Its page's event stream comes under its own path
// too: live, and a change on the console reaches it; so do the pictures,
// downloads and prints its pages ask for (the floorplan's photo, a
// floorplan's file, the stage plot a volunteer may not print). Then the Settings
// page's Cloud section starts registering the mixer (the QR code and the
// code) and cancels; the Stage page's share sheet, which needs a
// registered mixer, holds the registration box in its dialog: the code
// approved on the mock's own page, the sheet goes on, and Settings says
// "registered". Each screen fits 390 px and passes axe-core.
// Run by run.sh:
//   node rigphone.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const {log, run, onEngine, freeTcpPort, launchBrowser, stopProcess, visible, expectText, waitFor, until, checkPage,
  startCloudMock, sendOSC, oscMessage, TRIO, post, png, answer: answerQuestion, navLink} = require('./harness');

const KEY = 'k-browser-rigphone';
const PHONES = 'phones.test';

async function makeCode(page, base) {
  await until(() => fetch(new URL('/api/pair', base)).then((r) => r.json(), () => ({})),
    (v) => v.cloud && v.cloud.connected, 'the engine linked to the cloud mock');
  await page.goto(new URL('changes.html', base).href, {waitUntil: 'load'});
  await (await navLink(page, 'Phones')).click();
  await page.waitForURL(/phones\.html$/);
  await page.getByRole('button', {name: 'Connect a phone…'}).click();
  const dlg = page.locator('#pl-dialog');
  await visible(dlg.getByLabel('How long'), 'the code dialog');
  await dlg.getByRole('radio', {name: /Volunteer/}).check();
  // Three hours, not the default end of the night: the same length
  // whatever hour the test runs at.
  await dlg.getByLabel('How long').selectOption('3');
  await dlg.getByRole('button', {name: 'Make the code'}).click();
  await expectText(page.locator('#pl-dialog-title'), 'Connect a phone: Volunteer', 'the QR dialog');
  const link = (await page.locator('#pp-link').textContent()).trim();
  const m = /\/p\/(\S+)$/.exec(link);
  if (!m) throw new Error(`the code's link is ${link}`);
  return decodeURIComponent(m[1]);
}

// The phone: a browser of its own at the tunnel site, nothing else.
async function phoneAt(site) {
  const phone = await launchBrowser({hostName: PHONES});
  const faults = [];
  const page = phone.page;
  const streams = [];
  page.on('pageerror', (err) => faults.push(`page error: ${err.message}`));
  page.on('request', (req) => { if (req.resourceType() === 'eventsource') streams.push(new URL(req.url()).pathname); });
  await page.route('**/*', async (route) => {
    const req = route.request();
    const u = new URL(req.url());
    if (u.host !== site.host) return route.abort();
    // Phones reach the site over HTTPS at the tunnel's edge, so that is the
    // origin a phone's form carries there (the browser won't let a route
    // change the header, so the request goes from here). A GET goes as it
    // is: an event stream must stay a stream.
    if (req.method() === 'GET' || !req.headers().origin) return route.continue();
    const response = await route.fetch({headers: {...req.headers(), origin: `https://${u.host}`}, maxRedirects: 0});
    return route.fulfill({response});
  });
  await page.setViewportSize({width: 390, height: 844});
  return {phone, page, faults, streams};
}

// The pictures, downloads and prints the pages ask for come under the
// phone's own path like their calls: the floorplan's photo, a floorplan's
// file from the library, and the stage plot's PDF, which a volunteer's
// phone may not print. Back on its home page after.
async function ownFiles(screen, base, own) {
  await post(base, 'api/floorplans', {name: 'Hall'});
  await post(base, 'api/stage/floorplan/image', {venue: '', data: `data:image/png;base64,${png(40, 30).toString('base64')}`});
  const answer = (name) => screen.waitForResponse((r) => new URL(r.url()).pathname === `${own}${name}`);

  const photo = answer('api/stage/floorplan/image');
  await screen.goto(new URL('floorplan.html', screen.url()).href, {waitUntil: 'load'});
  await visible(screen.locator('#plan image'), 'the photo on the phone\'s floorplan');
  const shown = await photo;
  if (shown.status() !== 200 || !/^image\/png/.test(shown.headers()['content-type'] || '')) {
    throw new Error(`the phone's photo answered ${shown.status()} ${shown.headers()['content-type']}`);
  }
  await checkPage(screen, 'the phone\'s floorplan with its photo');
  log(`the phone's photo came from ${new URL(shown.url()).pathname}`);

  await screen.goto(new URL('floorplans.html', screen.url()).href, {waitUntil: 'load'});
  const file = answer('api/floorplans/export');
  const [got] = await Promise.all([screen.waitForEvent('download'),
    screen.getByRole('button', {name: 'Export Hall'}).click()]);
  if ((await file).status() !== 200 || got.suggestedFilename() !== 'Hall floorplan.json') {
    throw new Error(`the phone's export answered ${(await file).status()} as ${got.suggestedFilename()}`);
  }
  const text = fs.readFileSync(await got.path(), 'utf8');
  if (JSON.parse(text).format !== 'tovanel-floorplan') throw new Error('the phone\'s download is no floorplan file');
  log('the phone downloaded Hall floorplan.json under its own path');

  // A volunteer's phone isn't shown what its gate refuses: no Print. The
  // print asked all the same, under the phone's own path, still reaches the
  // engine, which refuses it.
  await screen.goto(new URL('stage.html', screen.url()).href, {waitUntil: 'load'});
  await screen.waitForLoadState('networkidle');
  if (await screen.getByRole('button', {name: 'Print the stage plot'}).isVisible()) {
    throw new Error('a volunteer\'s phone is offered Print, which its gate refuses');
  }
  const printed = await screen.evaluate(() => fetch('api/stage/print', {method: 'POST',
    headers: {'Content-Type': 'application/json'}, body: '{}'}).then((r) => r.status));
  if (printed !== 403) throw new Error(`the phone's print answered ${printed}`);
  await checkPage(screen, 'the phone\'s Stage page without Print');
  log('the phone is offered no Print, and the engine refuses a volunteer\'s print');

  await screen.goto(new URL(own, screen.url()).href, {waitUntil: 'load'});
  await expectText(screen.locator('#link'), 'Live', 'the phone\'s home page again');
}

run('webui_browser_rigphone', async () => {
  const port = await freeTcpPort();
  const mock = new URL(`http://127.0.0.1:${port}/`);
  // Phones open the mock under a name of its own: the engine hands no
  // loopback address to a phone.
  const service = startCloudMock(port, KEY, 'rigphone-cloudmock.log', ['-public', `http://${PHONES}:${port}`]);
  try {
    await service.ready;
    const opts = {band: TRIO, args: ['--read'],
      config: ['cloud:', `  url: ws://127.0.0.1:${port}/connect`, `  key: ${KEY}`, '  tunnel: true'],
      // Leaving the Settings page for the Stage page may cut its polls of
      // the privacy choices and the registration.
      expectFailed: (r) => /^\/api\/(privacy|register)$/.test(new URL(r.url()).pathname) &&
        r.failure()?.errorText === 'net::ERR_ABORTED'};
    return await onEngine(opts, async ({base, page, engine, ready}) => {
      const line = await engine.waitFor(/msg="tunnel: the rig's own address is served here/);
      const tport = /addr=127\.0\.0\.1:(\d+)/.exec(line)[1];
      const site = new URL(`http://localhost:${tport}/`);
      log(`the tunnel site at ${site}`);

      // ---- A phone claims a code at the rig's own address ----
      const code = await makeCode(page, base);
      await page.locator('#pl-dialog').getByRole('button', {name: 'Close'}).click();
      const {phone, page: screen, faults, streams} = await phoneAt(site);
      try {
        await screen.goto(new URL(`/p/${encodeURIComponent(code)}`, site).href, {waitUntil: 'load'});
        await expectText(screen.locator('h1'), 'Connect this phone', 'the claim page');
        await expectText(screen.locator('main p').first(), 'To Tovanel, as Volunteer', 'who and as what');
        await checkPage(screen, 'the claim page');
        await screen.getByLabel('Your name').fill('Ana Lee');
        await screen.getByRole('button', {name: 'Connect'}).click();
        await screen.waitForURL(/\/phone\/[A-Za-z0-9_-]{12}\/$/);
        const cookies = await phone.browser.cookies();
        const cookie = cookies.find((c) => c.name === 'tov_phone');
        if (!cookie || !cookie.secure || !cookie.httpOnly || cookie.sameSite !== 'Lax' ||
            cookie.path !== new URL(screen.url()).pathname) {
          throw new Error(`the phone's cookie: ${JSON.stringify(cookie)}`);
        }
        await expectText(screen.locator('#phone-bar'), 'Ana Lee · Volunteer', 'the phone bar');
        await checkPage(screen, 'the phone\'s own copy');
        const own = new URL(screen.url()).pathname;
        log(`the phone landed on ${own}`);

        // Its page's event stream, under its own path: live, and a change
        // on the console comes through while the page stays.
        await expectText(screen.locator('#link'), 'Live', 'the phone\'s event stream');
        await expectText(screen.locator('#console-cache'), 'All read', 'the console record from the stream');
        if (!streams.includes(`${own}api/events`)) throw new Error(`the phone's streams: ${streams.join(', ')}`);
        const before = (await screen.locator('#console-cache').textContent()).trim();
        await sendOSC(ready.osc, oscMessage('/ch/1/fdr', -20));
        await waitFor(screen, (was) => document.querySelector('#console-cache').textContent.trim() !== was, before,
          'a change on the console, live on the phone');
        log(`live on the phone: ${before} → ${(await screen.locator('#console-cache').textContent()).trim()}`);

        await ownFiles(screen, base, own);

        await (await navLink(page, 'Phones')).click();
        await expectText(page.locator('#pp-block li'), 'Ana Lee', 'the phone listed by its name');
        await page.getByRole('button', {name: 'Disconnect Ana Lee'}).click();
        await expectText(page.locator('#pp-status'), 'Disconnected Ana Lee', 'disconnected');
        // Its next poll: the one a page makes when it is shown again.
        await screen.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
        await expectText(screen.locator('main.phone-ended h2'), 'This phone isn\'t connected', 'the ended screen');
        await checkPage(screen, 'the ended screen');
        await screen.reload({waitUntil: 'load'});
        await expectText(screen.locator('h1'), 'This phone isn\'t connected', 'the page after a reload');
        if ((await phone.browser.cookies()).some((c) => c.name === 'tov_phone')) throw new Error('the cookie stayed');
        await checkPage(screen, 'the page of a phone that isn\'t connected');
        if (faults.length) throw new Error(faults.join('\n'));
        log('disconnected: the phone says so and its cookie is gone');

        // ---- Registering this mixer ----
        await (await navLink(page, 'Settings')).click();
        await page.waitForURL(/settings\.html/);
        const box = page.locator('#reg-box');
        await expectText(box.locator('h3'), 'Register this mixer', 'the registration box');
        await expectText(box, 'Console: ', 'the console line');
        await checkPage(page, 'the registration box');
        await box.getByRole('button', {name: 'Register', exact: true}).click();
        const shown = (await box.locator('#reg-code').textContent({timeout: 30_000})).trim();
        await waitFor(page, () => {
          const img = document.querySelector('#reg-box .reg-qr');
          return img && img.complete && img.naturalWidth > 100;
        }, null, 'the QR code loaded');
        await expectText(box.locator('#reg-left'), 'The code runs out in', 'the countdown');
        await checkPage(page, 'the waiting code');
        const view = await (await fetch(new URL('/api/register', base))).json();
        if (view.state !== 'waiting' || view.code !== shown) throw new Error(`the view: ${JSON.stringify(view)}`);
        log(`the code ${shown} waits`);

        // Cancelled here: the share sheet's own box registers it.
        await box.getByRole('button', {name: 'Cancel'}).click();
        await visible(box.getByRole('button', {name: 'Register', exact: true}), 'Register again after the cancel');
        const none = await (await fetch(new URL('/api/register', base))).json();
        if (none.state === 'waiting') throw new Error(`the view after the cancel: ${JSON.stringify(none)}`);
        log('the waiting code cancelled');

        // The Stage page's share sheet needs a registered mixer: its dialog
        // holds the registration box.
        await (await navLink(page, 'Stage')).click();
        await page.waitForURL(/stage\.html/);
        await page.getByRole('button', {name: 'Share the stage plot'}).click();
        const dlg = page.locator('#ps-register');
        await expectText(dlg.locator('h2'), 'Register this mixer', 'the registration dialog');
        const held = dlg.locator('#ps-reg-box');
        await expectText(held, 'Console: ', 'the console line in the dialog');
        await checkPage(page, 'the registration dialog');
        await held.getByRole('button', {name: 'Register', exact: true}).click();
        const dialogCode = (await held.locator('#ps-reg-code').textContent({timeout: 30_000})).trim();
        await waitFor(page, () => {
          const img = document.querySelector('#ps-reg-box .reg-qr');
          return img && img.complete && img.naturalWidth > 100;
        }, null, 'the QR code in the dialog loaded');
        await expectText(held.locator('#ps-reg-left'), 'The code runs out in', 'the countdown in the dialog');
        await checkPage(page, 'the waiting code in the dialog');
        const waiting = await (await fetch(new URL('/api/register', base))).json();
        if (waiting.state !== 'waiting' || waiting.code !== dialogCode) throw new Error(`the view: ${JSON.stringify(waiting)}`);
        log(`the code ${dialogCode} waits in the share dialog`);

        await screen.unroute('**/*');
        await screen.goto(waiting.url_complete, {waitUntil: 'load'});
        await expectText(screen.locator('main'), dialogCode, 'the code on the approval page');
        await screen.getByRole('button', {name: 'Approve'}).click();
        await expectText(screen.locator('h1'), 'Approved', 'approved');
        // Registered, the dialog goes on to the share sheet.
        await visible(page.locator('#ps-sheet').getByLabel('Shared until'), 'the share sheet after the registration');
        if (await dlg.isVisible()) throw new Error('the registration dialog stayed open');
        await checkPage(page, 'the share sheet');
        log('registered from the share dialog, and the sheet goes on');

        await page.goto(new URL('settings.html', base).href, {waitUntil: 'load'});
        await expectText(page.locator('#reg-box #reg-who'), 'Registered to ', 'registered');
        await checkPage(page, 'the registered mixer');
        log(`registered: ${(await page.locator('#reg-who').textContent()).trim()}`);

        // Registering again asks first; a no keeps the registration.
        await page.locator('#reg-again').click();
        const asked = await answerQuestion(page, 'Register this mixer again?', 'Cancel');
        if (!asked.includes('It gets a new key, and the approval starts over.')) throw new Error(`asked ${asked}`);
        const kept = await (await fetch(new URL('/api/register', base))).json();
        if (kept.state === 'waiting') throw new Error(`a no started a registration: ${JSON.stringify(kept)}`);
        await expectText(page.locator('#reg-box #reg-who'), 'Registered to ', 'still registered after a no');
        log('registering again asks first');
      } finally {
        await phone.close();
      }
    });
  } finally {
    const end = await stopProcess(service);
    fs.rmSync(service.dir, {recursive: true, force: true});
    if (end && end.code !== 0 && end.sig !== 'SIGTERM') log(`the cloud mock ended with code ${end.code}`);
  }
});
