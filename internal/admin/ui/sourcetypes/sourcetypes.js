// The Source types page: every type in board order with its console colour
// (GET /api/sourcetypes), a type added or edited whole (POST
// /api/sourcetypes), moved up or down (POST /api/sourcetypes/order, with an
// undo that sends the order from before), the order a strip move changed
// put back (POST /api/sourcetypes/order/undo), built-in types put back
// (POST /api/sourcetypes/reset), the user's own deleted (DELETE
// /api/sourcetypes/{id}) and the treatment editor's level calculator (POST
// /api/sourcetypes/level). Without a store to save to, the list is shown
// and nothing can be changed.
import * as T from '../kit/index.js';

var view = null;     // the last answer of GET /api/sourcetypes
var editing = null;  // the type the editor holds: a copy, so presets and the rest go back as they came

// What the three-way parts of a treatment can be: absent leaves the
// channel's own setting alone, which is not the same as switched off.
var PART_MODES = [['', 'Leave alone'], ['off', 'Off'], ['on', 'On']];
var EQ_MODES = [['', 'Leave alone'], ['set', 'Set']];
// Starting values for a part the type did not set.
var START = {lc: 80, hc: 18000, eq: [[100, 0, 1], [500, 0, 1], [2000, 0, 1], [8000, 0, 1]],
  comp: {threshold_db: -20, ratio: 3, makeup_db: 0}};

function fillOptions(select, options) {
  select.textContent = '';
  options.forEach(function (o) { select.appendChild(T.el('option', {value: o[0]}, o[1])); });
}
fillOptions(T.$('sty-lc-mode'), PART_MODES);
fillOptions(T.$('sty-hc-mode'), PART_MODES);
fillOptions(T.$('sty-comp-mode'), PART_MODES);
fillOptions(T.$('sty-eq-mode'), EQ_MODES);

function signed(db) {
  var n = Number(db) || 0;
  if (n === 0) return '0 dB';
  return (n > 0 ? '+' : '−') + Math.abs(n).toFixed(1) + ' dB';
}

function swatch(color) {
  var c = view && view.colors[(color && color.color) - 1];
  if (!c) return T.el('span', {class: 'hint'}, '–');
  // Through the element's style object: the page's policy refuses style attributes.
  var chip = T.el('span', {class: 'swatch', 'aria-hidden': 'true'});
  chip.style.cssText = 'display:inline-block;width:1.1rem;height:1.1rem;border-radius:3px;vertical-align:middle';
  chip.style.backgroundColor = c.hex;
  return T.el('span', {title: c.name + (color.lit ? ', lit' : '')}, chip, ' ' + c.name);
}

// A failed request says why on the page; nothing is dropped quietly.
function failed(res) {
  T.notice(res.error);
}

function done(text, undo) {
  var box = T.$('sty-done');
  box.textContent = '';
  if (!text) return;
  box.appendChild(T.el('span', null, text));
  if (undo) box.appendChild(T.el('button', {type: 'button', class: 'small', onclick: undo}, 'Undo'));
}

function ids() { return view.types.map(function (t) { return t.id; }); }

// ---- The list ----

