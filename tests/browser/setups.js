// The Settings page's saved setups in a real browser: starts tovanel-engine
// on the console simulator with a band file in use and a second one beside
// it, its admin pages on a port that stays the same across a restart, and
// works the section as a person would: Settings from the navigation, the
// current setup saved under a name (its note shown as written), one setting
// changed on the page and saved as a second setup that is "1 difference"
// away, the fixture's second band linked to it, a console backup linked and
// a fader moved after it, then "Switch to it" with the console put back
// too (the simulator's fader where the backup has it), the restart
// recorded and the page back with that setup in use. axe-core and
// the 390/1440 px widths are checked with a setup opened.
// Run by run.sh:
//   node setups.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor, checkPage, answer, DUO, TRIO, oscMessage,
  sendOSC, simNumber, until, navLink} = require('./harness');

const SWITCH_ASK = 'Tovanel restarts with these settings: apps and phones lose it for a few seconds.';

// Requests the engine can't answer while it restarts: the page's wait for
// it, and the event stream of the page it reloads.
const whileRestarting = (url) => /\/api\/(health|events|status)$/.test(new URL(url).pathname);

// From the switch until the page is back, the engine goes away under
// whatever a page still has in flight (the unplug watch polls every page's
// devices), so a cut connection then is the restart, not a fault.
let restarting = false;
const cutByRestart = (r) => restarting &&
  /^net::ERR_(CONNECTION_RESET|CONNECTION_REFUSED|CONNECTION_CLOSED|EMPTY_RESPONSE|ABORTED)$/.test(r.failure()?.errorText || '');

function row(page, name) {
  return page.locator(`#setup-rows li[data-name="${name}"]`);
}

