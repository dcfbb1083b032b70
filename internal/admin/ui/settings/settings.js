// The Settings page: the configuration file (GET /api/settings) drawn as one
// section per part of the file, its secrets masked; Check
// (POST /api/settings/check) lists what would change and what the engine
// would refuse, each problem beside the setting it names and the rest, with
// the count, in the Check box; Save and restart (POST /api/settings/save) sends the edit
// with the version it was read at, waits for the engine to come back on
// /api/health and reloads. The Band section puts another band file on stage
// at once (POST /api/stage/band). Saved setups (/api/profiles) keep the
// whole file under a name: listed with how far each is from the running
// file, opened with its changes, linked to a console backup and a band file,
// switched to with a restart. Settings the last restart couldn't start on
// are said at the top, with where what was saved is kept. Every text from
// the file or a setup goes in as text.
import * as T from '../kit/index.js';
import * as phonesreach from '../cloud/phonesreach.js';
import * as privacyMod from './privacy.js';
import * as register from '../cloud/register.js';

var MASK = '********';
// Sections with a place of their own, first, in this order; the rest
// follow in the file's order.
var FIRST = ['console', 'cloud'];
// The listeners are the ways to connect, as the configuration file's own
// comment names them (Back Panel -> Settings -> Ways to connect).
var TITLES = {
  console: 'Console', cloud: 'Cloud', listeners: 'Ways to connect', proxy: 'Tovanel on the network', log: 'Log',
  connection_log: 'Connection log', audit_log: 'Change log', logs_max_mb: 'Room for the logs', admin: 'These pages',
  phones: 'Phone pages', web: 'Apps over the network', state: 'Tovanel\'s copy of the console',
  assistant: 'Changes and undo', meters: 'Meters', ui: 'Pages', planning: 'Planning', subscriptions: 'Change deliveries',
  roles: 'Roles', users: 'Users'
};
// Each setting in words; the file's own name for it stands beside, as the
// check's problems and the file name it.
var LABELS = {
  proxy: {name: 'Name the apps see', answer_discovery: 'Answer when apps search for a WING',
    native_idle_seconds: 'Seconds before an idle WING Edit gives way', osc_quiet_grace_ms: 'Milliseconds before a quiet OSC app gives way'},
  log: {level: 'How much it says (debug, info, warn or error)', format: 'Lines as text or json'},
  console: {host: 'Console\'s address', native_port: 'WING Edit port', osc_port: 'OSC port',
    max_rate: 'Most messages a second to the console (0: no limit)', max_burst: 'Most messages at once (0: no limit)'},
  connection_log: 'File of every app session', audit_log: 'File of every change sent to the console',
  logs_max_mb: 'Megabytes each log keeps (0: 256)',
  admin: {listen: 'Address of these pages', password: 'Password for these pages'},
  phones: {local: 'Phone pages on this network', listen: 'Address of the phone pages'},
  web: {listen: 'Address for apps (off: none)', tls: 'Encrypted (TLS)', cert: 'Certificate file', key: 'Certificate\'s key file',
    hosts: 'Host names', allow: 'Networks that may log in', session_hours: 'Hours a login lasts', rate_limit: 'Requests a second',
    reads: 'Answers from the console or from Tovanel\'s copy'},
  state: {enabled: 'Keep a copy of the console', refresh_minutes: 'Minutes between full reads (0: only at start)',
    answer_max_age_seconds: 'Seconds an answer from the copy may be old'},
  assistant: {enabled: 'Changes through Tovanel, with undo', role: 'Role its changes are made with', journal: 'Undo journal file',
    journal_entries: 'Changes kept for undo (0: 3000)', anthropic_key: 'AI service key (reads rundowns from pictures)',
    model: 'AI model'},
  meters: {enabled: 'Live meters', udp_port: 'Port the meters come in on'},
  cloud: {url: 'Cloud service address', key: 'Cloud key', tunnel: 'Phones from anywhere (tunnel)',
    cloudflared: 'Tunnel program (empty: Tovanel fetches it)', proxy: 'Web proxy (host:port)', proxy_user: 'Web proxy user',
    proxy_password: 'Web proxy password'},
  ui: {edition: 'Edition', room_qr: 'QR codes on the room pages', units: 'Lengths in ft or m', power_region: 'Power region (us, uk, eu or au)'},
  planning: {listeners: 'Ways to connect for planned shows'},
  subscriptions: 'Deliveries of console changes to other systems', roles: 'Roles and what each may change',
  users: 'Users and how they log in', listeners: 'Ways to connect'
};
var HINTS = {
  users: 'A user\'s password reads ' + MASK + '. To give a user a new one, put it in "login": {"password": "…"}.',
  listeners: 'Each listener is an address WING Edit and the apps reach the console through Tovanel on: its name, address, ' +
    'the console name it answers as and the networks allowed to use it. Add one for your band\'s network.'
};

