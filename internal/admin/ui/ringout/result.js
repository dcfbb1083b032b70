// The Ring-out page's result card under a finished ring-out: what each
// spot found, the notches for the mic's own EQ, and the level to run it at
// 6 dB clear of its first ring, each put on with a button and taken back
// with Undo. Notches refused while the guard keeps its hands off the
// channel say until when, with Put them on anyway (the channel handed back
// to the guard); the guard's notches from before a hands-off that still
// hold bands of the mic's EQ are named, with Clear them
// (POST /api/ringout/clear).
import * as T from '../kit/index.js';
import {S, draw, fail, loadPlan, measured, session, undoNewest} from './core.js';
import {db, dbSize, hz, margin, occasion} from './words.js';

// A spot's line on the card.
function spotLine(p) {
  var at = p.name + ': ';
  if (!p.done) return at + 'not rung out';
  if (p.rang) return at + 'rang at ' + hz(p.hz) + ', ' + db(margin(p)) + ' over the ' + occasion(S.edition) + ' level';
  return at + 'no ring up to ' + db(margin(p));
}

// The change the level button makes, rounded as the card shows it.
function change(plan) { return Math.round((plan.recommended_db - plan.fader_db) * 10) / 10; }

function apply(what, words, anyway) {
  var plan = S.plan;
  var body = {ch: plan.ch, target: plan.target || '', notches: what === 'notches', fader: what === 'fader'};
  if (anyway) body.anyway = true;
  var button = T.$('ro-' + what);
  if (button) button.disabled = true;
  T.api('POST', '/api/ringout/apply', body).then(function (res) {
    if (!res.ok && what === 'notches' && res.data && res.data.hands_off) {
      S.refused = res.error;
      loadPlan().then(draw);
      return;
    }
    if (!res.ok) { if (button) button.disabled = false; fail(res); return; }
    if (what === 'notches') S.refused = '';
    if (what === 'notches' && !res.data.notches) { if (button) button.disabled = false; return; }
    S.done[what] = {words: words(res.data), undone: false, warning: res.data.warning || ''};
    loadPlan().then(draw);
  });
}

function notchesOn() { return 'The notches are on'; }

// The guard's notches from before a hands-off, by band, as the card names them.
function leftWords(left) {
  return left.map(function (n) { return 'band ' + n.band + ' at ' + hz(n.hz) + ', ' + db(n.gain_db); }).join('; ');
}

function clearLeft(plan) {
  var button = T.$('ro-left-clear');
  if (button) button.disabled = true;
  T.api('POST', '/api/ringout/clear', {ch: plan.ch}).then(function (res) {
    if (!res.ok) { if (button) button.disabled = false; fail(res); return; }
    S.done.left = {words: 'The guard\u2019s old notches are cleared', undone: false};
    loadPlan().then(draw);
  });
}

function undo(what) {
  undoNewest().then(function (res) {
    if (!res.ok) { fail(res); return; }
    S.done[what] = {words: 'Undone', undone: true};
    loadPlan().then(draw);
  });
}

// What a button did, with its Undo while it stands.
function doneLine(what) {
  var d = S.done[what];
  var line = T.el('p', {class: 'result ' + (d.undone ? '' : 'ok'), id: 'ro-' + what + '-done', role: 'status'}, T.el('span', null, d.words));
  if (!d.undone) {
    // Set all the same; what the console left unsure stays beside it.
    var unsure = T.unsure(d.warning);
    if (unsure) line.appendChild(unsure);
    line.appendChild(document.createTextNode(' '));
    line.appendChild(T.el('button', {type: 'button', class: 'small', id: 'ro-' + what + '-undo', onclick: function () { undo(what); }}, 'Undo'));
  }
  return line;
}

