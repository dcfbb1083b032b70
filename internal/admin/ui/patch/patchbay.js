// The patch bay: every AES50 port with the stage boxes the plan expects and
// those the console reports, each box's sockets, StageConnect, the console's
// own inputs (with the tape on the rear USB socket when a Mac is on it)
// and the outputs in use (GET /api/stage/patchbay, read again
// every 5 seconds while the page is shown). From here the band file's boxes
// follow the room's, a box the console reports is added, a box's OUT
// selector and a StageConnect box's switches are recorded and the wiring
// sheet is printed. Sockets a lock
// covers are marked; any other can be locked with a reason (the routes of
// the Locks page, GET and POST /api/locks).
import * as T from '../kit/index.js';
import * as reachMod from '../console/reach.js';
import * as unplugMod from '../devices/unplug.js';
import {mismatchWords, useConsoleBoxes} from './consoleboxes.js';
import {conflictSentence} from './sockets.js';

// The view is read again on a timer: an answer to a read begun before
// the one shown is let go.
var reads = T.redraws();

var view = null;
var usb = null;  // the rear USB socket's tape, when a Mac is on it
var locks = [];

// The lock covering a socket ("A.3") in a direction ("in" or "out"):
// its target names the socket or a range of its group ("A.1-8").
function lockOn(port, dir) {
  var p = /^([A-Za-z0-9]+)\.(\d+)$/.exec(port || '');
  if (!p) return null;
  for (var i = 0; i < locks.length; i++) {
    var l = locks[i];
    var t = /^([A-Za-z0-9]+)\.(\d+)(?:-(\d+))?$/.exec(l.target);
    if (!t || l.dir !== dir || t[1].toUpperCase() !== p[1].toUpperCase()) continue;
    var n = Number(p[2]), first = Number(t[2]), last = t[3] ? Number(t[3]) : first;
    if (n >= first && n <= last) return l;
  }
  return null;
}

// Why the socket is locked, asked in the kit's dialog; a refusal is said
// in the page's notice.
function askWhy(port, dir) {
  var why = T.el('input', {type: 'text', id: 'bay-lock-why', autocomplete: 'off'});
  T.ask('bay-lock', 'Lock ' + port + (dir === 'in' ? ' (input)' : ' (output)'),
    [T.el('label', {for: 'bay-lock-why'}, 'Why'), why], 'Lock', {cls: 'lk-dialog', buttons: 'actions', cancelFirst: true})
    .then(function (yes) {
      if (!yes) return;
      var body = {target: port, dir: dir, channel: dir === 'in', reason: why.value.trim()};
      T.api('POST', '/api/locks/add', body).then(function (res) {
        if (!res.ok) { T.notice(res.error); return; }
        T.notice('Locked: ' + res.data.lock.what);
        load();
      });
    });
}

// The lock mark of a socket, or the button that locks it.
function lockCell(port, dir) {
  if (!/^[A-Za-z0-9]+\.\d+$/.test(port || '')) return null;
  var l = lockOn(port, dir);
  if (l) return T.el('span', {class: 'tag', title: l.reason}, 'Locked: ' + l.reason);
  return T.el('button', {type: 'button', class: 'small', 'aria-label': 'Lock this socket: ' + port,
    onclick: function () { askWhy(port, dir); }}, 'Lock this socket');
}

function list(id, lines) {
  var ul = T.$(id);
  ul.textContent = '';
  (lines || []).forEach(function (l) { ul.appendChild(T.el('li', null, l)); });
}

function change(path, body) {
  return T.api('POST', path, body).then(function (res) {
    if (!res.ok) { T.notice(res.error); return null; }
    T.notice(null);
    return load().then(function () { return res.data; });
  });
}

function sockets(title, rows, dir) {
  if (!rows || !rows.length) return null;
  var body = T.el('tbody');
  rows.forEach(function (s) {
    body.appendChild(T.el('tr', {'data-port': s.port},
      T.el('td', null, String(s.socket)), T.el('td', null, s.label),
      T.el('td', null, s.who || ''), T.el('td', null, s.detail || '', dir ? ' ' : null, dir ? lockCell(s.port, dir) : null)));
  });
  return T.el('table', {class: 'sockets'}, T.el('caption', null, title), body);
}

