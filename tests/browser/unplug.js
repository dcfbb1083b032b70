// A stage box unplugged while the web application is open, in a real
// browser: the simulator reports an SD16 and an SD8 on AES50 A (the kick
// on channel 1 comes in on the SD8's first input), tovanel-engine reads it
// with a band file that has both boxes, and the system Chromium, headless,
// keeps the Patch bay page open. The SD8 is unplugged through the
// simulator's own address: the attention strip and a toast say so, the
// clean-up is previewed and applied from the strip, the plan question
// follows by itself, the box is kept in the plan and that is undone and
// kept again; then the SD8 is plugged back in and its routing put back.
// Last, with nothing on the console taking the SD8 and only a socket's
// name of its own, it is unplugged again and the strip says so.
// Each of these is checked on a phone and a desk and by axe-core. No page
// error, no failed request. Run by run.sh:
//   node unplug.js ENGINE TESTSERVER WORKDIR

'use strict';

// The device watch's grace, short for the test: it must be in the
// environment before the harness copies it for the engine.
process.env.TOVANEL_DEVICE_GRACE = '1s';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {STEP_MS, log, run, onEngine, visible, expectText, waitFor, checkPage, sendOSC, askSim} = require('./harness');

const BAND = `band: Kit
stage: {width_m: 6, depth_m: 4}
stage_boxes:
  - {name: Stage, port: A, chain: 1, model: SD16}
  - {name: Drums, port: A, chain: 2, model: SD8}
musicians:
  - name: Dee
    sources:
      - {name: Kick, kind: instrument-mic, port: A.17, channel: 1}
`;

// An OSC message whose arguments are all texts.
function oscTexts(address, ...texts) {
  const pad = (t) => {
    const b = Buffer.from(t + '\0', 'utf8');
    return Buffer.concat([b, Buffer.alloc((4 - (b.length % 4)) % 4)]);
  };
  return Buffer.concat([pad(address), pad(',' + 's'.repeat(texts.length)), ...texts.map(pad)]);
}

// What the simulator shows for ADDRESS, asked on its OSC port: the text of
// its answer (the console answers a value with its text first).
async function ask(simAt, address) {
  const got = await askSim(simAt, address);
  if (!got) throw new Error(`the simulator did not answer ${address}`);
  return got.text;
}

// The socket channel 1 takes its input from, as "A.17".
async function channelOne(simAt) {
  return `${await ask(simAt, '/ch/1/in/conn/grp')}.${await ask(simAt, '/ch/1/in/conn/in')}`;
}

