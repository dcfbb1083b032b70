// The lineup page in a real browser: tovanel-engine on the console
// simulator in the venue edition, linked to `tovanel-engine cloudmock` on
// loopback, its line-up seeded with a place held for a visiting act, and
// the house's lectern input (A.3) locked. The page is reached from the
// navigation's Live group as "Tonight's lineup". A band file whose vocal
// sits on A.3 is uploaded for the held place: the check shows the vocal
// moved, "Keep it" fills the place (its set time stays) and the act is put
// on stage. A second page, open since before, saves its stale copy of the
// act: refused and said, and on that page, a phone, the sheet stays open
// with what was typed and the reason in view; the first page's edit stays. A share made at
// the mock with channel strips is imported by code, put on stage, and on
// the Patch bay page its strips are put on the console, with the console
// quiet after their first write: said as made with the warning beside it
// and Undo, never as refused, and the warning goes by itself once the
// console answers for them. Both pages fit
// 390 px without sideways scroll and pass axe-core.
// Run by run.sh:
//   node lineup.js ENGINE TESTSERVER WORKDIR

'use strict';

const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, freeTcpPort, stopProcess, visible, expectText, until, waitFor, checkPage, post,
  quietThrough, startCloudMock, simNumber, DUO, TRIO, navLink} = require('./harness');

// The engine's warning of a change it wrote and couldn't read back.
const UNCONFIRMED = /^the console didn't answer after the change, so it isn't confirmed: .*\(entry (\d+) in the history\)$/;

// A warning as the page says it: begun with a capital, ended with a stop.
function sentence(text) {
  const t = text.charAt(0).toUpperCase() + text.slice(1);
  return /[.!?…:]$/.test(t) ? t : t + '.';
}

const KEY = 'k-browser-lineup';
const HELD = 'c3c3c3c3c3';
const LINEUP = JSON.stringify({
  place: 'The Cellar',
  acts: [
    {id: 'a1a1a1a1a1', name: 'Juniper Lane', band: 'band.yaml', start: '20:00'},
    {id: HELD, name: 'Support act', start: '21:30', notes: 'own backline'},
  ],
  current: 'a1a1a1a1a1',
  log: [],
  version: 1,
});
// A visiting act whose strips come by code: its guitar on channel 5, with
// an EQ band at 250 Hz (which the console keeps on its own step) and an EQ
// model this console doesn't have.
const QUARTET = `band: Les Élans
contact: Kim, kim@elans.example
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Zoé
    role: guitar
    sources: [{name: Gtr, kind: di, port: A.5, channel: 5}]
`;

async function lineup(page) {
  return page.evaluate(async () => (await (await fetch('/api/changeover')).json()).lineup);
}

async function share(mock) {
  const res = await fetch(new URL('/api/band-shares', mock), {
    method: 'POST',
    headers: {'Authorization': `Bearer ${KEY}`, 'Content-Type': 'application/json'},
    body: JSON.stringify({band_yaml: QUARTET,
      strips: {console: 'WING S-1', channels: [{source: 'Gtr', ch: 5, values: {'eq/1g': 4.5, 'eq/1f': 250, 'eq/mdl': 'PEQ'}}]}}),
  });
  const body = await res.json();
  if (res.status !== 200 || !body.code) throw new Error(`the share answered ${res.status}: ${JSON.stringify(body)}`);
  return body.code;
}

