// The web application in a real browser: starts webui_testserver (a small
// engine on loopback), loads the main page in the system Chromium, headless,
// and checks what a person mixing would look at:
//   - the live monitor: the event stream is live, the console is read, and
//     an app that sends OSC to the relay shows up as a session, with its
//     "Session started" event and its messages in the OSC log; "Disconnect"
//     ends the session;
//   - the lead alerts: the alert raised at the start is shown, "Got it"
//     clears it;
//   - the access-policy page: the listener is offered and a message is
//     decided;
//   - the start-up question (a second server, --startup): the page asks
//     which console, "Stay on Sunday" answers it, and the engine's health
//     answer records the browser's choice.
// No page error, no failed request. Run by run.sh:
//   node monitor.js WEBUI_TESTSERVER WORKDIR

'use strict';

const {spawn} = require('node:child_process');
const dgram = require('node:dgram');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const {chromium} = require('playwright-core');

const [serverBin, workDir] = process.argv.slice(2);
const executablePath = process.env.TOVANEL_CHROMIUM || '/usr/bin/chromium';

// Generous limits: a loaded 2-core machine running a sanitizer build.
const STEP_MS = 60_000;
const WHOLE_MS = 300_000;

const started = Date.now();
function log(...args) {
  console.log(`webui_browser: ${((Date.now() - started) / 1000).toFixed(1)} s:`, ...args);
}

// An OSC message without arguments: the address and an empty type tag
// string, each ended by a zero byte and padded to four bytes.
function oscMessage(address) {
  const pad = (s) => {
    const b = Buffer.from(s + '\0', 'utf8');
    return Buffer.concat([b, Buffer.alloc((4 - (b.length % 4)) % 4)]);
  };
  return Buffer.concat([pad(address), pad(',')]);
}

// Starts the test server and resolves with its address line.
function startServer(args = ['--alert', '--read']) {
  const child = spawn(serverBin, args, {stdio: ['pipe', 'pipe', 'inherit']});
  const ready = new Promise((resolve, reject) => {
    const lines = readline.createInterface({input: child.stdout});
    lines.once('line', (line) => {
      try {
        resolve(JSON.parse(line));
      } catch (err) {
        reject(new Error(`test server said ${JSON.stringify(line)}: ${err.message}`));
      }
    });
    child.once('exit', (code, sig) => reject(new Error(`test server ended early (code ${code}, signal ${sig})`)));
    child.once('error', reject);
  });
  const exited = new Promise((resolve) => child.once('exit', (code, sig) => resolve({code, sig})));
  return {child, ready, exited};
}

// Closing its standard input stops the server; it must end cleanly (a
// sanitizer report makes the exit code non-zero).
async function stopServer(server) {
  if (server.child.exitCode !== null || server.child.signalCode !== null) return server.exited;
  server.child.stdin.end();
  let timer;
  const limit = new Promise((resolve) => {
    timer = setTimeout(() => {
      log('test server did not stop in 60 s; killing it');
      server.child.kill('SIGKILL');
      resolve(null);
    }, 60_000);
  });
  const result = await Promise.race([server.exited, limit]);
  clearTimeout(timer);
  return result || server.exited;
}

async function expectText(locator, text, what) {
  try {
    await locator.filter({hasText: text}).first().waitFor({state: 'visible', timeout: STEP_MS});
  } catch (err) {
    const seen = await locator.allTextContents().catch(() => []);
    throw new Error(`${what}: no ${JSON.stringify(text)} in ${JSON.stringify(seen.slice(0, 10))}`);
  }
}

async function waitFor(page, fn, arg, what) {
  try {
    await page.waitForFunction(fn, arg, {timeout: STEP_MS, polling: 100});
  } catch (err) {
    throw new Error(`${what}: ${err.message.split('\n')[0]}`);
  }
}

