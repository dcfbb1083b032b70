// The Service page (the Set list in the Gig Edition): the plans with their
// dates, a new one from a built-in timeline, the last one, a band show or a
// template; a plan's people per role, its running order of time points
// with their cues, a rundown's drafts added after a time point; the names
// remembered per role; the templates. A plan is saved whole with the rev
// it was read at, so a save after another device's is refused and theirs
// shown, never written over.
import * as T from '../kit/index.js';
import * as cuecore from '../cues/cuecore.js';
import * as cueedit from '../cues/cueedit.js';

var el = T.el;
function list(v) { return Array.isArray(v) ? v : []; }

var view = null;     // GET /api/services
var names = {targets: [], macros: []};  // what cues act on, by the names people know (GET /api/cues)
var chosen = '';     // the id of the plan shown
var words = {noun: 'service', plural: 'services', page: 'Service'};

var MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
var DAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

// "Sun, Oct 4" for a date of this year, "Sun, Oct 4, 2027" for another.
export function dateWords(ymd, now) {
  var m = /^(\d{4})-(\d\d)-(\d\d)$/.exec(ymd || '');
  if (!m) return ymd || '';
  var d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  var out = DAYS[d.getDay()] + ', ' + MONTHS[d.getMonth()] + ' ' + d.getDate();
  return d.getFullYear() === (now || new Date()).getFullYear() ? out : out + ', ' + d.getFullYear();
}

// "HH:MM" as the page's clock writes it, the same as the rundown's: "9:30 AM".
function clock(hhmm) {
  var m = /^(\d\d):(\d\d)$/.exec(hhmm || '');
  if (!m) return hhmm || '';
  var h = Number(m[1]);
  return (h % 12 || 12) + ':' + m[2] + ' ' + (h < 12 ? 'AM' : 'PM');
}

function today() {
  var d = new Date();
  var p = function (n) { return n < 10 ? '0' + n : String(n); };
  return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate());
}

function said(id, text, bad) {
  var p = T.$(id);
  p.textContent = text || '';
  p.hidden = !text;
  if (bad !== undefined) p.classList.toggle('problem', !!bad);
}

function plan() {
  return view ? list(view.services).filter(function (s) { return s.id === chosen; })[0] || null : null;
}

function libraryCue(id) {
  return view ? list(view.library && view.library.cues).filter(function (c) { return c.id === id; })[0] || null : null;
}

function cueWords(c) {
  return cuecore.cueDescribe(c, function (p) { return cuecore.cueName(p, names.targets, names.macros); });
}

function load(then) {
  T.api('GET', '/api/cues').then(function (res) {
    if (!res.ok || !res.data) return;
    names = {targets: list(res.data.targets), macros: list(res.data.macros)};
    // Only the running order names cues: the people's fields are left as
    // they are, with whatever was typed while the library was on its way.
    var s = view && plan();
    if (s) drawOrder(s);
  });
  return T.api('GET', '/api/services').then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    view = res.data;
    if (!plan()) {
      var first = list(view.services).filter(function (s) { return s.date >= today(); })[0];
      var all = list(view.services);
      chosen = first ? first.id : all.length ? all[all.length - 1].id : '';
    }
    draw();
    if (then) then();
  });
}

function draw() {
  drawPlans();
  drawFrom();
  drawPlan();
  drawPeople();
  drawProfiles();
  var names = T.$('role-names');
  names.textContent = '';
  var roles = list(view.roles).slice();
  Object.keys(view.people || {}).forEach(function (r) { if (roles.indexOf(r) < 0) roles.push(r); });
  roles.forEach(function (r) { names.appendChild(el('option', {value: r})); });
}

