// The theater's Cast page: for each actor of the band file in use, the
// character they play, their body mic and their pack, saved together with
// the revision of the show the page read, so a save after another
// device's is refused and shown, never written over it. Names that the
// show knows and the band file no longer has are kept as rows of their
// own, so a save never drops them unseen. Every name goes in as text.
import * as T from '../kit/index.js';

var MICS = [['', 'Not set'], ['headset', 'Headset'], ['lav', 'Lav'], ['handheld', 'Handheld']];

/** @type {any} */
var show = null;
var names = [];

function said(text, bad) {
  var box = T.$('cast-said');
  box.hidden = !text;
  box.className = 'result' + (bad ? ' bad' : ' ok');
  box.textContent = text || '';
}

function row(name, info, i, extra) {
  var id = 'cast-' + i;
  var select = T.el('select', {id: id + '-mic'}, ...MICS.map(function (m) {
    return T.el('option', {value: m[0], selected: (info.mic || '') === m[0] ? '' : null}, m[1]);
  }));
  return T.el('fieldset', {class: 'th-actor', 'data-name': name},
    T.el('legend', null, name + (extra ? ' (not in the band file)' : '')),
    T.el('div', {class: 'form'},
      T.el('div', {class: 'field wide'}, T.el('label', {for: id + '-character'}, 'Character'),
        T.el('input', {id: id + '-character', maxlength: '80', autocomplete: 'off', value: info.character || ''})),
      T.el('div', {class: 'field'}, T.el('label', {for: id + '-mic'}, 'Mic'), select),
      T.el('div', {class: 'field'}, T.el('label', {for: id + '-pack'}, 'Pack'),
        T.el('input', {id: id + '-pack', maxlength: '40', autocomplete: 'off', size: '6', value: info.pack || ''}))));
}

function draw(v) {
  show = v.show;
  var cast = (show && show.cast) || {};
  var actors = (v.cast && v.cast.actors) || [];
  names = actors.map(function (a) { return a.name; });
  Object.keys(cast).forEach(function (n) { if (names.indexOf(n) < 0) names.push(n); });
  var rows = names.map(function (n, i) { return row(n, cast[n] || {}, i, i >= actors.length); });
  T.$('cast-rows').replaceChildren.apply(T.$('cast-rows'),
    rows.length ? rows : [T.el('p', {class: 'hint'}, 'The band file has no actors: give a musician a vocal mic on the Band page.')]);
  T.$('cast-save').disabled = rows.length === 0;
  var missing = (v.cast && v.cast.missing) || [];
  T.$('cast-missing').replaceChildren.apply(T.$('cast-missing'), missing.map(function (m) { return T.el('li', null, m); }));
}

function load() {
  return T.api('GET', '/api/theater').then(function (res) {
    if (!res.ok) { T.setText('cast-status', res.error); return; }
    var v = res.data;
    if (!v.enabled) {
      T.setText('cast-status', 'The show needs the undo history, the state cache and the assistant (all on by default).');
      return;
    }
    if (!v.show) {
      T.setText('cast-status', 'Choose the show\'s cast first: pick a setup on the Stage page.');
      return;
    }
    T.setText('cast-status', v.band + (v.problem ? '. The band file didn\'t load: ' + v.problem : '') + (v.locked ? '. The rack is locked: unlock it to save.' : ''));
    T.$('cast-panel').hidden = false;
    draw(v);
  });
}

function collect() {
  var out = {};
  names.forEach(function (n, i) {
    var id = 'cast-' + i;
    out[n] = {character: T.$(id + '-character').value.trim(), mic: T.$(id + '-mic').value, pack: T.$(id + '-pack').value.trim()};
  });
  return out;
}

T.$('cast-form').addEventListener('submit', function (e) {
  e.preventDefault();
  if (!show) return;
  said('Saving…', false);
  T.api('POST', '/api/theater/cast', {rev: show.rev, cast: collect()}).then(function (res) {
    if (res.status === 409 && res.data && res.data.current) {
      // Another device saved first: the edit stays on the page until Reload.
      said('Not saved: ' + res.error, true);
      T.stale(res.error, function () { said(''); load(); });
      return;
    }
    if (!res.ok) { said('Not saved: ' + res.error, true); return; }
    show = res.data.show;
    said('Saved the cast.', false);
    load();
  });
});

load();
