// What each phone role's browser test does (phonerole_*.js, one a role):
// every page a crew phone's menu offers calls only what the phone gate lets
// that role through. `tovanel-engine cloudmock` on loopback and
// tovanel-engine on the console simulator linked to it, with a singer whose
// monitor mix is her own (for the band role). A code is made for the role
// and claimed at the mock's claim page as a phone would; the phone, on a
// 390 px screen, opens its own copy of the pages at the mock, and every
// page of its menu in turn, and on each presses every button it shows (the
// menu aside), one after another, as a curious crew member would. Any
// answer 403, to a call a page made by itself or to one a press made, fails
// the test, with the page, the button pressed and the route: a page offers
// nothing its gate refuses.

'use strict';

const fs = require('node:fs');
const {log, run, onEngine, freeTcpPort, stopProcess, launchBrowser, until, expectText, visible, settled,
  startCloudMock, navNames, TRIO_IEM} = require('./harness');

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

// What a press is offered on: buttons and what acts like one, the boxes a
// tap ticks, and what opens a fold or a tab of the page (so the buttons in
// it are pressed too). The menu is left out: the test opens each page itself.
const PRESSABLE = 'button, [role="button"], input[type="submit"], input[type="button"], input[type="checkbox"], ' +
  '[role="switch"], [role="tab"], summary';
// A page presses at most this many buttons, so a page that draws a new
// button for every press ends too.
const MOST_PRESSES = 80;

// Nothing is skipped: no page of a phone's menu offers a press that ends
// the phone's own session (a log-out, forgetting the phone). One that did
// would leave the next page without the phone's bar, and the test would
// say so there.
//
// The next thing on the page not pressed yet (PRESSED: the keys of those
// pressed), marked data-phone-press; inside the dialog on top while one is
// open, its own ways out (Cancel, Close) last, so its answer is pressed
// first. Null when nothing is left.
function nextPress({pressable, pressed}) {
  const old = document.querySelector('[data-phone-press]');
  if (old) old.removeAttribute('data-phone-press');
  const open = Array.prototype.filter.call(document.querySelectorAll('dialog'), (d) => d.open);
  const scope = open.length ? open[open.length - 1] : document.body;
  const title = open.length ? ((scope.querySelector('h2') || {}).textContent || scope.id || 'a dialog').trim() : '';
  const words = (b) => (b.getAttribute('aria-label') || (b.labels && b.labels[0] && b.labels[0].textContent) ||
    b.textContent || b.value || b.title || b.id || b.tagName).replace(/\s+/g, ' ').trim();
  const shown = (b) => b.getClientRects().length > 0 && getComputedStyle(b).visibility !== 'hidden';
  const offered = Array.prototype.filter.call(scope.querySelectorAll(pressable), (b) => !b.closest('header.top') &&
    !b.disabled && b.getAttribute('aria-disabled') !== 'true' && !b.closest('[inert]') && shown(b));
  const out = /^(cancel|close|not now|no|×|done)$/i;
  offered.sort((a, b) => Number(out.test(words(a))) - Number(out.test(words(b))));
  for (const b of offered) {
    const name = words(b);
    // "Undo change 3" and "Undo change 5" are one button of two rows: one
    // of them is pressed, as a page that draws a row a press makes would
    // otherwise be pressed row after row.
    const key = `${title}|${name}|${b.id}`.replace(/\d+/g, '#');
    if (pressed.includes(key)) continue;
    b.setAttribute('data-phone-press', '1');
    return {key, name: title ? `${name}" in "${title}` : name};
  }
  return null;
}

// Closes the dialog on top, as Escape does, or as its own code would when
// it keeps Escape for itself.
async function closeDialog(screen) {
  await screen.keyboard.press('Escape');
  await screen.evaluate(() => {
    const open = Array.prototype.filter.call(document.querySelectorAll('dialog'), (d) => d.open);
    if (open.length) open[open.length - 1].close();
  });
}