run('webui_browser_lineup', async () => {
  const port = await freeTcpPort();
  const mock = new URL(`http://127.0.0.1:${port}/`);
  const service = startCloudMock(port, KEY, 'lineup-cloudmock.log');
  try {
    await service.ready;
    const opts = {band: DUO, args: ['--read'], files: {'lineup.json': LINEUP}, quietAfterAWrite: true,
      config: ['ui:', '  edition: venue', 'cloud:', `  url: ws://127.0.0.1:${port}/connect`, `  key: ${KEY}`]};
    return await onEngine(opts, async ({admin, ready, browser, page, stageDir, sim}) => {
      await post(admin, '/api/locks/add', {target: 'A.3', dir: 'in', reason: 'House: lectern'});
      // Open since before any edit: the second browser's page.
      const other = await browser.newPage();
      await other.goto(new URL('lineup.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
      await visible(other.locator('#lu-acts li[data-id="' + HELD + '"]'), 'the held place on the second page');
      // From here its timed reads of the night are held, so it still shows
      // the act as it was when its save is made: on a loaded machine its
      // next read could otherwise land first and draw the new act.
      let release = null;
      const gate = new Promise((resolve) => { release = resolve; });
      const holdReads = async (route) => { await gate; await route.fallback(); };
      await other.route('**/api/changeover', holdReads);

      await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
      const link = await navLink(page, 'Tonight\'s lineup');
      await expectText(link.locator('xpath=ancestor::div[contains(@class, "nav-group")]').locator('.nav-head'), 'Live', 'the lineup in the Live group');
      await link.click();
      await page.waitForURL(/lineup\.html$/, {timeout: STEP_MS});
      await expectText(page.locator('#lu-title'), 'Tonight\'s lineup', 'the venue\'s title');
      const held = page.locator(`#lu-acts li[data-id="${HELD}"]`);
      await expectText(held, 'place held', 'the held place');
      await checkPage(page, 'the lineup');

      // The upload for the held place: checked, the vocal moved off the lectern's input, kept.
      await held.getByRole('button', {name: 'Import band file: Support act'}).click();
      const dlg = page.locator('#lu-imp');
      await dlg.locator('#lu-i-file').setInputFiles({name: 'trio.yaml', mimeType: 'text/yaml', buffer: Buffer.from(TRIO)});
      await dlg.locator('#lu-i-name').fill('Trio');
      await dlg.getByRole('button', {name: 'Check', exact: true}).click();
      await expectText(dlg.locator('.lu-moves'), 'Vox', 'the vocal\'s move');
      await expectText(dlg.locator('#lu-i-result'), 'House: lectern', 'why it moved');
      await checkPage(page, 'the import checked');
      await dlg.getByRole('button', {name: 'Keep it'}).click();
      await expectText(page.locator('#lu-said'), 'Trio is on the lineup with its band file trio.yaml.', 'the act kept');
      const kept = (await lineup(page)).acts.find((a) => a.id === HELD);
      if (kept.name !== 'Trio' || kept.start !== '21:30' || kept.notes !== 'own backline' || !kept.band.endsWith('bands/trio.yaml')) {
        throw new Error(`the held place after the import: ${JSON.stringify(kept)}`);
      }
      await held.getByRole('button', {name: 'Use their band file: Trio'}).click();
      await expectText(page.locator('#lu-said'), 'Trio\'s band file is on stage', 'put on stage');
      const stage = await page.evaluate(async () => (await fetch('/api/changeover')).json());
      if (!stage.band.endsWith('bands/trio.yaml')) throw new Error(`on stage: ${stage.band}`);

      // The second page, a phone, still shows the act as it was before: its
      // save is refused, and the sheet stays open with what was typed and
      // the reason where the phone's screen shows it.
      await other.setViewportSize({width: 390, height: 844});
      const otherHeld = other.locator(`#lu-acts li[data-id="${HELD}"]`);
      await otherHeld.getByRole('button', {name: 'Edit: Support act'}).click();
      await other.locator('#lu-e-notes').fill('from the second page');
      const sheet = other.locator('#lu-edit');
      await sheet.getByRole('button', {name: 'Save', exact: true}).click();
      await expectText(other.locator('#notice'), 'The lineup was changed on another screen', 'the stale save said');
      const reason = sheet.getByRole('alert');
      await expectText(reason, 'Not saved: The lineup was changed on another screen', 'the refusal in the sheet');
      const shown = await reason.evaluate((el) => {
        const box = el.getBoundingClientRect();
        return {open: el.closest('dialog').open, top: box.top, bottom: box.bottom, height: window.innerHeight};
      });
      if (!shown.open || shown.top < 0 || shown.bottom > shown.height) {
        throw new Error(`the refusal on the phone: ${JSON.stringify(shown)}`);
      }
      const typed = await other.locator('#lu-e-notes').inputValue();
      if (typed !== 'from the second page') throw new Error(`the typed notes after the refusal: ${JSON.stringify(typed)}`);
      await checkPage(other, 'the refused edit on a phone');
      await sheet.getByRole('button', {name: 'Cancel'}).click();
      const after = (await lineup(page)).acts.find((a) => a.id === HELD);
      if (after.notes !== 'own backline' || after.name !== 'Trio') throw new Error(`the stale save went through: ${JSON.stringify(after)}`);
      release();
      await other.unroute('**/api/changeover', holdReads);
      await other.close();

      // A share with its strips, by code.
      const code = await share(mock);
      log(`share ${code}`);
      await page.getByRole('button', {name: 'Import a visiting act'}).click();
      await dlg.locator('#lu-i-code').waitFor({state: 'attached', timeout: STEP_MS});
      await dlg.getByLabel('A share code').check();
      await until(() => dlg.locator('#lu-i-code').isEnabled(), (on) => on, 'importing by code offered');
      await dlg.locator('#lu-i-code').fill(code.toLowerCase());
      await dlg.getByRole('button', {name: 'Check', exact: true}).click();
      await expectText(dlg.locator('#lu-i-result'), 'Their channel strips come with it: 1 channel.', 'the strips');
      await dlg.getByRole('button', {name: 'Keep it'}).click();
      await expectText(page.locator('#lu-said'), 'Les Élans is on the lineup', 'the share kept');
      const added = (await lineup(page)).acts.find((a) => a.name === 'Les Élans');
      if (!added || added.kind !== 'band') throw new Error(`the act: ${JSON.stringify(added)}`);
      await page.locator(`#lu-acts li[data-id="${added.id}"]`).getByRole('button', {name: 'Use their band file: Les Élans'}).click();
      await expectText(page.locator('#lu-said'), 'Les Élans\'s band file is on stage', 'the share on stage');
      await page.setViewportSize({width: 390, height: 844});
      await checkPage(page, 'the lineup on a phone');
      await page.screenshot({path: path.join(workDir, 'lineup.png'), fullPage: true});
      await page.setViewportSize({width: 1440, height: 900});

      // Its strips on the Patch bay page, put on the console.
      await page.goto(new URL('patchbay.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
      const card = page.getByRole('region', {name: 'Their channel strips'});
      await expectText(card, 'Their channel strips: 2 settings on 1 channel (EQ', 'the strips card');
      await expectText(card.locator('#lu-strips-notes'),
        'Channel 5 (Gtr), eq/mdl: "PEQ" isn\'t one the console has (STD, SOUL, E88, E84, F110, PULSAR or MACH4), so it stays as it is.',
        'the EQ model the console lacks');
      await checkPage(page, 'the patch bay with the strips');
      const before = await simNumber(ready.osc, '/ch/5/eq/1g');
      if (before === null || Math.abs(before - 4.5) < 0.01) throw new Error(`channel 5's EQ before: ${before}`);
      // Put on with the console quiet after the first write: made, so said
      // as made, not as refused, with the warning beside it and its Undo;
      // once the console answers for them the warning goes by itself.
      const put = await quietThrough(page, sim, 'POST', '/api/lineup/strips',
        () => card.getByRole('button', {name: 'Put them on'}).click());
      if (put.status !== 200 || !put.wrote || !UNCONFIRMED.test((put.body && put.body.warning) || '')) {
        throw new Error(`the strips put on with the console quiet answered ${put.status} ${JSON.stringify(put.body)}`);
      }
      const said = card.locator('#lu-strips-said');
      await expectText(said, 'Les Élans: channel strips from their share', 'the strips put on');
      await expectText(said.locator('.made-warning'), sentence(put.body.warning), 'the warning beside the strips put on');
      if (await said.evaluate((el) => el.classList.contains('bad'))) throw new Error('the strips put on said as refused');
      await visible(said.getByRole('button', {name: 'Undo'}), 'the Undo of the strips put on');
      await checkPage(page, 'the patch bay with the strips put on, not confirmed');
      await waitFor(page, () => !document.querySelector('#lu-strips-said .made-warning'), null,
        'the warning gone once the console answered for the strips');
      await expectText(said, 'Les Élans: channel strips from their share', 'the strips put on, confirmed since');
      // What the console holds now.
      await until(() => simNumber(ready.osc, '/ch/5/eq/1g'), (v) => v !== null && Math.abs(v - 4.5) < 0.01,
        'the simulator\'s channel 5 EQ at the act\'s 4.5 dB');
      const strips = await page.evaluate(async () => (await fetch('/api/lineup/strips')).json());
      if (strips.changes !== 0) throw new Error(`after putting them on: ${JSON.stringify(strips)}`);
      // 250 Hz held as the console's 249.98 is what was asked: a second
      // look finds nothing to put on.
      await page.reload({waitUntil: 'load', timeout: STEP_MS});
      await expectText(card.locator('#lu-strips-line'), 'Les Élans\'s channel strips match the console.', 'the strips settled');
      if (await card.getByRole('button', {name: 'Put them on'}).isVisible()) throw new Error('put them on offered again');
      const log2 = (await lineup(page)).log.map((e) => e.text);
      if (!log2.some((t) => t === 'Les Élans: channel strips from their share put on (2 settings)')) {
        throw new Error(`the night's log: ${JSON.stringify(log2)}`);
      }
      // No contact details came in with the share.
      const file = require('node:fs').readFileSync(added.band.startsWith('/') ? added.band : path.join(stageDir, added.band), 'utf8');
      if (/kim@elans/.test(file)) throw new Error(`the kept band file:\n${file}`);
    });
  } finally {
    await stopProcess(service);
    require('node:fs').rmSync(service.dir, {recursive: true, force: true});
  }
});