var read = null;     // the last answer of GET /api/settings
var fields = [];     // {section, key, kind, node, box, had}: the form's inputs

function copy(v) { return v === undefined ? undefined : JSON.parse(JSON.stringify(v)); }

function title(name) {
  if (TITLES[name]) return TITLES[name];
  var words = name.replace(/_/g, ' ');
  return words.charAt(0).toUpperCase() + words.slice(1);
}

function label(section, key) { return key === null ? section : section + '.' + key; }

// What a person reads for a setting: its words, else its name as the file has it.
function words(section, key) {
  var l = LABELS[section];
  if (key === null) return typeof l === 'string' ? l : title(section);
  return l && typeof l === 'object' && l[key] ? l[key] : key.replace(/_/g, ' ');
}

// One input for a value of that kind; its id names the setting.
function input(kind, value, id, name) {
  if (kind === 'switch') return T.el('input', {type: 'checkbox', id: id, checked: value === true});
  if (kind === 'optional switch') {
    var sel = T.el('select', {id: id},
      T.el('option', {value: ''}, 'Default'), T.el('option', {value: 'on'}, 'On'), T.el('option', {value: 'off'}, 'Off'));
    sel.value = value === true ? 'on' : value === false ? 'off' : '';
    return sel;
  }
  if (kind === 'list') {
    var area = T.el('textarea', {id: id, rows: 4, spellcheck: 'false', 'aria-label': name});
    area.value = value === undefined || value === null ? '' : JSON.stringify(value, null, 2);
    return area;
  }
  var text = value === undefined || value === null ? '' : String(value);
  if (kind === 'secret') return T.el('input', {type: 'password', id: id, value: text, autocomplete: 'new-password'});
  return T.el('input', {type: 'text', id: id, value: text, inputmode: kind === 'number' ? 'decimal' : null, spellcheck: 'false'});
}

function field(section, key, kind, value) {
  var id = 'set-' + label(section, key).replace(/[^a-z0-9]+/gi, '-');
  var node = input(kind, value, id, words(section, key));
  var f = {section: section, key: key, kind: kind, node: node, box: null, had: value !== undefined};
  fields.push(f);
  var wide = kind === 'list' ? 'field wide list' : 'field';
  // The file's name of the setting, which the check's problems name it by.
  var name = T.el('code', {class: 'setting-key', id: id + '-key'}, label(section, key));
  node.setAttribute('aria-describedby', id + '-key');
  if (kind === 'switch') {
    f.box = T.el('div', {class: 'field switch'}, T.el('label', {for: id}, node, ' ', words(section, key)), ' ', name);
  } else {
    f.box = T.el('div', {class: wide}, T.el('label', {for: id}, words(section, key)), node, name);
  }
  return f.box;
}

// The setting a problem begins with ("listeners[0].allow" of
// 'listeners[0].allow "x": ...'), as the check writes every one.
function leadingPath(problem) {
  var m = /^[A-Za-z0-9_.[\]]+/.exec(problem);
  return m ? m[0].replace(/\.+$/, '') : '';
}

