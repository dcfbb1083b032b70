// Every page under axe-core, in the states a crew meets it in: one engine
// on the simulator, read in full, with a band whose singer has a mix of her
// own, a stage box on the console that the plan doesn't have yet, apps that
// came and went (a Home log longer than its box), a built-in source type
// changed, and the engine linked to `tovanel-engine cloudmock` on loopback.
// Each page of every edition's navigation is opened and checked at 390 px
// and 1440 px (no sideways scroll, nothing for axe-core: its WCAG A and AA
// rules and best practices, a name that holds a button's words among
// them), and every tick box given a label of its own has it beside it.
// Then the states other tests reach, where cheap: a question asked, an
// editor open, a result shown. Then the pages a phone opens through the
// relay: a volunteer's show link, a singer's mix link, a code's claim page
// and a paired phone's own copy of the pages for each role, each with a
// tab icon the relay serves. Every fault is said together at the end.
// Run by run.sh:
//   node axesweep.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const {log, run, onEngine, freeTcpPort, stopProcess, launchBrowser, until, visible, expectText, waitFor, answer, post,
  pageFaults, settled, sendOSC, oscMessage, rigOf, showLinkStore, startCloudMock, linkPublished, WIDTHS,
  STEP_MS} = require('./harness');
const {claim, ROLES} = require('./phoneroles');

const KEY = 'k-browser-axesweep';
const SHOW = `${rigOf(KEY)}-showLinkToken0123456789`;

// Ana sings on an in-ear mix of her own (a mix link, a phone for the band
// role); the plan has the SD16 on AES50 A, and the simulator an SD8 behind
// it the plan doesn't have yet.
const BAND = `band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    monitor: {type: iem, path: /mtx/1}
    sources: [{name: Vox, kind: vocal-mic, port: A.3, channel: 1}]
  - name: Ben
    role: bass
    monitor: {type: wedge, mix: Ben.WDG}
    sources: [{name: Bass, kind: di, port: A.4, channel: 2}]
stage_boxes:
  - {name: Left, port: A, chain: 1, model: SD16}
`;

// Apps that each said one thing from a port of their own: more lines in
// the Home page's "What happened" and OSC logs than their boxes show. And
// Ana's mobile number, for People's Text link.
async function setUp(admin, osc) {
  for (let i = 0; i < 30; i++) await sendOSC(osc, oscMessage('/ch/1/fdr', -10));
  await post(admin, 'api/stage/people/phone', {name: 'Ana', phone: '(555) 123-4567'});
}

// Every tick box and radio button named by a label of its own (for=) has
// that label beside it: on its row and no more than a few letters away,
// at each screen width. A box put above or away from its words reads as a
// box of its own.
async function boxesBesideLabels(page, what) {
  const faults = [];
  const before = page.viewportSize();
  try {
    for (const size of WIDTHS) {
      await page.setViewportSize(size);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const away = await page.evaluate(() => {
        const out = [];
        for (const box of document.querySelectorAll('input[type=checkbox][id], input[type=radio][id]')) {
          const label = document.querySelector(`label[for="${CSS.escape(box.id)}"]`);
          if (!label || label.contains(box)) continue;
          const b = box.getBoundingClientRect();
          if (!b.width || !b.height || !label.getClientRects().length) continue;
          // The label's first line, where its words start.
          const l = label.getClientRects()[0];
          const gap = l.left >= b.right ? l.left - b.right : b.left - l.right;
          const sameRow = l.top < b.bottom && b.top < l.bottom;
          if (!sameRow || gap > 24) {
            out.push(`"${label.textContent.trim()}" is ${sameRow ? `${Math.round(gap)} px beside` : 'not on the row of'} its box (#${box.id})`);
          }
        }
        return out;
      });
      for (const a of away) faults.push(`${what} at ${size.width} px: ${a}`);
    }
  } finally {
    if (before) await page.setViewportSize(before);
  }
  return faults;
}

// The page as it stands, checked: what pageFaults finds and boxes away
// from their labels.
async function faultsOf(page, what) {
  const found = [...(await pageFaults(page, what)), ...(await boxesBesideLabels(page, what))];
  log(`${what}: ${found.length ? found.join('\n  ') : 'fits, nothing for axe-core'}`);
  return found;
}

// Every page of every edition's navigation, each opened once and checked
// once its first reads are in.
async function everyPage(page, admin, faults) {
  const {edition, editions} = await (await fetch(new URL('api/edition', admin))).json();
  const seen = new Set();
  const watch = settled(page);
  try {
    for (const e of [edition, ...editions.map((x) => x.id).filter((id) => id !== edition)]) {
      await post(admin, 'api/edition', {edition: e});
      await page.goto(new URL('changes.html', admin).href);
      await page.locator(`nav[aria-label="Pages"][data-edition="${e}"] a`).first().waitFor({state: 'attached', timeout: STEP_MS});
      const hrefs = await page.locator('nav[aria-label="Pages"] a').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
      for (const href of hrefs.filter((h) => !seen.has(h))) {
        seen.add(href);
        await page.goto(new URL(href, admin).href);
        await watch.quiet();
        faults.push(...(await faultsOf(page, `${href} (${e})`)));
      }
    }
  } finally {
    watch.stop();
    await post(admin, 'api/edition', {edition});
  }
  log(`${seen.size} pages of ${editions.length} editions checked`);
}

