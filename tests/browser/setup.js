// The set-up checklist in a real browser: tovanel-engine on the console
// simulator with a band of six in use, and a second simulator answering
// "WING?" on port 2222 of a loopback address of the test's own, as a
// console on the network would. The page is reached from the navigation
// and from the application's "#setup"; a typed name is refused before
// anything is asked, an address where nothing answers says the console did
// not answer, with a way on, an IPv6 one is refused in words, the second
// console's address is tested and offered, the console is backed up, the
// drummer is dragged across the plot and keeps the place after a reload,
// the three players the band file never placed wait apart below the front
// edge and a drag places the one aimed at, a size typed while the page reads the
// status again stays typed and is set, and a stage too small for the
// drummer is refused with both sizes. The page fits a 390 px phone and a 1440 px
// desk without sideways scroll and passes axe-core. Run by run.sh:
//   node setup.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, onEngine, startSim, ownConsoleHost, stopChecked, visible, expectText, typeInto, waitFor, checkPage, navHere} =
  require('./harness');

const BAND = `band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    position: {x_m: 0, y_m: 1.2}
    sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]
  - name: Bo
    role: bass
    position: {x_m: -2.5, y_m: 2.5}
    sources: [{name: Bass, kind: di, port: A.2, channel: 2}]
  - name: Drums
    role: drums
    position: {x_m: 2, y_m: 4.5}
    sources: [{name: Kick, kind: instrument-mic, port: A.3, channel: 3}]
  - name: Cy
    role: keys
    sources: [{name: Keys, kind: di, port: A.4, channel: 4}]
  - name: Di
    role: guitar
    sources: [{name: Gtr, kind: di, port: A.5, channel: 5}]
  - name: Ed
    role: vocals
    sources: [{name: Ed Vox, kind: vocal-mic, port: A.6, channel: 6}]
`;

// The refusals the test asks for itself.
const expected = (r) => r.status() === 422 && /\/api\/(setup\/test|stage\/size)$/.test(new URL(r.url()).pathname);

async function status(page, admin) {
  return (await page.request.get(new URL('/api/setup/status', admin).href)).json();
}

// Where a place on the stage is on the screen, from the drawn front edge:
// it runs the stage's width at 0 m back.
async function onPlot(page, xm, ym) {
  const edge = await page.locator('#su-plot .su-front').boundingBox();
  const width = await page.evaluate(() => Number(document.getElementById('su-width').value));
  const scale = edge.width / width;
  return {x: edge.x + (xm + width / 2) * scale, y: edge.y + edge.height / 2 - ym * scale};
}

function person(st, name) {
  return st.stage.people.find((m) => m.name === name);
}