function drawPlans() {
  var ul = T.$('plans');
  ul.textContent = '';
  var all = list(view.services);
  T.$('plans-none').hidden = all.length > 0;
  all.forEach(function (s) {
    var pick = el('button', {type: 'button', class: 'svc-pick', 'aria-pressed': s.id === chosen ? 'true' : 'false'},
      el('span', {class: 'svc-date'}, dateWords(s.date)), ' ',
      el('span', null, s.title || ('Untitled ' + words.noun)),
      s.kind === 'rehearsal' ? el('span', {class: 'hint'}, ' · rehearsal') : null);
    pick.addEventListener('click', function () {
      chosen = s.id;
      draw();
      T.$('plan-title').focus();
    });
    ul.appendChild(el('li', null, pick));
  });
}

function drawFrom() {
  var sel = T.$('new-from');
  var was = sel.value;
  sel.textContent = '';
  // The built-in timeline is a Sunday's worship, with its roles: the
  // church's only.
  if (words.page === 'Service') sel.appendChild(el('option', {value: 'defaults'}, 'The Sunday timeline'));
  sel.appendChild(el('option', {value: 'show'}, 'A show of the band in use'));
  if (list(view.services).length) sel.appendChild(el('option', {value: 'last'}, 'The last one before that date'));
  var s = plan();
  if (s && s.kind !== 'rehearsal') {
    sel.appendChild(el('option', {value: 'rehearse'}, 'A rehearsal for ' + (s.title || dateWords(s.date))));
  }
  list(view.profiles).forEach(function (p) {
    sel.appendChild(el('option', {value: 'profile:' + p.id}, 'Template: ' + p.name));
  });
  if (was && Array.prototype.some.call(sel.options, function (o) { return o.value === was; })) sel.value = was;
  if (!T.$('new-date').value) T.$('new-date').value = today();
}

function drawPlan() {
  var s = plan();
  T.$('plan').hidden = !s;
  if (!s) return;
  T.$('plan-title').textContent = s.title || ('Untitled ' + words.noun);
  T.$('plan-title').setAttribute('tabindex', '-1');
  var end = list(s.timeline).filter(function (p) { return p.kind === 'end'; })[0];
  var start = list(s.timeline).filter(function (p) { return p.kind === 'start'; })[0];
  T.$('plan-when').textContent = dateWords(s.date) +
    (start ? ' · starts ' + clock(start.time) : '') + (end ? ' · ends ' + clock(end.time) : '');
  drawRoles(s);
  drawOrder(s);
}

function roleRow(role, name, i) {
  var input = el('input', {type: 'text', id: 'role-' + i, maxlength: 60, autocomplete: 'off', value: name || '',
    list: 'role-people-' + i, 'data-role': role});
  var names = el('datalist', {id: 'role-people-' + i});
  list((view.people || {})[role]).forEach(function (n) { names.appendChild(el('option', {value: n})); });
  var drop = el('button', {type: 'button', class: 'quiet small', 'aria-label': 'Take out the role ' + role}, 'Take out');
  var row = el('div', {class: 'form svc-role'},
    el('div', {class: 'field'}, el('label', {for: input.id}, role), input, names),
    el('div', {class: 'field'}, drop));
  drop.addEventListener('click', function () { row.remove(); });
  return row;
}

function drawRoles(s) {
  var box = T.$('roles-list');
  box.textContent = '';
  list(s.roles).forEach(function (r, i) { box.appendChild(roleRow(r.role, r.name, i)); });
}

function rolesOnPage() {
  return Array.prototype.map.call(T.$('roles-list').querySelectorAll('input[data-role]'), function (i) {
    return {role: i.getAttribute('data-role'), name: i.value.trim()};
  });
}