function rowNode(t, i) {
  var can = view.can_save;
  var last = i === view.types.length - 1;
  var tags = [];
  if (t.builtin) tags.push(T.el('span', {class: 'tag'}, t.changed ? 'built in, changed' : 'built in'));
  var actions = T.el('td', {class: 'actions'},
    T.el('button', {type: 'button', class: 'small', 'aria-label': 'Move ' + t.name + ' up', disabled: !can || i === 0,
      'data-call': 'POST /api/sourcetypes/order',
      onclick: function () { move(i, -1); }}, '↑'),
    T.el('button', {type: 'button', class: 'small', 'aria-label': 'Move ' + t.name + ' down', disabled: !can || last,
      'data-call': 'POST /api/sourcetypes/order',
      onclick: function () { move(i, 1); }}, '↓'),
    T.el('button', {type: 'button', class: 'small', 'aria-label': (can ? 'Edit ' : 'Look at ') + t.name,
      onclick: function () { openEditor(t); }}, can ? 'Edit' : 'Look'),
    t.builtin && t.changed ? T.el('button', {type: 'button', class: 'small', 'aria-label': 'Put back ' + t.name,
      disabled: !can, 'data-call': 'POST /api/sourcetypes/reset', onclick: function () { reset(t); }}, 'Put back') : null,
    !t.builtin ? T.el('button', {type: 'button', class: 'small danger', 'aria-label': 'Delete ' + t.name,
      disabled: !can, 'data-call': 'DELETE /api/sourcetypes/' + encodeURIComponent(t.id), onclick: function () { remove(t); }}, 'Delete') : null);
  return T.el('tr', {'data-id': t.id},
    T.el('td', {class: 'num'}, String(t.order)),
    T.el('td', null, swatch(t.color)),
    T.el('td', null, T.el('strong', null, t.name), tags[0] || null, t.about ? T.el('div', {class: 'hint'}, t.about) : null),
    T.el('td', null, t.group || ''),
    T.el('td', {class: 'num'}, signed(t.level_db)),
    actions);
}

function showOrderChange(oc) {
  var box = T.$('sty-order-change');
  box.hidden = !oc;
  if (!oc) return;
  T.setText('sty-oc-words', 'The board order was changed at ' + T.time(oc.at) + (oc.why ? ': ' + oc.why + '.' : '.'));
  T.setText('sty-oc-before', oc.before && oc.before.length ? 'Before that it was: ' + oc.before.join(', ') + '.'
    : 'None of the types it had are left.');
  T.$('sty-oc-undo').disabled = !view.can_save;
}

function show(v) {
  view = v;
  T.$('sty-readonly').hidden = v.can_save;
  T.$('sty-add').disabled = !v.can_save;
  T.$('sty-reset-all').disabled = !v.can_save;
  T.$('sty-save').disabled = !v.can_save;
  var body = T.$('sty-list');
  body.textContent = '';
  v.types.forEach(function (t, i) { body.appendChild(rowNode(t, i)); });
  showOrderChange(v.order_change);
  fillChoices();
}

function load() {
  return T.api('GET', '/api/sourcetypes').then(function (res) {
    if (!res.ok) { failed(res); return; }
    show(res.data);
  });
}

// ---- Board order ----

function sendOrder(order, then) {
  return T.saveList('/api/sourcetypes/order', {ids: order}, view && view.order_version, load).then(function (res) {
    if (res.stale) return;
    if (!res.ok) { failed(res); return; }
    T.notice(null);
    show(res.data);
    then();
  });
}

function move(i, by) {
  var before = ids();
  var order = before.slice();
  var id = order.splice(i, 1)[0];
  order.splice(i + by, 0, id);
  var name = view.types[i].name;
  sendOrder(order, function () {
    done(name + ' moved ' + (by < 0 ? 'up' : 'down') + '.', function () {
      sendOrder(before, function () { done('The order is back as it was.'); });
    });
  });
}

T.$('sty-oc-undo').addEventListener('click', function () {
  // The route reads no body, but a POST goes with a JSON content type.
  T.api('POST', '/api/sourcetypes/order/undo', {}).then(function (res) {
    if (!res.ok) { failed(res); return; }
    T.notice(null);
    show(res.data);
    done('The board order is back as it was before that change.');
  });
});

// ---- Put back and delete ----

function sendReset(id, words) {
  T.api('POST', '/api/sourcetypes/reset', {id: id}).then(function (res) {
    if (!res.ok) { failed(res); return; }
    T.notice(null);
    show(res.data);
    done(words);
  });
}

