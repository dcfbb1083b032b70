// The Monitors page in a real browser: starts tovanel-engine on the console
// simulator with a band file of two players without a monitor, waits for
// the first full read and, in the system Chromium, headless, at a host name
// phones could open: opens Monitors from the navigation, gives Bo a wedge
// (one journal entry) and takes it back with Undo, gives Ana in-ears,
// shares her link as a QR code, prints the monitor cards and reads Ana's
// card in the PDF with pdftotext, steps her mix with More me and with More
// of the bass. On the
// Channel strips page the Balance dialog promotes Ana's vocal 3 dB against
// the band and Undo puts it back. Both pages fit a 390 px phone and pass
// axe-core; so does the page of a band and a player each named one
// 60-letter word, its names broken to fit and every button in reach. Run
// by run.sh:
//   node monitors.js ENGINE TESTSERVER WORKDIR

'use strict';

const path = require('path');
const {execFileSync} = require('child_process');
const {STEP_MS, workDir, log, run, onEngine, expectText, waitFor, checkPage, oscMessage, sendOSC, LCL_DUO: BAND, navLink} =
  require('./harness');

const {LONG_BAND, LONG_PLAYER, expectInReach} = require('./longnames');

const HOST = 'tovanel.test';

const LONG_BAND_FILE = BAND.replace('band: Duo', `band: ${LONG_BAND}`).replace('name: Ana', `name: ${LONG_PLAYER}`);

async function getJSON(page, url) {
  return page.evaluate(async (u) => (await fetch(u)).json(), url);
}

async function rowOf(page, name) {
  const view = await getJSON(page, '/api/stage/people/monitors');
  return view.rows.find((r) => r.name === name);
}

// Gives the player a monitor through the dialog, its first kind or kind.
async function giveMonitor(page, name, kind) {
  await page.getByRole('button', {name: `Give ${name} a monitor`}).click();
  const dlg = page.locator('#mo-give');
  await dlg.waitFor({state: 'visible', timeout: STEP_MS});
  if (kind) await dlg.getByLabel(kind).check();
  await waitFor(page, () => document.querySelectorAll('#mo-give-lines li').length > 0, null, `${name}'s plan`);
  const applied = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/stage/people/give' &&
    r.request().method() === 'POST', {timeout: STEP_MS});
  await page.getByRole('button', {name: 'Give the monitor'}).click();
  const res = await applied;
  const answer = await res.json();
  if (res.status() !== 200 || !answer.ok || !answer.entry || !answer.entry.id) {
    throw new Error(`giving ${name} a monitor answered ${res.status()} ${JSON.stringify(answer)}`);
  }
  return answer;
}

