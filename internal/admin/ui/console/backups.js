// The console backups page: this console's backups apart from other
// consoles' (GET /api/backups), saving one now, restoring one after the
// console is saved as it is, deleting one, the Compare drawer with the
// put-back of only what differs (GET /api/backups/diff, POST
// /api/backups/restore-diff) and the show-load preview of another console's
// backup (GET /api/backups/load). Every name typed on a console goes into
// the page as text.
import * as T from '../kit/index.js';

// The view is read again on a timer: an answer to a read begun before
// the one shown is let go.
var reads = T.redraws();

var MAX_STRIPS = 60;
var MAX_ROWS = 80;

var view = null;        // the last answer of GET /api/backups
var showMode = false;   // learned from a show_mode refusal
var timer = null;

// ---- Words ----

// A count as the page writes counts: 23,041.
function grouped(n) { return Number(n || 0).toLocaleString('en-US'); }
function settings(n) { return grouped(n) + ' setting' + (n === 1 ? '' : 's'); }
function quoted(s) { return '"' + s + '"'; }

// The facts line a backup is listed with (the kit's format.js, shared with Settings).
var facts = T.backupFacts;
// A virtual console's identity less its last word when that has a digit.
function virtualName(id) {
  var words = String(id).trim().split(' ');
  if (words.length > 1 && /\d/.test(words[words.length - 1])) words.pop();
  return words.join(' ');
}
function liveName() { return (view && view.console && view.console.name) || ''; }
function dialogName() { return liveName() || 'the connected console'; }

// ---- Messages ----

// A line under the heading; kind 'bad' or 'ok'; action {label, run}.
function message(text, kind, action, warning) {
  var box = T.$('bk-message');
  box.textContent = '';
  if (!text) return;
  var line = T.el('div', {class: kind || ''}, T.el('span', null, text));
  // A change made all the same: what the console left unsure, beside it.
  var unsure = T.unsure(warning);
  if (unsure) line.appendChild(unsure);
  if (action) line.appendChild(T.el('button', {type: 'button', class: 'small', onclick: action.run}, action.label));
  box.appendChild(line);
}

// A failed answer: its error, with "Try again" repeating the same request
// when the engine says it may work a moment later.
function failed(res, again) {
  if (res.data && res.data.show_mode) { showMode = true; render(); }
  message(res.error, 'bad', res.data && res.data.retry ? {label: 'Try again', run: again} : null);
}

// ---- Dialogs ----

// Asks in the kit's dialog: title, body texts and nodes, the confirming
// button's label and what it runs. opts.gate: a tick box that must be
// ticked first.
function ask(title, body, label, run, opts) {
  T.confirm({id: 'bk-dialog', title: title, lines: body, ok: label, gate: (opts && opts.gate) || '',
    cls: 'bk-dialog', buttons: 'bk-buttons', cancelFirst: true}).then(function (yes) { if (yes) run(); });
}

// The page's sheet (backups.html), with its line under the title and its
// row of buttons.
function drawer(title, sub, body, foot) {
  var b = T.sheet('bk-drawer', title);
  T.setText('bk-drawer-sub', sub || '');
  body.forEach(function (n) { b.appendChild(n); });
  var f = T.$('bk-drawer-foot');
  f.textContent = '';
  (foot || []).forEach(function (n) { f.appendChild(n); });
}
function closeDrawer() { T.closeSheet('bk-drawer'); }

// ---- Actions ----

function save() {
  var field = T.el('input', {id: 'bk-name', type: 'text', maxlength: 80, placeholder: 'e.g. Church, Sunday setup'});
  ask('Save a backup of ' + dialogName(), [
    'Everything on the console except its network and system settings, the cards, the player and the recorder.',
    T.el('div', {class: 'bk-field'}, T.el('label', {for: 'bk-name'}, 'Name'), field),
  ], 'Save', function () { saveNamed(field.value); });
}
function saveNamed(name) {
  message('Saving a backup… this takes a few seconds');
  T.api('POST', '/api/backups', {name: name}).then(function (res) {
    if (!res.ok) return failed(res, function () { saveNamed(name); });
    message('Saved ' + quoted(res.data.name) + ': ' + facts(res.data), 'ok');
    load();
  });
}

