// The harness itself when the engine is gone mid-test: a page that then
// finds nothing listening fails, and the failure says first that the engine
// ended by itself, when, how (a kill leaves no line in its log) and its last
// lines, where a loaded CI run once said only net::ERR_CONNECTION_REFUSED.
// Run by run.sh:
//   node engineend.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, onEngine, visible} = require('./harness');

run('webui_browser_engineend', async () => {
  let failure = null;
  try {
    await onEngine({
      // The page's reads while the engine is gone fail as this test means.
      expectFailed: (r) => r.failure()?.errorText === 'net::ERR_CONNECTION_REFUSED',
    }, async ({admin, page, engine}) => {
      await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
      await visible(page.locator('nav'), 'the navigation');
      // As the system's memory killer ends a process: no word in its log.
      engine.child.kill('SIGKILL');
      await engine.exited;
      await page.goto(new URL('phones.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    });
  } catch (err) {
    failure = err;
  }
  if (!failure) throw new Error('the Phones page opened on an engine that was gone');
  const said = failure.message;
  if (!/^the engine ended by itself at \d+\.\d s \(code null, signal SIGKILL\); its last lines:\n {2}time=/.test(said)) {
    throw new Error(`the failure doesn't say first that the engine ended, and how: ${said}`);
  }
  if (!said.includes('net::ERR_CONNECTION_REFUSED')) throw new Error(`the page's own failure is lost: ${said}`);
  log('a page refused after the engine was killed: the failure says the engine ended, when and how');
});