async function main() {
  const host = ownConsoleHost();
  let redirecting = false;
  const opts = {
    band: BAND,
    // A rig that measures in metres; the lengths test (lengths.js) the same page in feet.
    config: ['ui:', '  units: m'],
    // What the main page had asked for when "#setup" sends it on.
    expectFailed: (r) => redirecting && r.failure()?.errorText === 'net::ERR_ABORTED',
    expectStatus: expected,
    expectConsole: (text) => /status of 422/.test(text),
  };
  await onEngine(opts, async ({admin, page, stageDir, problems}) => {
    const other = startSim(stageDir, {host, discovery: 2222, name: 'Stage Left <b>2</b>'});
    try {
      await other.ready;
      await page.setViewportSize({width: 1440, height: 900});

      // ---- Reached from the navigation and from "#setup" ----
      redirecting = true;
      await page.goto(new URL('index.html#setup', admin).href, {waitUntil: 'load', timeout: STEP_MS});
      await page.waitForURL(/setup\.html$/, {timeout: STEP_MS});
      await page.waitForLoadState('load');
      redirecting = false;
      await navHere(page, 'Set up', 'the navigation');
      await expectText(page.locator('#su-band'), 'In use: ', 'the band step');
      await visible(page.locator('#su-plot .su-person[data-name="Drums"]'), 'the drummer on the plot');
      await expectText(page.locator('#su-apps'), 'FOH at ', 'the apps step');
      await checkPage(page, 'the set-up page');

      // ---- Only an address is asked ----
      await page.getByLabel("The WING's address").fill('wing.local');
      await page.getByRole('button', {name: 'Test', exact: true}).click();
      await expectText(page.locator('#su-tested'),
        '"wing.local" isn\'t an IP address: type the WING\'s address, like 192.168.1.20', 'the refused name');

      // ---- Nothing at an address: the house's sentence and a way on ----
      await page.getByLabel("The WING's address").fill('127.0.4.9');
      await page.getByRole('button', {name: 'Test', exact: true}).click();
      await expectText(page.locator('#su-tested .su-bad'), 'console 127.0.4.9 did not answer WING?', 'a quiet address');
      await expectText(page.locator('#su-tested .hint'), 'use Look for consoles', 'the way on');
      await page.getByLabel("The WING's address").fill('::1');
      await page.getByRole('button', {name: 'Test', exact: true}).click();
      await expectText(page.locator('#su-tested'), 'the WING answers on IPv4 only', 'an IPv6 address');
      const said = await page.locator('#su-tested').textContent();
      if (/recv|dial|udp|refused/.test(said)) throw new Error(`the socket's words on the page: ${said}`);

      // ---- The other console answers ----
      await page.getByLabel("The WING's address").fill(host);
      await page.getByRole('button', {name: 'Test', exact: true}).click();
      await expectText(page.locator('#su-tested'), `Stage Left <b>2</b>`, 'the tested console, as text');
      await visible(page.getByRole('button', {name: `Use ${host}`}), 'its Use button');
      if (await page.locator('#su-tested b').count()) throw new Error('the console name went in as markup');
      log('the typed address answered');

      // ---- Backed up ----
      await page.getByRole('button', {name: 'Back up now'}).click();
      await expectText(page.locator('#su-backed'), 'Backed up: ', 'the backup');
      await expectText(page.locator('#su-backed'), ' settings', 'the backup facts');
      await waitFor(page, () => document.getElementById('su-mark-backup').textContent === 'Done', null, 'the backup step done');
      log('backed up');

      // ---- The drummer dragged across the plot, kept after a reload ----
      const before = person(await status(page, admin), 'Drums');
      await page.locator('#su-plot').scrollIntoViewIfNeeded();
      const drummer = page.locator('#su-plot .su-person[data-name="Drums"] circle');
      const from = await drummer.boundingBox();
      // x -2 m, y 3 m: a quarter across from stage right, halfway back.
      const to = await onPlot(page, -2, 3);
      await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
      await page.mouse.down();
      await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, {steps: 5});
      await page.mouse.move(to.x, to.y, {steps: 5});
      await page.mouse.up();
      await expectText(page.locator('#su-placed'), 'Drums placed at', 'the place saved');
      const after = person(await status(page, admin), 'Drums');
      if (Math.abs(after.x_m + 2) > 0.15 || Math.abs(after.y_m - 3) > 0.15) {
        throw new Error(`the drummer stands at ${after.x_m}, ${after.y_m}, not -2, 3 (was ${before.x_m}, ${before.y_m})`);
      }
      await page.reload({waitUntil: 'load'});
      const m = (n) => (Math.round(n * 10) / 10).toString();
      await expectText(page.locator('#su-people li[data-name="Drums"]'), `Drums: ${m(after.x_m)} m across, ${m(after.y_m)} m back`,
        'the place after a reload');
      log('the drummer kept the new place');

      // ---- Those not placed yet wait apart, and a drag takes the one aimed at ----
      // The row under the stage in view first: a pointer reaches only what is on the screen.
      await page.locator('#su-plot .su-person[data-name="Ed"] circle').scrollIntoViewIfNeeded();
      const box = async (name) => page.locator(`#su-plot .su-person[data-name="${name}"] circle`).boundingBox();
      const svgBox = await page.locator('#su-plot').boundingBox();
      const waiting = [await box('Cy'), await box('Di'), await box('Ed')];
      for (const [i, b] of waiting.entries()) {
        if (b.y + b.height > svgBox.y + svgBox.height + 0.5 || b.x < svgBox.x - 0.5) throw new Error(`waiting ${i} is cut off the plot`);
        for (const o of waiting.slice(i + 1)) {
          if (Math.abs(b.x - o.x) < b.width && Math.abs(b.y - o.y) < b.height) throw new Error('those not placed yet are stacked');
        }
      }
      await expectText(page.locator('#su-people li[data-name="Di"]'), 'Di: not placed yet', 'Di waiting');
      const di = waiting[1];
      const onStage = await onPlot(page, 1.5, 3);
      await page.mouse.move(di.x + di.width / 2, di.y + di.height / 2);
      await page.mouse.down();
      await page.mouse.move(onStage.x, onStage.y, {steps: 8});
      await page.mouse.up();
      await expectText(page.locator('#su-placed'), 'Di placed at', 'Di placed');
      const placed = await status(page, admin);
      if (Math.abs(person(placed, 'Di').x_m - 1.5) > 0.15 || Math.abs(person(placed, 'Di').y_m - 3) > 0.15) throw new Error(`Di stands at ${JSON.stringify(person(placed, 'Di'))}`);
      for (const other of ['Cy', 'Ed']) {
        const o = person(placed, other);
        if (o.x_m !== 0 || o.y_m !== 0) throw new Error(`${other} moved to ${o.x_m}, ${o.y_m}: the drag took another`);
      }
      await expectText(page.locator('#su-people li[data-name="Cy"]'), 'Cy: not placed yet', 'Cy still waiting');
      await checkPage(page, 'the set-up page with musicians not placed yet');
      log('those not placed yet wait apart; the one dragged is placed');

      // ---- A size typed while the status is read again ----
      // The page's timed read of the status is held while the size is
      // typed and the focus leaves the form, then let through: the words
      // stay in the fields and Set the size saves them.
      let open = null;
      const gate = new Promise((resolve) => { open = resolve; });
      const hold = async (route) => { await gate; await route.fallback(); };
      await page.route('**/api/setup/status', hold);
      const landed = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/setup/status', {timeout: STEP_MS});
      try {
        const asked = page.waitForRequest((r) => new URL(r.url()).pathname === '/api/setup/status', {timeout: STEP_MS});
        await page.getByLabel('Width (m)').fill('9');
        await page.getByLabel('Depth (m)').fill('7');
        await page.evaluate(() => document.activeElement.blur());
        await asked;
      } finally {
        open();
      }
      await landed;
      await page.unroute('**/api/setup/status', hold);
      await waitFor(page, () => !!document.querySelector('#su-people li'), null, 'the status drawn');
      const typed = [await page.getByLabel('Width (m)').inputValue(), await page.getByLabel('Depth (m)').inputValue()];
      if (typed[0] !== '9' || typed[1] !== '7') throw new Error(`the timed read left the size ${typed.join(' x ')}`);
      await page.getByRole('button', {name: 'Set the size'}).click();
      await expectText(page.locator('#su-sized'), 'The stage is 9 x 7 m now', 'the typed size set');
      const sized = await status(page, admin);
      if (sized.stage.width_m !== 9 || sized.stage.depth_m !== 7) throw new Error(`the stage became ${sized.stage.width_m} x ${sized.stage.depth_m}`);
      await typeInto(page.getByLabel('Width (m)'), '8');
      await typeInto(page.getByLabel('Depth (m)'), '6');
      await page.getByRole('button', {name: 'Set the size'}).click();
      await expectText(page.locator('#su-sized'), 'The stage is 8 x 6 m now', 'the size set back');
      log('a size typed through a timed read kept and set');

      // ---- A stage too small for the drummer ----
      await typeInto(page.getByLabel('Width (m)'), '3');
      await typeInto(page.getByLabel('Depth (m)'), '2');
      await page.getByRole('button', {name: 'Set the size'}).click();
      await expectText(page.locator('#su-sized'), 'a 3 x 2 m stage leaves ', 'the refusal');
      await expectText(page.locator('#su-sized'), 'Drums (', 'who would be off');
      const still = await status(page, admin);
      if (still.stage.width_m !== 8 || still.stage.depth_m !== 6) throw new Error(`the stage became ${still.stage.width_m} x ${still.stage.depth_m}`);
      await checkPage(page, 'the set-up page after its steps');
      log('the stage kept its size');
    } finally {
      await stopChecked(other, problems);
    }
  });
}

