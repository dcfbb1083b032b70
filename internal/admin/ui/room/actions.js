// What the room tuner's controls do: the noise, main 1, the mic's gain,
// measuring, A/B and finishing the session.
import * as T from '../kit/index.js';
import * as unplug from '../devices/unplug.js';
import {S, draw, fail, load, session} from './core.js';
import {STOP_GUARD_MS} from './words.js';

// ---- Actions ----

export function after(res) {
  S.gen++;
  if (!res.ok) { fail(res); return; }
  if (res.data && res.data.session && S.view) S.view.session = res.data.session;
  draw();
}

export function gain(step) { T.api('POST', '/api/room/gain', {db: step}).then(after); }
export function mainDo(what) { T.api('POST', '/api/room/main', {what: what}).then(after); }

export function noise(on, level) {
  T.api('POST', '/api/room/noise', {on: on, db: level}).then(after);
}

export function measure() {
  var s = session();
  if (!s) return;
  if (!s.noise_on) { unplug.toast('Play the noise first: lift the cover and flip NOISE', {bad: true}); return; }
  T.api('POST', '/api/room/measure', {kind: 'position'}).then(function (res) {
    if (!res.ok) { fail(res); return; }
    S.gen++;
    s.busy = 'position';
    s.progress = 0;
    s.sweep = [];
    draw();
  });
}

// STOP acts on the press itself; the click that follows a press is the
// same act, and a click without one is a keyboard's or a screen reader's.
// Its bar stays put while the unit is drawn again, so that click lands.
var pressed = false;
export function wireStop() {
  var stop = T.$('rt-stop');
  stop.addEventListener('pointerdown', function (e) {
    if (!e.isPrimary || e.button !== 0) return;
    pressed = true;
    stopNoise();
  });
  stop.addEventListener('click', function () {
    if (pressed) { pressed = false; return; }
    stopNoise();
  });
}
export function stopNoise() {
  if (S.stopping || Date.now() < S.stopFree || !session()) return;
  S.stopping = true;
  // Sent before anything is drawn: the noise matters more than the page.
  var sent = T.api('POST', '/api/room/stop', {});
  S.gen++;
  var s = session();
  if (s) s.noise_on = false;
  sent.then(function (res) {
    S.stopping = false;
    S.stopFree = Date.now() + STOP_GUARD_MS;
    if (!res.ok) { unplug.toast('Couldn\'t stop the noise: ' + res.error + '. Mute it on the console.', {bad: true}); load(); return; }
    after(res);
  });
  draw();
}

export function finishSession(words) {
  T.api('POST', '/api/room/finish', {}).then(function (res) {
    if (!res.ok) { fail(res); return; }
    S.correction = null;
    S.mainEq = [];
    S.cover = false;
    unplug.toast(words || 'Tuning finished: everything the tuner changed is back as it was');
    load();
  });
}

// Asks a question in the page's dialog; resolves true to go ahead. The
// unit waits for the dialog to close before it is drawn again.
export function ask(title, lines, ok) {
  return T.ask('rt-ask', title, lines, ok, {cls: 'rt-dialog', buttons: 'rt-buttons', cancelFirst: true}).then(function (yes) { draw(); return yes; });
}
