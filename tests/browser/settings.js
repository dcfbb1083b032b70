// The Settings page in a real browser: starts tovanel-engine on the console
// simulator from a configuration file with a band file in use and a second
// one beside it, its admin pages on a port that stays the same across a
// restart, and works the page as a person would: Settings from the
// navigation, the second band put in use from the Band section (asked
// first, naming the band left, the one used and a band edit open in another
// tab; Cancel keeps the band), proxy.name changed, Check showing that one
// change, Save and restart, and the page back on the restarted engine with
// the new name. A save from a version of
// the file read before the band changed is refused. The page fits a phone
// 390 px wide, and the main page's "#settings/console" opens that section.
// Run by run.sh:
//   node settings.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor, checkPage, DUO, TRIO, navLink} = require('./harness');

// Requests the engine can't answer while it restarts: the page's wait for
// it, and the event stream of the page it reloads.
const whileRestarting = (url) => /\/api\/(health|events|status)$/.test(new URL(url).pathname);

async function noSidewaysScroll(page, what) {
  const wide = await page.evaluate(() => document.documentElement.scrollWidth);
  if (wide > 390) throw new Error(`${what}: ${wide} px wide on a 390 px screen`);
}

async function main() {
  let refusals = 0;  // the stale save sent from the page
  let hopping = false;  // the main page's requests, cut as it hands on to Settings
  let restarting = false;  // from Save and restart until the page is back
  const downWhileRestarting = (r) => restarting &&
    /^net::ERR_(ABORTED|CONNECTION_REFUSED|CONNECTION_RESET|EMPTY_RESPONSE)$/.test(r.failure()?.errorText || '');
  const opts = {
    band: DUO,
    fixedAdmin: true,
    expectFailed: (r) => whileRestarting(r.url()) || downWhileRestarting(r) ||
      (hopping && r.failure()?.errorText === 'net::ERR_ABORTED'),
    expectConsole: (text) => /Failed to load resource: (net::ERR_|the server responded with a status of (409|5\d\d))/.test(text),
    expectStatus: (r) => (r.status() >= 500 && whileRestarting(r.url())) ||
      (r.status() === 409 && new URL(r.url()).pathname === '/api/settings/save' && ++refusals === 1),
  };
  await onEngine(opts, async ({admin, browser, page, stageDir, engine}) => {
    const trio = path.join(stageDir, 'trio.yaml');
    fs.writeFileSync(trio, TRIO);
    await page.setViewportSize({width: 390, height: 844});

    await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    // On a phone the pages are behind the menu button.
    await page.locator('nav[aria-label="Pages"]').getByRole('button', {name: /^Pages/}).click();
    await (await navLink(page, 'Settings')).click();
    await page.waitForURL(/settings\.html$/);
    if ((await page.title()) !== 'Settings · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
    await expectText(page.locator('#settings-path'), path.join(stageDir, 'config.yaml'), 'the file shown');
    await visible(page.locator('#set-proxy-name'), 'the proxy name');
    const order = await page.evaluate(() =>
      Array.from(document.querySelectorAll('main section.panel:not([hidden])')).map((s) => s.id));
    if (order[0] !== 'band' || order[1] !== 'console' || order[2] !== 'cloud') {
      throw new Error(`sections in the order ${order.join(', ')}`);
    }
    await noSidewaysScroll(page, 'the Settings page');
    log(`sections: ${order.join(', ')}`);

    // What a second page read before the band changed.
    const before = await (await page.request.get(new URL('/api/settings', admin).href)).json();

    await expectText(page.locator('#band-current'), 'band.yaml', 'the band in use');
    // Putting another band in use asks first, naming the band left and the
    // one used, and the band edit another tab holds open; Cancel keeps the
    // band file and band.file as they were.
    const duo = path.join(stageDir, 'band.yaml');
    const configBefore = fs.readFileSync(path.join(stageDir, 'config.yaml'), 'utf8');
    const band = await browser.newPage();
    await band.goto(new URL('band.html', admin).href);
    await band.getByLabel('Source 1 channel').fill('6');
    await waitFor(band, () => !document.getElementById('save').disabled, null, 'the Band page holding an edit');
    await page.bringToFront();
    // Other band files on this machine may be found too: the row of the
    // fixture's own.
    const useTrio = page.locator(`#band-rows tr[data-path="${trio}"]`).getByRole('button', {name: 'Use Trio'});
    const question = page.getByRole('dialog', {name: 'Use Trio?'});
    await useTrio.click();
    await expectText(question, `The band in use is Duo (${duo}); after this it is Trio (${trio}), and the band pages edit that one.`,
      'the question naming both band files');
    await expectText(question, 'The Band page has Nora\'s sources open, not saved: save there before switching, ' +
      'as after the switch the band in use is Trio’s.', 'the question naming the open edit');
    await noSidewaysScroll(page, 'the question');
    await checkPage(page, 'the question before another band is used');
    await question.getByRole('button', {name: 'Cancel'}).click();
    await question.waitFor({state: 'detached', timeout: STEP_MS});
    const kept = await (await page.request.get(new URL('/api/stage/bands', admin).href)).json();
    if (kept.current !== duo) throw new Error(`a cancelled question put ${kept.current} in use`);
    if (fs.readFileSync(path.join(stageDir, 'config.yaml'), 'utf8') !== configBefore) throw new Error('a cancelled question saved band.file');
    await expectText(page.locator('#band-current'), 'band.yaml', 'the band still in use');
    await band.close();
    log('the question named both band files and the open edit; Cancel kept Duo');

    await useTrio.click();
    await visible(question, 'the question asked again');
    const asked = await question.textContent();
    if (asked.includes('open, not saved')) throw new Error(`the question names an edit whose tab is closed: ${asked}`);
    await question.getByRole('button', {name: 'Use it'}).click();
    await expectText(page.locator('#notice'), `On stage now: ${trio}`, 'the band chosen');
    await waitFor(page, (p) => !!document.querySelector(`#band-rows tr[data-path="${p}"][aria-current]`), trio, 'Trio in use');
    if (!fs.readFileSync(path.join(stageDir, 'config.yaml'), 'utf8').includes('trio.yaml')) {
      throw new Error('band.file not saved');
    }
    log('the second band in use');

    // From the page, as a second page open on the file would send it.
    const stale = await page.evaluate(async (old) => {
      const res = await fetch('/api/settings/save', {
        method: 'POST',
        headers: {'Content-Type': 'application/json'},
        body: JSON.stringify({settings: {...old.settings, proxy: {name: 'From an old page'}}, rev: old.rev}),
      });
      return {status: res.status, body: await res.json()};
    }, before);
    if (stale.status !== 409 || stale.body.error !== 'The settings were changed elsewhere since you opened them: look again.') {
      throw new Error(`a stale save answered ${stale.status} ${JSON.stringify(stale.body)}`);
    }
    if (fs.readFileSync(path.join(stageDir, 'config.yaml'), 'utf8').includes('From an old page')) {
      throw new Error('the stale save was written');
    }

    await page.locator('#set-proxy-name').fill('Stage right');
    await page.getByRole('button', {name: 'Check', exact: true}).click();
    await expectText(page.locator('#verdict'), '1 change', 'the check');
    await expectText(page.locator('#changes li'), 'proxy.name: "Tovanel" → "Stage right"', 'the change listed');
    if ((await page.locator('#problems li').count()) !== 0) throw new Error('problems listed');
    await noSidewaysScroll(page, 'the checked page');
    await page.screenshot({path: path.join(workDir, 'settings.png'), fullPage: true});

    const listening = engine.lines.filter((l) => /msg="admin UI listening"/.test(l)).length;
    await page.evaluate(() => { window.beforeTheRestart = true; });
    // Whatever the page asks while the engine is down finds no one there.
    restarting = true;
    // The run each answer of the page's wait came from: the page reloads
    // on the engine's own sign of a new run, not on a count of polls.
    // Each answer is read here on its way to the page, before the page
    // can leave on it.
    const runs = [];
    const seen = async (route) => {
      let got = null;
      try { got = await route.fetch(); } catch { await route.abort('connectionrefused'); return; }
      if (got.status() === 200) {
        try { runs.push((await got.json()).proxy.started_at); } catch { /* not the status */ }
      }
      await route.fulfill({response: got});
    };
    await page.route('**/api/status', seen);
    const firstRun = (await (await page.request.get(new URL('/api/status', admin).href)).json()).proxy.started_at;
    await page.getByRole('button', {name: 'Save and restart'}).click();
    await expectText(page.locator('#verdict'), 'Saved. Restarting Tovanel…', 'the save');
    await engine.waitFor(/msg="admin: settings saved" .*changes=1/);
    await engine.waitFor(/msg="tovanel restarting to apply settings"/);
    await waitFor(page, () => !window.beforeTheRestart && document.getElementById('set-proxy-name')?.value === 'Stage right',
      null, 'the page back on the restarted engine');
    restarting = false;
    await page.unroute('**/api/status', seen);
    if (!runs.length || runs[0] !== firstRun || !runs.some((at) => at !== firstRun)) {
      throw new Error(`the page's wait saw the runs ${JSON.stringify(runs)}, not ${firstRun} and then a new one`);
    }
    const now = engine.lines.filter((l) => /msg="admin UI listening"/.test(l)).length;
    if (now !== listening + 1) throw new Error(`the admin pages started ${now - listening} more times, not once`);
    const saved = fs.readFileSync(path.join(stageDir, 'config.yaml'), 'utf8');
    if (!saved.includes('Stage right') || !saved.includes('trio.yaml')) throw new Error(`saved:\n${saved}`);
    log('saved and restarted');

    // The same settings saved again write nothing and restart nothing, and
    // the page says so rather than "Saved.".
    const unchanged = fs.readFileSync(path.join(stageDir, 'config.yaml'), 'utf8');
    await page.getByRole('button', {name: 'Save and restart'}).click();
    await expectText(page.locator('#verdict'), "Nothing to save: the file already holds these settings, so Tovanel didn't restart.",
      'the save of nothing');
    await engine.waitFor(/msg="admin: settings unchanged"/);
    if (fs.readFileSync(path.join(stageDir, 'config.yaml'), 'utf8') !== unchanged) throw new Error('a save of nothing changed the file');
    if (engine.lines.filter((l) => /msg="admin UI listening"/.test(l)).length !== now) throw new Error('a save of nothing restarted');

    // The fix other pages point to, and the words their answers use.
    hopping = true;
    await page.goto(new URL('index.html#settings/console', admin).href, {waitUntil: 'commit', timeout: STEP_MS});
    await page.waitForURL(/settings\.html#console$/, {waitUntil: 'load'});
    hopping = false;
    await waitFor(page, () => document.activeElement && document.activeElement.id === 'console', null, 'the console section opened');
    await page.evaluate(async () => {
      // The module at the address the page's own imports name: the scripts' version with it.
      const v = new URL(document.querySelector('script[type="module"]').src).search;
      const T = await import(new URL('kit/index.js' + v, location.href).href);
      T.notice('no band file is set: choose one under Settings → Band');
    });
    const link = page.locator('#notice a', {hasText: 'Settings → Band'});
    await visible(link, 'the words linked');
    if ((await link.getAttribute('href')) !== 'settings.html#band') throw new Error('the words link elsewhere');

    // A second browser on Settings types 77 while the file changes by hand
    // under it: its save is refused, the 77 stays where it was typed, beside
    // what changed in the file, and Reload shows the file as it is now.
    const config = path.join(stageDir, 'config.yaml');
    const other = await browser.newPage();
    await other.setViewportSize({width: 390, height: 844});
    const otherErrors = [];
    other.on('pageerror', (err) => otherErrors.push(err.message));
    await other.goto(new URL('settings.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await waitFor(other, () => document.getElementById('set-proxy-name')?.value === 'Stage right', null, 'the second page');
    await other.locator('#set-console-max-rate').fill('77');
    const byHand = fs.readFileSync(config, 'utf8').replace('name: Stage right', 'name: Front of house');
    fs.writeFileSync(config, byHand);
    await other.getByRole('button', {name: 'Save and restart'}).click();
    await expectText(other.locator('#notice'), 'The settings were changed elsewhere since you opened them: look again.',
      'the stale save said');
    await expectText(other.locator('#verdict'), 'Not saved: 1 setting changed in the file since you opened it', 'what changed');
    await expectText(other.locator('#changes li'), 'proxy.name: "Stage right" → "Front of house"', 'the change beside the edit');
    if ((await other.locator('#set-console-max-rate').inputValue()) !== '77') throw new Error('the typed 77 was replaced');
    if (fs.readFileSync(config, 'utf8') !== byHand) throw new Error('the stale save was written');
    await checkPage(other, 'the stale save on the second page');
    await other.locator('#notice').getByRole('button', {name: 'Reload'}).click();
    await waitFor(other, () => document.getElementById('set-proxy-name')?.value === 'Front of house', null, 'the file as it is now');
    if ((await other.locator('#set-console-max-rate').inputValue()) === '77') throw new Error('Reload kept the refused edit');
    if (otherErrors.length) throw new Error(`the second page: ${otherErrors.join('; ')}`);
    await other.close();
    log('a stale save kept the edit on screen');
  });
}

run('webui_browser_settings', main);
