// A player's cables on the floorplan page: their inputs plugged in where
// the engine suggests (POST /api/stage/floorplan/cable), the ticked ones
// on a box the person chooses, one input moved to another socket with the
// socket picker or unplugged (POST /api/stage/sockets, a preview first),
// each with its Undo; then the console re-patch that follows. Moves that
// the console has not followed yet are kept here, socket now → socket it
// came from (a move of a move keeps its first origin), also over a reload,
// and sent with the re-patch.
//
//   import * as cabling from '../patch/cabling.js';
//   cabling.cablePanel(el, view, 'Ana', reload);
//   cabling.repatchOffer(el);   // the plan for what is waiting, with its button
import * as T from '../kit/index.js';
import * as assign from './assign.js';
import * as sockets from './sockets.js';

// Kept in the tab's session storage too: a reload must not lose where a
// source came from, or its 48 V and gain would not follow it.
var KEY = 'tovanel-repatch-follow';
var pending = readPending();

function readPending() {
  try {
    var v = JSON.parse(sessionStorage.getItem(KEY) || '{}');
    return v && typeof v === 'object' ? v : {};
  } catch (e) {
    return {};
  }
}

function keep() {
  try {
    sessionStorage.setItem(KEY, JSON.stringify(pending));
  } catch (e) {
    // A tab without storage keeps the moves for as long as the page lives.
  }
}

// Notes moves the console has yet to follow.
export function remember(moves) {
  (moves || []).forEach(function (m) {
    var origin = pending[m.from] || m.from;
    delete pending[m.from];
    // Unplugged: no channel follows it anywhere.
    if (!m.to) return;
    if (origin && origin !== m.to) pending[m.to] = origin;
    else delete pending[m.to];
  });
  keep();
}

function forget() {
  pending = {};
  keep();
}

// The follow map as the plan's read takes it: "A.3:B.5,A.4:B.6".
function followQuery() {
  return Object.keys(pending).map(function (to) { return to + ':' + pending[to]; }).join(',');
}

// The stage box (or the console's own inputs) a drop id names, in words.
export function dropName(view, id) {
  var d = (view.drops || []).filter(function (x) { return x.id === id; })[0];
  if (d) return d.label;
  var groups = view.console ? view.console.groups || [] : [];
  var g = groups.filter(function (x) { return x.id === id; })[0];
  if (g) return (view.console.model_name || 'WING') + (g.port === 'AUX' ? ' aux inputs' : ' inputs');
  return id;
}

function list(lines, cls) {
  var ul = T.el('ul', cls ? {class: cls} : null);
  lines.forEach(function (l) { ul.appendChild(T.el('li', null, l)); });
  return ul;
}

// The console re-patch for the moves waiting, with its button; a word
// that the console already follows when it does.
export function repatchOffer(el) {
  var q = followQuery();
  return T.api('GET', '/api/stage/floorplan/repatch' + (q ? '?follow=' + encodeURIComponent(q) : '')).then(function (res) {
    el.textContent = '';
    if (!res.ok) {
      el.appendChild(T.el('p', {class: 'problem', role: 'alert'}, res.error));
      return;
    }
    assign.repatchPanel(el, res.data, Object.assign({}, pending), forget);
  });
}

// What a change moved, its Undo and the re-patch after it.
function moved(out, words, undo, repatch, reload) {
  out.textContent = '';
  if (!words.length) {
    out.appendChild(T.el('p', {class: 'muted', role: 'status'}, 'Nothing to move: every input is where it should be.'));
    return;
  }
  out.appendChild(list(words, 'moves'));
  if (undo) out.appendChild(T.el('button', {type: 'button', class: 'small', onclick: undo}, 'Undo'));
  var rp = T.el('div');
  out.appendChild(rp);
  if (repatch) assign.repatchPanel(rp, repatch, Object.assign({}, pending), forget);
  if (reload) reload();
}

// A cable move from the floorplan; preview never, the Undo sends back what
// the answer says.
function cable(out, body, reload) {
  return T.api('POST', '/api/stage/floorplan/cable', body).then(function (res) {
    if (!res.ok) {
      out.textContent = '';
      out.appendChild(T.el('p', {class: 'problem', role: 'alert'}, res.error));
      return;
    }
    var c = res.data.cabled;
    remember(c.moves);
    var undo = c.moves.length ? function () { cable(out, c.undo, reload); } : null;
    moved(out, c.moves.map(function (m) { return m.words; }), undo, res.data.repatch, reload);
  });
}

