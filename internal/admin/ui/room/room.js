// The room tuner page: tunes the house speakers through the engine's one
// tuning session (the /api/room routes), drawn as one unit like a hardware
// analyser. Before a session it asks what the room is for, the venue, the
// mic and its input and shows what main 1 feeds; while one runs, the LED
// graph, NOISE under its cover, main 1, the mic's gain, the footswitch,
// A/B, the result with its chart, and STOP. A heartbeat every 500 ms keeps
// the engine's watchdog from muting the noise while the page is open; the
// unit is drawn again only when its shape changes, else only its live parts
// are painted. Leaving the page with the noise on stops it, since nobody is
// within reach of STOP any more. Every text that others chose (venue and
// input names, feed words, errors) goes in as text, never as markup.
//
// roomRow(box) gives another page the band step's room row.
import * as T from '../kit/index.js';
import * as unplug from '../devices/unplug.js';
import {stopNoise, wireStop} from './actions.js';
import {drawBefore} from './before.js';
import {drawUnit, paintLive} from './unit.js';
import {BEAT_MS, FLOOR_KEY, KNOB_DEFAULT, KNOB_MAX, KNOB_MIN, ZONE_HIGH, ZONE_LOW, date, lastTuning, venueOf} from './words.js';

// ---- Page state ----

export var S = {
  purpose: '', micType: 'measurement', mic: '', eqOn: '/main/1', target: 'natural',
  view: null, level: null, advice: '', correction: null, mainEq: [],
  stopping: false, stopFree: 0, cover: false, knob: KNOB_DEFAULT,
  shape: null, timer: null, shown: false, failed: '', gen: 0
};

export function session() { return S.view ? S.view.session : null; }
export function positions(s) { return s && s.positions ? s.positions.length : 0; }

function floorDone() { try { return localStorage.getItem(FLOOR_KEY) || ''; } catch (e) { return ''; } }
function floorMark(id) { try { localStorage.setItem(FLOOR_KEY, id); } catch (e) { /* a private window keeps it in memory */ } S.floorFor = id; }

export function fail(res) { unplug.toast(res.error, {bad: true}); }

// Undo of the newest journal entry, as the toasts of apply and use offer.
export function undoAction() {
  return {label: 'Undo', run: function () {
    T.api('POST', '/api/stage/undo', {}).then(function (res) {
      unplug.toast(res.ok ? 'Undone' : res.error, {bad: !res.ok});
      load();
    });
  }};
}

// ---- Loading ----

export function load() {
  var q = '/api/room?eq_on=' + encodeURIComponent(S.eqOn);
  return T.api('GET', q).then(function (res) {
    if (!res.ok) { S.failed = res.error || ''; S.view = null; stopBeat(); drawEmpty(); return null; }
    S.failed = '';
    var v = res.data;
    S.view = v;
    if (typeof v.level === 'number') S.level = v.level;
    S.advice = v.gain_advice || '';
    var s = v.session;
    if (s) S.eqOn = s.eq_on || S.eqOn;
    var quiet = null;
    if (s && !(s.floor && s.floor.length) && !s.busy && !s.noise_on && !positions(s) &&
        floorDone() !== s.id && S.floorFor !== s.id) {
      floorMark(s.id);
      quiet = T.api('POST', '/api/room/measure', {kind: 'floor'}).then(function (m) {
        if (m.ok) { s.busy = 'floor'; s.progress = 0; s.sweep = []; } else fail(m);
      });
    }
    return Promise.resolve(quiet).then(function () {
      if (s && positions(s)) return loadCorrection();
      S.correction = null;
      S.mainEq = [];
      return null;
    });
  }).then(function () {
    if (!S.view) return;
    draw();
    startBeat();
  });
}

export function loadCorrection() {
  return T.api('GET', '/api/room/correction?target=' + encodeURIComponent(S.target)).then(function (res) {
    if (res.ok) { S.correction = res.data.correction; S.mainEq = res.data.main_eq || []; } else { S.correction = null; S.mainEq = []; }
  });
}

// ---- The heartbeat ----

function startBeat() {
  stopBeat();
  if (!session() || !S.shown) return;
  S.timer = setInterval(beat, BEAT_MS);
}
function stopBeat() {
  if (S.timer) clearInterval(S.timer);
  S.timer = null;
}

var beating = false;
function beat() {
  if (beating || !session()) return;
  beating = true;
  var before = positions(session()), gen = S.gen;
  T.api('POST', '/api/room/beat', {}).then(function (res) {
    beating = false;
    // An answer read before a change of the page's own (STOP above all)
    // would draw the old state back for a beat.
    if (!res.ok || !S.view || gen !== S.gen) return;
    if (typeof res.data.level === 'number') S.level = res.data.level;
    S.advice = res.data.gain_advice || '';
    var s = res.data.session;
    if (!s) { load(); return; }
    S.view.session = s;
    if (s.noise_on) S.knob = clampKnob(s.noise_db);
    if (positions(s) !== before) { loadCorrection().then(draw); return; }
    draw();
  });
}

