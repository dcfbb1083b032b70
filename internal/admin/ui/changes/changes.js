// Recent changes with their undo, and the show-mode switch: GET /api/show
// and POST /api/show {on}; GET /api/changes/recent, read every 3 s while
// the page is shown and drawn again only when it changed; POST
// /api/changes/undo {id, force}. The desk's and relayed apps' changes come
// without an id and are listed only. Reasons and names are people's text,
// so they go into the page as text only.
import * as T from '../kit/index.js';
import {entryMarks, undoLabel, undoneWords} from './words.js';

// The view is read again on a timer: an answer to a read begun before
// the one shown is let go.
var reads = T.redraws();

var shown = '';   // the last list drawn, as its JSON text
var show = null;  // the last show-mode answer
var timer = null;

// The result line; warning: what the console left unsure of an undo that
// is made all the same, said beside it.
function result(text, warning) {
  var box = T.$('changes-result');
  box.hidden = !text;
  T.setText('changes-result', text || '');
  var w = text ? T.unsure(warning) : null;
  if (w) box.appendChild(w);
}

function drawShow() {
  var button = T.$('show-toggle');
  if (!show || !show.available) {
    // The engine says what it lacks: the words stay true whatever it is.
    T.setText('show-words', (show && show.why) || 'Show mode isn’t available in this copy of Tovanel.');
    button.textContent = 'Lock the rack';
    button.disabled = true;
    button.hidden = false;
    return;
  }
  // A phone may lock the rack, never unlock it (the route refuses that):
  // locked, it is offered no Unlock.
  var held = show.on && T.phoneCopy();
  button.disabled = false;
  button.hidden = held;
  T.setText('show-words', show.on ? 'Show mode: the rack is locked, so the settings, saved setups, the band and the '
    + 'macros stay as they are until it is unlocked' + (held ? ' at the computer at the mixer.' : '.')
    : 'The rack is not locked: the settings, saved setups, the band and the macros can be changed.');
  button.textContent = show.on ? 'Unlock' : 'Lock the rack';
}

function loadShow() {
  return T.api('GET', '/api/show').then(function (res) {
    if (res.ok) show = res.data;
    drawShow();
  });
}

function undo(entry, force) {
  return T.undoChange(entry, !!force).then(function (res) {
    if (res.status === 409 && !force) {
      // The refusal says why; asking again sends the undo anyway.
      var box = T.$('changes-result');
      box.textContent = '';
      box.appendChild(T.el('span', null, res.error + ' '));
      box.appendChild(T.el('button', {type: 'button', class: 'small danger', onclick: function () { undo(entry, true); }},
        undoLabel(entry) + ' anyway'));
      box.hidden = false;
      return;
    }
    if (!res.ok) { T.notice(res.error); return; }
    T.notice(null);
    result(undoneWords(entry), res.data && res.data.warning);
    return load();
  });
}

function entryRow(e) {
  var words = e.undo || [];
  var list = T.el('ul', {class: 'undo-words'});
  words.slice(0, 5).forEach(function (w) { list.appendChild(T.el('li', null, w)); });
  if (words.length > 5) list.appendChild(T.el('li', {class: 'muted'}, 'and ' + (words.length - 5) + ' more'));
  var marks = entryMarks(e).map(function (m) { return T.el('span', {class: m === 'undone' ? 'mark muted' : 'mark'}, m); });
  var head = T.el('p', null, T.el('strong', null, T.time(e.time)), ' · ' + (e.actor || 'someone') + ' · ' + (e.reason || ''));
  marks.forEach(function (m) { head.appendChild(document.createTextNode(' ')); head.appendChild(m); });
  // The desk's and apps' changes have no journal entry to undo.
  var item = T.el('li', e.id ? {'data-id': String(e.id)} : {'data-path': e.path || ''}, head, list);
  if (e.id && !e.undone_by) {
    var label = undoLabel(e);
    item.appendChild(T.el('button', {type: 'button', class: 'small', 'aria-label': label + ' change ' + e.id,
      onclick: function () { undo(e); }}, label));
  }
  return item;
}

function draw(data) {
  var ol = T.$('changes');
  ol.textContent = '';
  (data.entries || []).forEach(function (e) { ol.appendChild(entryRow(e)); });
  T.$('changes-empty').hidden = (data.entries || []).length > 0;
}

function load() {
  return reads.read(function () { return T.api('GET', '/api/changes/recent'); }).then(function (res) {
    if (!res) return;
    if (!res.ok) { T.notice(res.error); return; }
    var text = JSON.stringify(res.data);
    if (text === shown) return;
    shown = text;
    draw(res.data);
  });
}

function poll() {
  clearInterval(timer);
  timer = null;
  if (document.visibilityState !== 'visible') return;
  timer = setInterval(function () { load(); loadShow(); }, 3000);
}

document.addEventListener('DOMContentLoaded', function () {
  T.$('show-toggle').addEventListener('click', function () {
    if (!show || !show.available) return;
    T.api('POST', '/api/show', {on: !show.on}).then(function (res) {
      if (!res.ok) { T.notice(res.error); return; }
      show = res.data;
      drawShow();
    });
  });
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible') { load(); loadShow(); }
    poll();
  });
  load();
  loadShow();
  poll();
});