async function checkMonitor(page, base, osc, problems) {
  await page.goto(base, {waitUntil: 'load', timeout: STEP_MS});
  if ((await page.title()) !== 'Tovanel') throw new Error(`main page title ${JSON.stringify(await page.title())}`);

  await expectText(page.locator('#link'), 'Live', 'event stream');
  await expectText(page.locator('#console-cache'), 'Read in full', 'console state');
  await expectText(page.locator('#listeners li'), 'foh', 'listeners');
  log('main page live, console read');

  // An app on loopback: a query to the relay every 200 ms until its session
  // is on the page.
  const app = dgram.createSocket('udp4');
  await new Promise((resolve, reject) => {
    app.once('error', reject);
    app.bind(0, '127.0.0.1', resolve);
  });
  const client = `127.0.0.1:${app.address().port}`;
  const [oscHost, oscPort] = [osc.slice(0, osc.lastIndexOf(':')), Number(osc.slice(osc.lastIndexOf(':') + 1))];
  const query = oscMessage('/ch/1/fdr');
  const send = () => app.send(query, oscPort, oscHost, (err) => err && problems.push(`osc send: ${err.message}`));
  send();
  const sender = setInterval(send, 200);
  let row;
  try {
    row = page.locator('#sessions tbody tr').filter({has: page.locator('td[data-f="client"]', {hasText: client})});
    await row.first().waitFor({state: 'visible', timeout: STEP_MS}).catch(() => {
      throw new Error(`no session of ${client} in the monitor`);
    });
    const listener = await row.locator('td[data-f="listener"]').textContent();
    if (listener !== 'foh/osc') throw new Error(`session of ${client} on listener ${JSON.stringify(listener)}`);
    await expectText(page.locator('#sessions-count'), '1', 'session count');
    if (!(await page.locator('#sessions-empty').isHidden())) throw new Error('"No app is connected." shown beside a session');
    await expectText(page.locator('#events li'), 'Session started', 'events');
    await expectText(page.locator('#events li'), client, 'events');
    await expectText(page.locator('#osc li'), '/ch/1/fdr', 'OSC log');
    await waitFor(page, () => !/^0 B/.test(document.querySelector('#sessions tbody td[data-f="up"]').textContent),
      null, 'bytes to the console');
    log(`session of ${client} shown with its event and OSC messages`);
  } catch (err) {
    app.close();
    throw err;
  } finally {
    clearInterval(sender);
  }
  await page.screenshot({path: path.join(workDir, 'monitor.png'), fullPage: true});

  // The app goes quiet; "Disconnect" ends its session.
  await row.getByRole('button', {name: 'Disconnect ' + client}).click();
  await row.first().waitFor({state: 'detached', timeout: STEP_MS}).catch(() => {
    throw new Error(`the session of ${client} stayed after Disconnect`);
  });
  await expectText(page.locator('#events li'), 'Session ended', 'events');
  await expectText(page.locator('#totals-sessions'), '1', 'sessions ended');
  log('Disconnect ended the session');
  app.close();
}

async function checkAlerts(page) {
  const box = page.locator('#alerts');
  await box.waitFor({state: 'visible', timeout: STEP_MS}).catch(() => {
    throw new Error('the lead alert is not shown');
  });
  const alert = page.locator('#alert-list li');
  await expectText(alert, 'More vocals in my mix, please', 'lead alert');
  await expectText(alert.locator('.who'), 'Sam (bass) · on their phone', 'lead alert');
  await alert.getByRole('button', {name: 'Got it'}).click();
  await box.waitFor({state: 'hidden', timeout: STEP_MS}).catch(() => {
    throw new Error('the lead alert stayed after "Got it"');
  });
  log('lead alert shown and acknowledged');
}

async function checkPolicy(page) {
  await page.getByRole('link', {name: 'Access policy'}).click();
  await page.waitForURL(/policy\.html$/, {timeout: STEP_MS});
  await expectText(page.locator('#listener-roles tbody tr'), 'foh', 'policy listeners');
  await waitFor(page, () => document.querySelector('#test-listener').value === 'foh', null, 'listener offered');
  await page.fill('#test-client', '127.0.0.1');
  await page.fill('#test-message', '/ch/1/fdr 0.75');
  await page.getByRole('button', {name: 'Try it'}).click();
  const result = page.locator('#test-result');
  await result.waitFor({state: 'visible', timeout: STEP_MS});
  const verdict = await result.locator('.verdict').textContent({timeout: STEP_MS}).catch(() => null);
  // The listener's role, operator, may do anything.
  if (verdict !== 'Allowed') {
    throw new Error(`policy test answered ${JSON.stringify(await result.textContent())}`);
  }
  await expectText(result.locator('dd'), '/ch/1/fdr', 'policy test');
  await page.screenshot({path: path.join(workDir, 'policy.png'), fullPage: true});
  log(`policy test: ${verdict}`);
}

