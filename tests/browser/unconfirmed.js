// Changes the console took but didn't confirm, in a real browser on
// tovanel-engine and the console simulator: the engine reaches the
// simulator's OSC through the harness's relay, which lets the change's
// writes through and holds everything else from its first write until the
// engine has answered the page (quietThrough), so every read-back goes
// unanswered. Each case is a change a person makes on a page: the console
// set-up page's plan applied (390 px), a wedge given to Bo on the Monitors
// page (at a desk's 1440 px), and Vox raised in Ana's own mix and MORE ME
// on her phone (390 px), a browser of its own that reaches the engine under
// a name phones use, with nothing between its page and the engine. Each is
// shown as made: the page's words of a done change with the warning after
// them as a sentence naming the history entry, and its Undo where the page
// offers one. The simulator, read back once it answers again, holds what
// was written; the journal holds the entry; what follows a made change
// follows this one (the set-up no longer offered and planned no more, Bo's
// wedge in the band file and live, her balance remembered for its reset);
// the Undo puts the simulator back, and the band file with it. Bo's wedge
// given again with the simulator held still from its first write (SIGSTOP)
// keeps its warning while the console is still, and loses it by itself
// once the console is let go and answers for it; its Undo, quiet after its
// first write the same way, is said with the undo's own warning. Every state passes
// axe-core and fits 390 px and 1440 px. Run by run.sh:
//   node unconfirmed.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, launchBrowser, visible, expectText, waitFor, until, checkPage, askSim, post,
  quietThrough, stillFromTheWrite, nextConfirmAsk} = require('./harness');

// The name her phone reaches the engine under (the browser maps it to
// loopback; web.hosts lets the engine answer it).
const PHONES = 'phones.test';

const BAND = `band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana Lima
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    monitor: {type: iem, path: /mtx/2}
    sources:
      - {name: Vox, kind: vocal-mic, phantom: true, port: LCL.1, channel: 1}
  - name: Bo
    role: bass
    position: {x_m: 2, y_m: 2, facing: 0}
    sources:
      - {name: Bass, kind: di, port: LCL.2, channel: 2}
`;

// The engine's warning of a change it wrote and couldn't read back, for the
// entry it names.
const UNCONFIRMED = /^the console didn't answer after the change, so it isn't confirmed: .*\(entry (\d+) in the history\)$/;

// A warning as the page says it: begun with a capital, ended with a stop.
function sentence(text) {
  const t = text.charAt(0).toUpperCase() + text.slice(1);
  return /[.!?…:]$/.test(t) ? t : t + '.';
}

// Whether the simulator's answer GOT holds VALUE as a change asked for it:
// a text as given, a number to the console's own rounding.
function holds(got, value) {
  if (!got) return false;
  if (typeof value === 'string') return got.text === value;
  if (got.number !== null && Math.abs(got.number - value) <= Math.max(0.05, Math.abs(value) * 0.005)) return true;
  return got.text !== null && Number(got.text) === value;
}

// The simulator's own answers at each path of CHANGES.
async function simAt(osc, changes) {
  const out = {};
  for (const c of changes) out[c.path] = await askSim(osc, c.path);
  return out;
}

// What the simulator holds otherwise than CHANGES ask: [] when it holds
// them all.
async function notHeld(osc, changes) {
  const got = await simAt(osc, changes);
  return changes.filter((c) => !holds(got[c.path], c.value)).map((c) => `${c.path}: ${JSON.stringify(got[c.path])} for ${JSON.stringify(c.value)}`);
}

async function getJSON(base, route) {
  const res = await fetch(new URL(route, base));
  if (!res.ok) throw new Error(`GET ${route}: ${res.status} ${await res.text()}`);
  return res.json();
}