function restore(b) {
  var at = new Date(b.time).toLocaleString(undefined, {dateStyle: 'medium', timeStyle: 'short'});
  ask('Restore ' + quoted(b.name) + '?', [
    dialogName() + ' goes back to how it was on ' + at + ': channels, names, sends, mixes and room feeds, effects and the patching.',
    'Changes made since are replaced, including changes made on the console itself or on an iPad. Tovanel saves the console as it is now first, so you can undo this by restoring that.',
    'The sound changes right away. Don\'t do this during a service.',
  ], 'Restore', function () { restoreNow(b, ''); });
}
function restoreNow(b, confirm) {
  message('Restoring… this takes a few seconds');
  var body = {id: b.id};
  if (confirm) body.confirm_console = confirm;
  T.api('POST', '/api/backups/restore', body).then(function (res) {
    if (res.status === 409 && res.data && res.data.other_console) { message(null); return showLoad(b); }
    if (!res.ok) return failed(res, function () { restoreNow(b, confirm); });
    var f = res.data.failed || [];
    if (f.length) {
      message('Restored, but ' + f.length + ' ' + (f.length === 1 ? 'part' : 'parts') + ' didn\'t take: ' + f.slice(0, 3).join('; '), 'bad');
    } else {
      message('Restored ' + quoted(b.name) + '. To undo, restore ' + quoted(res.data.undo.name) + '.', 'ok');
    }
    load();
  });
}

// The previewed show onto the console the preview named.
function loadNow(b, identity) {
  message('Loading… this takes a few seconds');
  T.api('POST', '/api/backups/load', {id: b.id, confirm_console: identity}).then(function (res) {
    if (!res.ok) return failed(res, function () { loadNow(b, identity); });
    var f = res.data.failed || [];
    if (f.length) {
      message('Loaded, but ' + f.length + ' ' + (f.length === 1 ? 'part' : 'parts') + ' didn\'t take: ' + f.slice(0, 3).join('; '), 'bad');
    } else {
      message('Loaded ' + quoted(b.name) + '. To undo, restore ' + quoted(res.data.undo.name) + '.', 'ok');
    }
    load();
  });
}

function remove(b) {
  ask('Delete ' + quoted(b.name) + '?', [
    b.auto ? 'This is the console as it was before Tovanel. Without it, you can\'t put the console back the way you found it.' : 'It can\'t be brought back.',
  ], 'Delete', function () {
    T.api('POST', '/api/backups/delete', {id: b.id}).then(function (res) {
      if (!res.ok) message(res.error, 'bad');
      load();
    });
  });
}

function makeVirtual(b) {
  T.api('POST', '/api/virtual/new', {from: 'backup', backup: b.id, name: ''}).then(function (res) {
    if (!res.ok) return failed(res, function () { makeVirtual(b); });
    message('New virtual WING: ' + res.data.name + (res.data.error ? ' (' + res.data.error + ')' : ''), 'ok');
  });
}

// ---- The show-load preview ----

function showLoad(b) {
  T.api('GET', '/api/backups/load?id=' + encodeURIComponent(b.id)).then(function (res) {
    if (!res.ok) return failed(res, function () { showLoad(b); });
    var d = res.data;
    var live = d.live.name || dialogName();
    var from = d.console_name || b.from || '';
    var body = [T.el('p', null, settings(d.total) + ' on ' + live + ' change to ' + from + '\'s.')];
    d.areas.forEach(function (a) {
      var ex = T.el('ul');
      a.examples.forEach(function (e) { ex.appendChild(T.el('li', null, e)); });
      body.push(T.el('details', null, T.el('summary', null, a.title + ' · ' + a.count), ex));
    });
    var foot = [];
    if (!showMode && d.total > 0) {
      var tick = T.el('input', {type: 'checkbox', id: 'bk-load-gate'});
      var go = T.el('button', {type: 'button', disabled: true, 'data-call': 'POST /api/backups/load', onclick: function () {
        closeDrawer();
        loadNow(b, d.live.identity);
      }}, 'Load');
      tick.addEventListener('change', function () { go.disabled = !tick.checked; });
      foot.push(T.el('label', null, tick, ' Put ' + from + '\'s settings on ' + live), go);
    }
    drawer('Load ' + quoted(d.name), from + ' → ' + live, body, foot);
  });
}

// ---- The Compare drawer ----

function compare(b) {
  T.api('GET', '/api/backups/diff?id=' + encodeURIComponent(b.id)).then(function (res) {
    if (!res.ok) return message(res.error, 'bad', {label: 'Try again', run: function () { compare(b); }});
    message(null);
    showDiff(b, res.data);
  });
}

