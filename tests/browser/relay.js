// A handoff link opened through the cloud relay in a real browser on a
// phone's screen: starts `tovanel-engine cloudmock` on loopback and
// tovanel-engine on the console simulator with its cloud.url pointing at the
// mock, a volunteer's show link in its link store whose token carries the
// rig's id, waits for the engine to publish the link, then opens the link at
// the mock's public address. The page's files come from the mock, its calls
// go through the relay; Louder moves the simulator's main fader 2 dB, as the
// engine itself then tells. A mix link and a show link made then open at
// the mock at once, and the show link the new one took the place of is
// gone there at once. The screen fits 390 px and passes axe-core.
// Run by run.sh:
//   node relay.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, log, run, onEngine, freeTcpPort, stopProcess, expectText, checkPage, post,
  keepOnEngine, rigOf, onCloudMock, startCloudMock, linkPublished, TRIO_IEM} = require('./harness');

const KEY = 'k-browser-relay';
const SHOW = `${rigOf(KEY)}-showLinkToken0123456789`;

run('webui_browser_relay', async () => {
  const port = await freeTcpPort();
  const mock = new URL(`http://127.0.0.1:${port}/`);
  const service = startCloudMock(port, KEY, 'relay.cloudmock.log');
  try {
    await service.ready;
    // The show page still open when its link is taken back hears so.
    const takenBack = (url) => new URL(url).pathname === `/api/h/${SHOW}`;
    // Ana's in-ears give her a mix link of her own.
    const opts = {...onCloudMock(port, KEY, SHOW), band: TRIO_IEM,
      expectStatus: (r) => r.status() === 404 && takenBack(r.url()),
      expectConsole: (text) => /status of 404/.test(text)};
    return await onEngine(opts, async ({base, page, problems}) => {
      await linkPublished(mock, SHOW);
      log('the engine published its link at the mock');
      await post(base, '/api/stage/apply', {path: '/main/1', reason: 'browser test: mains at 0 dB',
        changes: [{path: '/main/1/fdr', value: 0}]});
      // The phone talks to the mock alone, never to the engine.
      await page.unroute('**/*');
      await keepOnEngine(page, mock, problems, 'the cloud service');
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

      // A link made now opens through the relay at once, and one taken back
      // goes at once: the engine tells the relay of each as it is made, not
      // at its next look at its links. Each is opened right after the call
      // that made it returns.
      const mix = (await post(base, '/api/stage/people/link', {name: 'Ana'})).link.slice(3);
      const opened = await fetch(new URL(`/api/me/${mix}`, mock));
      if (opened.status !== 200) throw new Error(`Ana's new mix link answered ${opened.status}: ${await opened.text()}`);
      await opened.arrayBuffer();
      // A new show link takes the place of Ana's.
      const next = (await post(base, '/api/handoff', {volunteer: 'Rae', main: true})).link.token;
      const [now, before] = [await fetch(new URL(`/api/h/${next}`, mock)), await fetch(new URL(`/api/h/${SHOW}`, mock))];
      if (now.status !== 200) throw new Error(`Rae's new show link answered ${now.status}: ${await now.text()}`);
      await now.arrayBuffer();
      const said = (await before.text()).trim();
      if (before.status !== 404 || said !== 'this link isn\'t available: ask for a new one') {
        throw new Error(`Ana's show link, taken back, answered ${before.status} at the relay: ${said}`);
      }
      log('a mix link and a show link made now open through the relay at once; the one taken back goes at once');
    });
  } finally {
    const end = await stopProcess(service);
    fs.rmSync(service.dir, {recursive: true, force: true});
    if (end && end.code !== 0 && end.sig !== 'SIGTERM') log(`the cloud mock ended with code ${end.code}`);
  }
});
