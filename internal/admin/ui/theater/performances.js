// The theater's Performances page: the tech, dress and performance runs
// with the one on tonight, saved as one list with the revision of the show
// the page read, and each run's wireless checklist, whose ticks are kept at
// once (also while the rack is locked, as the pre-show needs). A save or a
// tick after another device's save is refused and said, with Reload; the
// list being edited stays on the page until then. Every label goes in as
// text.
import * as T from '../kit/index.js';

var KINDS = [['tech', 'Tech'], ['dress', 'Dress'], ['performance', 'Performance']];

/** @type {any} */
var show = null;
/** @type {Array<any>} */
var checks = [];
/** @type {Array<any>} */
var draft = [];
var tonight = '';

function said(text, bad) {
  var box = T.$('runs-said');
  box.hidden = !text;
  box.className = 'result' + (bad ? ' bad' : ' ok');
  box.textContent = text || '';
}

function refused(res) {
  if (res.status === 409 && res.data && res.data.current) {
    said('Not saved: ' + res.error, true);
    T.stale(res.error, function () { said(''); load(); });
    return true;
  }
  if (!res.ok) { said('Not saved: ' + res.error, true); return true; }
  return false;
}

function runName(r, i) { return r.label || ('Run ' + (i + 1)); }

function tick(r, c, box) {
  var on = box.checked;
  T.api('POST', '/api/theater/check', {rev: show.rev, run: r.id, check: c.id, on: on}).then(function (res) {
    if (refused(res)) { box.checked = !on; return; }
    show = res.data.show;
    var saved = (show.runs || []).find(function (s) { return s.id === r.id; });
    if (saved) r.checks = Object.assign({}, saved.checks);
    said((on ? 'Ticked: ' : 'Unticked: ') + c.label + ' for ' + runName(r, draft.indexOf(r)) + '.', false);
  });
}

function runBox(r, i) {
  var id = 'run-' + i;
  var kind = T.el('select', {id: id + '-kind', onchange: function () { r.kind = kind.value; }},
    ...KINDS.map(function (k) { return T.el('option', {value: k[0], selected: r.kind === k[0] ? '' : null}, k[1]); }));
  var label = T.el('input', {id: id + '-label', maxlength: '80', autocomplete: 'off', value: r.label || '',
    oninput: function () { r.label = label.value; }, onchange: function () { drawTonight(); }});
  var date = T.el('input', {id: id + '-date', type: 'date', value: r.date || '', oninput: function () { r.date = date.value; }});
  var done = T.el('input', {id: id + '-done', type: 'checkbox', checked: r.done ? '' : null,
    onchange: function () { r.done = done.checked; }});
  var saved = !!r.id && (show.runs || []).some(function (s) { return s.id === r.id; });
  var list = T.el('ul', {class: 'th-checks', 'aria-label': 'Checks for ' + runName(r, i)}, ...checks.map(function (c, k) {
    var box = T.el('input', {id: id + '-check-' + k, type: 'checkbox', checked: r.checks && r.checks[c.id] ? '' : null,
      disabled: saved ? null : '', onchange: function () { tick(r, c, box); }});
    return T.el('li', null, box, ' ', T.el('label', {for: id + '-check-' + k}, c.label));
  }));
  return T.el('fieldset', {class: 'th-run'},
    T.el('legend', null, runName(r, i)),
    T.el('div', {class: 'form'},
      T.el('div', {class: 'field'}, T.el('label', {for: id + '-kind'}, 'Kind'), kind),
      T.el('div', {class: 'field wide'}, T.el('label', {for: id + '-label'}, 'Name'), label),
      T.el('div', {class: 'field'}, T.el('label', {for: id + '-date'}, 'Date'), date),
      T.el('div', {class: 'field'}, T.el('span', null, done, ' ', T.el('label', {for: id + '-done'}, 'Over')))),
    saved ? null : T.el('p', {class: 'hint'}, 'Save the list to tick its checks.'),
    list,
    T.el('p', {class: 'tools'}, T.el('button', {type: 'button', class: 'small quiet', onclick: function () {
      draft.splice(i, 1);
      if (r.id && r.id === tonight) tonight = '';
      drawRuns();
    }}, 'Remove ' + runName(r, i))));
}

function drawTonight() {
  var sel = T.$('runs-tonight');
  var opts = [T.el('option', {value: ''}, 'None')];
  draft.forEach(function (r, i) {
    if (r.id) opts.push(T.el('option', {value: r.id, selected: r.id === tonight ? '' : null}, runName(r, i)));
  });
  sel.replaceChildren.apply(sel, opts);
  sel.value = tonight;
}

function drawRuns() {
  var box = T.$('runs-rows');
  box.replaceChildren.apply(box, draft.length ? draft.map(runBox) : [T.el('p', {class: 'hint'}, 'No rehearsals or performances yet.')]);
  T.$('runs-add').disabled = draft.length >= 60;
  drawTonight();
}

function take(s) {
  show = s;
  draft = (s.runs || []).map(function (r) { return Object.assign({}, r, {checks: Object.assign({}, r.checks)}); });
  tonight = s.tonight || '';
  drawRuns();
}

function load() {
  return T.api('GET', '/api/theater').then(function (res) {
    if (!res.ok) { T.setText('runs-status', res.error); return; }
    var v = res.data;
    if (!v.enabled) {
      T.setText('runs-status', 'The show needs the undo history, the state cache and the assistant (all on by default).');
      return;
    }
    if (!v.show) {
      T.setText('runs-status', 'Choose the show\'s cast first: pick a setup on the Stage page.');
      return;
    }
    checks = v.checks || [];
    T.setText('runs-status', v.band + (v.locked ? '. The rack is locked: the checks can be ticked, the list saved once it is unlocked.' : ''));
    T.$('runs-panel').hidden = false;
    take(v.show);
  });
}

T.$('runs-tonight').addEventListener('change', function () { tonight = T.$('runs-tonight').value; });
T.$('runs-add').addEventListener('click', function () {
  draft.push({id: '', kind: draft.length ? 'performance' : 'tech', label: '', date: '', checks: {}, done: false});
  drawRuns();
  T.$('run-' + (draft.length - 1) + '-label').focus();
});
T.$('runs-form').addEventListener('submit', function (e) {
  e.preventDefault();
  if (!show) return;
  said('Saving…', false);
  T.api('POST', '/api/theater/runs', {rev: show.rev, runs: draft, tonight: tonight}).then(function (res) {
    if (refused(res)) return;
    take(res.data.show);
    said('Saved the list.', false);
  });
});

load();