function drawOrder(s) {
  var ol = T.$('order');
  ol.textContent = '';
  list(s.timeline).forEach(function (p) {
    var li = el('li', {class: 'svc-point'},
      el('p', null, el('strong', null, clock(p.time)), ' ' + (p.name || p.kind)));
    var pointCue = p.cue ? libraryCue(p.cue) : null;
    if (pointCue) li.appendChild(el('p', {class: 'hint'}, 'Runs ' + pointCue.name + ': ' + cueWords(pointCue)));
    var items = list(p.items);
    if (items.length) {
      var ul = el('ul', {class: 'plain svc-items', 'aria-label': 'Cues after ' + (p.name || p.kind)});
      items.forEach(function (it) {
        var cue = it.cue ? libraryCue(it.cue) : null;
        var out = el('button', {type: 'button', class: 'quiet small', 'aria-label': 'Take out ' + it.name}, 'Take out');
        out.addEventListener('click', function () {
          var next = JSON.parse(JSON.stringify(s));
          next.timeline.forEach(function (q) { q.items = list(q.items).filter(function (x) { return x.id !== it.id; }); });
          save(next, 'Took ' + it.name + ' out');
        });
        ul.appendChild(el('li', {class: 'svc-item'},
          el('span', null, it.name), cue ? el('span', {class: 'hint'}, ' · cue: ' + cueWords(cue)) : null,
          it.notes ? el('span', {class: 'hint svc-notes'}, it.notes) : null, ' ', out));
      });
      li.appendChild(ul);
    }
    ol.appendChild(li);
  });
}

// Saves the plan whole; a save after another device's shows theirs.
function save(next, done) {
  T.$('plan-result').textContent = 'Saving…';
  return T.api('POST', '/api/services', next).then(function (res) {
    if (res.status === 409 && res.data && res.data.current) {
      T.$('plan-result').textContent = '';
      T.stale(res.error, function () { load(); });
      return false;
    }
    if (!res.ok) { T.$('plan-result').textContent = res.error; return false; }
    chosen = res.data.id;
    return load(function () { T.$('plan-result').textContent = done; }).then(function () { return true; });
  });
}

function drawPeople() {
  var ul = T.$('people');
  ul.textContent = '';
  var people = view.people || {};
  var roles = Object.keys(people).filter(function (r) { return list(people[r]).length; });
  T.$('people-none').hidden = roles.length > 0;
  roles.forEach(function (role) {
    var names = el('ul', {class: 'plain svc-chips', 'aria-label': role});
    list(people[role]).forEach(function (name) {
      var out = el('button', {type: 'button', class: 'quiet small', 'aria-label': 'Forget ' + name + ' as ' + role}, '×');
      out.addEventListener('click', function () { changePeople({action: 'remove', role: role, name: name}); });
      names.appendChild(el('li', {class: 'svc-chip'}, el('span', null, name), ' ', out));
    });
    ul.appendChild(el('li', null, el('strong', null, role), names));
  });
}

function changePeople(body) {
  return T.api('POST', '/api/services/people', body).then(function (res) {
    if (!res.ok) { said('people-problem', res.error); return false; }
    said('people-problem', '');
    view = res.data;
    draw();
    return true;
  });
}

function drawProfiles() {
  var ul = T.$('profiles');
  ul.textContent = '';
  var all = list(view.profiles);
  T.$('profiles-none').hidden = all.length > 0;
  all.forEach(function (p) {
    var rename = el('button', {type: 'button', class: 'small', 'aria-label': 'Rename ' + p.name}, 'Rename');
    var drop = el('button', {type: 'button', class: 'danger small', 'aria-label': 'Delete ' + p.name}, 'Delete');
    rename.addEventListener('click', function () {
      var name = el('input', {type: 'text', id: 'profile-rename-name', maxlength: 60, autocomplete: 'off', value: p.name});
      T.ask('profile-rename', 'Rename ' + p.name,
        [el('div', {class: 'field'}, el('label', {for: name.id}, 'New name'), name)], 'Rename').then(function (yes) {
        if (!yes) return;
        T.api('POST', '/api/services/profiles/rename', {id: p.id, name: name.value}).then(function (res) {
          if (!res.ok) { T.notice(res.error); return; }
          load();
        });
      });
    });
    drop.addEventListener('click', function () {
      T.ask('profile-delete', 'Delete ' + p.name + '?', [words.plural.charAt(0).toUpperCase() + words.plural.slice(1) + ' started from it keep what they have.'], 'Delete',
        {danger: true}).then(function (yes) {
        if (!yes) return;
        T.api('POST', '/api/services/profiles/delete', {id: p.id}).then(function (res) {
          if (!res.ok) { T.notice(res.error); return; }
          view = res.data;
          draw();
        });
      });
    });
    ul.appendChild(el('li', {class: 'svc-profile'}, el('span', null, p.name), ' ', rename, ' ', drop));
  });
}

