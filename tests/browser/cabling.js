// A player's cables on the floorplan page in a real browser: starts
// tovanel-engine with its stage stores and a band file (a singer with a
// vocal mic, stereo keys, a wireless mic and tracks on the computer's USB)
// on the simulator, fully read, adds a room with a box for stage inputs and
// one for receivers, and does what a sound tech does from the player's
// Cables: asks for the inputs to go where suggested and is told to put the
// player on the stage plot first (the keys have no box near anyone yet),
// sends the ticked keys to a box chosen by hand, then the wireless mic
// where suggested (the receivers' box), patches the console to follow (the
// plan goes back with its count and token and lands on the simulator),
// undoes the mic's move, and moves the vocal mic to another socket with
// the socket picker, sees the re-patch waiting on the floorplan still
// follow where it came from after a reload and puts it back, then unplugs
// it and puts it back, and moves it onto a taken socket, which is said to
// be shared, and undoes that. The band file on disk follows each step; the
// inputs that need no cable are said as wireless or installed. Run by
// run.sh:
//   node cabling.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {STEP_MS, log, run, onEngine, visible, expectText, waitFor, checkPage} = require('./harness');

const BAND = `band: Solo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    role: vocals
    sources:
      - {name: Vox, kind: vocal-mic, phantom: true, channel: 1}
      - {name: Keys, kind: keyboard, stereo: true, channel: 2}
      - {name: Mic, kind: vocal-mic, wireless: true, channel: 3}
      - {name: Tracks, kind: keyboard, port: USB.1}
`;

function expect(cond, what) {
  if (!cond) throw new Error(what);
}

async function post(page, url, body) {
  return page.evaluate(async ({url, body}) => {
    const r = await fetch(url, {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)});
    return {status: r.status, json: await r.json()};
  }, {url, body});
}

