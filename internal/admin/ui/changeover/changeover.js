// The Changeover page of the venue and festival nights: where the night
// is, the steps from the act on stage to the next (GET /api/changeover,
// read every 3 s while shown), each done or skipped after it is shown
// (POST /api/changeover/step with the count and token of the changes seen),
// undone (POST /api/changeover/undo) or the changeover cancelled (POST
// /api/changeover/cancel); the house setup saved from the console (POST
// /api/changeover/house) and the night's log. Act names, step lines and
// log lines go into the page as text.
import * as T from '../kit/index.js';

var POLL_MS = 3000;

var view = null;      // the last state shown
var chosen = '';      // the act asked for; '' lets the engine pick
var busy = false;     // a step is being sent
var actsKey = null;   // the acts the chooser lists, so it is drawn again only when they change
var shownAt = 0;      // when view was read (ms), for the countdown
var reads = T.redraws();

var PHASES = {
  before: 'Before the first set',
  set: 'A set is on',
  changeover: 'Changeover time',
  after: 'The last set is over',
  unscheduled: 'No set times on the lineup'
};
// The remedy of a blocked step: a page, or the house saved here.
var REMEDIES = {
  unlock: {label: 'Unlock the rack on Show Control', href: 'showcontrol.html'},
  'house-music': {label: 'Set up house music on Line check', href: 'linecheck.html'},
  'save-house': {label: 'Save the house setup', here: true}
};

// warning: what the console left unsure of a change it took, said beside it.
function message(text, kind, warning) {
  var box = T.$('co-message');
  box.textContent = '';
  if (text) {
    box.appendChild(T.el('p', {class: kind || ''}, kind === 'bad' ? T.refusal(text) : T.places(text),
      kind === 'bad' ? null : T.unsure(warning)));
  }
}

function minutes(n) { return T.minutesWords(n); }

// "12:05" left, or "3:10" over.
function clock(sec) {
  var s = Math.abs(Math.round(sec));
  var m = Math.floor(s / 60);
  var r = s % 60;
  return m + ':' + (r < 10 ? '0' : '') + r;
}

function whereWords(w, plan) {
  if (!w) return '';
  var words = [PHASES[w.phase] || w.phase];
  if (w.phase === 'set' && w.now && w.now.act) {
    words[0] = w.now.act.name + ' is on';
    if (w.ends_in) words.push('ends in ' + minutes(Math.ceil(w.ends_in / 60)));
  }
  if (w.next && w.next.act && w.starts_in) {
    words.push((w.next.act.name || 'the next act') + ' starts in ' + minutes(Math.ceil(w.starts_in / 60)));
  }
  if (w.due && !(plan && plan.running)) words.push('a changeover is due now');
  if (w.late) words.push((w.now && w.now.act ? w.now.act.name : 'the act on now') + ' should be on and isn\'t set up');
  return words.join(' · ');
}

function timerText() {
  var p = view && view.plan;
  if (!p) return '';
  if (!p.running) return 'Takes about ' + minutes(p.minutes);
  if (p.finished) return 'Done';
  var left = p.seconds_left - (Date.now() - shownAt) / 1000;
  return left >= 0 ? clock(left) + ' left' : clock(left) + ' over';
}

function drawTimer() {
  var t = T.$('co-timer');
  if (!t) return;
  var p = view && view.plan;
  t.textContent = timerText();
  t.classList.toggle('late', !!(p && p.running && !p.finished && p.seconds_left - (Date.now() - shownAt) / 1000 < 0));
}

function drawChooser() {
  var sel = /** @type {HTMLSelectElement} */ (T.$('co-to'));
  var acts = (view && view.lineup && view.lineup.acts) || [];
  var key = JSON.stringify(acts.map(function (a) { return [a.id, a.name]; }));
  if (key === actsKey) { sel.value = chosen; return; }
  actsKey = key;
  var want = chosen;
  sel.textContent = '';
  sel.appendChild(T.el('option', {value: ''}, 'The next act'));
  acts.forEach(function (a) { sel.appendChild(T.el('option', {value: a.id}, a.name)); });
  sel.value = want;
  sel.disabled = !acts.length;
}

