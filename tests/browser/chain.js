// The Locks page and the signal chain page in a real browser: starts
// tovanel-engine on the console simulator, waits for the first full read,
// and works both pages as a sound tech would. A channel is locked on the
// Locks page (its reason typed with markup, which must stay text) and its
// chain shows "Locked:" with the reason; another channel is followed from
// the pickers, its fader pulled down through the question about how loud the
// main gets, the change undone, and the lock taken off again behind its
// covered switch. Both pages fit a 390 px phone and a 1440 px desk without
// sideways scroll and pass axe-core. Run by run.sh:
//   node chain.js ENGINE TESTSERVER WORKDIR

'use strict';

const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor, checkPage, navHere} = require('./harness');

const REASON = 'house <b>feed</b>';

async function api(page, method, url, body) {
  return page.evaluate(async ([m, u, b]) => {
    const init = {method: m, headers: {'Content-Type': 'application/json'}};
    if (b !== undefined) init.body = JSON.stringify(b);
    const res = await fetch(u, init);
    return {status: res.status, data: await res.json().catch(() => null)};
  }, [method, url, body]);
}

async function main() {
  // The drawings of effects are optional: a missing one is dropped.
  const opts = {args: ['--read'], expectStatus: (r) => r.status() === 404 && /\/effects\//.test(r.url())};
  await onEngine(opts, async ({admin, page}) => {
    // Channel 2 goes to the main at 0 dB, so muting it silences it there.
    await page.goto(new URL('locks.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    const routed = await api(page, 'POST', '/api/stage/apply', {reason: 'routing for the test', changes: [
      {path: '/ch/2/main/1/on', value: 1}, {path: '/ch/2/main/1/lvl', value: 0}, {path: '/ch/2/fdr', value: 0},
      {path: '/ch/2/mute', value: 0}, {path: '/main/1/fdr', value: 0}, {path: '/main/1/mute', value: 0}]});
    if (routed.status !== 200) throw new Error(`routing channel 2: ${JSON.stringify(routed)}`);

    // ---- Lock channel 1 on the Locks page ----
    if ((await page.title()) !== 'Locks · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
    await navHere(page, 'Locks', 'the navigation');
    await expectText(page.locator('#lk-list'), 'Nothing is locked', 'the empty list');
    await page.getByLabel('A channel or mix').check();
    if ((await page.locator('#lk-target').getAttribute('placeholder')) !== '/ch/40, /mtx/3, /bus/9') throw new Error('the hint');
    if (await page.locator('#lk-channel-box').isVisible()) throw new Error('"And the channel it feeds" shown for a channel');
    await page.getByLabel('Which').fill(' /ch/1 ');
    await page.getByLabel('Why').fill(REASON);
    await page.getByRole('button', {name: 'Lock', exact: true}).click();
    await expectText(page.locator('#lk-message'), 'Locked: channel 1', 'the locked message');
    const row = page.locator('.lk-row').filter({hasText: 'channel 1'});
    await expectText(row, REASON, 'the lock with its reason');
    // A reason typed with markup stays text: nothing of it became an element.
    if (await page.locator('#main b').count()) throw new Error('a reason became HTML on the Locks page');
    await checkPage(page, 'the Locks page');
    await page.screenshot({path: path.join(workDir, 'locks.png'), fullPage: true});
    log('locked channel 1');

    // ---- Its chain says so ----
    await page.goto(new URL('chain.html#from/ch.1', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await expectText(page.locator('#sc-view h2'), ': signal chain', 'the chain title');
    await expectText(page.locator('.sc-node[data-path="/ch/1"] .sc-locked'), 'Locked: channel 1: ' + REASON, 'the lock on the chain');
    if (await page.locator('#main b').count()) throw new Error('a reason became HTML on the chain');

    // ---- Follow another signal from the pickers ----
    await page.getByRole('button', {name: 'Pick a signal'}).or(page.getByRole('link', {name: 'Pick a signal'})).first().click();
    await expectText(page.locator('#sc-view h2'), 'Follow a signal', 'the pickers');
    await expectText(page.locator('#sc-view h2'), 'What feeds a mix', 'the destinations');
    await checkPage(page, 'the pickers');
    await page.locator('.sc-picks a[href="#from/ch.2"]').click();
    await expectText(page.locator('#sc-view h2'), ': signal chain', 'the chain of channel 2');
    const node = page.locator('.sc-node[data-path="/ch/2"]');
    await visible(node, 'channel 2 on its chain');
    if (await node.locator('.sc-locked').count()) throw new Error('channel 2 shows a lock');
    await expectText(page.locator('.sc-levels'), 'At ', 'the level at the main');
    await checkPage(page, 'the chain of channel 2');
    await page.setViewportSize({width: 390, height: 844});
    await page.screenshot({path: path.join(workDir, 'chain.png'), fullPage: true});
    await page.setViewportSize({width: 1440, height: 900});

    // ---- Pull its fader down through the question about the main ----
    const before = await api(page, 'GET', '/api/chain?from=ch.2');
    log(`channel 2 at the mains: ${JSON.stringify(before.data.chain.combined_db)}`);
    await node.locator('.sc-stage').filter({hasText: 'Fader'}).first().click();
    const sheet = page.locator('#sc-sheet');
    await visible(sheet, 'the controls sheet');
    await checkPage(page, 'the controls sheet');
    if ((await sheet.locator('button.sc-switch.red').first().getAttribute('aria-pressed')) !== 'false') {
      throw new Error('channel 2 starts muted');
    }
    // A person lets go of the fader at -20 dB.
    await sheet.getByLabel('Fader').evaluate((el) => {
      el.value = '-20';
      el.dispatchEvent(new Event('input', {bubbles: true}));
      el.dispatchEvent(new Event('change', {bubbles: true}));
    });
    await expectText(page.locator('#sc-ask-title'), ' fader to \u221220.0 dB', 'the impact question');
    await expectText(page.locator('#sc-ask-body'), 'This changes how loud ', 'the impact question');
    await expectText(page.locator('#sc-ask-body'), '\u221220.0 dB', 'the change at the main');
    await page.getByRole('button', {name: 'Apply', exact: true}).click();
    await expectText(page.locator('#sc-message'), ' fader to \u221220.0 dB (', 'the change made');
    await expectText(page.locator('.sc-node[data-path="/ch/2"] .sc-stage'), /[-\u2212]20\.0 dB/, 'the chain loaded again');
    log('pulled channel 2 down');

    await page.locator('#sc-message').getByRole('button', {name: 'Undo'}).click();
    await expectText(page.locator('#sc-message'), 'Undone', 'the undo');
    await waitFor(page, async () => {
      const r = await (await fetch('/api/chain?from=ch.2')).json();
      const st = r.chain.nodes.find((n) => n.path === '/ch/2').stages.find((x) => x.kind === 'fader');
      return st && Math.abs(st.db) < 0.05;
    }, null, 'channel 2 back at 0 dB');
    log('undone');

    // ---- Take the lock off ----
    await page.goto(new URL('locks.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await visible(row, 'the lock');
    await row.getByRole('switch').uncheck();
    await expectText(page.locator('#lk-dialog-title'), 'Unlock channel 1?', 'the confirmation');
    await expectText(page.locator('#lk-dialog-body'), REASON, 'the reason in the confirmation');
    await page.getByRole('button', {name: 'Unlock', exact: true}).click();
    await expectText(page.locator('#lk-list'), 'Nothing is locked', 'the lock gone');
    const list = await api(page, 'GET', '/api/locks');
    if (list.data.locks.length) throw new Error('the lock is still listed');
    await page.goto(new URL('chain.html#from/ch.1', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await expectText(page.locator('#sc-view h2'), ': signal chain', 'the chain of channel 1 again');
    if (await page.locator('.sc-locked').count()) throw new Error('channel 1 still shows a lock');
    log('unlocked');
  });
}

run('webui_browser_chain', main);