async function main() {
  let refused = 0;
  const opts = {
    args: ['--read'],
    stage: true,
    band: BAND,
    expectConsole: (text) => /status of 422/.test(text),
    expectStatus: (r) => new URL(r.url()).pathname === '/api/stage/floorplan/cable' && r.status() === 422 && ++refused === 1,
  };
  await onEngine(opts, async ({admin, page, stageDir}) => {
    // A source's socket as the band file on disk holds it (block or flow style).
    const port = (name) => {
      let cur = '';
      for (const line of fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8').split('\n')) {
        if (/\{\s*name: /.test(line)) {
          const fp = /port: ([^,}]+)/.exec(line);
          if (/\{\s*name: ([^,}]+)/.exec(line)[1].trim() === name) return fp ? fp[1].trim().replace(/^"(.*)"$/, '$1') : '';
          continue;
        }
        const n = /^\s*(?:- )?name: (.+)$/.exec(line);
        if (n) cur = n[1].trim();
        const p = /^\s*port: (.+)$/.exec(line);
        if (p && cur === name) return p[1].trim().replace(/^"(.*)"$/, '$1');
      }
      return '';
    };
    await page.goto(new URL('floorplan.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    for (const [url, body] of [
      ['/api/floorplans', {name: 'Hall'}],
      ['/api/stage/floorplan/drop', {label: 'Left', port: 'A', chain: 1, model: 'SD8', first: 1, last: 8}],
      ['/api/stage/floorplan/drop', {label: 'RX', port: 'A', chain: 2, model: 'SD8', first: 9, last: 16, use: 'wireless'}],
      // The boxes plugged everything in by themselves: the vocal mic is
      // set on the console's socket 1 by hand, the others taken out again.
      ['/api/stage/sockets', {moves: {Ana: {Vox: 'LCL.1', Keys: '', Mic: ''}}}],
    ]) {
      const r = await post(page, url, body);
      expect(r.status === 200, `${url} answered ${r.status}: ${JSON.stringify(r.json)}`);
    }
    await page.reload({waitUntil: 'load'});
    await expectText(page.locator('#players [data-cabled]').filter({hasText: 'Mic'}), 'plug into RX',
      'the wireless mic\'s suggestion, by the box\'s name');

    await expectText(page.locator('#players label.input').filter({hasText: 'Tracks'}), 'installed',
      'an input on the computer\'s USB, said as installed');
    await expectText(page.locator('#players label.input').filter({hasText: 'Mic'}), 'wireless', 'the wireless mic');
    await page.getByRole('button', {name: 'Cables for Ana'}).click();
    const panel = page.getByRole('region', {name: 'Cables for Ana'});
    await visible(panel, 'the player\'s cables');
    await checkPage(page, 'the floorplan with a player\'s cables open');

    await panel.getByRole('button', {name: 'Plug in where suggested'}).click();
    await expectText(panel.locator('p[role=alert]'),
      'put Ana on the stage plot first, with the room\'s stage area drawn in Edit floorplan, or choose a stage box',
      'a suggestion with no place for Ana');
    expect(port('Keys') === '' && port('Mic') === '',
      `the refused suggestion plugged something in:\n${fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8')}`);
    log('where suggested refused without Ana on the stage plot');

    await panel.getByLabel('Choose Keys').check();
    await panel.locator('#cable-drop').selectOption({label: 'Left'});
    await panel.getByRole('button', {name: 'Plug them in there'}).click();
    await expectText(panel.locator('ul.moves li'), 'Keys: not plugged in \u2192 Left \u00b7 sockets 1 and 2', 'the keys to Left');
    expect(port('Keys') === 'A.1-2', `the keys on ${port('Keys')}`);
    log('the ticked keys to the box chosen');

    await panel.getByRole('button', {name: 'Plug in where suggested'}).click();
    await expectText(panel.locator('ul.moves li'), 'Mic: not plugged in \u2192 RX \u00b7 socket 1', 'the mic where suggested');
    expect(port('Mic') === 'A.9', `the mic on ${port('Mic')}`);
    log('the wireless mic on the receivers\' box');

    const repatch = panel.getByRole('region', {name: 'Console re-patch'});
    await expectText(repatch.locator('li'), 'Channel 3 (Mic) \u2190 stage box A, input 9', 'the mic\'s patch line');
    await repatch.getByRole('button', {name: 'Patch the console'}).click();
    await expectText(repatch.locator('p[role=status]'), 'The console follows the sockets now', 'the re-patch');
    await waitFor(page, async () => {
      const r = await fetch('/api/stage/floorplan/repatch');
      const plan = await r.json();
      return r.status === 200 && plan.changes.length === 0;
    }, null, 'an empty re-patch plan');
    log('the console follows the sockets');

    await panel.getByRole('button', {name: 'Undo'}).click();
    await expectText(panel.locator('ul.moves li'), 'Mic: RX \u00b7 socket 1 \u2192 not plugged in', 'the mic put back');
    expect(port('Mic') === '', `the mic on ${port('Mic')} after the undo`);
    log('the mic\'s move undone');

    await panel.getByRole('button', {name: 'Another socket for Vox'}).click();
    await panel.locator('.socket-picker li[data-port="LCL.5"] button').click();
    await expectText(panel.locator('ul.moves li'), 'socket 5', 'the move previewed');
    expect(port('Vox') === 'LCL.1', 'the preview moved the vocal mic');
    await panel.getByRole('button', {name: 'Move it'}).click();
    await visible(panel.getByRole('button', {name: 'Undo'}), 'the move made, with its Undo');
    expect(port('Vox') === 'LCL.5', `the vocal mic on ${port('Vox')}`);
    // Read again, the page still knows where the vocal mic came from, so
    // the plan it asks for carries its 48 V and gain over.
    await page.reload({waitUntil: 'load'});
    const asked = page.waitForRequest((r) => new URL(r.url()).pathname === '/api/stage/floorplan/repatch', {timeout: STEP_MS});
    await page.getByRole('button', {name: 'Show the console re-patch'}).click();
    const follow = new URL((await asked).url()).searchParams.get('follow');
    expect(follow === 'LCL.5:LCL.1', `the re-patch asked to follow ${JSON.stringify(follow)}`);
    await expectText(page.locator('#repatch-offer li'), 'Channel 1 (Vox)', 'the re-patch waiting on the floorplan');
    // Put back by hand with the picker.
    await page.getByRole('button', {name: 'Cables for Ana'}).click();
    await panel.getByRole('button', {name: 'Another socket for Vox'}).click();
    await panel.locator('.socket-picker li[data-port="LCL.1"] button').click();
    await panel.getByRole('button', {name: 'Move it'}).click();
    await visible(panel.getByRole('button', {name: 'Undo'}), 'the move back made, with its Undo');
    await expectText(panel.locator('ul.moves li'), /socket 5 \u2192 .*socket 1$/, 'the vocal mic put back');
    expect(port('Vox') === 'LCL.1', `the vocal mic on ${port('Vox')} after the undo`);
    log('the vocal mic moved with the socket picker and put back');

    await panel.getByRole('button', {name: 'Unplug Vox'}).click();
    await expectText(panel.locator('ul.moves li'), /socket 1 \u2192 not plugged in$/, 'the unplug previewed');
    expect(port('Vox') === 'LCL.1', 'the preview unplugged the vocal mic');
    await panel.getByRole('button', {name: 'Move it'}).click();
    await visible(panel.getByRole('button', {name: 'Undo'}), 'the unplug made, with its Undo');
    expect(port('Vox') === '', `the vocal mic on ${port('Vox')} after the unplug`);
    await panel.getByRole('button', {name: 'Undo'}).click();
    await expectText(panel.locator('ul.moves li'), /not plugged in \u2192 .*socket 1$/, 'the vocal mic plugged in again');
    expect(port('Vox') === 'LCL.1', `the vocal mic on ${port('Vox')} after the undo`);
    log('the vocal mic unplugged and put back');

    // Onto the keys' socket: the move is made, and the shared socket said
    // where the move is and beside the boxes, as the engine words it.
    await panel.getByRole('button', {name: 'Another socket for Vox'}).click();
    await panel.locator('.socket-picker li[data-port="A.1"] button').click();
    await panel.getByRole('button', {name: 'Move it'}).click();
    await expectText(panel.locator('ul.moves li'), 'Still shared: Vox and Keys are both on Left socket 1', 'the shared socket');
    await expectText(page.locator('#box-notes li'), 'Vox and Keys are both on Left socket 1', 'the shared socket beside the boxes');
    await panel.getByRole('button', {name: 'Undo'}).click();
    await expectText(panel.locator('ul.moves li'), /Left socket 1 \u2192 .*socket 1$/, 'the vocal mic back on the console');
    expect(port('Vox') === 'LCL.1', `the vocal mic on ${port('Vox')} after the last undo`);
    log('a move onto a taken socket says it is shared, and is undone');
  });
}

run('webui_browser_cabling', main);
