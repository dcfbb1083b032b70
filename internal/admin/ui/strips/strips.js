// The Channel Strips page: one strip per line-check input in the line
// check's order, with the console channel it lands on, its colour, its
// source type and the preset its settings match now, and why its fader is
// locked (GET /api/stage/strips, read again every 5 seconds while the page
// is shown and no move is being looked at). A strip dragged to another
// place in the row of strips (or moved there with the arrow keys) asks for
// a preview of the move: which channels change number and which go silent
// while they move (POST /api/stage/strips/order without a token); the move
// is made against the preview's token, asked about once more while the
// rack is locked, and offered back with Undo (POST order/undo with the
// record the move answered). The arithmetic of the drag is stripdragcore.js.
import * as T from '../kit/index.js';
import * as balance from './balance.js';
import * as stripdragcore from './stripdragcore.js';

// The view is read again on a timer: an answer to a read begun before
// the one shown is let go.
var reads = T.redraws();

var last = '';
var data = null;     // the strips as last shown
var move = null;     // {ids, plan} while a move is previewed
var drag = null;     // {from, gap, id, scroll} while a strip is dragged

function presetName(types, s) {
  if (!s.preset) return '';
  var t = types[s.type];
  if (s.preset === 'default') return 'default for ' + (s.type_name || s.type).toLowerCase();
  var found = t && (t.presets || []).filter(function (p) { return p.id === s.preset; })[0];
  return found ? found.name : s.preset;
}

function fader(s) {
  if (s.locked) return 'locked: ' + s.locked;
  if (!s.channel) return '';
  var ch = s.channel;
  var db = T.levelWords(ch.fader_db);
  return [db, ch.muted ? 'muted' : ''].filter(Boolean).join(' · ');
}

// The row of strips and their table only while there are strips to show.
function showParts(any) {
  ['cs-row-title', 'cs-row-hint', 'cs-row', 'cs-table'].forEach(function (id) { T.$(id).hidden = !any; });
}

function render(d) {
  T.setText('cs-band', d.band || '');
  T.setText('cs-count', d.total ? d.heard + ' of ' + d.total + ' heard · ' + d.gain_set + ' gains set' : '');
  T.$('cs-reading').hidden = !d.reading;
  var body = document.querySelector('#cs-strips tbody');
  body.textContent = '';
  d.strips.forEach(function (s) {
    var it = s.input;
    // Through the element's style object: the page's policy refuses style attributes.
    var swatch = T.el('span', {class: 'swatch', 'aria-hidden': 'true'});
    if (s.color_hex) swatch.style.backgroundColor = s.color_hex;
    body.appendChild(T.el('tr', {'data-id': it.id},
      T.el('td', null, it.channel > 0 ? String(it.channel) : '–'),
      T.el('td', null, swatch, ' ', T.el('strong', null, it.name), ' ', T.el('span', {class: 'hint'}, it.port || '')),
      T.el('td', null, it.who || ''),
      T.el('td', null, s.type_name || ''),
      T.el('td', {class: 'preset'}, presetName(d.types || {}, s)),
      T.el('td', null, fader(s)),
      T.el('td', {class: 'actions'}, s.channel && s.channel.path && balance.balance ? T.el('button', {type: 'button', class: 'small',
        onclick: function () { balance.balance.open(s.channel.path, it.name); }}, 'Balance', T.el('span', {class: 'sr'}, ' ' + it.name)) : null)));
  });
  T.$('cs-empty').hidden = d.strips.length > 0;
  showParts(d.strips.length > 0);
  renderRow(d);
}

// ---- The row of strips ----

function ids() { return data.strips.map(function (s) { return s.input.id; }); }

function renderRow(d) {
  var row = T.$('cs-row');
  row.textContent = '';
  d.strips.forEach(function (s, i) {
    var it = s.input;
    var b = T.el('button', {type: 'button', 'data-id': it.id},
      T.el('strong', null, it.name), T.el('span', {class: 'hint'}, it.channel > 0 ? 'Ch ' + it.channel : '–'),
      T.el('span', {class: 'sr'}, ', place ' + (i + 1) + ' of ' + d.strips.length));
    b.addEventListener('pointerdown', function (ev) { startDrag(ev, i, b); });
    b.addEventListener('keydown', function (ev) {
      var to = stripdragcore.stripKey(ev.key, i, d.strips.length);
      if (to === null) return;
      ev.preventDefault();
      if (to !== i) preview(stripdragcore.stripOrder(ids(), i, to));
    });
    row.appendChild(T.el('li', null, b));
  });
}

function rects() {
  return Array.prototype.map.call(T.$('cs-row').children, function (li) {
    var r = li.getBoundingClientRect();
    return {left: r.left, right: r.right};
  });
}

function showGap(gap) {
  var items = T.$('cs-row').children;
  for (var i = 0; i < items.length; i++) {
    items[i].classList.toggle('drop-before', gap === i);
    items[i].classList.toggle('drop-after', gap === items.length && i === items.length - 1);
  }
}