// The input a key path names: a section's own (a list, or a single value)
// for anything under it, else the section's key; none when the page has
// no such field.
function fieldOf(path) {
  var top = path.split(/[.[]/)[0];
  var rest = path.slice(top.length);
  var key = rest.charAt(0) === '.' ? rest.slice(1).split(/[.[]/)[0] : null;
  var whole = null, keyed = null;
  fields.forEach(function (f) {
    if (f.section !== top) return;
    if (f.key === null) whole = f;
    else if (key !== null && f.key === key) keyed = f;
  });
  return whole || keyed;
}

// Each problem beside the field it names; those of no field on the page
// are given back, for the Check box to list.
function place(problems) {
  fields.forEach(function (f) {
    Array.prototype.slice.call(f.box.querySelectorAll('.field-problem')).forEach(function (n) { n.remove(); });
    f.node.removeAttribute('aria-invalid');
    f.node.setAttribute('aria-describedby', f.node.id + '-key');
  });
  var left = [], placed = [];
  (problems || []).forEach(function (p, i) {
    var f = fieldOf(leadingPath(p));
    if (!f) { left.push(p); return; }
    var id = f.node.id + '-problem-' + i;
    f.box.appendChild(T.el('p', {class: 'problem field-problem', id: id}, p));
    f.node.setAttribute('aria-invalid', 'true');
    f.node.setAttribute('aria-describedby', f.node.getAttribute('aria-describedby') + ' ' + id);
    placed.push({field: f, path: leadingPath(p)});
  });
  return {left: left, placed: placed};
}

function sectionNode(s, doc) {
  var value = doc[s.name];
  var body = T.el('div', {class: 'form'});
  if (s.kind === 'section') {
    var v = value && typeof value === 'object' && !Array.isArray(value) ? value : {};
    s.keys.forEach(function (k) { body.appendChild(field(s.name, k.name, k.kind, v[k.name])); });
  } else {
    body.appendChild(field(s.name, null, s.kind, value));
  }
  var node = T.el('section', {class: 'panel', id: s.name, 'aria-labelledby': s.name + '-title', tabindex: '-1'},
    T.el('div', {class: 'panel-head'}, T.el('h2', {id: s.name + '-title'}, title(s.name))),
    HINTS[s.name] ? T.el('p', {class: 'hint'}, HINTS[s.name]) : null,
    body);
  if (s.name === 'console') {
    node.appendChild(T.el('p', {class: 'hint'}, 'Moved the console, or its address changed? ',
      T.el('a', {href: 'setup.html#su-step-console'}, 'Find the WING again')));
  }
  if (s.name === 'cloud') node.appendChild(T.el('div', {id: 'cloud-boxes'}));
  if (s.name === 'cloud' && phonesreach.phonesReach) phonesreach.phonesReach(node.appendChild(T.el('div', {id: 'cloud-reach'})), true);
  return node;
}

// The settings the restart before this one couldn't start on: what was
// wrong, and where what was saved is kept.
function refusal(r) {
  T.$('refused').hidden = !r;
  if (!r) return;
  var list = T.$('refused-problems');
  list.textContent = '';
  r.problems.forEach(function (p) { list.appendChild(T.el('li', null, p)); });
  T.setText('refused-kept', r.kept
    ? 'What was saved is kept in ' + r.kept + '. Change what the lines above say and save again.'
    : 'Change what the lines above say and save again.');
}

function draw(answer) {
  read = answer;
  fields = [];
  refusal(answer.refused);
  T.setText('settings-path', 'The configuration file ' + answer.path);
  var box = T.$('sections');
  box.textContent = '';
  var byName = {};
  answer.shape.forEach(function (s) { byName[s.name] = s; });
  var order = FIRST.filter(function (n) { return byName[n]; }).map(function (n) { return byName[n]; });
  // The band file is chosen in the Band section above.
  answer.shape.forEach(function (s) { if (FIRST.indexOf(s.name) < 0 && s.name !== 'band') order.push(s); });
  order.forEach(function (s) { box.appendChild(sectionNode(s, answer.settings)); });
  // Filled by the privacy choices where the engine offers them (privacy.js).
  var after = order.filter(function (s) { return s.name === 'console' || s.name === 'cloud'; }).length;
  box.insertBefore(T.el('section', {class: 'panel', id: 'privacy', 'aria-labelledby': 'privacy-title', tabindex: '-1', hidden: true},
    T.el('div', {class: 'panel-head'}, T.el('h2', {id: 'privacy-title'}, 'Privacy'))), box.children[after] || null);
  if (privacyMod.privacy) privacyMod.privacy.redraw();
  if (register.register) register.register.redraw();
  T.$('result').hidden = true;
}

// The value of one input, or {bad: sentence}; undefined leaves the key out.
function valueOf(f) {
  var n = f.node;
  if (f.kind === 'switch') return n.checked || f.had ? n.checked : undefined;
  if (f.kind === 'optional switch') return n.value === 'on' ? true : n.value === 'off' ? false : undefined;
  var text = n.value;
  if (f.kind === 'list') {
    if (!text.trim()) return undefined;
    try { return JSON.parse(text); } catch (e) { return {bad: label(f.section, f.key) + ': this isn\'t valid JSON'}; }
  }
  if (text === '') return undefined;   // an emptied secret is removed too
  if (f.kind === 'number') {
    var num = Number(text.trim());
    // Text that is no number goes as written, for the check to name.
    return text.trim() !== '' && isFinite(num) ? num : text;
  }
  return text;
}

// The edited document: the file as read (keys the page doesn't show
// kept), with every input's value. Sentences of inputs that can't be sent.
function edited() {
  var doc = copy(read.settings) || {};
  var bad = [];
  fields.forEach(function (f) {
    var v = valueOf(f);
    if (v && typeof v === 'object' && v.bad) { bad.push(v.bad); return; }
    if (f.key === null) {
      if (v === undefined) delete doc[f.section]; else doc[f.section] = v;
      return;
    }
    var sec = doc[f.section] && typeof doc[f.section] === 'object' && !Array.isArray(doc[f.section]) ? doc[f.section] : {};
    if (v === undefined) delete sec[f.key]; else sec[f.key] = v;
    if (Object.keys(sec).length) doc[f.section] = sec; else delete doc[f.section];
  });
  return {doc: doc, bad: bad};
}

function show(verdict, changes, problems, ok) {
  var res = T.$('result');
  res.className = 'result ' + (ok ? 'ok' : 'bad');
  T.setText('verdict', verdict);
  var list = T.$('changes');
  list.textContent = '';
  (changes || []).forEach(function (c) {
    var was = c.before === null || c.before === undefined ? '(not set)' : JSON.stringify(c.before);
    var now = c.after === null || c.after === undefined ? '(not set)' : JSON.stringify(c.after);
    list.appendChild(T.el('li', null, T.el('code', null, c.path), ': ' + was + ' → ' + now));
  });
  var probs = T.$('problems');
  probs.textContent = '';
  var at = place(problems);
  at.left.forEach(function (p) { probs.appendChild(T.el('li', null, p)); });
  // The ones beside their settings, a link each to the setting.
  at.placed.forEach(function (p) {
    var to = p.field.node;
    probs.appendChild(T.el('li', {class: 'beside'}, T.el('a', {href: '#' + to.id, onclick: function (e) {
      e.preventDefault();
      to.scrollIntoView({block: 'center'});
      to.focus({preventScroll: true});
    }}, p.path), ': shown beside the setting'));
  });
  res.hidden = false;
}

function plural(n, one, many) { return n + ' ' + (n === 1 ? one : many); }

function check() {
  var e = edited();
  if (e.bad.length) { show('Not checked, ' + plural(e.bad.length, 'problem', 'problems'), [], e.bad, false); return; }
  T.api('POST', '/api/settings/check', {settings: e.doc}).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    var d = res.data;
    var ok = d.problems.length === 0;
    var words = d.changes.length ? plural(d.changes.length, 'change', 'changes') : 'No changes';
    show(words + (ok ? '' : ', ' + plural(d.problems.length, 'problem', 'problems')), d.changes, d.problems, ok);
  });
}