function boxNode(chain, b) {
  var tools = T.el('div', {class: 'actions'});
  if (b.from === 'console' && b.state === 'extra') {
    tools.appendChild(T.el('button', {type: 'button', class: 'small', 'aria-label': 'Add it to the plan: ' + b.label, onclick: function () {
      change('/api/stage/boxes/add', {port: chain.port, model: b.model});
    }}, 'Add it to the plan'));
  }
  if ((b.out_blocks || []).length && b.from !== 'console') {
    var pick = T.el('select', {'aria-label': b.label + ' OUT selector', onchange: function () {
      change('/api/stage/boxes/outputs', {box: b.label, first: Number(pick.value)});
    }});
    pick.appendChild(T.el('option', {value: '0'}, 'OUT: not set'));
    b.out_blocks.forEach(function (f) {
      var opt = T.el('option', {value: String(f)}, 'OUT ' + f + '–' + (f + 7));
      if (b.out_set && b.out_first === f) opt.selected = true;
      pick.appendChild(opt);
    });
    tools.appendChild(pick);
  }
  return T.el('div', {class: 'card box', 'data-box': b.label, 'data-state': b.state},
    T.el('h4', null, b.label + ' ', T.el('span', {class: 'muted'}, b.model + ' · ' + b.state)),
    T.el('p', {class: 'hint'}, b.words),
    tools,
    sockets('Inputs', b.inputs, 'in'),
    sockets('Outputs', b.outputs, 'out'));
}

function renderPorts() {
  var ports = T.$('ports');
  ports.textContent = '';
  view.chains.forEach(function (c, i) {
    var sum = view.aes50[i] || {};
    var sec = T.el('section', {class: 'group', 'data-port': c.port},
      T.el('h3', null, 'AES50 ' + c.port + ' ', T.el('span', {class: 'muted'}, c.device || 'nothing reported')),
      T.el('p', {class: 'hint'}, 'inputs ' + sum.in_used + ' of ' + sum.in_cap + ' · outputs ' + sum.out_used + ' of ' + sum.out_cap));
    // The link's errors, and the warning while their count still climbs.
    var link = c.link || {};
    if (link.error_words) sec.appendChild(T.el('p', {class: 'hint', 'data-link': 'errors'}, 'The link: ' + link.error_words + '.'));
    if (link.rising) sec.appendChild(T.el('p', {class: 'problems', role: 'note', 'data-link': 'rising'}, link.hint));
    (c.info || []).forEach(function (l) { sec.appendChild(T.el('p', {class: 'hint'}, l)); });
    c.boxes.forEach(function (b) { sec.appendChild(boxNode(c, b)); });
    var mon = c.monitor && sockets('Personal monitors (' + c.monitor.boxes.join(', ') + ')', c.monitor.channels);
    if (mon) sec.appendChild(mon);
    ports.appendChild(sec);
  });
}

// The switches a StageConnect box has, with the settings each takes; the
// console cannot read them, so they are noted with the room.
var SC_SWITCHES = [
  {key: 'sync', name: 'Sync', values: ['SLAVE', 'ULTRANET', 'MASTER']},
  {key: 'mode', name: 'Mode', values: ['INDIVIDUAL', 'SHARED']},
  {key: 'config', name: 'Config', values: ['0x16', '16x16', '16x0']},
];

// The boxes on the StageConnect line, each with its switches as noted,
// and the channels sent down the line.
function renderSC(sc) {
  var el = T.$('sc-boxes');
  el.textContent = '';
  if (!sc) return;
  sc.devices.forEach(function (name, i) {
    var place = i + 1;
    var set = (sc.switches || {})[String(place)] || {};
    var tools = T.el('div', {class: 'form'});
    SC_SWITCHES.forEach(function (sw) {
      var id = 'sc-' + place + '-' + sw.key;
      var pick = T.el('select', {id: id, onchange: function () {
        change('/api/stage/sc/switches', {place: place, key: sw.key, value: pick.value}).then(function (data) {
          if (data) T.setText('sc-result', name + ': ' + sw.name.toLowerCase() + ' ' + (pick.value || 'not noted') + ', kept with ' + data.where + '.');
        });
      }});
      pick.appendChild(T.el('option', {value: ''}, 'not noted'));
      sw.values.forEach(function (v) {
        var opt = T.el('option', {value: v}, v);
        if (set[sw.key] === v) opt.selected = true;
        pick.appendChild(opt);
      });
      tools.appendChild(T.el('div', {class: 'field'}, T.el('label', {for: id}, sw.name), pick));
    });
    el.appendChild(T.el('div', {class: 'card box', 'data-sc': String(place)},
      T.el('h3', null, name + ' ', T.el('span', {class: 'muted'}, 'box ' + place + ' on the line')), tools));
  });
  var chans = sockets('Channels down the line', sc.channels, 'out');
  if (chans) el.appendChild(chans);
}