function showDiff(b, d) {
  var other = d.this_console === false;
  var live = (d.live && d.live.name) || dialogName();
  var sub = other ? live + ' now → ' + d.console_name + '\'s backup' : 'Now → the backup';
  var body = [];
  if (other) {
    body.push(T.el('div', {class: 'card bk-card warn'}, T.el('h3', null, 'From another console: ' + d.console_name),
      T.el('p', null, 'This backup was saved on ' + d.console_name + ', not ' + live + '. Putting any of it back asks you first.')));
  }
  var n = d.differences.length;
  var foot = [];
  if (n === 0) {
    body.push(T.el('h3', null, 'Nothing differs'),
      T.el('p', null, 'The console matches ' + quoted(d.name) + ' in all ' + grouped(d.compared) + ' settings compared.'));
  } else {
    body.push(T.el('p', {id: 'bk-diff-count'}, settings(n) + (n === 1 ? ' differs' : ' differ') + ' from ' + quoted(d.name) + ' (of ' + grouped(d.compared) + ' compared).'));
    var strips = [];
    var byStrip = {};
    d.differences.forEach(function (x) {
      if (!byStrip[x.strip]) { byStrip[x.strip] = []; strips.push(x.strip); }
      byStrip[x.strip].push(x);
    });
    strips.slice(0, MAX_STRIPS).forEach(function (s) {
      var list = byStrip[s];
      var first = (list[0].label || '').split(' ')[0] || s;
      var rows = list.slice(0, MAX_ROWS).map(function (x) {
        return T.el('div', {class: 'bk-diff'}, T.el('code', null, x.path),
          T.el('span', null, String(x.now) + ' → ' + String(x.backup)));
      });
      var det = T.el('details', {'data-strip': s}, T.el('summary', null, first + ' · ' + list.length));
      rows.forEach(function (r) { det.appendChild(r); });
      body.push(det);
    });
    if (strips.length > MAX_STRIPS) body.push(T.el('p', {class: 'hint'}, 'and ' + (strips.length - MAX_STRIPS) + ' more strips'));
    if (!showMode) {
      if (n <= d.max) {
        foot.push(T.el('button', {type: 'button', 'data-call': 'POST /api/backups/restore-diff', onclick: function () { askPutBack(b, d); }},
          'Put back these ' + n));
      }
      foot.push(T.el('button', {type: 'button', class: 'small', 'data-call': other ? 'POST /api/backups/load' : 'POST /api/backups/restore', onclick: function () {
        closeDrawer();
        if (other) showLoad(b); else restore(b);
      }}, 'Restore the whole backup'));
    }
  }
  drawer('Compare with ' + quoted(d.name), sub, body, foot);
}

function askPutBack(b, d) {
  var n = d.differences.length;
  var other = d.this_console === false;
  var live = (d.live && d.live.name) || dialogName();
  var text;
  var gate = null;
  if (other) {
    text = ['These ' + settings(n) + ' on ' + live + ' change to ' + d.console_name + '\'s, a different console\'s' +
      (d.loud > 0 ? '; ' + d.loud + ' of them are levels or mutes' : '') + '. It\'s one step: undo puts them back the way they are now.',
      'The sound changes right away.'];
    gate = 'Put ' + d.console_name + '\'s settings on ' + live;
  } else {
    text = ['Only the settings that differ from ' + quoted(d.name) + ' change. It\'s one step: undo puts them back the way they are now.',
      'The sound changes right away.'];
  }
  var body = {id: d.id};
  if (other) body.confirm_console = d.live.identity;
  ask('Put back ' + settings(n) + '?', text, 'Put back', function () { putBack(b, d, body); }, {gate: gate});
}

function putBack(b, d, body) {
  closeDrawer();
  message('Putting them back…');
  // The engine puts back only the differences the question counted.
  T.applyCounted('/api/backups/restore-diff', body, {changes: d.differences}).then(function (res) {
    if (res.status === 409 && res.data && res.data.other_console) { message(null); return showLoad(b); }
    if (!res.ok) return failed(res, function () { putBack(b, d, body); });
    if (res.data.unchanged) return message('Nothing differs any more', 'ok');
    var entry = res.data.entry;
    message('Put back ' + settings(res.data.restored) + ' from ' + quoted(d.name), 'ok',
      entry ? {label: 'Undo', run: function () { undo(entry); }} : null, res.data.warning);
  });
}

// The put-back's own journal entry, whatever was changed since.
function undo(entry) {
  T.undoChange(entry).then(function (res) {
    if (!res.ok) return message('Couldn\'t undo: ' + res.error, 'bad');
    message('Undone: ' + entry.reason, 'ok');
  });
}

// ---- The list ----

var SHIELD = 'M12 3 4 6v6c0 4.5 3.4 8.3 8 9 4.6-.7 8-4.5 8-9V6z';
var STACK = 'M12 3 2 8l10 5 10-5zM2 13l10 5 10-5M2 17l10 5 10-5';
function icon(d) {
  var svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', '2');
  var p = document.createElementNS('http://www.w3.org/2000/svg', 'path');
  p.setAttribute('d', d);
  svg.appendChild(p);
  return svg;
}

