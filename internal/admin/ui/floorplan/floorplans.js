// The floorplan library: every floorplan with the one in use marked (GET
// /api/floorplans), and adding, renaming, copying, deleting with a short
// undo, the default for new gigs, choosing the one to use (with one undo),
// downloading one and importing a floorplan file as a new one; below, the
// saved versions and files of the floorplan in use (planfiles.js).
import * as T from '../kit/index.js';
import * as planfiles from './planfiles.js';

var undoTimer = null;
var files = null;
var view = null;

function problem(text) {
  T.setText('add-problem', text || '');
  T.$('add-problem').hidden = !text;
}

// Runs one change and shows the list again; a refusal is shown as it came.
function change(path, body) {
  return T.api('POST', path, body).then(function (res) {
    if (!res.ok) {
      T.notice(res.error);
      return null;
    }
    T.notice(null);
    return load().then(function () { return res.data; });
  });
}

function plural(n, one, many) { return n + ' ' + (n === 1 ? one : many); }

function plan(row) {
  var bits = [];
  if (row.photo) bits.push('photo');
  else if (row.drawn) bits.push('drawn');
  if (row.gear) bits.push(plural(row.gear, 'gear item', 'gear items'));
  if (row.boxes) bits.push(plural(row.boxes, 'stage box', 'stage boxes'));
  if (row.tunings) bits.push(plural(row.tunings, 'tuning', 'tunings'));
  return bits.join(' · ') || 'empty';
}

function usedBy(row) {
  var who = (row.used_by || []).map(function (g) { return g.label || g.key; });
  (row.consoles || []).forEach(function (c) { who.push(c + ' (its default)'); });
  return who.join(', ');
}

function renameForm(row, cell) {
  var input = T.el('input', {value: row.name, maxlength: 80, 'aria-label': 'New name for ' + row.name, autocomplete: 'off'});
  var form = T.el('form', {class: 'form', onsubmit: function (ev) {
    ev.preventDefault();
    change('/api/floorplans/rename', {id: row.id, name: input.value});
  }}, input, T.el('button', {type: 'submit'}, 'Save name'),
    T.el('button', {type: 'button', class: 'quiet', onclick: function () { load(); }}, 'Cancel'));
  cell.textContent = '';
  cell.appendChild(form);
  input.focus();
}

function remove(row) {
  T.api('POST', '/api/floorplans/delete', {id: row.id}).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    load();
    var gigs = res.data.gigs.length ? ' ' + plural(res.data.gigs.length, 'gig', 'gigs') + ' had chosen it.' : '';
    T.notice('Deleted ' + row.name + '.' + gigs, {label: 'Put it back', run: function () {
      clearTimeout(undoTimer);
      change('/api/floorplans/restore', {id: row.id});
    }});
    clearTimeout(undoTimer);
    undoTimer = setTimeout(function () { T.notice(null); }, res.data.undo_seconds * 1000);
  });
}

function actions(row) {
  var nameCell = null;
  var buttons = T.el('div', {class: 'tools'},
    T.el('button', {type: 'button', class: 'quiet', 'aria-label': 'Rename ' + row.name,
      onclick: function () { renameForm(row, nameCell()); }}, 'Rename'),
    T.el('button', {type: 'button', class: 'quiet', 'aria-label': 'Copy ' + row.name,
      onclick: function () { change('/api/floorplans/duplicate', {id: row.id, name: ''}); }}, 'Copy'),
    row.default ? null : T.el('button', {type: 'button', class: 'quiet', 'aria-label': 'Make default, ' + row.name,
      onclick: function () { change('/api/floorplans/default', {id: row.id, console: false}); }}, 'Make default'),
    row.in_use ? null : T.el('button', {type: 'button', class: 'quiet', 'aria-label': 'Use ' + row.name,
      onclick: function () { askUse(row.id, row.name); }}, 'Use'),
    T.el('button', {type: 'button', class: 'quiet', 'aria-label': 'Export ' + row.name,
      onclick: function () { exportRow(row); }}, 'Export'),
    row.in_use ? null : T.el('button', {type: 'button', class: 'quiet', 'aria-label': 'Delete ' + row.name,
      onclick: function () { remove(row); }}, 'Delete'));
  return {node: buttons, bind: function (f) { nameCell = f; }};
}

function exportRow(row) {
  T.fetch(T.apiPath('/api/floorplans/export?id=' + encodeURIComponent(row.id)), {credentials: 'same-origin'}).then(function (res) {
    return res.text().then(function (text) {
      if (res.ok) { planfiles.planFileSave(text, planfiles.planFileDownloadName(res, 'floorplan')); return; }
      var error = text.trim();
      try { error = JSON.parse(text).error || error; } catch (e) { /* plain text */ }
      T.notice(error);
    });
  });
}

// Switching: a look first (the gig and the console it would be for), then
// the switch, whose undo record the notice keeps.
function askUse(id, name) {
  T.api('POST', '/api/floorplans/use', {id: id, preview: true}).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    var gig = res.data.gig, con = res.data.console;
    T.setText('use-name', name);
    T.$('use-gig-box').hidden = !gig;
    T.$('use-gig').checked = !!gig;
    T.setText('use-gig-label', gig ? 'For ' + gig.label : '');
    T.$('use-console-box').hidden = !con;
    T.$('use-console').checked = false;
    T.setText('use-console-label', con ? 'Make it the default of ' + con.name : '');
    T.$('use-default').checked = false;
    var panel = T.$('use');
    panel.dataset.id = id;
    panel.dataset.name = name;
    panel.hidden = false;
  });
}

