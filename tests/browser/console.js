// The console set-up page in a real browser: starts tovanel-engine on the
// console simulator with a band file of two inputs, waits for the first
// full read, loads console.html in the system Chromium, headless, and works
// it as a sound tech would: the plan names the inputs and powers the vocal mic,
// a stale review (the right count, another plan's token) is refused with
// the fresh plan, the set-up is applied as one journal entry, and the
// console then matches the band file: its EQ at 250 Hz held on the
// console's own step, and the EQ model it lacks (PEQ) said once as a note,
// before and after, never planned. Run by run.sh:
//   node console.js ENGINE TESTSERVER WORKDIR

'use strict';

const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor, checkPage} = require('./harness');

const BAND = `band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    sources:
      - name: Lead Vox
        kind: vocal-mic
        phantom: true
        port: LCL.3
        channel: 3
        settings: [{set: eq/mdl, to: PEQ}, {set: eq/1f, to: 250}, {set: eq/1g, to: -2}]
  - name: Bo
    sources:
      - {name: Bass, kind: di, port: LCL.4, channel: 4}
`;

async function main() {
  let stale = 0;
  const opts = {
    args: ['--read'],
    stage: true,
    band: BAND,
    expectConsole: (text) => /status of 409/.test(text),
    expectStatus: (r) => r.status() === 409 && new URL(r.url()).pathname === '/api/stage/console' && ++stale === 1,
  };
  await onEngine(opts, async ({admin, page}) => {
    await page.goto(new URL('console.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    if ((await page.title()) !== 'Console set-up · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
    await visible(page.locator('details[data-kind="name"]'), 'the name step');
    await expectText(page.locator('details[data-kind="name"] summary'), 'Name 2 channels', 'the name summary');
    await expectText(page.locator('details[data-kind="phantom"] summary'), 'Turn phantom power on for 1 input', 'the phantom step');
    const peq = 'Lead Vox asks for PEQ as its EQ model, which the console doesn\'t have (it has STD, SOUL, E88, E84, F110, ' +
      'PULSAR or MACH4), so it stays STD: choose one of those in its settings in the band file.';
    const notesSay = async (what) => {
      const notes = await page.locator('#cs-notes li').allTextContents();
      if (notes.filter((n) => n === peq).length !== 1) throw new Error(`${what}: the notes ${JSON.stringify(notes)}`);
    };
    await expectText(page.locator('#cs-notes'), peq, 'the EQ model the console lacks');
    await notesSay('the plan');
    const plan = await page.evaluate(async () => (await fetch('/api/stage/console')).json());
    if (plan.changes.some((c) => c.path === '/ch/3/eq/mdl')) throw new Error(`PEQ planned: ${JSON.stringify(plan.changes)}`);
    if (!plan.token || !Array.isArray(plan.changes) || plan.changes.length === 0) {
      throw new Error(`plan ${JSON.stringify(plan)}`);
    }
    log(`plan: ${plan.changes.length} changes in ${plan.steps.map((s) => s.kind).join(', ')}`);

    const refused = await page.evaluate(async (n) => {
      const r = await fetch('/api/stage/console', {method: 'POST', headers: {'Content-Type': 'application/json'},
        body: JSON.stringify({expect: n, token: '000000000000'})});
      return {status: r.status, json: await r.json()};
    }, plan.changes.length);
    if (refused.status !== 409 ||
        refused.json.error !== 'the console or band file changed since you looked: review the changes again' ||
        !refused.json.plan || refused.json.plan.token !== plan.token) {
      throw new Error(`stale apply answered ${refused.status} ${JSON.stringify(refused.json)}`);
    }
    log('a plan of the same size with another token is refused with the fresh plan');

    await page.getByRole('button', {name: 'Set up the console'}).click();
    await expectText(page.locator('#cs-result'), 'Done: set up the console for the band', 'the apply');
    let after = null;
    for (let i = 0; i < 100; i++) {
      after = await page.evaluate(async () => (await fetch('/api/stage/console')).json());
      if (after.changes.length === 0) break;
      await page.waitForTimeout(100);
    }
    if (after.changes.length !== 0 || after.steps.length !== 0) throw new Error(`after apply: ${JSON.stringify(after)}`);
    await page.getByRole('button', {name: 'Look again'}).click();
    await waitFor(page, () => !document.querySelector('#cs-empty').hidden, null, 'the console matches');
    await notesSay('after the set-up');
    await checkPage(page, 'the set-up once the console matches');
    await page.screenshot({path: path.join(workDir, 'console.png'), fullPage: true});
    log('applied; the console matches the band file');
  });
}

run('webui_browser_console', main);
