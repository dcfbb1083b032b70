// The Tap tempo card under the Buttons page's console: the read-out, Tap
// (the view read again 1.2 s after the last tap), setting a tempo through
// its preview with one Undo, the delay the console taps on its own, and
// which effects follow on which note. Effect names are the console's text:
// they go into the page as text only.
import * as T from '../kit/index.js';

var tempo = null;     // the tempo view drawn
var reload = null;    // reads the whole page again
var tapTimer = null;

// One decimal for a tempo, up to two for times and rates.
export function bpmWords(bpm) { return bpm ? (Math.round(bpm * 10) / 10).toFixed(1) : '–'; }
export function valueWords(v) { return String(Math.round(Number(v || 0) * 100) / 100); }

function say(text, bad, entry, warning) {
  T.said('tt-result', text, bad, entry, function () { if (reload) reload(); }, warning);
}

function readout(bpm, beat) {
  T.setText('tt-bpm', bpmWords(bpm));
  T.setText('tt-beat', bpm ? 'A quarter note is ' + valueWords(beat) + ' ms' : 'No tempo yet: set one, or tap it');
}

export function drawTempo(t, again) {
  reload = again;
  if (!t) return;
  tempo = t;
  readout(t.bpm, t.beat_ms);
  var input = T.$('tt-set-bpm');
  input.min = String(t.min_bpm || 30);
  input.max = String(t.max_bpm || 300);

  var main = T.$('tt-main');
  var focused = document.activeElement === main;
  main.textContent = '';
  main.appendChild(T.el('option', {value: '0', selected: !t.main}, 'None picked'));
  (t.delays || []).forEach(function (d) {
    main.appendChild(T.el('option', {value: String(d.slot), selected: d.slot === t.main}, d.label));
  });
  if (focused) main.focus();

  var box = T.$('tt-effects');
  box.textContent = '';
  var effects = t.effects || [];
  if (!effects.length) {
    box.appendChild(T.el('p', null, T.el('strong', null, 'No delays or tempo effects on the console yet')));
    box.appendChild(T.el('p', {class: 'hint'}, 'Put a delay or a chorus on one of the console\'s effects slots, and it\'s listed here.'));
    return;
  }
  box.appendChild(T.el('ul', {class: 'tt-effects', 'aria-label': 'Effects'}, ...effects.map(effectRow)));
}

function effectRow(e) {
  var id = 'tt-fx-' + e.slot;
  var follow = T.el('input', {type: 'checkbox', role: 'switch', id: id + '-follow', checked: !!e.follow, disabled: !!e.main});
  follow.addEventListener('change', function () { saveEffect(e, follow.checked, e.note); });
  var note = T.el('select', {id: id + '-note', disabled: !!e.main}, ...(e.notes || []).map(function (n) {
    return T.el('option', {value: n.id, selected: n.id === e.note}, n.label);
  }));
  note.addEventListener('change', function () { saveEffect(e, e.follow, note.value); });
  var unit = e.kind === 'time' ? 'ms' : 'Hz';
  var li = T.el('li', {class: 'tt-effect'},
    T.el('strong', null, e.label),
    T.el('p', {class: 'hint'}, e.main ? 'The console\'s own tap button taps this one: it follows one beat'
      : (e.kind === 'time' ? 'Delay' : 'Modulation: one sweep per note')),
    T.el('div', {class: 'tt-row'},
      T.el('div', {class: 'field switch'}, follow, T.el('label', {for: follow.id}, 'Follows the tap')),
      T.el('div', {class: 'field'}, T.el('label', {for: note.id}, 'Note'), note)),
    T.el('p', null, valueWords(e.now) + ' ' + unit + ' now' +
      (tempo && tempo.bpm ? (e.follow ? ' → ' + valueWords(e.value) + ' ' + (e.unit || unit) : ', would be ' + valueWords(e.value) + ' ' + (e.unit || unit)) : '')));
  if (e.warn) li.appendChild(T.el('p', {class: 'hint tt-warn'}, e.warn));
  return li;
}

function saveEffect(e, follow, note) {
  var effects = {};
  effects[String(e.slot)] = {follow: !!follow, note: note || ''};
  T.api('POST', '/api/tempo/settings', {effects: effects}).then(function (res) {
    if (!res.ok) { say(res.error, true); if (reload) reload(); return; }
    say('Kept');
    if (reload) reload();
  });
}

function saveMain() {
  var v = Number(T.$('tt-main').value);
  T.api('POST', '/api/tempo/settings', {main: v}).then(function (res) {
    if (!res.ok) { say(res.error, true); if (reload) reload(); return; }
    say(v ? 'Kept: the console taps that delay on its own' : 'Kept');
    if (reload) reload();
  });
}

function tap() {
  T.api('POST', '/api/tempo/tap', {}).then(function (res) {
    if (!res.ok) { say(res.error, true); return; }
    if (res.data.bpm) readout(res.data.bpm, 60000 / res.data.bpm);
    clearTimeout(tapTimer);
    tapTimer = setTimeout(function () { if (reload) reload(); }, 1200);
  });
}

function shown() {
  var v = parseFloat(T.$('tt-set-bpm').value);
  if (!isFinite(v)) v = 120;
  return v;
}

function nudge(by) {
  var lo = (tempo && tempo.min_bpm) || 30, hi = (tempo && tempo.max_bpm) || 300;
  var v = Math.min(hi, Math.max(lo, Math.round(shown() * 10) / 10 + by));
  T.$('tt-set-bpm').value = String(Math.round(v * 10) / 10);
}

function setTempo() {
  var bpm = shown();
  T.api('POST', '/api/tempo/plan', {bpm: bpm}).then(function (res) {
    if (!res.ok) { say('Couldn’t set the tempo: ' + res.error, true); return; }
    askSet(res.data);
  });
}

function askSet(p) {
  var lines = [T.el('p', null, 'A quarter note is ' + valueWords(p.beat_ms) + ' ms. These effects follow:')];
  var list = T.el('ul', null, ...(p.changes || []).map(function (c) {
    var li = T.el('li', null, c.skipped
      ? c.label + ' · ' + c.note + ': ' + valueWords(c.to) + ' ' + c.unit + ' (' + c.skipped + ')'
      : c.label + ' · ' + c.note + ': ' + valueWords(c.from) + ' → ' + valueWords(c.to) + ' ' + c.unit);
    if (c.warn) li.appendChild(T.el('span', {class: 'hint tt-warn'}, ' ' + c.warn));
    return li;
  }));
  lines.push(list);
  lines.push(T.el('p', {class: 'hint'}, 'Only delay times and modulation speeds change: nothing gets louder. One Undo puts them all back.'));
  T.ask('tt-ask', 'Set the tempo to ' + bpmWords(p.bpm) + ' BPM', lines, 'Set the tempo').then(function (yes) {
    if (!yes) return;
    T.applyPlan('/api/tempo/set', {bpm: p.bpm}, p.token).then(function (res) {
      if (!res.ok) {
        say('Couldn’t set the tempo: ' + res.error, true);
        if (res.replan) askSet(res.replan);
        return;
      }
      say((res.data.plan && res.data.plan.words) || p.words, false, res.data.entry || null, res.data.warning);
      if (reload) reload();
    });
  });
}

if (T.$('tt-tap')) {
  T.$('tt-tap').addEventListener('click', tap);
  T.$('tt-slower').addEventListener('click', function () { nudge(-1); });
  T.$('tt-faster').addEventListener('click', function () { nudge(1); });
  T.$('tt-set').addEventListener('click', setTempo);
  T.$('tt-main').addEventListener('change', saveMain);
}
