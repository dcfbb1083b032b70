// The Settings page's problems where a person looks for them: starts
// tovanel-engine on the console simulator and works the page as a person
// would. Check with the listeners emptied and these pages moved to an
// address this computer lacks without a password: each problem that names
// a setting on the page stands beside that setting (its field marked and
// described by it), the one that names none stays in the Check box, which
// keeps the count and links to the others. With a password and the
// listeners back, Check and then Save say the address isn't this
// computer's beside admin.listen, and the file stays as it was. Then the
// file, changed outside the page to a listener on an address this computer
// lacks, and a restart: the engine comes back on the settings before, and
// the page says what was wrong, what to change and where what was saved is
// kept. Each state fits 390 px and 1440 px and passes axe-core.
// Run by run.sh:
//   node settingsproblems.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor, until, checkPage} = require('./harness');

// Requests the engine can't answer while it restarts: the page's event
// stream and its reads of the status.
const whileRestarting = (url) => /\/api\/(health|events|status)$/.test(new URL(url).pathname);
// No computer of the tests has an address in 203.0.113.0/24, kept for
// documentation.
const FOREIGN = '203.0.113.7';

async function main() {
  let restarting = false;
  const downWhileRestarting = (r) => restarting &&
    /^net::ERR_(ABORTED|CONNECTION_REFUSED|CONNECTION_RESET|EMPTY_RESPONSE)$/.test(r.failure()?.errorText || '');
  const opts = {
    fixedAdmin: true,
    expectFailed: (r) => (restarting && whileRestarting(r.url())) || downWhileRestarting(r),
    expectConsole: (text) => /Failed to load resource: (net::ERR_|the server responded with a status of (422|5\d\d))/.test(text),
    // The save refused, and what the engine can't answer while it restarts.
    expectStatus: (r) => (r.status() === 422 && new URL(r.url()).pathname === '/api/settings/save') ||
      (restarting && r.status() >= 500 && whileRestarting(r.url())),
  };
  await onEngine(opts, async ({admin, page, stageDir, engine}) => {
    const file = path.join(stageDir, 'config.yaml');
    const served = fs.readFileSync(file, 'utf8');
    const port = new URL(admin).port;
    await page.setViewportSize({width: 1440, height: 900});
    await page.goto(new URL('settings.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await visible(page.locator('#set-admin-listen'), 'the address of these pages');
    if (await page.locator('#refused').isVisible()) throw new Error('a refusal shown before any restart');
    const listeners = await page.locator('#set-listeners').inputValue();

    // Two problems of settings on the page, one of none.
    await page.locator('#set-admin-listen').fill(`${FOREIGN}:${port}`);
    await page.locator('#set-listeners').fill('');
    await page.getByRole('button', {name: 'Check', exact: true}).click();
    await expectText(page.locator('#verdict'), '2 changes, 2 problems', 'the check\'s count');
    const password = page.locator('#set-admin-password').locator('xpath=..').locator('.field-problem');
    await expectText(password, `admin.password (or a user with admin: true and a login) is required when admin.listen (${FOREIGN}:${port}) is not a loopback address`,
      'the password\'s problem beside it');
    const inBox = await page.locator('#problems li:not(.beside)').allTextContents();
    if (inBox.length !== 1 || inBox[0] !== 'at least one listener is required') {
      throw new Error(`the Check box lists ${JSON.stringify(inBox)}, not the problem of no field alone`);
    }
    await expectText(page.locator('#problems li.beside a'), 'admin.password', 'the link to the one beside its setting');
    const marks = await page.locator('#set-admin-password').evaluate((n) => ({
      invalid: n.getAttribute('aria-invalid'),
      said: (n.getAttribute('aria-describedby') || '').split(' ').map((id) => document.getElementById(id)?.textContent || ''),
    }));
    if (marks.invalid !== 'true' || !marks.said.some((t) => t.startsWith('admin.password (or a user'))) {
      throw new Error(`the password's field isn't marked and described by its problem: ${JSON.stringify(marks)}`);
    }
    await checkPage(page, 'problems beside their settings');
    await page.screenshot({path: path.join(workDir, 'settingsproblems-check.png'), fullPage: true});
    // The link takes the person to the setting.
    await page.locator('#problems li.beside a').click();
    await waitFor(page, () => document.activeElement && document.activeElement.id === 'set-admin-password', null,
      'the password\'s field focused');
    log('the problems beside their settings, the one of no field in the box');

    // What a restart would find on this computer.
    await page.locator('#set-admin-password').fill('eight-or-more');
    await page.locator('#set-listeners').fill(listeners);
    await page.getByRole('button', {name: 'Check', exact: true}).click();
    await expectText(page.locator('#verdict'), '2 changes, 1 problem', 'the check\'s count');
    const beside = page.locator('#set-admin-listen').locator('xpath=..').locator('.field-problem');
    const lacks = new RegExp(`^admin\\.listen "${FOREIGN.replace(/\./g, '\\.')}:${port}": ${FOREIGN.replace(/\./g, '\\.')} ` +
      'is no address of this computer \\(its addresses: 127\\.0\\.0\\.1[^)]*\\): give admin\\.listen one of these$');
    await waitFor(page, (re) => [...document.querySelectorAll('.field-problem')].some((n) => new RegExp(re).test(n.textContent)),
      lacks.source, 'the address beside admin.listen');
    if ((await beside.count()) !== 1) throw new Error('not beside admin.listen');
    if ((await page.locator('#set-admin-password').locator('xpath=..').locator('.field-problem').count()) !== 0) {
      throw new Error('the password\'s old problem is still beside it');
    }
    if ((await page.locator('#problems li:not(.beside)').count()) !== 0) throw new Error('a problem left in the box');
    await page.getByRole('button', {name: 'Save and restart'}).click();
    await expectText(page.locator('#verdict'), 'Not saved, 1 problem', 'the save refused');
    await waitFor(page, (re) => [...document.querySelectorAll('.field-problem')].some((n) => new RegExp(re).test(n.textContent)),
      lacks.source, 'the refusal beside admin.listen');
    if (fs.readFileSync(file, 'utf8') !== served) throw new Error('the refused save was written');
    await checkPage(page, 'a refused save');
    log('the save refused beside admin.listen');

    // The file changed outside the page, and a restart asked for: back on
    // the settings before, said at the top of the page.
    const changed = served.replace(/^ {4}address: .*$/m, `    address: ${FOREIGN}`);
    if (changed === served) throw new Error('no listener address in the file');
    fs.writeFileSync(file, changed);
    restarting = true;
    const restart = await page.request.post(new URL('/api/restart', admin).href, {data: {confirm: true}});
    if (!restart.ok()) throw new Error(`the restart answered ${restart.status()}`);
    await engine.waitFor(/msg="restart: the new settings can't serve; back on the ones before them"/);
    await until(() => page.request.get(new URL('/api/health', admin).href).then((r) => r.json()).catch(() => ({})),
      (h) => Array.isArray(h.warnings), 'the engine back, its health saying why');
    restarting = false;
    await page.goto(new URL('settings.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await visible(page.locator('#refused'), 'the refusal');
    await expectText(page.locator('#refused-problems li'), `listeners[0].address "${FOREIGN}": ${FOREIGN} is no address of this computer`,
      'what was wrong');
    const kept = path.join(stageDir, 'config.refused.yaml');
    await expectText(page.locator('#refused-kept'), `What was saved is kept in ${kept}. Change what the lines above say and save again.`,
      'where it is kept');
    if (fs.readFileSync(kept, 'utf8') !== changed) throw new Error('the refused file isn\'t kept as it was');
    if (fs.readFileSync(file, 'utf8') !== served) throw new Error('the settings that served aren\'t back in the file');
    const order = await page.evaluate(() =>
      Array.from(document.querySelectorAll('main section.panel:not([hidden])')).map((s) => s.id));
    if (order[0] !== 'refused') throw new Error(`the refusal isn't first: ${order.join(', ')}`);
    await checkPage(page, 'the refusal');
    await page.screenshot({path: path.join(workDir, 'settingsproblems-refused.png'), fullPage: true});
    log('back on the settings before, the page saying why');
  });
}

run('webui_browser_settingsproblems', main);
