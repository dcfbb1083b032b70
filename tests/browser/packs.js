// The Monitor packs page in a real browser: starts tovanel-engine on the
// console simulator with a band file of two players without a monitor,
// waits for the first full read, sends every matrix out of a local output
// on the simulator (so the only free mixes already go out of a socket),
// and in the system Chromium, headless: opens Monitor packs from the
// navigation, sees both players' new mixes, has a same-size plan under
// another token refused with the fresh plan, applies the plan shown, says
// yes to the patched-outputs question, and finds the changes applied as
// one journal entry and both mixes live on the simulator, takes it back
// with the result's Undo and sets it up again, then steps Ana's
// mix with More me and undoes it. The page fits a
// 390 px phone and passes axe-core. Run by run.sh:
//   node packs.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, onEngine, expectText, waitFor, checkPage, oscMessage, sendOSC, LCL_DUO: BAND, navLink} = require('./harness');

const STALE = 'the console or band file changed since you looked: review the changes again';

async function getJSON(page, url) {
  return page.evaluate(async (u) => (await fetch(u)).json(), url);
}

async function main() {
  let refusals = 0;
  const opts = {
    args: ['--read'],
    stage: true,
    band: BAND,
    expectConsole: (text) => /status of 409/.test(text),
    // The patched-outputs question and the stale token: two refusals.
    expectStatus: (r) => r.status() === 409 && new URL(r.url()).pathname === '/api/stage/monitors' && ++refusals <= 2,
  };
  await onEngine(opts, async ({admin, page, ready}) => {
    const patch = [];
    for (let n = 1; n <= 8; n++) {
      // A matrix is a stereo pair of signals: matrix n's left one is 2n-1.
      patch.push(oscMessage(`/io/out/LCL/${n}/grp`, 'MTX'), oscMessage(`/io/out/LCL/${n}/in`, 2 * n - 1));
    }
    await sendOSC(ready.osc, patch);
    await page.goto(new URL('linecheck.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    let plan = null;
    for (let i = 0; i < 100; i++) {
      plan = await getJSON(page, '/api/stage/monitors');
      if (plan.patched && plan.patched.length === 2) break;
      await page.waitForTimeout(100);
    }
    if (!plan.patched || plan.patched.length !== 2) {
      const bay = await getJSON(page, '/api/stage/patchbay');
      throw new Error(`the plan after the patch: ${JSON.stringify(plan)}\noutputs: ${JSON.stringify(bay.patch.outputs)}`);
    }
    log(`both new mixes go out of a socket: ${plan.patched.join(' ')}`);

    await (await navLink(page, 'Monitor packs')).click();
    await page.waitForURL(/packs\.html$/, {timeout: STEP_MS});
    await waitFor(page, () => document.querySelectorAll('#mm-mixes .card').length === 2, null, 'two mixes planned');
    await expectText(page.locator('#mm-summary'), 'no mix yet: Ana, Bo', 'who has no mix');
    await expectText(page.locator('#mm-patched-ask'), 'already go out of a socket', 'the question in the plan');
    await checkPage(page, 'Monitor packs');

    const n = plan.changes.length;
    const stale = await page.evaluate(async (body) => {
      const r = await fetch('/api/stage/monitors', {method: 'POST', headers: {'Content-Type': 'application/json'},
        body: JSON.stringify(body)});
      return {status: r.status, json: await r.json()};
    }, {expect: n, token: '000000000000', patched_ok: true});
    if (stale.status !== 409 || stale.json.error !== STALE || stale.json.plan.token !== plan.token) {
      throw new Error(`a same-size plan under another token answered ${stale.status} ${JSON.stringify(stale.json)}`);
    }
    log('a same-size plan nobody reviewed is refused with the fresh plan');

    await page.getByRole('button', {name: /^Set up the mixes/}).click();
    await expectText(page.locator('#mm-ask-title'), 'These outputs already go out of a socket', 'the patched question');
    const applied = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/stage/monitors' &&
      r.request().method() === 'POST' && r.status() === 200, {timeout: STEP_MS});
    await page.getByRole('button', {name: 'Set them up anyway'}).click();
    const answer = await (await applied).json();
    if (!answer.ok || !answer.entry || answer.entry.reason !== 'starting monitor mixes' || answer.plan.token !== plan.token) {
      throw new Error(`the apply answered ${JSON.stringify(answer)}`);
    }
    await expectText(page.locator('#mm-result'), `Applied: ${n} change`, 'the apply');
    await expectText(page.locator('#mm-result'), 'as one journal entry (starting monitor mixes)', 'one entry');
    let again = null;
    for (let i = 0; i < 50; i++) {
      again = await getJSON(page, '/api/stage/monitors');
      if (again.have === 2) break;
      await page.waitForTimeout(100);
    }
    if (again.have !== 2 || again.missing.length) throw new Error(`after the apply: ${JSON.stringify(again)}`);
    log(`starting mixes applied: ${n} changes, both players' mixes live`);

    // The whole set-up taken back from where it was made, then made again
    // for the step below.
    await page.locator('#mm-result').getByRole('button', {name: 'Undo'}).click();
    await expectText(page.locator('#mm-result'), 'Undone: starting monitor mixes', 'the set-up undone');
    for (let i = 0; i < 50; i++) {
      again = await getJSON(page, '/api/stage/monitors');
      if (again.have === 0) break;
      await page.waitForTimeout(100);
    }
    if (again.have !== 0) throw new Error(`after the undo: ${JSON.stringify(again)}`);
    const redo = await page.evaluate(async (body) => {
      const r = await fetch('/api/stage/monitors', {method: 'POST', headers: {'Content-Type': 'application/json'},
        body: JSON.stringify(body)});
      return {status: r.status, json: await r.json()};
    }, {expect: again.changes.length, token: again.token, patched_ok: true});
    if (redo.status !== 200 || !redo.json.entry) throw new Error(`set up again: ${redo.status} ${JSON.stringify(redo.json)}`);
    log('the set-up undone in one step and made again');

    // Ana's live mix offers More me: one step from this page, and its Undo.
    await page.reload({waitUntil: 'load'});
    const stepped = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/stage/rebalance/mix', {timeout: STEP_MS});
    await page.getByRole('button', {name: 'More me for Ana'}).click();
    const res = await stepped;
    const more = await res.json();
    if (res.status() !== 200 || !more.ok || JSON.parse(res.request().postData()).from !== 'packs') {
      throw new Error(`More me answered ${res.status()} ${JSON.stringify(more)}`);
    }
    await expectText(page.locator('#pk-result'), more.entry ? more.words : `Ana: ${more.words}`, 'the step\'s words');
    if (more.entry) {
      await page.locator('#pk-result').getByRole('button', {name: 'Undo'}).click();
      await expectText(page.locator('#pk-result'), 'Undone:', 'the step undone');
    }
    log(`More me on Ana's pack: ${more.words}`);
  });
}

run('webui_browser_packs', main);
