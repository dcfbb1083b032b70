// What the Ring-out page (ringout.js) and its parts (before.js, session.js,
// result.js) share: the page's state, the view and the plan read from the
// engine, the heartbeat while a session runs, STOP, and the answers of a
// session's actions. The page hands in its drawing (drawWith), so the
// parts draw it again without importing the page that imports them.
import * as T from '../kit/index.js';
import * as unplug from '../devices/unplug.js';
import {BEAT_MS, RELOAD_MS, STOP_GUARD_MS} from './words.js';

// ---- Page state ----

export var S = {
  view: null, listening: false, edition: '', failed: '', reading: false,
  // Before a session: the mic picked, its target and its spots.
  ch: 0, target: '', spots: [], placing: 0,
  // After one: the plan of the finished session and what was applied.
  plan: null, planFor: '', planError: '', done: {}, refused: '',
  cover: false, stopping: false, stopFree: 0, shown: false, gen: 0, shape: null
};

export function session() { return S.view ? S.view.session : null; }
export function running() { var s = session(); return !!s && !s.finished; }
export function mics() { return S.view ? S.view.mics || [] : []; }
export function micOf(ch) { return mics().filter(function (m) { return m.ch === ch; })[0] || null; }

export function fail(res) { unplug.toast(res.error, {bad: true}); }

// ---- Loading ----

function planKey(s) { return s ? [s.id, s.ch, s.target || ''].join(' ') : ''; }

export function load() {
  var gen = S.gen;
  return Promise.all([T.api('GET', '/api/ringout'), T.api('GET', '/api/feedback')]).then(function (got) {
    var res = got[0];
    if (gen !== S.gen) return null;
    if (!res.ok) {
      S.failed = res.error || '';
      S.reading = !!(res.data && res.data.reading);
      S.view = null;
      drawEmpty();
      return null;
    }
    S.failed = '';
    S.view = res.data;
    S.listening = !!(got[1].ok && got[1].data && got[1].data.listening);
    var s = session();
    if (s && s.finished && measured(s) && planKey(s) !== S.planFor) return loadPlan();
    if (!s || !s.finished) { S.plan = null; S.planFor = ''; S.planError = ''; }
    return null;
  }).then(function () {
    if (S.view) draw();
  });
}

// Whether a session rang out a spot at all. The guard keeps a ring-out
// into the mains only then: the plan of one that measured nothing would be
// made from the one before it, under this one's name.
export function measured(s) { return s.spots.some(function (p) { return p.done; }); }

// The plan of the finished session, read once for it and again after an
// apply or its undo.
export function loadPlan() {
  var s = session();
  if (!s) return Promise.resolve(null);
  var key = planKey(s);
  var q = '/api/ringout/plan?ch=' + s.ch + '&target=' + encodeURIComponent(s.target || '');
  return T.api('GET', q).then(function (res) {
    // What the buttons did belongs to the ring-out they were pressed for.
    if (key !== S.planFor) { S.done = {}; S.refused = ''; }
    S.planFor = key;
    S.plan = res.ok ? res.data : null;
    S.planError = res.ok ? '' : res.error;
  });
}

// ---- The heartbeat, or the view read again ----

var beatTimer = null, readTimer = null, beating = false;

export function schedule() {
  clearInterval(beatTimer);
  clearTimeout(readTimer);
  beatTimer = null;
  readTimer = null;
  if (!S.shown) return;
  if (running()) beatTimer = setInterval(beat, BEAT_MS);
  else readTimer = setTimeout(function () { load().then(schedule, schedule); }, RELOAD_MS);
}

function beat() {
  if (beating || !running()) return;
  beating = true;
  var gen = S.gen;
  T.api('POST', '/api/ringout/beat', {}).then(function (res) {
    beating = false;
    // An answer read before a change of the page's own (STOP above all)
    // would draw the old state back for a beat.
    if (!res.ok || !S.view || gen !== S.gen) return;
    var s = res.data.session;
    if (!s || s.finished) { load().then(schedule); return; }
    S.view.session = s;
    draw();
  });
}

// ---- Actions every part shares ----

// A session's answer: its state drawn, its refusal said.
export function after(res) {
  S.gen++;
  if (res.data && res.data.session !== undefined && S.view) S.view.session = res.data.session;
  if (!res.ok) fail(res);
  draw();
  schedule();
}

export function stopNow() {
  if (S.stopping || Date.now() < S.stopFree || !running()) return;
  S.stopping = true;
  // Sent before anything is drawn: the mic matters more than the page.
  var sent = T.api('POST', '/api/ringout/stop', {});
  S.gen++;
  var s = session();
  if (s) s.raising = false;
  S.cover = false;
  draw();
  sent.then(function (res) {
    S.stopping = false;
    S.stopFree = Date.now() + STOP_GUARD_MS;
    if (!res.ok) {
      unplug.toast('Couldn\'t stop: ' + res.error + '. Mute the mic on the console.', {bad: true});
      if (res.data && res.data.session !== undefined && S.view) S.view.session = res.data.session;
      S.gen++;
      draw();
      schedule();
      return;
    }
    after(res);
  });
}

// Undo of the newest journal entry, as the result card's buttons offer.
export function undoNewest() {
  return T.api('POST', '/api/stage/undo', {});
}

// ---- Drawing ----

// The page's drawing, handed in once by ringout.js.
var drawPage = function () {};
export function drawWith(fn) { drawPage = fn; }
export function draw() { drawPage(); }

export function redraw() { S.shape = null; draw(); }

function drawEmpty() {
  S.shape = null;
  T.$('ro-stop-bar').hidden = true;
  document.body.classList.remove('ro-running');
  var box = T.$('ro-view');
  box.textContent = '';
  box.appendChild(T.el('section', {class: 'panel', 'aria-labelledby': 'ro-empty-title'},
    // Until the console's first full read the mics' levels aren't known:
    // the page waits for it, reading again.
    T.el('h2', {id: 'ro-empty-title'}, S.reading ? 'Reading the console' : 'Ring-out isn\'t available'),
    T.el('p', {class: 'empty'}, S.failed)));
}
