// The browser console in a real browser: starts tovanel-engine on the
// console simulator with the browser console on its own TLS listener and a
// user of the access policy, records a macro raising the main fader through
// the engine's Macros routes, finds the browser console's address and its
// certificate's fingerprint on the admin pages' Browser console page, then
// in headless Chromium on the browser console at that address: a wrong
// password is refused, the right one logs in, the page fits a phone and
// passes axe-core, GO on the loud macro asks first and runs once confirmed
// (read back from the simulator) with the console quiet from its write until
// the engine answers, so the state line says it ran and why it isn't sure,
// Back puts it next again and the warning goes,
// the Console tab identifies the console, moves a fader and receives a
// change over the WebSocket, thirty faders moved twice each as fast as the
// page sends are all ana's in the engine's recent changes, none the desk's,
// and Log out shows the login form. Run by run.sh:
//   node webconsole.js ENGINE TESTSERVER WORKDIR

'use strict';

const {execFileSync} = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const {engineBin, STEP_MS, log, run, onEngine, freeTcpPort, keepOnEngine, visible, expectText, until, checkPage,
  oscMessage, sendOSC, simNumber, post, navLink, navHere, quietThrough} = require('./harness');

const PASSWORD = 'stage-door-7';
const NAME = 'Main <b>up</b>';

async function mainLevel(desk, db, what) {
  await until(() => simNumber(desk, '/main/1/fdr'), (v) => v !== null && Math.abs(v - db) < 0.2,
    `${what}: the simulator's main fader at ${db} dB`);
}

// A macro raising the main fader from -30 to -10 dB, recorded through the
// engine's own Macros routes: loud, so GO asks first.
async function recordLoud(admin, desk) {
  await sendOSC(desk, oscMessage('/main/1/fdr', -30));
  await mainLevel(desk, -30, 'before the recording');
  await post(admin, 'api/macros/record', {});
  await sendOSC(desk, oscMessage('/main/1/fdr', -10));
  await until(() => fetch(new URL('api/macros', admin)).then((r) => r.json()),
    (s) => s.recording && s.recording.changes >= 1, 'the main fader recorded');
  await post(admin, 'api/macros/stop', {});
  await post(admin, 'api/macros/save', {name: NAME});
  await sendOSC(desk, oscMessage('/main/1/fdr', -30));
  await mainLevel(desk, -30, 'the main fader pulled down again');
}

// Found from the admin pages: the Browser console page under Console and
// apps shows its address and the fingerprint of the certificate the engine
// made (read from the file), with how to trust it; answers the address.
async function found(page, admin, stageDir) {
  await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
  await (await navLink(page, 'Browser console')).click();
  await page.waitForURL(/browserconsole\.html$/, {timeout: STEP_MS});
  await navHere(page, 'Browser console', 'the navigation');
  const cert = new crypto.X509Certificate(fs.readFileSync(path.join(stageDir, 'tls', 'web.crt')));
  await expectText(page.locator('#wc-sha256'), cert.fingerprint256, 'the certificate\'s fingerprint');
  await expectText(page.locator('#wc-cert'), 'tls/web.crt', 'the certificate file');
  await expectText(page.locator('.wc-steps'), 'compare its SHA-256 fingerprint', 'how to trust it');
  const addresses = await page.locator('#wc-addresses a').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
  await checkPage(page, 'the Browser console page');
  log(`the Browser console page: ${addresses.join(', ')}, ${cert.fingerprint256}`);
  return addresses;
}

