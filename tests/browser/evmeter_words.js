// What a speech mic's meter says on the Live page (internal/admin/ui/
// evcore.js) under Node: the word from the held peak and the signal light
// as the meter stream sends them, silence at -144, the seconds before the
// first frame and a feed that isn't live, and the bar's share.
//
//   node tests/browser/evmeter_words.js TOP_OF_THE_TREE
'use strict';
const assert = require('node:assert/strict');
const path = require('node:path');
const {pathToFileURL} = require('node:url');

const top = process.argv[2] || path.join(__dirname, '..', '..');

async function main() {
  const E = await import(pathToFileURL(path.join(top, 'internal/admin/ui/events/evcore.js')).href);
  // [in, out, peak, flags] as the stream carries a channel; flags 1: signal.
  const words = [
    ['before the first frame', undefined, false, 'no meters'],
    ['a feed that is not live', [-20, -20, -20, 1], false, 'no meters'],
    ['live, the channel missing from the frame', undefined, true, 'quiet'],
    ['silence', [-144, -144, -144, 0], true, 'quiet'],
    ['silence with the signal light', [-144, -144, -144, 1], true, 'quiet'],
    ['a level without signal', [-20, -20, -20, 0], true, 'quiet'],
    ['just under -60', [-61, -61, -60.1, 1], true, 'quiet'],
    ['-60 itself', [-60, -60, -60, 1], true, 'too quiet'],
    ['just under -35', [-36, -36, -35.1, 1], true, 'too quiet'],
    ['-35 itself', [-40, -40, -35, 1], true, 'good'],
    ['-6 itself', [-9, -9, -6, 1], true, 'good'],
    ['just over -6', [-8, -8, -5.9, 3], true, 'too loud'],
    ['the peak counts, not the input', [-50, -50, -20, 1], true, 'good'],
    ['a broken number', [0, 0, null, 1], true, 'quiet'],
  ];
  let failed = 0;
  for (const [what, level, live, want] of words) {
    try {
      assert.equal(E.evMeterWord(level, live), want);
    } catch (e) {
      failed++;
      console.error(`FAIL word, ${what}: ${e.message}`);
    }
  }
  const shares = [[-144, 0], [-60, 0], [-90, 0], [-30, 0.5], [0, 1], [6, 1], [NaN, 0], [-45, 0.25]];
  for (const [db, want] of shares) {
    try {
      assert.equal(E.evMeterShare(db), want);
    } catch (e) {
      failed++;
      console.error(`FAIL share of ${db}: ${e.message}`);
    }
  }
  if (failed) {
    console.error(`${failed} failed`);
    process.exit(1);
  }
  console.log(`${words.length + shares.length} cases pass`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
