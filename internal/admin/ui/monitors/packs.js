// The Monitor Packs page: the players' starting monitor mixes planned for those
// with no mix or for everyone (GET /api/stage/monitors) and applied as one
// journal entry (POST /api/stage/monitors). The apply sends back the
// number of changes and the token of the plan shown, so a plan nobody saw
// is never written. While a show runs the engine asks for a confirmation,
// and when the only free mixes already go out of a socket it asks whether
// to set them up anyway; each question is answered here and the apply
// repeated with the answer.
import * as T from '../kit/index.js';
import * as moncore from './moncore.js';

var plan = null;

function list(id, lines) {
  var ul = T.$(id);
  ul.textContent = '';
  (lines || []).forEach(function (l) { ul.appendChild(T.el('li', null, l)); });
}

function changesWord(n) { return n === 1 ? '1 change' : n + ' changes'; }

function render(p) {
  plan = p;
  T.$('mm-live').hidden = !p.live;
  T.setText('mm-live', p.live ? p.live + ': setting up the mixes asks you once more.' : '');
  var missing = p.missing || [];
  var words = [];
  if (p.have) words.push(p.have === 1 ? '1 player has a live mix' : p.have + ' players have a live mix');
  if (missing.length) words.push('no mix yet: ' + missing.join(', '));
  if (p.scope === 'missing' && p.others) {
    words.push(p.others + ' live ' + (p.others === 1 ? 'mix differs' : 'mixes differ') + ' from the starting levels (' +
      changesWord(p.other_changes) + '); choose everyone\'s mix to start them over');
  }
  T.setText('mm-summary', words.join(' · '));
  var box = T.$('mm-mixes');
  box.textContent = '';
  p.mixes.forEach(function (m) {
    var lines = T.el('ul');
    m.lines.forEach(function (l) { lines.appendChild(T.el('li', null, l)); });
    var card = T.el('div', {class: 'card', 'data-musician': m.musician},
      T.el('h3', null, m.musician + ' ', T.el('span', {class: 'muted'}, m.mix + ' · ' + m.type + (m.new ? ' · new' : ''))),
      lines);
    if (!m.new) {
      card.appendChild(T.el('p', {class: 'tools'},
        T.el('button', {type: 'button', class: 'small', onclick: function () { step(m.musician, true); }},
          'More me', T.el('span', {class: 'sr'}, ' for ' + m.musician)), ' ',
        T.el('button', {type: 'button', class: 'small', onclick: function () { step(m.musician, false); }},
          'Less me', T.el('span', {class: 'sr'}, ' for ' + m.musician))));
    }
    box.appendChild(card);
  });
  list('mm-warnings', p.warnings);
  T.$('mm-patched-ask').hidden = !p.patched_ask;
  T.setText('mm-patched-ask', p.patched_ask || '');
  var n = p.changes.length;
  T.$('mm-none').hidden = n > 0 || p.mixes.length === 0;
  T.$('mm-apply').hidden = n === 0;
  T.$('mm-apply').textContent = 'Set up the mixes (' + changesWord(n) + ')';
}

// More me / Less me on a live mix, with the rack lock's question; the
// answer's words with Undo when the console changed.
function step(musician, up) {
  var ask = function (text) {
    return T.ask('pk-ask', 'The rack is locked', [text + '.', 'What they hear changes at once.'], 'Change it anyway',
      {danger: true});
  };
  moncore.mon.step(musician, up, 'packs', ask).then(function (res) {
    if (!res) return;
    if (!res.ok) { T.notice(res.error); return; }
    T.notice(null);
    moncore.mon.result('pk-result', moncore.mon.stepWords(musician, res.data), res.data.entry, load, res.data.warning);
    load();
  });
}

function load() {
  var scope = T.$('mm-scope').value;
  return T.api('GET', '/api/stage/monitors' + (scope ? '?scope=' + encodeURIComponent(scope) : '')).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    T.notice(null);
    render(res.data);
  });
}

function ask(title, text, lines, go, then) {
  return T.confirm({id: 'mm-ask', title: title, intro: text, lines: lines || [], list: !!(lines && lines.length), ok: go, danger: true})
    .then(function (yes) { if (yes) return then(); });
}

// One apply of the plan shown, with what the person has answered so far.
function send(answers) {
  T.setText('mm-result', '');
  var body = {scope: plan.scope, confirmed: !!answers.confirmed, patched_ok: !!answers.patched_ok};
  return T.applyCounted('/api/stage/monitors', body, plan).then(function (res) {
    if (res.ok) {
      var e = res.data.entry;
      // Undo takes the whole set-up back in one step, as it was made.
      if (e) T.changeDone('mm-result', e, 'Applied: ' + changesWord(res.data.plan.changes.length) + ' as one journal entry (' + e.reason + ')', load, res.data.warning);
      else T.setText('mm-result', 'Nothing to change.');
      return load();
    }
    var d = res.data || {};
    if (res.status === 409 && d.live) {
      return ask('Change the monitor mixes during the show?', d.error + '. What the players hear changes at once.', [],
        'Change them now', function () { send({confirmed: true, patched_ok: answers.patched_ok}); });
    }
    if (res.status === 409 && d.patched) {
      return ask('These outputs already go out of a socket', d.error.split('. ')[0] + '.', d.patched,
        'Set them up anyway', function () { send({confirmed: answers.confirmed, patched_ok: true}); });
    }
    if (res.replan) {
      render(res.replan);
      T.notice(res.error);
      return;
    }
    T.notice(res.error);
  });
}

T.$('mm-apply').addEventListener('click', function () { if (plan) send({}); });
T.$('mm-scope').addEventListener('change', load);

load();