function render() {
  var p = view;
  T.setText('bay-band', p.band || '');
  T.setText('bay-room', p.room ? 'At ' + p.room : 'No room chosen: the boxes come from the band file.');
  T.$('no-band').hidden = !p.no_band;
  list('warnings', p.warnings);
  list('conflicts', p.conflicts.map(conflictSentence));
  T.$('mismatch').hidden = !p.mismatch;
  T.setText('mismatch-words', p.mismatch ? mismatchWords(p.mismatch) : '');
  T.$('sync').hidden = !p.sync;
  list('sync-lines', p.sync ? p.sync.lines : []);
  renderPorts();
  T.setText('sc-words', p.sc ? p.sc.words : 'Nothing on StageConnect.');
  renderSC(p.sc);
  T.setText('console-model', p.console_model || '');
  var local = document.querySelector('#local tbody');
  local.textContent = '';
  p.local.concat(p.local_unlisted).forEach(function (s) {
    local.appendChild(T.el('tr', {'data-port': s.port}, T.el('td', null, s.port), T.el('td', null, s.label),
      T.el('td', null, s.who || ''), T.el('td', null, s.detail || '', ' ', lockCell(s.port, 'in'))));
  });
  if (usb) {
    local.appendChild(T.el('tr', {'data-port': 'USB', title: usb.info}, T.el('td', null, 'USB'),
      T.el('td', null, usb.label), T.el('td', null, usb.use || ''), T.el('td', null, usb.info)));
  }
  T.$('local-empty').hidden = p.local.length + p.local_unlisted.length > 0 || !!usb;
  var outs = document.querySelector('#outputs tbody');
  outs.textContent = '';
  var names = Object.keys(p.outputs);
  names.forEach(function (n) {
    var o = p.outputs[n];
    outs.appendChild(T.el('tr', {'data-port': n}, T.el('td', null, n), T.el('td', null, o.label),
      T.el('td', null, o.detail, ' ', lockCell(n, 'out'))));
  });
  T.$('outputs-empty').hidden = names.length > 0;
}

function load() {
  return reads.read(function () { return Promise.all([T.api('GET', '/api/locks'), T.api('GET', '/api/stage/patchbay')]); }).then(function (both) {
    if (!both) return;
    locks = both[0].ok ? both[0].data.locks : [];
    var res = both[1];
    if (!res.ok) { T.notice(res.error); return; }
    view = res.data.patch;
    usb = res.data.usb;
    reachMod.reachBanner(T.$('reach'), res.data.reach);
    render();
    T.offerFirstRead(T.$('first-read'));
  });
}

T.$('sync-apply').addEventListener('click', function () { change('/api/stage/boxes/sync', {}); });
T.$('mismatch-use').addEventListener('click', function () { useConsoleBoxes(load); });

T.$('print-form').addEventListener('submit', function (ev) {
  ev.preventDefault();
  T.fetch(T.apiPath('/api/stage/wiring/print'), {method: 'POST', headers: {'Content-Type': 'application/json'},
    body: JSON.stringify({paper: T.$('paper').value, faces: {}})}).then(function (res) {
    if (!res.ok) {
      return res.json().then(function (d) { T.notice(d.error); }, function () { T.notice('The wiring sheet could not be printed.'); });
    }
    return res.blob().then(function (b) {
      var a = T.el('a', {href: URL.createObjectURL(b), download: (view && view.band ? view.band : 'band') + ' wiring.pdf'});
      document.body.appendChild(a);
      a.click();
      a.remove();
    });
  });
});

// A box unplugged or back (unplug.js): its event listed here, and the
// view drawn again with the console as it is now.
window.addEventListener('tovanel:devices', function (/** @type {CustomEvent} */ ev) {
  if (unplugMod.unplug) unplugMod.unplug.listInto(T.$('unplug-events'), ev.detail.events, ev.detail.live);
  if (ev.detail.redraw) load();
});

load();
setInterval(function () { if (!document.hidden) load(); }, 5000);