function use(ev) {
  ev.preventDefault();
  var panel = T.$('use');
  var name = panel.dataset.name;
  T.api('POST', '/api/floorplans/use', {
    id: panel.dataset.id, for_gig: T.$('use-gig').checked, default_new: T.$('use-default').checked,
    default_console: T.$('use-console').checked
  }).then(function (res) {
    panel.hidden = true;
    if (!res.ok) { T.notice(res.error); return; }
    var undo = res.data.undo;
    load();
    T.notice('Now using ' + name + (res.data.gig.label ? ' for ' + res.data.gig.label : '') + '.', {label: 'Undo', run: function () {
      T.api('POST', '/api/floorplans/use/undo', {undo: undo}).then(function (r) {
        T.notice(r.ok ? 'Put back.' : r.error);
        load();
      });
    }});
  });
}

// A floorplan file becomes a new floorplan: read here first, looked at by
// the engine, then taken in once confirmed.
function importFile(input) {
  var f = input.files && input.files[0];
  input.value = '';
  if (!f) return;
  var look = T.$('import-look');
  f.text().then(function (text) {
    var file = null;
    try { file = JSON.parse(text); } catch (e) { file = null; }
    if (!file || typeof file !== 'object' || Array.isArray(file)) {
      problem("That file isn't a floorplan exported from Tovanel");
      return;
    }
    T.api('POST', '/api/floorplans/import', {file: file, apply: false}).then(function (res) {
      if (!res.ok) { problem(res.error); return; }
      problem(null);
      var d = res.data, bits = [plural(d.items, 'gear item', 'gear items')];
      if (d.photo) bits.push('a photo');
      if (d.scale) bits.push('a scale');
      look.textContent = '';
      look.appendChild(T.el('p', null, 'Import as ', T.el('strong', null, d.name), ' (' + bits.join(', ') + ')?'));
      look.appendChild(T.el('div', {class: 'tools'},
        T.el('button', {type: 'button', onclick: function () {
          look.hidden = true;
          T.api('POST', '/api/floorplans/import', {file: file, apply: true, name: d.name}).then(function (r) {
            if (!r.ok) { problem(r.error); return; }
            T.notice('Imported ' + r.data.venue.name + '.');
            load();
          });
        }}, 'Import'),
        T.el('button', {type: 'button', class: 'quiet', onclick: function () { look.hidden = true; }}, 'Cancel')));
      look.hidden = false;
    });
  });
}

function render(data) {
  view = data;
  var body = document.querySelector('#floorplans tbody');
  body.textContent = '';
  view.floorplans.forEach(function (row) {
    var name = T.el('td', {'data-f': 'name'}, T.el('span', {class: 'fp-name'}, row.name),
      row.in_use ? T.el('span', {class: 'tag'}, 'in use') : null,
      row.default ? T.el('span', {class: 'tag'}, 'default') : null);
    var act = actions(row);
    act.bind(function () { return name; });
    body.appendChild(T.el('tr', {'data-id': row.id}, name,
      T.el('td', {'data-f': 'plan'}, plan(row)),
      T.el('td', {'data-f': 'used'}, usedBy(row)),
      T.el('td', {'data-f': 'updated'}, T.time(row.updated || row.created)),
      T.el('td', {class: 'actions'}, act.node)));
  });
  T.setText('count', String(view.floorplans.length));
  T.$('empty').hidden = view.floorplans.length > 0;

  var box = T.$('suggest');
  box.textContent = '';
  if (view.suggest) {
    var s = view.suggest;
    var why = {gig: (view.gig ? view.gig.label : 'this gig') + ' chose it', console: 'the connected console keeps it as its own', default: 'it is the default for new gigs'};
    box.appendChild(T.el('p', null, 'Suggested: ', T.el('strong', null, s.name), ' (' + (why[s.why] || s.why) + '). ',
      T.el('button', {type: 'button', onclick: function () { askUse(s.id, s.name); }}, 'Use it')));
  }
  box.hidden = !view.suggest;
}

function load() {
  return T.api('GET', '/api/floorplans').then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    render(res.data);
    if (files) files.reload();
  });
}

T.$('add').addEventListener('submit', function (ev) {
  ev.preventDefault();
  var input = T.$('add-name');
  T.api('POST', '/api/floorplans', {name: input.value}).then(function (res) {
    if (!res.ok) { problem(res.error); return; }
    problem(null);
    input.value = '';
    load();
  });
});

T.$('use-form').addEventListener('submit', use);
T.$('use-cancel').addEventListener('click', function () { T.$('use').hidden = true; });
T.$('import-pick').addEventListener('click', function () { T.$('import-file').click(); });
T.$('import-file').addEventListener('change', function () { importFile(T.$('import-file')); });

load().then(function () {
  files = planfiles.planFiles(T.$('pf'), 'floorplan', {changed: load});
});