function drawHead() {
  var head = T.$('co-head');
  head.textContent = '';
  var p = view && view.plan;
  // With the console gone the steps are the engine's copy: said first, so
  // nobody takes them for what the console holds now.
  if (view && view.copy) head.appendChild(T.el('p', {id: 'co-copy', class: 'co-warn'}, view.copy));
  if (!p) {
    if (view && view.plan_error) head.appendChild(T.el('p', null, T.refusal(view.plan_error)));
    return;
  }
  var from = p.from ? p.from.name : 'Nobody on stage';
  head.appendChild(T.el('strong', null, from + ' → ' + p.to.name));
  head.appendChild(T.el('span', {id: 'co-timer', class: 'co-timer', role: 'timer'}, ''));
  if (view.rack_locked) head.appendChild(T.el('span', {class: 'co-warn'}, 'The rack is locked (show mode).'));
  drawTimer();
}

function stepButtons(s, p) {
  var row = T.el('div', {class: 'co-buttons'});
  if (s.state === 'ready') {
    row.appendChild(T.el('button', {type: 'button', 'data-do': s.kind, onclick: function () { doStep(s, p, false); }}, 'Do'));
  }
  if (s.skip && (s.state === 'ready' || s.state === 'blocked' || s.state === 'waiting')) {
    row.appendChild(T.el('button', {type: 'button', class: 'quiet', 'data-skip': s.kind,
      onclick: function () { doStep(s, p, true); }}, 'Skip'));
  }
  if (s.undo) {
    row.appendChild(T.el('button', {type: 'button', class: 'quiet', 'data-undo': s.kind,
      onclick: function () { undoStep(s); }}, 'Undo'));
  }
  var fix = s.state === 'blocked' && REMEDIES[s.offer];
  if (fix && fix.here) {
    row.appendChild(T.el('button', {type: 'button', onclick: saveHouse}, fix.label));
  } else if (fix) {
    row.appendChild(T.el('a', {class: 'button', href: fix.href}, fix.label));
  }
  return row.childNodes.length ? row : null;
}

function stepItem(s, p) {
  var li = T.el('li', {class: 'co-step ' + s.state, 'data-kind': s.kind});
  li.appendChild(T.el('h3', null, T.el('span', null, s.title), T.el('span', {class: 'co-state'}, stateWords(s))));
  if (s.lines && s.lines.length) {
    var ul = T.el('ul');
    s.lines.forEach(function (l) { ul.appendChild(T.el('li', null, l)); });
    if (s.more) ul.appendChild(T.el('li', null, 'and ' + s.more + ' more'));
    li.appendChild(ul);
  }
  if (s.changes) li.appendChild(T.el('p', {class: 'hint'}, s.changes + (s.changes === 1 ? ' setting' : ' settings') + ' on the console'));
  (s.left || []).forEach(function (l) { li.appendChild(T.el('p', {class: 'hint'}, 'Left alone: ' + l)); });
  (s.warnings || []).forEach(function (l) { li.appendChild(T.el('p', {class: 'co-warn'}, l)); });
  if (s.state === 'blocked' && s.blocked) li.appendChild(T.el('p', {class: 'co-blocked'}, T.places(s.blocked)));
  if (s.result && s.result.note) li.appendChild(T.el('p', {class: 'hint'}, s.result.note));
  var b = stepButtons(s, p);
  if (b) li.appendChild(b);
  return li;
}

function stateWords(s) {
  return {waiting: 'Waiting', ready: 'Ready', blocked: 'Blocked', unlock: 'Locked', done: 'Done', skipped: 'Skipped'}[s.state] || s.state;
}

function drawSteps() {
  var list = T.$('co-steps');
  list.textContent = '';
  var p = view && view.plan;
  if (!p) return;
  p.steps.forEach(function (s) { list.appendChild(stepItem(s, p)); });
  var anyDone = p.steps.some(function (s) { return s.state === 'done'; });
  T.$('co-cancel').hidden = !p.running || p.finished || anyDone;
}

function drawHouse() {
  var l = view && view.lineup;
  T.setText('co-house', l && l.house ? 'The house setup is ' + (l.house_name || l.house) + '.' : 'No house setup is saved yet.');
}

