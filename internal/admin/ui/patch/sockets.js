// The socket picker the player, source, playback and floorplan dialogs
// share: every socket of every box (GET /api/stage/sockets), free ones first,
// the taken ones with whose source is there, and the sockets that more than
// one source uses flagged with the engine's own words.
//
//   import * as sockets from './sockets.js';
//   sockets.socketPicker(el, {who: 'Ana', name: 'Keys', stereo: true,
//                             onPick: function (port) { ... }});
import * as T from '../kit/index.js';

function same(a, b) { return String(a).toLowerCase() === String(b).toLowerCase(); }

// "%s.%d" or "%s.%d-%d", as the engine writes them.
function portOf(group, n, pair) { return pair ? group + '.' + n + '-' + (n + 1) : group + '.' + n; }

// Every single socket of a source's port ("A.5-6" gives A.5 and A.6).
function singles(port) {
  var m = /^([A-Z$]+)\.(\d+)(?:-(\d+))?$/.exec(port || '');
  if (!m) return [];
  var a = Number(m[2]), b = m[3] ? Number(m[3]) : a, out = [];
  for (var n = a; n <= b && out.length < 64; n++) out.push(m[1] + '.' + n);
  return out;
}

// The rows of one box: a socket (or an odd-even pair for a stereo source)
// with the sources on it other than the one being placed; free rows first.
export function socketRows(map, box, opts) {
  var users = {};
  (map.sources || []).forEach(function (s) {
    if (opts && same(s.who, opts.who) && same(s.name, opts.name)) return;
    singles(s.port).forEach(function (p) { (users[p] = users[p] || []).push(s); });
  });
  var shared = {};
  (map.conflicts || []).forEach(function (c) {
    singles(c.port).forEach(function (p) { shared[p] = c.words; });
  });
  var pair = !!(opts && opts.stereo);
  var rows = [];
  for (var i = 0; i < box.count; i++) {
    var n = box.first + i;
    if (pair && (n % 2 !== 1 || i + 1 >= box.count)) continue;
    var ports = pair ? [box.group + '.' + n, box.group + '.' + (n + 1)] : [box.group + '.' + n];
    var on = [];
    var conflict = '';
    ports.forEach(function (p) {
      (users[p] || []).forEach(function (s) { if (on.indexOf(s) < 0) on.push(s); });
      if (shared[p]) conflict = shared[p];
    });
    rows.push({
      port: portOf(box.group, n, pair),
      label: pair ? box.label + ' ' + box.unit + 's ' + (i + 1) + '\u2013' + (i + 2) : box.label + ' ' + box.unit + ' ' + (i + 1),
      free: on.length === 0,
      users: on,
      conflict: conflict,
    });
  }
  return rows.filter(function (r) { return r.free; }).concat(rows.filter(function (r) { return !r.free; }));
}

function row(r, opts) {
  var who = r.users.map(function (s) { return s.name + ' (' + s.who + ')'; }).join(', ');
  return T.el('li', {class: r.free ? 'free' : 'taken', 'data-port': r.port},
    T.el('button', {type: 'button', onclick: function () { if (opts.onPick) opts.onPick(r.port); }}, r.label),
    r.free ? T.el('span', {class: 'muted'}, ' free') : T.el('span', {class: 'muted'}, ' ' + who),
    r.conflict ? T.el('span', {class: 'warn', role: 'note'}, ' shared: ' + r.conflict) : null);
}

// A shared socket as the engine says it: "Vocal and Guitar are both on
// WING Rack socket 1", "Vocal, Guitar and Bass are all on …".
export function conflictSentence(c) {
  var names = c.sources.map(function (s) { return s.name; });
  var joined = names.length <= 2 ? names.join(' and ')
    : names.slice(0, -1).join(', ') + ' and ' + names[names.length - 1];
  return joined + ' are ' + (names.length <= 2 ? 'both' : 'all') + ' on ' + c.words;
}

// Fills el with the picker; resolves to the socket map, or null after
// showing the engine's sentence when it could not be read.
export function socketPicker(el, opts) {
  opts = opts || {};
  return T.api('GET', '/api/stage/sockets').then(function (res) {
    el.textContent = '';
    if (!res.ok) {
      el.appendChild(T.el('p', {class: 'problem', role: 'alert'}, res.error));
      return null;
    }
    var map = res.data;
    (map.conflicts || []).forEach(function (c) {
      el.appendChild(T.el('p', {class: 'warn', role: 'note'}, conflictSentence(c)));
    });
    map.boxes.forEach(function (box) {
      var title = box.label + (box.where ? ' (' + box.where + ')' : '');
      var list = T.el('ul');
      socketRows(map, box, opts).forEach(function (r) { list.appendChild(row(r, opts)); });
      el.appendChild(T.el('section', {class: 'socket-box', 'aria-label': title, 'data-box': box.id},
        T.el('h3', null, title), list));
    });
    return map;
  });
}
