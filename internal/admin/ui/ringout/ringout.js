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
import {S, drawWith, load, mics, running, schedule, session, stopNow} from './core.js';
import {drawBefore, settle} from './before.js';
import {drawSession, paintSession} from './session.js';
import {drawResult} from './result.js';

// ---- Drawing ----

function shapeOf() {
  var s = session();
  var spots = s ? s.spots.map(function (p) { return [p.name, !!p.done, !!p.rang, p.hz || 0, p.margin_db || 0]; }) : [];
  return JSON.stringify([S.failed, s ? [s.id, !!s.finished, !!s.raising, !!s.muted, s.current, s.heard || '', s.error || '', spots] : null,
    running() ? S.cover : [S.ch, S.target, S.spots, S.placing, S.listening, mics(), S.view.floorplan || null],
    S.plan, S.planError, S.done, S.refused, S.edition]);
}

function draw() {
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

// ---- STOP ----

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
  drawWith(draw);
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