// Thirty faders moved twice each from the browser console as fast as the
// page sends: the simulator holds every last value, and the engine's recent
// changes list each fader as ana's, never the desk's.
async function quickFaders(page, admin, desk) {
  const faders = Array.from({length: 30}, (_, i) => `/ch/${i + 11}/fdr`);
  await page.evaluate((paths) => {
    const form = /** @type {HTMLFormElement} */ (document.getElementById('send-form'));
    const field = /** @type {HTMLInputElement} */ (document.getElementById('send'));
    for (const db of [-20, -12]) {
      for (const p of paths) {
        field.value = `${p} ,f ${db}`;
        form.requestSubmit();
      }
    }
  }, faders);
  // And each once more from a session of its own, all at once.
  const acked = await page.evaluate((paths) => Promise.all(paths.map((p) => new Promise((resolve) => {
    const s = new WebSocket(`wss://${location.host}/ws`);
    s.addEventListener('open', () => s.send(JSON.stringify({id: 1, text: `${p} ,f -6`})));
    s.addEventListener('message', (ev) => {
      const m = JSON.parse(ev.data);
      if (m.type === 'hello') return;
      s.close();
      resolve(m.type);
    });
    s.addEventListener('close', () => resolve('closed'));
  }))), faders);
  if (acked.some((t) => t !== 'ack')) throw new Error(`the sessions' writes: ${JSON.stringify(acked)}`);
  for (const p of faders) {
    await until(() => simNumber(desk, p), (v) => v !== null && Math.abs(v + 6) < 0.2, `the simulator's ${p} at -6 dB`);
  }
  const rows = (r) => (r.entries || []).filter((e) => faders.includes(e.path));
  const recent = await until(() => fetch(new URL('api/changes/recent?limit=200', admin)).then((r) => r.json()),
    (r) => rows(r).length >= faders.length, 'a recent change for each fader');
  const wrong = rows(recent).filter((e) => e.actor !== 'ana (app)');
  if (wrong.length) throw new Error(`faders the history doesn't give to ana: ${JSON.stringify(wrong.slice(0, 5))}`);
  log(`${faders.length} faders moved twice each, every one ana's in the history`);
}

async function console_(page, web, admin, desk, sim) {
  await page.goto(web.href, {waitUntil: 'load', timeout: STEP_MS});
  const form = page.locator('#login');
  await visible(form, 'the login form');
  await checkPage(page, 'the login form');

  await page.getByLabel('User', {exact: true}).fill('ana');
  await page.getByLabel('Password', {exact: true}).fill('wrong-one');
  await page.getByRole('button', {name: 'Log in'}).click();
  await expectText(page.locator('#login-error'), 'wrong user name or password', 'the refused login');

  await page.getByLabel('Password', {exact: true}).fill(PASSWORD);
  await page.getByRole('button', {name: 'Log in'}).click();
  await expectText(page.locator('#who'), 'ana (operator)', 'the user and role in the header');
  if (await page.getByLabel('Password', {exact: true}).inputValue()) throw new Error('the password field kept the password');
  await visible(page.getByRole('tab', {name: 'Macros'}), 'the Macros tab');
  const go = page.locator('#go');
  await expectText(go, NAME, 'the next macro on GO, as text');
  await expectText(page.locator('#state'), `Next: ${NAME}`, 'the state line');
  await expectText(page.locator('#grid button'), NAME, 'the macro\'s button, as text');
  if (await page.locator('#grid b').count()) throw new Error('a macro name became markup');
  await checkPage(page, 'the Macros tab');

  // GO asks about the loud macro; nothing plays before the answer.
  await go.click();
  const ask = page.getByRole('dialog', {name: 'Run a loud macro?'});
  await visible(ask, 'the loud question');
  const text = (await ask.locator('#loud-text').innerText()).trim();
  if (!text.startsWith(`${NAME} is loud: `) || !text.includes('by 20 dB') || !text.endsWith(' Run it?')) {
    throw new Error(`the loud question: ${JSON.stringify(text)}`);
  }
  await checkPage(page, 'the loud question');
  const before = await simNumber(desk, '/main/1/fdr');
  if (before === null || before > -29) throw new Error('the loud macro played before it was confirmed');
  // The console goes quiet from the macro's write until the engine has
  // answered: the macro ran but isn't confirmed, and the page says both.
  const ran = await quietThrough(page, sim, 'POST', '/api/macros/go',
    () => ask.getByRole('button', {name: 'Run it'}).click());
  if (ran.status !== 200 || !ran.wrote || typeof ran.body.warning !== 'string' || !ran.body.warning) {
    throw new Error(`GO with the console quiet: ${ran.status} ${JSON.stringify(ran.body)}`);
  }
  await mainLevel(desk, -10, 'GO confirmed');
  const warning = ran.body.warning.charAt(0).toUpperCase() + ran.body.warning.slice(1);
  await expectText(page.locator('#state'), `Tap a button to choose what's next — ${NAME} ran. ${warning}`,
    'the macro said as run, with why it isn\'t sure');
  await checkPage(page, 'the warning of a GO unconfirmed');
  await expectText(page.locator('#go-next'), 'end of the list', 'GO at the end');
  if (!(await go.isDisabled())) throw new Error('GO stays enabled at the end of the list');
  log('GO on the loud macro asked first and ran once confirmed, said with its warning');

  await page.getByRole('button', {name: 'Back', exact: true}).click();
  await expectText(page.locator('#state'), `Next: ${NAME}`, 'Back puts the macro next again');
  if ((await page.locator('#state').innerText()).includes(' ran. ')) throw new Error('the warning outlived the next action');

  await page.getByRole('tab', {name: 'Console'}).click();
  await visible(page.locator('#pill'), 'the Console tab');
  await expectText(page.locator('#pill'), 'connected', 'the WebSocket open');
  await expectText(page.locator('#log li').last(), 'logged in as ana (operator)', 'hello first');
  await page.getByRole('button', {name: 'Identify'}).click();
  await until(() => page.locator('#log li').allInnerTexts(), (t) => t.some((l) => l.startsWith('/* ,s "')),
    'the identity answer in the log');
  // A fader moved from the send field reaches the console.
  await sendOSC(desk, oscMessage('/ch/1/fdr', -30));
  await page.getByLabel('OSC message', {exact: true}).fill('/ch/1/fdr ,f -10');
  await page.getByRole('button', {name: 'Send'}).click();
  // The page's own line, then the acknowledgement's.
  await until(() => page.locator('#log li').allInnerTexts(),
    (t) => t.filter((l) => l === 'sent /ch/1/fdr ,f -10').length >= 2, 'the acknowledgement in the log');
  await until(() => simNumber(desk, '/ch/1/fdr'), (v) => v !== null && Math.abs(v + 10) < 0.2,
    'the simulator\'s channel 1 fader at -10 dB');
  // Receive changes: a change made on the console by another client arrives.
  await page.getByLabel('Receive changes (renews /*S every 5 s)').check();
  await until(() => page.locator('#log li').allInnerTexts(), (t) => t.includes('sent (shared subscription)'),
    'the shared subscription acknowledged');
  await sendOSC(desk, oscMessage('/ch/2/fdr', -20));
  await until(() => page.locator('#log li').allInnerTexts(), (t) => t.some((l) => l.startsWith('/ch/2/fdr ,')),
    'the simulator\'s change in the log');
  await checkPage(page, 'the Console tab');
  log('the Console tab identified the console, moved a fader and received a change');
  await quickFaders(page, admin, desk);

  await page.getByRole('button', {name: 'Log out'}).click();
  await visible(form, 'the login form after Log out');
  const me = await page.evaluate(() => fetch('api/me').then((r) => r.status));
  if (me !== 401) throw new Error(`after Log out api/me answered ${me}`);
  log('logged in, ran, stepped back and logged out');
}

