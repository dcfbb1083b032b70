// The access-policy page: the compiled roles, users and listeners (GET
// /api/policy) and a test of one message (POST /api/policy/test).
import * as T from '../kit/index.js';

function rule(r) {
  var what = (r.ops || []).join(', ') || 'nothing';
  var clamp = '';
  // An infinite bound comes as the text "-Inf" or "+Inf".
  var words = {'-Inf': '−∞', '+Inf': '∞'};
  var bound = function (v, none) { return v === undefined ? none : (words[v] || v); };
  if (r.clamp_min !== undefined || r.clamp_max !== undefined) {
    clamp = 'clamped to ' + bound(r.clamp_min, '−∞') + ' … ' + bound(r.clamp_max, '∞');
  }
  return T.el('tr', null,
    T.el('td', null, T.el('span', {class: 'badge ' + (r.effect === 'allow' ? 'ok' : 'bad')}, r.effect)),
    T.el('td', null, what),
    T.el('td', null, T.el('code', null, (r.paths || []).join('  '))),
    T.el('td', null, clamp),
    T.el('td', {class: 'muted'}, r.name));
}

function role(r) {
  var flags = [];
  if (r.unrestricted) flags.push('unrestricted');
  if (r.wing_edit) flags.push('native protocol');
  if (r.run_macros) flags.push('runs macros');
  var body = r.rules.length
    ? T.el('div', {class: 'scroll'}, T.el('table', null,
        T.el('thead', null, T.el('tr', null,
          T.el('th', {scope: 'col'}, 'Effect'), T.el('th', {scope: 'col'}, 'Operations'), T.el('th', {scope: 'col'}, 'Paths'),
          T.el('th', {scope: 'col'}, 'Clamp'), T.el('th', {scope: 'col'}, 'Rule'))),
        T.el('tbody', null, ...r.rules.map(rule))))
    : T.el('p', {class: 'empty'}, 'No rules.');
  return T.el('article', {class: 'role'},
    T.el('h3', null, r.name, r.extends ? T.el('span', {class: 'muted'}, ' extends ' + r.extends) : null,
      ...flags.map(function (f) { return T.el('span', {class: 'tag'}, f); })),
    body);
}

function render(view) {
  var roles = T.$('roles');
  roles.textContent = '';
  view.roles.forEach(function (r) { roles.appendChild(role(r)); });

  var users = document.querySelector('#users tbody');
  users.textContent = '';
  view.users.forEach(function (u) {
    users.appendChild(T.el('tr', null, T.el('td', null, u.name), T.el('td', null, u.role),
      T.el('td', null, T.el('code', null, (u.match || []).join(', ')))));
  });
  T.$('users-empty').hidden = view.users.length > 0;

  var ls = document.querySelector('#listener-roles tbody');
  var pick = T.$('test-listener');
  ls.textContent = '';
  pick.textContent = '';
  view.listeners.forEach(function (l) {
    ls.appendChild(T.el('tr', null, T.el('td', null, l.name), T.el('td', null, l.default_role)));
    pick.appendChild(T.el('option', {value: l.name}, l.name));
  });
  T.$('listeners-empty').hidden = view.listeners.length > 0;
}

function fact(label, value) {
  return [T.el('dt', null, label), T.el('dd', null, value)];
}

function showResult(r) {
  var box = T.$('test-result');
  box.textContent = '';
  box.className = 'result ' + (r.allowed ? 'ok' : 'bad');
  box.appendChild(T.el('p', {class: 'verdict'}, r.allowed ? (r.clamped ? 'Allowed, clamped' : 'Allowed') : 'Refused'));
  var facts = [].concat(
    fact('Message', T.el('code', null, r.message)),
    fact('Kind', r.kind),
    fact('Role', r.role + (r.user ? ' (user ' + r.user + ')' : '')),
    r.rule ? fact('Deciding rule', r.rule) : [],
    r.reason ? fact('Why', r.reason) : [],
    r.sent ? fact('Sent to the console', T.el('code', null, r.sent)) : [],
    fact('Listener admits the address', r.listener_allows ? 'yes' : 'no'),
    fact('Address blocked', r.blocked ? 'yes' : 'no'),
    fact('Native protocol', r.wing_edit ? 'yes' : 'no'));
  box.appendChild(T.el('dl', {class: 'facts'}, ...facts));
  box.hidden = false;
}

function showError(text) {
  var box = T.$('test-result');
  box.textContent = '';
  box.className = 'result bad';
  box.appendChild(T.el('p', null, text));
  box.hidden = false;
}

T.api('GET', '/api/policy').then(function (res) {
  if (!res.ok) { T.notice(res.error); return; }
  render(res.data);
});

T.$('test').addEventListener('submit', function (e) {
  e.preventDefault();
  var body = {listener: T.$('test-listener').value, client: T.$('test-client').value.trim(), message: T.$('test-message').value};
  T.api('POST', '/api/policy/test', body).then(function (res) {
    if (res.ok) showResult(res.data);
    else showError(res.error);
  });
});
