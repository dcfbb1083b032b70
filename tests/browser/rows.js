// The row lists on a phone and on a desk (tests/browser/rows.js): the
// players on the Band page, the inputs on Line check, the output sockets,
// the channel strips, the floorplans, the source types and the band
// builder's players, with a band on stage and the console read. At 390 px
// and 1440 px every row's buttons and fields are inside the screen and not
// cut off by the box around them (a row's buttons go under the row on a
// phone), and the page passes axe-core. Then
// the line-up's import dialog, checked with a band file: inside the
// screen, nothing in it cut off sideways. Run by run.sh:
//   node rows.js ENGINE TESTSERVER WORKDIR

'use strict';

const {log, run, onEngine, visible, expectText, checkPage, post, WIDTHS, TRIO, STEP_MS} = require('./harness');

const BAND = `band: Duo
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Nora Lindqvist
    role: guitar
    sings: lead
    monitor: {type: iem, mix: Nora.IEM}
    sources:
      - {name: Nora.GTR, kind: instrument-mic, port: A.1, channel: 1}
      - {name: Nora.VOX, kind: vocal-mic, port: A.2, channel: 2}
  - name: Ben
    role: bass
    monitor: {type: wedge, mix: Ben.WDG}
    sources:
      - {name: Ben.BASS, kind: di, port: A.3, channel: 3}
`;

// Each page's row table, and what a row of it must offer.
const LISTS = [
  {page: 'band.html', rows: '#players tbody tr', needs: 'Take Ben off'},
  {page: 'linecheck.html', rows: 'table.linecheck tbody tr', needs: 'Reset'},
  {page: 'outputs.html', rows: 'table.outputs tbody tr', needs: 'Change'},
  {page: 'strips.html', rows: '#cs-strips tbody tr', needs: 'Balance'},
  {page: 'floorplans.html', rows: '#floorplans tbody tr', needs: 'Rename'},
  {page: 'sourcetypes.html', rows: '#sty-list tr', needs: 'Edit'},
  {page: 'bands.html', rows: '#player-rows tr', needs: 'Remove'},
];

// Every control of every row that is out of reach: past the screen's
// edges, or cut off by a box of its own that hides or scrolls what overflows.
function outOfReach(selector) {
  const out = [];
  const room = document.documentElement.clientWidth;
  for (const tr of document.querySelectorAll(selector)) {
    for (const c of tr.querySelectorAll('button, a, input, select')) {
      const r = c.getBoundingClientRect();
      if (!r.width) continue;
      const name = `${(c.getAttribute('aria-label') || c.textContent || c.tagName).trim()}`;
      if (r.left < 0 || r.right > room + 0.5) {
        out.push(`${name} at ${Math.round(r.left)}–${Math.round(r.right)} px`);
        continue;
      }
      for (let box = c.parentElement; box && box !== document.body; box = box.parentElement) {
        const s = getComputedStyle(box);
        if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
        const b = box.getBoundingClientRect();
        if (r.left < b.left - 0.5 || r.right > b.right + 0.5) {
          out.push(`${name} cut off by ${box.tagName.toLowerCase()}${box.className ? '.' + box.className.split(' ').join('.') : ''}`);
          break;
        }
      }
    }
  }
  return out;
}

async function rowLists(page, admin) {
  const faults = [];
  for (const l of LISTS) {
    await page.goto(new URL(l.page, admin).href);
    const rows = page.locator(l.rows);
    await expectText(rows.locator('button'), l.needs, `${l.page}: a row's ${l.needs}`);
    for (const size of WIDTHS) {
      await page.setViewportSize(size);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const n = await rows.count();
      for (const f of await page.evaluate(outOfReach, l.rows)) faults.push(`${l.page} at ${size.width} px: ${f}`);
      log(`${l.page} at ${size.width} px: ${n} rows checked`);
    }
    await checkPage(page, l.page);
  }
  if (faults.length) throw new Error(faults.join('\n'));
}

// The import dialog, checked with the trio's band file: inside the screen
// on a phone and a desk, nothing in it wider than it.
async function importDialog(page, admin) {
  await post(admin, 'api/edition', {edition: 'venue'});
  await page.setViewportSize(WIDTHS[0]);
  await page.goto(new URL('lineup.html', admin).href);
  await page.getByRole('button', {name: 'Import a visiting act'}).click();
  const dlg = page.getByRole('dialog', {name: 'Import a visiting act'});
  await visible(dlg, 'the import dialog');
  await dlg.locator('#lu-i-file').setInputFiles({name: 'trio.yaml', mimeType: 'text/yaml', buffer: Buffer.from(TRIO)});
  await dlg.getByRole('button', {name: 'Check', exact: true}).click();
  await expectText(dlg.locator('#lu-i-result'), 'Trio: 2 musicians', 'the checked band file');
  const faults = [];
  for (const size of WIDTHS) {
    await page.setViewportSize(size);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const fit = await page.evaluate(() => {
      const d = document.getElementById('lu-imp');
      const r = d.getBoundingClientRect();
      const wide = [...d.querySelectorAll('*')].filter((n) => n.scrollWidth > n.clientWidth + 1 &&
        getComputedStyle(n).overflowX !== 'visible').map((n) => n.tagName.toLowerCase() + (n.className ? '.' + n.className : ''));
      return {left: r.left, right: r.right, room: document.documentElement.clientWidth, cut: d.scrollWidth > d.clientWidth + 1, wide};
    });
    if (fit.left < 0 || fit.right > fit.room) faults.push(`at ${size.width} px the dialog spans ${Math.round(fit.left)}–${Math.round(fit.right)} px`);
    if (fit.cut) faults.push(`at ${size.width} px the dialog is wider inside than it shows`);
    for (const w of fit.wide) faults.push(`at ${size.width} px ${w} is cut off sideways`);
  }
  if (faults.length) throw new Error(`the import dialog: ${faults.join('; ')}`);
  await checkPage(page, 'the import dialog');
  await dlg.getByRole('button', {name: 'Cancel'}).click();
  log('the import dialog fits a phone and a desk');
}

run('webui_browser_rows', () => onEngine({band: BAND, args: ['--read']}, async ({admin, page}) => {
  // Two floorplans for the Floorplans page's rows, the second not in use,
  // so that it offers every button.
  for (const name of ['Blue Room', 'Barn with a long name']) await post(admin, 'api/floorplans', {name});
  await rowLists(page, admin);
  await importDialog(page, admin);
}));
