// The Cloud page in a real browser: starts tovanel-engine on the console
// simulator with its cloud address on a stand-in for the cloud service on
// loopback (the real service is outside, and a test never leaves this
// computer), reaches the page from the navigation and from the place phone
// links send people to fix them, and runs the connection test twice: once
// with the stand-in answering everything, once turning WebSockets away. The
// page fits a 390 px phone and a 1440 px desk without sideways scroll and
// passes axe-core.
// Run by run.sh:
//   node cloud.js ENGINE TESTSERVER WORKDIR

'use strict';

const http = require('node:http');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, checkPage, navLink, navHere} = require('./harness');

// A stand-in for the cloud service: "/" answers, and "/connect" takes the
// WebSocket upgrade while `upgrades` is true.
function stub() {
  const s = {upgrades: true, asked: 0};
  s.server = http.createServer((req, res) => { res.writeHead(200, {'Content-Type': 'text/plain'}); res.end('ok'); });
  s.server.on('upgrade', (req, socket) => {
    s.asked++;
    if (s.upgrades && req.url === '/connect' && (req.headers.upgrade || '').toLowerCase() === 'websocket') {
      socket.end('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n');
    } else {
      socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
    }
  });
  s.ready = new Promise((resolve) => s.server.listen(0, '127.0.0.1', () => resolve(s.server.address().port)));
  return s;
}

async function main() {
  const cloud = stub();
  const port = await cloud.ready;
  const link = `ws://127.0.0.1:${port}/connect`;
  try {
    // Leaving the settings page for this one cuts its own requests short.
    const cut = (r) => r.failure()?.errorText === 'net::ERR_ABORTED';
    await onEngine({config: ['cloud:', `  url: ${link}`], expectFailed: cut}, async ({admin, page}) => {
      // Where a phone link's fix points ("#settings/cloud") is this page.
      await page.goto(new URL('#settings/cloud', admin).href, {waitUntil: 'load', timeout: STEP_MS});
      await page.waitForURL(/\/cloud\.html$/, {timeout: STEP_MS});
      if ((await page.title()) !== 'Cloud · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
      await navHere(page, 'Cloud', 'the navigation');
      // And from the navigation of any other page.
      await page.goto(new URL('settings.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
      await (await navLink(page, 'Cloud')).click();
      await page.waitForURL(/\/cloud\.html$/, {timeout: STEP_MS});

      await page.getByRole('button', {name: 'Test the connection'}).click();
      await expectText(page.locator('#cl-summary'), 'This network lets Tovanel reach the cloud service', 'the summary');
      const rows = page.locator('#cl-checks li');
      const ids = await rows.evaluateAll((els) => els.map((e) => e.dataset.id));
      if (ids.join(' ') !== 'proxy dns captive tls https websocket') throw new Error(`checks ${ids.join(' ')}`);
      await expectText(rows.nth(0), 'Proxy', 'the proxy row');
      await expectText(rows.nth(0), 'No proxy: Tovanel connects straight to the internet', 'the proxy sentence');
      await expectText(rows.nth(3), 'Not tested', 'the certificate row of a plain address');
      await expectText(rows.nth(5), 'WebSockets get through', 'the WebSocket row');
      await expectText(page.locator('#cl-note'), `Tested ${link}`, 'what was tested');
      log('the connection test passed on the stand-in');
      await checkPage(page, 'the passed test');

      cloud.upgrades = false;
      await page.getByRole('button', {name: 'Test the connection'}).click();
      await expectText(page.locator('#cl-summary'), 'Something on this network turns WebSockets away', 'the blocked summary');
      await expectText(page.locator('#cl-checks li[data-id="websocket"]'), 'Problem', 'the WebSocket problem');
      await expectText(page.locator('#cl-checks li[data-id="websocket"]'), 'the upgrade was answered 403', 'its detail');
      await visible(page.getByRole('button', {name: 'Test the connection'}), 'the button again');
      if (cloud.asked < 2) throw new Error(`the stand-in saw ${cloud.asked} upgrade(s)`);
      log('the connection test named WebSockets as what blocks');
      await checkPage(page, 'the blocked test');
      await page.setViewportSize({width: 390, height: 844});
      await page.screenshot({path: path.join(workDir, 'cloud.png'), fullPage: true});
    });
  } finally {
    cloud.server.close();
  }
}

run('webui_browser_cloud', main);
