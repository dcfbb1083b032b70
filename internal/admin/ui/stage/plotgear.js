// The stage plot's gear on the Stage page: the wedges, risers, amps and the
// rest of the band's own gear standing on the plot (the Stage page's view,
// GET /api/stage), each with Edit and Remove, and Add gear, which offers the
// kinds of the gear catalogue (floorgear.json) that stand on a stage plot.
// Every change is one POST /api/stage/plotgear with the version of the gear
// list the page read: a change after another browser's is refused, the
// dialog keeps what was typed, the list is read again, and Save sends it
// again on the list just shown, to the same piece found by its id (ids are
// never given twice: a piece taken off meanwhile is refused, never taken
// for the one added after it). Lengths are shown and typed in the rig's
// unit (the kit's units.js). Names are people's text: they go in as text
// only.
import * as T from '../kit/index.js';

var view = null;     // {gear, version, stage, inputs} as last read
var kinds = null;    // catalogue id → {name, group}, the plot's kinds only
var groups = [];     // [[group id, group name]] in the catalogue's order
var fixtures = [['led-par', 'LED pars'], ['led-bar', 'LED bars'], ['moving-spot', 'Moving spots'],
  ['moving-wash', 'Moving washes'], ['followspot', 'Followspots']];

// The most fixtures a lighting rig holds: the engine's own bound.
var MOST_FIXTURES = 24;

function trimmed(n) { return String(Math.round(n * 10) / 10); }

// A length in the rig's unit, to a tenth as the plot says it.
function tenth(m) { return trimmed(T.inFeet() ? T.shownLength(m) : m) + ' ' + T.unitWord(); }

// Where across the stage a piece stands, as the plot says it.
function side(x) {
  if (x > 0) return tenth(x) + ' stage left';
  if (x < 0) return tenth(-x) + ' stage right';
  return 'center';
}

function whereWords(p) {
  var at = p.position || {};
  return side(at.x_m || 0) + ', ' + tenth(at.y_m || 0) + ' back' + (at.facing ? ', facing ' + trimmed(at.facing) + '°' : '');
}

function kindName(p) { return (kinds && p.item && kinds[p.item] && kinds[p.item].name) || p.kind || p.item || ''; }

function say(text, bad) { T.said('pg-result', text, bad); }

// The band's inputs a piece may stand for, as "<owner>/<source>".
function inputsOf(v) {
  var out = [];
  (v.musicians || []).forEach(function (m) {
    (m.inputs || []).forEach(function (i) { out.push(m.name + '/' + i.name); });
  });
  if (v.playback) (v.playback.inputs || []).forEach(function (i) { out.push('Playback/' + i.name); });
  return out;
}

// ---- The list ----

// What changes the gear is out of sight on a phone whose gate refuses it.
var GEAR_CALL = 'POST /api/stage/plotgear';

function row(p, i) {
  var name = p.name || kindName(p);
  var tr = T.el('tr', {'data-id': p.id || ''},
    T.el('th', {scope: 'row'}, name),
    T.el('td', {'data-label': 'Kind'}, kindName(p)),
    T.el('td', {'data-label': 'Where'}, whereWords(p)),
    T.el('td', {'data-label': 'For'}, p.input || (p.rig ? p.rig.count + ' × ' + fixtureName(p.rig.fixture) : '')),
    T.el('td', {class: 'actions', 'data-call': GEAR_CALL},
      T.el('button', {type: 'button', class: 'quiet', 'aria-label': 'Edit ' + name, onclick: function () { edit(p); }}, 'Edit'),
      T.el('button', {type: 'button', class: 'quiet', 'aria-label': 'Remove ' + name, onclick: function () { remove(p, i); }},
        'Remove')));
  return tr;
}

function fixtureName(id) {
  var f = fixtures.filter(function (x) { return x[0] === id; })[0];
  return f ? f[1] : id;
}

function draw() {
  var gear = view ? view.gear : [];
  var body = T.$('pg-rows');
  body.textContent = '';
  gear.forEach(function (p, i) { body.appendChild(row(p, i)); });
  T.$('pg-table').hidden = !gear.length;
  T.$('pg-empty').hidden = gear.length > 0;
  T.$('pg-add').disabled = !kinds;
}