// When the engine's run started (GET /api/status): a restart starts a new
// run, so a changed time is the engine's own sign that it is back on the
// new settings. '' when it can't be read.
function startedAt() {
  return T.fetch(T.apiPath('/api/status'), {cache: 'no-store', credentials: 'same-origin'}).then(function (res) {
    if (!res.ok) throw new Error('not yet');
    return res.json();
  }).then(function (s) { return (s && s.proxy && s.proxy.started_at) || ''; });
}

// Reloads once the engine answers from a run other than the one the save
// was made on, however quickly it came back. Without that run's start time
// the page reloads once it has seen the engine down and up again, or after
// some five seconds of answers.
function waitForRestart(before) {
  var down = false, tries = 0;
  function poll() {
    tries++;
    if (tries === 120) T.notice('Tovanel is taking long to restart. Its log says why; this page reloads once it is back.');
    startedAt().then(function (now) {
      if (before ? now && now !== before : down || tries >= 20) { location.reload(); return; }
      setTimeout(poll, 250);
    }).catch(function () {
      down = true;
      setTimeout(poll, 250);
    });
  }
  setTimeout(poll, 250);
}

// The settings that differ from the file as read (before) to the file as
// it is now, each as the form has it (a section's setting, or a section
// whole), for the change list.
function changedSince(before, now) {
  var out = [];
  before = before || {}; now = now || {};
  var names = Object.keys(before).concat(Object.keys(now).filter(function (k) { return !(k in before); }));
  names.forEach(function (name) {
    var a = before[name], b = now[name];
    var maps = [a, b].every(function (v) { return v === undefined || (v && typeof v === 'object' && !Array.isArray(v)); });
    if (!maps) {
      if (!same(a, b)) out.push({path: name, before: a, after: b});
      return;
    }
    a = a || {}; b = b || {};
    Object.keys(a).concat(Object.keys(b).filter(function (k) { return !(k in a); })).forEach(function (k) {
      if (!same(a[k], b[k])) out.push({path: name + '.' + k, before: a[k], after: b[k]});
    });
  });
  return out;
}

