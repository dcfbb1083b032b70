// The privacy choice and What's new in a real browser, on tovanel-engine
// itself with the simulator, its telemetry going to a fake cloud service of
// this test's on loopback (TOVANEL_TELEMETRY_URL). The main page's
// "#settings/privacy" (the app's "See what's sent…") opens Settings →
// Privacy, where nothing has gone yet; saying yes, with a view asked before
// it landing after its answer and leaving the choice as made, sends the
// install report, which the sent log then shows; an error raised in the
// page reaches the
// service without this engine's address or the asset versions. The main
// page's "#whatsnew" opens What's new (also on the page already open),
// "Got it" closes it and a reload keeps it shut; a browser that last saw
// 0.4.5 is shown 0.4.8, 0.4.7 and 0.4.6 by itself. Each state fits 390 px and passes axe-core. Run by
// run.sh:
//   node privacy.js ENGINE TESTSERVER WORKDIR

'use strict';

const http = require('node:http');
const {STEP_MS, log, run, onEngine, visible, expectText, waitFor, checkPage, landStaleView} = require('./harness');

// The telemetry endpoint: every POST kept as {path, body}, answered 200.
function fakeCloud() {
  const got = [];
  const waiting = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      let json = null;
      try { json = JSON.parse(body); } catch (e) { /* kept as null: the check names it */ }
      got.push({path: req.url, body: json});
      for (const w of waiting.splice(0)) {
        const hit = got.find(w.match);
        if (hit) w.resolve(hit);
        else waiting.push(w);
      }
      res.writeHead(200, {'Content-Type': 'application/json'});
      res.end('{}');
    });
  });
  const next = (match, what) => new Promise((resolve, reject) => {
    const hit = got.find(match);
    if (hit) return resolve(hit);
    const timer = setTimeout(() => reject(new Error(`${what}: never sent`)), STEP_MS);
    waiting.push({match, resolve: (r) => { clearTimeout(timer); resolve(r); }});
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    server, got, next, url: `http://127.0.0.1:${server.address().port}`,
  })));
}