export function load() {
  return Promise.all([T.api('GET', '/api/stage'), T.lengthUnits()]).then(function (got) {
    var res = got[0];
    T.setText('pg-unit', T.unitName());
    T.$('pg').hidden = !res.ok;
    if (!res.ok) return;
    view = {gear: res.data.equipment || [], version: res.data.gear_version || '', stage: res.data.stage || {},
      inputs: inputsOf(res.data)};
    draw();
  });
}

// ---- Changing one piece ----

// The request for a piece as the fields say; its place and version come
// when it is sent.
function fields(p, adding) {
  var at = (p && p.position) || {};
  var box = T.el('div', {class: 'pg-fields'});
  var what = null;
  if (adding) {
    what = T.el('select', {id: 'pg-item'});
    groups.forEach(function (g) {
      var og = T.el('optgroup', {label: g[1]});
      Object.keys(kinds).forEach(function (id) { if (kinds[id].group === g[0]) og.appendChild(T.el('option', {value: id}, kinds[id].name)); });
      if (og.children.length) what.appendChild(og);
    });
    box.appendChild(T.el('p', {class: 'field'}, T.el('label', {for: 'pg-item'}, 'What'), what));
  }
  var name = T.el('input', {type: 'text', id: 'pg-name', maxlength: '40', autocomplete: 'off', value: (p && p.name) || ''});
  var w = (view && view.stage.width_m) || 0, d = (view && view.stage.depth_m) || 0;
  // In the rig's unit, from the metres kept; a place left as shown is sent
  // as kept, so a change of the name never moves the piece by a rounding.
  // Any value between the bounds: a step would count from the least, which
  // in the other unit is no round number, and refuse lengths the page
  // itself shows (2.44 m, worked out from feet).
  var shownX = String(T.shownLength(at.x_m || 0)), shownY = String(T.shownLength(at.y_m || 0));
  var x = T.el('input', {type: 'number', id: 'pg-x', step: 'any', min: String(T.shownLength(-w / 2)),
    max: String(T.shownLength(w / 2)), value: shownX});
  var y = T.el('input', {type: 'number', id: 'pg-y', step: 'any', min: '0', max: String(T.shownLength(d)), value: shownY});
  var facing = T.el('input', {type: 'number', id: 'pg-facing', step: '5', min: '-180', max: '180', value: String(at.facing || 0)});
  var input = T.el('select', {id: 'pg-input'}, T.el('option', {value: ''}, 'None'));
  ((view && view.inputs) || []).forEach(function (link) {
    input.appendChild(T.el('option', {value: link, selected: !!p && (p.input || '').toLowerCase() === link.toLowerCase()}, link));
  });
  box.append(
    T.el('p', {class: 'field'}, T.el('label', {for: 'pg-name'}, adding ? 'Name (the kind\u2019s when left empty)' : 'Name'), name),
    T.el('p', {class: 'field'}, T.el('label', {for: 'pg-x'}, 'Across (' + T.unitWord() + ', stage left is +)'), x),
    T.el('p', {class: 'field'}, T.el('label', {for: 'pg-y'}, 'Back from the front edge (' + T.unitWord() + ')'), y),
    T.el('p', {class: 'field'}, T.el('label', {for: 'pg-facing'}, 'Facing (degrees, 0 toward the audience)'), facing),
    T.el('p', {class: 'field'}, T.el('label', {for: 'pg-input'}, 'The input it stands for'), input));
  var rig = null;
  if (p && p.rig) {
    var fixture = T.el('select', {id: 'pg-fixture'});
    fixtures.forEach(function (f) { fixture.appendChild(T.el('option', {value: f[0], selected: p.rig.fixture === f[0]}, f[1])); });
    var count = T.el('input', {type: 'number', id: 'pg-count', min: '1', max: String(MOST_FIXTURES), step: '1',
      value: String(p.rig.count || 1)});
    var ctl = T.el('input', {type: 'checkbox', id: 'pg-controller', checked: !!p.rig.controller});
    box.append(T.el('p', {class: 'field'}, T.el('label', {for: 'pg-fixture'}, 'Fixtures'), fixture),
      T.el('p', {class: 'field'}, T.el('label', {for: 'pg-count'}, 'How many'), count),
      T.el('p', {class: 'field switch'}, T.el('label', {for: 'pg-controller'}, ctl, ' With its own controller')));
    rig = function () { return {fixture: fixture.value, count: Math.round(Number(count.value) || 0), controller: ctl.checked}; };
  }
  return {box: box, read: function () {
    var req = {x_m: T.keptLength(x.value, x.value === shownX ? at.x_m || 0 : undefined) || 0,
      y_m: T.keptLength(y.value, y.value === shownY ? at.y_m || 0 : undefined) || 0,
      facing: Number(facing.value) || 0, input: input.value};
    if (name.value.trim()) req.name = name.value;
    if (what) req.item = what.value;
    if (rig) req.rig = rig();
    return req;
  }};
}

