// The harness itself when the engine stalls mid-test (stopped, alive, its
// port open): a read it doesn't answer fails at its own step, saying which,
// where a stalled talkback run waited for the whole test's give-up. Both the
// harness's read of a page's JSON and a read asked again until it holds,
// whatever it asks, end so; the engine answers again once it goes on.
// Run by run.sh:
//   node stepstall.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, onEngine, visible, until, readJSON} = require('./harness');

// Short steps here: the failure's wait is what is checked, not its length.
const STALL_MS = 3000;

run('webui_browser_stepstall', async () => {
  await onEngine({}, async ({admin, page, engine}) => {
    await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await visible(page.locator('nav'), 'the navigation');
    await readJSON(page, '/api/health', 'the health before the stall');

    const failures = [];
    const stalled = Date.now();
    engine.child.kill('SIGSTOP');
    try {
      for (const [step, said] of [
        [() => readJSON(page, '/api/health', 'the health while the engine stalls', {ms: STALL_MS}),
          'the health while the engine stalls: no answer to GET /api/health within 3 s'],
        // A read of a test's own, with no limit of its own.
        [() => until(() => page.evaluate(async () => (await fetch('/api/health')).json()), () => true,
          'a read asked again while the engine stalls', {ms: STALL_MS}),
        'a read asked again while the engine stalls: no answer within 3 s'],
      ]) {
        let failure = null;
        await step().catch((err) => { failure = err; });
        if (!failure) failures.push(`answered while the engine was stopped (expected "${said}")`);
        else if (failure.message !== said) failures.push(`failed saying "${failure.message}", not "${said}"`);
      }
    } finally {
      engine.child.kill('SIGCONT');
    }
    if (failures.length) throw new Error(failures.join('\n'));
    const took = (Date.now() - stalled) / 1000;
    // Two steps of 3 s each, on a busy machine: far from the 60 s of a step.
    if (took > 30) throw new Error(`the stalled reads took ${took.toFixed(1)} s to fail`);
    log(`two reads of a stalled engine failed at their steps, in ${took.toFixed(1)} s`);

    await readJSON(page, '/api/health', 'the health once the engine goes on');
    log('the engine answers again');
  });
});
