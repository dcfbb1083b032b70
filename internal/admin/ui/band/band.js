// The Band page: who is on stage (add a player with a preview, edit one
// with a preview and an Undo, give them another instrument, a colour, or
// take them off) and the band source editor (#band): one player's sources
// and monitor as a form, checked while typing (POST /api/band/sources with
// check=1) and saved to the band file. Nothing here writes to the console.
import * as T from '../kit/index.js';
import * as routing from './routing.js';

var COLORS = ['orange', 'sky', 'green', 'yellow', 'blue', 'vermilion', 'pink', 'white'];
var MONITORS = [['', 'Not set up yet'], ['none', 'No monitor needed'], ['iem', 'In-ears'], ['wedge', 'Wedge'], ['headphones', 'Headphones']];

var data = null;        // GET /api/band/edit
var instruments = [];
var current = null;     // the tab shown: a musician's name or 'Playback'
var draft = null;       // {sources, monitor, no_monitor} as the form holds it
var draftOwner = null;  // whose sources the draft holds
var draftVersion;       // that player's version the draft was read at (GET /api/band/edit's versions)
var draftRig;           // the band file the draft was read from (GET /api/band/edit's rig)
var dirty = false;
var checkTimer = 0, addTimer = 0, editTimer = 0;
var editing = null;     // the musician being edited
var editSaving = false; // a player's edit on its way to the engine
var editPreview = Promise.resolve();  // the last preview asked for
var lastCheck = null;

function copy(v) { return JSON.parse(JSON.stringify(v)); }
function plural(n, word) { return n + ' ' + word + (n === 1 ? '' : 's'); }
function isPlayback(name) { return name === 'Playback'; }
// A name as part of a button or heading: a long one (a single word of 60
// letters) is cut short with an ellipsis where it would push the row's
// other buttons off a phone's screen; the button's text keeps the whole
// name, so its accessible name and its title say it all. Isolated, so a
// right-to-left name leaves the words around it in their order.
function shortName(name) {
  var node = T.el('bdi', null, name);
  node.style.display = 'inline-block';
  node.style.maxWidth = '12em';
  node.style.overflow = 'hidden';
  node.style.textOverflow = 'ellipsis';
  node.style.whiteSpace = 'nowrap';
  node.style.verticalAlign = 'bottom';
  return node;
}
function nameButton(before, name, after, onclick, attrs) {
  var b = T.el('button', Object.assign({type: 'button', class: 'quiet', title: before + name + after, onclick: onclick}, attrs || {}),
    before, shortName(name), after);
  b.style.maxWidth = '100%';
  return b;
}
// A heading that holds a name: it breaks inside a long word rather than
// run off the screen.
function wrapAnywhere(id) { T.$(id).style.overflowWrap = 'anywhere'; }

function ownerOf(name) {
  if (isPlayback(name)) return data.band.playback;
  return (data.band.musicians || []).filter(function (m) { return m.name === name; })[0];
}

// ---- Loading ----

function load() {
  return T.api('GET', '/api/band/edit').then(function (res) {
    T.$('nothing').hidden = res.ok;
    T.$('roster').hidden = !res.ok;
    T.$('sources').hidden = !res.ok;
    if (!res.ok) {
      var d = res.data || {};
      T.setText('nothing-why', d.no_band ? "Choose who's on stage, and their sources and monitors appear here." : res.error);
      if (d.no_band) T.offerFirstRead(T.$('first-read'));
      return;
    }
    data = res.data;
    showRoster();
    if (routing.loadRouting) routing.loadRouting();
    var names = (data.band.musicians || []).map(function (m) { return m.name; });
    if (data.band.playback) names.push('Playback');
    if (names.indexOf(current) < 0) current = names[0] || null;
    showSources(true);
  });
}

// ---- Who's on stage ----