function save(confirmed) {
  var e = edited();
  if (e.bad.length) { show('Not saved, ' + plural(e.bad.length, 'problem', 'problems'), [], e.bad, false); return; }
  T.$('save').disabled = true;
  var run = '';
  startedAt().catch(function () { return ''; }).then(function (at) {
    run = at;
    return T.api('POST', '/api/settings/save', {settings: e.doc, rev: read.rev, confirm: !!confirmed});
  }).then(function (res) {
    // The restart would cut people off: their names first, then the save.
    var cut = T.cutOffAsked(res);
    if (cut) {
      T.$('save').disabled = false;
      T.ask('save-ask', 'Save and restart now?', cut.concat(['Tovanel restarts with these settings: apps and phones lose it for a few seconds.']),
        'Save and restart', {danger: true}).then(function (yes) { if (yes) save(true); });
      return;
    }
    if (res.ok) {
      // A save of what the file already holds wrote nothing: said so, not "Saved."
      var words = res.data.saved === false && res.data.message ? res.data.message
        : res.data.restarting ? 'Saved. Restarting Tovanel…' : 'Saved.';
      show(words, [], [], true);
      if (res.data.restarting) waitForRestart(run);
      else T.$('save').disabled = false;
      return;
    }
    T.$('save').disabled = false;
    var d = res.data && typeof res.data === 'object' ? res.data : {};
    if (res.status === 409 && d.rev) {
      // Changed elsewhere: the edit stays on screen, beside what changed in
      // the file since it was read; Reload shows the file as it is now.
      var since = changedSince(read.settings, d.settings);
      show('Not saved: ' + (since.length ? plural(since.length, 'setting', 'settings') + ' changed in the file since you opened it'
        : 'the file changed since you opened it'), since, [], false);
      T.stale(res.error, function () { load(); });
      return;
    }
    if (d.problems) { show('Not saved, ' + plural(d.problems.length, 'problem', 'problems'), [], d.problems, false); return; }
    T.notice(res.error + (d.backup ? ' (backup: ' + d.backup + ')' : ''));
  });
}

function load() {
  return T.api('GET', '/api/settings').then(function (res) {
    if (!res.ok) { T.setText('settings-path', res.error); T.$('save').disabled = true; T.$('check').disabled = true; return; }
    draw(res.data);
    open();
  });
}

// Equal documents, whatever the order of their keys (a save writes them
// in the file's own order).
function same(a, b) {
  if (a === b) return true;
  if (!a || !b || typeof a !== 'object' || typeof b !== 'object' || Array.isArray(a) !== Array.isArray(b)) return false;
  var ka = Object.keys(a), kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  return ka.every(function (k) { return Object.prototype.hasOwnProperty.call(b, k) && same(a[k], b[k]); });
}

// Putting a band on stage writes band.file itself: the page follows the
// new version when nothing else in the file moved, and says so otherwise.
function follow() {
  var before = read;
  return T.api('GET', '/api/settings').then(function (res) {
    if (!res.ok || !before) return;
    var a = copy(before.settings), b = copy(res.data.settings);
    delete a.band; delete b.band;
    if (same(a, b)) {
      read.settings = res.data.settings;
      read.rev = res.data.rev;
      return;
    }
    draw(res.data);
    T.notice('The settings were changed elsewhere since you opened them: look again.');
  });
}

/** @type {any} */
var bandsRead = null;  // the last GET /api/stage/bands

// Another band in use asks first (what the band edits held open would save
// into changes).
function use(path) {
  T.askBandOnStage(bandsRead, path, {
    id: 'band-ask',
    title: function (name) { return 'Use ' + name + '?'; },
    ok: 'Use it',
    now: function (band) { return 'The band in use is ' + band; },
    none: 'No band file is in use yet'
  })
    .then(function (yes) { if (yes) useNow(path); });
}

function useNow(path) {
  T.api('POST', '/api/stage/band', {file: path}).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    T.notice('On stage now: ' + path);
    follow().then(loadBands);
  });
}

