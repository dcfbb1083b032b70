// What every browser test in this folder shares: new page tests use this
// module rather than their own copies. It starts and stops webui_testserver,
// launches the system Chromium headless in a throw-away profile, keeps a page
// on the engine, waits for what a person would see, and ends the script with
// its verdict. A script is run by run.sh as
//   node SCRIPT.js WEBUI_TESTSERVER WORKDIR
// and calls run() with its CTest name and its main function.

'use strict';

const {spawn} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const {chromium} = require('playwright-core');

const [serverBin, workDir] = process.argv.slice(2);
const executablePath = process.env.TOVANEL_CHROMIUM || '/usr/bin/chromium';

// Generous limits: a loaded 2-core machine running a sanitizer build.
const STEP_MS = 60_000;
const WHOLE_MS = 300_000;

const started = Date.now();
let testName = path.basename(process.argv[1] || 'browser', '.js');
function log(...args) {
  console.log(`${testName}: ${((Date.now() - started) / 1000).toFixed(1)} s:`, ...args);
}

// Starts the test server with ARGS; its `ready` resolves with the address
// line the server prints first.
function startServer(args) {
  const child = spawn(serverBin, args, {stdio: ['pipe', 'pipe', 'inherit']});
  const ready = new Promise((resolve, reject) => {
    const lines = readline.createInterface({input: child.stdout});
    lines.once('line', (line) => {
      try {
        resolve(JSON.parse(line));
      } catch (err) {
        reject(new Error(`test server said ${JSON.stringify(line)}: ${err.message}`));
      }
    });
    child.once('exit', (code, sig) => reject(new Error(`test server ended early (code ${code}, signal ${sig})`)));
    child.once('error', reject);
  });
  const exited = new Promise((resolve) => child.once('exit', (code, sig) => resolve({code, sig})));
  return {child, ready, exited};
}

// Closing its standard input stops the server; it must end cleanly (a
// sanitizer report makes the exit code non-zero).
async function stopServer(server) {
  if (server.child.exitCode !== null || server.child.signalCode !== null) return server.exited;
  server.child.stdin.end();
  let timer;
  const limit = new Promise((resolve) => {
    timer = setTimeout(() => {
      log('test server did not stop in 60 s; killing it');
      server.child.kill('SIGKILL');
      resolve(null);
    }, 60_000);
  });
  const result = await Promise.race([server.exited, limit]);
  clearTimeout(timer);
  return result || server.exited;
}

// Stops the server and adds to PROBLEMS when it did not end cleanly; said
// as well as any failure before it, which it does not replace.
async function stopServerChecked(server, problems, what = 'the test server') {
  const end = await stopServer(server);
  if (end && (end.code !== 0 || end.sig)) {
    log(`${what} ended with code ${end.code}, signal ${end.sig}`);
    problems.push(`${what} did not end cleanly`);
  }
}

// The system Chromium, headless, in a profile of its own; close() ends it
// and removes the profile.
async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tovanel-chromium-'));
  let browser;
  try {
    browser = await chromium.launchPersistentContext(profile, {
      executablePath,
      headless: true,
      timeout: STEP_MS,
      args: [
        '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
      ],
    });
  } catch (err) {
    fs.rmSync(profile, {recursive: true, force: true});
    throw err;
  }
  browser.setDefaultTimeout(STEP_MS);
  const page = browser.pages()[0] || (await browser.newPage());
  const close = async () => {
    await browser.close().catch((err) => log(`closing Chromium: ${err.message}`));
    fs.rmSync(profile, {recursive: true, force: true});
  };
  return {browser, page, close};
}

// Nothing but the engine at BASE (a URL): any other request is refused and
// added to PROBLEMS.
async function keepOnEngine(page, base, problems) {
  await page.route('**/*', (route) => {
    const u = new URL(route.request().url());
    if (u.host !== base.host) {
      problems.push(`request off the engine: ${u.href}`);
      return route.abort();
    }
    return route.continue();
  });
}

async function visible(locator, what) {
  await locator.first().waitFor({state: 'visible', timeout: STEP_MS}).catch(() => {
    throw new Error(`${what}: not shown`);
  });
}

