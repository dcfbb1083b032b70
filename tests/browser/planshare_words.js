// The plan-share words and dates (internal/admin/ui/planshare/word.js) under
// Node: the end date a share gets, the badges, which shares are listed and
// what their rows offer and say. Run in the zone TZ names, so the last
// second of a local day is checked where that day is not UTC's.
//
//   TZ=America/New_York node tests/browser/planshare_words.js TOP_OF_THE_TREE
'use strict';
const {cases, run} = require('./nodecases');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {pathToFileURL} = require('node:url');

const top = process.argv[2] || path.join(__dirname, '..', '..');
// The page module is an ES module: imported, not required.
async function main() {
  const W = (await import(pathToFileURL(path.join(top, 'internal/admin/ui/planshare/word.js')).href)).shareWords;

  const {check, done} = cases();

  const ends = [
    {what: 'no event: 30 days on', event: '', today: '2026-10-01', want: '2026-10-31'},
    {what: 'the day after the event', event: '2026-10-18', today: '2026-10-01', want: '2026-10-19'},
    {what: 'over a month end', event: '2026-10-31', today: '2026-10-01', want: '2026-11-01'},
    {what: 'over a year end', event: '', today: '2026-12-15', want: '2027-01-14'},
  ];
  for (const k of ends) check(`defaultEnd: ${k.what}`, () => assert.equal(W.defaultEnd(k.event, k.today), k.want));
  check('earliestEnd is tomorrow', () => assert.equal(W.earliestEnd('2026-02-28'), '2026-03-01'));
  check('endOfDay: the last local second, in UTC, whole seconds', () => {
    const got = W.endOfDay('2026-10-18');
    assert.match(got, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:59Z$/);
    const back = new Date(got);
    assert.deepEqual([back.getFullYear(), back.getMonth(), back.getDate(), back.getHours(), back.getMinutes()], [2026, 9, 18, 23, 59]);
  });
  check('endOfDay of no date', () => assert.equal(W.endOfDay('soon'), ''));

  const badges = [
    {s: {state: 'live'}, made: ['Live: they get every save', 'ok', ''], got: ['Live: updates when they save', 'ok', '']},
    {s: {state: 'frozen', updated: '2026-10-18T12:00:00Z'}, made: ['Frozen: last update Oct 18', 'warn', 'The end date passed: they keep the last version.'],
      got: ['Frozen: last update Oct 18', 'warn', 'The share ended: this is the last version, kept here.']},
    {s: {state: 'frozen', ends: '2026-10-20T12:00:00Z'}, made: ['Frozen: last update Oct 20', 'warn', 'The end date passed: they keep the last version.']},
    {s: {state: 'revoked'}, made: ['No longer shared', 'bad', 'They keep the last version they got.'],
      got: ['No longer shared', 'bad', 'They stopped sharing it: this is the last version you got, kept here.']},
    {s: {state: 'waiting', code_expires: '2026-10-08T12:00:00Z'}, made: ['Waiting for them to scan', 'muted', 'The QR code works once, until Oct 8']},
    {s: {state: 'waiting'}, made: ['Waiting for them to scan', 'muted', '']},
    {s: {state: 'expired'}, made: ['QR code ran out', 'muted', 'Nobody used it within 7 days: share again for a new one.']},
    {s: {state: 'paused'}, made: ['paused', 'muted', '']},
  ];
  for (const k of badges) {
    check(`badge ${k.s.state} made`, () => {
      const b = W.badge(k.s, false);
      assert.deepEqual([b.text, b.tone, b.explain], k.made);
    });
    if (k.got) {
      check(`badge ${k.s.state} received`, () => {
        const b = W.badge(k.s, true);
        assert.deepEqual([b.text, b.tone, b.explain], k.got);
      });
    }
  }

  check('madeRows: made here, not revoked, of the kind, in order', () => {
    const made = [{id: 'a', here: true, kind: 'floorplan', state: 'live'}, {id: 'b', here: false, kind: 'floorplan', state: 'live'},
      {id: 'c', here: true, kind: 'stageplot', state: 'revoked'}, {id: 'd', here: true, kind: 'stageplot', state: 'waiting'}];
    assert.deepEqual(W.madeRows(made, '').map((s) => s.id), ['a', 'd']);
    assert.deepEqual(W.madeRows(made, 'stageplot').map((s) => s.id), ['d']);
    assert.equal(W.madeRows(null, '').length, 0);
  });

  const code = {code: 'K7Q2', url: 'https://x/a'};
  const actions = [
    {what: 'waiting with a code', s: {state: 'waiting', how: 'org', code}, want: [true, true, true, true]},
    {what: 'waiting without a code', s: {state: 'waiting', how: 'org'}, want: [false, true, true, true]},
    {what: 'live for a user', s: {state: 'live', how: 'org', code}, want: [false, true, true, true]},
    {what: 'a live venue page', s: {state: 'live', how: 'page', code}, want: [true, true, true, true]},
    {what: 'frozen', s: {state: 'frozen', how: 'org', code}, want: [false, true, true, false]},
    {what: 'expired', s: {state: 'expired', how: 'org', code}, want: [false, false, false, true]},
  ];
  for (const k of actions) {
    check(`rowActions: ${k.what}`, () => {
      const a = W.rowActions(k.s);
      assert.deepEqual([a.qr, a.extend, a.revoke, a.again], k.want);
    });
  }

  const now = Date.parse('2026-10-10T12:00:00Z');
  const lines = [
    {what: 'a live venue page', s: {how: 'page', state: 'live', views: 3, ends: '2026-10-19T12:00:00Z'}, want: 'Venue page: anyone with the link · 3 views · until Oct 19'},
    {what: 'not accepted, labelled', s: {how: 'org', state: 'waiting', label: 'Blue Note', ends: '2026-10-19T12:00:00Z'}, want: 'Blue Note · until Oct 19'},
    {what: 'not accepted', s: {how: 'org', state: 'waiting', ends: '2026-10-19T12:00:00Z'}, want: 'Not scanned yet · until Oct 19'},
    {what: 'accepted, fetched', s: {how: 'org', state: 'live', to: {name: 'Riverside'}, got_at: '2026-10-10T09:00:00Z', ends: '2026-10-19T12:00:00Z'},
      want: 'Riverside · got an update 3 h ago · until Oct 19'},
    {what: 'accepted from a page, never opened', s: {how: 'org', state: 'live', page: true, to: {name: 'Riverside'}, ends: '2026-10-19T12:00:00Z'},
      want: "Riverside (from the Venue page) · hasn't opened it yet · until Oct 19"},
    {what: 'frozen', s: {how: 'org', state: 'frozen', to: {name: ''}, ends: '2026-10-09T12:00:00Z'}, want: "another organization · hasn't opened it yet · ended Oct 9"},
    {what: 'expired', s: {how: 'org', state: 'expired', ends: '2026-10-09T12:00:00Z'}, want: 'Not scanned yet'},
  ];
  for (const k of lines) check(`rowLine: ${k.what}`, () => assert.equal(W.rowLine(k.s, now), k.want));

  const names = [
    {what: 'a band\'s plot', s: {title: 'Grace', kind: 'stageplot'}, want: 'Grace stage plot'},
    {what: 'titled with its kind already', s: {title: 'Stage plot', kind: 'stageplot'}, want: 'Stage plot'},
    {what: 'a band\'s titled plot', s: {title: 'Grace Stage Plot', kind: 'stageplot'}, want: 'Grace Stage Plot'},
    {what: 'a room', s: {title: 'Main hall', kind: 'floorplan'}, want: 'Main hall floorplan'},
    {what: 'a floorplan so titled', s: {title: 'Floorplan', kind: 'floorplan'}, want: 'Floorplan'},
    {what: 'no title', s: {title: '', kind: 'floorplan'}, want: 'Floorplan'},
  ];
  for (const k of names) check(`planName: ${k.what}`, () => assert.equal(W.planName(k.s), k.want));
  check('placedPeople: those without a place stand in a row 1.5 m in, each apart, on the stage', () => {
    const got = W.placedPeople([{name: 'Ana'}, {name: 'Dee', position: {x_m: -2, y_m: 3, facing: 10}},
      {name: 'Bo', position: {x_m: 0, y_m: 0, facing: 0, assumed: true}}, {name: 'Cy', position: {x_m: 1.5, y_m: 0}}], 6, 4);
    assert.deepEqual(got.unplaced, ['Ana', 'Bo']);
    assert.deepEqual(got.list.map((p) => [p.name, p.position.x_m, p.position.y_m]),
      [['Ana', -1, 1.5], ['Dee', -2, 3], ['Bo', 1, 1.5], ['Cy', 1.5, 0]]);
  });
  // The front centre is a place; left out, assumed or shared by two (what
  // older plots held for everyone not placed) it is none.
  const centre = {x_m: 0, y_m: 0, facing: 0};
  const places = [
    {what: 'the front centre alone', people: [{name: 'Ana', position: centre}], unplaced: []},
    {what: 'a place left out', people: [{name: 'Ana', position: centre}, {name: 'Bo'}], unplaced: ['Bo']},
    {what: 'the front centre shared', people: [{name: 'Ana', position: centre}, {name: 'Bo', position: centre}], unplaced: ['Ana', 'Bo']},
    {what: 'the front centre assumed', people: [{name: 'Ana', position: Object.assign({assumed: true}, centre)}], unplaced: ['Ana']},
  ];
  for (const k of places) {
    check(`placedPeople: ${k.what}`, () => {
      const got = W.placedPeople(k.people, 6, 4);
      assert.deepEqual(got.unplaced, k.unplaced);
      const ana = got.list.find((p) => p.name === 'Ana');
      assert.equal(ana.position.x_m === 0 && ana.position.y_m === 0, !k.unplaced.includes('Ana'), 'Ana stays at the front centre when it is her place');
    });
  }
  check('placedPeople: a shallow stage', () => assert.equal(W.placedPeople([{name: 'Ana'}], 4, 1.2).list[0].position.y_m, 0.6));
  check('placedPeople: all placed', () => assert.deepEqual(W.placedPeople([{name: 'Dee', position: {x_m: 1, y_m: 0}}], 6, 4).unplaced, []));
  for (const [names, want] of [[[], ''], [['Ana'], 'Ana'], [['Ana', 'Bo'], 'Ana and Bo'], [['Ana', 'Bo', 'Cy'], 'Ana, Bo and Cy']]) {
    check(`andList of ${names.length}`, () => assert.equal(W.andList(names), want));
  }
  check('receivedLine of a plan titled with its kind', () => assert.equal(W.receivedLine({share: {title: 'Stage plot',
    kind: 'stageplot', from: {name: 'Riverside'}}, updated: '2026-10-08T12:00:00Z'}, now),
  'Stage plot, from Riverside · updated 2 days ago'));
  check('receivedLine', () => assert.equal(W.receivedLine({share: {title: 'Hall', kind: 'stageplot', from: {}}, updated: '2026-10-08T12:00:00Z'}, now),
    'Hall stage plot, from another organization · updated 2 days ago'));
  const notes = [
    {what: 'unseen changes', r: {changes: ['Moved: Amp'], seen: false}, show: false, want: true},
    {what: 'in show mode', r: {changes: ['Moved: Amp'], seen: false}, show: true, want: false},
    {what: 'seen', r: {changes: ['Moved: Amp'], seen: true}, show: false, want: false},
    {what: 'no words', r: {seen: false}, show: false, want: false},
  ];
  for (const k of notes) check(`showsChanges: ${k.what}`, () => assert.equal(W.showsChanges(k.r, k.show), k.want));
  const editions = [['standard', 'gig', 'e.g. Blue Note booking, Oct 18'], ['church', 'service', 'e.g. Guest worship team, Sunday'],
    ['festival', 'stage day', 'e.g. Zarorozorev, Saturday main stage'], ['unknown', 'gig', 'e.g. Blue Note booking, Oct 18']];
  for (const [ed, one, example] of editions) {
    check(`edition ${ed}`, () => assert.deepEqual([W.edition(ed).one, W.edition(ed).example], [one, example]));
  }
  check('eventLabel', () => assert.equal(W.eventLabel({title: 'Gala', date: '2026-10-04'}), 'Gala \u00b7 Oct 4'));

  done('planshare words: ok');
}

run(main);
