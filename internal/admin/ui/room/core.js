// What the room tuner page (room.js) and its parts (actions.js, before.js,
// unit.js, result.js) share: the page's state, the view and the correction
// read from the engine, the heartbeat while a session runs, the undo the
// toasts offer, and the cards and choices the parts draw with. The page
// hands in its drawing (drawWith), so the parts draw it again without
// importing the page that imports them.
import * as T from '../kit/index.js';
import * as unplug from '../devices/unplug.js';
import {BEAT_MS, FLOOR_KEY, KNOB_DEFAULT, KNOB_MAX, KNOB_MIN} from './words.js';

// ---- Page state ----

export var S = {
  purpose: '', micType: 'measurement', mic: '', eqOn: '/main/1', target: 'natural',
  view: null, level: null, advice: '', correction: null, mainEq: [],
  stopping: false, stopFree: 0, cover: false, knob: KNOB_DEFAULT,
  shape: null, timer: null, shown: false, failed: '', gen: 0,
  // Reads of the view pass each other on a busy machine (an undo's read
  // begun before a start can answer after the start's): the answer to a
  // read begun before the one shown is let go, or the page would draw the
  // state before the start.
  reads: 0, readShown: 0
};

export function session() { return S.view ? S.view.session : null; }
export function positions(s) { return s && s.positions ? s.positions.length : 0; }

function floorDone() { try { return localStorage.getItem(FLOOR_KEY) || ''; } catch (e) { return ''; } }
function floorMark(id) { try { localStorage.setItem(FLOOR_KEY, id); } catch (e) { /* a private window keeps it in memory */ } S.floorFor = id; }

export function fail(res) { unplug.toast(T.sentence(res.error), {bad: true}); }

// A made change's words for a toast, with what the console or the disk
// left unsure of it beside them through the kit: made all the same, and
// the warning goes once the console has answered for it.
export function made(text, warning) {
  var w = T.unsure(warning);
  if (!w) return text;
  return T.el('span', null, /[.!?\u2026:]$/.test(text) ? text : text + '.', w);
}

// Undo of the newest journal entry, as the toasts of apply and use offer.
export function undoAction() {
  return {label: 'Undo', run: function () {
    T.api('POST', '/api/stage/undo', {}).then(function (res) {
      // Undone, though the console may not have confirmed it: said beside.
      unplug.toast(res.ok ? made('Undone', res.data && res.data.warning) : res.error, {bad: !res.ok});
      load();
    });
  }};
}

// ---- Loading ----

export function load() {
  var q = '/api/room?eq_on=' + encodeURIComponent(S.eqOn);
  var read = ++S.reads;
  return T.api('GET', q).then(function (res) {
    if (read < S.readShown) return null;
    S.readShown = read;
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
export function stopBeat() {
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

// The page's drawing, handed in once by room.js.
var drawPage = function () {};
export function drawWith(fn) { drawPage = fn; }
export function draw() { drawPage(); }

function drawEmpty() {
  S.shape = null;
  T.$('rt-stop-bar').hidden = true;
  var box = T.$('room-view');
  box.textContent = '';
  box.appendChild(T.el('section', {class: 'panel', 'aria-labelledby': 'room-empty-title'},
    T.el('h2', {id: 'room-empty-title'}, 'The room tuner isn\'t available'),
    T.el('p', {class: 'empty'}, T.places(T.sentence(S.failed)))));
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