export function clampKnob(n) { return Math.max(KNOB_MIN, Math.min(KNOB_MAX, Math.round(n))); }

// ---- Drawing ----

function shapeOf() {
  var s = session(), v = S.view;
  if (!s) {
    return JSON.stringify(['before', S.purpose, S.micType, S.mic, S.eqOn, (v.venues || []).length, v.current || '',
      S.failed]);
  }
  var c = S.correction;
  return JSON.stringify([s.id, s.busy || '', !!s.noise_on, s.noise_db, !!s.main_muted, Math.round(s.main_db),
    s.mic_gain, positions(s), !!(s.floor && s.floor.length), !!(s.applied && s.applied.length), !!s.bypassed,
    s.error || '', S.advice, S.target, c ? (c.eq || []).length : -1, S.level !== null && S.level >= ZONE_LOW,
    S.level !== null && S.level > ZONE_HIGH]);
}

export function draw() {
  var shape = shapeOf();
  if (shape === S.shape) { paintLive(); return; }
  // A dialog open over the unit keeps its question: the unit underneath
  // is drawn again once it closes.
  if (document.querySelector('dialog[open]')) { paintLive(); return; }
  S.shape = shape;
  // The control in hand keeps the keyboard's focus across the drawing.
  var focused = document.activeElement && document.activeElement.id;
  var box = T.$('room-view');
  box.textContent = '';
  if (session()) drawUnit(box); else drawBefore(box);
  paintLive();
  var again = focused && T.$(focused);
  if (again && again !== document.activeElement && !again.disabled) again.focus();
}

function drawEmpty() {
  S.shape = null;
  T.$('rt-stop-bar').hidden = true;
  var box = T.$('room-view');
  box.textContent = '';
  box.appendChild(T.el('section', {class: 'panel', 'aria-labelledby': 'room-empty-title'},
    T.el('h2', {id: 'room-empty-title'}, 'The room tuner isn\'t available'),
    T.el('p', {class: 'empty'}, S.failed)));
}

export function card(id, title) {
  var c = T.el('section', {class: 'card rt-card', 'aria-labelledby': id});
  c.appendChild(T.el('h2', {id: id}, title));
  return c;
}

export function choice(name, value, checked, label, hint, onpick) {
  var input = T.el('input', {type: 'radio', name: name, value: value, checked: checked});
  input.addEventListener('change', function () { if (input.checked) onpick(value); });
  return T.el('label', {class: 'rt-choice'}, input, T.el('span', null, T.el('strong', null, label), hint ? T.el('span', {class: 'hint'}, hint) : null));
}

// ---- Showing and leaving the page ----

// Nobody is within reach of STOP once the page is gone: the noise goes
// off with it. keepalive lets the request outlive the page.
function leave() {
  stopBeat();
  S.shown = false;
  var s = session();
  if (s && s.noise_on) {
    s.noise_on = false;
    try {
      T.fetch(T.apiPath('/api/room/stop'), {method: 'POST', keepalive: true, credentials: 'same-origin',
        headers: {'Content-Type': 'application/json', 'Accept': 'application/json'}, body: '{}'});
    } catch (e) { /* the watchdog mutes it within 20 s */ }
  }
}

function show() {
  S.shown = true;
  S.shape = null;
  load();
}

export function roomPage() {
  if (!T.$('room-view')) return;
  wireStop();
  window.addEventListener('pagehide', leave);
  window.addEventListener('pageshow', function (e) { if (e.persisted) show(); });
  document.addEventListener('keydown', function (e) {
    if (e.key !== 'Escape' || !session() || document.querySelector('dialog[open]')) return;
    stopNoise();
  });
  show();
}

// ---- The band step's room row ----

export function roomRow(box) {
  return T.api('GET', '/api/room').then(function (res) {
    box.textContent = '';
    if (!res.ok) { box.hidden = true; return; }
    var v = res.data, venue = venueOf(v), last = lastTuning(venue);
    var words, button;
    if (v.session) { words = 'Tuning in progress'; button = 'Continue'; }
    else if (last) { words = 'Tuned ' + date(last.at) + ': ' + (last.eq || []).length + ' EQ bands'; button = 'Tune'; }
    else { words = 'Tune the speakers with a mic where the audience sits: about 5 minutes.'; button = 'Tune the room'; }
    box.appendChild(T.el('div', {class: 'card rt-row'},
      T.el('h3', null, venue ? 'The room: ' + venue.name : 'The room (optional)'),
      T.el('p', null, words),
      T.el('a', {class: 'rt-button', href: 'room.html'}, button)));
    box.hidden = false;
  });
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', roomPage);
else roomPage();