function loadBands() {
  return T.api('GET', '/api/stage/bands').then(function (res) {
    if (!res.ok) { T.setText('band-current', res.error); return; }
    var d = res.data;
    bandsRead = d;
    T.setText('band-current', d.current ? 'In use: ' + d.current : 'No band file is on stage yet.');
    T.$('band-files').hidden = d.candidates.length === 0;
    T.$('no-band-files').hidden = d.candidates.length > 0;
    var rows = T.$('band-rows');
    rows.textContent = '';
    d.candidates.forEach(function (c) {
      // A band file that doesn't load says why, and can't be used until
      // it is mended.
      var name = c.band || c.path.split('/').pop();
      rows.appendChild(T.el('tr', {'data-path': c.path, 'aria-current': c.current ? 'true' : null},
        T.el('th', {scope: 'row'}, name, c.error ? T.el('p', {class: 'problems'}, c.error) : null),
        T.el('td', {class: 'hint path'}, c.path),
        T.el('td', {class: 'actions'}, c.error ? T.el('span', {class: 'hint'}, 'Doesn’t load') : c.current ? T.el('span', null, 'In use')
          : T.el('button', {type: 'button', class: 'small', 'aria-label': 'Use ' + c.band + ' (' + c.path + ')', onclick: function () { use(c.path); }}, 'Use'))));
    });
  });
}


// ---- Saved setups ----

var PLANNING = 'This is a show being planned: switch saved setups from the live console.';
var setups = [];     // the last list of GET /api/profiles
var opened = null;   // the setup shown below the list (GET /api/profiles/{name})
var fromEdits = false;

function setupPath(name, rest) { return '/api/profiles/' + encodeURIComponent(name) + (rest || ''); }

function differs(p) {
  if (p.active) return 'In use';
  return p.differs === 1 ? '1 difference' : p.differs + ' differences';
}

// The line under a setup's name: how far it is, its macros and links.
function setupFacts(p) {
  var parts = [differs(p)];
  if (p.macros) parts.push(plural(p.macros, 'macro', 'macros'));
  if (p.backup) parts.push('backup: ' + (p.backup_name || p.backup));
  if (p.band) parts.push('band: ' + p.band);
  return parts.join(' · ');
}

function loadSetups() {
  return T.api('GET', '/api/profiles').then(function (res) {
    var rows = T.$('setup-rows');
    rows.textContent = '';
    if (!res.ok) { T.setText('no-setups', res.error); T.$('no-setups').hidden = false; return; }
    setups = res.data.profiles;
    T.$('no-setups').hidden = setups.length > 0;
    setups.forEach(function (p) {
      rows.appendChild(T.el('li', {'data-name': p.name, 'aria-current': p.active ? 'true' : null},
        T.el('button', {type: 'button', class: 'small', onclick: function () { openSetup(p.name); }}, p.name),
        p.note ? wrapping(T.el('span', {class: 'note'}, ' ' + p.note)) : null,
        T.el('div', {class: 'hint setup-facts'}, setupFacts(p), ' · saved ' + T.time(p.saved))));
    });
    if (opened && !setups.some(function (p) { return p.name === opened.name; })) closeSetup();
  });
}

// A note written as one long word still breaks to the page's width. (The
// pages' policy takes no style attributes; a property set here is none.)
function wrapping(node) {
  node.style.overflowWrap = 'anywhere';
  return node;
}

function startSave(edits) {
  fromEdits = edits;
  T.$('setup-form').hidden = false;
  T.$('setup-save').textContent = edits ? 'Save my edits' : 'Save setup';
  T.$('setup-name').focus();
}

function saveSetup() {
  var name = T.$('setup-name').value.trim();
  var body = {name: name, note: T.$('setup-note').value.trim()};
  if (fromEdits) {
    if (!read) { T.notice('The settings aren\'t read yet.'); return; }
    var e = edited();
    if (e.bad.length) { T.notice(e.bad.join(' ')); return; }
    body.settings = e.doc;
  }
  var taken = setups.some(function (p) { return p.name === name; });
  if (!taken) { sendSetup(body); return; }
  T.ask('setup-ask', 'Replace the saved setup ' + name + '?', ['Its links stay.'], 'Replace').then(function (yes) {
    if (yes) sendSetup(body);
  });
}

function sendSetup(body) {
  T.api('POST', '/api/profiles', body).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    T.$('setup-form').hidden = true;
    T.$('setup-name').value = '';
    T.$('setup-note').value = '';
    T.notice('Saved the setup ' + res.data.name);
    loadSetups().then(function () { openSetup(res.data.name); });
  });
}

function closeSetup() {
  opened = null;
  T.$('setup-open').hidden = true;
}

