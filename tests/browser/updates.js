// The Updates page in a real browser, on tovanel-engine with the simulator
// and a signed feed of this test's own on loopback. With the feed down,
// "Check now" shows why; once it offers the next version, the page shows
// it with its release notes in the order safety, new, improved, fixed, the
// notes' Markdown rendered and their markup shown as text. Automatic
// installs are turned off from the page, and turning them on with the daily
// check off is refused with the boxes shown as they stand. The engine runs as the installed
// package does, with a stand-in for the package's update helper (a folder
// of this test's own): until the feed carries a package for this computer
// the page says so, then someone changes a show being planned, and "Update
// now" asks first with what stops for a minute, then in the danger style
// with that block; once agreed the page shows the install record and the
// helper's request names the version and its package. The page is in
// the navigation, fits a 390 px phone and a 1440 px desk and passes
// axe-core with each question open. Run by run.sh:
//   node updates.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, onEngine, updateHelper, visible, expectText, waitFor, checkPage, planningWrite, answerDuring, navLink} = require('./harness');
const crypto = require('node:crypto');
const http = require('node:http');

// A feed service as the engine reads it: the feed document with its notes,
// its detached signature and the download it names, signed with a key made
// here. It answers 503 until offer() names the version to offer, and
// carries a Debian package for this computer once withPackage() is called.
function feedService() {
  const {publicKey, privateKey} = crypto.generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({format: 'jwk'}).x, 'base64url');
  const sign = (text) => crypto.sign(null, Buffer.from(text), privateKey).toString('base64');
  let version = '';
  let deb = false;
  const server = http.createServer((req, res) => {
    if (!version) {
      res.writeHead(503);
      res.end('');
      return;
    }
    const base = `http://127.0.0.1:${server.address().port}`;
    const app = Buffer.from(`app ${version}`);
    const sha = crypto.createHash('sha256').update(app).digest('hex');
    const pkg = Buffer.from(`deb ${version}`);
    const debSha = crypto.createHash('sha256').update(pkg).digest('hex');
    const feed = JSON.stringify({
      version, url: `${base}/app.zip`, sha256: sha, size: app.length,
      signature: sign(`tovanel-artifact-v01\n${version}\n${sha}\n`), keyId: 'tov-browser',
      ...(deb ? {packages: {[`deb-${process.arch === 'x64' ? 'amd64' : process.arch}`]: {
        url: `${base}/app.deb`, sha256: debSha, size: pkg.length,
        signature: sign(`tovanel-artifact-v01\n${version}\n${debSha}\n`), keyId: 'tov-browser',
      }}} : {}),
      notes: `Tovanel ${version} saves faster.`,
      items: [
        {title: 'Saves <em>twice</em> as fast', body: 'Saving is **twice** as fast. <script>alert(1)</script>', kind: 'improved'},
        {title: 'A crash on load', body: 'Loading a show no longer stops.', kind: 'fixed'},
        {title: 'Safer links', body: 'Phones need a code.', kind: 'safety'},
        {title: 'A new panel', body: 'See the [guide](https://example.org/guide).', kind: 'new', html: '<img src=x onerror=alert(2)>'},
      ],
    });
    const answers = {'/latest.json': feed, '/latest.json.sig': `tov-browser ${sign(feed)}\n`, '/app.zip': app, '/app.deb': pkg};
    const body = answers[req.url.split('?')[0]];
    res.writeHead(body === undefined ? 404 : 200);
    res.end(body === undefined ? '' : body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    server, key: `tov-browser ${raw.toString('base64')}`, url: `http://127.0.0.1:${server.address().port}/latest.json`,
    offer: (v) => { version = v; },
    withPackage: () => { deb = true; },
    sha: (v) => crypto.createHash('sha256').update(Buffer.from(`deb ${v}`)).digest('hex'),
  })));
}

// The next patch version after the engine's own.
function next(version) {
  const [major, minor, patch] = version.split(/[-+]/)[0].split('.').map(Number);
  return `${major}.${minor}.${patch + 1}`;
}

