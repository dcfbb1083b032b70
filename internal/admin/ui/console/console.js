// The console set-up page: the plan of what the console still needs for
// the band file (GET /api/stage/console, with the colours and treatments
// options), its steps, warnings and notes, and its apply as one journal
// entry (POST /api/stage/console). The apply sends back the number of
// changes shown and the plan's token; a plan that changed meanwhile comes
// back for a second look.
import * as T from '../kit/index.js';
import {setupCounts} from './counts.js';

var plan = null;

function query() {
  var q = [];
  if (T.$('cs-colors').checked) q.push('colors=ours');
  if (T.$('cs-treatments').checked) q.push('treatments=1');
  return q.length ? '?' + q.join('&') : '';
}

function list(id, items) {
  var ul = T.$(id);
  ul.textContent = '';
  (items || []).forEach(function (t) { ul.appendChild(T.el('li', null, t)); });
}

function show(p) {
  plan = p;
  list('cs-warnings', p.warnings);
  list('cs-notes', p.notes);
  var steps = T.$('cs-steps');
  steps.textContent = '';
  p.steps.forEach(function (s) {
    var lines = T.el('ul');
    s.lines.forEach(function (l) { lines.appendChild(T.el('li', null, l)); });
    steps.appendChild(T.el('details', {class: 'card', 'data-kind': s.kind},
      T.el('summary', null, s.summary), lines));
  });
  var n = p.changes.length;
  T.setText('cs-counts', setupCounts(p));
  T.$('cs-empty').hidden = n !== 0;
  T.$('cs-apply').hidden = n === 0;
}

// A made change's words in the box id, with what the console or the disk
// left unsure of it beside them (warning: it is made all the same).
function made(id, text, warning) {
  T.setText(id, text);
  var w = T.unsure(warning);
  if (w) T.$(id).appendChild(w);
}

function load() {
  T.setText('cs-result', '');
  return T.api('GET', '/api/stage/console' + query()).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    T.notice(null);
    show(res.data);
  });
}

function apply() {
  if (!plan) return;
  T.applyCounted('/api/stage/console', {our_colors: T.$('cs-colors').checked, treatments: T.$('cs-treatments').checked},
    plan).then(function (res) {
    if (res.replan) {
      show(res.replan);
      T.setText('cs-result', res.error);
      return;
    }
    if (!res.ok) { T.setText('cs-result', res.error); return; }
    show(res.data.plan);
    // What the console read back otherwise than asked stays said after the
    // fresh look, which plans it no more.
    var done = res.data.entry ? 'Done: ' + res.data.entry.reason + (res.data.kept ? '. ' + res.data.kept : '') :
      'Nothing to change.';
    var warning = res.data.warning;
    made('cs-result', done, warning);
    // Set up but unread: a fresh look now would plan from what the console
    // hasn't confirmed, so the plan stays done until Refresh.
    if (warning) { T.$('cs-apply').hidden = true; return; }
    load().then(function () {
      if (res.data.entry) T.setText('cs-result', done);
    });
  });
}

document.addEventListener('DOMContentLoaded', function () {
  T.$('cs-refresh').addEventListener('click', load);
  T.$('cs-colors').addEventListener('change', load);
  T.$('cs-treatments').addEventListener('change', load);
  T.$('cs-apply').addEventListener('click', apply);
  load();
});