async function checkStartup(page, admin) {
  await page.goto(admin, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#startup-title'), 'Which console?', 'start-up question');
  await expectText(page.locator('#startup-text'), 'Tovanel was on Sunday when it stopped', 'start-up question');
  await expectText(page.locator('#startup-left'), 'Connecting to FOH WING in', 'start-up countdown');
  await page.getByRole('button', {name: 'Stay on Sunday'}).click();
  await expectText(page.locator('#startup-done'), 'Staying on Sunday.', 'start-up answer');
  const health = await page.evaluate(() => fetch('api/health').then((r) => r.json()));
  const answered = health.startup && health.startup.answered;
  if (!answered || answered.stay !== true || answered.default !== false || answered.who !== 'a browser at 127.0.0.1') {
    throw new Error(`start-up answer recorded as ${JSON.stringify(health.startup)}`);
  }
  log(`start-up question answered: ${answered.who}`);
}

async function main() {
  const server = startServer();
  let browser, profile;
  const problems = [];
  try {
    const {admin, osc, values} = await server.ready;
    log(`engine at ${admin}, OSC relay at ${osc}, ${values} values read`);
    const base = new URL(admin);
    if (base.hostname !== '127.0.0.1') throw new Error(`not on loopback: ${admin}`);

    profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tovanel-chromium-'));
    browser = await chromium.launchPersistentContext(profile, {
      executablePath,
      headless: true,
      timeout: STEP_MS,
      args: [
        '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
      ],
    });
    browser.setDefaultTimeout(STEP_MS);
    const page = browser.pages()[0] || (await browser.newPage());
    page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
    page.on('console', (m) => m.type() === 'error' && problems.push(`console error: ${m.text()}`));
    page.on('requestfailed', (r) => {
      // The event stream is cut when a page is left.
      if (!r.url().endsWith('/api/events')) problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`);
    });
    page.on('response', (r) => r.status() >= 400 && problems.push(`HTTP ${r.status()} for ${r.url()}`));
    // Nothing but the engine on loopback.
    await page.route('**/*', (route) => {
      const u = new URL(route.request().url());
      if (u.host !== base.host) {
        problems.push(`request off the engine: ${u.href}`);
        return route.abort();
      }
      return route.continue();
    });

    await checkMonitor(page, admin, osc, problems);
    await checkAlerts(page);
    await checkPolicy(page);

    // The start-up question, on a server of its own.
    const asking = startServer(['--startup']);
    try {
      const {admin: startupAdmin} = await asking.ready;
      const startupBase = new URL(startupAdmin);
      const ask = await browser.newPage();
      ask.on('pageerror', (err) => problems.push(`start-up page error: ${err.message}`));
      ask.on('console', (m) => m.type() === 'error' && problems.push(`start-up console error: ${m.text()}`));
      ask.on('response', (r) => r.status() >= 400 && problems.push(`HTTP ${r.status()} for ${r.url()}`));
      await ask.route('**/*', (route) => {
        const u = new URL(route.request().url());
        if (u.host !== startupBase.host) {
          problems.push(`request off the engine: ${u.href}`);
          return route.abort();
        }
        return route.continue();
      });
      await checkStartup(ask, startupAdmin);
      await ask.close();
    } finally {
      const end = await stopServer(asking);
      if (end && (end.code !== 0 || end.sig)) problems.push('the start-up test server did not end cleanly');
    }
  } finally {
    if (browser) await browser.close().catch((err) => log(`closing Chromium: ${err.message}`));
    if (profile) fs.rmSync(profile, {recursive: true, force: true});
    const end = await stopServer(server);
    if (end && (end.code !== 0 || end.sig)) {
      // Said as well as any failure before it, which it does not replace.
      log(`test server ended with code ${end.code}, signal ${end.sig}`);
      problems.push('the test server did not end cleanly');
    }
  }
  if (problems.length) throw new Error(problems.join('\n'));
}

setTimeout(() => {
  log(`gave up after ${WHOLE_MS / 1000} s`);
  process.exit(1);
}, WHOLE_MS).unref();

// Ends with the verdict, whatever handles may still be open.
main().then(
  () => {
    log('passed');
    process.exit(0);
  },
  (err) => {
    console.error('webui_browser: FAILED:', err.message);
    process.exit(1);
  },
);
