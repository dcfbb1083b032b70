// The feedback guard on the Channel Strips page: a "Feedback guard" box in
// the details of each guarded channel (the Guard switch, how quickly the
// guard acts, disabled while it is off, and what it is doing now), and a
// one-line summary under each guarded strip while something is happening.
// GET /api/feedback is read again every 3 seconds while the page is shown;
// a box is drawn anew only when what it shows changed, so a menu or switch
// in use keeps its focus. A switch or menu posts to POST
// /api/feedback/channel and shows the status it answers. Names come from the
// band and the console: they go into the page as text only.
import * as T from '../kit/index.js';
import * as unplug from '../devices/unplug.js';

var SPEEDS = [['low', 'Slow'], ['normal', 'Normal'], ['high', 'Quick']];

var reads = T.redraws();
var drawn = {};   // channel → the words its box was last drawn from
var mics = [];    // the guarded channels as last shown

function toast(text, bad) {
  if (unplug.toast) unplug.toast(text, {bad: !!bad});
}

// To a tenth, without a trailing ".0".
function tenth(n) { return String(Math.round(n * 10) / 10); }

// "630 Hz", "2.5 kHz", "12.6 kHz".
function hzWords(hz) {
  if (hz < 1000) return Math.round(hz) + ' Hz';
  return String(Math.round(hz / 10) / 100) + ' kHz';
}

// "−6 dB", "−3.5 dB": the typographic minus.
function depthWords(db) {
  var t = tenth(db);
  return (t.charAt(0) === '-' ? '\u2212' + t.slice(1) : t) + ' dB';
}

function pulledLine(c) { return 'Down ' + tenth(Math.abs(c.pulled_db)) + ' dB for feedback'; }
function easedLine(c) { return 'Down ' + tenth(Math.abs(c.eased_db)) + ' dB: near a speaker'; }

/** What the guard is doing on one channel, line by line. */
export function guardLines(c) {
  var out = [];
  if (c.pulled_db) out.push(pulledLine(c));
  else if (c.eased_db) out.push(easedLine(c));
  else if (c.near) out.push('Near a speaker');
  (c.notches || []).forEach(function (n) { out.push('Notch at ' + hzWords(n.hz) + ', ' + depthWords(n.gain_db)); });
  if (c.hands_off) out.push(c.hands_off);
  else if (c.note) out.push(c.note);
  return out;
}

/** The one line under the strip; "" while nothing is happening. */
export function guardSummary(c) {
  if (c.pulled_db) return pulledLine(c);
  var n = (c.notches || []).length;
  if (n) return n + ' feedback notch' + (n > 1 ? 'es' : '');
  if (c.eased_db) return easedLine(c);
  return '';
}

function nameOf(c) { return c.name || ('ch ' + c.ch); }

function setChannel(c, body, said) {
  body.ch = c.ch;
  return T.api('POST', '/api/feedback/channel', body).then(function (res) {
    if (!res.ok) {
      toast('Couldn\'t change it: ' + res.error, true);
      drawn = {};  // the controls go back to what the guard holds
      return load();
    }
    toast(said);
    show(res.data);
  });
}

function drawBox(box, c) {
  var name = nameOf(c);
  var id = 'fg-' + c.ch;
  var on = T.el('input', {type: 'checkbox', id: id + '-on'});
  on.checked = !!c.on;
  on.addEventListener('change', function () {
    setChannel(c, {on: on.checked}, 'Feedback guard ' + (on.checked ? 'on' : 'off') + ' for ' + name);
  });
  var speed = T.el('select', {id: id + '-speed'});
  SPEEDS.forEach(function (s) {
    var o = T.el('option', {value: s[0]}, s[1]);
    if (s[0] === (c.sensitivity || 'normal')) o.selected = true;
    speed.appendChild(o);
  });
  speed.disabled = !c.on;
  speed.addEventListener('change', function () {
    var label = SPEEDS.filter(function (s) { return s[0] === speed.value; })[0][1];
    setChannel(c, {sensitivity: speed.value}, 'Feedback guard for ' + name + ': ' + label.toLowerCase());
  });
  var lines = T.el('ul', {class: 'fg-lines'});
  guardLines(c).forEach(function (l) { lines.appendChild(T.el('li', null, l)); });
  var body = box.querySelector('.fg-body');
  // A control drawn anew after its own change keeps the keyboard's place.
  var focused = body.contains(document.activeElement) ? document.activeElement.id : '';
  body.textContent = '';
  body.appendChild(T.el('h3', {id: id + '-title'}, 'Feedback guard'));
  body.appendChild(T.el('div', {class: 'field switch'}, T.el('label', null, on, ' Guard')));
  body.appendChild(T.el('div', {class: 'field'},
    T.el('label', {for: id + '-speed'}, 'How quickly the guard acts on ' + name), ' ', speed));
  if (lines.children.length) body.appendChild(lines);
  box.querySelector('summary').textContent = name + ' \u00b7 ch ' + c.ch;
  if (focused && T.$(focused)) T.$(focused).focus();
}

// The summary under each guarded strip: the strips table is drawn by
// strips.js, so the lines are put back whenever it draws its rows anew.
function summaries() {
  var table = /** @type {HTMLTableElement | null} */ (T.$('cs-strips'));
  if (!table || !table.tBodies[0]) return;
  var body = table.tBodies[0];
  var by = {};
  mics.forEach(function (c) { by[String(c.ch)] = guardSummary(c); });
  Array.prototype.forEach.call(body.rows, function (tr) {
    var cell = tr.cells[1];
    if (!cell) return;
    var text = by[(tr.cells[0].textContent || '').trim()] || '';
    var line = cell.querySelector('.fg-line');
    if (!text) { if (line) line.remove(); return; }
    if (!line) {
      line = T.el('span', {class: 'fg-line hint'});
      cell.appendChild(T.el('br'));
      cell.appendChild(line);
    }
    if (line.textContent !== text) line.textContent = text;
  });
}

function show(status) {
  mics = (status && status.channels || []).filter(function (c) { return !c.held; });
  var host = T.$('fg-boxes');
  var keep = {};
  mics.forEach(function (c, i) {
    var key = JSON.stringify(c);
    keep[c.ch] = true;
    var box = T.$('fg-' + c.ch);
    if (!box) {
      box = T.el('details', {class: 'card fg-box', id: 'fg-' + c.ch}, T.el('summary'),
        T.el('div', {class: 'fg-body', role: 'group', 'aria-labelledby': 'fg-' + c.ch + '-title'}));
      drawn[c.ch] = '';
    }
    if (host.children[i] !== box) host.insertBefore(box, host.children[i] || null);
    if (drawn[c.ch] !== key) {
      drawn[c.ch] = key;
      drawBox(box, c);
    }
  });
  Array.prototype.slice.call(host.children).forEach(function (box) {
    if (!keep[box.id.slice(3)]) { delete drawn[box.id.slice(3)]; box.remove(); }
  });
  T.$('fg').hidden = mics.length === 0;
  summaries();
}

function load() {
  return reads.read(function () { return T.api('GET', '/api/feedback'); }).then(function (res) {
    if (!res) return;
    // Without a guard (or a band) the page simply has no boxes.
    show(res.ok ? res.data : null);
  });
}

var rows = document.querySelector('#cs-strips tbody');
if (rows) new MutationObserver(summaries).observe(rows, {childList: true});
load();
T.whileShown(load, 3000);
