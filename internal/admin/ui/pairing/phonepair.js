// Connecting a crew phone: the phones connected with a pairing code
// (Disconnect, Disconnect all), the codes waiting to be scanned (Show,
// Cancel), and "Connect a phone…", which makes a code for a role and shows
// it as a QR code until a phone takes it. On Show Control (the place the
// phones' own pages send people to) and the Phones page. Reads GET
// /api/pair every 5 s while shown and every 1.5 s while a code is open;
// posts POST /api/pair and /api/pair/revoke. Names are people's text: they
// go in as text only.
import * as T from '../kit/index.js';

// The phones are read again on a timer: an answer to a read begun before
// the one shown is let go.
var reads = T.redraws();

var last = null;   // the last answer
var shown = '';    // what of it was drawn
var watch = null;  // the open code: {code, phones: ids when it was shown, timer}
var block = 'pp-block';    // the id of the element it is drawn in
var statusId = 'pp-status';  // the id of its status line

function pad(n) { return n < 10 ? '0' + n : String(n); }
function hm(iso) {
  var d = new Date(iso);
  if (isNaN(d.getTime())) return '';
  var h = d.getHours() % 12 || 12;
  return h + ':' + pad(d.getMinutes()) + ' ' + (d.getHours() < 12 ? 'AM' : 'PM');
}

function status(text, bad) {
  var p = T.$(statusId);
  p.textContent = text || '';
  p.classList.toggle('error', !!bad);
}

// The sheet, with its row of buttons and Close: on the Phones page the
// page's one sheet, which the hand-off block shares (with a row of its own
// for the buttons); elsewhere one of its own.
function sheetId() { return T.$('pl-dialog') ? 'pl-dialog' : 'pp-dialog'; }
function openDialog(title, body, buttons) {
  var id = sheetId();
  var b = T.sheet(id, title, 'pl-dialog');
  body.forEach(function (n) { if (n) b.appendChild(n); });
  var row = T.$('pl-dialog-buttons');
  if (id === 'pl-dialog' && row) row.textContent = '';
  else row = b.appendChild(T.el('div', {class: 'pl-buttons'}));
  (buttons || []).concat([['Close', closeDialog, 'small']]).forEach(function (bt) {
    row.appendChild(T.el('button', {type: 'button', class: bt[2] || '', onclick: bt[1]}, bt[0]));
  });
  var dlg = T.$(id);
  if (!dlg.dataset.watched) {
    dlg.dataset.watched = '1';
    dlg.addEventListener('close', stopWatch);
  }
}
function closeDialog() { T.closeSheet(sheetId()); }
function dialogOpen() { var d = T.$(sheetId()); return !!d && d.open; }

// ---- A code as a QR code, until a phone takes it ----

function stopWatch() {
  if (watch) clearTimeout(watch.timer);
  watch = null;
}

function showCode(c) {
  stopWatch();
  var img = T.el('img', {class: 'pl-qr', id: 'pp-qr', width: '290', height: '290',
    alt: 'QR code that connects a phone as ' + c.role_label.toLowerCase(),
    src: T.apiPath('/api/pair/qr?code=' + encodeURIComponent(c.code))});
  var said = T.el('p', {id: 'pp-said', role: 'status', 'aria-live': 'polite'},
    'Scan it with the phone\'s camera. Its access ends at ' + hm(c.until) + '.');
  var link = c.url ? T.el('p', {class: 'pl-address'}, T.el('code', {id: 'pp-link'}, c.url)) : null;
  openDialog('Connect a phone: ' + c.role_label, [img, link, said]);
  watch = {code: c.code, phones: (last ? last.phones : []).map(function (p) { return p.id; }), timer: 0};
  var mine = watch;
  function ask() {
    if (watch !== mine || !dialogOpen()) { if (watch === mine) stopWatch(); return; }
    T.api('GET', '/api/pair').then(function (res) {
      if (watch !== mine) return;
      if (res.ok) {
        last = res.data;
        var fresh = (res.data.phones || []).filter(function (p) { return mine.phones.indexOf(p.id) < 0; });
        var waiting = (res.data.codes || []).some(function (x) { return x.code === mine.code; });
        if (fresh.length || !waiting) {
          img.hidden = true;
          if (link) link.hidden = true;
          said.textContent = fresh.length ? (fresh[0].name || 'A phone') + ' connected as ' + fresh[0].role_label.toLowerCase() + '.'
            : 'This code has ended.';
          stopWatch();
          draw(res.data);
          return;
        }
      }
      mine.timer = setTimeout(ask, 1500);
    });
  }
  mine.timer = setTimeout(ask, 1500);
}