async function expectText(locator, text, what) {
  try {
    await locator.filter({hasText: text}).first().waitFor({state: 'visible', timeout: STEP_MS});
  } catch (err) {
    const seen = await locator.allTextContents().catch(() => []);
    throw new Error(`${what}: no ${JSON.stringify(text)} in ${JSON.stringify(seen.slice(0, 10))}`);
  }
}

async function waitFor(page, fn, arg, what) {
  try {
    await page.waitForFunction(fn, arg, {timeout: STEP_MS, polling: 100});
  } catch (err) {
    throw new Error(`${what}: ${err.message.split('\n')[0]}`);
  }
}

// Runs BODY against a test server started with opts.args, from a page of
// Chromium kept on the engine. With opts.stage the server gets a fresh stage
// folder (--stage DIR), and with opts.band also the band file DIR/band.yaml
// holding that text (--band). The page's errors, console errors, failed
// requests and answers of 400 and up go into the problems, except what the
// test expects: opts.expectStatus(response), opts.expectConsole(text) and
// opts.expectFailed(request) answer true for those (a cut event stream is
// always expected). BODY gets
// {admin, base, ready, browser, page, problems, stageDir}; at the end the
// browser and the server are stopped, the folder removed, and the problems
// thrown (added to BODY's own failure when it throws).
async function onEngine(opts, body) {
  const stageDir = opts.stage ? fs.mkdtempSync(path.join(os.tmpdir(), 'tovanel-stage-')) : '';
  const args = [...(opts.args || [])];
  if (stageDir) {
    args.push('--stage', stageDir);
    if (opts.band !== undefined) {
      const band = path.join(stageDir, 'band.yaml');
      fs.writeFileSync(band, opts.band);
      args.push('--band', band);
    }
  }
  const server = startServer(args);
  let chromium;
  const problems = [];
  try {
    const ready = await server.ready;
    const {admin} = ready;
    const base = new URL(admin);
    if (base.hostname !== '127.0.0.1') throw new Error(`not on loopback: ${admin}`);
    log(`engine at ${admin}`);

    chromium = await launchBrowser();
    const {browser, page} = chromium;
    page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
    page.on('console', (m) => {
      if (m.type() === 'error' && !(opts.expectConsole && opts.expectConsole(m.text()))) {
        problems.push(`console error: ${m.text()}`);
      }
    });
    page.on('requestfailed', (r) => {
      // The event stream is cut when a page is left.
      if (r.url().endsWith('/api/events') || (opts.expectFailed && opts.expectFailed(r))) return;
      problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`);
    });
    page.on('response', (r) => {
      if (r.status() >= 400 && !(opts.expectStatus && opts.expectStatus(r))) {
        problems.push(`HTTP ${r.status()} for ${r.url()}`);
      }
    });
    await keepOnEngine(page, base, problems);
    await body({admin, base, ready, browser, page, problems, stageDir});
  } catch (err) {
    // What went wrong on the page before the failure often says why.
    if (problems.length) err.message += `\nbefore that: ${problems.join('\n')}`;
    throw err;
  } finally {
    if (chromium) await chromium.close();
    await stopServerChecked(server, problems);
    if (stageDir) fs.rmSync(stageDir, {recursive: true, force: true});
  }
  if (problems.length) throw new Error(problems.join('\n'));
}

// Runs MAIN under the whole-test limit and ends the process with the
// verdict, whatever handles may still be open. NAME heads every log line.
function run(name, main) {
  testName = name;
  setTimeout(() => {
    log(`gave up after ${WHOLE_MS / 1000} s`);
    process.exit(1);
  }, WHOLE_MS).unref();
  main().then(
    () => {
      log('passed');
      process.exit(0);
    },
    (err) => {
      console.error(`${name}: FAILED:`, err.message);
      process.exit(1);
    },
  );
}

module.exports = {
  serverBin, workDir, STEP_MS, WHOLE_MS,
  log, run, startServer, stopServer, stopServerChecked, launchBrowser, keepOnEngine, onEngine,
  visible, expectText, waitFor,
};