async function main() {
  const opts = {
    // Read first: a backup is this console's only once the console has said who it is.
    args: ['--read'],
    band: DUO,
    fixedAdmin: true,
    expectFailed: (r) => whileRestarting(r.url()) || cutByRestart(r),
    expectConsole: (text) => /Failed to load resource: net::ERR_|the server responded with a status of 5\d\d/.test(text),
    expectStatus: (r) => r.status() >= 500 && whileRestarting(r.url()),
  };
  await onEngine(opts, async ({admin, ready, page, stageDir, engine}) => {
    const trio = path.join(stageDir, 'trio.yaml');
    fs.writeFileSync(trio, TRIO);
    await page.setViewportSize({width: 1440, height: 900});

    await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await (await navLink(page, 'Settings')).click();
    await page.waitForURL(/settings\.html$/);
    const section = page.locator('#profiles');
    await visible(section.getByRole('heading', {name: 'Saved setups'}), 'the saved setups');
    await visible(page.locator('#no-setups'), 'no setups yet');

    // The running file under a name, its note taken as text.
    await page.getByRole('button', {name: 'Save the current setup as…'}).click();
    await page.locator('#setup-name').fill('Sunday');
    await page.locator('#setup-note').fill('<b>morning</b> set');
    await page.getByRole('button', {name: 'Save setup'}).click();
    await expectText(row(page, 'Sunday').locator('.setup-facts'), 'In use', 'the saved setup');
    await expectText(row(page, 'Sunday'), '<b>morning</b> set', 'the note as written');
    if (await page.locator('#profiles b').count()) throw new Error('the note was taken as HTML');
    await engine.waitFor(/msg="admin: saved setup" name=Sunday /);
    if (!fs.existsSync(path.join(stageDir, 'profiles', 'Sunday', 'proxy.yaml'))) throw new Error('no profile folder');
    log('the current setup saved');

    // One setting changed on the page, saved as a setup of its own: the
    // running file stays as it was.
    await visible(page.locator('#set-proxy-name'), 'the proxy name');
    await page.locator('#set-proxy-name').fill('Stage right');
    await page.getByRole('button', {name: 'Save my edits as a setup'}).click();
    await page.locator('#setup-name').fill('Evening');
    await page.getByRole('button', {name: 'Save my edits', exact: true}).click();
    await expectText(row(page, 'Evening').locator('.setup-facts'), '1 difference', 'the edited setup');
    await expectText(row(page, 'Sunday').locator('.setup-facts'), 'In use', 'the running setup');
    if (fs.readFileSync(path.join(stageDir, 'config.yaml'), 'utf8').includes('Stage right')) {
      throw new Error('saving a setup wrote the configuration file');
    }
    // Opened: its change from the running file.
    await expectText(page.locator('#setup-open-title'), 'Evening', 'the opened setup');
    await expectText(page.locator('#setup-changes li'), 'proxy.name: "Tovanel" → "Stage right"', 'its change');

    // The fixture's second band linked from the band files found.
    await page.getByRole('button', {name: 'Link a band'}).click();
    await page.getByRole('button', {name: `Link the band Trio (${trio})`}).click();
    await expectText(page.locator('#setup-open-facts'), `band: ${trio}`, 'the band linked');
    await expectText(row(page, 'Evening').locator('.setup-facts'), `band: ${trio}`, 'the link listed');
    // A backup of the console linked, then a fader moved: switching offers
    // to put the console back too, and does it before the restart.
    const ask = (route, body) => page.evaluate(async ([r, b]) => {
      const res = await fetch(r, b ? {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(b)} : {});
      return {status: res.status, data: await res.json().catch(() => null)};
    }, [route, body]);
    const saved = await until(() => ask('/api/backups', {name: 'Evening desk'}), (r) => r.status === 200, 'a backup saved');
    const original = await simNumber(ready.osc, '/ch/1/fdr');
    await sendOSC(ready.osc, oscMessage('/ch/1/fdr', -20));
    await until(() => ask('/api/backups/diff?id=' + encodeURIComponent(saved.data.id)),
      (r) => r.status === 200 && r.data.differences.some((x) => x.path === '/ch/1/fdr'), 'the moved fader seen');
    await page.getByRole('button', {name: 'Link a backup'}).click();
    await page.getByRole('button', {name: 'Link the backup Evening desk'}).click();
    await expectText(page.locator('#setup-open-facts'), 'backup: Evening desk', 'the backup linked');
    await visible(page.locator('#setup-putback'), 'the put-back offer');
    await expectText(page.locator('#setup-putback-facts'), ' from Evening desk.', 'what differs');
    if (!(await page.getByLabel('Put the console back too').isChecked())) throw new Error('the put-back is not on by default');
    await checkPage(page, 'the saved setups with one opened');
    await page.screenshot({path: path.join(workDir, 'setups.png'), fullPage: true});

    // Switched to it: asked first, then the restart.
    const listening = engine.lines.filter((l) => /msg="admin UI listening"/.test(l)).length;
    await page.evaluate(() => { window.beforeTheRestart = true; });
    restarting = true;
    await page.getByRole('button', {name: 'Switch to it'}).click();
    const asked = await answer(page, 'Switch to Evening?', 'Switch and restart');
    if (!asked.includes(SWITCH_ASK)) throw new Error(`asked ${JSON.stringify(asked)}`);
    await engine.waitFor(/msg="admin: saved setup switched in" name=Evening backup=\S+/);
    await engine.waitFor(/msg="tovanel restarting to apply settings"/);
    await until(() => simNumber(ready.osc, '/ch/1/fdr'), (v) => v !== null && Math.abs(v - original) < 0.01,
      `the fader put back at ${original} dB before the switch`);
    await waitFor(page, () => !window.beforeTheRestart &&
      document.querySelector('#setup-rows li[data-name="Evening"] .setup-facts')?.textContent.startsWith('In use'),
    null, 'the page back on the restarted engine with Evening in use');
    restarting = false;
    await expectText(row(page, 'Sunday').locator('.setup-facts'), '1 difference', 'the setup switched from');
    if ((await page.locator('#set-proxy-name').inputValue()) !== 'Stage right') throw new Error('not on the saved setup');
    const now = engine.lines.filter((l) => /msg="admin UI listening"/.test(l)).length;
    if (now !== listening + 1) throw new Error(`the admin pages started ${now - listening} more times, not once`);
    log('switched and restarted');

    // Deleting asks first.
    await page.getByRole('button', {name: 'Sunday'}).click();
    await expectText(page.locator('#setup-open-title'), 'Sunday', 'Sunday opened');
    await page.getByRole('button', {name: 'Delete'}).click();
    await answer(page, 'Delete the saved setup Sunday?', 'Delete');
    await waitFor(page, () => !document.querySelector('#setup-rows li[data-name="Sunday"]'), null, 'Sunday deleted');
  });
}

run('webui_browser_setups', main);