function instrumentOptions(select, first) {
  select.textContent = '';
  if (first) select.appendChild(T.el('option', {value: ''}, first));
  instruments.forEach(function (c) { select.appendChild(T.el('option', {value: c.id}, c.label)); });
}

function showRoster() {
  var body = T.$('players').querySelector('tbody');
  body.textContent = '';
  (data.band.musicians || []).forEach(function (m) {
    var color = T.el('select', {'aria-label': 'Colour of ' + m.name, onchange: function () {
      T.api('POST', '/api/stage/color', {musician: m.name, color: color.value}).then(function (res) {
        if (!res.ok) T.notice(res.error); else load();
      });
    }});
    // A player without a colour of their own has the one the stage gives them.
    var shown = m.color || (data.colors || {})[m.name] || '';
    COLORS.forEach(function (c) { color.appendChild(T.el('option', {value: c, selected: c === shown}, c)); });
    var hears = m.no_monitor ? 'no monitor' : (m.monitor ? m.monitor.type + (m.monitor.mix ? ' (' + m.monitor.mix + ')' : '') : '');
    body.appendChild(T.el('tr', {'data-name': m.name},
      T.el('td', {dir: 'auto'}, m.name), T.el('td', null, m.role || ''), T.el('td', null, m.sings || 'no mic'),
      T.el('td', null, hears), T.el('td', null, color),
      T.el('td', {class: 'actions'},
        nameButton('Edit ', m.name, '', function () { openEdit(m); }),
        nameButton('Take ', m.name, ' off', function () { removePlayer(m); }))));
  });
}

function addRequest() {
  return {name: T.$('add-name').value, instrument: T.$('add-instrument').value, sings: T.$('add-sings').value,
    voice: T.$('add-voice').value, monitor: T.$('add-monitor').value};
}

function addedWords(a) {
  var rows = ['front', 'middle', 'back'];
  var words = a.sources.map(function (s) { return 'channel ' + s.channel + ': ' + s.name + ' on ' + s.port; });
  var side = a.position.x_m > 0 ? 'stage left' : (a.position.x_m < 0 ? 'stage right' : 'centre');
  var row = a.position.y_m < 2 ? rows[0] : (a.position.y_m < 3.6 ? rows[1] : rows[2]);
  var out = a.musician + ' (' + words.join(', ') + '), ' + row + ' row, ' + side;
  if (a.boost_bus) out += ', also on ' + a.boost_bus;
  return out;
}

function previewAdd() {
  clearTimeout(addTimer);
  addTimer = setTimeout(function () {
    T.api('POST', '/api/stage/player?preview=1', addRequest()).then(function (res) {
      T.setText('add-preview', res.ok ? 'Adds ' + addedWords(res.data.added) : res.error);
    });
  }, 150);
}

function add(ev) {
  ev.preventDefault();
  T.api('POST', '/api/stage/player', addRequest()).then(function (res) {
    if (!res.ok) { T.setText('add-preview', res.error); return; }
    var a = res.data.added;
    T.setText('add-preview', '');
    T.$('add-name').value = '';
    T.notice('Added ' + addedWords(a) + '.', {label: 'Undo', run: function () {
      T.api('POST', '/api/stage/remove', {musician: a.musician}).then(function (r) {
        T.notice(r.ok ? 'Took ' + a.musician + ' off again.' : r.error);
        load();
      });
    }});
    load();
  });
}

function removePlayer(m) {
  T.ask('band-ask', 'Take ' + m.name + ' and their inputs off the band?', [], 'Take them off', {danger: true}).then(function (yes) {
    if (!yes) return;
    T.api('POST', '/api/stage/remove', {musician: m.name}).then(function (res) {
      T.notice(res.ok ? 'Took ' + m.name + ' off the band.' : res.error);
      load();
    });
  });
}

// ---- Editing a player ----

function editRequest() {
  return {musician: editing.name, name: T.$('edit-name').value, sings: T.$('edit-sings').value,
    voice: T.$('edit-voice').value, monitor: T.$('edit-monitor').value};
}