function openSetup(name) {
  return T.api('GET', setupPath(name)).then(function (res) {
    if (!res.ok) { T.notice(res.error); loadSetups(); return; }
    opened = res.data;
    T.setText('setup-open-title', opened.name);
    T.setText('setup-open-facts', (opened.note ? opened.note + ' · ' : '') + setupFacts(opened));
    T.setText('setup-open-verdict', opened.changes.length
      ? 'From the running settings, switching changes ' + plural(opened.changes.length, 'setting', 'settings') + ':'
      : 'The same as the running settings.');
    var list = T.$('setup-changes');
    list.textContent = '';
    opened.changes.forEach(function (c) {
      var was = c.before === null || c.before === undefined ? '(not set)' : JSON.stringify(c.before);
      var now = c.after === null || c.after === undefined ? '(not set)' : JSON.stringify(c.after);
      list.appendChild(T.el('li', null, T.el('code', null, c.path), ': ' + was + ' → ' + now));
    });
    T.$('setup-pick').hidden = true;
    T.$('setup-open').hidden = false;
    return comparePutBack(opened);
  });
}

// The linked backup compared with the console now: when this console's
// backup differs, switching can put the console back too, offered on when
// the put-back is small enough to be one change.
var putBack = null;
function comparePutBack(setup) {
  putBack = null;
  T.$('setup-putback').hidden = true;
  if (!setup.backup) return null;
  return T.api('GET', '/api/backups/diff?id=' + encodeURIComponent(setup.backup)).then(function (res) {
    if (opened !== setup || !res.ok || !res.data) return;
    var d = res.data;
    var n = (d.differences || []).length;
    if (d.this_console === false || n === 0) return;
    putBack = {id: setup.backup, count: n};
    T.$('setup-putback-on').checked = n <= d.max;
    T.setText('setup-putback-facts', plural(n, 'console setting differs', 'console settings differ') +
      ' from ' + (setup.backup_name || d.name) + '.');
    T.$('setup-putback').hidden = false;
  });
}

function switchTo() {
  if (!opened) return;
  // The setup asked about is the one switched to, whatever the page opens
  // while the question is up.
  var name = opened.name;
  var back = putBack && T.$('setup-putback-on').checked ? putBack : null;
  T.cutOffWords().then(function (cut) {
    T.ask('setup-ask', 'Switch to ' + name + '?', cut.concat(['Tovanel restarts with these settings: apps and phones lose it for a few seconds.']),
      'Switch and restart', {danger: cut.length > 0}).then(function (yes) { if (yes) switchNow(name, back); });
  });
}

// The console is put back first, as the count it was compared at, so a
// setup never starts on a console it didn't expect; a put-back that fails
// leaves the setup as it was.
function putConsoleBack(back) {
  if (!back) return Promise.resolve(true);
  return T.api('POST', '/api/backups/restore-diff', {id: back.id, expect: back.count}).then(function (res) {
    if (!res.ok) { T.notice('Couldn\'t put the console back: ' + res.error); return false; }
    if (!res.data.unchanged) {
      var put = 'Put back ' + plural(res.data.restored, 'console setting', 'console settings');
      // Put back, though the console may not have confirmed it: said beside
      // until the console answers for it.
      var w = T.unsure(res.data.warning);
      T.notice(w ? T.el('span', null, put + '.', w) : put);
    }
    return true;
  });
}

function switchNow(name, back) {
  T.$('setup-switch').disabled = true;
  var run = '';
  putConsoleBack(back).then(function (ok) {
    if (!ok) { T.$('setup-switch').disabled = false; return null; }
    return startedAt().catch(function () { return ''; }).then(function (at) {
      run = at;
      return T.api('POST', setupPath(name, '/activate'), {confirm: true});
    });
  }).then(function (res) {
    if (!res) return;
    if (!res.ok) {
      T.$('setup-switch').disabled = false;
      var d = res.data && typeof res.data === 'object' ? res.data : {};
      T.notice(d.planning ? PLANNING : res.error);
      return;
    }
    var words = res.data.restarting ? 'Switched to ' + name + '. Restarting Tovanel…' : 'Switched to ' + name + '.';
    T.setText('setup-open-verdict', words);
    if (res.data.warning) T.notice(res.data.warning);
    if (res.data.restarting) waitForRestart(run);
    else T.$('setup-switch').disabled = false;
  });
}

