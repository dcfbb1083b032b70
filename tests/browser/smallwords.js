// The pages' small words under Node, no browser: how long until the next
// act (the Changeover page), a plan's day (Go Live's heading and bar), how
// late a cue ran (the show log), and the Updates page's quiet time, which a
// copy updated by hand never waits for.
//
//   node tests/browser/smallwords.js TOP_OF_THE_TREE
'use strict';
const {cases, run} = require('./nodecases');
const assert = require('node:assert/strict');
const path = require('node:path');
const {pathToFileURL} = require('node:url');

const top = process.argv[2] || path.join(__dirname, '..', '..');
const ui = (p) => import(pathToFileURL(path.join(top, 'internal/admin/ui', p)).href);

async function main() {
  const F = await ui('kit/format.js');
  const U = await ui('updates/words.js');
  const L = await ui('golive/logwords.js');
  const {check, done} = cases();

  const waits = [
    [0, '0 minutes'],
    [1, '1 minute'],
    [59, '59 minutes'],
    [60, '1 hour'],
    [61, '1 hour 1 minute'],
    [125, '2 hours 5 minutes'],
    [1439, '23 hours 59 minutes'],
    [1440, '1 day'],
    [1500, '1 day 1 hour'],
    [2428, '1 day 16 hours'],
    [2 * 1440 + 5, '2 days'],
  ];
  for (const [n, want] of waits) check(`minutesWords(${n})`, () => assert.equal(F.minutesWords(n), want));

  const now = new Date(2027, 0, 2, 12, 0);
  const days = [
    ['2027-01-03', 'Sunday, January 3'],
    ['2027-12-31', 'Friday, December 31'],
    ['2999-01-03', 'Thursday, January 3, 2999'],
    ['2026-02-29', '2026-02-29'],
    ['tomorrow', 'tomorrow'],
    ['', ''],
  ];
  for (const [ymd, want] of days) check(`dayWords(${JSON.stringify(ymd)})`, () => assert.equal(F.dayWords(ymd, now), want));

  const quiet = 'Quiet time for installs: 02:00–05:00, outside planned services and shows.';
  const windows = [
    {what: 'installs by itself', v: {available: true, mode: 'package', can_install: true, window: '02:00–05:00'}, want: quiet},
    {what: 'a copy updated by hand', v: {available: true, mode: '', can_install: false, window: '02:00–05:00'}, want: ''},
    {what: 'a copy updated by hand that could install', v: {available: true, mode: '', can_install: true, window: '02:00–05:00'}, want: ''},
    {what: 'one it can\'t install', v: {available: true, mode: 'package', can_install: false, window: '02:00–05:00'}, want: ''},
    {what: 'nothing out', v: {available: false, mode: 'package', can_install: true, window: '02:00–05:00'}, want: ''},
  ];
  for (const c of windows) check(`quietTimeWords: ${c.what}`, () => assert.equal(U.quietTimeWords(c.v), c.want));

  // How late a cue ran: an hour and more in hours (a run sheet started a
  // day off once read "1096 min late").
  const lates = [
    [null, ''],
    [60, 'on time'],
    [-60, 'on time'],
    [61, '1 min late'],
    [-125, '2 min early'],
    [59 * 60, '59 min late'],
    [1096 * 60, '18 hours 16 minutes late'],
    [-3600, '1 hour early'],
  ];
  for (const [s, want] of lates) check(`lateWords(${s})`, () => assert.equal(L.lateWords(s), want));

  // The set-up page's stage size says what was stored, in the rig's unit as
  // its fields show it. The kit's request helper looks at the page's address
  // and its leaving once, as it loads: a bare stand-in for both.
  globalThis.location ??= {pathname: '/', href: 'http://127.0.0.1/'};
  globalThis.window ??= {addEventListener() {}};
  const Units = await ui('kit/units.js');
  const S = await ui('console/sizewords.js');
  const sizes = [
    ['m', 14.44, 8.44, '14.44 x 8.44 m'],
    ['m', 8, 6, '8 x 6 m'],
    ['m', 9.5, 0.25, '9.5 x 0.25 m'],
    ['ft', 14.44, 8.44, '47.4 x 27.7 ft'],
    ['ft', 3.048, 6.096, '10 x 20 ft'],
  ];
  for (const [unit, w, d, want] of sizes) {
    check(`sizeWords(${w}, ${d}) in ${unit}`, () => {
      Units.setLengthUnits(unit);
      assert.equal(S.sizeWords(w, d), want);
    });
  }

  done('small words: ok');
}

run(main);