async function main() {
  const port = await freeTcpPort();
  const hash = execFileSync(engineBin, ['-hash-password'], {input: `${PASSWORD}\n`}).toString().trim();
  const web = new URL(`https://127.0.0.1:${port}/`);
  // What the page itself asks and is refused: who is logged in before the
  // login and after Log out, the wrong password, and GO on the loud macro
  // before it is confirmed.
  const refused = (url, status) => {
    const p = new URL(url).pathname;
    return (status === 401 && (p === '/api/me' || p === '/api/login')) ||
      (status === 422 && p === '/api/macros/go');
  };
  await onEngine({
    args: ['--read'], ignoreCertificates: true, quietAfterAWrite: true,
    config: ['web:', `  listen: 127.0.0.1:${port}`,
      `users: [{name: ana, role: operator, login: {password_hash: '${hash}'}}]`],
    expectStatus: (r) => refused(r.url(), r.status()),
    expectConsole: (text) => /status of (401 \(Unauthorized\)|422 \(Unprocessable)/.test(text) ||
      /WebSocket connection to .*\/ws' failed/.test(text),
  }, async ({admin, page, problems, engine, sim, stageDir}) => {
    const listening = await engine.waitFor(/msg="web API listening"/);
    if (!listening.includes(`url=${web.href}`)) throw new Error(`the browser console: ${listening}`);
    const desk = (await sim.ready).osc;
    await recordLoud(admin, desk);
    const addresses = await found(page, admin, stageDir);
    if (!addresses.includes(web.href)) throw new Error(`the page's addresses ${addresses} leave out ${web.href}`);
    // The page reaches nothing but the browser console.
    await page.unroute('**/*');
    await keepOnEngine(page, web, problems, 'the browser console');
    await console_(page, web, admin, desk, sim);
  });
}

run('webui_browser_webconsole', main);
