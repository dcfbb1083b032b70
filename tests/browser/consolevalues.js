// The Console values page in a real browser, on tovanel-engine and the
// console simulator: Tovanel's copy of the console, browsed and searched,
// with "Read the console again" followed to its end.
//
// The simulator is held still (SIGSTOP) from before the engine starts, so
// the page is opened, from the navigation's "Console and apps" group, in
// the seconds before the first full read with the console not answering:
// it says so, with nothing listed. Let go, the engine reads it by itself;
// then Read the console again reads it once more and the page says when
// that read ended and with how many values. The
// simulator then gets a name with markup, its top fader level and a fader
// at minus infinity; under /ch/1 and by the words "fdr" under /ch the page
// lists what the simulator itself answers (the console's display text), an
// unnamed channel said to be empty, /ch/10 kept out of /ch/1, and the
// counts the engine gives; a row's node browses there. A read asked for
// while another runs says so and follows that one to its end. With the
// simulator held still again, the page says the console isn't answering
// and keeps what it last had, and a read asked for then says the console
// didn't answer and what to check. The engine restarted under the open
// page, reading the console slowly: the page follows the new run's read
// and draws its end without a reload, never saying a read that ended
// clean is still to come. Home's
// "Its settings" leads to the page. Every state
// fits 390 px and 1440 px and passes axe-core. With the copy switched off
// the page says where to switch it on.
// Run by run.sh:
//   node consolevalues.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {STEP_MS, log, run, onEngine, visible, expectText, waitFor, until, checkPage, navLink, navHere, typeInto,
  askSim, sendOSC, oscMessage} = require('./harness');

// Every text #cv-progress and #cv-done showed, in order, from before the
// page's scripts ran: a read of the simulator's ends in about a second,
// quicker than a look at the page.
function recordProgress() {
  window.progressTexts = [];
  const seen = (id) => {
    const el = document.getElementById(id);
    const box = el && el.closest('[hidden]') ? '' : (el ? el.textContent : '');
    return box;
  };
  new MutationObserver(() => {
    for (const id of ['cv-progress', 'cv-done']) {
      const t = seen(id);
      const last = window.progressTexts[window.progressTexts.length - 1];
      if (t && last !== t) window.progressTexts.push(t);
    }
  }).observe(document, {subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['hidden']});
}

async function state(base, query) {
  const r = await fetch(new URL('api/state' + query, base));
  if (!r.ok) throw new Error(`GET /api/state${query}: ${r.status}`);
  return r.json();
}

// The rows the page lists: path, value cell and source, as a person reads them.
async function rows(page) {
  return page.locator('#cv-rows tr').evaluateAll((trs) => trs.map((tr) => ({
    path: tr.cells[0].textContent, value: tr.cells[1].textContent, by: tr.cells[3].textContent,
  })));
}

async function rowOf(page, path, what) {
  await waitFor(page, (p) => [...document.querySelectorAll('#cv-rows tr')].some((tr) => tr.cells[0].textContent === p),
    path, `${what}: the row of ${path}`);
  return (await rows(page)).find((r) => r.path === path);
}

// The page's progress texts since the last call.
async function progressSaid(page) {
  return page.evaluate(() => window.progressTexts.splice(0));
}

// The same, less the end of the read before (shown), which a redraw of the
// page between the last call and the new read's first word records again:
// on a loaded machine a poll often lands there.
async function progressSaidAfter(page, shown) {
  const said = await progressSaid(page);
  while (said.length && said[0] === shown) said.shift();
  return said;
}