// The drafts a rundown gave, appended after the time point chosen in the
// dialog, each linked to the library cue of its name when there is one.
function addDrafts(drafts, pointId) {
  var s = plan();
  if (!s) return;
  var next = JSON.parse(JSON.stringify(s));
  var point = next.timeline.filter(function (p) { return p.id === pointId; })[0] || next.timeline[next.timeline.length - 1];
  if (!point) return;
  var byName = {};
  list(view.library && view.library.cues).forEach(function (c) { byName[c.name.trim().toLowerCase()] = c.id; });
  point.items = list(point.items);
  drafts.forEach(function (d) {
    var item = {id: '', name: d.name, notes: d.notes || ''};
    var cue = byName[d.name.trim().toLowerCase()];
    if (cue) item.cue = cue;
    point.items.push(item);
  });
  save(next, 'Added ' + drafts.length + (drafts.length === 1 ? ' cue after ' : ' cues after ') + (point.name || point.kind));
}

// A library cue or song appended after the chosen time point; a song's
// cues go in together, in its order, as one run so the running order keeps
// them side by side. Answers the words the drawer shows.
function addFromLibrary(item, pointId) {
  var s = plan();
  if (!s) return Promise.resolve(false);
  return T.api('GET', '/api/cues').then(function (res) {
    if (!res.ok) return res.error;
    var byId = {};
    list(res.data.library && res.data.library.cues).forEach(function (c) { byId[c.id] = c; });
    var next = JSON.parse(JSON.stringify(s));
    var point = next.timeline.filter(function (p) { return p.id === pointId; })[0] || next.timeline[next.timeline.length - 1];
    if (!point) return false;
    point.items = list(point.items);
    var name;
    if (item.group) {
      var runs = 0;
      next.timeline.forEach(function (p) {
        list(p.items).forEach(function (it) {
          var m = /^r(\d+)$/.exec(it.run || '');
          if (m) runs = Math.max(runs, Number(m[1]));
        });
      });
      var run = 'r' + (runs + 1);
      list(item.group.cues).forEach(function (id) {
        var c = byId[id];
        if (c) point.items.push({id: '', name: c.name, cue: id, group: item.group.id, run: run});
      });
      name = item.group.name;
    } else {
      point.items.push({id: '', name: item.cue.name, cue: item.cue.id});
      name = item.cue.name;
    }
    var done = 'Added ' + name + ' after ' + (point.name || point.kind);
    return save(next, done).then(function (ok) { return ok ? done : T.$('plan-result').textContent; });
  });
}