// One input to the socket picked: the move in words first, then the
// change with its Undo; the shared sockets left are said.
function moveTo(out, who, name, port, reload) {
  var moves = {};
  moves[who] = {};
  moves[who][name] = port;
  assign.moveSockets(moves, true).then(function (res) {
    out.textContent = '';
    if (!res.ok) {
      out.appendChild(T.el('p', {class: 'problem', role: 'alert'}, res.error));
      return;
    }
    var m = res.data.moved;
    if (!m.moves.length) {
      out.appendChild(T.el('p', {class: 'muted', role: 'status'}, name + ' is on that socket already.'));
      return;
    }
    out.appendChild(list(m.moves.map(function (x) { return x.words; }), 'moves'));
    out.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () { apply(moves); }}, 'Move it'));
  });
  function apply(body) {
    assign.moveSockets(body, false).then(function (res) {
      if (!res.ok) {
        out.textContent = '';
        out.appendChild(T.el('p', {class: 'problem', role: 'alert'}, res.error));
        return;
      }
      var m = res.data.moved;
      remember(m.moves);
      moved(out, m.moves.map(function (x) { return x.words; }).concat(
        m.conflicts.map(function (c) { return 'Still shared: ' + sockets.conflictSentence(c); })),
      m.moves.length ? function () { apply(m.undo); } : null, null, reload);
      if (m.moves.length) {
        var rp = T.el('div');
        out.appendChild(rp);
        repatchOffer(rp);
      }
    });
  }
}

// The open panel: its place, its player and the parts that outlive a
// reading of the view (what the last change said, the picker).
var open = null;

// The panel of one player's cables. reload reads the floorplan's view
// again after a change; the page hands each new view to refreshPanel.
export function cablePanel(el, view, who, reload) {
  el.textContent = '';
  open = {el: el, who: who, reload: reload, rows: T.el('div'),
    picker: T.el('div', {class: 'socket-picker'}), out: T.el('div', {class: 'assign-result'})};
  el.appendChild(T.el('section', {class: 'cables', 'aria-label': 'Cables for ' + who},
    T.el('h3', null, 'Cables for ' + who), open.rows, open.picker, open.out));
  refreshPanel(view);
}

// The open panel's inputs and boxes as a new view has them.
export function refreshPanel(view) {
  if (!open || !open.el.isConnected) return;
  var o = open;
  var p = (view.players || []).filter(function (x) { return x.name === o.who; })[0];
  o.rows.textContent = '';
  if (!p) {
    o.rows.appendChild(T.el('p', {class: 'muted'}, o.who + ' is not in the band file any more.'));
    return;
  }
  var ticks = [];
  var rows = T.el('ul', {class: 'cable-inputs'});
  p.inputs.forEach(function (inp) {
    var tick = T.el('input', {type: 'checkbox', 'aria-label': 'Choose ' + inp.name});
    ticks.push({box: tick, name: inp.name});
    var where = inp.cabled === 'drop' || inp.cabled === 'console' ? inp.plug
      : inp.port ? inp.plug + ' (no cable reaches it)' : 'not plugged in';
    rows.appendChild(T.el('li', {'data-input': inp.name},
      T.el('label', null, tick, ' ' + inp.name), T.el('span', {class: 'muted'}, ' ' + where + ' '),
      T.el('button', {type: 'button', class: 'small', 'aria-label': 'Another socket for ' + inp.name, onclick: function () {
        sockets.socketPicker(o.picker, {who: p.name, name: inp.name, stereo: inp.stereo, onPick: function (port) {
          o.picker.textContent = '';
          moveTo(o.out, p.name, inp.name, port, o.reload);
        }});
      }}, 'Another socket'),
      inp.port ? T.el('button', {type: 'button', class: 'small', 'aria-label': 'Unplug ' + inp.name, onclick: function () {
        o.picker.textContent = '';
        moveTo(o.out, p.name, inp.name, '', o.reload);
      }}, 'Unplug') : null));
  });
  var boxes = T.el('select', {id: 'cable-drop'});
  (view.drops || []).forEach(function (d) { boxes.appendChild(T.el('option', {value: d.id}, d.label)); });
  (view.console ? view.console.groups || [] : []).forEach(function (g) {
    boxes.appendChild(T.el('option', {value: g.id}, dropName(view, g.id)));
  });
  o.rows.appendChild(rows);
  o.rows.appendChild(T.el('div', {class: 'form'},
    T.el('button', {type: 'button', class: 'small', onclick: function () { cable(o.out, {player: p.name}, o.reload); }},
      'Plug in where suggested'),
    T.el('div', {class: 'field'}, T.el('label', {for: 'cable-drop'}, 'The ticked inputs (all when none) to'), boxes),
    T.el('button', {type: 'button', class: 'small', onclick: function () {
      var names = ticks.filter(function (t) { return t.box.checked; }).map(function (t) { return t.name; });
      cable(o.out, {player: p.name, inputs: names, drop: boxes.value}, o.reload);
    }}, 'Plug them in there')));
}
