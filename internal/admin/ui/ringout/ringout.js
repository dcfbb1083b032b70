// The Ring-out page: finds how loud a mic can go before it feeds back. A
// person stands with the mic at a few spots in the room; at each the
// engine raises it a step at a time until the Mac app's listener hears it
// ring, then brings it straight back (the /api/ringout routes). Before a
// session the page picks the mic, what it rings out into and the spots;
// during one it shows the spots, the covered Raise switch, the raise
// against its cap, the mic's light with Unmute, what was heard, Finish and
// STOP; after one, the result card with the notches and the level to run
// the mic at. While a session runs the page beats every 400 ms so the
// engine's watchdog keeps the mic up only while someone can reach STOP;
// otherwise it reads the view every 3 s. Leaving the page while the mic
// rises stops it. Every text others chose (mic, player and spot names,
// errors) goes in as text, never as markup.
import * as T from '../kit/index.js';
import * as unplug from '../devices/unplug.js';
import {drawBefore, settle} from './before.js';
import {drawSession, paintSession} from './session.js';
import {drawResult} from './result.js';
import {BEAT_MS, RELOAD_MS, STOP_GUARD_MS} from './words.js';

// ---- Page state ----

export var S = {
  view: null, listening: false, edition: '', failed: '', reading: false,
  // Before a session: the mic picked, its target and its spots.
  ch: 0, target: '', spots: [], placing: 0,
  // After one: the plan of the finished session and what was applied.
  plan: null, planFor: '', planError: '', done: {},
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
    if (key !== S.planFor) S.done = {};
    S.planFor = key;
    S.plan = res.ok ? res.data : null;
    S.planError = res.ok ? '' : res.error;
  });
}

// ---- The heartbeat, or the view read again ----

var beatTimer = null, readTimer = null, beating = false;

function schedule() {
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

// STOP acts on the press itself; the click that follows a press is the
// same act, and a click without one is a keyboard's or a screen reader's.
var pressed = false;
function wireStop() {
  var stop = T.$('ro-stop');
  stop.addEventListener('pointerdown', function (e) {
    if (!e.isPrimary || e.button !== 0) return;
    pressed = true;
    stopNow();
  });
  stop.addEventListener('click', function () {
    if (pressed) { pressed = false; return; }
    stopNow();
  });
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

function shapeOf() {
  var s = session();
  var spots = s ? s.spots.map(function (p) { return [p.name, !!p.done, !!p.rang, p.hz || 0, p.margin_db || 0]; }) : [];
  return JSON.stringify([S.failed, s ? [s.id, !!s.finished, !!s.raising, !!s.muted, s.current, s.heard || '', s.error || '', spots] : null,
    running() ? S.cover : [S.ch, S.target, S.spots, S.placing, S.listening, mics(), S.view.floorplan || null],
    S.plan, S.planError, S.done, S.edition]);
}

export function draw() {
  if (!S.view) return;
  if (!running()) settle();
  var shape = shapeOf();
  T.$('ro-stop-bar').hidden = !running();
  document.body.classList.toggle('ro-running', running());
  if (shape === S.shape) { paint(); return; }
  // A question open over the page keeps it: the page underneath is drawn
  // again once it closes.
  if (document.querySelector('dialog[open]')) { paint(); return; }
  S.shape = shape;
  // The control in hand keeps the keyboard's focus across the drawing.
  var a = /** @type {any} */ (document.activeElement);
  var focused = a && a.id, caret = a && typeof a.selectionStart === 'number' ? [a.selectionStart, a.selectionEnd] : null;
  var box = T.$('ro-view');
  box.textContent = '';
  var s = session();
  if (running()) {
    drawSession(box);
  } else {
    if (s && s.finished) drawResult(box);
    drawBefore(box);
  }
  paint();
  var again = focused && T.$(focused);
  if (again && again !== document.activeElement && !again.disabled) {
    again.focus();
    if (caret && typeof again.setSelectionRange === 'function') again.setSelectionRange(caret[0], caret[1]);
  }
}

function paint() { if (running()) paintSession(); }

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

// ---- Showing and leaving the page ----

// Nobody is within reach of STOP once the page is gone: a rising mic goes
// back with it. keepalive lets the request outlive the page.
function leave() {
  S.shown = false;
  schedule();
  var s = session();
  if (s && s.raising && !s.finished) {
    s.raising = false;
    try {
      T.fetch(T.apiPath('/api/ringout/stop'), {method: 'POST', keepalive: true, credentials: 'same-origin',
        headers: {'Content-Type': 'application/json', 'Accept': 'application/json'}, body: '{}'});
    } catch (e) { /* the engine's watchdog puts it back within 5 s */ }
  }
}

function show() {
  S.shown = true;
  S.shape = null;
  load().then(schedule, schedule);
}

function ringOutPage() {
  if (!T.$('ro-view')) return;
  wireStop();
  window.addEventListener('pagehide', leave);
  window.addEventListener('pageshow', function (e) { if (e.persisted) show(); });
  document.addEventListener('keydown', function (e) {
    if (e.key !== 'Escape' || !running() || document.querySelector('dialog[open]')) return;
    stopNow();
  });
  T.api('GET', '/api/edition').then(function (res) {
    S.edition = res.ok && res.data ? res.data.edition || '' : '';
    show();
  });
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ringOutPage);
else ringOutPage();
