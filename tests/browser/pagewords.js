// The pages' words that no engine answer holds, under Node, no browser: a
// Run of Show's head right after a segment was started with Go, a console
// set-up's counts, Recent changes' words for an undo and a redo, Go Live's
// show log apart in time points and cues, and an engine refusal shown as a
// sentence of its own.
//
//   node tests/browser/pagewords.js TOP_OF_THE_TREE
'use strict';
const {cases, run} = require('./nodecases');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {pathToFileURL} = require('node:url');

const top = process.argv[2] || path.join(__dirname, '..', '..');
const ui = (p) => import(pathToFileURL(path.join(top, 'internal/admin/ui', p)).href);

async function main() {
  const E = await ui('events/evcore.js');
  const counts = (await ui('console/counts.js')).setupCounts;
  const C = await ui('changes/words.js');
  const L = await ui('golive/logwords.js');
  const F = await ui('kit/format.js');
  const P = await ui('kit/places.js');

  const {check, done} = cases();

  // A wedding's run: 16:00 walk-in, 16:30 ceremony, 17:00 cocktails.
  const segs = [{id: 'a', name: 'Walk-in', time: '16:00'}, {id: 'b', name: 'Ceremony', time: '16:30'},
    {id: 'c', name: 'Cocktails', time: '17:00'}];
  const at = (hm) => E.evMinutes(hm);
  const heads = [
    {what: 'before anything', done: [], now: '15:30', current: null, next: 'Walk-in'},
    {what: 'the first started with Go ahead of its time', done: ['a'], now: '15:58', current: 'Walk-in', next: 'Ceremony'},
    {what: 'the first started at its time', done: ['a'], now: '16:00', current: 'Walk-in', next: 'Ceremony'},
    {what: 'the first under way by the clock', done: [], now: '16:10', current: 'Walk-in', next: 'Ceremony'},
    {what: 'the second started early, the first never', done: ['b'], now: '16:20', current: 'Ceremony', next: 'Cocktails'},
    {what: 'the last run', done: ['a', 'b', 'c'], now: '17:01', current: 'Cocktails', next: null},
  ];
  for (const h of heads) {
    check(`evHead: ${h.what}`, () => {
      const got = E.evHead(segs, h.done, at(h.now));
      assert.equal(got.current ? got.current.name : null, h.current);
      assert.equal(got.next ? got.next.name : null, h.next);
    });
  }
  check('evSegmentState: the segment after one run ahead of its time is next', () => {
    assert.deepEqual(segs.map((s, i) => E.evSegmentState(segs, i, ['a'], at('15:58'))), ['done', 'next', 'later']);
  });

  const setups = [
    {p: {changes: [1]}, want: '1 change'},
    {p: {changes: [1, 2], recolor: 1}, want: '2 changes · 1 channel keeps the console’s own color'},
    {p: {changes: [], recolor: 3}, want: '0 changes · 3 channels keep the console’s own color'},
    {p: {changes: [1], treat: 1}, want: '1 change · 1 channel could get a starting treatment'},
    {p: {changes: [1], treat: 2, treatments: true}, want: '1 change'},
  ];
  for (const s of setups) check(`setupCounts ${JSON.stringify(s.p)}`, () => assert.equal(counts(s.p), s.want));

  const entries = [
    {what: 'a change', e: {id: 7, reason: 'louder keys'}, marks: [], label: 'Undo', done: 'Undone: louder keys.'},
    {what: 'its undo', e: {id: 8, undoes: 7, kind: 'undo', reason: 'undo: louder keys'}, marks: [], label: 'Redo',
      done: 'Redone: louder keys.'},
    {what: 'the redo of that undo', e: {id: 9, undoes: 8, kind: 'redo', reason: 'redo: louder keys'}, marks: [],
      label: 'Undo', done: 'Undone: redo: louder keys.'},
    {what: 'an undo whose reason doesn\'t say so', e: {id: 10, undoes: 7, kind: 'undo', reason: 'put back'},
      marks: ['undo'], label: 'Redo', done: 'Redone: put back.'},
    {what: 'a change undone since', e: {id: 7, reason: 'louder keys', undone_by: 8}, marks: ['undone'], label: 'Undo',
      done: 'Undone: louder keys.'},
  ];
  for (const c of entries) {
    check(`Recent changes: ${c.what}`, () => {
      assert.deepEqual(C.entryMarks(c.e), c.marks);
      assert.equal(C.undoLabel(c.e), c.label);
      assert.equal(C.undoneWords(c.e), c.done);
    });
  }

  const logs = [
    {what: 'nothing yet', r: {rows: []}, want: 'Nothing has run yet.'},
    {what: 'time points and cues apart', r: {rows: [{kind: 'anchor'}, {kind: 'go'}, {kind: 'go'}, {kind: 'anchor'}],
      anchors: 2, on_time: 1, late: 1, early: 0}, want: '2 time points and 2 cues: 1 on time, 1 late, 0 early'},
    {what: 'one cue', r: {rows: [{kind: 'go'}]}, want: '1 cue'},
    {what: 'one time point', r: {rows: [{kind: 'anchor'}], anchors: 1, on_time: 1, late: 0, early: 0},
      want: '1 time point: 1 on time, 0 late, 0 early'},
  ];
  for (const c of logs) check(`logCounts: ${c.what}`, () => assert.equal(L.logCounts(c.r), c.want));

  const sentences = [
    ['the room tuner needs the console and its meters', 'The room tuner needs the console and its meters.'],
    ['Already a sentence.', 'Already a sentence.'],
    ['  spaced  ', 'Spaced.'],
    ['', ''],
  ];
  for (const [text, want] of sentences) check(`sentence ${JSON.stringify(text)}`, () => assert.equal(F.sentence(text), want));

  // A sentence that names a place leads there, as the navigation and the
  // page name it.
  const named = [
    ['Set up the console in the Patch Bay once it has.', 'Patch Bay', 'patchbay.html'],
    ['unlock it on the Back Panel first', 'Back Panel', 'locks.html'],
    ['Talk would reach the house: TB is still on main 1. Set up talkback on the Talkback page first.', 'Talkback page', 'talkback.html'],
    ['draw the stage area on the Floorplan first', 'Floorplan', 'floorplan.html'],
    ['set the room\'s scale on the Floorplan first, so the stage area has a size', 'Floorplan', 'floorplan.html'],
    ['no band file is set: choose one under Settings → Band', 'Settings → Band', 'settings.html#band'],
  ];
  for (const [text, words, href] of named) {
    check(`nextPlace in ${JSON.stringify(text)}`, () => {
      const p = P.nextPlace(text, 0);
      assert.ok(p);
      assert.equal(p.words, words);
      assert.equal(p.href, href);
      assert.ok(fs.existsSync(path.join(top, 'internal/admin/ui', href.split('#')[0])), `${href} is a page`);
    });
  }

  done('page words: ok');
}

run(main);