async function held({base, page, sim, engine, stageDir}) {
  const simAt = await sim.ready;
  await page.addInitScript(recordProgress);

  // ---- Before the first full read, the console not answering ----
  await page.goto(new URL('index.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await (await navLink(page, 'Console values')).click();
  await page.waitForURL(/consolevalues\.html$/, {timeout: STEP_MS});
  if ((await page.title()) !== 'Console values · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
  await navHere(page, 'Console values', 'the page from the navigation');
  await expectText(page.locator('#cv-plain'), 'The console isn\'t answering (', 'before the first full read');
  const plain = await page.locator('#cv-plain').textContent();
  if (!/^The console isn't answering \(.*127\.0\.0\.1.*\), so Tovanel hasn't read all of it yet\./.test(plain)) {
    throw new Error(`before the first full read: ${JSON.stringify(plain)}`);
  }
  await visible(page.locator('#cv-plain a[href="settings.html#console"]'), 'the way to the console\'s address');
  await expectText(page.locator('#cv-count'), 'No values yet.', 'the empty list');
  if (await page.locator('#cv-table').isVisible()) throw new Error('a table of no values');
  await expectText(page.locator('#cv-errors'), 'The console didn\'t answer (/: no reply)', 'the failed read in words');
  await expectText(page.locator('#cv-last'), ': the console didn\'t answer, so nothing was read', 'no full read');
  await checkPage(page, 'before the first full read');
  log('before the first full read: said plainly');

  // ---- Let go: the engine reads it by itself; then read again, to its end ----
  sim.letGo();
  await engine.waitFor(/msg="state: console back, reading it again"/);
  await engine.waitFor(/msg="state: read complete" values=[1-9]/);
  await waitFor(page, () => document.getElementById('cv-plain').hidden, null, 'the console read and answering');
  const shownBefore = await page.locator('#cv-done').textContent();
  await progressSaid(page);
  await page.getByRole('button', {name: 'Read the console again'}).click();
  await expectText(page.locator('#cv-done'), 'Read the console again at ', 'the read\'s end');
  const done = await page.locator('#cv-done').textContent();
  const whole = await state(base, '?limit=1');
  if (whole.stats.values < 1000 || whole.stats.read_errors !== 0) throw new Error(`the read: ${JSON.stringify(whole.stats)}`);
  const n = whole.stats.values.toLocaleString('en-US');
  if (!/^Read the console again at \d\d:\d\d:\d\d, in [^:]+ s: Tovanel holds /.test(done) || !done.endsWith(` holds ${n} values.`)) {
    throw new Error(`the end says ${JSON.stringify(done)}, the engine holds ${n}`);
  }
  const said = await progressSaidAfter(page, shownBefore);
  if (said[0] !== 'Reading the console again…' && !said[0].startsWith('Reading the console again… ')) {
    throw new Error(`the progress said ${JSON.stringify(said)}`);
  }
  if (!(await page.locator('#cv-plain').isHidden())) throw new Error('the console still said away');
  await expectText(page.locator('#cv-values'), n, 'the values held');
  await expectText(page.locator('#cv-errors'), 'None', 'no problems');
  await checkPage(page, 'a read to its end');
  log(`read again: ${done}`);

  // ---- The console's values, under a path ----
  await sendOSC(simAt.osc, [oscMessage('/ch/1/name', 'Kick <b>'), oscMessage('/ch/1/fdr', 10), oscMessage('/ch/2/fdr', -144)]);
  await typeInto(page.getByLabel('Under the path'), '/ch/1');
  const kick = await askSim(simAt.osc, '/ch/1/name');
  const top = await askSim(simAt.osc, '/ch/1/fdr');
  const unnamed = await askSim(simAt.osc, '/ch/3/name');
  if (kick.text !== 'Kick <b>' || unnamed.text !== '') throw new Error(`the simulator holds ${JSON.stringify([kick, unnamed])}`);
  await waitFor(page, (want) => [...document.querySelectorAll('#cv-rows tr')].some((tr) =>
    tr.cells[0].textContent === '/ch/1/fdr' && tr.cells[1].textContent.startsWith(want)), top.text, 'the fader at the top, as the console says it');
  const name = await rowOf(page, '/ch/1/name', 'under /ch/1');
  if (name.value !== kick.text || name.by !== 'Changed at the console') throw new Error(`the name's row ${JSON.stringify(name)}`);
  const fdr = await rowOf(page, '/ch/1/fdr', 'under /ch/1');
  if (fdr.by !== 'Changed at the console') throw new Error(`the fader's row ${JSON.stringify(fdr)}`);
  const under = await state(base, '?prefix=/ch/1');
  const listed = await rows(page);
  if (listed.length !== under.values.length || listed.some((r) => r.path !== '/ch/1' && !r.path.startsWith('/ch/1/'))) {
    throw new Error(`under /ch/1 the page lists ${listed.length} rows, ${listed.filter((r) => !r.path.startsWith('/ch/1/')).map((r) => r.path)}`);
  }
  await expectText(page.locator('#cv-count'), `All ${under.total.toLocaleString('en-US')} values under /ch/1.`, 'the count under /ch/1');
  await expectText(page.locator('#cv-where'), 'Under the whole console › /ch › /ch/1', 'where the list is');
  await checkPage(page, 'the values under /ch/1');
  log(`under /ch/1: ${listed.length} values, the name and the top fader as the simulator has them`);

  // A row's node browses there; the level above, from where the list is.
  await page.locator('#cv-where a', {hasText: /^\/ch$/}).click();
  await waitFor(page, () => document.getElementById('cv-prefix').value === '/ch' && /[?&]prefix=%2Fch$/.test(location.search),
    null, 'browsed up to /ch');
  await typeInto(page.getByLabel('Words in the path'), 'FDR');
  const faders = await state(base, '?prefix=/ch&q=fdr');
  await expectText(page.locator('#cv-count'), `All ${faders.total} values under /ch with "FDR" in the path.`, 'the faders by their words');
  const found = await rows(page);
  if (found.length !== faders.total || found.some((r) => !/fdr/i.test(r.path))) throw new Error(`the faders listed: ${JSON.stringify(found.map((r) => r.path))}`);
  // Levels as the console gives them: minus infinity, the top, one dumped.
  for (const path of ['/ch/2/fdr', '/ch/1/fdr', '/ch/5/fdr']) {
    const sim = await askSim(simAt.osc, path);
    const row = found.find((r) => r.path === path);
    if (!row || !row.value.startsWith(sim.text)) throw new Error(`${path}: the page shows ${JSON.stringify(row)}, the simulator ${JSON.stringify(sim)}`);
  }
  await page.locator('#cv-rows tr', {has: page.locator('th', {hasText: /^\/ch\/3\/fdr$/})}).locator('a').click();
  await waitFor(page, () => document.getElementById('cv-prefix').value === '/ch/3' && document.getElementById('cv-q').value === '',
    null, 'a row\'s node browsed');
  const three = await rowOf(page, '/ch/3/name', 'under /ch/3');
  if (three.value !== 'empty') throw new Error(`the unnamed channel reads ${JSON.stringify(three)}`);
  if ((await rows(page)).some((r) => r.path.startsWith('/ch/30'))) throw new Error('/ch/30 under /ch/3');
  await page.goBack();
  await waitFor(page, () => document.getElementById('cv-prefix').value === '/ch' && document.getElementById('cv-q').value === 'FDR',
    null, 'Back to the faders');
  await checkPage(page, 'the faders by their words');
  log(`by words: ${found.length} faders, minus infinity and the top as the simulator says them`);

  // ---- A read asked for while one runs ----
  // Someone else's read first, then the button at once: the simulator's
  // read takes a second, the button's request a few milliseconds after.
  const shownRead = await page.locator('#cv-done').textContent();
  await progressSaid(page);
  const first = await page.evaluate(async () => {
    const r = await fetch('api/state/refresh', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: '{}'});
    const answer = await r.json();
    document.getElementById('cv-read').click();
    return answer;
  });
  if (!first.started) throw new Error(`the other read: ${JSON.stringify(first)}`);
  await expectText(page.locator('#cv-done'), 'The read that was running ended at ', 'the running read\'s end');
  const running = await progressSaidAfter(page, shownRead);
  if (!running[0] || !running[0].startsWith('A read of the console was already running: following it to its end…')) {
    throw new Error(`the progress said ${JSON.stringify(running)}`);
  }
  await checkPage(page, 'a read that was running');
  log(`a read already running: ${running.join(' / ')}`);

  // ---- The console away after a full read ----
  process.kill(sim.child.pid, 'SIGSTOP');
  try {
    await expectText(page.locator('#cv-plain'), 'The console isn\'t answering (', 'the console away');
    const away = await page.locator('#cv-plain').textContent();
    if (!/\)\. What shows here is what Tovanel last had from it \(read in full at /.test(away)) {
      throw new Error(`the console away: ${JSON.stringify(away)}`);
    }
    if (!(await page.locator('#cv-table').isVisible())) throw new Error('the values went with the console');
    await checkPage(page, 'the console away');
    // Read again while it doesn't answer: nothing is read, and the page
    // says so and what to check, not a path that couldn't be read.
    await page.getByRole('button', {name: 'Read the console again'}).click();
    await expectText(page.locator('#cv-done'), 'Read the console again at ', 'the read of a console away');
    const nothing = await page.locator('#cv-done').textContent();
    if (!/^Read the console again at \d\d:\d\d:\d\d, but the console didn't answer, so nothing was read: .*check /.test(nothing) ||
      /couldn't be read/.test(nothing)) {
      throw new Error(`a read of nothing says ${JSON.stringify(nothing)}`);
    }
    await expectText(page.locator('#cv-last'), ': the console didn\'t answer, so nothing was read',
      'a read of nothing is no full read');
    log(`read again with the console away: ${nothing}`);
  } finally {
    process.kill(sim.child.pid, 'SIGCONT');
  }
  await waitFor(page, () => document.getElementById('cv-plain').hidden, null, 'the console back and read again');
  log('the console away after a read: said plainly, the values kept');

  await restartUnder({base, page, engine, stageDir});

  // Home's word for the console's settings held leads here.
  await page.goto(new URL('index.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#console-cache'), 'All read', 'Home\'s console card');
  await page.locator('#console-cache').click();
  await page.waitForURL(/consolevalues\.html$/, {timeout: STEP_MS});
  log('Home\'s "Its settings" leads here');
}

// Set from the restart until the page is back on the new engine: what the
// page asks meanwhile finds no one there.
let restarting = false;
const downWhileRestarting = (r) => restarting &&
  /^net::ERR_(ABORTED|CONNECTION_REFUSED|CONNECTION_RESET|EMPTY_RESPONSE)$/.test(r.failure()?.errorText || '');

// The engine restarts under the open page: the page follows the new run's
// read of the whole console to its end, and says it ended as the engine
// does, without a reload.
async function restartUnder({base, page, engine, stageDir}) {
  await page.goto(new URL('consolevalues.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  const settled = () => document.getElementById('cv-reading').textContent === 'No' &&
    document.getElementById('cv-progress-box').hidden;
  await waitFor(page, settled, null, 'the page settled before the restart');
  const count = (re) => engine.lines.filter((l) => re.test(l)).length;
  const runs = count(/msg="admin UI listening"/);
  const reads = count(/msg="state: read complete"/);
  // The new run reads the console slowly (its requests held to a few a
  // second), as a real console's read of some seconds: the page's stream
  // comes back while it runs.
  const file = path.join(stageDir, 'config.yaml');
  const config = fs.readFileSync(file, 'utf8');
  fs.writeFileSync(file, config.replace('console:\n', 'console:\n  max_rate: 40\n  max_burst: 1\n'));
  // Every text the page's first words showed from the restart on.
  await page.evaluate(() => {
    window.beforeTheRestart = true;
    window.plainTexts = [];
    const box = document.getElementById('cv-plain');
    new MutationObserver(() => {
      const t = box.hidden ? '' : box.textContent;
      if (t && window.plainTexts[window.plainTexts.length - 1] !== t) window.plainTexts.push(t);
    }).observe(box, {subtree: true, childList: true, characterData: true, attributes: true});
  });
  restarting = true;
  const r = await fetch(new URL('api/restart', base), {method: 'POST', headers: {'Content-Type': 'application/json'},
    body: JSON.stringify({confirm: true})});
  if (!r.ok) throw new Error(`POST /api/restart: ${r.status} ${await r.text()}`);
  await engine.waitFor(/msg="tovanel restarting to apply settings"/);
  await until(async () => count(/msg="admin UI listening"/), (n) => n > runs, 'the restarted engine');
  await until(async () => count(/msg="state: read complete"/), (n) => n > reads, 'the new run\'s read of the console',
    {ms: 60_000});
  const after = await state(base, '?limit=1');
  if (after.stats.reading || after.stats.values < 1000) throw new Error(`the new run's copy: ${JSON.stringify(after.stats)}`);
  // Within a few of the page's polls, and without a reload.
  await waitFor(page, settled, null, 'the page redrawn after the new run\'s read');
  restarting = false;
  if (!(await page.evaluate(() => window.beforeTheRestart))) throw new Error('the page was reloaded');
  await expectText(page.locator('#cv-values'), after.stats.values.toLocaleString('en-US'), 'the values the new run holds');
  // The read that ended clean is never said to be still to come.
  const plain = await page.evaluate(() => window.plainTexts);
  if (plain.some((t) => /hasn't read the whole console yet: it tries again at/.test(t))) {
    throw new Error(`after the new run's read the page said ${JSON.stringify(plain)}`);
  }
  if (!(await page.locator('#cv-plain').isHidden())) {
    throw new Error(`after the restart the page says ${JSON.stringify(await page.locator('#cv-plain').textContent())}`);
  }
  await checkPage(page, 'after a restart under the page');
  log('a restart under the page: followed to the new run\'s read, no reload');
}

async function off({base, page}) {
  await page.goto(new URL('consolevalues.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#cv-plain'), 'Tovanel keeps no copy of the console', 'with the copy off');
  if (!(await page.getByRole('button', {name: 'Read the console again'}).isDisabled())) throw new Error('Read the console again offered');
  await checkPage(page, 'with the copy off');
  await page.locator('#cv-plain').getByRole('link', {name: 'Settings'}).click();
  await page.waitForURL(/settings\.html#state$/, {timeout: STEP_MS});
  log('with the copy off: says where to switch it on');
}

async function main() {
  // The admin pages come back on the same address after the restart.
  await onEngine({
    simHeld: true,
    fixedAdmin: true,
    expectFailed: downWhileRestarting,
    expectConsole: (text) => restarting && /Failed to load resource: (net::ERR_|the server responded with a status of 5\d\d)/.test(text),
    expectStatus: (res) => restarting && res.status() >= 500,
  }, held);
  // Without the copy there is no assistant either (the engine refuses
  // one), so the stage's routes that every page and Settings ask are not
  // served: their 404s are that engine's, not this page's.
  const absent = (url) => /\/api\/(state|stage\/devices|stage\/bands)(\?|$)/.test(new URL(url).pathname + '?');
  await onEngine({
    config: ['state:', '  enabled: false', 'assistant:', '  enabled: false'],
    expectStatus: (r) => r.status() === 404 && absent(r.url()),
    expectConsole: (text) => /status of 404/.test(text),
  }, off);
}

run('webui_browser_consolevalues', main);
