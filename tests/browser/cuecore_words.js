// The page logic's cue words (internal/admin/ui/cuecore.js) under Node, on
// the description table the engine's tests read (testdata/cues/describe.json):
// the pages say a cue as the engine does, with a plus sign on levels above
// zero and an unknown action shown as written.
//
//   node tests/browser/cuecore_words.js TOP_OF_THE_TREE
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const top = process.argv[2] || path.join(__dirname, '..', '..');
const window = {};
vm.runInNewContext(fs.readFileSync(path.join(top, 'internal/admin/ui/cuecore.js'), 'utf8'), {window},
  {filename: 'cuecore.js'});
const T = window.Tovanel;
const table = JSON.parse(fs.readFileSync(path.join(top, 'testdata/cues/describe.json'), 'utf8'));
const nameOf = (s) => (Object.prototype.hasOwnProperty.call(table.names, s) ? table.names[s] : s);

let failed = 0;
function check(what, fn) {
  try {
    fn();
  } catch (e) {
    failed++;
    console.error(`FAIL ${what}: ${e.message}`);
  }
}

for (const c of table.cases) {
  check(c.case, () => {
    const want = c.page !== undefined ? c.page : c.engine;
    assert.equal(T.cueDescribe(c.changes, c.named ? nameOf : undefined), want);
    assert.equal(T.cueEmpty(c.changes), c.empty, 'cueEmpty');
  });
}

check('cueAnd', () => {
  assert.equal(T.cueAnd([]), '');
  assert.equal(T.cueAnd(['a']), 'a');
  assert.equal(T.cueAnd(['a', 'b']), 'a and b');
  assert.equal(T.cueAnd(['a', 'b', 'c']), 'a, b and c');
});

check('a cue that is not there', () => {
  assert.equal(T.cueDescribe(undefined), 'nothing changes');
  assert.equal(T.cueEmpty(null), true);
});

if (failed) {
  console.error(`${failed} of ${table.cases.length + 2} failed`);
  process.exit(1);
}
console.log(`cuecore: ${table.cases.length + 2} cases passed`);
