// A crew phone paired through the cloud relay stays with the show through a
// restart of the engine, in a real browser on a phone's screen:
// `tovanel-engine cloudmock` on loopback with a public address under a name
// of its own (phones.test, mapped to loopback in the phone's browser), and
// tovanel-engine on the console simulator linked to it through a hold of
// the test's own. A volunteer's phone claims its code at the mock; its
// cookie lasts as the session does. Then the rig goes away: the hold cuts
// the engine's link and the engine restarts on a saved setting while the
// hold keeps it away. The phone says it is waiting, not that it was cut
// off; once the hold lets the restarted engine through, the page comes
// back by itself with the same session. Each screen fits 390 px and passes
// axe-core. Run by run.sh:
//   node phoneaway.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const {workDir, log, run, onEngine, freeTcpPort, stopProcess, launchBrowser, until, expectText, checkPage, post, TRIO,
  startCloudMock} = require('./harness');

const KEY = 'k-browser-phoneaway';

// The hold: a TCP relay on loopback between the engine and the cloud mock.
// Held, it cuts the link the engine has and turns each new one away, so
// the rig stays away as long as the test needs to see the phone wait: a
// restart alone is over in a second or two, too soon to look at. A
// test-only server: nothing of the engine's keeps a rig away on cue.
function startHold(to) {
  const open = new Set();
  let held = false;
  const server = net.createServer((phone) => {
    if (held) {
      phone.destroy();
      return;
    }
    const up = net.connect(to, '127.0.0.1');
    const drop = () => {
      for (const s of [phone, up]) {
        s.destroy();
        open.delete(s);
      }
    };
    for (const s of [phone, up]) {
      open.add(s);
      s.on('error', drop);
      s.on('close', drop);
    }
    phone.pipe(up);
    up.pipe(phone);
  });
  const hold = () => {
    held = true;
    for (const s of open) s.destroy();
    open.clear();
  };
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({
      port: server.address().port,
      hold,
      release: () => { held = false; },
      close: () => {
        hold();
        return new Promise((done) => server.close(done));
      },
    }));
  });
}

async function getJSON(base, route) {
  const res = await fetch(new URL(route, base));
  return res.json();
}

run('webui_browser_phoneaway', async () => {
  const port = await freeTcpPort();
  const site = `http://phones.test:${port}`;
  const service = startCloudMock(port, KEY, 'phoneaway.cloudmock.log', ['-public', site]);
  const hold = await startHold(port);
  try {
    await service.ready;
    // The admin pages come back on the same address after the restart.
    const opts = {band: TRIO, args: ['--read'], fixedAdmin: true,
      config: ['cloud:', `  url: ws://127.0.0.1:${hold.port}/connect`, `  key: ${KEY}`]};
    return await onEngine(opts, async ({admin, engine}) => {
      await until(() => getJSON(admin, 'api/pair'), (v) => v.cloud && v.cloud.connected === true,
        'the engine linked to the cloud mock');
      const code = (await post(admin, '/api/pair', {role: 'volunteer', hours: 3})).code;
      if (!code.url.startsWith(`${site}/p/`)) throw new Error(`the code's address is ${code.url}`);

      const phone = await launchBrowser({hostName: 'phones.test'});
      const faults = [];
      try {
        const screen = phone.page;
        screen.on('pageerror', (err) => faults.push(`the phone's page: ${err.message}`));
        await screen.setViewportSize({width: 390, height: 844});
        await screen.goto(code.url, {waitUntil: 'load'});
        await screen.getByLabel('Your name').fill('Ana Lee');
        await screen.getByRole('button', {name: 'Connect'}).click();
        await screen.waitForURL(/\/phone\/[A-Za-z0-9_-]{12}\/$/);
        const id = /\/phone\/([A-Za-z0-9_-]{12})\//.exec(screen.url())[1];
        await expectText(screen.locator('#phone-bar'), 'Ana Lee · Volunteer', 'the phone\'s bar through the relay');

        // The cookie lasts as the session does (3 hours): a phone that
        // closes its browser is still paired when it opens the page again.
        const cookieOf = async () => (await phone.browser.cookies()).find((c) => c.name === 'tov_phone');
        const cookie = await cookieOf();
        const lasts = cookie ? cookie.expires - Date.now() / 1000 : -1;
        if (!(lasts > 3 * 3600 - 120 && lasts <= 3 * 3600 + 5)) {
          throw new Error(`the phone's cookie lasts ${Math.round(lasts)} s, not the session's 3 hours`);
        }
        log(`paired as ${id}; the cookie lasts ${Math.round(lasts)} s`);

        // The rig goes away: its link cut, and kept away through a restart.
        await screen.evaluate(() => { window.beforeTheRestart = true; });
        hold.hold();
        const waiting = screen.locator('#phone-away');
        await expectText(waiting, 'Waiting for Tovanel…', 'the phone waiting for its rig');
        await expectText(waiting, 'This phone reconnects by itself', 'the phone saying it comes back');
        await checkPage(screen, 'the phone waiting for its rig');
        await screen.screenshot({path: path.join(workDir, 'phoneaway-waiting.png')});
        const listening = () => engine.lines.filter((l) => /msg="admin UI listening"/.test(l)).length;
        const runs = listening();
        const before = await getJSON(admin, 'api/settings');
        const saved = await post(admin, '/api/settings/save', {confirm: true, rev: before.rev,
          settings: {...before.settings, proxy: {...before.settings.proxy, name: 'Stage left'}}});
        if (!saved.restarting) throw new Error(`the save didn't restart the engine: ${JSON.stringify(saved)}`);
        await engine.waitFor(/msg="tovanel restarting to apply settings"/);
        await until(async () => listening(), (n) => n > runs, 'the restarted engine');
        await until(() => getJSON(admin, 'api/pair').catch(() => ({})),
          (v) => v.cloud && v.cloud.enabled && !v.cloud.connected, 'the restarted engine kept from the cloud mock');
        if (await screen.locator('.phone-ended').count()) throw new Error('the phone says it was cut off');
        await expectText(waiting, 'Waiting for Tovanel…', 'the phone still waiting after the restart');
        log('the phone waits through the restart');

        // Back: the page comes back by itself, with the same session.
        hold.release();
        await screen.waitForFunction(() => !window.beforeTheRestart && !document.getElementById('phone-away'), null,
          {timeout: 120_000});
        await expectText(screen.locator('#phone-bar'), 'Ana Lee · Volunteer', 'the phone back with its session');
        if (await screen.locator('.phone-ended').count()) throw new Error('the phone says it was cut off');
        if ((await cookieOf()).value !== cookie.value) throw new Error('the phone has another session');
        const phones = (await getJSON(admin, 'api/pair')).phones || [];
        if (phones.length !== 1 || phones[0].id !== id) {
          throw new Error(`the engine lists the phones ${JSON.stringify(phones)}, not ${id}`);
        }
        await checkPage(screen, 'the phone back after the restart');
        log('the phone came back by itself with its session');
      } finally {
        await phone.close();
      }
      if (faults.length) throw new Error(faults.join('\n'));
    });
  } finally {
    await hold.close();
    await stopProcess(service);
    fs.rmSync(service.dir, {recursive: true, force: true});
  }
});
