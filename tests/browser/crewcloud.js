// A crew phone paired through the cloud relay, end to end, in real
// browsers: `tovanel-engine cloudmock` on loopback with a public address
// under a name of its own (phones.test, mapped to loopback in the phone's
// browser), and tovanel-engine on the console simulator linked to it. From
// the navigation: Connect a phone… makes a volunteer's code; the phone
// opens the code's address, the mock's claim page shows the role's words
// and until when, takes a name and connects; the phone lands on its own
// copy of the pages at the mock, whose calls reach the engine's phone gate
// with its session: its bar shows its name and role, and the engineer's
// page lists it. A second look at the used code says so; after Disconnect
// the phone's calls are refused as ended. Each screen fits 390 px and
// passes axe-core. Run by run.sh:
//   node crewcloud.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const {log, run, onEngine, freeTcpPort, stopProcess, launchBrowser, until, visible, expectText, checkPage, TRIO,
  startCloudMock, navLink} = require('./harness');

const KEY = 'k-browser-crewcloud';

run('webui_browser_crewcloud', async () => {
  const port = await freeTcpPort();
  const mock = `http://phones.test:${port}`;
  const service = startCloudMock(port, KEY, 'crewcloud.cloudmock.log', ['-public', mock]);
  try {
    await service.ready;
    const opts = {band: TRIO, args: ['--read'],
      config: ['cloud:', `  url: ws://127.0.0.1:${port}/connect`, `  key: ${KEY}`]};
    return await onEngine(opts, async ({base, page}) => {
      await until(() => fetch(new URL('/api/pair', base)).then((r) => r.json(), () => ({})),
        (v) => v.cloud && v.cloud.connected === true, 'the engine linked to the cloud mock');
      await page.goto(new URL('changes.html', base).href, {waitUntil: 'load'});
      await (await navLink(page, 'Phones')).click();
      await page.waitForURL(/phones\.html$/);
      await page.getByRole('button', {name: 'Connect a phone…'}).click();
      const dlg = page.locator('#pl-dialog');
      await dlg.getByRole('radio', {name: /Volunteer/}).check();
      // Three hours, not the default end of the night: the same length
      // whatever hour the test runs at.
      await dlg.getByLabel('How long').selectOption('3');
      await dlg.getByRole('button', {name: 'Make the code'}).click();
      const link = (await page.locator('#pp-link').textContent()).trim();
      if (!link.startsWith(`${mock}/p/`)) throw new Error(`the code's address is ${link}`);
      log(`the code's address: ${link}`);

      const phone = await launchBrowser({hostName: 'phones.test'});
      try {
        const screen = phone.page;
        await screen.setViewportSize({width: 390, height: 844});
        await screen.goto(link, {waitUntil: 'load'});
        await expectText(screen.locator('h1'), 'Connect this phone', 'the claim page');
        await expectText(screen.locator('main'), 'Volunteer: Cues, levels and mutes. Until ', 'the role in words');
        const words = await screen.locator('main p').first().textContent();
        if (/\.\s*\./.test(words) || !/Until \d{1,2}:\d\d [AP]M\.$/.test(words)) throw new Error(`the claim page says ${words}`);
        await checkPage(screen, 'the claim page');
        await screen.getByLabel('Your name').fill('Ana Lee');
        await screen.getByRole('button', {name: 'Connect'}).click();
        await screen.waitForURL(/\/phone\/[A-Za-z0-9_-]{12}\/$/);
        await expectText(screen.locator('#phone-bar'), 'Ana Lee · Volunteer', 'the phone\'s bar through the relay');
        await checkPage(screen, 'the phone\'s own copy');
        log('the phone claimed its code at the mock and reaches the engine with its session');

        await expectText(page.locator('#pp-said'), 'Ana Lee connected as volunteer.', 'the QR dialog saw the phone by its name');
        await page.locator('#pl-dialog').getByRole('button', {name: 'Close'}).click();
        await expectText(page.locator('#pp-block li'), 'Ana Lee', 'the phone listed by its name');

        // The code is used; Disconnect ends the phone's calls.
        const again = await fetch(new URL(new URL(link).pathname, `http://127.0.0.1:${port}`));
        if (again.status !== 410 && again.status !== 404) throw new Error(`the used code answered ${again.status}`);
        const home = new URL(screen.url());
        await page.getByRole('button', {name: 'Disconnect Ana Lee'}).click();
        await expectText(page.locator('#pp-status'), 'Disconnected Ana Lee', 'disconnected');
        const cookies = await phone.browser.cookies();
        const token = (cookies.find((c) => c.name === 'tov_phone') || {}).value;
        const gone = await fetch(new URL('api/pair/me', `http://127.0.0.1:${port}${home.pathname}`),
          {headers: {Cookie: `tov_phone=${token}`}});
        if (gone.status !== 401) throw new Error(`after Disconnect the phone's call answered ${gone.status}`);
        log('the used code refused, and the phone ended by Disconnect');
      } finally {
        await phone.close();
      }
    });
  } finally {
    await stopProcess(service);
    fs.rmSync(service.dir, {recursive: true, force: true});
  }
});