// Presses everything page P (its address HREF) offers, once each; ON(words)
// says what is being done, for the refusals. A press that leads off the
// page is followed by the page again.
async function pressAll(screen, p, href, on) {
  // Each opening of the page counts its own requests: a document left
  // behind reports no end for what it had on its way.
  let calm = {stop() {}};
  try {
    const pressed = [];
    const open = async () => {
      on(p);
      calm.stop();
      calm = settled(screen);
      await screen.goto(href, {waitUntil: 'load'});
      // The phone's check of who it is shows its bar: by then the page knows
      // what its gate lets through, and what it hides is hidden.
      await visible(screen.locator('#phone-bar'), `the phone's bar on ${p}`);
      await calm.quiet();
    };
    await open();
    for (let n = 0; n < MOST_PRESSES; n++) {
      const next = await screen.evaluate(nextPress, {pressable: PRESSABLE, pressed});
      if (!next) {
        const inDialog = await screen.evaluate(() => Array.prototype.some.call(document.querySelectorAll('dialog'), (d) => d.open));
        if (!inDialog) break;
        await closeDialog(screen);
        await calm.quiet();
        continue;
      }
      pressed.push(next.key);
      on(`${p}, pressing "${next.name}"`);
      const button = screen.locator('[data-phone-press]');
      // A page drawn again between finding the button and pressing it has
      // lost the mark: what it drew instead is found again.
      await button.click({timeout: 5000}).catch(async (err) => {
        if (await button.count()) await button.evaluate((b) => b.click());
        else pressed.pop();
        if (!/detached|not attached|Timeout/.test(err.message)) log(`${p}: pressing "${next.name}": ${err.message.split('\n')[0]}`);
      });
      await calm.quiet();
      if (new URL(screen.url()).pathname !== new URL(href).pathname) await open();
    }
    log(`${p}: pressed ${pressed.length}: ${pressed.join(', ')}`);
  } finally {
    calm.stop();
  }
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
        let on = '';
        // The phone's browser, on a 390 px screen, with its session: one for
        // each page, as pages opened one after another in one browser had a
        // first call through the mock now and then never answered, which
        // held the test on that page.
        const openPhone = async () => {
          const phone = await launchBrowser({hostName: 'phones.test'});
          const screen = phone.page;
          await screen.setViewportSize({width: 390, height: 844});
          const [key, value] = cookie.split('=');
          await phone.browser.addCookies([{name: key, value, url: home.href}]);
          // Also what a press opens in a tab of its own.
          phone.browser.on('response', (res) => {
            const at = new URL(res.url()).pathname;
            if (res.status() === 403 && at.startsWith(home.pathname)) {
              refused.push(`on ${on}: ${res.request().method()} ${at.slice(home.pathname.length - 1)}`);
            }
          });
          phone.browser.on('page', (tab) => { if (tab !== screen) tab.close().catch(() => {}); });
          // The pages' own questions in the browser's words are answered yes.
          screen.on('dialog', (d) => d.accept().catch(() => {}));
          return phone;
        };
        let pages = [];
        const first = await openPhone();
        try {
          on = 'index.html';
          await first.page.goto(home.href, {waitUntil: 'load'});
          await expectText(first.page.locator('#phone-bar'), `${r.label} phone · ${r.label}`, `the ${r.role} phone's bar`);
          pages = await first.page.locator('nav[aria-label="Pages"] a').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
          log(`${r.role}: ${(await navNames(first.page)).length} pages in the menu`);
        } finally {
          await first.close();
        }
        for (const p of pages) {
          const phone = await openPhone();
          try {
            await pressAll(phone.page, p, new URL(p, home).href, (words) => { on = words; });
          } finally {
            await phone.close();
          }
        }
        if (refused.length) throw new Error(`pages called what the ${r.role} phone's gate refuses:\n${[...new Set(refused)].join('\n')}`);
        log(`every page of the ${r.role} phone's menu, and every button on it, called only what its gate lets through`);
      });
    } finally {
      await stopProcess(service);
      fs.rmSync(service.dir, {recursive: true, force: true});
    }
  });
}

module.exports = {phoneRole, claim, ROLES, BAND, KEY};
