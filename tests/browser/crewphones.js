// Crew phones on the Phones page in a real browser: the test server (the
// engine's own run) on the console simulator with the Trio band, serving
// the paired phones' gate on a loopback port in place of the cloud relay,
// whose service this test can't run. From the navigation: Connect a phone…
// makes a volunteer's code and shows it as a QR code; this script claims
// the code through the gate as the cloud service's claim page would, and
// the dialog says a phone connected. A second browser is the phone: the
// engine's pages, their calls through the gate with the phone's session,
// show its bar, ask "Who's this?", and keep the Phones page off its menu
// and the edition chooser and cue editing off its main page.
// The page lists the phone by its name; Disconnect ends it: the gate then
// answers 401 with X-Phone-Ended, and the phone says it isn't connected.
// Each screen fits 390 px and passes axe-core. Run by run.sh:
//   node crewphones.js ENGINE TESTSERVER WORKDIR

'use strict';

const crypto = require('node:crypto');
const {log, run, onEngine, freeTcpPort, launchBrowser, visible, expectText, waitFor, checkPage, TRIO, navLink, navNames} =
  require('./harness');

async function makeCode(page, base) {
  await page.goto(new URL('changes.html', base).href, {waitUntil: 'load'});
  await (await navLink(page, 'Phones')).click();
  await page.waitForURL(/phones\.html$/);
  await expectText(page.locator('#pp-block'), 'No crew phone is connected.', 'the crew phones');
  await checkPage(page, 'the crew phones');
  await page.getByRole('button', {name: 'Connect a phone…'}).click();
  const dlg = page.locator('#pl-dialog');
  await visible(dlg.getByLabel('How long'), 'the code dialog');
  if (!(await dlg.getByRole('radio', {name: /Read-only/}).isChecked())) throw new Error('read-only is not preselected');
  if (await dlg.getByRole('radio', {name: /Band member/}).count()) throw new Error('a band code offered without mixes');
  await checkPage(page, 'the code dialog');
  await dlg.getByRole('radio', {name: /Volunteer/}).check();
  await dlg.getByLabel('How long').selectOption('3');
  await dlg.getByRole('button', {name: 'Make the code'}).click();
  await expectText(page.locator('#pl-dialog-title'), 'Connect a phone: Volunteer', 'the QR dialog');
  await waitFor(page, () => {
    const img = document.querySelector('#pp-qr');
    return img && img.complete && img.naturalWidth > 200;
  }, null, 'the QR image loaded');
  const link = (await page.locator('#pp-link').textContent()).trim();
  const m = /^http:\/\/phones\.test:\d+\/p\/(\S+)$/.exec(link);
  if (!m) throw new Error(`the code's link is ${link}`);
  await checkPage(page, 'the QR dialog');
  log(`code made: ${link}`);
  return decodeURIComponent(m[1]);
}

async function gateCall(gate, route, token, body) {
  const headers = {};
  if (token) headers['X-Tovanel-Phone-Session'] = token;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  return fetch(new URL(route, gate), {method: body === undefined ? 'GET' : 'POST', headers,
    body: body === undefined ? undefined : JSON.stringify(body)});
}

// The phone: the engine's pages, with every call of theirs through the
// gate carrying the phone's session, as the cloud service hands them on.
async function phoneView(base, gate, token) {
  const phone = await launchBrowser();
  const faults = [];
  const page = phone.page;
  page.on('pageerror', (err) => faults.push(`page error: ${err.message}`));
  await page.route('**/*', async (route) => {
    const u = new URL(route.request().url());
    if (u.host !== base.host) return route.abort();
    // Streams stay open: the engine's own tests cover them.
    if (u.pathname === '/api/events' || u.pathname.startsWith('/api/stage/meters')) return route.abort();
    if (!u.pathname.startsWith('/api/')) return route.continue();
    const response = await route.fetch({url: new URL(u.pathname + u.search, gate).href,
      headers: {...route.request().headers(), 'x-tovanel-phone-session': token}});
    return route.fulfill({response});
  });
  await page.setViewportSize({width: 390, height: 844});
  return {phone, page, faults};
}

