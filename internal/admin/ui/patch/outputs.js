// The Outputs page: what every output socket carries and where it goes
// (GET /api/stage/outputs, asked again every 4 seconds while the page is
// shown), the routings waiting to be confirmed, the picker that previews
// and applies a change (plan, then assign with the plan's token) and the
// note of where a socket goes.
import * as T from '../kit/index.js';

// The view is read again on a timer: an answer to a read begun before
// the one shown is let go.
var reads = T.redraws();

var view = null;
var chosen = null;  // the row the picker is open for
var plan = null;    // the plan shown, with the request that made it

function rowNode(row) {
  var bits = [row.carries];
  if (row.goes_to) bits.push('→ ' + row.goes_to);
  var cells = [
    T.el('td', null, row.socket, row.detail ? T.el('span', {class: 'hint'}, ' ' + row.detail) : null),
    T.el('td', null, bits.join(' ')),
    T.el('td', null, row.confirmed ? 'confirmed' : (row.locked ? 'locked: ' + row.locked : '')),
    T.el('td', {class: 'problems'}, (row.warn || []).join(' ')),
  ];
  var open = row.fixed ? null : T.el('button', {type: 'button', class: 'small', 'aria-label': 'Change ' + row.port,
    onclick: function () { openPicker(row); }}, 'Change');
  cells.push(T.el('td', {class: 'actions'}, open));
  return T.el('tr', {'data-port': row.port}, cells[0], cells[1], cells[2], cells[3], cells[4]);
}

// What a mix is for, as the mix typer says it, in words; nothing for a
// mix it can't tell.
var MIX_TYPES = {house: 'the house', iem: 'in-ears', wedge: 'a wedge', headphones: 'headphones', room: 'another room',
  stream: 'the stream', group: 'a group', fx: 'effects'};

function show(v) {
  view = v;
  T.setText('venue', v.venue ? 'At ' + v.venue : 'No place chosen: a note makes one.');
  var warnings = T.$('warnings');
  warnings.textContent = '';
  v.warnings.forEach(function (w) { warnings.appendChild(T.el('li', null, w)); });
  var checks = T.$('checks');
  checks.textContent = '';
  v.checks.forEach(function (c) {
    checks.appendChild(T.el('div', {class: 'card check', 'data-check': c.id},
      T.el('p', null, c.text),
      T.el('button', {type: 'button', onclick: function () { confirm(c); }}, 'That’s right')));
  });
  var groups = T.$('groups');
  groups.textContent = '';
  v.groups.forEach(function (g) {
    var body = T.el('tbody');
    g.rows.forEach(function (r) { body.appendChild(rowNode(r)); });
    groups.appendChild(T.el('section', {class: 'group', 'data-group': g.key},
      T.el('h3', null, g.title), T.el('p', {class: 'hint'}, g.job),
      T.el('table', {class: 'outputs rows'}, T.el('thead', null, T.el('tr', null,
        T.el('th', {scope: 'col'}, 'Socket'), T.el('th', {scope: 'col'}, 'Carries'),
        T.el('th', {scope: 'col'}, 'State'), T.el('th', {scope: 'col'}, 'Warnings'), T.el('th', {scope: 'col'}, T.el('span', {class: 'sr'}, 'Change')))),
      body)));
  });
  T.$('no-outputs').hidden = v.groups.length > 0;
  var un = T.$('uncarried');
  un.textContent = '';
  (v.uncarried || []).forEach(function (m) {
    var what = MIX_TYPES[m.type];
    un.appendChild(T.el('li', {'data-mix': m.path}, m.name + (what ? ' (' + what + ')' : '')));
  });
  T.$('uncarried-box').hidden = !(v.uncarried || []).length;
}

function load() {
  return reads.read(function () { return T.api('GET', '/api/stage/outputs'); }).then(function (res) {
    if (!res) return;
    if (!res.ok) { T.notice(res.error); return; }
    show(res.data);
  });
}

function confirm(c) {
  T.api('POST', '/api/stage/outputs/confirm', {ports: c.ports, source: c.id}).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    load();
  });
}

function openPicker(row) {
  chosen = row;
  plan = null;
  T.$('plan').hidden = true;
  T.setText('pick-socket', row.socket + ': ' + row.carries);
  var select = T.$('pick-source');
  select.textContent = '';
  view.sources.forEach(function (s) {
    var words = s.name + (s.muted ? ' (muted)' : '') + (s.fader ? ' · ' + s.fader : '');
    var opt = T.el('option', {value: s.id}, words);
    if (s.id === row.source) opt.selected = true;
    select.appendChild(opt);
  });
  T.$('pick-pair').checked = row.stereo;
  T.$('pick-pair-label').hidden = !(row.stereo || row.pair_ok);
  T.$('label-goes').value = row.goes_to || '';
  T.$('label-dest').value = row.dest || '';
  T.$('picker').hidden = false;
}

function request() {
  return {port: chosen.port, source: T.$('pick-source').value, pair: T.$('pick-pair').checked};
}

function showPlan(p, req) {
  plan = {plan: p, req: req};
  T.setText('plan-words', p.words);
  var lines = T.$('plan-lines');
  lines.textContent = '';
  p.lines.forEach(function (l) { lines.appendChild(T.el('li', null, l)); });
  var warns = T.$('plan-warnings');
  warns.textContent = '';
  p.warnings.forEach(function (w) { warns.appendChild(T.el('li', null, w)); });
  T.$('plan-apply').disabled = p.changes.length === 0;
  T.$('plan').hidden = false;
}

T.$('pick-form').addEventListener('submit', function (ev) {
  ev.preventDefault();
  var req = request();
  T.api('POST', '/api/stage/outputs/plan', req).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    showPlan(res.data, req);
  });
});

T.$('plan-apply').addEventListener('click', function () {
  if (!plan) return;
  T.applyPlan('/api/stage/outputs/assign', plan.req, plan.plan.token).then(function (res) {
    if (res.replan) {
      T.notice(res.error);
      showPlan(res.replan, plan.req);
      return;
    }
    if (!res.ok) { T.notice(res.error); return; }
    // Patched even when the console didn't confirm it: that is said, with
    // what was done.
    var unsure = T.unsure(res.data && res.data.warning);
    T.notice(unsure ? T.el('span', null, plan.plan.words + '.', unsure) : null);
    T.$('plan').hidden = true;
    load();
  });
});

T.$('plan-cancel').addEventListener('click', function () { T.$('plan').hidden = true; plan = null; });

T.$('label-form').addEventListener('submit', function (ev) {
  ev.preventDefault();
  if (!chosen) return;
  var body = {ports: chosen.ports, goes_to: T.$('label-goes').value, dest: T.$('label-dest').value};
  T.api('POST', '/api/stage/outputs/label', body).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    load();
  });
});

load();
setInterval(function () { if (!document.hidden) load(); }, 4000);
