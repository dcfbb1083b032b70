// The Stage page's source editor: one input of a player (or of the
// playback rig) edited in place with a preview first (POST
// /api/stage/source/edit?preview=1), saved with the console following when
// asked (the preview's token goes back as expect), and put back with Undo
// (POST /api/stage/source/edit/undo); a Put back refused once the band file
// is back leaves the console's change, undone as Recent changes undoes it
// (POST /api/changes/undo). Its groups come from GET
// /api/stage/sourcegroups, and its own console colour is set or given back
// to its type with POST /api/stage/source/color, by its owner and name.
import * as T from '../kit/index.js';

var COLORS = ['gray blue', 'medium blue', 'dark blue', 'turquoise', 'green', 'olive green', 'yellow', 'brown',
  'red', 'coral', 'magenta', 'purple', 'orange', 'light blue', 'salmon', 'teal', 'dark gray', 'light gray'];

var main = T.$('main');
// Only a page with the part to draw in starts it.
if (main) start(main);

function start(main) {
  function labelled(text, input) { return T.el('label', null, text + ' ', input); }

  var pick = T.el('select', {id: 'se-source', 'aria-label': 'Source to edit'});
  var name = T.el('input', {id: 'se-name', type: 'text', maxlength: '24'});
  var port = T.el('input', {id: 'se-port', type: 'text', maxlength: '16', placeholder: 'LCL.13'});
  var stereo = T.el('input', {id: 'se-stereo', type: 'checkbox'});
  var iem = T.el('input', {id: 'se-iem', type: 'checkbox'});
  var channel = T.el('input', {id: 'se-channel', type: 'number', min: '0', max: '40'});
  var right = T.el('select', {id: 'se-right'},
    T.el('option', {value: 'free'}, 'Free it'), T.el('option', {value: 'keep'}, 'Keep it as a source of its own'));
  var rightName = T.el('input', {id: 'se-right-name', type: 'text', maxlength: '24'});
  var rightBox = T.el('p', {id: 'se-right-box', hidden: true}, T.el('span', {id: 'se-right-words'}), ' ',
    labelled('The other input:', right), ' ', labelled('named', rightName));
  var consoleToo = T.el('input', {id: 'se-console', type: 'checkbox'});
  var groups = T.el('fieldset', {id: 'se-groups'}, T.el('legend', null, 'Groups'));
  var color = T.el('select', {id: 'se-color', 'aria-label': 'Console color'},
    T.el('option', {value: ''}, 'Its type\'s color'));
  COLORS.forEach(function (c, i) { color.appendChild(T.el('option', {value: String(i + 1)}, c)); });
  var lit = T.el('input', {id: 'se-lit', type: 'checkbox'});
  var result = T.el('div', {id: 'se-result', role: 'status'});
  var form = T.el('form', {id: 'se-form', hidden: true},
    T.el('p', null, labelled('Name', name), ' ', labelled('Socket', port), ' ',
      T.el('label', null, stereo, ' Stereo'), ' ', T.el('label', null, iem, ' In-ears only'), ' ',
      labelled('Channel', channel)),
    rightBox, groups,
    T.el('p', null, T.el('label', null, consoleToo, ' Also set up the console'), ' ',
      T.el('button', {type: 'button', id: 'se-preview', onclick: function () { send(true); }}, 'Preview'), ' ',
      T.el('button', {type: 'submit', id: 'se-save', class: 'primary'}, 'Save')),
    T.el('p', null, color, ' ', T.el('label', null, lit, ' Lit'), ' ',
      T.el('button', {type: 'button', id: 'se-set-color', onclick: setColor}, 'Set color')));
  main.appendChild(T.el('section', {class: 'panel', id: 'source-edit', 'aria-labelledby': 'se-title',
    'data-call': 'POST /api/stage/source/edit'},
    T.el('div', {class: 'panel-head'}, T.el('h2', {id: 'se-title'}, 'Edit a source')),
    T.el('p', null, pick, ' ', T.el('button', {type: 'button', id: 'se-open', onclick: open}, 'Edit')),
    form, result));

  var current = null;  // {musician, source, before, token, rig: the band file it was read from}
  var undo = null;

  function chosen() {
    try { return JSON.parse(pick.value); } catch (e) { return null; }
  }

  // Every input of the band on the Stage page, by its owner; show: the
  // owner and name to pick (the one picked before when not given), so a
  // source renamed or put back stays the one picked.
  function listSources(show) {
    return T.api('GET', '/api/stage').then(function (res) {
      if (!res.ok) return;
      var keep = show ? JSON.stringify(show) : pick.value;
      pick.textContent = '';
      var all = res.data.musicians.filter(function (m) { return !m.nobody; });
      if (res.data.playback) all.push(res.data.playback);
      all.forEach(function (m) {
        var owner = m === res.data.playback ? 'Playback' : m.name;
        m.inputs.forEach(function (input) {
          var value = JSON.stringify([owner, input.name]);
          pick.appendChild(T.el('option', {value: value, selected: value === keep}, owner + ' · ' + input.name));
        });
      });
    });
  }

  function showGroups(buses) {
    return T.api('GET', '/api/stage/sourcegroups').then(function (res) {
      groups.textContent = '';
      groups.appendChild(T.el('legend', null, 'Groups'));
      var names = [];
      (res.ok ? res.data.groups : []).forEach(function (g) { names.push({name: g.name, label: g.label, on: g.on_console}); });
      buses.forEach(function (b) {
        var known = names.some(function (n) { return n.name.toLowerCase() === b.toLowerCase(); });
        if (!known) names.push({name: b, label: b, on: false});
      });
      names.forEach(function (g) {
        var on = buses.some(function (b) { return b.toLowerCase() === g.name.toLowerCase(); });
        groups.appendChild(T.el('label', null, T.el('input', {type: 'checkbox', value: g.name, checked: on}),
          ' ' + g.label + (g.on ? '' : ' (not on the console yet)')));
      });
    });
  }

  function open() {
    var c = chosen();
    if (!c) return;
    undo = null;
    result.textContent = '';
    read(c[0], c[1]).then(function (res) {
      if (!res.ok) { T.notice(res.error); return; }
      return fill(c[0], res.data.edited.before, res.data.rig);
    });
  }

  // The source as the band file holds it now, read as a preview of no edit.
  function read(musician, source) {
    return T.api('POST', '/api/stage/source/edit?preview=1', {musician: musician, source: source});
  }

  function fill(musician, s, rig) {
    current = {musician: musician, source: s.name, before: s, token: '', rig: rig};
    T.editOpen('source', '');
    name.value = s.name;
    port.value = s.port || '';
    stereo.checked = !!s.stereo;
    iem.checked = !!s.iem_only;
    channel.value = String(s.channel || 0);
    color.value = s.console_color ? String(s.console_color.color) : '';
    lit.checked = !!(s.console_color && s.console_color.lit);
    rightName.value = '';
    right.value = 'free';
    rightBox.hidden = true;
    form.hidden = false;
    return showGroups(s.buses || []);
  }

  function request() {
    var fields = JSON.parse(JSON.stringify(current.before));
    fields.channel = Number(channel.value) || 0;
    fields.buses = Array.prototype.filter.call(groups.querySelectorAll('input[type=checkbox]'),
      function (b) { return b.checked; }).map(function (b) { return b.value; });
    var body = {musician: current.musician, source: current.source, name: name.value, stereo: stereo.checked,
      port: port.value, iem_only: iem.checked, console: consoleToo.checked, fields: fields, rig: current.rig};
    if (!rightBox.hidden) {
      body.right = right.value;
      if (rightName.value.trim()) body.right_name = rightName.value;
    }
    return body;
  }

  function list(items) {
    var ul = T.el('ul');
    (items || []).forEach(function (t) { ul.appendChild(T.el('li', null, t)); });
    return ul;
  }

  var db = T.levelWords;

  // warning: what the console left unsure of a saved edit's console
  // change, said under Saved: the edit is made all the same.
  function showPlan(plan, saved, warning) {
    result.textContent = '';
    current.token = plan.token;
    if (plan.right) {
      T.setText('se-right-words', plan.right.words + ':');
      if (!rightName.value) rightName.value = plan.right.name;
      rightBox.hidden = false;
    }
    result.appendChild(T.el('h3', null, saved ? 'Saved' : 'What changes'));
    var unsure = saved ? T.unsure(warning) : null;
    if (unsure) result.appendChild(T.el('p', {id: 'se-warning'}, unsure));
    result.appendChild(T.el('div', {id: 'se-lines'}, list(plan.lines)));
    if (plan.notes) result.appendChild(T.el('div', {class: 'hint', id: 'se-notes'}, list(plan.notes)));
    if (plan.console.length) {
      result.appendChild(T.el('h3', null, 'On the console'));
      result.appendChild(T.el('div', {id: 'se-console-lines'}, list(plan.console)));
    }
    if (plan.console_note) result.appendChild(T.el('p', {class: 'hint', id: 'se-console-note'}, plan.console_note));
    if (plan.sides) result.appendChild(T.el('p', {class: 'hint'}, plan.sides));
    if (plan.levels.length) {
      var body = T.el('tbody');
      plan.levels.forEach(function (l) {
        body.appendChild(T.el('tr', null, T.el('td', null, (l.new ? l.new + ': ' : '') + l.where),
          T.el('td', null, db(l.before_db)), T.el('td', null, db(l.after_db)), T.el('td', null, db(l.delta_db))));
      });
      result.appendChild(T.el('table', {id: 'se-levels'}, T.el('thead', null, T.el('tr', null,
        T.el('th', {scope: 'col'}, 'Where'), T.el('th', {scope: 'col'}, 'Before'), T.el('th', {scope: 'col'}, 'After'),
        T.el('th', {scope: 'col'}, 'Change'))), body));
    }
    if (plan.conflicts.length) {
      result.appendChild(T.el('p', {class: 'hint'}, 'Shared sockets: ' + plan.conflicts.map(function (c) {
        return c.words;
      }).join(', ')));
    }
    if (saved && plan.undo) {
      undo = plan.undo;
      result.appendChild(T.el('button', {type: 'button', id: 'se-undo', onclick: putBack}, 'Undo'));
    }
  }

  function send(preview) {
    if (!current) return;
    var path = '/api/stage/source/edit' + (preview ? '?preview=1' : '');
    // Once a preview was shown, what goes is what it showed: the engine
    // answers a stale one with the edit as it would be now.
    var sent = current.token ? T.applyPlan(path, request(), current.token, {fresh: 'edited'}) : T.api('POST', path, request());
    sent.then(function (res) {
      if (res.status === 409 && res.data && res.data.changed) {
        showPlan(res.data.edited, false);
        T.notice(res.error);
        return;
      }
      if (!res.ok) { T.notice(res.error); return; }
      T.notice(null);
      showPlan(res.data.edited, !preview, res.data.warning);
      if (!preview) {
        current.source = res.data.edited.after.name;
        current.before = res.data.edited.after;
        current.token = '';
        T.editOpen('source', '');
        listSources([current.musician, current.source]);
      }
    });
  }

  function putBack() {
    if (!undo) return;
    var sent = undo;
    T.api('POST', '/api/stage/source/edit/undo', sent).then(function (res) {
      if (!res.ok) { T.notice(res.error); return refused(sent); }
      undo = null;
      result.textContent = '';
      // Undone on the console but not confirmed: said beside it.
      result.appendChild(T.el('p', {id: 'se-undone'}, 'Put back as it was.', T.unsure(res.data.warning)));
      form.hidden = true;
      current = null;
      T.editOpen('source', '');
      listSources([sent.musician, sent.before.name]);
    });
  }

  // A refused Put back may still have put the band file back, the console
  // keeping the edit (the refusal says which holds what): what the band
  // file holds now decides the Undo left. While the edit stands there,
  // Put back still takes all of it back; once the source is as it was, or
  // gone, only the console's change is left, undone as Recent changes
  // undoes it, and the form shows the source as the band file holds it.
  function refused(sent) {
    var stands = {stands: true, source: null, rig: ''};
    var as = function (res) { return res.ok ? {stands: false, source: res.data.edited.before, rig: res.data.rig} : null; };
    return read(sent.musician, sent.before.name).then(function (res) {
      var was = as(res);
      if (was && JSON.stringify(was.source) === JSON.stringify(sent.before)) return was;
      if (sent.name === sent.before.name) return was ? stands : null;
      return read(sent.musician, sent.name).then(function (again) { return as(again) ? stands : null; });
    }).then(function (now) {
      if ((now && now.stands) || undo !== sent) return;
      var held = now && now.source;
      undo = null;
      var again = T.$('se-undo');
      if (again) again.remove();
      if (sent.entry) {
        result.appendChild(T.el('p', {id: 'se-console-left'}, 'The console still has the edit. ',
          T.el('button', {type: 'button', id: 'se-undo', onclick: function () { consoleBack(sent.entry); }}, 'Undo')));
      }
      if (!held) return;
      return fill(sent.musician, held, now.rig).then(function () {
        return listSources([sent.musician, held.name]);
      });
    });
  }

  function consoleBack(entry) {
    T.undoChange({id: entry}).then(function (res) {
      if (!res.ok) { T.notice(res.error); return; }
      T.notice(null);
      T.setText('se-console-left', '');
      T.$('se-console-left').appendChild(T.el('span', {id: 'se-undone'}, 'The console is put back too.',
        T.unsure(res.data && res.data.warning)));
    });
  }

  function setColor() {
    if (!current) return;
    var c = color.value ? {color: Number(color.value), lit: lit.checked} : null;
    // Two players may each have a source of that name: the owner picks it.
    var who = {musician: current.musician, source: current.source};
    T.api('POST', '/api/stage/source/color', {musician: who.musician, source: who.source, color: c}).then(function (res) {
      if (!res.ok) { T.notice(res.error); return; }
      var was = res.data.was;
      result.textContent = '';
      result.appendChild(T.el('p', {id: 'se-color-done'}, c ? 'Its color is ' + COLORS[c.color - 1] + (c.lit ? ', lit' : '') + '.'
        : 'It takes its type\'s color again.', ' ',
        T.el('button', {type: 'button', onclick: function () {
          T.api('POST', '/api/stage/source/color', {musician: who.musician, source: who.source, color: was}).then(function (r) {
            if (!r.ok) T.notice(r.error);
            else T.setText('se-color-done', 'Its color is back as it was.');
          });
        }}, 'Undo')));
    });
  }

  form.addEventListener('submit', function (e) { e.preventDefault(); send(false); });
  // Its colour is set by its own button, there and then.
  form.addEventListener('input', function (e) {
    if (current && e.target !== color && e.target !== lit) T.editOpen('source', current.source + ' of ' + current.musician);
  });
  listSources();
}