// The states other tests reach, where a step or two gets there. Each opens
// its page, acts, and is checked there.
const STATES = [
  {page: 'index.html', what: 'Home with its logs longer than their boxes', act: async (page) => {
    await page.setViewportSize(WIDTHS[1]);
    await waitFor(page, () => {
      const box = document.getElementById('events');
      return box.scrollHeight > box.clientHeight + 40;
    }, null, 'more apps in "What happened" than its box shows');
    log(`"What happened" holds ${await page.locator('#events li').count()} lines`);
  }},
  {page: 'patchbay.html', what: 'Patch bay with a box the plan doesn\'t have', act: async (page) => {
    await visible(page.locator('button', {hasText: 'Add it to the plan'}), 'the SD8 the console alone sees');
  }},
  {page: 'patchbay.html', what: 'Patch bay asking to use what the console sees', act: async (page) => {
    await page.getByRole('button', {name: 'Use what the console sees'}).click();
    await visible(page.getByRole('dialog', {name: 'Use what the console sees?'}), 'the question');
  }, then: async (page) => {
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({state: 'detached', timeout: STEP_MS});
  }},
  {page: 'people.html', what: 'People with a mix link made', act: async (page) => {
    await page.locator('button', {hasText: 'Make link'}).first().click();
    await visible(page.locator('button', {hasText: 'Replace link'}), 'Ana\'s link made');
  }},
  {page: 'sourcetypes.html', what: 'Source types with the editor open', act: async (page) => {
    await page.getByRole('button', {name: 'Edit Speech mic'}).click();
    await waitFor(page, () => document.getElementById('sty-name').value === 'Speech mic', null, 'Speech in the editor');
  }, then: async (page) => {
    await page.locator('#sty-lit').check();
    await page.getByRole('button', {name: 'Save', exact: true}).click();
    await expectText(page.locator('#sty-done'), 'Speech mic is saved.', 'the built-in type saved');
  }},
  {page: 'sourcetypes.html', what: 'Source types with a built-in type changed', act: async (page) => {
    await visible(page.locator('#sty-list button', {hasText: 'Put back'}).first(), 'Put back on the changed type');
  }},
  {page: 'sourcetypes.html', what: 'Source types asking before a put-back', act: async (page) => {
    await page.locator('#sty-list button', {hasText: 'Put back'}).first().click();
    await visible(page.getByRole('dialog'), 'the question');
  }, then: async (page) => {
    await answer(page, 'Put Speech mic back as Tovanel ships it?', 'Put it back');
  }},
  {page: 'settings.html', what: 'Settings with a saved setup\'s band files to link', act: async (page) => {
    await page.getByRole('button', {name: 'Save the current setup as…'}).click();
    await page.locator('#setup-name').fill('Sunday');
    await page.getByRole('button', {name: 'Save setup'}).click();
    await expectText(page.locator('#setup-open-title'), 'Sunday', 'the saved setup opened');
    await page.getByRole('button', {name: 'Link a band'}).click();
    await page.locator('#setup-pick-rows button', {hasText: 'Link'}).first().click();
    await expectText(page.locator('#setup-open-facts'), 'band:', 'the band linked');
    await page.getByRole('button', {name: 'Link a band'}).click();
    await visible(page.locator('#setup-pick-rows button', {hasText: 'Linked'}), 'the band it has, linked');
  }},
  {page: 'showcontrol.html', what: 'Show Control with the rack locked', act: async (page) => {
    await page.getByLabel('Lock the rack').check();
    await expectText(page.locator('#sc-lock-words'), 'Show mode: the rack is locked.', 'the locked rack');
  }, then: async (page) => {
    await page.getByLabel('Lock the rack').uncheck();
  }},
];

async function states(page, admin, faults) {
  const watch = settled(page);
  try {
    for (const s of STATES) {
      await page.goto(new URL(s.page, admin).href);
      await watch.quiet();
      await s.act(page);
      await watch.quiet();
      faults.push(...(await faultsOf(page, s.what)));
      if (s.then) {
        await s.then(page);
        await watch.quiet();
      }
    }
  } finally {
    watch.stop();
  }
}

// A page a phone opened through the relay, checked, with its tab icon: a
// page that names none has the browser ask for /favicon.ico, which the
// relay has not.
async function phonePage(phone, url, what, faults) {
  const watch = settled(phone);
  try {
    await phone.goto(url, {waitUntil: 'load'});
    await watch.quiet();
  } finally {
    watch.stop();
  }
  faults.push(...(await faultsOf(phone, what)));
  const icon = await phone.evaluate(() => {
    const link = document.querySelector('link[rel~="icon"]');
    return link ? link.href : null;
  });
  if (!icon) {
    faults.push(`${what}: no tab icon named, so the browser asks the relay for /favicon.ico`);
    return;
  }
  // Asked by the page, as the browser resolves the phones' name for it.
  const got = await phone.evaluate(async (url) => {
    const res = await fetch(url);
    return {status: res.status, type: res.headers.get('Content-Type') || ''};
  }, icon);
  if (got.status !== 200 || !got.type.startsWith('image/')) {
    faults.push(`${what}: its tab icon ${new URL(icon).pathname} answered ${got.status} ${got.type}`);
  }
}