function reset(t) {
  T.ask('sty-ask', 'Put ' + t.name + ' back as Tovanel ships it?', [], 'Put it back').then(function (yes) {
    if (yes) sendReset(t.id, t.name + ' is back as Tovanel ships it.');
  });
}

T.$('sty-reset-all').addEventListener('click', function () {
  T.ask('sty-ask', 'Put every one of Tovanel’s own types back as shipped, in their order?', ['Your own types stay, after them.'],
    'Put them back').then(function (yes) {
    if (yes) sendReset('', 'Tovanel’s own types are back as shipped.');
  });
});

function remove(t) {
  T.ask('sty-ask', 'Delete ' + t.name + '?', [], 'Delete', {danger: true}).then(function (yes) {
    if (!yes) return;
    T.api('DELETE', '/api/sourcetypes/' + encodeURIComponent(t.id)).then(function (res) {
      if (!res.ok) { failed(res); return; }
      T.notice(null);
      if (editing && editing.id === t.id) closeEditor();
      done(t.name + ' is deleted.');
      load();
    });
  });
}

// ---- The editor ----

function fillChoices() {
  var group = T.$('sty-group');
  var keep = group.value;
  fillOptions(group, [['', 'None']].concat(view.groups.map(function (g) { return [g, g]; })));
  group.value = keep;
  var color = T.$('sty-color');
  keep = color.value;
  fillOptions(color, view.colors.map(function (c) { return [String(c.color), c.name]; }));
  color.value = keep || '1';
  var bands = T.$('sty-eq-bands');
  if (bands.childElementCount !== view.eq_bands) {
    bands.textContent = '';
    for (var n = 1; n <= view.eq_bands; n++) {
      bands.appendChild(T.el('div', {class: 'eq-band'}, 'Band ' + n + ' ',
        T.el('input', {id: 'sty-eq' + n + '-hz', type: 'number', step: 'any', size: '6', 'aria-label': 'Band ' + n + ' frequency'}), ' Hz ',
        T.el('input', {id: 'sty-eq' + n + '-gain', type: 'number', step: 'any', size: '4', 'aria-label': 'Band ' + n + ' gain'}), ' dB Q ',
        T.el('input', {id: 'sty-eq' + n + '-q', type: 'number', step: 'any', size: '4', 'aria-label': 'Band ' + n + ' width (Q)'})));
    }
  }
}

function showSwatch() {
  var box = T.$('sty-swatch');
  box.textContent = '';
  box.appendChild(swatch({color: Number(T.$('sty-color').value), lit: T.$('sty-lit').checked}));
}
T.$('sty-color').addEventListener('change', showSwatch);
T.$('sty-lit').addEventListener('change', showSwatch);

function num(id) {
  var v = T.$(id).value;
  return v === '' ? 0 : Number(v);
}

function modeOf(part) { return part ? (part.on ? 'on' : 'off') : ''; }

function showTreatment(tr) {
  tr = tr || {};
  T.$('sty-lc-mode').value = modeOf(tr.low_cut);
  T.$('sty-lc-hz').value = tr.low_cut ? tr.low_cut.hz : START.lc;
  T.$('sty-hc-mode').value = modeOf(tr.high_cut);
  T.$('sty-hc-hz').value = tr.high_cut ? tr.high_cut.hz : START.hc;
  var eq = tr.eq && tr.eq.length ? tr.eq : null;
  T.$('sty-eq-mode').value = eq ? 'set' : '';
  for (var n = 1; n <= view.eq_bands; n++) {
    var b = eq && eq[n - 1] ? [eq[n - 1].hz, eq[n - 1].gain_db, eq[n - 1].q] : (START.eq[n - 1] || [1000, 0, 1]);
    T.$('sty-eq' + n + '-hz').value = b[0];
    T.$('sty-eq' + n + '-gain').value = b[1];
    T.$('sty-eq' + n + '-q').value = b[2];
  }
  var c = tr.comp || START.comp;
  T.$('sty-comp-mode').value = modeOf(tr.comp);
  T.$('sty-comp-threshold').value = c.threshold_db;
  T.$('sty-comp-ratio').value = c.ratio;
  T.$('sty-comp-makeup').value = c.makeup_db || 0;
}