// The change made with the console quiet after its first write: answered
// 200 as a made one, with its entry and the warning naming it. Answers
// {answer, id, warning}.
async function madeUnconfirmed(page, sim, method, route, act, what) {
  const got = await quietThrough(page, sim, method, route, act);
  if (!got.wrote) throw new Error(`${what}: the engine wrote nothing to the console`);
  const {status, body} = got;
  const entry = body && body.entry;
  const id = entry && typeof entry === 'object' ? entry.id : entry;
  if (status !== 200 || !id) throw new Error(`${what}: answered ${status} ${JSON.stringify(body)}, not made`);
  const said = UNCONFIRMED.exec(body.warning || '');
  if (!said || Number(said[1]) !== Number(id)) {
    throw new Error(`${what}: made as entry ${id} with the warning ${JSON.stringify(body.warning)}`);
  }
  log(`${what}: made as entry ${id}, first write ${got.wrote}, unconfirmed`);
  return {answer: body, id, warning: body.warning};
}

// The page shows the change as made: BOX has the done words and the
// warning after them, as a sentence of its own (a refusal says the warning
// alone).
async function shownMade(box, words, warning, what) {
  await expectText(box, words, `${what}: the done words`);
  const said = sentence(warning);
  // Drawn with the words, so a short wait: a page that doesn't say it
  // leaves the other cases their time.
  const shown = await box.evaluate((el, [w, s]) => new Promise((resolve) => {
    const end = Date.now() + 10_000;
    const look = () => {
      const t = el.textContent.replace(/\s+/g, ' ');
      const at = t.indexOf(w);
      if ((at >= 0 && t.indexOf(s, at + w.length) > 0) || Date.now() > end) resolve(t);
      else setTimeout(look, 50);
    };
    look();
  }), [words, said]);
  const at = shown.indexOf(words);
  if (at < 0 || shown.indexOf(said, at + words.length) < 0) {
    throw new Error(`${what}: no warning beside the words; the page says ${JSON.stringify(shown)}`);
  }
  // Two sentences, not one run together: "Vox up 3 dB. The console …".
  const before = shown.slice(0, shown.indexOf(said, at + words.length)).trimEnd();
  if (!/[.!?…:]$/.test(before)) {
    throw new Error(`${what}: the words run into the warning; the page says ${JSON.stringify(shown)}`);
  }
  if (!(await box.isVisible())) throw new Error(`${what}: the words and the warning aren't shown`);
}

async function inJournal(base, id, what) {
  const recent = await getJSON(base, '/api/changes/recent?limit=100');
  const entry = (recent.entries || []).find((e) => Number(e.id) === Number(id));
  if (!entry) throw new Error(`${what}: entry ${id} isn't in the history`);
  return entry;
}

