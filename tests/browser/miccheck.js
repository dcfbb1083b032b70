// The Mic Check page in a real browser: starts tovanel-engine on the
// console simulator with its meters, the events edition and a band file of
// two inputs whose channels carry nothing yet, and walks it as the sound
// person would: the page is reached from the navigation, listening on Vox
// switches auto gain on, the simulator's signal then appears on the Bass's
// channel and the page says Vox was heard there instead; Swap them follows
// the plug (the setup and the console change), the page listens again on
// Vox's channel, hears it twice and sets its gain (the console's line
// check then holds the new gain); the Last swap card is shown and its undo
// puts the setup back. Run by run.sh:
//   node miccheck.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, onEngine, visible, expectText, until, checkPage, oscMessage, sendOSC, LCL_DUO} = require('./harness');

async function json(page, base, route) {
  return (await page.request.get(new URL(route, base).href)).json();
}

async function main() {
  await onEngine({
    args: ['--read'],
    band: LCL_DUO,
    config: ['ui:', '  edition: events'],
  }, async ({base, page, ready}) => {
    // Both channels unplugged, then named: silent until the test plugs one
    // in. Unplugged first, so neither carries a named source for a moment.
    const set = {'/ch/1/in/conn/grp': 'OFF', '/ch/2/in/conn/grp': 'OFF', '/ch/1/name': 'Vox', '/ch/2/name': 'Bass'};
    await sendOSC(ready.osc, Object.entries(set).map(([p, v]) => oscMessage(p, v)));
    // The checks below pass on the console as it started too: first the
    // engine reads back what was set.
    await until(() => json(page, base, '/api/state/values'),
      (v) => Object.entries(set).every(([p, want]) => v[p] === want), 'the channels as set, read back');
    await until(() => json(page, base, '/api/event/check'),
      (v) => v.meters === true && v.items.length === 2 && !v.items[0].patched && !v.items[1].patched, 'both channels unplugged');
    // Quiet since: held peaks run out.
    await until(() => json(page, base, '/api/stage/meters'),
      (m) => m.live && m.channels && m.channels[0].p < -60 && m.channels[1].p < -60, 'both channels quiet');

    await page.goto(new URL('index.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
    await expectText(page.locator('#edition-home .home-unit', {hasText: 'Mic Check'}), '0/2 checked', 'the Mic Check light');
    const inNav = page.locator('nav .nav-group').filter({has: page.locator('.nav-head', {hasText: /^Live$/})}).locator('a', {hasText: /^Mic Check$/});
    if ((await inNav.count()) !== 1) throw new Error('no Mic Check in the Live group');
    await page.locator('#edition-home').getByRole('link', {name: 'Mic Check'}).click();
    await page.waitForURL(/miccheck\.html$/, {timeout: STEP_MS});
    if ((await page.title()) !== 'Mic Check · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
    await expectText(page.locator('#mc-name'), 'Vox', 'the first input');
    await expectText(page.locator('#mc-prompt'), 'Sing or talk into Ana\'s mic', 'its line');
    await expectText(page.locator('#mc-target'), 'Speech level: peaks near -18 dBFS', 'the speech level');
    await checkPage(page, 'the Mic Check');

    await page.getByRole('button', {name: 'Start listening'}).click();
    await expectText(page.locator('#mc-result'), 'Listening', 'listening');
    const ag = await json(page, base, '/api/stage/linecheck/autogain');
    if (!ag.autogain.on) throw new Error('auto gain not switched on');
    log('listening on Vox, auto gain on');

    // Vox's plug sits in the Bass's socket: channel 2 answers.
    await sendOSC(ready.osc, [oscMessage('/ch/2/in/conn/grp', 'LCL'), oscMessage('/ch/2/in/conn/in', 2)]);
    await expectText(page.locator('#mc-wrong-text'), 'Heard on channel 2 instead', 'heard elsewhere');
    await checkPage(page, 'a mic heard elsewhere');
    await page.getByRole('button', {name: 'Swap them'}).click();
    const dlg = page.locator('dialog[open]');
    await expectText(dlg, 'Follow the plug?', 'the swap question');
    await expectText(dlg, 'Vox and Bass swap inputs (LCL.1 and LCL.2), to match the plugs. The setup and the console change to match.', 'its words');
    await dlg.getByRole('button', {name: 'Swap them', exact: true}).click();
    log('swapped');

    // Listening again on channel 1, which now carries LCL.2: heard twice, its gain set.
    await expectText(page.locator('#mc-result'), 'Vox: gain ', 'the gain set');
    const message = await page.locator('#mc-result').innerText();
    const to = Number(/→ (-?[0-9.]+) dB/.exec(message)[1]);
    const lc = await json(page, base, '/api/stage/linecheck');
    const vox = lc.linecheck.items.find((it) => it.name === 'Vox');
    if (vox.port !== 'LCL.2' || vox.gain_db !== to || !vox.heard) throw new Error(`Vox after the swap: ${JSON.stringify(vox)}`);
    log(`Vox heard on LCL.2, its gain set to ${to} dB`);

    await expectText(page.locator('#mc-swap-card'), 'Vox and Bass swap inputs', 'the Last swap card');
    await expectText(page.locator('#mc-swap-card'), 'The setup and the console follow the plugs.', 'its words');
    await checkPage(page, 'the Last swap card');
    await page.getByRole('button', {name: 'Undo the swap'}).click();
    await expectText(page.locator('#mc-result'), 'The swap is undone: the setup and the console are as they were', 'the undo');
    await until(() => json(page, base, '/api/event/check'), (v) => v.swap === null, 'the swap gone');
    const back = await json(page, base, '/api/event/check');
    if (back.items[0].port !== 'LCL.1' || back.items[1].port !== 'LCL.2') throw new Error(`after the undo: ${JSON.stringify(back.items)}`);
    if (await page.locator('#mc-swap-card').isVisible()) throw new Error('the Last swap card stayed');
    log('the swap undone');
  });
}

run('webui_browser_miccheck', main);