export function drawResult(box) {
  var s = session(), plan = S.plan;
  var mix = s.target ? s.target_name || s.target : '';
  var c = T.el('section', {class: 'card ro-card ro-result', id: 'ro-result', 'aria-labelledby': 'ro-result-title'},
    T.el('h2', {id: 'ro-result-title'}, mix ? 'What ' + s.name + '\'s ring-out in ' + mix + ' found' : 'What ' + s.name + '\'s ring-out found'));
  box.appendChild(c);
  if (!measured(s)) {
    var none = T.el('ul', {class: 'ro-lines'});
    s.spots.forEach(function (p) { none.appendChild(T.el('li', null, spotLine(p))); });
    c.appendChild(none);
    c.appendChild(T.el('p', null, 'No spot was rung out this time, so there is nothing to put on.'));
    return;
  }
  if (!plan) {
    c.appendChild(T.el('p', {class: S.planError ? 'ro-note bad' : 'hint'}, S.planError || 'Reading what it found…'));
    return;
  }
  var lines = T.el('ul', {class: 'ro-lines'});
  (plan.spots || []).forEach(function (p) { lines.appendChild(T.el('li', null, spotLine(p))); });
  c.appendChild(lines);
  if (!plan.rang) {
    c.appendChild(T.el('p', null, 'It didn\'t ring anywhere, even 12 dB up: this mic has plenty of room. Nothing to put on.'));
    return;
  }
  var notches = plan.notches || [];
  var left = plan.left || [];
  if (left.length) {
    // After a hands-off the guard no longer counts these as its own, yet
    // each still holds its band: a ring finds no band for a notch of its own.
    c.appendChild(T.el('p', {id: 'ro-left', class: 'ro-note'}, 'The guard\u2019s notches from before its hands off still hold ' +
      (left.length === 1 ? 'a band' : left.length + ' bands') + ' of this mic\u2019s EQ: ' + leftWords(left) +
      '. Until they are cleared, the guard has no band for a new notch there.'));
    c.appendChild(T.el('button', {type: 'button', id: 'ro-left-clear', onclick: function () { clearLeft(plan); }}, 'Clear them'));
  }
  if (S.done.left) c.appendChild(doneLine('left'));
  if (notches.length || S.done.notches) {
    c.appendChild(T.el('h3', null, 'Pre-emptive notches, on the mic\'s own EQ:'));
    var list = T.el('ul', {class: 'ro-lines'});
    notches.forEach(function (n) { list.appendChild(T.el('li', null, hz(n.hz) + ', ' + db(-Math.abs(n.depth_db)))); });
    c.appendChild(list);
    if (!S.done.notches || S.done.notches.undone) {
      c.appendChild(T.el('button', {type: 'button', id: 'ro-notches', onclick: function () { apply('notches', notchesOn); }},
        'Put on the notches'));
    }
    if (S.refused && (!S.done.notches || S.done.notches.undone)) {
      c.appendChild(T.el('p', {class: 'result bad', id: 'ro-notches-refused', role: 'alert'}, T.el('span', null, S.refused +
        '. Put them on anyway to hand the channel back to the guard now, with its EQ as it is.'), document.createTextNode(' '),
      T.el('button', {type: 'button', class: 'small', id: 'ro-notches-anyway', onclick: function () { apply('notches', notchesOn, true); }},
        'Put them on anyway')));
    }
    if (S.done.notches) c.appendChild(doneLine('notches'));
  }
  if (mix) {
    var rang = (plan.spots || []).filter(function (p) { return p.rang; }).map(function (p) { return hz(p.hz); });
    c.appendChild(T.el('p', {id: 'ro-mix-rang'}, 'It rang at ' + rang.join(', ') + '. A narrow cut ' + (rang.length > 1 ? 'at each' : 'there') +
      ' on the monitor mix\'s own EQ helps; a cut on the mic would reach the mains too.'));
  }
  c.appendChild(T.el('h3', null, 'The level to run it at:'));
  var d = change(plan);
  var where = mix ? 'its level in ' + mix : 'the fader';
  c.appendChild(T.el('p', {id: 'ro-level-words'}, 'It first rang ' + db(plan.least_db) + ' over where ' + where + ' is now. Keeping 6 dB clear of that, run it at ' +
    db(plan.recommended_db) + (d === 0 ? ', where it is.' : ' (' + (d > 0 ? 'up ' : 'down ') + dbSize(d) + ').')));
  if (d !== 0) {
    var level = db(plan.recommended_db);
    var label = mix ? 'Set it to ' + level + ' in ' + mix : 'Set the fader to ' + level;
    c.appendChild(T.el('button', {type: 'button', id: 'ro-fader', onclick: function () {
      apply('fader', function () { return (mix ? plan.name + ' in ' + mix : plan.name) + ' is at ' + level; });
    }}, label));
  }
  if (S.done.fader) c.appendChild(doneLine('fader'));
}