// ---- The console set-up page's plan ----
async function consoleSetUp({base, page, sim, osc}) {
  await page.setViewportSize({width: 390, height: 844});
  await page.goto(new URL('console.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await visible(page.getByRole('button', {name: 'Set up the console'}), 'the set-up offered');
  const plan = await getJSON(base, '/api/stage/console');
  if (!plan.changes.length) throw new Error(`the set-up plans nothing: ${JSON.stringify(plan)}`);
  const what = 'the console set-up';
  const made = await madeUnconfirmed(page, sim, 'POST', '/api/stage/console',
    () => page.getByRole('button', {name: 'Set up the console'}).click(), what);
  // Unanswered, the read-back says nothing of what the console kept.
  if (made.answer.kept) throw new Error(`${what}: made, and said kept otherwise: ${JSON.stringify(made.answer.kept)}`);
  await shownMade(page.locator('#cs-result'), 'Done: set up the console for the band', made.warning, what);
  await waitFor(page, () => document.getElementById('cs-apply').hidden, null, `${what}: not offered again`);
  await checkPage(page, `${what}, made and unconfirmed`);

  const missing = await notHeld(osc, plan.changes);
  if (missing.length) throw new Error(`${what}: the simulator doesn't hold ${missing.join('; ')}`);
  const entry = await inJournal(base, made.id, what);
  if (entry.reason !== 'set up the console for the band') throw new Error(`${what}: the entry ${JSON.stringify(entry)}`);
  // Planned no more: the console holds it, and the page says it matches.
  await until(() => getJSON(base, '/api/stage/console'), (p) => p.changes.length === 0, `${what} planned no more`);
  await page.getByRole('button', {name: 'Look again'}).click();
  await waitFor(page, () => !document.getElementById('cs-empty').hidden && document.getElementById('cs-apply').hidden,
    null, `${what}: the console matches`);
  log(`${what}: ${plan.changes.length} writes held by the simulator, entry ${made.id}, planned no more`);
}

// ---- A monitor given on the Monitors page ----

function bandFileMonitor(stageDir, name) {
  const text = fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8');
  const from = text.indexOf(`- name: ${name}\n`);
  if (from < 0) throw new Error(`the band file lost ${name}:\n${text}`);
  const next = text.indexOf('\n  - name: ', from + 1);
  const part = text.slice(from, next < 0 ? text.length : next);
  const m = /\n\s+monitor:\s*(\{[^\n]*\}|\n(?:\s{6,}[^\n]*\n?)+)/.exec(part);
  return m ? m[1] : '';
}

async function giveMonitor({base, page, sim, osc, stageDir}) {
  const what = 'a wedge given to Bo';
  await page.setViewportSize({width: 1440, height: 900});
  await page.goto(new URL('monitors.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  const fold = page.locator('#mo-fold summary');
  await visible(fold, 'the players without a monitor');
  await fold.click();
  await page.getByRole('button', {name: 'Give Bo a monitor'}).click();
  const dlg = page.locator('#mo-give');
  await dlg.waitFor({state: 'visible', timeout: STEP_MS});
  await dlg.getByLabel('Wedge').check();
  await waitFor(page, () => document.querySelectorAll('#mo-give-lines li').length > 0, null, 'Bo\'s plan');
  const shown = await getJSON(base, '/api/stage/people/give?name=Bo&type=wedge');
  const before = await simAt(osc, shown.changes);
  const made = await madeUnconfirmed(page, sim, 'POST', '/api/stage/people/give',
    () => page.getByRole('button', {name: 'Give the monitor'}).click(), what);
  const {plan} = made.answer;
  if (!plan || plan.type !== 'wedge' || !plan.changes.length) throw new Error(`${what}: the plan ${JSON.stringify(plan)}`);
  const box = page.locator('#mo-result');
  await shownMade(box, made.answer.entry.reason, made.warning, what);
  await visible(box.getByRole('button', {name: 'Undo'}), `${what}: its Undo`);
  await checkPage(page, `${what}, made and unconfirmed`);

  const missing = await notHeld(osc, plan.changes);
  if (missing.length) throw new Error(`${what}: the simulator doesn't hold ${missing.join('; ')}`);
  await inJournal(base, made.id, what);
  // The band file follows the console: Bo's wedge is his, on the mix given,
  // so the next Give doesn't hand him a second one.
  const monitor = bandFileMonitor(stageDir, 'Bo');
  if (!/type: wedge/.test(monitor) || !monitor.includes(plan.path)) {
    throw new Error(`${what}: the band file has Bo's monitor as ${JSON.stringify(monitor)}, given ${plan.path}`);
  }
  // And the engine's picture of the console holds his mix as live.
  const bo = async () => (await getJSON(base, '/api/stage/people/monitors')).rows.find((r) => r.name === 'Bo');
  await until(bo, (r) => r && r.has_mix, `${what}: Bo's mix live on the console`, {ms: 20_000});
  await waitFor(page, () => ![...document.querySelectorAll('button')].some((b) => b.getAttribute('aria-label') === 'Give Bo a monitor' ||
    b.textContent === 'Give Bo a monitor'), null, `${what}: no second one offered`);
  log(`${what}: ${plan.changes.length} writes held, ${plan.path} in the band file, entry ${made.id}`);

  // Its Undo takes it back on the console.
  await box.getByRole('button', {name: 'Undo'}).click();
  await expectText(box, 'Undone:', `${what}: undone`);
  const back = shown.changes.filter((c) => before[c.path]).map((c) => ({path: c.path,
    value: typeof c.value === 'string' ? before[c.path].text : before[c.path].number}));
  await until(() => notHeld(osc, back), (left) => left.length === 0, `${what}: the simulator as before the wedge`);
  // The entry's undo takes the band file's part back with it.
  const left = bandFileMonitor(stageDir, 'Bo');
  if (left) throw new Error(`${what}: undone, the band file still gives Bo ${JSON.stringify(left)}`);
  await checkPage(page, `${what}, undone`);
  log(`${what}: undone, the simulator and the band file as before`);
}

// ---- The Monitors page's warning following the console ----

// A wedge given to Bo again with the simulator held still from the give's
// first write: the box says the give with the warning, and keeps it while
// the console is still (the engine asked says not confirmed); let go, the
// console answers for it and the warning goes from the box by itself, the
// give's words and Undo kept. At a phone's 390 px.
async function monitorFollowed({base, page, sim, osc}) {
  const what = 'a wedge given to Bo with the console still';
  await page.setViewportSize({width: 390, height: 844});
  await page.goto(new URL('monitors.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  const fold = page.locator('#mo-fold summary');
  await visible(fold, 'the players without a monitor');
  await fold.click();
  await page.getByRole('button', {name: 'Give Bo a monitor'}).click();
  const dlg = page.locator('#mo-give');
  await dlg.waitFor({state: 'visible', timeout: STEP_MS});
  await dlg.getByLabel('Wedge').check();
  await waitFor(page, () => document.querySelectorAll('#mo-give-lines li').length > 0, null, 'Bo\'s plan');
  const shown = await getJSON(base, '/api/stage/people/give?name=Bo&type=wedge');
  const before = await simAt(osc, shown.changes);
  const box = page.locator('#mo-result');
  const held = stillFromTheWrite(sim);
  let made;
  try {
    made = await madeUnconfirmed(page, sim, 'POST', '/api/stage/people/give',
      () => page.getByRole('button', {name: 'Give the monitor'}).click(), what);
    if (!held.still()) throw new Error(`${what}: the simulator wasn't held at the give's first write`);
    await shownMade(box, made.answer.entry.reason, made.warning, what);
    await checkPage(page, `${what}, made and unconfirmed`);
    const early = await nextConfirmAsk(page);
    if (early.confirmed !== false || Number(early.id) !== Number(made.id)) {
      throw new Error(`${what}: asked with the console still, the engine said ${JSON.stringify(early)}`);
    }
    if (!(await box.locator('.made-warning').count())) throw new Error(`${what}: the warning went with the console still`);
  } finally {
    held.letGo();
  }
  await waitFor(page, () => !document.querySelector('#mo-result .made-warning'), null,
    `${what}: the warning gone once the console answered`);
  const words = (await box.textContent()).replace(/\s+/g, ' ');
  if (!words.includes(made.answer.entry.reason) || /confirmed/.test(words)) {
    throw new Error(`${what}: once the console answered, the box says ${JSON.stringify(words)}`);
  }
  await visible(box.getByRole('button', {name: 'Undo'}), `${what}: its Undo once confirmed`);
  await checkPage(page, `${what}, confirmed since`);
  const missing = await notHeld(osc, made.answer.plan.changes);
  if (missing.length) throw new Error(`${what}: the simulator doesn't hold ${missing.join('; ')}`);
  log(`${what}: the warning went once the console answered for entry ${made.id}`);

  // Taken back with the console quiet after the undo's first write: the
  // box says it undone with the undo's own warning beside it.
  const undone = await quietThrough(page, sim, 'POST', '/api/changes/undo',
    () => box.getByRole('button', {name: 'Undo'}).click());
  const undoSaid = UNCONFIRMED.exec((undone.body && undone.body.warning) || '');
  if (undone.status !== 200 || !undone.wrote || !undoSaid || Number(undoSaid[1]) !== Number(undone.body.id)) {
    throw new Error(`${what}: the quiet Undo answered ${undone.status} ${JSON.stringify(undone.body)}`);
  }
  await shownMade(box, 'Undone: ' + made.answer.entry.reason, undone.body.warning, `${what}, undone`);
  const back = shown.changes.filter((c) => before[c.path]).map((c) => ({path: c.path,
    value: typeof c.value === 'string' ? before[c.path].text : before[c.path].number}));
  await until(() => notHeld(osc, back), (left) => left.length === 0, `${what}: the simulator as before the wedge`);
}

// ---- Her own mix on her phone ----

async function mixOf(base, token) {
  return getJSON(base, `/api/me/${token}`);
}

function voxOf(view) {
  return (view.mix.sources || []).find((s) => s.to === '/ch/1');
}

// Her mix link on the People page, made when she has none: its token.
async function herLink(base, page) {
  await page.setViewportSize({width: 1440, height: 900});
  await page.goto(new URL('people.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  const link = page.locator('tr[data-name="Ana Lima"] a.mix-link');
  const make = page.getByRole('button', {name: 'Make link for Ana Lima'});
  await visible(link.or(make), 'her mix link or the way to make it');
  if (!(await link.count())) await make.click();
  await visible(link, 'her mix link');
  const token = (await link.getAttribute('href')).split('/m/')[1];
  if (!token) throw new Error(`her link ${await link.getAttribute('href')}`);
  return token;
}

async function onHerPhone(phone, token) {
  const page = phone.page;
  await page.setViewportSize({width: 390, height: 844});
  await page.goto(new URL(`/m/${token}`, phone.base).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#me h1'), 'Ana Lima', 'her page');
  return page;
}

async function ownMix({base, page: desk, sim, osc, phone}) {
  const what = 'Vox up in Ana\'s own mix';
  await post(base, '/api/stage/apply', {path: '/ch/1', reason: 'browser test: Vox in Ana\'s ears',
    changes: [{path: '/ch/1/name', value: 'Vox'}, {path: '/ch/1/send/MX2/on', value: 1},
      {path: '/ch/1/send/MX2/lvl', value: -10}, {path: '/mtx/2/name', value: 'Ana IEM'},
      {path: '/ch/2/name', value: 'Bass'}, {path: '/ch/2/send/MX2/on', value: 0}, {path: '/ch/2/send/MX2/lvl', value: -144}]});
  const token = await herLink(base, desk);
  const page = await onHerPhone(phone, token);
  const start = voxOf(await mixOf(base, token));
  if (!start || Math.round(start.level_db) !== -10) throw new Error(`Vox starts at ${JSON.stringify(start)}`);
  const made = await madeUnconfirmed(page, sim, 'POST', `/api/me/${token}/set`,
    () => page.getByRole('button', {name: 'More Vox', exact: true}).click(), what);
  await shownMade(page.locator('#toast'), 'Vox up 3 dB', made.warning, what);
  const undo = page.getByRole('button', {name: 'Undo: Vox up 3 dB'});
  await visible(undo, `${what}: its Undo`);
  await checkPage(page, `${what}, made and unconfirmed`);

  const missing = await notHeld(osc, [{path: '/ch/1/send/MX2/lvl', value: -7}]);
  if (missing.length) throw new Error(`${what}: the simulator doesn't hold ${missing.join('; ')}`);
  const entry = await inJournal(base, made.id, what);
  if (entry.reason !== 'Ana Lima\'s own mix, from their phone: Vox up 3 dB') throw new Error(`${what}: the entry ${JSON.stringify(entry)}`);
  await until(() => mixOf(base, token), (v) => Math.round(voxOf(v).level_db) === -7, `${what}: her page's mix at -7 dB`);
  log(`${what}: -7 dB on the simulator, entry ${made.id}`);

  await undo.click();
  await expectText(page.locator('#toast'), 'Undid: Vox up 3 dB', `${what}: undone`);
  await until(() => notHeld(osc, [{path: '/ch/1/send/MX2/lvl', value: -10}]), (left) => left.length === 0,
    `${what}: the simulator back at -10 dB`);
  await checkPage(page, `${what}, undone`);
  log(`${what}: undone, -10 dB on the simulator`);
  return token;
}

// MORE ME on her phone, through the rebalance: the balance it moved is
// remembered as for a confirmed one, so her page offers the way back.
async function moreMe({base, page: desk, sim, osc, phone}, handed) {
  const what = 'MORE ME on Ana\'s phone';
  const token = handed || await herLink(base, desk);
  // Where the case before left it, whatever became of that.
  await post(base, '/api/stage/apply', {path: '/ch/1', reason: 'browser test: Vox back in Ana\'s ears',
    changes: [{path: '/ch/1/send/MX2/on', value: 1}, {path: '/ch/1/send/MX2/lvl', value: -10}]});
  const page = await onHerPhone(phone, token);
  await until(() => mixOf(base, token), (v) => Math.round(voxOf(v).level_db) === -10, `${what}: her send at -10 dB to start`);
  const pack = page.locator('#me .me-pack');
  await visible(pack.getByRole('button', {name: 'MORE ME'}), 'MORE ME');
  if ((await mixOf(base, token)).can_reset) throw new Error(`${what}: a balance to reset before any was moved`);
  const made = await madeUnconfirmed(page, sim, 'POST', `/api/me/${token}/rebalance`,
    () => pack.getByRole('button', {name: 'MORE ME'}).click(), what);
  await shownMade(page.locator('#toast'), 'More me: up 3.0 dB', made.warning, what);
  const undo = page.getByRole('button', {name: 'Undo: More me: up 3.0 dB'});
  await visible(undo, `${what}: its Undo`);
  await visible(pack.getByRole('button', {name: 'Reset my mix balance'}), `${what}: the way back to her balance`);
  await checkPage(page, `${what}, made and unconfirmed`);

  const missing = await notHeld(osc, [{path: '/ch/1/send/MX2/lvl', value: -7}]);
  if (missing.length) throw new Error(`${what}: the simulator doesn't hold ${missing.join('; ')}`);
  await inJournal(base, made.id, what);
  if (!(await mixOf(base, token)).can_reset) throw new Error(`${what}: the balance moved isn't remembered`);
  log(`${what}: her send at -7 dB on the simulator, the balance remembered, entry ${made.id}`);

  await undo.click();
  await expectText(page.locator('#toast'), 'Undid: More me: up 3.0 dB', `${what}: undone`);
  await until(() => notHeld(osc, [{path: '/ch/1/send/MX2/lvl', value: -10}]), (left) => left.length === 0,
    `${what}: the simulator back at -10 dB`);
  log(`${what}: undone, -10 dB on the simulator`);
}

// Each case on the one engine, in turn; a case that fails is said and the
// others still run, so one run tells which pages show a made change.
const CASES = [
  ['the console set-up page', consoleSetUp],
  ['the Monitors page', giveMonitor],
  ['the Monitors page\'s warning following the console', monitorFollowed],
  ['the phone\'s own mix page', ownMix],
  ['the phone\'s MORE ME', moreMe],
];

async function main() {
  const failed = [];
  await onEngine({args: ['--read'], band: BAND, quietAfterAWrite: true, config: ['web:', `  hosts: [${PHONES}]`]},
    async (on) => {
      const {osc} = await on.sim.ready;
      const phone = await launchBrowser({hostName: PHONES});
      try {
        const at = new URL(on.base.href);
        at.hostname = PHONES;
        phone.base = at.href;
        phone.page.on('pageerror', (err) => on.problems.push(`her phone: page error: ${err.message}`));
        phone.page.on('requestfailed', (r) => {
          if (r.failure()?.errorText !== 'net::ERR_ABORTED') {
            on.problems.push(`her phone: request failed: ${r.url()} ${r.failure()?.errorText}`);
          }
        });
        // What a case hands the next (her phone's link).
        let handed;
        for (const [name, act] of CASES) {
          try {
            handed = await act({...on, base: on.base.href, osc, phone}, handed);
            log(`${name}: passed`);
          } catch (err) {
            handed = undefined;
            log(`${name}: FAILED: ${err.message}`);
            const n = CASES.findIndex((c) => c[0] === name);
            await on.page.screenshot({path: path.join(workDir, `unconfirmed-${n}.png`), fullPage: true}).catch(() => {});
            await phone.page.screenshot({path: path.join(workDir, `unconfirmed-${n}-phone.png`), fullPage: true})
              .catch(() => {});
            failed.push(`${name}: ${err.message}`);
          }
        }
      } finally {
        await phone.close();
      }
    });
  if (failed.length) throw new Error(failed.join('\n'));
}

run('webui_browser_unconfirmed', main);
