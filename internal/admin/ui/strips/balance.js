// The Balance dialog of the Channel strips page: one strip promoted or
// demoted within a set it belongs to (GET /api/stage/rebalance/sets), the
// plan previewed on every change of the options (POST /api/stage/rebalance
// without a token) and applied against the preview's token, asked about
// once more while the rack is locked, with Undo through the journal.
import * as T from '../kit/index.js';

export const balance = {};

var state = null;  // {path, name, sets, plan} while the dialog is open
var asked = 0;     // the newest preview asked; older answers are dropped

// The words for the rest of the set: "the vocals", or the label as it is
// when it is all capitals.
balance.setLabel = function (label) {
  if (!label) return '';
  return label === label.toUpperCase() ? label : 'the ' + label.toLowerCase();
};

function set() {
  var key = T.$('bl-set').value;
  return state.sets.filter(function (s) { return s.key === key; })[0];
}

function body() {
  var s = set();
  var reset = T.$('bl-reset').checked;
  var up = T.$('bl-up').checked;
  return {
    set: s.key, target: [state.path], delta_db: reset ? 0 : (up ? 1 : -1) * state.step,
    keep_loudness: T.$('bl-keep').checked, carve: !reset && T.$('bl-carve').checked,
    measure: !reset && T.$('bl-measure').checked, reset: reset, set_label: balance.setLabel(s.label),
  };
}

function list(id, items) {
  var ul = T.$(id);
  ul.textContent = '';
  (items || []).forEach(function (l) { ul.appendChild(typeof l === 'string' ? T.el('li', null, l) : l); });
}

function capital(t) { return t ? t.charAt(0).toUpperCase() + t.slice(1) : ''; }

// A move's level: a number of dB, or off at minus infinity.
function db(v) { return T.dbWords(v); }

function showPlan(p) {
  state.plan = p;
  T.setText('bl-words', p ? capital(p.words) : '');
  var moves = p ? p.moves.filter(function (m) { return m.delta_db || m.note; }) : [];
  // Every write the apply makes is listed: the levels as moves, the rest
  // (the dips that make room in the others' EQ) in the plan's own words.
  var shown = {};
  moves.forEach(function (m) {
    shown[m.path] = true;
    (m.paths || []).forEach(function (at) { shown[at] = true; });
  });
  var more = !p ? [] : (p.changes || []).map(function (c, i) { return shown[c.path] ? '' : (p.lines || [])[i] || c.path; })
    .filter(function (l) { return l; });
  var items = moves.map(function (m) {
    var what = (m.label || m.path) + (m.common ? ' (shared bus)' : '') + ': ' + db(m.before_db) + ' → ' + db(m.after_db) +
      (m.note ? ' (' + m.note + ')' : '');
    return T.el('li', null, m.target ? T.el('strong', null, what) : what);
  }).concat(more);
  list('bl-moves', !p ? [] : !items.length ? ['Nothing to change'] : items);
  T.setText('bl-monitors', p && p.monitors ? p.monitors : '');
  T.$('bl-monitors').hidden = !(p && p.monitors);
  list('bl-capped', p ? (p.capped || []).map(capital) : []);
  list('bl-skipped', p ? (p.skipped || []) : []);
  // The level lines carry their levels in words already ("+2.0 dB", "off (-∞)").
  var levels = p ? (p.levels || []).map(function (l) { return l.what + ' ' + l.before + ' → ' + l.after; }) : [];
  T.setText('bl-levels', levels.length ? 'At the mains: ' + levels.join(', ') : '');
  T.$('bl-levels').hidden = !levels.length;
  T.$('bl-go').disabled = !p;
  T.$('bl-reset-row').hidden = !(p && p.can_reset) && !T.$('bl-reset').checked;
}

function problem(text) {
  T.setText('bl-problem', text || '');
  T.$('bl-problem').hidden = !text;
}

function preview() {
  var n = ++asked;
  problem('');
  T.api('POST', '/api/stage/rebalance', body()).then(function (res) {
    if (n !== asked || !state) return;
    if (!res.ok) { showPlan(null); problem(res.error); return; }
    showPlan(res.data.plan);
  });
}

function apply(confirmed) {
  if (!state.plan.changes.length) { T.closeDialog('bl-dialog'); T.notice('Nothing to change'); state = null; return; }
  var b = body();
  b.confirmed = !!confirmed;
  if (b.measure) T.setText('bl-words', 'Listening on the meters…');
  T.applyPlan('/api/stage/rebalance', b, state.plan.token).then(function (res) {
    if (!state) return;
    var d = res.data || {};
    if (res.locked) {
      T.closeDialog('bl-dialog');
      var keep = {path: state.path, name: state.name, sets: state.sets, step: state.step, plan: state.plan, key: b.set};
      T.ask('bl-ask', 'The rack is locked', [capital(keep.plan.words), 'Change the balance anyway?'], 'Go ahead', {danger: true}).then(function (yes) {
        if (!yes) return;
        reopen(keep);
        apply(true);
      });
      return;
    }
    if (res.replan) { problem(res.error); showPlan(res.replan); return; }
    if (!res.ok) { problem('Couldn’t change it: ' + res.error); return; }
    T.closeDialog('bl-dialog');
    var words = d.plan.measured && d.plan.measured.words ? d.plan.measured.words : capital(d.plan.words);
    T.changeDone('bl-result', d.entry, d.entry ? words : 'Nothing to change', undefined, d.warning);
    state = null;
  });
}

function reopen(keep) {
  state = keep;
  T.$('bl-set').value = keep.key;
}

balance.open = function (path, name) {
  T.api('GET', '/api/stage/rebalance/sets').then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    var sets = (res.data.sets || []).filter(function (s) {
      return s.members.some(function (m) { return m.path === path; });
    });
    if (!sets.length) { T.notice(name + ' isn’t in a group with other channels yet'); return; }
    state = {path: path, name: name, sets: sets, step: res.data.step_db || 3, plan: null};
    T.setText('bl-title', 'Balance ' + name);
    var pick = T.$('bl-set');
    pick.textContent = '';
    sets.forEach(function (s) { pick.appendChild(T.el('option', {value: s.key}, s.label + ' (' + s.members.length + ')')); });
    T.setText('bl-up-label', ' Promote +' + state.step + ' dB');
    T.setText('bl-down-label', ' Demote −' + state.step + ' dB');
    T.$('bl-up').checked = true;
    T.$('bl-reset').checked = false;
    T.openDialog('bl-dialog');
    preview();
  });
};

['bl-set', 'bl-up', 'bl-down', 'bl-keep', 'bl-carve', 'bl-measure', 'bl-reset'].forEach(function (id) {
  T.$(id).addEventListener('change', function () { if (state) preview(); });
});
T.$('bl-go').addEventListener('click', function () { if (state && state.plan) apply(false); });
T.$('bl-cancel').addEventListener('click', function () { T.closeDialog('bl-dialog'); });
T.$('bl-dialog').addEventListener('close', function () { var asking = T.$('bl-ask'); if (!asking || !asking.open) state = null; });
