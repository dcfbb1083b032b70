// What each phone role's browser test does (phonerole_*.js, one a role):
// every page a crew phone's menu offers calls only what the phone gate lets
// that role through. `tovanel-engine cloudmock` on loopback and
// tovanel-engine on the console simulator linked to it, with a singer whose
// monitor mix is her own (for the band role). A code is made for the role
// and claimed at the mock's claim page as a phone would; the phone, on a
// 390 px screen, opens its own copy of the pages at the mock, and every
// page of its menu in turn. Any answer 403 to a call a page made by itself
// (the phone taps nothing) fails the test, with the page and the route.

'use strict';

const fs = require('node:fs');
const {log, run, onEngine, freeTcpPort, stopProcess, launchBrowser, until, expectText, startCloudMock, navNames,
  TRIO_IEM} = require('./harness');

const KEY = 'k-browser-phoneroles';

const BAND = TRIO_IEM;

const ROLES = {
  readonly: {role: 'readonly', label: 'Read-only'},
  band: {role: 'band', label: 'Band member', for: 'Ana'},
  volunteer: {role: 'volunteer', label: 'Volunteer'},
  operator: {role: 'operator', label: 'Operator'},
};

// A code for the role, claimed at the mock's claim page by a phone named
// NAME: the phone's own address and its session cookie.
async function claim(admin, mock, site, r, name) {
  const made = await fetch(new URL('api/pair', admin), {method: 'POST', headers: {'Content-Type': 'application/json'},
    body: JSON.stringify({role: r.role, hours: 3, for: r.for || ''})});
  const code = (await made.json()).code;
  if (made.status !== 200 || !code || !code.url) throw new Error(`a ${r.role} code answered ${made.status}`);
  const url = new URL(code.url);
  const posted = await fetch(new URL(url.pathname, mock), {method: 'POST', redirect: 'manual',
    headers: {'Content-Type': 'application/x-www-form-urlencoded'}, body: `name=${encodeURIComponent(name)}`});
  const home = posted.headers.get('location');
  const cookie = (posted.headers.get('set-cookie') || '').split(';')[0];
  if (posted.status !== 303 || !home || !cookie) throw new Error(`claiming the ${r.role} code answered ${posted.status}`);
  return {home: new URL(home, site), cookie};
}

// The test of one role (an id of ROLES), named NAME.
function phoneRole(name, id) {
  const r = ROLES[id];
  run(name, async () => {
    const port = await freeTcpPort();
    // Phones open the mock under a name of its own (mapped to loopback in
    // their browser); this script reaches it on loopback.
    const mock = `http://127.0.0.1:${port}`;
    const site = `http://phones.test:${port}`;
    const service = startCloudMock(port, KEY, `${name}.cloudmock.log`, ['-public', site]);
    try {
      await service.ready;
      const opts = {band: BAND, args: ['--read'],
        config: ['cloud:', `  url: ws://127.0.0.1:${port}/connect`, `  key: ${KEY}`]};
      return await onEngine(opts, async ({admin}) => {
        await until(() => fetch(new URL('api/pair', admin)).then((res) => res.json(), () => ({})),
          (v) => v.cloud && v.cloud.connected === true, 'the engine linked to the cloud mock');
        const {home, cookie} = await claim(admin, mock, site, r, `${r.label} phone`);
        const refused = [];
        const phone = await launchBrowser({hostName: 'phones.test'});
        try {
          const screen = phone.page;
          await screen.setViewportSize({width: 390, height: 844});
          const [key, value] = cookie.split('=');
          await phone.browser.addCookies([{name: key, value, url: home.href}]);
          let on = '';
          screen.on('response', (res) => {
            const at = new URL(res.url()).pathname;
            if (res.status() === 403 && at.startsWith(home.pathname)) {
              refused.push(`on ${on}: ${res.request().method()} ${at.slice(home.pathname.length - 1)}`);
            }
          });
          on = 'index.html';
          await screen.goto(home.href, {waitUntil: 'load'});
          await expectText(screen.locator('#phone-bar'), `${r.label} phone · ${r.label}`, `the ${r.role} phone's bar`);
          const pages = await screen.locator('nav[aria-label="Pages"] a').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
          log(`${r.role}: ${(await navNames(screen)).length} pages in the menu`);
          for (const p of pages) {
            on = p;
            await screen.goto(new URL(p, home).href, {waitUntil: 'load'});
            // The page's own first reads, and the phone's check of who it is.
            await screen.waitForTimeout(1500);
          }
        } finally {
          await phone.close();
        }
        if (refused.length) throw new Error(`pages called what the ${r.role} phone's gate refuses:\n${refused.join('\n')}`);
        log(`every page of the ${r.role} phone's menu called only what its gate lets through`);
      });
    } finally {
      await stopProcess(service);
      fs.rmSync(service.dir, {recursive: true, force: true});
    }
  });
}

module.exports = {phoneRole, claim, ROLES, BAND, KEY};