async function main() {
  const cloud = await fakeCloud();
  process.env.TOVANEL_TELEMETRY_URL = cloud.url;
  try {
    let hopping = false;  // the main page's requests, cut as it hands on to Settings
    const expectFailed = (r) => hopping && r.failure()?.errorText === 'net::ERR_ABORTED';
    await onEngine({expectFailed}, async ({admin, page, problems}) => {
      await page.setViewportSize({width: 390, height: 844});

      // ---- Settings → Privacy, as the app opens it ----
      hopping = true;
      await page.goto(new URL('index.html#settings/privacy', admin).href, {waitUntil: 'commit', timeout: STEP_MS});
      await page.waitForURL(/settings\.html#privacy$/, {waitUntil: 'load'});
      hopping = false;
      const privacy = page.locator('#privacy');
      await visible(privacy, 'the privacy section');
      await waitFor(page, () => document.activeElement && document.activeElement.id === 'privacy', null, 'the section opened');
      const choice = page.getByLabel('Help us improve the app by reporting errors and anonymous usage statistics');
      if (await choice.isChecked()) throw new Error('reports on before anyone said yes');
      await expectText(privacy, 'Nothing has been sent.', 'the empty sent log');
      if (await page.locator('#privacy-never').isVisible()) throw new Error('"never sends" shown on a copy that sends');
      await checkPage(page, 'the privacy section before yes');
      if (cloud.got.length) throw new Error(`sent before yes: ${JSON.stringify(cloud.got)}`);
      log('nothing sent before yes');

      // ---- Yes: the install report ----
      // A view asked before the yes still says no: landing after the yes's
      // answer, it must leave the choice as made.
      await landStaleView(page, '**/api/privacy', async () => {
        const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/privacy' && r.request().method() === 'POST');
        await choice.check();
        await answered;
      }, async () => {
        if (!(await choice.isChecked())) throw new Error('a view asked before the yes took the choice back');
      });
      const install = await cloud.next((r) => r.path === '/v1/telemetry/install', 'the install report');
      if (!install.body || !/^[0-9a-f-]{36}$/.test(install.body.install_id || '')) {
        throw new Error(`install report ${JSON.stringify(install.body)}`);
      }
      const sent = page.locator('#privacy-sent li');
      await expectText(sent, 'Install report', 'the install report in the sent log');
      await expectText(sent.filter({hasText: 'Install report'}), 'sent', 'its result');
      await expectText(page.locator('#privacy-id'), install.body.install_id, 'the install id');
      await sent.first().locator('summary').click();
      await expectText(sent.first().locator('pre'), install.body.install_id, 'what was sent');
      await checkPage(page, 'the privacy section with the sent log');
      log('the install report sent and shown');

      // ---- An error the page doesn't catch, thrown inside the pages' own
      // script, so that its stack names this engine's address ----
      await page.evaluate(async () => {
        // The module at the address the page's own imports name: the scripts' version with it.
        const v = new URL(document.querySelector('script[type="module"]').src).search;
        const dom = await import(new URL('kit/dom.js' + v, location.href).href);
        setTimeout(() => dom.el('p', null, {}));
      });
      const report = await cloud.next((r) => r.path === '/v1/telemetry/error', 'the error report');
      const e = (report.body && report.body.error) || {};
      const all = JSON.stringify(e);
      if (e.source !== 'ui' || e.area !== 'settings' || e.type !== 'TypeError') throw new Error(`error report ${all}`);
      if (/127\.0\.0\.1|\?v=|http:/.test(all)) throw new Error(`the page's address left in: ${all}`);
      if (!/\/[A-Za-z0-9_.-]+\.js:\d+:\d+/.test(e.stack || '')) throw new Error(`no script and line in the stack: ${all}`);
      await expectText(sent, 'Error report', 'the error report in the sent log');
      log(`the error cleaned: ${e.stack.split('\n')[1] || e.stack}`);
      // The fault was the test's own.
      for (let i = problems.length - 1; i >= 0; i--) {
        if (/^page error: .*appendChild/.test(problems[i])) problems.splice(i, 1);
      }

      // ---- What's new, from the app's menu ----
      await page.goto(new URL('index.html#whatsnew', admin).href, {waitUntil: 'load', timeout: STEP_MS});
      const panel = page.locator('#whatsnew');
      await visible(panel, "What's new");
      await expectText(panel.locator('h2'), "What's new", 'its heading');
      await expectText(panel.locator('h3'), 'Tovanel 0.4.8', 'the current release');
      await waitFor(page, () => document.activeElement && document.activeElement.id === 'whatsnew', null, 'the panel opened');
      if (new URL(page.url()).hash) throw new Error(`the fragment stays: ${page.url()}`);
      await checkPage(page, "What's new");
      await panel.getByRole('button', {name: 'Got it'}).click();
      if (await panel.isVisible()) throw new Error("What's new still open after Got it");
      // Asked for again on the page already open (the app's menu over a
      // window at home): only the fragment changes, and the panel opens.
      await page.evaluate(() => { location.hash = '#whatsnew'; });
      await visible(panel, "What's new asked for again");
      if (new URL(page.url()).hash) throw new Error(`the fragment stays: ${page.url()}`);
      await panel.getByRole('button', {name: 'Got it'}).click();
      if (await panel.isVisible()) throw new Error("What's new still open after the second Got it");
      const asked = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/whatsnew');
      await page.reload({waitUntil: 'load'});
      await asked;
      await page.waitForTimeout(300);
      if (await panel.isVisible()) throw new Error("What's new open again after the reload");
      log("What's new shut, and shut after a reload");

      // A browser that last saw 0.4.5: the three releases since, by itself.
      await page.evaluate(() => localStorage.setItem('tovanel.seen-version', '0.4.5'));
      await page.reload({waitUntil: 'load'});
      await visible(panel, "What's new since 0.4.5");
      const heads = await panel.locator('article h3').allTextContents();
      const versions = heads.map((h) => h.split(':')[0]);
      if (versions.join(',') !== 'Tovanel 0.4.8,Tovanel 0.4.7,Tovanel 0.4.6') throw new Error(`releases shown: ${heads.join(' | ')}`);
      await checkPage(page, "What's new since 0.4.5");
      log(`since 0.4.5: ${heads.join(' | ')}`);
    });
  } finally {
    cloud.server.close();
  }
}

run('webui_browser_privacy', main);
