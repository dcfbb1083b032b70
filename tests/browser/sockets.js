// The socket picker in a real browser: starts tovanel-engine with a band
// file whose vocal and guitar share a socket, opens a page of the web
// application, puts the picker (sockets.js) on it as the dialogs do, and
// checks what a sound tech would see: the console's sockets with the free
// ones first, the shared socket flagged in the engine's words, the loose
// box of a port no stage box serves, odd-even pairs for a stereo source,
// and the socket a click picks. Run by run.sh:
//   node sockets.js ENGINE TESTSERVER WORKDIR

'use strict';

const path = require('node:path');
const {workDir, log, run, onEngine, visible, expectText, waitFor} = require('./harness');

const BAND = `band: Duo
stage: {width_m: 8, depth_m: 5}
musicians:
  - name: Ana
    sources:
      - {name: Vocal, kind: vocal-mic, port: LCL.1, phantom: true}
      - {name: Keys, kind: keyboard, stereo: true, port: LCL.3-4}
  - name: Ben
    sources:
      - {name: Guitar, kind: di, port: LCL.1}
      - {name: Amp, kind: di, port: B.5}
`;

async function picker(page, opts) {
  await page.evaluate(async (o) => {
    const old = document.getElementById('picker');
    if (old) old.remove();
    const el = document.createElement('div');
    el.id = 'picker';
    document.body.appendChild(el);
    window.picked = null;
    // The module at the address the page's own imports name: the scripts' version with it.
    const v = new URL(document.querySelector('script[type="module"]').src).search;
    const sockets = await import(new URL('patch/sockets.js' + v, location.href).href);
    return sockets.socketPicker(el, Object.assign({onPick: (p) => { window.picked = p; }}, o));
  }, opts);
}

async function checkPicker(page) {
  await picker(page, {who: 'Ana', name: 'Vocal'});
  const wing = page.getByRole('region', {name: 'WING Rack'});
  await visible(wing, 'the console box').catch(async (err) => {
    throw new Error(`${err.message}: ${await page.locator('#picker').innerHTML()}`);
  });
  await expectText(page.locator('#picker p[role=note]').first(), 'Vocal and Guitar are both on WING Rack socket 1',
    'the conflict');
  // Free sockets first: LCL.2 heads the list, the taken LCL.1 (Guitar's), LCL.3
  // and LCL.4 (Keys) come after every free one.
  const order = await wing.locator('li').evaluateAll((lis) => lis.map((li) => li.dataset.port));
  if (order.length !== 24 || order[0] !== 'LCL.2' || order.slice(-3).join() !== 'LCL.1,LCL.3,LCL.4') {
    throw new Error(`console sockets in the order ${JSON.stringify(order)}`);
  }
  await expectText(wing.locator('li[data-port="LCL.1"]'), 'Guitar (Ben)', 'who is on socket 1');
  await expectText(wing.locator('li[data-port="LCL.1"]'), 'shared: WING Rack socket 1', 'the shared flag');
  await visible(page.getByRole('region', {name: 'Stage box B'}), 'the loose box of port B');
  await visible(page.getByRole('region', {name: 'USB audio'}), 'the USB box');
  log('sockets listed, free ones first, the conflict flagged');

  await wing.getByRole('button', {name: 'WING Rack socket 7', exact: true}).click();
  await waitFor(page, () => window.picked === 'LCL.7', null, 'the picked socket');
  log('a click picks LCL.7');

  // A stereo source is offered odd-even pairs; its own pair counts as free.
  await picker(page, {who: 'ana', name: 'keys', stereo: true});
  const pairs = await page.getByRole('region', {name: 'WING Rack'}).locator('li')
    .evaluateAll((lis) => lis.map((li) => li.dataset.port));
  if (pairs.length !== 12 || pairs[0] !== 'LCL.3-4' || pairs[pairs.length - 1] !== 'LCL.1-2') {
    throw new Error(`stereo pairs in the order ${JSON.stringify(pairs)}`);
  }
  log('a stereo source sees odd-even pairs');
}

async function main() {
  await onEngine({args: ['--read'], stage: true, band: BAND}, async ({base, page}) => {
    await page.goto(new URL('floorplans.html', base).href);
    await checkPicker(page);
    await page.screenshot({path: path.join(workDir, 'sockets.png'), fullPage: true});
  });
}

run('webui_browser_sockets', main);