// ---- Making a code ----

function makeDialog() {
  var d = last;
  var roles = (d.roles || []).filter(function (r) { return r.id !== 'band' || (d.mixes || []).length; });
  var fields = T.el('fieldset', null, T.el('legend', null, 'What the phone can do'));
  roles.forEach(function (r) {
    var id = 'pp-role-' + r.id;
    fields.appendChild(T.el('label', {class: 'pl-check', for: id},
      T.el('input', {type: 'radio', name: 'pp-role', id: id, value: r.id, checked: r.id === 'readonly' ? 'checked' : null}),
      ' ' + r.label, T.el('span', {class: 'hint'}, ' (' + r.can + ')')));
  });
  var whose = null, whoseBox = null;
  if ((d.mixes || []).length) {
    whose = T.el('select', {id: 'pp-whose'});
    d.mixes.forEach(function (m) { whose.appendChild(T.el('option', {value: m.name}, m.name + ': ' + m.mix)); });
    whoseBox = T.el('div', {hidden: true}, T.el('label', {for: 'pp-whose'}, 'Whose mix'), whose);
    fields.addEventListener('change', function () {
      var band = T.$('pp-role-band');
      whoseBox.hidden = !(band && band.checked);
    });
  }
  var long = T.el('select', {id: 'pp-hours'},
    T.el('option', {value: '0'}, 'The end of the night (' + hm(d.end_of_night) + ')'),
    T.el('option', {value: '1'}, '1 hour'), T.el('option', {value: '3'}, '3 hours'),
    T.el('option', {value: '6'}, '6 hours'), T.el('option', {value: '12'}, '12 hours'));
  openDialog('Connect a phone', [
    T.el('p', null, 'The phone scans a code once. It works until the time you choose, or until you disconnect it here.'),
    fields, whoseBox,
    T.el('label', {for: 'pp-hours'}, 'How long'), long
  ], [['Make the code', function () {
    var picked = /** @type {HTMLInputElement} */ (document.querySelector('input[name="pp-role"]:checked'));
    var req = {role: picked ? picked.value : 'readonly', hours: Number(long.value)};
    if (req.role === 'band' && whose) req.for = whose.value;
    T.api('POST', '/api/pair', req).then(function (res) {
      if (!res.ok) { closeDialog(); status('Couldn\'t make a code: ' + res.error, true); return; }
      load(true);
      showCode(res.data.code);
    });
  }]]);
}

// ---- Disconnecting ----

function revoke(id, said) {
  T.api('POST', '/api/pair/revoke', {id: id}).then(function (res) {
    if (!res.ok) status('Couldn\'t do that: ' + res.error, true);
    else status(said);
    load(true);
  });
}

function revokeAll() {
  T.ask('pp-ask', 'Disconnect every phone?', ['Every crew phone stops at once, and every waiting code ends. They need a new code to come back.'],
    'Disconnect all', {cls: 'pl-dialog', buttons: 'pl-buttons', danger: true}).then(function (yes) {
    if (!yes) return;
    T.api('POST', '/api/pair/revoke', {all: true}).then(function (res) {
      if (!res.ok) { status('Couldn\'t disconnect them: ' + res.error, true); return; }
      var n = res.data.ended;
      status(n === 1 ? 'Disconnected 1 phone' : 'Disconnected ' + n + ' phones');
      load(true);
    });
  });
}

// ---- The section ----

