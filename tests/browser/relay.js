// A handoff link opened through the cloud relay in a real browser on a
// phone's screen: starts `tovanel-engine cloudmock` on loopback and
// tovanel-engine on the console simulator with its cloud.url pointing at the
// mock, a volunteer's show link in its link store whose token carries the
// rig's id, waits for the engine to publish the link, then opens the link at
// the mock's public address. The page's files come from the mock, its calls
// go through the relay; Louder moves the simulator's main fader 2 dB, as the
// engine itself then tells. The screen fits 390 px and passes axe-core.
// Run by run.sh:
//   node relay.js ENGINE TESTSERVER WORKDIR

'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const {spawn} = require('node:child_process');
const {engineBin, workDir, log, run, onEngine, freeTcpPort, stopProcess, expectText, checkPage, post, TRIO} =
  require('./harness');

const KEY = 'k-browser-relay';
// The rig id the engine makes of its configured key, in front of its tokens.
const RIG = 'r' + crypto.createHash('sha256').update('tovanel rig id\n' + KEY).digest('hex').slice(0, 20);
const SHOW = `${RIG}-showLinkToken0123456789`;

function stores() {
  const now = new Date();
  const created = new Date(now.getTime() - 60_000).toISOString();
  const expires = new Date(now.getTime() + 6 * 3600_000).toISOString();
  const links = {
    [SHOW]: {token: SHOW, kind: 'show', name: 'Ana Lee', notify: 'Bo', created, expires,
      grant: {levels: [{path: '/main/1/fdr', label: 'Main', base: 0, step: 2}],
        feedback: '/main/1/fdr', mics: ['/ch/1/mute']}},
  };
  return {'handoffs.json': JSON.stringify({links, notices: []}, null, 2)};
}

// The mock service on its own port; `ready` resolves once it announced
// itself.
function startMock(port) {
  const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'tovanel-cloudmock-'));
  const child = spawn(engineBin, ['cloudmock', '-listen', `127.0.0.1:${port}`, '-key', KEY,
    '-data', path.join(dir, 'data')], {stdio: ['ignore', 'ignore', 'pipe']});
  const out = fs.createWriteStream(path.join(workDir, 'relay.cloudmock.log'), {flags: 'a'});
  const exited = new Promise((resolve) => child.once('exit', (code, sig) => resolve({code, sig})));
  const ready = new Promise((resolve, reject) => {
    readline.createInterface({input: child.stderr}).on('line', (line) => {
      out.write(line + '\n');
      if (line.startsWith('tovanel cloudmock: proxies connect to')) resolve();
    });
    exited.then((end) => reject(new Error(`the cloud mock ended early (code ${end.code})`)));
  });
  return {child, exited, ready, what: 'the cloud mock', dir};
}

async function published(mock) {
  const until = Date.now() + 60_000;
  while (Date.now() < until) {
    const res = await fetch(new URL(`/api/h/${SHOW}`, mock)).catch(() => null);
    if (res && res.status === 200) return;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  throw new Error('the engine never published its link at the mock');
}

run('webui_browser_relay', async () => {
  const port = await freeTcpPort();
  const mock = new URL(`http://127.0.0.1:${port}/`);
  const service = startMock(port);
  try {
    await service.ready;
    return await onEngine({
      band: TRIO,
      args: ['--read'],
      files: stores(),
      config: ['cloud:', `  url: ws://127.0.0.1:${port}/connect`, `  key: ${KEY}`],
    }, async ({base, page, problems}) => {
      await published(mock);
      log('the engine published its link at the mock');
      await post(base, '/api/stage/apply', {path: '/main/1', reason: 'browser test: mains at 0 dB',
        changes: [{path: '/main/1/fdr', value: 0}]});
      // The phone talks to the mock alone, never to the engine.
      await page.unroute('**/*');
      await page.route('**/*', (route) => {
        const u = new URL(route.request().url());
        if (u.host !== mock.host) {
          problems.push(`request off the cloud service: ${u.href}`);
          return route.abort();
        }
        return route.continue();
      });
      await page.setViewportSize({width: 390, height: 844});
      await page.goto(new URL(`/h/${SHOW}`, mock).href, {waitUntil: 'load'});
      if ((await page.title()) !== 'Sound · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
      const main = page.locator('#ho');
      await expectText(main, "Hi Ana: you're on sound", 'the greeting');
      await checkPage(page, 'the show link through the relay');
      await page.getByRole('button', {name: 'Louder'}).click();
      await expectText(page.locator('#toast'), 'Overall volume 2 dB louder', 'the tap said');
      const res = await fetch(new URL(`/api/h/${SHOW}`, base));
      const moved = await res.json();
      if (moved.levels[0].offset_db !== 2) throw new Error(`the main fader is at ${moved.levels[0].offset_db} dB from its start`);
      await page.screenshot({path: path.join(workDir, 'relay-show.png'), fullPage: true});
      log('Louder through the relay moved the main fader 2 dB');
    });
  } finally {
    const end = await stopProcess(service);
    fs.rmSync(service.dir, {recursive: true, force: true});
    if (end && end.code !== 0 && end.sig !== 'SIGTERM') log(`the cloud mock ended with code ${end.code}`);
  }
});