function wire() {
  T.$('new').addEventListener('submit', function (e) {
    e.preventDefault();
    var date = T.$('new-date').value;
    if (!date) { said('new-problem', 'Choose the date.'); return; }
    var from = T.$('new-from').value;
    var body = {date: date, from: from};
    if (from.indexOf('profile:') === 0) body = {date: date, from: 'profile', profile: from.slice(8)};
    if (from === 'rehearse') body = {date: date, from: 'rehearse', profile: chosen};
    T.$('new-go').disabled = true;
    T.api('POST', '/api/services/new', body).then(function (res) {
      T.$('new-go').disabled = false;
      if (!res.ok) { said('new-problem', res.error); return; }
      said('new-problem', '');
      chosen = res.data.id;
      load(function () { T.$('plan-result').textContent = 'Planned ' + (res.data.title || dateWords(res.data.date)); });
    });
  });

  T.$('role-add').addEventListener('click', function () {
    var role = T.$('role-new').value.trim();
    if (!role) { T.$('role-new').focus(); return; }
    var box = T.$('roles-list');
    var row = roleRow(role, '', 'new-' + box.children.length);
    box.appendChild(row);
    T.$('role-new').value = '';
    row.querySelector('input').focus();
  });

  T.$('roles').addEventListener('submit', function (e) {
    e.preventDefault();
    var s = plan();
    if (!s) return;
    var next = JSON.parse(JSON.stringify(s));
    next.roles = rolesOnPage();
    save(next, 'Saved the people');
  });

  T.$('rundown').addEventListener('click', function () {
    var s = plan();
    if (!s) return;
    var points = list(s.timeline).map(function (p) { return {id: p.id, label: clock(p.time) + ' ' + (p.name || p.kind), kind: p.kind}; });
    cueedit.rundownDialog({
      times: list(s.timeline).map(function (p) { return p.time; }),
      points: points,
      onAdd: addDrafts
    });
  });

  T.$('library').addEventListener('click', function () {
    var s = plan();
    if (!s) return;
    cueedit.cueLibrary({
      points: list(s.timeline).map(function (p) { return {id: p.id, label: clock(p.time) + ' ' + (p.name || p.kind), kind: p.kind}; }),
      onAdd: addFromLibrary
    });
  });

  T.$('keep').addEventListener('submit', function (e) {
    e.preventDefault();
    var s = plan();
    if (!s) return;
    T.api('POST', '/api/services/profiles', {name: T.$('keep-name').value, service: s.id}).then(function (res) {
      if (!res.ok) { T.$('plan-result').textContent = res.error; return; }
      T.$('keep-name').value = '';
      load(function () { T.$('plan-result').textContent = 'Saved the template ' + res.data.name; });
    });
  });

  T.$('plan-delete').addEventListener('click', function () {
    var s = plan();
    if (!s) return;
    var name = s.title || dateWords(s.date);
    T.ask('plan-delete-ask', 'Delete ' + name + '?', ['Its people, running order and Go panel go with it.'], 'Delete',
      {danger: true}).then(function (yes) {
      if (!yes) return;
      T.api('POST', '/api/services/delete', {id: s.id}).then(function (res) {
        if (!res.ok) { T.notice(res.error); return; }
        chosen = '';
        view = res.data;
        load(function () { T.$('plan-result').textContent = 'Deleted ' + name; });
      });
    });
  });

  T.$('person-add').addEventListener('submit', function (e) {
    e.preventDefault();
    changePeople({action: 'add', role: T.$('person-role').value, name: T.$('person-name').value}).then(function (ok) {
      if (ok) T.$('person-name').value = '';
    });
  });
}

// The edition's words: the Gig Edition plans shows on its Set list.
function edition() {
  return T.api('GET', '/api/edition').then(function (res) {
    var id = res.ok && res.data ? res.data.edition : 'church';
    var w = T.planningWords(id);
    words = {noun: w.noun, plural: w.plural, page: id === 'church' ? 'Service' : 'Set list'};
    document.title = words.page + ' · Tovanel';
    var h1 = document.querySelector('header.top h1');
    if (h1) h1.textContent = words.page;
    T.$('plans-title').textContent = words.plural.charAt(0).toUpperCase() + words.plural.slice(1);
    T.$('plans-hint').textContent = 'Each ' + words.noun + ' with its date, its people and its running order of time points and cues.';
    // The page's other words of the plan, in the edition's own.
    var cap = words.plural.charAt(0).toUpperCase() + words.plural.slice(1);
    document.querySelectorAll('.svc-noun').forEach(function (n) { n.textContent = words.noun; });
    document.querySelectorAll('.svc-plural-cap').forEach(function (n) { n.textContent = cap; });
  });
}

if (T.$('plans')) {
  wire();
  edition().then(function () { load(); });
}
