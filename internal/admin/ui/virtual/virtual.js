// The Virtual WINGs page: the stored virtual consoles (/api/virtual), making
// one, renaming, duplicating, deleting and saving one as a backup, and
// switching the engine to one and back (the engine restarts, so the page
// waits for it to come back). Every name is put in as text.
import * as T from '../kit/index.js';

// The view is read again on a timer: an answer to a read begun before
// the one shown is let go.
var reads = T.redraws();

var status = null;
var busy = false;

function message(text, kind) {
  var box = T.$('vw-message');
  box.textContent = text || '';
  box.className = 'vw-message' + (kind ? ' ' + kind : '');
}

function when(t) {
  if (!t) return '';
  var d = new Date(t);
  return isNaN(d.getTime()) ? t : d.toLocaleString([], {dateStyle: 'medium', timeStyle: 'short'});
}

// One question at a time in the kit's dialog: ok(name) runs on OK, with
// the typed name when a name was asked for.
function ask(title, body, okLabel, name, ok) {
  var field = T.el('input', {type: 'text', id: 'vw-dialog-name', autocomplete: 'off', maxlength: 120});
  field.value = name || '';
  var lines = body ? [body] : [];
  if (name !== null) lines.push(T.el('div', {class: 'vw-field'}, T.el('label', {for: 'vw-dialog-name'}, 'Name'), field));
  T.ask('vw-dialog', title, lines, okLabel, {cls: 'vw-dialog', buttons: 'vw-buttons', cancelFirst: true}).then(function (yes) {
    if (yes) ok(field.value);
  });
  if (name !== null) field.focus();
}

function post(path, body, done) {
  if (busy) return;
  busy = true;
  T.api('POST', path, body).then(function (res) {
    busy = false;
    if (!res.ok) { message(res.error, 'error'); return; }
    done(res.data);
  });
}

// After a switch the run restarts: the page comes back once the engine
// answers again.
function restarting(text) {
  message(text, 'ok');
  var tries = 0;
  (function again() {
    setTimeout(function () {
      T.api('GET', 'api/virtual').then(function (res) {
        if (res.ok || ++tries > 120) location.reload();
        else again();
      });
    }, 1000);
  })();
}

// A switch restarts the engine: who it would cut off now is read out
// first, by name, with the mains passing sound; then the band edits this
// browser's other tabs hold unsaved, which after the switch would be typed
// against another band file (owner's, the console switched to).
function switchAsk(title, lines, okLabel, path, body, said, owner) {
  T.cutOffWords().then(function (cut) {
    var edits = T.openEditWords(owner);
    var all = cut.concat(edits, lines, ['Apps and phones lose Tovanel for a few seconds while it restarts.']);
    T.ask('vw-dialog', title, all, okLabel, {cls: 'vw-dialog', buttons: 'vw-buttons', cancelFirst: true,
      danger: cut.length > 0 || edits.length > 0})
      .then(function (yes) {
        if (!yes) return;
        post(path, Object.assign({confirm: true}, body), function (got) {
          // Another page switched back first: nothing restarts.
          if (got && got.restarting === false) { message(got.message, 'ok'); load(); return; }
          restarting(said);
        });
      });
  });
}

// A phone whose gate refuses the switch isn't offered it (data-call).
var SWITCH_CALL = 'POST /api/virtual/switch';
function switchTo(w) {
  switchAsk('Switch to ' + w.name + '?', [], 'Switch to it', 'api/virtual/switch', {id: w.id}, 'Switching to ' + w.name + '…', w.name);
}

function switchBack() {
  var real = status.real || 'the real console';
  var words = T.$('vw-real-answers') ? T.$('vw-real-answers').textContent : '';
  switchAsk('Switch back to ' + real + '?', words ? [words] : [], 'Switch back', 'api/virtual/back', {},
    'Switching back to ' + real + '…', real);
}

