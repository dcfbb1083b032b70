// The web application in a real browser: starts tovanel-engine on the
// console simulator, loads the main page in the system Chromium, headless,
// and checks what a person mixing would look at:
//   - the live monitor: the event stream is live, the console is read, and
//     an app that sends OSC to the relay shows up as a session, with its
//     "An app connected" event and its messages in the OSC log; "Disconnect"
//     ends the session;
//   - the access-policy page: the listener is offered and a message is
//     decided;
//   - the lead alerts (the test server, --alert: nothing in this build
//     raises one yet): the alert raised at the start is shown, "Got it"
//     clears it;
//   - the start-up question (an engine that stopped switched to the virtual
//     console "Sunday"): the page asks which console, "Stay on Sunday"
//     answers it, and the engine records the browser's choice.
// No page error, no failed request. Run by run.sh:
//   node monitor.js ENGINE TESTSERVER WORKDIR

'use strict';

const dgram = require('node:dgram');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {
  workDir, STEP_MS, log, run, startSim, startEngine, engineConfig, freeUdpPort, stopChecked, launchBrowser, keepOnEngine, onEngine,
  visible, expectText, waitFor, navLink} = require('./harness');
const {expectInReach} = require('./longnames');

// An OSC message without arguments: the address and an empty type tag
// string, each ended by a zero byte and padded to four bytes.
function oscMessage(address) {
  const pad = (s) => {
    const b = Buffer.from(s + '\0', 'utf8');
    return Buffer.concat([b, Buffer.alloc((4 - (b.length % 4)) % 4)]);
  };
  return Buffer.concat([pad(address), pad(',')]);
}

async function checkMonitor(page, base, osc, problems) {
  await page.goto(base, {waitUntil: 'load', timeout: STEP_MS});
  if ((await page.title()) !== 'Tovanel') throw new Error(`main page title ${JSON.stringify(await page.title())}`);

  await expectText(page.locator('#link'), 'Live', 'event stream');
  await expectText(page.locator('#console-cache'), 'All read', 'console state');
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
    await expectText(page.locator('#events li'), 'An app connected', 'events');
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

  // On a phone the session's buttons sit on its row, not past a table
  // scrolled sideways.
  const wide = page.viewportSize();
  await page.setViewportSize({width: 390, height: 844});
  await expectInReach(page, '#sessions button', 'the apps connected');
  await page.setViewportSize(wide);

  // The app goes quiet; "Disconnect" ends its session.
  await row.getByRole('button', {name: 'Disconnect ' + client}).click();
  await row.first().waitFor({state: 'detached', timeout: STEP_MS}).catch(() => {
    throw new Error(`the session of ${client} stayed after Disconnect`);
  });
  await expectText(page.locator('#events li'), 'An app left', 'events');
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
  await (await navLink(page, 'Access policy')).click();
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

async function checkStartup(page, admin, engine) {
  await page.goto(admin, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#startup-title'), 'Which console?', 'start-up question');
  await expectText(page.locator('#startup-text'), 'Tovanel was on Sunday when it stopped', 'start-up question');
  await expectText(page.locator('#startup-left'), 'Connecting to FOH WING in', 'start-up countdown');
  await page.getByRole('button', {name: 'Stay on Sunday'}).click();
  await expectText(page.locator('#startup-done'), 'Staying on Sunday.', 'start-up answer');
  const choice = await engine.waitFor(/msg="virtual WING: startup choice"/);
  for (const part of ['choice=stay', 'default=false', 'by="a browser at 127.0.0.1"', 'id=sunday', 'name=Sunday']) {
    if (!choice.includes(part)) throw new Error(`start-up answer recorded as ${choice}`);
  }
  log('start-up question answered by a browser at 127.0.0.1');
}

// An engine whose data folder says it stopped switched to the virtual
// console "Sunday", standing in for "FOH WING": it asks before it connects.
async function startup(browser, problems) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovanel-startup-'));
  const sim = startSim(dir);
  let engine;
  try {
    fs.mkdirSync(path.join(dir, 'virtual', 'sunday'), {recursive: true});
    fs.writeFileSync(path.join(dir, 'virtual', 'sunday', 'wing.json'),
      JSON.stringify({id: 'sunday', name: 'Sunday', model: 'wing'}));
    fs.writeFileSync(path.join(dir, 'virtual', 'active.json'),
      JSON.stringify({id: 'sunday', real: {name: 'FOH WING', model: 'wing'}}));
    fs.writeFileSync(path.join(dir, 'config.yaml'), engineConfig(await sim.ready, {meters: await freeUdpPort()}));
    engine = startEngine(dir, {what: 'the asking engine'});
    const admin = await engine.ready;
    const ask = await browser.newPage();
    ask.on('pageerror', (err) => problems.push(`start-up page error: ${err.message}`));
    ask.on('console', (m) => m.type() === 'error' && problems.push(`start-up console error: ${m.text()}`));
    ask.on('response', (r) => r.status() >= 400 && problems.push(`HTTP ${r.status()} for ${r.url()}`));
    await keepOnEngine(ask, new URL(admin), problems);
    await checkStartup(ask, admin, engine);
    await ask.close();
  } finally {
    if (engine) await stopChecked(engine, problems);
    await stopChecked(sim, problems);
    fs.rmSync(dir, {recursive: true, force: true});
  }
}

async function main() {
  await onEngine({args: ['--read']}, async ({admin, ready, browser, page, problems}) => {
    const {osc, values} = ready;
    log(`OSC relay at ${osc}, ${values} values read`);
    await checkMonitor(page, admin, osc, problems);
    await checkPolicy(page);
    // The start-up question, on an engine of its own.
    await startup(browser, problems);
  });
  await onEngine({args: ['--alert']}, async ({admin, page}) => {
    await page.goto(admin, {waitUntil: 'load', timeout: STEP_MS});
    await checkAlerts(page);
  });
}

run('webui_browser', main);