function editedWords(e) {
  var out = [];
  if (e.was) out.push('Renamed from ' + e.was + ' to ' + e.musician);
  (e.renamed || []).forEach(function (r) { out.push(r.from + ' becomes ' + r.to); });
  (e.added || []).forEach(function (s) { out.push('Gets ' + s.name + ' on channel ' + s.channel + ' (' + s.port + ')'); });
  (e.removed || []).forEach(function (s) { out.push('Loses ' + s.name + ' (channel ' + s.channel + ')'); });
  if (e.sings !== undefined) out.push('Their mic is for ' + (e.sings || 'nothing'));
  if (e.voice !== undefined) out.push('Voice: ' + (e.voice || 'not said'));
  if (e.monitor) out.push('Hears: ' + e.monitor + (e.mix ? ' (' + e.mix + ')' : ''));
  if (e.lead !== undefined) out.push(e.lead ? 'The boost lifts ' + e.lead : 'The boost lifts nobody');
  (e.boosted || []).forEach(function (n) { out.push(n + ' joins ' + e.boost_bus); });
  (e.unboosted || []).forEach(function (n) { out.push(n + ' leaves ' + e.boost_bus); });
  return out;
}

// A word the band file holds that the list doesn't offer ("alto") stays a
// choice of its own, chosen, so that saving anything else keeps it.
function keptChoice(id, value) {
  var pick = T.$(id);
  Array.prototype.slice.call(pick.querySelectorAll('option[data-kept]')).forEach(function (o) { o.remove(); });
  var offered = Array.prototype.some.call(pick.options, function (o) { return o.value === value; });
  if (value && !offered) pick.appendChild(T.el('option', {value: value, 'data-kept': ''}, value + ' (as the band file says)'));
}

function openEdit(m) {
  editing = m;
  T.$('edit').hidden = false;
  T.setText('edit-title', 'Edit ' + m.name);
  T.$('edit-name').value = m.name;
  keptChoice('edit-sings', m.sings || '');
  T.$('edit-sings').value = m.sings || '';
  keptChoice('edit-voice', m.voice || '');
  T.$('edit-voice').value = m.voice || '';
  T.$('edit-monitor').value = '';
  T.$('edit-instrument').value = '';
  previewEdit();
  T.$('edit-name').focus();
}

function showEditPreview(lines) {
  var list = T.$('edit-preview');
  list.textContent = '';
  lines.forEach(function (l) { list.appendChild(T.el('li', null, l)); });
}

function previewEdit() {
  T.editOpen('player', editing ? 'an edit of ' + editing.name : '');
  clearTimeout(editTimer);
  editTimer = setTimeout(function () {
    if (!editing || editSaving) return;
    editPreview = T.api('POST', '/api/stage/player/edit?preview=1', editRequest()).then(function (res) {
      if (editSaving) return;
      if (!res.ok) { showEditPreview([res.error]); return; }
      var lines = editedWords(res.data.edited);
      showEditPreview(lines.length ? lines : ['Nothing changes.']);
    });
  }, 150);
}

function sendEdit(body, words) {
  return T.api('POST', '/api/stage/player/edit', body).then(function (res) {
    if (!res.ok) { showEditPreview([res.error]); return null; }
    var e = res.data.edited;
    var said = editedWords(e);
    T.notice((words || 'Saved') + ': ' + (said.length ? said.join('; ') : 'nothing changed') + '.', {label: 'Undo', run: function () {
      sendEdit(e.undo, 'Put back').then(load);
    }});
    return e;
  });
}