function startDrag(ev, from, b) {
  if (ev.button !== 0 || !data) return;
  ev.preventDefault();
  b.setPointerCapture(ev.pointerId);
  b.classList.add('dragging');
  drag = {from: from, gap: from, x: ev.clientX, button: b, scroll: 0};
  var row = T.$('cs-row');
  var tick = function () {
    if (!drag) return;
    var box = row.getBoundingClientRect();
    var step = stripdragcore.stripEdgeScroll(drag.x, box.left, box.width);
    if (step) {
      row.scrollLeft += step;
      place(drag.x);
    }
    drag.scroll = requestAnimationFrame(tick);
  };
  drag.scroll = requestAnimationFrame(tick);
  var moved = function (e) { drag.x = e.clientX; place(e.clientX); };
  var ended = function (e) {
    b.removeEventListener('pointermove', moved);
    b.removeEventListener('pointerup', ended);
    b.removeEventListener('pointercancel', ended);
    cancelAnimationFrame(drag.scroll);
    b.classList.remove('dragging');
    showGap(-1);
    var to = stripdragcore.stripTarget(drag.from, drag.gap);
    drag = null;
    if (e.type === 'pointerup' && to !== from) preview(stripdragcore.stripOrder(ids(), from, to));
  };
  b.addEventListener('pointermove', moved);
  b.addEventListener('pointerup', ended);
  b.addEventListener('pointercancel', ended);
}

function place(x) {
  drag.gap = stripdragcore.stripGap(rects(), x);
  var to = stripdragcore.stripTarget(drag.from, drag.gap);
  showGap(to === drag.from ? -1 : stripdragcore.stripTargetGap(drag.from, to));
}

// ---- The move: preview, apply, undo ----

function lines(id, items) {
  var ul = T.$(id);
  ul.textContent = '';
  (items || []).forEach(function (l) { ul.appendChild(T.el('li', null, l)); });
}

function showMove(order, plan) {
  move = {ids: order, plan: plan};
  lines('cs-move-lines', plan.lines);
  T.setText('cs-move-silent', plan.silent && plan.silent.length
    ? 'Silent for about ' + plan.silent_sec + ' s while they move: ' + plan.silent.join(', ') + '.' : '');
  lines('cs-move-notes', plan.notes);
  T.$('cs-move-types').hidden = !plan.types_move;
  T.$('cs-move-order').hidden = !plan.types_move;
  T.setText('cs-move-order', plan.types_move ? 'The board order by source type would become ' + plan.type_order.join(', ') +
    ' (it is ' + plan.type_order_before.join(', ') + ' now).' : '');
  T.$('cs-move-anyway').hidden = true;
  T.$('cs-move-go').hidden = false;
  T.$('cs-move').hidden = false;
}

function closeMove() {
  move = null;
  T.$('cs-move').hidden = true;
  T.$('cs-remember').checked = false;
}

function preview(order) {
  T.api('POST', '/api/stage/strips/order', {ids: order}).then(function (res) {
    if (!res.ok) { T.notice(res.error); load(); return; }
    T.notice(null);
    if (!res.data.plan.moves.length) { closeMove(); return; }
    showMove(order, res.data.plan);
  });
}

// warning: what the console left unsure of a move it took, said beside it.
function result(ok, head, details, undo, warning) {
  var box = T.$('cs-result');
  box.textContent = '';
  box.className = 'result ' + (ok ? 'ok' : 'bad');
  var verdict = T.el('p', {class: 'verdict'}, head);
  var w = ok ? T.unsure(warning) : null;
  if (w) verdict.appendChild(w);
  box.appendChild(verdict);
  if (details) box.appendChild(T.el('p', null, details));
  if (undo && undo.entry) {
    box.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () { undoMove(undo); }}, 'Undo'));
  }
  box.hidden = false;
}

function apply(confirmed) {
  if (!move) return;
  var m = move;
  var body = {ids: m.ids, remember: T.$('cs-remember').checked, confirmed: !!confirmed};
  T.applyPlan('/api/stage/strips/order', body, m.plan.token).then(function (res) {
    if (res.locked) {
      // The rack is locked: asked once more, on the page.
      T.notice(res.error + ': the channels go silent while they move. Move them anyway?');
      T.$('cs-move-go').hidden = true;
      T.$('cs-move-anyway').hidden = false;
      return;
    }
    if (res.replan) {
      // The strips changed since the preview: the fresh plan to review.
      T.notice(res.error);
      showMove(m.ids, res.replan);
      return;
    }
    T.notice(null);
    closeMove();
    if (!res.ok) {
      result(false, res.error, res.data && res.data.details, res.data && res.data.undo);
    } else {
      result(true, 'Channel strips reordered: ' + res.data.plan.lines.join('; ') + (res.data.warning ? '.' : ''), null,
        res.data.undo, res.data.warning);
    }
    load();
  });
}

function undoMove(undo) {
  T.api('POST', '/api/stage/strips/order/undo', {undo: undo}).then(function (res) {
    if (!res.ok) { T.notice('Couldn’t undo: ' + res.error); return; }
    T.notice(null);
    result(true, 'The channels are back where they were.', null, null, res.data.warning);
    load();
  });
}

T.$('cs-move-go').addEventListener('click', function () { apply(false); });
T.$('cs-move-anyway').addEventListener('click', function () { apply(true); });
T.$('cs-move-cancel').addEventListener('click', function () { T.notice(null); closeMove(); });

function load() {
  return reads.read(function () { return T.api('GET', '/api/stage/strips'); }).then(function (res) {
    if (!res) return;
    // While nothing is set up, the page offers to read the console instead.
    if (!res.ok) {
      showParts(false);
      T.failOrOffer(res, T.$('first-read'));
      return;
    }
    T.notice(null);
    T.$('first-read').hidden = true;
    var text = JSON.stringify(res.data);
    if (text === last) return;
    last = text;
    data = res.data;
    render(res.data);
  });
}

load();
setInterval(function () { if (!document.hidden && !move && !drag && !document.querySelector('dialog[open]')) load(); }, 5000);