function row(w) {
  var facts = [w.model_name, w.source_words, w.device_words, 'saved ' + when(w.modified)].join(' · ');
  var buttons = T.el('div', {class: 'vw-buttons'});
  if (!w.active) buttons.appendChild(T.el('button', {type: 'button', 'data-call': SWITCH_CALL, onclick: function () { switchTo(w); }}, 'Switch to it'));
  buttons.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () {
    ask('Rename ' + w.name, '', 'Rename', w.name, function (name) {
      post('api/virtual/rename', {id: w.id, name: name}, function (got) { message('Renamed to ' + got.name, 'ok'); load(); });
    });
  }}, 'Rename'));
  buttons.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () {
    ask('Duplicate ' + w.name, '', 'Duplicate', 'Copy of ' + w.name, function (name) {
      post('api/virtual/duplicate', {id: w.id, name: name}, function (got) { message('Made ' + got.name, 'ok'); load(); });
    });
  }}, 'Duplicate'));
  buttons.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () {
    message('Saving ' + w.name + ' as a backup…');
    post('api/virtual/backup', {id: w.id, name: ''}, function (got) { message('Saved the backup ' + got.name, 'ok'); });
  }}, 'Save as a backup'));
  if (!w.active) {
    buttons.appendChild(T.el('button', {type: 'button', class: 'small danger', onclick: function () {
      ask('Delete ' + w.name + '?', 'Its console, its setup and its undo history go. This can’t be undone.', 'Delete', null, function () {
        post('api/virtual/delete', {id: w.id}, function () { message('Deleted ' + w.name, 'ok'); load(); });
      });
    }}, 'Delete'));
  }
  return T.el('li', {class: 'vw-row', 'data-id': w.id},
    T.el('strong', null, w.name), w.active ? T.el('span', {class: 'vw-here'}, ' · in use now') : null,
    T.el('p', {class: 'vw-facts hint'}, facts), buttons);
}

// A stored one whose record can't be read: what is wrong, and the one
// thing left to do with it.
function damagedRow(d) {
  var del = T.el('button', {type: 'button', class: 'small danger', onclick: function () {
    ask('Delete ' + d.id + '?', 'Its folder goes with whatever it still holds. This can’t be undone.', 'Delete', null, function () {
      post('api/virtual/delete', {id: d.id}, function () { message('Deleted ' + d.id, 'ok'); load(); });
    });
  }}, 'Delete');
  return T.el('li', {class: 'vw-row', 'data-id': d.id},
    T.el('strong', null, d.id), T.el('span', {class: 'vw-here'}, ' · damaged'),
    T.el('p', {class: 'error'}, d.problem.charAt(0).toUpperCase() + d.problem.slice(1) + '.'),
    T.el('div', {class: 'vw-buttons'}, del));
}

function drawActive() {
  var box = T.$('vw-active');
  box.textContent = '';
  box.hidden = !status.active;
  if (!status.active) return;
  var a = status.active;
  var lines = ['In use since ' + when(status.since)];
  if (status.saved) lines.push('Saved ' + when(status.saved));
  if (status.unsaved) lines.push('Changes not yet saved (every ' + status.save_every_s + ' s)');
  box.appendChild(T.el('h3', null, 'Tovanel is on ' + a.name + ', standing in for ' + status.real));
  box.appendChild(T.el('p', {class: 'hint'}, lines.join(' · ')));
  if (status.save_error) box.appendChild(T.el('p', {class: 'error'}, 'The last save failed: ' + status.save_error));
  box.appendChild(T.el('p', {id: 'vw-real-answers', class: 'hint'}, 'Asking whether ' + status.real + ' answers…'));
  box.appendChild(T.el('div', {class: 'vw-buttons'},
    T.el('button', {type: 'button', id: 'vw-back', 'data-call': 'POST /api/virtual/back', onclick: switchBack}, 'Switch back to ' + status.real + '…')));
  T.api('GET', 'api/virtual/connected').then(function (res) {
    var n = T.$('vw-real-answers');
    if (!n || !res.ok) return;
    n.textContent = res.data.connected ? status.real + ' answers at ' + res.data.host + '.'
      : status.real + ' doesn’t answer' + (res.data.host ? ' at ' + res.data.host : '') + ' now.';
  });
}

function drawPrevious() {
  var box = T.$('vw-previous');
  box.textContent = '';
  var p = status.previous;
  box.hidden = !p;
  if (!p) return;
  var why = status.previous_default ? 'Nobody answered at start-up, so Tovanel connected to the real console.' : 'Tovanel was asked to connect to the real console at start-up.';
  box.appendChild(T.el('p', null, 'Tovanel was on ' + p.name + ' before. ' + why));
  box.appendChild(T.el('div', {class: 'vw-buttons'},
    T.el('button', {type: 'button', 'data-call': SWITCH_CALL, onclick: function () { switchTo(p); }}, 'Switch to it'),
    T.el('button', {type: 'button', class: 'small', onclick: function () {
      post('api/virtual/previous/forget', {}, function () { load(); });
    }}, 'Forget')));
}