run('webui_browser_crewphones', async () => {
  const port = await freeTcpPort();
  const gate = new URL(`http://127.0.0.1:${port}/`);
  await onEngine({band: TRIO, args: ['--read', '--phone-gate', String(port)]}, async ({base, page, engine}) => {
    await engine.waitFor(/msg="the phone gate listens"/);
    const code = await makeCode(page, base);

    // The claim page's look and claim, through the gate.
    const peek = await (await gateCall(gate, '/api/pair/peek', '', {code})).json();
    if (peek.role !== 'volunteer' || !/^\d{1,2}:\d\d (AM|PM)$/.test(peek.until_text)) {
      throw new Error(`the look: ${JSON.stringify(peek)}`);
    }
    const token = crypto.randomBytes(24).toString('hex');
    const claimed = await gateCall(gate, '/api/pair/claim', '', {code, token, name: ''});
    if (claimed.status !== 200) throw new Error(`the claim answered ${claimed.status}: ${await claimed.text()}`);
    await expectText(page.locator('#pp-said'), 'A phone connected as volunteer.', 'the QR dialog saw the phone');
    await page.locator('#pl-dialog').getByRole('button', {name: 'Close'}).click();
    log('claimed through the gate');

    const {phone, page: screen, faults} = await phoneView(base, gate, token);
    try {
      await screen.goto(new URL('changes.html', base).href, {waitUntil: 'load'});
      await expectText(screen.locator('#phone-bar'), 'This phone · Volunteer', 'the phone bar');
      const ask = screen.locator('#phone-name');
      await visible(ask.getByLabel('Your name'), 'Who\'s this?');
      await expectText(ask.locator('h2'), 'Who\'s this?', 'the name question');
      await checkPage(screen, 'the name question on the phone');
      await ask.getByLabel('Your name').fill('Ana Lee');
      await ask.getByRole('button', {name: 'Save'}).click();
      await expectText(screen.locator('#phone-bar'), 'Ana Lee · Volunteer', 'the named phone bar');
      await screen.locator('nav[aria-label="Pages"] .nav-toggle').click();
      const links = await navNames(screen);
      if (links.includes('Phones') || links.includes('Settings') || !links.includes('Recent changes')) {
        throw new Error(`the phone's menu: ${JSON.stringify(links)}`);
      }
      await checkPage(screen, 'the phone\'s own view');
      log(`the phone's menu: ${links.join(', ')}`);
      // Its main page offers nothing its role is refused: no edition
      // chooser, no cue editing.
      await screen.goto(new URL('index.html', base).href, {waitUntil: 'load'});
      await expectText(screen.locator('#phone-bar'), 'Ana Lee · Volunteer', 'the phone bar on the main page');
      await waitFor(screen, () => document.querySelector('.edition-pick').hidden && document.getElementById('cues').hidden,
        null, 'the edition chooser and the cues kept off the phone');

      await expectText(page.locator('#pp-block li'), 'Ana Lee', 'the phone listed by its name');
      await expectText(page.locator('#pp-block li'), 'Volunteer', 'with its role');
      await checkPage(page, 'the phone listed');
      await page.getByRole('button', {name: 'Disconnect Ana Lee'}).click();
      await expectText(page.locator('#pp-status'), 'Disconnected Ana Lee', 'disconnected');
      await expectText(page.locator('#pp-block'), 'No crew phone is connected.', 'nobody left');

      const after = await gateCall(gate, '/api/status', token);
      if (after.status !== 401 || after.headers.get('x-phone-ended') !== '1') {
        throw new Error(`after Disconnect the gate answered ${after.status}, X-Phone-Ended ${after.headers.get('x-phone-ended')}`);
      }
      await screen.reload({waitUntil: 'load'});
      await expectText(screen.locator('main.phone-ended h2'), 'This phone isn\'t connected', 'the ended screen');
      await expectText(screen.locator('main.phone-ended'), 'Ask for a new code: Show Control, Connect a phone.', 'what to do');
      await checkPage(screen, 'the ended screen');
      if (faults.length) throw new Error(faults.join('\n'));
      log('disconnected: the gate says so, and so does the phone');
    } finally {
      await phone.close();
    }
  });
});