// The phone gate lets one phone make 20 calls a second, 40 at once, and
// answers more with 429: a person opens a page and reads it, this test
// opens the next as soon as one is checked. The phone's calls counted as
// the gate counts them; before each page, the wait until the gate would
// take a whole burst again (a refill, which nothing signals).
function phonePace(screen) {
  const RATE = 20, BURST = 40;
  let tokens = BURST, at = Date.now();
  const refill = () => {
    const now = Date.now();
    tokens = Math.min(BURST, tokens + ((now - at) / 1000) * RATE);
    at = now;
  };
  screen.on('request', (r) => {
    if (/^\/phone\/[^/]+\/(api|guides)\//.test(new URL(r.url()).pathname)) {
      refill();
      tokens--;
    }
  });
  return async () => {
    refill();
    if (tokens < BURST) await new Promise((resolve) => setTimeout(resolve, ((BURST - tokens) / RATE) * 1000));
  };
}

// The pages a phone opens through the cloud mock, in a browser of its own
// on a phone's screen: every answer of 400 and up is a fault, as it would
// be on the engine's own pages.
async function relayPages(admin, mock, site, faults) {
  const phone = await launchBrowser({hostName: 'phones.test'});
  try {
    const screen = phone.page;
    await screen.setViewportSize(WIDTHS[0]);
    screen.on('response', (r) => {
      if (r.status() >= 400) faults.push(`through the relay: ${r.status()} for ${new URL(r.url()).pathname}`);
    });
    screen.on('pageerror', (err) => faults.push(`through the relay: page error: ${err.message}`));
    const paced = phonePace(screen);

    await phonePage(screen, new URL(`/h/${SHOW}`, site).href, 'the show link through the relay', faults);
    await expectText(screen.locator('#ho'), "Hi Ana: you're on sound", 'the show link\'s greeting');

    const mix = (await post(admin, 'api/stage/people/link', {name: 'Ana', new: true})).link;
    await phonePage(screen, new URL(mix, site).href, 'Ana\'s mix link through the relay', faults);

    const code = (await post(admin, 'api/pair', {role: 'readonly', hours: 3})).code;
    await phonePage(screen, code.url, 'a code\'s claim page', faults);

    const seen = new Set();
    for (const r of Object.values(ROLES)) {
      const {home, cookie} = await claim(admin, mock, site, r, `${r.label} phone`);
      const [key, value] = cookie.split('=');
      await phone.browser.addCookies([{name: key, value, url: home.href}]);
      await screen.goto(home.href, {waitUntil: 'load'});
      await expectText(screen.locator('#phone-bar'), `${r.label} phone`, `the ${r.role} phone's bar`);
      const pages = await screen.locator('nav[aria-label="Pages"] a').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
      for (const p of ['index.html', ...pages]) {
        if (seen.has(`${r.role} ${p}`)) continue;
        seen.add(`${r.role} ${p}`);
        await paced();
        await phonePage(screen, new URL(p, home).href, `the ${r.role} phone's ${p}`, faults);
      }
    }
    log(`${seen.size} pages of the phones' own copies checked`);
  } finally {
    await phone.close();
  }
}

run('webui_browser_axesweep', async () => {
  const port = await freeTcpPort();
  // Phones open the mock under a name of its own (mapped to loopback in
  // their browser); this script reaches it on loopback.
  const mock = `http://127.0.0.1:${port}`;
  const site = `http://phones.test:${port}`;
  const service = startCloudMock(port, KEY, 'axesweep.cloudmock.log', ['-public', site]);
  try {
    await service.ready;
    const opts = {band: BAND, args: ['--read'], simArgs: ['-aes50', 'A=SD16,SD8'], files: showLinkStore(SHOW),
      config: ['cloud:', `  url: ws://127.0.0.1:${port}/connect`, `  key: ${KEY}`]};
    return await onEngine(opts, async ({admin, ready, page}) => {
      await until(() => fetch(new URL('api/pair', admin)).then((res) => res.json(), () => ({})),
        (v) => v.cloud && v.cloud.connected === true, 'the engine linked to the cloud mock');
      await linkPublished(mock, SHOW);
      await setUp(admin, ready.osc);
      const faults = [];
      await states(page, admin, faults);
      await everyPage(page, admin, faults);
      await relayPages(admin, mock, site, faults);
      if (faults.length) throw new Error(`${faults.length} faults:\n${faults.join('\n')}`);
    });
  } finally {
    await stopProcess(service);
    fs.rmSync(service.dir, {recursive: true, force: true});
  }
});
