// A paired phone's home page offers only what its gate lets it do
// (tovanel-engine cloudmock on loopback, tovanel-engine on the console
// simulator linked to it, as phoneroles.js): a code is made for the role
// and claimed at the mock's claim page, and the phone opens its own copy of
// the home page on a 390 px screen. Every link the page shows is opened
// through the phone's gate, and every call the page makes by itself is
// answered: none is refused. What the gate refuses (the downloads of the
// apps that left and of the OSC messages) is not on the page; opened all
// the same from an old link, it is a sentence, not the JSON of a page's
// call. The page fits its screen and passes axe-core. Run by run.sh:
//   node phonehome.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const {log, run, onEngine, freeTcpPort, stopProcess, launchBrowser, until, expectText, startCloudMock, checkPage} =
  require('./harness');
const {claim, ROLES, BAND, KEY} = require('./phoneroles');

// What the page shows a phone that opens a call: its links to the engine
// (rewritten under the phone's own path) and everything else that says the
// call it makes, each with whether it is on screen.
async function offered(screen) {
  return screen.evaluate(() => Array.from(document.querySelectorAll('a[href], [data-call]')).map((n) => ({
    href: n.tagName === 'A' ? new URL(n.getAttribute('href'), location.href).href : '',
    call: n.getAttribute('data-call') || '',
    shown: n.getClientRects().length > 0,
  })));
}

run('webui_browser_phonehome', async () => {
  const port = await freeTcpPort();
  const mock = `http://127.0.0.1:${port}`;
  const site = `http://phones.test:${port}`;
  const service = startCloudMock(port, KEY, 'webui_browser_phonehome.cloudmock.log', ['-public', site]);
  try {
    await service.ready;
    const opts = {band: BAND, args: ['--read'], config: ['cloud:', `  url: ws://127.0.0.1:${port}/connect`, `  key: ${KEY}`]};
    return await onEngine(opts, async ({admin}) => {
      await until(() => fetch(new URL('api/pair', admin)).then((res) => res.json(), () => ({})),
        (v) => v.cloud && v.cloud.connected === true, 'the engine linked to the cloud mock');
      for (const id of ['readonly', 'operator']) {
        const r = ROLES[id];
        const {home, cookie} = await claim(admin, mock, site, r, `${r.label} phone`);
        const phone = await launchBrowser({hostName: 'phones.test'});
        try {
          const screen = phone.page;
          await screen.setViewportSize({width: 390, height: 844});
          const [key, value] = cookie.split('=');
          await phone.browser.addCookies([{name: key, value, url: home.href}]);
          const refused = [];
          screen.on('response', (res) => {
            if (res.status() === 403) refused.push(`${res.request().method()} ${new URL(res.url()).pathname}`);
          });
          await screen.goto(home.href, {waitUntil: 'load'});
          await expectText(screen.locator('#phone-bar'), `${r.label} phone · ${r.label}`, `the ${r.role} phone's bar`);
          // The gate's answer about the page's calls came with the bar; the
          // page's first reads, and what they draw, a moment later.
          await screen.waitForTimeout(1500);
          const all = await offered(screen);
          const engineLinks = all.filter((o) => o.shown &&
            (o.href.startsWith(new URL('api/', home).href) || o.href.startsWith(new URL('guides/', home).href)));
          for (const o of engineLinks) {
            // Opened as a person opens a link: from the page, with its cookie.
            const status = await screen.evaluate((href) => fetch(href, {headers: {Accept: 'text/html'}})
              .then((res) => res.status), o.href);
            if (status === 403) refused.push(`the link to ${new URL(o.href).pathname}`);
          }
          for (const gone of ['GET /api/history.jsonl', 'GET /api/osc.jsonl', 'GET /api/osc']) {
            const shown = all.filter((o) => o.call === gone && o.shown);
            if (shown.length) refused.push(`${gone} is offered on the ${r.role} phone's page`);
          }
          if (refused.length) {
            throw new Error(`the ${r.role} phone's home page offers what its gate refuses:\n${refused.join('\n')}`);
          }
          log(`${r.role}: ${engineLinks.length} links to the engine on the home page, none refused`);
          await checkPage(screen, `the ${r.role} phone's home page`);

          // An old link to a download, opened anyway: a sentence to read.
          await screen.goto(new URL('api/history.jsonl', home).href, {waitUntil: 'load'});
          const said = (await screen.locator('body').textContent()).trim();
          const want = `${r.role === 'operator' ? "An operator's" : 'A read-only'} phone can't open this: ` +
            "it's for the computer at the mixer.";
          if (said !== want) throw new Error(`the ${r.role} phone opening a download reads ${JSON.stringify(said)}`);
          log(`${r.role}: a download opened from an old link says ${JSON.stringify(said)}`);
        } finally {
          await phone.close();
        }
      }
    });
  } finally {
    await stopProcess(service);
    fs.rmSync(service.dir, {recursive: true, force: true});
  }
});