function row(b, compareOnly) {
  var line = facts(b);
  if (b.source && b.source.virtual_of) line += ' · a virtual WING copied from ' + virtualName(b.source.virtual_of);
  else if (!b.this_console && b.from) line += ' · from ' + b.from;
  var controls = T.el('div', {class: 'bk-controls'},
    T.el('button', {type: 'button', class: 'small', onclick: function () { compare(b); }}, 'Compare'));
  if (!compareOnly && !showMode) {
    controls.appendChild(b.this_console
      ? T.el('button', {type: 'button', class: 'small', 'data-call': 'POST /api/backups/restore', onclick: function () { restore(b); }}, 'Restore')
      : T.el('button', {type: 'button', class: 'small', 'data-call': 'POST /api/backups/load', onclick: function () { showLoad(b); }},
        'Load this show…'));
    controls.appendChild(T.el('button', {type: 'button', class: 'small', 'aria-label': 'New virtual WING from ' + b.name,
      title: 'New virtual WING from ' + b.name, onclick: function () { makeVirtual(b); }}, '+'));
    controls.appendChild(T.el('button', {type: 'button', class: 'small danger', 'aria-label': 'Delete ' + b.name,
      title: 'Delete ' + b.name, 'data-call': 'POST /api/backups/delete', onclick: function () { remove(b); }}, '×'));
  }
  return T.el('li', {class: 'bk-row', 'data-id': b.id}, icon(b.auto ? SHIELD : STACK),
    T.el('div', {class: 'bk-what'}, T.el('strong', null, b.name), T.el('span', {class: 'hint'}, line)), controls);
}

function section(title, text, rows, compareOnly) {
  var s = T.el('section', {class: 'bk-section'}, T.el('h3', null, title));
  if (text) s.appendChild(T.el('p', {class: 'hint'}, text));
  if (!rows.length) { s.appendChild(T.el('p', {class: 'empty'}, 'None yet.')); return s; }
  var ul = T.el('ul', {class: 'bk-rows'});
  rows.forEach(function (b) { ul.appendChild(row(b, compareOnly)); });
  s.appendChild(ul);
  return s;
}

function topCard() {
  var c = view.console;
  var first = null;
  view.backups.forEach(function (b) { if (b.id === view.first) first = b; });
  if (!c.identity) {
    return T.el('div', {class: 'card bk-card warn'}, T.el('h3', null, 'Waiting for the console to say which one it is'),
      T.el('p', null, 'Restore stays off until then. Each backup below says which console it came from.'));
  }
  if (first) {
    var act = showMode ? T.el('span', {class: 'badge'}, 'Rack locked')
      : T.el('button', {type: 'button', 'data-call': 'POST /api/backups/restore', onclick: function () { restore(first); }}, 'Restore it');
    return T.el('div', {class: 'card bk-card'}, T.el('h3', null, c.name + ' as it was before Tovanel'),
      T.el('p', null, facts(first) + '. Restore it to put everything back the way it was.'), act);
  }
  return T.el('div', {class: 'card bk-card warn'}, T.el('h3', null, 'No backup of ' + c.name + ' yet'),
    T.el('p', null, 'Tovanel saves one by itself as soon as it reaches the console. You can also save one now.'));
}

function render() {
  if (!view) return;
  var running = T.$('bk-running');
  running.textContent = '';
  running.hidden = !view.running;
  if (view.running) running.appendChild(T.el('p', null, view.running + '…', T.el('br'), 'This takes a few seconds.'));
  T.$('bk-save').disabled = !!view.running;
  var top = T.$('bk-top');
  top.textContent = '';
  top.appendChild(topCard());
  var list = T.$('bk-list');
  list.textContent = '';
  var c = view.console;
  if (!c.identity) {
    list.appendChild(section('All backups', '', view.backups, true));
    return;
  }
  list.appendChild(section('Backups of ' + c.name, '', view.backups.filter(function (b) { return b.this_console; })));
  var others = [];
  var byConsole = {};
  view.backups.forEach(function (b) {
    if (b.this_console) return;
    var key = b.console || '';
    if (!byConsole[key]) { byConsole[key] = []; others.push(key); }
    byConsole[key].push(b);
  });
  others.forEach(function (key) {
    var from = byConsole[key][0].from;
    list.appendChild(section('From another console: ' + from,
      'Saved on ' + from + ', not ' + c.name + '. Compare it with this console, load it after a preview of what changes, or make a virtual WING from it.',
      byConsole[key]));
  });
}

function load() {
  clearTimeout(timer);
  return reads.read(function () { return T.api('GET', '/api/backups'); }).then(function (res) {
    if (!res) return;
    if (!res.ok) {
      view = null;
      var top = T.$('bk-top');
      top.textContent = '';
      T.$('bk-list').textContent = '';
      top.appendChild(T.el('div', {class: 'card bk-card warn'}, T.el('h3', null, 'Backups aren\'t available'), T.el('p', null, res.error)));
      return;
    }
    view = res.data;
    render();
    if (view.running) timer = setTimeout(load, 1500);
  });
}

T.$('bk-save').addEventListener('click', save);
T.$('bk-drawer-close').addEventListener('click', closeDrawer);
load();
