// The visiting act's channel strips on the Patch bay page, in the venue and
// festival editions: for the band file on stage, what of the strips its
// share brought differs from the console (GET /api/lineup/strips), and
// putting that on as one change with Undo (POST /api/lineup/strips, with
// the count and token of the changes shown: a console changed since comes
// back with the fresh rows to look at again). Names go into the page as text.
import * as T from '../kit/index.js';

var EDITIONS = {venue: true, festival: true};
var view = null;

function card() {
  var box = T.$('lu-strips');
  if (box) return box;
  box = T.el('section', {class: 'panel', id: 'lu-strips', 'aria-labelledby': 'lu-strips-title'},
    T.el('h2', {id: 'lu-strips-title'}, 'Their channel strips'),
    T.el('p', {class: 'hint'}, 'A visiting act\'s own EQ, dynamics, gate, filters and trim, from the share it came by. Only what differs from the console is put on, never a locked setting.'),
    T.el('p', {id: 'lu-strips-line'}),
    T.el('ul', {id: 'lu-strips-notes', class: 'warnings'}),
    T.el('div', {id: 'lu-strips-rows', class: 'lu-check'}),
    T.el('div', {class: 'lu-buttons'}, T.el('button', {type: 'button', id: 'lu-strips-apply', hidden: true}, 'Put them on')),
    T.el('div', {id: 'lu-strips-said', class: 'result', role: 'status'}));
  T.$('main').appendChild(box);
  T.$('lu-strips-apply').addEventListener('click', apply);
  return box;
}

function draw(v) {
  view = v;
  card();
  var rows = T.$('lu-strips-rows');
  rows.textContent = '';
  var line = !v.band ? 'No band file is on stage.' : !v.channels.length ? v.band + ' brought no channel strips.' :
    v.line || v.band + '\'s channel strips match the console.';
  T.setText('lu-strips-line', line);
  // Settings this console has no such value for: named, never put on.
  var notes = T.$('lu-strips-notes');
  notes.textContent = '';
  (v.notes || []).forEach(function (n) { notes.appendChild(T.el('li', null, n)); });
  notes.hidden = !(v.notes || []).length;
  if (v.channels.length) {
    var tb = T.el('tbody');
    v.channels.forEach(function (c) {
      var left = c.locked ? c.locked + ' locked' + (c.why ? ' (' + c.why + ')' : '') : '';
      tb.appendChild(T.el('tr', null, T.el('td', null, String(c.ch)), T.el('td', null, c.source || ''),
        T.el('td', null, (c.parts || []).join(', ')), T.el('td', null, String(c.changes)), T.el('td', null, left)));
    });
    rows.appendChild(T.el('table', null, T.el('caption', null, 'Channels of ' + v.band),
      T.el('thead', null, T.el('tr', null, T.el('th', {scope: 'col'}, 'Channel'), T.el('th', {scope: 'col'}, 'Source'),
        T.el('th', {scope: 'col'}, 'Settings'), T.el('th', {scope: 'col'}, 'Changes'), T.el('th', {scope: 'col'}, 'Left alone'))),
      tb));
  }
  T.$('lu-strips-apply').hidden = !v.changes;
}

function load() {
  return T.api('GET', '/api/lineup/strips').then(function (res) {
    if (res.ok) draw(res.data);
  });
}

function apply() {
  var shown = view;
  T.api('POST', '/api/lineup/strips', {expect: shown.changes, token: shown.token || ''}).then(function (res) {
    if (res.data && res.data.state) draw(res.data.state);
    if (!res.ok) { T.said('lu-strips-said', res.error, true); return; }
    if (!res.data.entry) { T.said('lu-strips-said', 'Nothing to put on: the console has them already.'); return; }
    var kept = res.data.state && res.data.state.kept ? ' ' + res.data.state.kept : '';
    // Put on: what the console or the disk left unsure is said beside it.
    var warning = res.data.warning;
    T.said('lu-strips-said', res.data.entry.reason + ' (' + shown.changes + (shown.changes === 1 ? ' setting)' : ' settings)') +
      kept, false, res.data.entry, load, warning);
  });
}

T.api('GET', '/api/edition').then(function (res) {
  if (res.ok && res.data && EDITIONS[res.data.edition]) load();
});