async function main() {
  const feed = await feedService();
  // The engine takes these from its environment: the feed, its key, and
  // the stand-in for the package's update helper, whose request folder is
  // this user's alone, as the helper asks.
  process.env.TOVANEL_TEST_UPDATE_FEED = feed.url;
  // No release list: the notes come with the feed.
  process.env.TOVANEL_TEST_UPDATE_RELEASES = feed.url.replace('/latest.json', '/releases.json');
  process.env.TOVANEL_UPDATE_KEY = feed.key;
  const helper = updateHelper();
  try {
    // The install's 409 is the second question; the one 422 is the refused
    // pair of settings.
    let refused = 0;
    const expectStatus = (r) => (r.status() === 409 && new URL(r.url()).pathname.endsWith('/api/updates/install')) ||
      (r.status() === 422 && new URL(r.url()).pathname.endsWith('/api/updates/settings') && ++refused === 1);
    const expectConsole = (text) => /status of (409|422)/.test(text);
    await onEngine({expectStatus, expectConsole}, async ({admin, base, page}) => {
      const health = await (await fetch(new URL('api/health', base))).json();
      const newer = next(health.version);
      log(`the engine runs ${health.version}; the feed will offer ${newer}`);

      await page.setViewportSize({width: 1440, height: 900});
      await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
      await (await navLink(page, 'Updates')).click();
      await page.waitForURL(/updates\.html$/);
      if ((await page.title()) !== 'Updates · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
      await expectText(page.locator('#up-current'), health.version, 'the installed version');

      // ---- Check now, with the feed down ----
      await page.getByRole('button', {name: 'Check now'}).click();
      await expectText(page.locator('#up-check-error'), 'The last check failed: ', 'the failed check');
      await expectText(page.locator('#up-check-error'), '503', 'its reason');
      await expectText(page.locator('#up-decision'), 'Couldn’t check for updates, so a newer version may be out. Try again with Check now.',
        'no claim of being up to date');
      await expectText(page.locator('#up-latest'), 'Not known: the check failed', 'the latest not known');
      // This engine runs on Linux: its view, its reason and its feed are Linux's, never the Mac's.
      const failed = await (await fetch(new URL('api/updates', base))).json();
      if (failed.platform !== 'linux') throw new Error(`the platform: ${JSON.stringify(failed.platform)}`);
      await checkPage(page, 'the Updates page after a failed check');

      // ---- Check now, with a newer version offered ----
      feed.offer(newer);
      await page.getByRole('button', {name: 'Check now'}).click();
      await expectText(page.locator('#up-latest'), newer, 'the latest version');
      await waitFor(page, () => document.getElementById('up-check-error').textContent === '', null, 'the failure gone');
      await expectText(page.locator('#up-summary'), `Tovanel ${newer} saves faster.`, 'the summary');
      const kinds = await page.locator('#up-notes h3').allTextContents();
      if (kinds.join(',') !== 'Safety,New,Improved,Fixed') throw new Error(`the notes under ${kinds}`);
      const improved = page.locator('#up-notes [data-kind="improved"] li');
      await expectText(improved.locator('strong').first(), 'Saves <em>twice</em> as fast', 'a title as text');
      await expectText(improved.locator('.up-note-body strong'), 'twice', 'the body rendered');
      await expectText(improved.locator('.up-note-body'), '<script>alert(1)</script>', 'markup in a body as text');
      if ((await page.locator('#up-notes script, #up-notes img').count()) !== 0) throw new Error('feed markup in the page');
      const link = page.locator('#up-notes [data-kind="new"] a');
      if ((await link.getAttribute('href')) !== 'https://example.org/guide') throw new Error('the guide link');
      // No package for this computer in the update: it can't install.
      await expectText(page.locator('#up-why'), "There's no package for this computer in this update: download it from",
        'why not');
      await checkPage(page, 'the Updates page with an update offered');

      // ---- Automatic installs off ----
      await page.getByLabel('Install updates by themselves at a quiet time').uncheck();
      await expectText(page.locator('#up-prefs-note'), 'Saved.', 'the preference saved');
      // No package it could install yet: nothing to choose.
      await expectText(page.locator('#up-decision'), `${newer} is out.`, 'the decision');
      const prefs = (await (await fetch(new URL('api/updates', base))).json()).prefs;
      if (prefs.auto !== false || prefs.check !== true) throw new Error(`prefs ${JSON.stringify(prefs)}`);
      await expectText(page.locator('#up-log li'), 'Automatic updates turned off', 'the event');

      // Installing by itself needs the daily check: ticked with the check
      // off it is refused in words, nothing changes, and the boxes show the
      // two as they stand again.
      await page.getByLabel('Check every day').uncheck();
      await expectText(page.locator('#up-log li'), 'Daily update checks turned off', 'the check off');
      await page.getByLabel('Install updates by themselves at a quiet time').click();
      await expectText(page.locator('#notice'), 'Updates install by themselves only when "Check every day" is on',
        'the pair refused');
      await waitFor(page, () => !document.getElementById('up-auto').checked, null, 'the box shown as it stands');
      const kept = (await (await fetch(new URL('api/updates', base))).json()).prefs;
      if (kept.auto !== false || kept.check !== false) throw new Error(`prefs after the refusal ${JSON.stringify(kept)}`);
      await checkPage(page, 'the Updates page with the pair refused');
      await page.getByLabel('Check every day').check();
      await expectText(page.locator('#up-log li'), 'Daily update checks turned on', 'the check on again');

      // ---- Update now, asked twice ----
      feed.withPackage();
      await page.getByRole('button', {name: 'Check now'}).click();
      await waitFor(page, () => document.getElementById('up-why').textContent === '', null, 'nothing against installing');
      const offered = await (await fetch(new URL('api/updates', base))).json();
      if (offered.can_install !== true || offered.mode !== 'deb') throw new Error(`the offer: ${JSON.stringify(offered)}`);
      await page.reload({waitUntil: 'load'});
      await expectText(page.locator('#up-decision'), `Automatic installs are off: ${newer} waits for you to choose Update now.`,
        'the decision with a package');
      const now = page.locator('main').getByRole('button', {name: 'Update now'});
      await visible(now, 'Update now');
      // Someone changes a show being planned: that holds the install.
      await planningWrite(base);
      await now.click();
      const ask = page.locator('#up-ask');
      await visible(ask, 'the first question');
      await expectText(ask.locator('h2'), `Update to Tovanel ${newer} now?`, 'its title');
      // This computer's words: no Mac app to quit.
      await expectText(ask, 'The WING itself keeps mixing: no sound stops.', 'what keeps going');
      if ((await ask.locator('li').count()) !== 4) throw new Error('not four drops');
      if ((await ask.textContent()).includes('Mac')) throw new Error('the Mac named on Linux');
      await checkPage(page, 'the first question');
      await ask.getByRole('button', {name: 'Update now'}).click();

      await answerDuring(page, 'up-ask-during', 'Update during the show?', 'Update anyway');

      await expectText(page.locator('#up-record'), `Waiting to install ${newer} (from ${health.version.split(/[-+]/)[0]}), chosen with Update now`, 'the install record');
      await expectText(page.locator('#up-decision'), `Installing ${newer}…`, 'waiting for the new version');
      const order = helper.installRequest();
      if (order.version !== newer || order.sha256 !== feed.sha(newer)) throw new Error(`the request: ${JSON.stringify(order)}`);
      log(`the helper was asked for ${order.version}`);
      await checkPage(page, 'the Updates page while installing');
    });

    // ---- A copy updated by hand ----
    // It never installs by itself and hides that box: the daily check
    // turns off at once, where the hidden box's choice went with it and the
    // pair was refused naming a box the page doesn't show.
    delete process.env.TOVANEL_TEST_UPDATE_HELPER;
    await onEngine({}, async ({admin, base, page}) => {
      await page.goto(new URL('updates.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
      await waitFor(page, () => document.getElementById('up-auto').closest('p').hidden, null, 'no install by itself offered');
      const was = await (await fetch(new URL('api/updates', base))).json();
      if (was.mode !== '' && was.mode !== undefined) throw new Error(`the copy's mode: ${JSON.stringify(was.mode)}`);
      await page.getByLabel('Check every day').uncheck();
      await expectText(page.locator('#up-prefs-note'), 'Saved.', 'the daily check off');
      const off = (await (await fetch(new URL('api/updates', base))).json()).prefs;
      if (off.check !== false) throw new Error(`prefs ${JSON.stringify(off)}`);
      await checkPage(page, 'the Updates page of a copy updated by hand');
      log(`a copy updated by hand turns its daily check off (it had auto ${was.prefs.auto})`);
    });
  } finally {
    feed.server.close();
  }
}

run('webui_browser_updates', main);
