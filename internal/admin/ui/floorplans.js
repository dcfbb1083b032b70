// The floorplan library: every floorplan with the one in use marked (GET
// /api/floorplans), and adding, renaming, copying, deleting with a short
// undo, and the default for new gigs.
(function (T) {
  'use strict';

  var undoTimer = null;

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
      row.default ? null : T.el('button', {type: 'button', class: 'quiet', 'aria-label': 'Make ' + row.name + ' the default',
        onclick: function () { change('/api/floorplans/default', {id: row.id, console: false}); }}, 'Make default'),
      row.in_use ? null : T.el('button', {type: 'button', class: 'quiet', 'aria-label': 'Delete ' + row.name,
        onclick: function () { remove(row); }}, 'Delete'));
    return {node: buttons, bind: function (f) { nameCell = f; }};
  }

  function render(view) {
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
        T.el('td', null, act.node)));
    });
    T.setText('count', String(view.floorplans.length));
    T.$('empty').hidden = view.floorplans.length > 0;

    var box = T.$('suggest');
    box.textContent = '';
    if (view.suggest) {
      var why = {gig: 'this gig chose it', console: 'the connected console keeps it as its own', default: 'it is the default for new gigs'};
      box.appendChild(T.el('p', null, 'Suggested: ', T.el('strong', null, view.suggest.name), ' (' + (why[view.suggest.why] || view.suggest.why) + ').'));
    }
    box.hidden = !view.suggest;
  }

  function load() {
    return T.api('GET', '/api/floorplans').then(function (res) {
      if (!res.ok) { T.notice(res.error); return; }
      render(res.data);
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

  load();
})(window.Tovanel = window.Tovanel || {});
