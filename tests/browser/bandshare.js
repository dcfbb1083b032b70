// Sharing the band by code in a real browser: starts `tovanel-engine
// cloudmock` on loopback and tovanel-engine on the console simulator with
// its cloud.url pointing at the mock and a band whose contact carries a
// phone number and an e-mail address. On the Band page, "Share by code"
// shows the code in large letters with the day it runs out; the venue's
// fetch from the mock has the band without the number and the address, and
// the channel strips the simulator holds for the band's channels; "Stop
// sharing" takes the code back, and the mock then refuses it. The page fits
// 390 px and passes axe-core before and after.
// Run by run.sh:
//   node bandshare.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, freeTcpPort, stopProcess, visible, expectText, checkPage,
  startCloudMock, TRIO} = require('./harness');

const KEY = 'k-browser-bandshare';

const BAND = TRIO.replace('band: Trio\n', 'band: Trio\ncontact: Kim, kim@trio.example, +44 20 7946 0958\n');

// The share as a venue's engine fetches it from the mock, with its status.
async function fetchShare(mock, code) {
  const res = await fetch(new URL(`/api/band-shares/${code}`, mock), {headers: {'Authorization': `Bearer ${KEY}`}});
  return {status: res.status, body: await res.json()};
}

run('webui_browser_bandshare', async () => {
  const port = await freeTcpPort();
  const mock = new URL(`http://127.0.0.1:${port}/`);
  const service = startCloudMock(port, KEY, 'bandshare-cloudmock.log');
  try {
    await service.ready;
    const opts = {band: BAND, args: ['--read'],
      config: ['cloud:', `  url: ws://127.0.0.1:${port}/connect`, `  key: ${KEY}`]};
    return await onEngine(opts, async ({admin, page}) => {
      await page.setViewportSize({width: 390, height: 844});
      await page.goto(new URL('bands.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
      const card = page.getByRole('region', {name: 'Share this band'});
      await visible(card.getByRole('button', {name: 'Share by code'}), 'the share button');
      await checkPage(page, 'the Band page before sharing');

      await card.getByRole('button', {name: 'Share by code'}).click();
      await visible(page.locator('#share-code'), 'the code');
      const code = (await page.locator('#share-code').textContent()).trim();
      if (!/^[A-Z2-9]{4}-[A-Z2-9]{4}$/.test(code)) throw new Error(`the code shown: ${JSON.stringify(code)}`);
      await expectText(page.locator('#share-until'), 'Give this code to the venue: they can import your band with it until ',
        'what to do with the code');
      const size = await page.locator('#share-code').evaluate((el) => parseFloat(getComputedStyle(el).fontSize));
      if (size < 24) throw new Error(`the code is ${size} px high`);
      await checkPage(page, 'the Band page with its code');
      log(`shared as ${code}`);

      const got = await fetchShare(mock, code);
      if (got.status !== 200) throw new Error(`the venue's fetch answered ${got.status}: ${JSON.stringify(got.body)}`);
      if (/kim@trio|7946/.test(got.body.band_yaml) || !/contact: Kim\n/.test(got.body.band_yaml)) {
        throw new Error(`the shared band file:\n${got.body.band_yaml}`);
      }
      const channels = (got.body.strips || {}).channels || [];
      if (channels.length === 0 || channels[0].ch !== 1 || channels[0].source !== 'Vox' ||
          Object.keys(channels[0].values).length === 0) {
        throw new Error(`the shared strips: ${JSON.stringify(got.body.strips)}`);
      }
      log(`the venue fetched the band without contacts and ${channels.length} channels of strips`);

      // A fresh page still shows the code: the share is kept.
      await page.reload({waitUntil: 'load'});
      await expectText(page.locator('#share-code'), code, 'the code after a reload');

      await card.getByRole('button', {name: 'Stop sharing'}).click();
      await expectText(page.locator('#notice'), 'The code is taken back', 'the code taken back');
      await visible(card.getByRole('button', {name: 'Share by code'}), 'the share button again');
      const gone = await fetchShare(mock, code);
      if (gone.status !== 410) throw new Error(`the fetch after stopping answered ${gone.status}`);
      await checkPage(page, 'the Band page after stopping');
      log('stopped sharing: the mock refuses the code');
      await page.screenshot({path: path.join(workDir, 'bandshare.png'), fullPage: true});
    });
  } finally {
    const end = await stopProcess(service);
    fs.rmSync(service.dir, {recursive: true, force: true});
    if (end && end.code !== 0 && end.sig !== 'SIGTERM') log(`the cloud mock ended with code ${end.code}`);
  }
});