function drawBuild(b) {
  var n = T.$('vw-build');
  if (b.running) n.textContent = (b.step || 'Making it') + '… ' + b.paths + ' paths';
  else if (b.error) n.textContent = 'Not made: ' + b.error;
  else if (b.done) n.textContent = 'Made ' + (b.name || 'it') + ' (' + b.paths + ' paths read).';
  else n.textContent = '';
}

function draw() {
  if (!status.available) {
    message(status.reason, 'error');
    T.$('vw-form').hidden = true;
  }
  drawActive();
  drawPrevious();
  var list = T.$('vw-list');
  list.textContent = '';
  var damaged = status.damaged || [];
  if (!status.wings.length && !damaged.length) list.appendChild(T.el('li', {class: 'vw-row hint'}, 'No virtual WINGs yet.'));
  status.wings.forEach(function (w) { list.appendChild(row(w)); });
  damaged.forEach(function (d) { list.appendChild(damagedRow(d)); });
  var models = T.$('vw-model');
  if (!models.options.length) {
    status.models.forEach(function (m) { models.appendChild(T.el('option', {value: m.id}, m.name)); });
  }
  T.$('vw-from-live').disabled = !status.can_copy_live;
  T.$('vw-live-words').textContent = status.can_copy_live ? 'A copy of the live console, ' + status.live_name : 'A copy of the live console (none connected)';
  drawBuild(status.build);
  if (status.build.running) setTimeout(load, 1000);
}

function load() {
  return reads.read(function () { return T.api('GET', 'api/virtual'); }).then(function (res) {
    if (!res) return;
    if (!res.ok) { message(res.error, 'error'); return; }
    status = res.data;
    draw();
  });
}

function loadBackups() {
  T.api('GET', 'api/backups').then(function (res) {
    var sel = T.$('vw-backup');
    sel.textContent = '';
    var list = res.ok && res.data.backups ? res.data.backups : [];
    if (!list.length) sel.appendChild(T.el('option', {value: ''}, 'No backups yet'));
    list.forEach(function (b) { sel.appendChild(T.el('option', {value: b.id}, b.name)); });
    var want = /^#from-backup\/(.+)$/.exec(location.hash);
    if (want) sel.value = decodeURIComponent(want[1]);
  });
}

function from() {
  var c = /** @type {HTMLInputElement} */ (document.querySelector('input[name="vw-from"]:checked'));
  return c ? c.value : 'blank';
}

function showFrom() {
  T.$('vw-backup-box').hidden = from() !== 'backup';
  T.$('vw-blank-box').hidden = from() !== 'blank';
}

function boxes(id) {
  return T.$(id).value.split(',').map(function (s) { return s.trim(); }).filter(Boolean);
}

function make(e) {
  e.preventDefault();
  var body = {from: from(), name: T.$('vw-name').value};
  if (body.from === 'backup') body.backup = T.$('vw-backup').value;
  if (body.from === 'blank') {
    body.model = T.$('vw-model').value;
    var chains = [];
    [['A', 'vw-aes-a'], ['B', 'vw-aes-b'], ['C', 'vw-aes-c']].forEach(function (p) {
      var b = boxes(p[1]);
      if (b.length) chains.push({port: p[0], boxes: b});
    });
    body.devices = {aes50: chains};
  }
  post('api/virtual/new', body, function (got) {
    if (body.from === 'live') message('Copying the live console…');
    else message('Made ' + got.name + (got.error ? ' (' + got.error + ')' : ''), got.error ? 'error' : 'ok');
    T.$('vw-name').value = '';
    load();
  });
}

Array.prototype.forEach.call(document.querySelectorAll('input[name="vw-from"]'), function (r) {
  r.addEventListener('change', showFrom);
});
T.$('vw-form').addEventListener('submit', make);
if (/^#from-backup\//.test(location.hash)) T.$('vw-from-backup').checked = true;
showFrom();
loadBackups();
load().then(function () {
  if (location.hash === '#back' && status && status.active) switchBack();
});