function saveEdit(ev) {
  ev.preventDefault();
  if (editSaving) return;
  // Leaving the field for the button asks for one more preview; asked (or
  // answered) after the save, it would be about the player as they were,
  // who may no longer be there.
  clearTimeout(editTimer);
  editSaving = true;
  var instrument = T.$('edit-instrument').value;
  var body = editRequest();
  editPreview.catch(function () {}).then(function () {
    return sendEdit(body);
  }).then(function (e) {
    if (!e) return null;
    if (!instrument) return e;
    return T.api('POST', '/api/stage/instrument', {musician: e.musician, instrument: instrument, sings: e.sings || ''}).then(function (res) {
      if (!res.ok) T.notice(res.error);
      return e;
    });
  }).then(function (e) {
    editSaving = false;
    if (!e) return;
    editing = null;
    T.editOpen('player', '');
    T.$('edit').hidden = true;
    load();
  }, function () { editSaving = false; });
}

// ---- The band source editor ----

function showTabs() {
  var tabs = T.$('tabs');
  tabs.textContent = '';
  var names = (data.band.musicians || []).map(function (m) { return m.name; });
  if (data.band.playback) names.push('Playback');
  names.forEach(function (n) {
    tabs.appendChild(nameButton('', n, '', function () { choose(n); },
      {class: null, role: 'tab', 'aria-selected': n === current ? 'true' : 'false'}));
  });
}

function choose(name) {
  if (name === current) return;
  var go = function () {
    current = name;
    showSources();
  };
  if (!dirty) { go(); return; }
  T.ask('band-leave', 'Leave without saving?', [], 'Leave without saving').then(function (yes) { if (yes) go(); });
}

// reload: the page read the band again (after a change of the roster, a
// save, an undo): a player's sources typed and not saved stay on the form
// as typed, with the version they were read at, so another action's read
// never throws them away; a save of them after the player changed is
// refused as stale, the typing kept until Reload.
function showSources(reload) {
  T.setText('sources-title', data.band.band + ': sources and monitors');
  var problems = data.problems || [];
  T.$('unfinished').hidden = problems.length === 0;
  var list = T.$('unfinished-list');
  list.textContent = '';
  problems.slice(0, 8).forEach(function (p) { list.appendChild(T.el('li', null, p)); });
  showTabs();
  if (reload && dirty && draft && draftOwner === current) {
    showBar();
    return;
  }
  var owner = current ? ownerOf(current) : null;
  draft = owner ? {sources: copy(owner.sources || []), monitor: owner.monitor ? copy(owner.monitor) : null, no_monitor: !!owner.no_monitor} : null;
  draftOwner = current;
  draftVersion = (data.versions || {})[current];
  draftRig = data.rig;
  dirty = false;
  lastCheck = {ok: true, problems: [], conflicts: []};
  drawForm();
  showBar();
}

function field(label, input) { return T.el('label', {class: 'field'}, label + ' ', input); }

function input(value, onchange, attrs) {
  var a = Object.assign({value: value === undefined || value === null ? '' : String(value), oninput: function () { onchange(node.value); changed(); }}, attrs || {});
  var node = T.el('input', a);
  return node;
}

function check(value, onchange, label) {
  var node = T.el('input', {type: 'checkbox', checked: !!value, onchange: function () { onchange(node.checked); changed(); }});
  return T.el('label', {class: 'field'}, node, ' ' + label);
}

function select(options, value, onchange, label) {
  var node = T.el('select', {'aria-label': label, onchange: function () { onchange(node.value); changed(); }});
  options.forEach(function (o) {
    var v = Array.isArray(o) ? o[0] : o, words = Array.isArray(o) ? o[1] : (o || '(none)');
    node.appendChild(T.el('option', {value: v, selected: v === (value || '')}, words));
  });
  return node;
}

// What the engine says of a kind the page doesn't offer (GET
// /api/sourcetypes/kinds/{kind}): the band file's "tom" is a drum's, its
// "xyz" nobody knows, so that source is typed by its name until a kind is
// picked. Asked once per kind.
var kindsSaid = {};