async function monitorsPage(page) {
  // Nobody has a monitor yet: everyone waits under the fold.
  await expectText(page.locator('#mo-fold-title'), '2 sources without a monitor', 'the fold');
  await page.locator('#mo-fold summary').click();
  await page.getByRole('button', {name: 'Give Bo a monitor'}).waitFor({timeout: STEP_MS});
  await checkPage(page, 'Monitors');

  const bo = await giveMonitor(page, 'Bo', 'Wedge');
  if (bo.plan.type !== 'wedge' || bo.entry.reason !== `a monitor for Bo (${bo.plan.mix})`) {
    throw new Error(`Bo's monitor: ${JSON.stringify(bo)}`);
  }
  await expectText(page.locator('#mo-result'), bo.entry.reason, 'the given monitor');
  const undone = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/changes/undo', {timeout: STEP_MS});
  await page.locator('#mo-result').getByRole('button', {name: 'Undo'}).click();
  if ((await undone).status() !== 200) throw new Error('the undo was refused');
  await expectText(page.locator('#mo-result'), 'Undone:', 'the undo');
  const boAfter = await rowOf(page, 'Bo');
  if (boAfter.has_mix) throw new Error(`Bo still has a live mix after the undo: ${JSON.stringify(boAfter)}`);
  log(`a wedge given to Bo as one journal entry (${bo.entry.id}) and taken back`);

  const ana = await giveMonitor(page, 'Ana', '');
  if (ana.plan.type !== 'iem') throw new Error(`Ana's first kind: ${ana.plan.type}`);
  await waitFor(page, () => !!document.querySelector('#mo-rows li[data-name="Ana"] .mo-light.wait'), null, 'Ana listed');
  await expectText(page.locator('#mo-rows li[data-name="Ana"]'), 'Not shared yet', 'her status');

  const qr = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/stage/people/qr', {timeout: STEP_MS});
  await page.getByRole('button', {name: 'Share Ana’s mix'}).click();
  const png = await qr;
  if (png.status() !== 200 || png.headers()['content-type'] !== 'image/png') {
    throw new Error(`the QR code answered ${png.status()} ${await png.text()}`);
  }
  await waitFor(page, () => { const i = document.getElementById('mo-share-qr'); return i.complete && i.naturalWidth > 0; },
    null, 'the QR code drawn');
  const url = await page.locator('#mo-share-url').textContent();
  if (!url.startsWith(`http://${HOST}:`) || !url.includes('/m/')) throw new Error(`the link shown: ${url}`);
  await checkPage(page, 'Monitors with the QR code');
  await page.getByRole('button', {name: 'Close', exact: true}).click();
  log(`Ana's link as a QR code: ${url}`);

  const [download] = await Promise.all([
    page.waitForEvent('download', {timeout: STEP_MS}),
    page.getByRole('button', {name: 'Print monitor cards'}).click(),
  ]);
  if (download.suggestedFilename() !== 'monitor cards.pdf') throw new Error(`cards named ${download.suggestedFilename()}`);
  const file = path.join(workDir, 'monitors-cards.pdf');
  await download.saveAs(file);
  const text = execFileSync('pdftotext', ['-layout', file, '-'], {encoding: 'utf8'});
  if (!text.includes('Ana') || !text.includes('Scan to hear yourself')) throw new Error(`the cards:\n${text}`);
  log('monitor cards printed with Ana\'s card');

  const stepped = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/stage/rebalance/mix', {timeout: STEP_MS});
  await page.getByRole('button', {name: 'More me for Ana'}).click();
  const more = await (await stepped).json();
  if (!more.ok || !/^More me/.test(more.words) && !/^Already/.test(more.words)) {
    throw new Error(`More me answered ${JSON.stringify(more)}`);
  }
  await expectText(page.locator('#mo-result'), more.words, 'the step\'s words');
  log(`More me on Ana's mix: ${more.words}`);

  // More of Bo's bass in Ana's mix, from the desk as from her phone.
  await page.getByRole('button', {name: 'More of… in Ana’s mix'}).click();
  const dlg = page.locator('#mo-more');
  await dlg.waitFor({state: 'visible', timeout: STEP_MS});
  await checkPage(page, 'Monitors with More of open');
  const other = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/stage/rebalance/mix', {timeout: STEP_MS});
  await dlg.getByRole('button', {name: /^More of /}).first().click();
  const res = await other;
  const sent = JSON.parse(res.request().postData());
  const of = await res.json();
  if (!of.ok || sent.musician !== 'Ana' || !sent.target || sent.me) throw new Error(`More of answered ${JSON.stringify(of)} to ${JSON.stringify(sent)}`);
  const target = of.plan && of.plan.moves.find((m) => m.target);
  if (of.entry && (!target || target.delta_db <= 0)) throw new Error(`the plan moved ${JSON.stringify(of.plan && of.plan.moves)}`);
  await expectText(page.locator('#mo-result'), of.words, 'the step\'s words');
  log(`More of ${sent.target} in Ana's mix: ${of.words}`);
}