function draw(d) {
  var box = T.$(block);
  box.textContent = '';
  var cloud = d.cloud || {};
  var phones = d.phones || [], codes = d.codes || [];
  if (phones.length) {
    box.appendChild(T.el('h3', null, 'Connected'));
    var list = T.el('ul', {class: 'pp-list'});
    phones.forEach(function (p) {
      var what = p.role_label + (p.for ? ', ' + p.for + '\'s mix' : '');
      var when = p.streams > 0 ? 'live now' : (p.last_seen ? 'last seen ' + hm(p.last_seen) : 'not seen yet');
      list.appendChild(T.el('li', null,
        T.el('strong', null, p.name || 'Not named yet'), ' · ' + what + ' · ' + when + ' ',
        T.el('button', {type: 'button', class: 'small danger', 'aria-label': 'Disconnect ' + (p.name || 'the phone not named yet'),
          onclick: function () { revoke(p.id, 'Disconnected ' + (p.name || 'the phone')); }}, 'Disconnect')));
    });
    box.appendChild(list);
  } else {
    box.appendChild(T.el('p', null, 'No crew phone is connected.'));
  }
  if (codes.length) {
    box.appendChild(T.el('h3', null, 'Waiting to be scanned'));
    var wait = T.el('ul', {class: 'pp-list'});
    codes.forEach(function (c) {
      wait.appendChild(T.el('li', null, c.role_label + ' · scan by ' + hm(c.expires) + ' ',
        T.el('button', {type: 'button', class: 'small', 'aria-label': 'Show the ' + c.role_label.toLowerCase() + ' code',
          onclick: function () { showCode(c); }}, 'Show'), ' ',
        T.el('button', {type: 'button', class: 'small', 'aria-label': 'Cancel the ' + c.role_label.toLowerCase() + ' code',
          onclick: function () { revoke(c.code, 'Cancelled the code'); }}, 'Cancel')));
    });
    box.appendChild(wait);
  }
  var row = T.el('div', {class: 'pl-buttons'},
    T.el('button', {type: 'button', id: 'pp-connect', disabled: cloud.connected ? null : 'disabled', onclick: makeDialog}, 'Connect a phone\u2026'));
  if (phones.length || codes.length) {
    row.appendChild(T.el('button', {type: 'button', class: 'danger', onclick: revokeAll}, 'Disconnect all'));
  }
  box.appendChild(row);
  if (!cloud.connected && T.$('pr-reach')) {
    // The page's Phones from anywhere box says why, and the way on: said
    // once there.
    box.appendChild(T.el('p', {class: 'hint'}, 'Connecting a phone waits until phones can reach this computer: ',
      T.el('a', {href: '#pr-reach'}, 'see Phones from anywhere'), '.'));
  } else if (!cloud.connected) {
    var reach = cloud.reach || {};
    box.appendChild(T.el('div', {class: 'pl-fix warn'},
      T.el('h3', null, reach.summary || 'Phones can\'t reach this computer yet'),
      reach.message ? T.el('p', null, reach.message) : null,
      T.el('button', {type: 'button', class: 'small', onclick: function () { location.href = 'index.html#settings/cloud'; }},
        'Open the cloud settings')));
  }
}

function load(force) {
  return reads.read(function () { return T.api('GET', '/api/pair'); }).then(function (res) {
    if (!res) return;
    if (!res.ok) { status('Crew phones: ' + res.error, true); return; }
    last = res.data;
    var key = JSON.stringify([last.phones, last.codes, last.cloud && last.cloud.connected, last.mixes]);
    if (!force && (key === shown || dialogOpen())) return;
    shown = key;
    draw(last);
  });
}

// Connecting phones is the engineer's: a paired phone's own copy of a page
// that offers it (hidden there) never asks the pairing store, which its
// gate keeps from every phone.
function start() {
  if (T.phoneCopy()) return;
  load(true).then(function () { T.whileShown(load, 5000); });
}

/**
 * Connecting a phone drawn in the element of blockId, its status in the
 * element of statusLine.
 * @param {string} blockId
 * @param {string} statusLine
 */
export function phonePairing(blockId, statusLine) {
  block = blockId;
  statusId = statusLine;
  start();
}

// The Phones page's own block.
document.addEventListener('DOMContentLoaded', function () {
  if (T.$('pp-block')) start();
});
