// The House locks card of the Changeover page: what on the console looks
// like the house's own (GET /api/house/locks), by kind with its words and
// notes, the likely ones ticked and the locked ones marked; "Lock the house"
// sends the ticked ones with the number of locks the card counted (POST
// /api/house/locks), so a console or lock list that changed meanwhile is
// refused and read again; Undo takes back exactly the locks just added
// (POST /api/house/locks/undo). Names go into the page as text.
import * as T from '../kit/index.js';

var KINDS = [['input', 'Inputs'], ['output', 'Outputs'], ['mix', 'Mixes']];

var view = null;     // the last answer shown
var ticked = {};     // candidate id → ticked; a candidate first seen is ticked when it looks like the house's
var busy = false;
var reads = T.redraws();

function lockKey(l) { return l.target + '|' + (l.dir || ''); }

// The candidates ticked and not yet locked, and the locks they add, each once.
function choice() {
  var ids = [];
  var keys = {};
  var count = 0;
  ((view && view.candidates) || []).forEach(function (c) {
    if (c.locked || !ticked[c.id]) return;
    ids.push(c.id);
    c.locks.forEach(function (l) {
      var k = lockKey(l);
      if (keys[k]) return;
      keys[k] = true;
      count++;
    });
  });
  return {ids: ids, count: count};
}

function drawButton() {
  var n = choice().count;
  var b = T.$('hl-lock');
  // No count of none: with nothing ticked there is nothing to lock.
  b.textContent = n ? 'Lock the house (' + n + (n === 1 ? ' lock)' : ' locks)') : 'Lock the house';
  b.disabled = busy || !n;
}

function candidateItem(c) {
  var id = 'hl-c-' + c.id.replace(/[^A-Za-z0-9]/g, '-');
  var box = T.el('input', {type: 'checkbox', id: id, 'data-id': c.id, checked: c.locked || !!ticked[c.id],
    disabled: c.locked, onchange: function (e) {
      ticked[c.id] = /** @type {HTMLInputElement} */ (e.target).checked;
      drawButton();
    }});
  var label = T.el('label', {for: id}, T.el('strong', null, c.name), ' ', T.el('span', {class: 'hint'}, c.what));
  var li = T.el('li', {class: 'hl-item' + (c.locked ? ' locked' : ''), 'data-id': c.id}, box, label);
  // A lock is released where the locks are kept: the card only adds them.
  if (c.locked) {
    li.appendChild(T.el('span', {class: 'hl-locked'}, 'Locked'));
    li.appendChild(T.el('a', {href: 'locks.html'}, 'Unlock on the Locks page', T.el('span', {class: 'sr'}, ': ' + c.name)));
  }
  else if (c.guess) li.appendChild(T.el('span', {class: 'hl-guess'}, 'Likely the house\'s'));
  if (c.note) li.appendChild(T.el('p', {class: 'hint hl-note'}, c.note));
  return li;
}

function draw() {
  var list = T.$('hl-list');
  list.textContent = '';
  var cands = (view && view.candidates) || [];
  cands.forEach(function (c) { if (!(c.id in ticked)) ticked[c.id] = !!c.guess; });
  T.setText('hl-count', view ? view.house_locks + ' house ' + (view.house_locks === 1 ? 'lock' : 'locks') + ' of ' +
    view.locks + ' on the console.' : '');
  if (!cands.length) list.appendChild(T.el('p', {class: 'hint'}, 'Nothing on the console is named yet.'));
  KINDS.forEach(function (k) {
    var of = cands.filter(function (c) { return c.kind === k[0]; });
    if (!of.length) return;
    var ul = T.el('ul', {class: 'hl-items', 'aria-label': k[1]});
    of.forEach(function (c) { ul.appendChild(candidateItem(c)); });
    list.appendChild(T.el('h3', null, k[1]));
    list.appendChild(ul);
  });
  drawButton();
}

function load() {
  return reads.read(function () { return T.api('GET', '/api/house/locks'); }).then(function (res) {
    if (!res) return;
    if (!res.ok) { T.said('hl-result', res.error, true); return; }
    view = res.data;
    draw();
  });
}

function undo(ids) {
  busy = true;
  T.api('POST', '/api/house/locks/undo', {ids: ids}).then(function (res) {
    busy = false;
    if (!res.ok) T.said('hl-result', 'Couldn’t undo: ' + res.error, true);
    else T.said('hl-result', 'Undone: ' + res.data.removed + (res.data.removed === 1 ? ' lock' : ' locks') + ' taken back');
    load();
  });
}

function lock() {
  var c = choice();
  if (!c.count) return;
  busy = true;
  drawButton();
  T.api('POST', '/api/house/locks', {ids: c.ids, expect: c.count}).then(function (res) {
    busy = false;
    if (!res.ok) {
      // Counted on a console or lock list that has changed: look again.
      T.said('hl-result', res.error, true);
      load();
      return;
    }
    var added = res.data.added || [];
    var box = T.$('hl-result');
    T.said('hl-result', 'House locked: ' + added.length + (added.length === 1 ? ' lock' : ' locks'));
    if (res.data.lines) {
      var ul = T.el('ul');
      res.data.lines.forEach(function (l) { ul.appendChild(T.el('li', null, l)); });
      box.appendChild(ul);
    }
    if (added.length) {
      box.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () { undo(added); }}, 'Undo'));
    }
    load();
  });
}

T.$('hl-lock').addEventListener('click', lock);
load();