function sayKind(kind, hint) {
  hint.hidden = true;
  hint.textContent = '';
  if (!kind || data.kinds.indexOf(kind) >= 0) return;
  var show = function (said) {
    hint.textContent = said.known ? '' : said.words;
    hint.hidden = said.known;
  };
  if (kindsSaid[kind]) { show(kindsSaid[kind]); return; }
  T.api('GET', '/api/sourcetypes/kinds/' + encodeURIComponent(kind)).then(function (res) {
    if (!res.ok) return;
    kindsSaid[kind] = res.data;
    show(res.data);
  });
}

// The kind as the band file holds it, kept as a choice of its own when the
// list doesn't offer it, so the form shows it and saving keeps it.
function kindField(s, label) {
  /** @type {any[]} */
  var offered = [''].concat(data.kinds);
  if (s.kind && data.kinds.indexOf(s.kind) < 0) offered.push([s.kind, s.kind + ' (as the band file says)']);
  var id = 'kind-said-' + label.replace(/\W+/g, '-').toLowerCase();
  var hint = T.el('p', {class: 'hint', id: id, role: 'status'});
  var pick = select(offered, s.kind, function (v) { s.kind = v; sayKind(v, hint); }, label + ' kind');
  pick.setAttribute('aria-describedby', id);
  sayKind(s.kind, hint);
  return [field('Kind', pick), hint];
}

function sourceCard(s, i) {
  // What the stage worked out for this owner's source of that name: two
  // players may each have one.
  var typed = ((data.typed || {})[current] || {})[s.name];
  var label = 'Source ' + (i + 1);
  var kind = kindField(s, label);
  return T.el('div', {class: 'card form', role: 'group', 'aria-label': label},
    field('Name', input(s.name, function (v) { s.name = v; }, {'aria-label': label + ' name'})),
    kind[0], kind[1],
    field('Socket', input(s.port, function (v) { s.port = v; }, {'aria-label': label + ' socket', placeholder: 'A.3'})),
    field('Channel', input(s.channel || '', function (v) { s.channel = v === '' ? 0 : Number(v); }, {'aria-label': label + ' channel', inputmode: 'numeric'})),
    check(s.phantom, function (v) { s.phantom = v; }, '48V'),
    check(s.stereo, function (v) { s.stereo = v; }, 'Stereo'),
    field('Stand', select([''].concat(data.stands), s.stand, function (v) { s.stand = v; }, label + ' stand')),
    field('Groups', input((s.buses || []).join(', '), function (v) {
      s.buses = v.split(',').map(function (b) { return b.trim(); }).filter(Boolean);
    }, {'aria-label': label + ' groups'})),
    field('Source type', input(s.source_type, function (v) { s.source_type = v; }, {'aria-label': label + ' source type'})),
    typed ? T.el('p', {class: 'hint'}, 'Worked out: ' + typed.type_name) : null,
    nameButton('Remove ', s.name || label, '', function () { draft.sources.splice(i, 1); changed(); drawForm(); }));
}

function monitorValue() {
  if (draft.no_monitor) return 'none';
  return draft.monitor && draft.monitor.type ? draft.monitor.type : '';
}

function drawForm() {
  var form = T.$('form');
  form.textContent = '';
  if (!draft) return;
  draft.sources.forEach(function (s, i) { form.appendChild(sourceCard(s, i)); });
  form.appendChild(T.el('button', {type: 'button', onclick: function () {
    draft.sources.push({name: '', kind: ''});
    changed();
    drawForm();
  }}, isPlayback(current) ? 'Add a channel' : 'Add a source'));
  if (isPlayback(current)) return;
  var mon = draft.monitor || {};
  form.appendChild(T.el('div', {class: 'card form', role: 'group', 'aria-label': 'Monitor'},
    field('Monitor', select(MONITORS, monitorValue(), function (v) {
      draft.no_monitor = v === 'none';
      if (v === '' || v === 'none') { draft.monitor = null; } else { draft.monitor = Object.assign(draft.monitor || {}, {type: v}); }
      drawForm();
    }, 'Monitor')),
    draft.monitor ? field('Mix', input(mon.mix, function (v) { draft.monitor.mix = v; }, {'aria-label': 'Monitor mix'})) : null,
    draft.monitor ? field('Output', input(mon.output, function (v) { draft.monitor.output = v; }, {'aria-label': 'Monitor output'})) : null));
}