function readTreatment() {
  var tr = {};
  var lc = T.$('sty-lc-mode').value, hc = T.$('sty-hc-mode').value, comp = T.$('sty-comp-mode').value;
  if (lc) tr.low_cut = {on: lc === 'on', hz: num('sty-lc-hz')};
  if (hc) tr.high_cut = {on: hc === 'on', hz: num('sty-hc-hz')};
  if (T.$('sty-eq-mode').value === 'set') {
    tr.eq = [];
    for (var n = 1; n <= view.eq_bands; n++) {
      tr.eq.push({hz: num('sty-eq' + n + '-hz'), gain_db: num('sty-eq' + n + '-gain'), q: num('sty-eq' + n + '-q')});
    }
  }
  if (comp) {
    tr.comp = {on: comp === 'on', threshold_db: num('sty-comp-threshold'), ratio: num('sty-comp-ratio'),
      makeup_db: num('sty-comp-makeup')};
  }
  return tr;
}

function formError(text) {
  var p = T.$('sty-form-error');
  p.textContent = text || '';
  p.hidden = !text;
}

function openEditor(t) {
  editing = t ? JSON.parse(JSON.stringify(t)) : {id: '', presets: []};
  T.setText('sty-edit-title', t ? (view.can_save ? 'Edit ' + t.name : t.name) : 'New source type');
  T.$('sty-name').value = editing.name || '';
  T.$('sty-group').value = editing.group || '';
  T.$('sty-about').value = editing.about || '';
  T.$('sty-color').value = String(editing.color && editing.color.color ? editing.color.color : 1);
  T.$('sty-lit').checked = !!(editing.color && editing.color.lit);
  T.$('sty-crest').value = t ? (editing.crest_db || 0) : 12;
  showTreatment(editing.treatment);
  var presets = (editing.presets || []).length;
  T.setText('sty-presets', presets ? presets + (presets === 1 ? ' preset' : ' presets') + ' kept as they are.' : '');
  T.setText('sty-level', t ? 'Level change: ' + signed(editing.level_db) : '');
  showSwatch();
  formError(null);
  T.$('sty-editor').hidden = false;
  T.$('sty-name').focus();
}

function closeEditor() {
  editing = null;
  T.$('sty-editor').hidden = true;
}

T.$('sty-add').addEventListener('click', function () { openEditor(null); });
T.$('sty-cancel').addEventListener('click', closeEditor);

function level(balance) {
  var body = {treatment: readTreatment(), crest_db: num('sty-crest'), balance: balance};
  T.api('POST', '/api/sourcetypes/level', body).then(function (res) {
    if (!res.ok) { formError(res.error); return; }
    formError(null);
    if (balance) showTreatment(res.data.treatment);
    T.setText('sty-level', 'Level change: ' + signed(res.data.level_db));
  });
}
T.$('sty-level-go').addEventListener('click', function () { level(false); });
T.$('sty-balance').addEventListener('click', function () { level(true); });

T.$('sty-form').addEventListener('submit', function (ev) {
  ev.preventDefault();
  if (!editing || !view.can_save) return;
  var t = Object.assign({}, editing, {
    name: T.$('sty-name').value,
    group: T.$('sty-group').value,
    about: T.$('sty-about').value,
    color: {color: Number(T.$('sty-color').value), lit: T.$('sty-lit').checked},
    crest_db: num('sty-crest'),
    treatment: readTreatment(),
  });
  T.api('POST', '/api/sourcetypes', t).then(function (res) {
    if (!res.ok) { formError(res.error); return; }
    var saved = res.data.type;
    closeEditor();
    done(saved.name + ' is saved.');
    load();
  });
});

load();