// Links are replaced together: the one changed, the others as they were.
function link(change) {
  var body = {backup: opened.backup || '', backup_name: opened.backup_name || '', band: opened.band || '', rev: opened.rev};
  Object.keys(change).forEach(function (k) { body[k] = change[k]; });
  T.api('POST', setupPath(opened.name, '/link'), body).then(function (res) {
    if (!res.ok) { T.notice(res.error); if (res.status === 409) openSetup(opened.name); return; }
    T.notice('Linked to ' + opened.name);
    var name = opened.name;
    loadSetups().then(function () { openSetup(name); });
  });
}

function picker(title, items) {
  T.setText('setup-pick-title', title);
  var rows = T.$('setup-pick-rows');
  rows.textContent = '';
  items.forEach(function (it) {
    rows.appendChild(T.el('li', null,
      T.el('button', {type: 'button', class: 'small', 'aria-label': (it.current ? 'Linked: ' : 'Link ') + it.what, onclick: it.pick},
        it.current ? 'Linked' : 'Link'),
      ' ', T.el('span', null, it.text), it.facts ? T.el('div', {class: 'hint setup-facts'}, it.facts) : null));
  });
  T.$('setup-pick').hidden = false;
}

function pickBackup() {
  T.api('GET', '/api/backups').then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    var list = (res.data && res.data.backups) || [];
    if (!list.length) { picker('No console backups yet: make one on the Console backups page.', []); return; }
    var items = list.map(function (b) {
      return {text: b.name, facts: T.backupFacts(b), current: b.id === opened.backup, what: 'the backup ' + b.name,
        pick: function () { link({backup: b.id, backup_name: b.name}); }};
    });
    if (opened.backup) items.push({text: 'No backup', what: 'no backup', pick: function () { link({backup: '', backup_name: ''}); }});
    picker('Link a console backup to ' + opened.name + ':', items);
  });
}

function pickBand() {
  T.api('GET', '/api/stage/bands').then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    // Only a band file that loads can be linked: a saved act puts it on stage.
    var files = res.data.candidates.filter(function (c) { return !c.error; }).map(function (c) { return {path: c.path, band: c.band}; });
    if (res.data.current && !files.some(function (f) { return f.path === res.data.current; })) files.unshift({path: res.data.current, band: 'In use'});
    var items = files.map(function (f) {
      return {text: f.band, facts: f.path, current: f.path === opened.band, what: 'the band ' + f.band + ' (' + f.path + ')',
        pick: function () { link({band: f.path}); }};
    });
    if (opened.band) items.push({text: 'No band', what: 'no band', pick: function () { link({band: ''}); }});
    picker(items.length ? 'Link a band file to ' + opened.name + ':' : 'No band files found yet.', items);
  });
}

function deleteSetup() {
  if (!opened) return;
  var name = opened.name;
  T.ask('setup-ask', 'Delete the saved setup ' + name + '?', [], 'Delete', {danger: true}).then(function (yes) {
    if (!yes) return;
    T.api('POST', setupPath(name, '/delete'), {}).then(function (res) {
      if (!res.ok) { T.notice(res.error); return; }
      closeSetup();
      T.notice('Deleted the setup ' + name);
      loadSetups();
    });
  });
}

// "#console" (or "#settings/console" from another page) opens that section.
function open() {
  var name = location.hash.replace(/^#(settings\/)?/, '');
  var node = name && document.getElementById(name);
  if (name === 'cloud' && !node) { location.replace('cloud.html'); return; }
  if (!node || node.hidden) return;
  node.scrollIntoView();
  node.focus({preventScroll: true});
}

document.addEventListener('DOMContentLoaded', function () {
  T.$('check').addEventListener('click', check);
  T.$('save').addEventListener('click', function () { save(false); });
  // Enter in a field checks; only the button saves and restarts.
  T.$('settings-form').addEventListener('submit', function (e) { e.preventDefault(); check(); });
  window.addEventListener('hashchange', open);
  T.$('setup-new').addEventListener('click', function () { startSave(false); });
  T.$('setup-edits').addEventListener('click', function () { startSave(true); });
  T.$('setup-cancel').addEventListener('click', function () { T.$('setup-form').hidden = true; });
  T.$('setup-form').addEventListener('submit', function (e) { e.preventDefault(); saveSetup(); });
  T.$('setup-switch').addEventListener('click', switchTo);
  T.$('setup-link-backup').addEventListener('click', pickBackup);
  T.$('setup-link-band').addEventListener('click', pickBand);
  T.$('setup-delete').addEventListener('click', deleteSetup);
  loadSetups();
  loadBands();
  load();
});