// The sheet of one change: Save sends it with the version shown; refused
// as stale, the sheet stays with what was typed and the list is read again.
function sheet(title, p, adding) {
  var body = T.sheet('pg-edit', title, 'plot-dialog');
  var f = fields(p, adding);
  var note = T.el('p', {class: 'problem', id: 'pg-note', role: 'alert'});
  var save = T.el('button', {type: 'submit', id: 'pg-save', 'data-call': GEAR_CALL}, adding ? 'Add it' : 'Save');
  var cancel = T.el('button', {type: 'button', class: 'quiet'}, 'Cancel');
  var form = T.el('form', null, f.box, note, T.el('div', {class: 'plot-buttons'}, cancel, save));
  body.appendChild(form);
  T.editOpen('gear', adding ? 'gear being added to the stage plot' : 'an edit of ' + (p.name || kindName(p)));
  T.$('pg-edit').addEventListener('close', function () { T.editOpen('gear', ''); }, {once: true});
  cancel.addEventListener('click', function () { T.closeSheet('pg-edit'); });
  form.addEventListener('submit', function (e) {
    e.preventDefault();
    var req = Object.assign({op: adding ? 'add' : 'set'}, f.read());
    if (!adding) Object.assign(req, whichOf(p));
    send(req, note).then(function (ok) {
      if (!ok) return;
      T.closeSheet('pg-edit');
      say((adding ? 'Added ' : 'Changed ') + (req.name || (adding ? kinds[req.item].name : p.name || kindName(p))));
    });
  });
}

// Which piece a change is for: its id, which the engine finds it by (and
// refuses once the piece is gone), with its place in the list as last read.
function whichOf(p) {
  var gear = (view && view.gear) || [];
  var at = -1;
  for (var i = 0; i < gear.length; i++) if (p.id ? gear[i].id === p.id : gear[i] === p) at = i;
  return p.id ? {id: p.id, index: at} : {index: at};
}

// Sends one change with the version read; a stale one reads the list again
// and says so in note. Resolves true once the change is made.
function send(req, note) {
  var body = Object.assign({}, req, {version: view.version});
  return T.api('POST', '/api/stage/plotgear', body).then(function (res) {
    if (T.isStale(res)) {
      if (note) note.textContent = res.error + '. The list below is theirs now: Save again to make your change to it.';
      else say(res.error, true);
      load();
      return false;
    }
    if (!res.ok) {
      if (note) note.textContent = res.error;
      else say(res.error, true);
      // A piece taken off meanwhile is gone from the list too.
      load();
      return false;
    }
    load();
    return true;
  });
}

function edit(p) { sheet('Edit ' + (p.name || kindName(p)), p, false); }

function add() { sheet('Add gear to the stage plot', null, true); }

function remove(p, i) {
  var name = p.name || kindName(p);
  T.ask('pg-remove', 'Take ' + name + ' off the stage plot?', ['The band file keeps the rest of the plot as it is.'], 'Remove',
    {danger: true, cls: 'plot-dialog', buttons: 'plot-buttons'}).then(function (yes) {
    if (!yes) return;
    send(Object.assign({op: 'remove'}, whichOf(p))).then(function (ok) { if (ok) say('Took ' + name + ' off the stage plot'); });
  });
}

// The catalogue's kinds that stand on a stage plot.
function loadKinds() {
  return T.fetch('floorgear.json', {credentials: 'same-origin'}).then(function (r) { return r.json(); }).then(function (cat) {
    kinds = {};
    groups = cat.groups || [];
    (cat.items || []).forEach(function (it) {
      if (it.plot || it.both) kinds[it.id] = {name: it.name, group: it.group};
    });
  }, function () { kinds = null; });
}

document.addEventListener('DOMContentLoaded', function () {
  if (!T.$('pg')) return;
  T.$('pg-add').addEventListener('click', add);
  loadKinds().then(function () { if (view) draw(); });
  load();
});