async function balanceDialog(page, admin) {
  await page.goto(new URL('strips.html', admin).href.replace('127.0.0.1', HOST), {waitUntil: 'load', timeout: STEP_MS});
  await page.getByRole('button', {name: 'Balance Vox'}).click();
  await page.locator('#bl-dialog').waitFor({state: 'visible', timeout: STEP_MS});
  await waitFor(page, () => document.getElementById('bl-words').textContent !== '', null, 'the balance preview');
  const dialog = page.locator('#bl-dialog');
  await expectText(dialog.locator('label[for="bl-set"]'), 'Within', 'the set\'s label');
  await expectText(page.locator('#bl-up-label'), 'Promote +3 dB', 'promote');
  await expectText(page.locator('#bl-down-label'), 'Demote −3 dB', 'demote');
  await expectText(dialog, 'Keep loudness: move their shared bus so the others stay put', 'the first switch');
  await expectText(dialog, 'Make room for it: dip its band in the others\' EQ instead of turning them down', 'the second switch');
  await expectText(dialog, 'Check on the meters: listen for a few seconds and fix the balance if it\'s off', 'the third switch');
  if (!/\(\d+\)$/.test(await page.locator('#bl-set option').first().textContent())) throw new Error('a set without its count');
  const shown = await dialog.textContent();
  if (/NaN|-0\.0|−0\.0|Against|Up 3 dB/.test(shown)) throw new Error(`the dialog says: ${shown}`);
  const levels = await page.locator('#bl-levels').textContent();
  if (levels && !/^At the mains: .+ → /.test(levels)) throw new Error(`the levels: ${levels}`);
  await checkPage(page, 'Channel strips with the Balance dialog');
  const applied = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/stage/rebalance' &&
    r.request().method() === 'POST' && JSON.parse(r.request().postData()).expect, {timeout: STEP_MS});
  await page.getByRole('button', {name: 'Apply'}).click();
  const answer = await (await applied).json();
  if (!answer.ok || !answer.entry || !answer.plan.target.includes('/ch/1')) {
    throw new Error(`the balance answered ${JSON.stringify(answer)}`);
  }
  const up = answer.plan.moves.find((m) => m.target);
  if (!up || Math.abs(answer.plan.achieved_db - 3) > 0.05) throw new Error(`the plan: ${JSON.stringify(answer.plan)}`);
  // The plan's words, begun with a capital.
  const words = answer.plan.words.charAt(0).toUpperCase() + answer.plan.words.slice(1);
  await expectText(page.locator('#bl-result'), words, 'the balance words');
  await page.locator('#bl-result').getByRole('button', {name: 'Undo'}).click();
  await expectText(page.locator('#bl-result'), 'Undone:', 'the balance undone');
  log(`Balance: ${answer.plan.words}, and undone`);
}

// A band and a player each named one 60-letter word, on a phone: the
// names break to fit, the print button and the player's Give button stay
// on the screen, and the page passes axe-core.
async function longNames(page, admin) {
  await page.setViewportSize({width: 390, height: 844});
  await page.goto(new URL('monitors.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#mo-band'), LONG_BAND, 'the long band name');
  await page.locator('#mo-fold summary').click();
  await page.getByRole('button', {name: `Give ${LONG_PLAYER} a monitor`}).waitFor({timeout: STEP_MS});
  await expectInReach(page, 'main button', 'the Monitors page');
  await checkPage(page, 'the Monitors page with 60-letter names');
  log('Monitors: 60-letter names break to fit, every button in reach');
}

async function main() {
  await onEngine({args: ['--read'], band: BAND, hostName: HOST}, async ({admin, page, ready}) => {
    // Both channels up in the house, so the balance has levels to move.
    await sendOSC(ready.osc, [oscMessage('/ch/1/fdr', -10), oscMessage('/ch/2/fdr', -10)]);
    const at = new URL(admin);
    at.hostname = HOST;
    await page.goto(new URL('linecheck.html', at).href, {waitUntil: 'load', timeout: STEP_MS});
    await (await navLink(page, 'Monitors')).click();
    await page.waitForURL(/monitors\.html$/, {timeout: STEP_MS});
    await monitorsPage(page);
    await balanceDialog(page, admin);
  });
  await onEngine({args: ['--read'], band: LONG_BAND_FILE}, async ({admin, page}) => longNames(page, admin));
}

run('webui_browser_monitors', main);
