// The page logic's cue words (internal/admin/ui/cues/cuecore.js) under Node, on
// the description table the engine's tests read (testdata/cues/describe.json):
// the pages say a cue as the engine does, with a plus sign on levels above
// zero and an unknown action shown as written.
//
//   node tests/browser/cuecore_words.js TOP_OF_THE_TREE
'use strict';
const {cases, run} = require('./nodecases');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {pathToFileURL} = require('node:url');

const top = process.argv[2] || path.join(__dirname, '..', '..');
// The page module is an ES module: imported, not required.
async function main() {
  const T = await import(pathToFileURL(path.join(top, 'internal/admin/ui/cues/cuecore.js')).href);
  const table = JSON.parse(fs.readFileSync(path.join(top, 'testdata/cues/describe.json'), 'utf8'));
  const nameOf = (s) => (Object.prototype.hasOwnProperty.call(table.names, s) ? table.names[s] : s);

  const {check, done} = cases();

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

  // Objects of the script's own realm, compared by their contents.
  const plain = (v) => JSON.parse(JSON.stringify(v));
  check('cueCountdown and cueClock', () => {
    const cases = [
      [61000, '1:01', 'plain'], [15001, '0:16', 'plain'], [15000, '0:15', 'near'], [10001, '0:11', 'near'],
      [10000, '0:10', 'close'], [5000, '0:05', 'red'], [1, '0:01', 'red'], [0, '0:00', 'zero'],
      [-999, '0:00', 'zero'], [-1000, '+0:01', 'over'], [-62500, '+1:02', 'over'],
      [3723000, '1:02:03', 'plain'], [NaN, '', 'none'], [Infinity, '', 'none'], ['5', '', 'none'],
    ];
    for (const [ms, text, level] of cases) {
      assert.deepEqual(plain(T.cueCountdown(ms)), {text, level}, String(ms));
    }
    assert.equal(T.cueClock(-59.6), '1:00');
    assert.equal(T.cueClock(3600), '1:00:00');
  });

  const cleanCases = [
    {what: 'empty lists left out', c: {unmute: [], mute: ['/ch/1'], levels: [], macros: [], do: []}, want: {mute: ['/ch/1']}},
    {what: 'no lead keeps no other leads', c: {lead: 'off', leads: [{label: 'Ana', path: '/ch/2'}]}, want: {lead: 'off'}},
    {what: 'other leads need a mic and a label', c: {lead: '/ch/1', leads: [{label: ' Ana ', path: '/ch/2'}, {label: ' ', path: '/ch/3'}, {label: 'Ben', path: ''}]},
      want: {lead: '/ch/1', leads: [{label: 'Ana', path: '/ch/2'}]}},
    {what: 'a track only with house music on', c: {house: 'off', track: 4}, want: {house: 'off'}},
    {what: 'a track rounded', c: {house: 'on', track: 4.6}, want: {house: 'on', track: 5}},
    {what: 'no change of house music', c: {house: '', track: 3, backup: false}, want: {}},
    {what: 'a backup when ticked', c: {backup: true}, want: {backup: true}},
  ];
  for (const k of cleanCases) check(`cueClean: ${k.what}`, () => assert.deepEqual(plain(T.cueClean(k.c)), k.want));

  const tagCases = [
    {what: 'unmute takes it off mute', c: {mute: ['/ch/1', '/ch/2']}, tag: ['/ch/1', 'unmute'], want: {unmute: ['/ch/1'], mute: ['/ch/2']}},
    {what: 'never twice', c: {unmute: ['/ch/1']}, tag: ['/ch/1', 'unmute'], want: {unmute: ['/ch/1'], mute: []}},
    {what: 'a level replaces the earlier one', c: {levels: [{path: '/ch/1', db: -5}]}, tag: ['/ch/1', 'level', 2.3], want: {levels: [{path: '/ch/1', db: 2.5}]}},
    {what: 'a level stops at +10', c: {}, tag: ['/bus/1', 'level', 14], want: {levels: [{path: '/bus/1', db: 10}]}},
    {what: 'and at -60', c: {}, tag: ['/bus/1', 'level', -80], want: {levels: [{path: '/bus/1', db: -60}]}},
  ];
  for (const k of tagCases) check(`cueTag: ${k.what}`, () => assert.deepEqual(plain(T.cueTag(k.c, ...k.tag)), k.want));

  const nameCases = [
    {text: '/ch/3', want: 'Vox'}, {text: 'm1', want: 'Walk-in'}, {text: '/ch/04', want: 'Channel 4'},
    {text: '/mtx/2', want: 'Mix 2'}, {text: '/dca/1', want: 'DCA 1'}, {text: '/fx/1', want: '/fx/1'},
  ];
  for (const k of nameCases) {
    check(`cueName ${k.text}`, () => assert.equal(T.cueName(k.text, [{path: '/ch/3', label: 'Vox'}], [{id: 'm1', name: 'Walk-in'}]), k.want));
  }
  check('cueLevel', () => {
    assert.equal(T.cueLevel(-5), '-5 dB');
    assert.equal(T.cueLevel(2.5), '+2.5 dB');
  });

  done('cuecore: every case passed');
}

run(main);