// With no band file at all, the stage, band and line check pages offer to
// read the setup from the console rather than show an error, and the
// checklist's band step says where to choose one.
async function nothingSetUp() {
  const opts = {
    // Leaving a page for the next cuts what it was still asking.
    expectFailed: (r) => r.failure()?.errorText === 'net::ERR_ABORTED',
    expectStatus: (r) => r.status() >= 400 && r.status() < 500 && /^\/api\/(stage|band)(\/|$)/.test(new URL(r.url()).pathname),
    expectConsole: (text) => /status of 4\d\d/.test(text),
  };
  await onEngine(opts, async ({admin, page}) => {
    for (const p of ['stage.html', 'band.html', 'linecheck.html']) {
      await page.goto(new URL(p, admin).href, {waitUntil: 'load', timeout: STEP_MS});
      await visible(page.locator('#first-read a[href="discover.html"]'), `the offer on ${p}`);
      if (await page.locator('#notice').isVisible()) throw new Error(`${p} shows ${await page.locator('#notice').textContent()}`);
    }
    await page.goto(new URL('setup.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await expectText(page.locator('#su-band'), 'Choose one under Settings', 'the band step');
    await visible(page.locator('#su-band a[href="settings.html#band"]'), 'the way to Settings → Band');
    await checkPage(page, 'the set-up page with nothing set up');
    log('nothing set up: the offers');
  });
}

run('webui_browser_setup', async () => {
  await main();
  await nothingSetUp();
});