async function main() {
  const own = fs.mkdtempSync(path.join(os.tmpdir(), 'tovanel-unplug-'));
  const values = path.join(own, 'values.json');
  fs.writeFileSync(values, JSON.stringify({'/ch/1/in/conn/grp': 'A', '/ch/1/in/conn/in': 17}));
  const opts = {args: ['--read'], band: BAND, simArgs: ['-aes50', 'A=SD16,SD8', '-values', values]};
  try {
    await onEngine(opts, async ({admin, page, sim}) => {
      const simAt = (await sim.ready).osc;
      const strip = page.locator('#attention-unplug-A');
      const toast = page.locator('#toasts .toast');
      const dialog = page.locator('#unplug-dialog');

      const polled = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/stage/devices');
      await page.goto(new URL('patchbay.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
      await polled;
      if (await strip.count()) throw new Error('an item in the strip before anything was unplugged');
      if ((await channelOne(simAt)) !== 'A.17') throw new Error('channel 1 is not on the SD8\'s first input');

      await sendOSC(simAt, oscTexts('/$sim/unplug', 'A', '2'));
      await expectText(strip, 'Drums (SD8) isn\'t connected to AES50 A.', 'the strip');
      await expectText(strip, 'Its channels and outputs still point at it on the console. Clean up, with a preview and one Undo.', 'the strip');
      await expectText(toast, 'Drums (SD8) isn\'t connected to AES50 A.', 'the toast');
      await visible(toast.getByRole('button', {name: 'Clean up', exact: true}), 'the toast\'s action');
      await expectText(page.locator('#unplug-events li'), 'Drums (SD8) isn\'t connected to AES50 A.', 'the patch bay\'s list');
      log('unplugged: the strip, the toast and the patch bay say so');
      await checkPage(page, 'the page with the strip');

      await strip.getByRole('button', {name: 'Clean up…'}).click();
      await expectText(dialog.locator('h2'), 'Clean up the console?', 'the clean-up dialog');
      const apply = dialog.getByRole('button', {name: 'Clean up the console'});
      await waitFor(page, () => {
        const b = [...document.querySelectorAll('#unplug-buttons button')].find((x) => x.textContent === 'Clean up the console');
        return b && !b.disabled;
      }, null, 'the clean-up preview');
      await expectText(dialog.locator('h3'), 'What changes on the console', 'the clean-up dialog');
      await expectText(dialog.locator('.unplug-count'), 'on the console, with one Undo.', 'the clean-up dialog');
      await checkPage(page, 'the clean-up dialog');
      await apply.click();
      await expectText(toast, 'Cleaned up the console: Drums (SD8)', 'the clean-up toast');
      const cleaned = await channelOne(simAt);
      if (cleaned === 'A.17') throw new Error('channel 1 still takes the gone box\'s input');
      log('cleaned up');

      await expectText(dialog.locator('h2'), 'Remove Drums (SD8) from the plan too?', 'the plan question');
      await expectText(strip, 'Remove Drums (SD8) from the plan too?', 'the strip at the plan question');
      await dialog.getByRole('button', {name: 'Remove from the plan'}).click();
      await expectText(dialog.locator('h2'), 'The plan without Drums (SD8)', 'the layout');
      await expectText(dialog.locator('.unplug-person h3'), 'Dee', 'the layout\'s people');
      await expectText(dialog.locator('.unplug-count'), 'and the console change together, with one Undo.', 'the layout');
      await checkPage(page, 'the layout dialog');
      await dialog.getByRole('button', {name: 'Keep it in the plan instead'}).click();
      await expectText(dialog.locator('h2'), 'Remove Drums (SD8) from the plan too?', 'back at the plan question');

      await dialog.getByRole('button', {name: 'Keep it in the plan'}).click();
      await expectText(toast, 'Drums (SD8) stays in your plan, shown as not connected.', 'the keep toast');
      await waitFor(page, () => !document.getElementById('attention-unplug-A'), null, 'the strip after the keep');
      log('kept in the plan');

      await sendOSC(simAt, oscTexts('/$sim/aes50', 'A=SD16,SD8'));
      await visible(page.locator('#attention-unplug-A.info'), 'the strip after plugging back in');
      await expectText(strip, 'Put back what it had on the console: its channels, outputs, gains and names.', 'the strip');
      const putBack = async (check) => {
        await strip.getByRole('button', {name: 'Put its routing back…'}).click();
        await expectText(dialog.locator('h2'), 'Put its routing back?', 'the restore dialog');
        await waitFor(page, () => {
          const b = [...document.querySelectorAll('#unplug-buttons button')].find((x) => x.textContent === 'Put it back');
          return b && !b.disabled;
        }, null, 'the restore preview');
        await expectText(dialog.locator('h3'), 'What comes back on the console', 'the restore dialog');
        if (check) await checkPage(page, 'the restore dialog');
        await dialog.getByRole('button', {name: 'Put it back'}).click();
        await expectText(toast, 'Its routing is back', 'the restore toast');
        await waitFor(page, () => !document.getElementById('attention-unplug-A'), null, 'the strip after the restore');
        const now = await channelOne(simAt);
        if (now !== 'A.17') throw new Error(`channel 1 takes ${now}, not the box's input A.17`);
      };
      await putBack(true);
      log('plugged back in, its routing put back');

      await toast.filter({hasText: 'Its routing is back'}).getByRole('button', {name: 'Undo'}).click();
      await expectText(toast, 'Put back', 'the undo toast');
      await visible(page.locator('#attention-unplug-A.info'), 'the strip after the undo');
      if ((await channelOne(simAt)) !== cleaned) throw new Error('the undo left channel 1 on the box\'s input');
      log('the routing taken back by its undo');
      await putBack(false);
      const left = await page.evaluate(async () => (await (await fetch('/api/stage/devices')).json()).events);
      if (left !== null) throw new Error(`events still waiting: ${JSON.stringify(left)}`);
      log('and put back again');

      // Nothing takes the box now, only its first socket has a name of its
      // own: unplugged, the strip says only its sockets' settings go back.
      await sendOSC(simAt, oscTexts('/ch/1/in/conn/grp', 'OFF'));
      await sendOSC(simAt, oscTexts('/io/in/A/17/name', 'KICK'));
      await waitFor(page, async () => {
        const v = await (await fetch('/api/state/values')).json();
        return v['/io/in/A/17/name'] === 'KICK' && v['/ch/1/in/conn/grp'] === 'OFF';
      }, null, 'the engine reading the socket\'s name and channel 1 off the box');
      await sendOSC(simAt, oscTexts('/$sim/unplug', 'A', '2'));
      await expectText(strip, 'Nothing on the console takes it: only its sockets\' settings (gain, 48V, names) go back to the console\'s own. Clean up, with a preview and one Undo.',
        'the strip when only the sockets\' settings would change');
      if ((await strip.textContent()).includes('still point at it')) throw new Error('the strip says channels point at the box');
      await checkPage(page, 'the strip for a box nothing takes');
      log('unplugged with only socket settings to put back: the strip says so');
    });
  } finally {
    fs.rmSync(own, {recursive: true, force: true});
  }
}

run('webui_browser_unplug', main);
