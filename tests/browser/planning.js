// The Planning page in a real browser: starts tovanel-engine on the console
// simulator and works the page as a sound tech preparing a show would: a
// stock WING Rack rig profile with a box on AES50 A, a show made from it
// (its name typed with markup, which must stay text), opened in a window of
// its own with the planning strip, saved, compared with the live console,
// then closed from the live console so the show's window shows the closed
// strip, and opened again from there; closed once more, a page of its
// window loaded anew shows the closed page, whose Open it again opens the
// show. Both windows fit a 390 px phone and a 1440 px desk and pass
// axe-core. Run by run.sh:
//   node planning.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor, checkPage, navHere, post, until} = require('./harness');

const NAME = 'Spring <b>Gala</b>';

function row(page, name) {
  return page.locator('.pl-show').filter({has: page.locator('strong', {hasText: name})});
}

async function main() {
  // The show's window asks after the show was closed: its 409 is the point.
  // So is the closed page of a page of its window loaded anew.
  const opts = {expectStatus: (r) => r.status() === 409 &&
    /\/api\/planning$|^\/plan\/[a-z0-9-]+\/planning\.html$/.test(new URL(r.url()).pathname)};
  await onEngine(opts, async ({admin, ready, page, browser, problems, stageDir}) => {
    await page.setViewportSize({width: 1440, height: 900});

    // ---- Reached from the navigation ----
    await page.goto(admin, {waitUntil: 'load', timeout: STEP_MS});
    await page.locator('nav a[href="planning.html"]').first().evaluate((a) => a.click());
    await page.waitForURL(/planning\.html/, {timeout: STEP_MS});
    if ((await page.title()) !== 'Planning · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
    await navHere(page, 'Planning', 'the navigation');
    await expectText(page.locator('#pl-profiles'), 'Start with this console', 'the empty rig profiles');
    if (await page.locator('#planning-strip').count()) throw new Error('a planning strip on the live console');

    // ---- A stock WING Rack with an SD16 on AES50 A ----
    await page.getByRole('button', {name: 'Start from a stock WING'}).click();
    const pd = page.locator('#pl-profile-dialog');
    await visible(pd, 'the stock WING question');
    if ((await page.getByLabel('Model').inputValue()) !== 'wing-rack') throw new Error('WING Rack is not preselected');
    await page.locator('#pl-profile-name').fill('Main hall');
    await page.getByLabel('AES50 A').selectOption('SD16');
    await pd.getByRole('button', {name: 'Make it'}).click();
    await expectText(page.locator('#pl-message'), 'Made Main hall', 'the made message');
    const profile = page.locator('.pl-profile').filter({hasText: 'Main hall'});
    await expectText(profile, 'WING Rack', 'the model');
    await expectText(profile, 'SD16 on AES50 A', 'the box');
    await expectText(profile, 'stock', 'stock');
    log('made a stock rig profile');

    // ---- A show made from it ----
    await profile.getByRole('button', {name: 'New show'}).click();
    const sd = page.getByRole('dialog', {name: 'New show'});
    await visible(sd, 'the new show dialog by its name');
    if (await page.evaluate(() => document.activeElement && document.activeElement.id) !== 'pl-show-name') {
      throw new Error('the new show dialog did not open in its name field');
    }
    const tomorrow = await page.evaluate(() => {
      const d = new Date();
      d.setDate(d.getDate() + 1);
      return [d.getFullYear(), String(d.getMonth() + 1).padStart(2, '0'), String(d.getDate()).padStart(2, '0')].join('-');
    });
    if ((await page.locator('#pl-show-date').inputValue()) !== tomorrow) throw new Error('the date does not start on tomorrow');
    await page.locator('#pl-show-name').fill(NAME);
    await sd.getByRole('button', {name: 'Make it'}).click();
    await expectText(page.locator('#pl-message'), 'Made ' + NAME, 'the made message');
    await visible(row(page, NAME), 'the show under Upcoming shows');
    await expectText(row(page, NAME), 'from Main hall', 'where it came from');
    if (await page.locator('#main b').count()) throw new Error('a name became HTML');
    await checkPage(page, 'the Planning page');
    await page.screenshot({path: path.join(workDir, 'planning.png'), fullPage: true});

    // ---- Opened in a window of its own ----
    await row(page, NAME).getByRole('button', {name: 'Open', exact: true}).click();
    const ask = page.locator('#pl-ask');
    await expectText(ask, 'Personal mix links and handoff links stay with the live console.', 'the open question');
    if (!(await page.getByLabel('Open it in a new window, and keep this one on the live console').isChecked())) {
      throw new Error('the new window is not offered first');
    }
    const opened = browser.waitForEvent('page', {timeout: STEP_MS});
    await ask.getByRole('button', {name: 'Open', exact: true}).click();
    const show = await opened;
    show.on('pageerror', (err) => problems.push(`show window: page error: ${err.message}`));
    await show.setViewportSize({width: 1440, height: 900});
    await show.waitForURL(/\/plan\/[a-z0-9-]+\/index\.html$/, {timeout: STEP_MS});
    const strip = show.locator('#planning-strip');
    // The show's title is its date and its name.
    await expectText(strip, 'Planning: ', 'the planning strip');
    await expectText(strip, NAME, 'the show in the strip');
    await expectText(strip, 'Not the live console: changes here go to the plan.', 'the strip words');
    if (await strip.locator('b').count()) throw new Error('the strip made a name HTML');
    if (page.url().indexOf('/plan/') >= 0) throw new Error('the live window left the live console');
    log('opened the show in its own window');

    // ---- Saved and compared from the show's own card ----
    await show.locator('nav a[href="planning.html"]').first().evaluate((a) => a.click());
    await show.waitForURL(/\/plan\/[a-z0-9-]+\/planning\.html$/, {timeout: STEP_MS});
    const card = show.locator('#pl-here-card');
    await expectText(card, 'Open now · the show’s own virtual WING', 'the open show card');
    await expectText(card, 'It saves by itself every 20 seconds and when it’s closed.', 'the saving words');
    await card.getByRole('button', {name: 'Save now'}).click();
    await expectText(show.locator('#pl-message'), 'Saved', 'the save');
    await card.getByRole('button', {name: 'Compare with the live console', exact: true}).click();
    await expectText(show.locator('#pl-compare-fold summary'), 'Compare with the live console: ', 'the comparison');
    await show.locator('#pl-compare-fold summary').click();
    await expectText(show.locator('#pl-compare'), 'Read-only: nothing is sent to the live console.', 'the fold');
    await checkPage(show, 'the show window');
    await show.screenshot({path: path.join(workDir, 'planning-show.png'), fullPage: true});
    log('saved and compared');

    // ---- Closed from the live console: the show's window says so ----
    await page.bringToFront();
    const open = page.locator('.pl-session').filter({hasText: NAME});
    await page.reload({waitUntil: 'load'});
    await open.getByRole('button', {name: 'Close'}).click();
    await expectText(page.locator('#pl-message'), NAME, 'the closed message');
    const shows = JSON.parse(fs.readFileSync(path.join(stageDir, 'planning', 'state.json'), 'utf8'));
    if ((shows.sessions || []).length) throw new Error(`still open: ${JSON.stringify(shows)}`);
    await show.bringToFront();
    await show.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    await expectText(strip, 'This show was closed', 'the closed strip');
    await expectText(strip, 'Nothing here reaches the live console.', 'the closed words');
    await visible(strip.getByRole('link', {name: 'Back to the live console'}), 'the way back');
    await checkPage(show, 'the closed show window');
    log('the show window says the show was closed');

    // ---- And opened again from its own window ----
    await strip.getByRole('button', {name: 'Open it again'}).click();
    await expectText(show.locator('#planning-strip'), 'Not the live console', 'the strip after opening again');
    await expectText(show.locator('#planning-strip'), NAME, 'the show in the strip again');
    await waitFor(show, () => !!document.querySelector('#pl-here-card'), null, 'the open show card again');
    log('opened again from the strip');

    // ---- Closed again: a page of its window loaded anew is the closed page ----
    await page.bringToFront();
    await page.reload({waitUntil: 'load'});
    await page.locator('.pl-session').filter({hasText: NAME}).getByRole('button', {name: 'Close'}).click();
    await expectText(page.locator('#pl-message'), NAME, 'closed again');
    await show.bringToFront();
    await show.reload({waitUntil: 'load'});
    await expectText(show.locator('h1'), 'This show was closed', 'the closed page');
    await expectText(show.locator('main'), 'Nothing here reaches the live console.', 'the closed page words');
    await visible(show.getByRole('link', {name: 'back to the live console'}), 'the closed page way back');
    await checkPage(show, 'the closed page');
    // The show's home loads with it: what its window asks, and of whom.
    const asked = [];
    show.on('request', (r) => asked.push(`${r.method()} ${new URL(r.url()).pathname}`));
    await show.getByRole('link', {name: 'Open it again'}).click();
    await expectText(show.locator('#planning-strip'), 'Not the live console', 'the strip after the closed page');
    await expectText(show.locator('#planning-strip'), NAME, 'the show after the closed page');
    log('the closed page opened the show again');

    // ---- The show's home: the show's own calls to the show, the engine's to the live console ----
    await show.waitForURL(/\/plan\/[a-z0-9-]+\/$/, {timeout: STEP_MS});
    const id = new URL(show.url()).pathname.split('/')[2];
    const own = `/plan/${id}/`;
    const engineWide = ['GET /api/whatsnew', 'GET /api/updates', 'GET /api/pair/me', 'POST /api/telemetry/view'];
    await until(async () => asked.slice(), (a) => engineWide.every((c) => a.some((x) => x.startsWith(c))) &&
      a.some((x) => x === `GET ${own}api/events`) && a.some((x) => x === `GET ${own}api/macros`),
    'the home\'s calls made');
    for (const call of asked) {
      if (call.startsWith('GET ' + own) || call.includes(' ' + own + 'api/')) continue;
      if (!engineWide.some((c) => call.startsWith(c))) throw new Error(`the show's home asked the live console: ${call}`);
    }
    if (asked.some((c) => c.includes('/api/setup/first'))) throw new Error('the show\'s home asked for the live console\'s first steps');
    await checkPage(show, 'the show\'s home');
    log('the show\'s home asks the show for its own, the live console for the engine\'s');

    // ---- Closed with its home open: nothing of it reaches the live console ----
    const editionBefore = await (await fetch(new URL('api/edition', admin))).text();
    const listenersBefore = await show.locator('#listeners').innerText();
    asked.length = 0;
    await post(admin, 'api/planning/close', {id});
    await show.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    await expectText(show.locator('#planning-strip'), 'This show was closed', 'the closed strip on the home');
    // The home asks again on its own timers: each of its calls is the
    // show's, refused now, or a read of the engine's own; none writes to
    // the live console.
    await until(async () => asked.slice(), (a) => a.filter((x) => x.includes(own + 'api/macros')).length >= 2,
      'the closed home asking again');
    const reads = engineWide.filter((c) => c.startsWith('GET '));
    for (const call of asked) {
      if (!call.includes(own) && !reads.some((c) => call.startsWith(c))) {
        throw new Error(`the closed show's home asked the live console: ${call}`);
      }
    }
    const livePlanning = await (await fetch(new URL('api/planning', admin))).json();
    if ((livePlanning.sessions || []).length) throw new Error(`the closed home opened the show again: ${JSON.stringify(livePlanning.sessions)}`);
    if ((await (await fetch(new URL('api/edition', admin))).text()) !== editionBefore) throw new Error('the live edition changed');
    const listenersAfter = await show.locator('#listeners').innerText();
    if (listenersAfter !== listenersBefore || listenersAfter.includes(ready.osc.split(':')[0])) {
      throw new Error(`the closed home's listeners: ${JSON.stringify(listenersAfter)} (the live console's is ${ready.osc})`);
    }
    await checkPage(show, 'the closed show\'s home');
    log('the closed show\'s home reached nothing of the live console and showed none of it');
  });
}

run('webui_browser_planning', main);