function body() {
  return {musician: current, sources: draft.sources, monitor: draft.monitor, no_monitor: draft.no_monitor};
}

function changed() {
  dirty = true;
  showBar();
  clearTimeout(checkTimer);
  checkTimer = setTimeout(runCheck, 400);
}

function runCheck() {
  if (!draft) return;
  T.api('POST', '/api/band/sources?check=1', body()).then(function (res) {
    if (!res.ok) { lastCheck = {ok: false, problems: [res.error], conflicts: []}; } else { lastCheck = res.data; }
    showBar();
  });
}

function showBar() {
  var c = lastCheck || {problems: [], conflicts: []};
  var list = T.$('problems');
  list.textContent = '';
  c.problems.forEach(function (p) { list.appendChild(T.el('li', null, p)); });
  T.$('before-save').hidden = c.problems.length === 0;
  var words;
  if (c.problems.length) {
    words = plural(c.problems.length, 'thing') + ' to fix first';
  } else if (dirty) {
    words = current + "'s changes are ready" + (c.conflicts.length ? ' (' + plural(c.conflicts.length, 'socket conflict') + ')' : '');
  } else {
    words = '';
  }
  T.setText('bar-words', words);
  T.editOpen('sources', dirty && draftOwner ? (isPlayback(draftOwner) ? 'the playback channels' : draftOwner + "'s sources") : '');
  T.$('save').disabled = !dirty || c.problems.length > 0;
  T.$('discard').disabled = !dirty;
}

function save() {
  clearTimeout(checkTimer);
  var who = current;
  // Someone saved this player since the page read it, or Tovanel was
  // switched to a console whose band file is another (a virtual console's
  // copy of the band holds the same player): the edit here is kept on the
  // page until Reload reads the band as it is now.
  T.saveList('/api/band/sources', Object.assign(body(), {rig: draftRig}), draftVersion, function () {
    dirty = false; lastCheck = null; load();
  }).then(function (res) {
    if (res.stale) return;
    if (!res.ok) { lastCheck = {ok: false, problems: [res.error], conflicts: []}; showBar(); return; }
    if (!res.data.saved) { lastCheck = res.data; showBar(); return; }
    dirty = false;
    T.notice(isPlayback(who) ? 'Saved the playback channels' : 'Saved ' + who + "'s sources and monitor");
    load();
  });
}

document.addEventListener('DOMContentLoaded', function () {
  ['sources-title', 'edit-title'].forEach(wrapAnywhere);
  T.$('add').addEventListener('submit', add);
  ['add-name', 'add-instrument', 'add-sings', 'add-voice', 'add-monitor'].forEach(function (id) {
    T.$(id).addEventListener('input', previewAdd);
    T.$(id).addEventListener('change', previewAdd);
  });
  T.$('edit-form').addEventListener('submit', saveEdit);
  T.$('edit-cancel').addEventListener('click', function () { editing = null; T.editOpen('player', ''); T.$('edit').hidden = true; });
  ['edit-name', 'edit-sings', 'edit-voice', 'edit-monitor'].forEach(function (id) {
    T.$(id).addEventListener('input', previewEdit);
    T.$(id).addEventListener('change', previewEdit);
  });
  T.$('save').addEventListener('click', save);
  T.$('discard').addEventListener('click', function () { showSources(); });
  T.api('GET', '/api/stage/instruments').then(function (res) {
    instruments = res.ok ? res.data.instruments : [];
    instrumentOptions(T.$('add-instrument'));
    instrumentOptions(T.$('edit-instrument'), 'Nothing more');
    load();
  });
});
