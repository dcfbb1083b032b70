// The alpha banner in a real browser: an alpha build (the test server's
// --alpha, on the engine's own wiring) installed as the package is, with a
// signed beta and stable feed of this test's own on loopback. Every page
// shows "ALPHA test build, built 2026-12-01"; going back asks first with
// what stops for a minute, then, after someone changed a show being
// planned, asks again in the danger style with that block, and once agreed
// says where it goes and that the data is backed up, and the package's
// helper is asked for the stable build. The page fits a 390 px phone and a 1440 px desk and
// passes axe-core with the banner and each question open. Run by run.sh:
//   node alpha.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, onEngine, updateHelper, visible, expectText, checkPage, planningWrite, answerDuring} = require('./harness');
const crypto = require('node:crypto');
const http = require('node:http');

const STABLE = '0.4.8';

// A feed service as the engine reads it: the feed document, its detached
// signature and the download it names, signed with a key made here.
function feedService() {
  const {publicKey, privateKey} = crypto.generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({format: 'jwk'}).x, 'base64url');
  const sign = (text) => crypto.sign(null, Buffer.from(text), privateKey).toString('base64');
  const app = Buffer.from(`app ${STABLE}`);
  const sha = crypto.createHash('sha256').update(app).digest('hex');
  // The Debian package for this computer, as the installed package goes back.
  const pkg = Buffer.from(`deb ${STABLE}`);
  const debSha = crypto.createHash('sha256').update(pkg).digest('hex');
  const arch = process.arch === 'x64' ? 'amd64' : process.arch;
  const server = http.createServer((req, res) => {
    const base = `http://127.0.0.1:${server.address().port}`;
    const feed = JSON.stringify({
      version: STABLE, url: `${base}/app.zip`, sha256: sha, size: app.length,
      signature: sign(`tovanel-artifact-v01\n${STABLE}\n${sha}\n`), keyId: 'tov-browser', notes: `What's in ${STABLE}`,
      packages: {[`deb-${arch}`]: {
        url: `${base}/app.deb`, sha256: debSha, size: pkg.length,
        signature: sign(`tovanel-artifact-v01\n${STABLE}\n${debSha}\n`), keyId: 'tov-browser',
      }},
    });
    const answers = {'/latest.json': feed, '/latest.json.sig': `tov-browser ${sign(feed)}\n`, '/app.zip': app, '/app.deb': pkg};
    const body = answers[req.url.split('?')[0]];
    res.writeHead(body === undefined ? 404 : 200);
    res.end(body === undefined ? '' : body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    server, key: `tov-browser ${raw.toString('base64')}`, url: `http://127.0.0.1:${server.address().port}/latest.json`,
    debSha,
  })));
}

async function main() {
  const feed = await feedService();
  // The engine takes these from its environment: the feed, its key, and
  // a stand-in for the package's update helper (its request folder this
  // user's alone, as the helper asks), which makes this an install that
  // updates itself as the installed package does.
  process.env.TOVANEL_TEST_UPDATE_FEED = feed.url;
  process.env.TOVANEL_UPDATE_KEY = feed.key;
  const helper = updateHelper();
  try {
    // The rollback's 409 is the second question.
    const expectStatus = (r) => r.status() === 409 && new URL(r.url()).pathname.endsWith('/api/updates/rollback');
    const expectConsole = (text) => /status of 409/.test(text);
    await onEngine({args: ['--alpha'], expectStatus, expectConsole}, async ({admin, base, page}) => {
      await page.setViewportSize({width: 1440, height: 900});
      for (const at of ['', 'settings.html']) {
        await page.goto(new URL(at, admin).href, {waitUntil: 'load', timeout: STEP_MS});
        await expectText(page.locator('#alpha-banner'), 'ALPHA test build, built 2026-12-01', `the banner on ${at || 'the start page'}`);
      }
      await checkPage(page, 'a page with the alpha banner');

      // ---- The first question: what stops for a minute ----
      await page.locator('#alpha-banner').getByRole('button', {name: 'Go back to beta or stable'}).click();
      const first = page.locator('#alpha-ask');
      await visible(first, 'the first question');
      await expectText(first.locator('h2'), 'Go back to the newest beta or stable build?', 'its title');
      await expectText(first, 'Your data is backed up first.', 'the backup');
      // This computer's words: no Mac app to quit.
      await expectText(first, 'The WING itself keeps mixing: no sound stops.', 'what keeps going');
      if ((await first.locator('li').count()) !== 4) throw new Error('not four drops');
      if ((await first.textContent()).includes('Mac')) throw new Error('the Mac named on Linux');
      await checkPage(page, 'the first question');

      // Someone changes a show being planned: that holds going back.
      await planningWrite(base);
      await first.getByRole('button', {name: 'Go back', exact: true}).click();

      // ---- The second, danger-styled question ----
      await answerDuring(page, 'alpha-ask-during', 'Go back during the show?', 'Go back anyway');

      await expectText(page.locator('#notice'), `Going back to Tovanel ${STABLE}. Your data is backed up.`, 'the success line');
      const order = helper.installRequest();
      if (order.version !== STABLE || order.sha256 !== feed.debSha || order.allow_downgrade !== true) {
        throw new Error(`the request: ${JSON.stringify(order)}`);
      }
      log('went back');
    });
  } finally {
    feed.server.close();
  }
}

run('webui_browser_alpha', main);