function drawLog() {
  var box = T.$('co-log');
  box.textContent = '';
  var log = ((view && view.lineup && view.lineup.log) || []).slice().reverse();
  if (!log.length) box.appendChild(T.el('li', {class: 'hint'}, 'Nothing yet tonight.'));
  log.forEach(function (e) {
    box.appendChild(T.el('li', null, T.el('time', {datetime: e.at}, T.time(e.at)), e.text));
  });
}

function show(state) {
  if (!state) return;
  view = state;
  shownAt = Date.now();
  T.setText('co-where', whereWords(state.where, state.plan));
  drawChooser();
  drawHead();
  drawSteps();
  drawHouse();
  drawLog();
}

function load() {
  if (busy) return Promise.resolve();
  var path = '/api/changeover' + (chosen ? '?to=' + encodeURIComponent(chosen) : '');
  return reads.read(function () { return T.api('GET', path); }).then(function (res) {
    if (!res) return;
    if (!res.ok) { message(res.error, 'bad'); return; }
    show(res.data);
  });
}

function doStep(s, p, skip) {
  var title = (skip ? 'Skip: ' : '') + s.title + '?';
  var lines = skip ? ['This step is left out of the changeover.'] : (s.lines || []).slice();
  if (!skip && s.more) lines.push('and ' + s.more + ' more');
  T.ask('co-ask', title, lines, skip ? 'Skip' : 'Do it', {cancelFirst: true}).then(function (yes) {
    if (!yes) return;
    busy = true;
    message(skip ? 'Skipping…' : 'Working…', '');
    var body = {to: p.to.id, step: s.kind, expect: s.changes, token: s.token, skip: skip};
    T.api('POST', '/api/changeover/step', body).then(function (res) {
      busy = false;
      if (res.data && res.data.state) show(res.data.state);
      if (!res.ok) {
        // A stale step comes back with the fresh plan: look again, then press again.
        message(res.error, 'bad');
        return;
      }
      // The page stays with this changeover, also once it is finished, so
      // its steps can still be undone.
      if (!chosen) { chosen = p.to.id; T.$('co-to').value = chosen; }
      message((skip ? 'Skipped: ' : 'Done: ') + s.title, 'ok');
    });
  });
}

function undoStep(s) {
  T.ask('co-ask', 'Undo: ' + s.title + '?', ['What this step changed goes back, unless it was changed again since.'],
    'Undo', {cancelFirst: true}).then(function (yes) {
    if (!yes) return;
    busy = true;
    T.api('POST', '/api/changeover/undo', {step: s.kind}).then(function (res) {
      busy = false;
      if (res.data && res.data.state) show(res.data.state);
      message(res.ok ? 'Undone: ' + s.title + (res.data.warning ? '.' : '') : res.error, res.ok ? 'ok' : 'bad',
        res.ok ? res.data.warning : '');
    });
  });
}

function cancel() {
  T.ask('co-ask', 'Cancel the changeover?', ['Nothing is done yet; the steps start again from the first.'], 'Cancel the changeover',
    {cancelFirst: true}).then(function (yes) {
    if (!yes) return;
    T.api('POST', '/api/changeover/cancel', {}).then(function (res) {
      if (res.ok) show(res.data.state);
      message(res.ok ? 'The changeover is cancelled.' : res.error, res.ok ? 'ok' : 'bad');
    });
  });
}

function saveHouse() {
  T.ask('co-ask', 'Save the console as the house setup?',
    ['A console backup of everything as it is now. Each changeover puts the console back to it.'], 'Save',
    {cancelFirst: true}).then(function (yes) {
    if (!yes) return;
    busy = true;
    message('Saving the house setup…', '');
    T.api('POST', '/api/changeover/house', {}).then(function (res) {
      busy = false;
      if (res.ok) show(res.data.state);
      message(res.ok ? 'The house setup is saved.' : res.error, res.ok ? 'ok' : 'bad');
    });
  });
}

T.$('co-to').addEventListener('change', function (e) {
  chosen = /** @type {HTMLSelectElement} */ (e.target).value;
  load();
});
T.$('co-cancel').addEventListener('click', cancel);
T.$('co-save-house').addEventListener('click', saveHouse);
setInterval(drawTimer, 1000);
load().then(function () { T.whileShown(load, POLL_MS); });
