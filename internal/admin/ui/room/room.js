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
import {S, drawWith, load, positions, session, stopBeat} from './core.js';
import {stopNoise, wireStop} from './actions.js';
import {drawBefore} from './before.js';
import {drawUnit, paintLive} from './unit.js';
import {ZONE_HIGH, ZONE_LOW, date, lastTuning, venueOf} from './words.js';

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

function draw() {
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
  drawWith(draw);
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
