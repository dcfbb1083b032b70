// The Tap page for a phone: the tempo in large figures, one big Tap (the
// view read again 1.5 s after the last tap), and nudges one BPM slower or
// faster, sent without a preview's token so they go ahead at once. Effect
// labels are the console's text: they go into the page as text only.
import * as T from '../kit/index.js';

var view = null;
var timer = null;
var shown = 0;  // the tempo in the figure: the view's, or the latest tap's
var keep = T.redraws();  // a poll's late answer doesn't bring back the tempo before a nudge

function figure(bpm) {
  shown = bpm || 0;
  T.setText('tp-bpm', bpm ? (Math.round(bpm * 10) / 10).toFixed(1) : '–');
}

function fail(text) {
  var box = T.$('tp-result');
  box.hidden = !text;
  box.className = 'result' + (text ? ' bad' : '');
  box.textContent = text || '';
}

function load() {
  return keep.read(function () { return T.api('GET', '/api/tempo'); }).then(function (res) {
    if (!res) return;
    if (!res.ok) { view = null; fail('The tap tempo isn\'t available'); return; }
    fail('');
    view = res.data;
    figure(view.bpm);
    var labels = (view.effects || []).filter(function (e) { return e.follow; }).map(function (e) { return e.label; });
    T.setText('tp-follow', labels.length ? 'Following the tap: ' + labels.join(', ')
      : 'No effect follows the tap yet: choose them on the Buttons page.');
  });
}

// The tempo shown (120 when none), rounded to 0.1, moved by one and kept
// within the allowed range.
export function nudged(bpm, by, lo, hi) {
  var base = Math.round((bpm || 120) * 10) / 10;
  return Math.round(Math.min(hi || 300, Math.max(lo || 30, base + by)) * 10) / 10;
}

function nudge(by) {
  if (!view) return;
  var bpm = nudged(shown, by, view.min_bpm, view.max_bpm);
  T.api('POST', '/api/tempo/set', {bpm: bpm}).then(function (res) {
    if (!res.ok) { fail(res.error); return; }
    fail('');
    if (res.data.tempo) view = res.data.tempo;
    figure(view.bpm || bpm);
    load();
  });
}

function tap() {
  T.api('POST', '/api/tempo/tap', {}).then(function (res) {
    if (!res.ok) { fail(res.error); return; }
    if (res.data.bpm) figure(res.data.bpm);
    clearTimeout(timer);
    timer = setTimeout(load, 1500);
  });
}

if (T.$('tp-tap')) {
  T.$('tp-tap').addEventListener('click', tap);
  T.$('tp-slower').addEventListener('click', function () { nudge(-1); });
  T.$('tp-faster').addEventListener('click', function () { nudge(1); });
  load();
  T.whileShown(load, 6000);
}
