// The Macros page: the cue list read from GET /api/macros every 2 s (0.4 s
// while a macro plays or a recording runs), the recording and next bars
// (GO and Back are on the live page the next bar links to),
// the macro cards in cue-list order with their menus, drag to reorder and
// shortcut keys, the detail drawer and the review after Stop. Macro names
// and recorded words are people's text: they go into the page as text only.
// A card is drawn again only when what it shows changed, and nothing is
// drawn while a card is dragged.
import * as T from '../kit/index.js';
import * as core from './core.js';

var COLORS = ['sky', 'emerald', 'amber', 'rose', 'violet', 'slate'];
var COLOR_VALUES = {sky: '#38bdf8', emerald: '#34d399', amber: '#fbbf24', rose: '#fb7185', violet: '#a78bfa', slate: '#94a3b8'};

var reads = T.redraws();
var view = null;
var drawn = {};        // card id → the JSON text it was drawn from
var dragging = null;   // the id of the card being dragged
var pending = false;   // a view came while dragging
var openMenu = '';     // the id of the card whose menu is open
var reviewed = false;  // a draft waiting at the first read was offered once
var timer = null;
var lock = T.moves(); // the lock switch as clicked outranks a view asked before its answer

// ---- Words ----

var plural = core.plural;
var valueWords = core.valueWords;

function playWords(m) {
  if (m.style === 'timed') return 'plays back moves';
  if (m.fade_ms > 0) return 'fades ' + (m.fade_ms / 1000).toFixed(1) + ' s';
  return 'jumps';
}

function clock(ms) {
  var s = Math.max(0, Math.floor(ms / 1000));
  var sec = s % 60;
  return Math.floor(s / 60) + ':' + (sec < 10 ? '0' : '') + sec;
}

function byId(id) {
  var list = (view && view.macros) || [];
  for (var i = 0; i < list.length; i++) if (list[i].id === id) return list[i];
  return null;
}

// ---- The result line ----

function say(text, bad, undo, warning) {
  var box = T.$('mc-result');
  box.textContent = '';
  box.classList.toggle('bad', !!bad);
  if (!text) return;
  box.appendChild(T.el('span', null, bad ? T.refusal(text) : text));
  var w = bad ? null : T.unsure(warning);
  if (w) box.appendChild(w);
  if (undo) box.appendChild(T.el('button', {type: 'button', class: 'small', onclick: undoLatest}, 'Undo'));
}

function undoLatest() { core.undoLatest(runner); }

// What a run says, and the read after it.
var runner = {say: say, reload: function () { return load(); }};

// ---- Running ----

function runMacro(m) { return core.runMacro(m, runner); }

// ---- The menu's actions ----

function post(path, body, done) {
  return T.api('POST', path, body || {}).then(function (res) {
    if (!res.ok) say(res.error, true);
    else if (done) done(res.data);
    load();
    return res;
  });
}

function move(m, by) {
  var ids = view.macros.map(function (x) { return x.id; });
  var i = ids.indexOf(m.id);
  var j = i + by;
  if (i < 0 || j < 0 || j >= ids.length) return;
  ids.splice(i, 1);
  ids.splice(j, 0, m.id);
  post('/api/macros/order', {ids: ids, was: view.macros.map(function (x) { return x.id; })});
}

function resetMacro(m) {
  T.ask('mc-reset', 'Reset "' + m.name + '"?', ['Puts back the ' + plural(m.params, 'setting') +
    ' this macro changes to how they were before it was recorded. One undo reverses it.'], 'Reset',
  {cls: 'mc-dialog', buttons: 'mc-buttons'}).then(function (yes) {
    if (!yes) return;
    post('/api/macros/' + encodeURIComponent(m.id) + '/reset', {}, function (d) {
      // Made: what the console or the disk left unsure is said beside it.
      say('Reset ' + m.name, false, true, d && d.warning);
    });
  });
}

function deleteMacro(m) {
  T.ask('mc-delete', 'Delete "' + m.name + '"?', ["The macro is removed from the panel. The console isn't changed."], 'Delete',
    {cls: 'mc-dialog', buttons: 'mc-buttons', danger: true}).then(function (yes) {
    if (yes) post('/api/macros/' + encodeURIComponent(m.id) + '/delete');
  });
}

// The fields a save and an edit share, filled from m.
function metaFields(prefix, m) {
  var name = T.el('input', {type: 'text', id: prefix + '-name', maxlength: '40', autocomplete: 'off', value: m.name || ''});
  var color = T.el('select', {id: prefix + '-color'});
  COLORS.forEach(function (c) { color.appendChild(T.el('option', {value: c, selected: (m.color || 'sky') === c}, c)); });
  var key = T.el('input', {type: 'text', id: prefix + '-key', maxlength: '1', autocomplete: 'off', value: (m.shortcut || '').toUpperCase()});
  var style = T.el('select', {id: prefix + '-style'},
    T.el('option', {value: 'snap', selected: m.style !== 'timed'}, 'Jump to the result'),
    T.el('option', {value: 'timed', selected: m.style === 'timed'}, 'Play back the moves'));
  var fade = T.el('input', {type: 'number', id: prefix + '-fade', min: '0', max: '60', step: '0.5', value: String((m.fade_ms || 0) / 1000)});
  var fadeBox = T.el('label', null, 'Fade (seconds)', fade);
  function shape() { fadeBox.hidden = style.value !== 'snap'; }
  style.addEventListener('change', shape);
  shape();
  var box = T.el('div', {class: 'mc-fields'},
    T.el('label', null, 'Name', name), T.el('label', null, 'Color', color),
    T.el('label', null, 'Keyboard shortcut', key), T.el('label', null, 'How it plays', style), fadeBox);
  return {box: box, read: function () {
    var snap = style.value === 'snap';
    return {name: name.value.trim(), color: color.value, shortcut: key.value.trim().toLowerCase(), style: style.value,
      fade_ms: snap ? Math.round((Number(fade.value) || 0) * 1000) : 0};
  }};
}

function editMacro(m) {
  // Saved with the version the edit was opened at: an edit made on another
  // screen since is refused and said, and this one stays in the sheet.
  var version = ((view && view.versions) || {})[m.id];
  var body = T.sheet('mc-edit', 'Edit "' + m.name + '"', 'mc-dialog');
  var fields = metaFields('mc-edit', m);
  var note = T.el('p', {class: 'mc-say', role: 'alert'});
  var save = T.el('button', {type: 'button'}, 'Save');
  var cancel = T.el('button', {type: 'button', class: 'quiet'}, 'Cancel');
  body.append(fields.box, note, T.el('div', {class: 'mc-buttons'}, save, cancel));
  cancel.addEventListener('click', function () { T.closeSheet('mc-edit'); });
  save.addEventListener('click', function () {
    var meta = fields.read();
    if (!meta.name) { note.textContent = 'Give the macro a name'; return; }
    T.saveList('/api/macros/' + encodeURIComponent(m.id) + '/update', meta, version, load).then(function (res) {
      if (!res.ok) { note.textContent = res.error; return; }
      T.closeSheet('mc-edit');
      load();
    });
  });
}

// ---- The detail drawer ----

function detail(m) {
  var body = T.sheet('mc-detail', m.name, 'mc-dialog');
  body.appendChild(T.el('p', {class: 'hint'}, 'Loading…'));
  T.api('GET', '/api/macros/' + encodeURIComponent(m.id)).then(function (res) {
    body.textContent = '';
    if (!res.ok) { body.appendChild(T.el('p', {class: 'mc-say'}, res.error)); return; }
    var d = res.data;
    if (d.summary) body.appendChild(T.el('p', null, d.summary));
    if (d.loud) body.appendChild(T.el('p', {class: 'mc-loud'}, T.el('strong', null, 'Loud'), ' It ' + d.loud + '.'));
    body.appendChild(T.el('p', {class: 'hint'}, 'Running it changes these settings from what they are now to the recorded values. Reset puts back the values from before the recording.'));
    var rows = T.el('ul', {class: 'mc-rows'});
    (d.changes || []).forEach(function (c) {
      rows.appendChild(T.el('li', null, c.words || ((c.label || c.path) + ': ' + valueWords(c.now) + ' → ' + valueWords(c.after))));
    });
    body.appendChild(rows);
    var run = T.el('button', {type: 'button'}, 'Run it');
    run.addEventListener('click', function () { T.closeSheet('mc-detail'); runMacro(m); });
    body.appendChild(T.el('div', {class: 'mc-buttons'}, run));
  });
}

// ---- Recording and the review after Stop ----

function record() { post('/api/macros/record'); }

function stop() {
  T.api('POST', '/api/macros/stop', {}).then(function (res) {
    if (!res.ok) { say(res.error, true); load(); return; }
    review(res.data);
    load();
  });
}

function askDiscard() {
  var dlg = T.openDialog('mc-discard', 'mc-discard-no');
  return new Promise(function (resolve) {
    function done(yes) {
      T.$('mc-discard-yes').onclick = null;
      T.$('mc-discard-no').onclick = null;
      dlg.removeEventListener('close', closed);
      T.closeDialog('mc-discard');
      resolve(yes);
    }
    function closed() { done(false); }
    T.$('mc-discard-yes').onclick = function () { done(true); };
    T.$('mc-discard-no').onclick = function () { done(false); };
    dlg.addEventListener('close', closed);
  });
}

function review(draft) {
  var params = draft.params || [];
  if (!params.length) {
    T.api('POST', '/api/macros/discard', {}).then(function () { load(); });
    var empty = T.sheet('mc-review', 'Nothing was recorded', 'mc-dialog');
    var ok = T.el('button', {type: 'button'}, 'OK');
    ok.addEventListener('click', function () { T.closeSheet('mc-review'); });
    empty.append(T.el('p', null, "No settings changed between Record and Stop (changes that were put back don't count)."),
      T.el('div', {class: 'mc-buttons'}, ok));
    return;
  }
  var body = T.sheet('mc-review', 'Save the recording', 'mc-dialog');
  var secs = ((draft.duration_ms || 0) / 1000).toFixed(1);
  var intro = plural(params.length, 'setting') + ' changed in ' + secs + " s. Untick any you don't want in the macro.";
  if (draft.complete === false) intro += " Some early changes had already dropped out of Tovanel's change history.";
  body.appendChild(T.el('p', null, intro));
  var rows = T.el('ul', {class: 'mc-rows'});
  var ticks = [];
  params.forEach(function (p, i) {
    var tick = T.el('input', {type: 'checkbox', role: 'switch', id: 'mc-param-' + i, checked: true});
    ticks.push({tick: tick, path: p.path});
    var facts = [plural(p.steps || 0, 'step'), p.by === 'desk' ? 'at the desk' : p.by].filter(Boolean).join(' · ');
    // Without words, the setting's label or path says which it is.
    var what = p.words || ((p.label || p.path) + ': ' + valueWords(p.before) + ' → ' + valueWords(p.after));
    rows.appendChild(T.el('li', null, T.el('label', {for: tick.id}, tick,
      T.el('span', null, what, T.el('span', {class: 'hint'}, facts)))));
  });
  body.appendChild(rows);
  var fields = metaFields('mc-save', {style: 'snap'});
  var note = T.el('p', {class: 'mc-say', role: 'alert'});
  var save = T.el('button', {type: 'button'}, 'Save macro');
  var cancel = T.el('button', {type: 'button', class: 'quiet'}, 'Cancel');
  body.append(fields.box, note, T.el('div', {class: 'mc-buttons'}, save, cancel));
  save.addEventListener('click', function () {
    var meta = fields.read();
    if (!meta.name) { note.textContent = 'Give the macro a name'; return; }
    meta.exclude = ticks.filter(function (t) { return !t.tick.checked; }).map(function (t) { return t.path; });
    T.api('POST', '/api/macros/save', meta).then(function (res) {
      if (!res.ok) { note.textContent = res.error; return; }
      T.closeSheet('mc-review');
      load();
    });
  });
  cancel.addEventListener('click', function () {
    T.closeSheet('mc-review');
    askDiscard().then(function (yes) {
      if (yes) post('/api/macros/discard');
      else review(draft);
    });
  });
}

// ---- Drawing ----

function cardFacts(m, i) {
  // Its place too: the menu's moves and a drop read it.
  return {m: m, at: i, last: view.macros.length - 1, next: i === view.next, locked: view.locked, open: openMenu === m.id,
    ago: T.ago(m.last_run)};
}

function card(m, i) {
  var facts = cardFacts(m, i);
  var li = T.el('li', {class: 'mc-card', 'data-id': m.id, draggable: view.locked ? null : 'true'});
  li.style.setProperty('--mc-color', COLOR_VALUES[m.color] || COLOR_VALUES.sky);
  var badges = T.el('span', {class: 'mc-badges'},
    facts.next ? T.el('span', {class: 'badge ok'}, 'next') : null,
    m.loud ? T.el('span', {class: 'badge bad'}, 'loud') : null);
  var run = T.el('button', {type: 'button', class: 'mc-run'},
    T.el('span', {class: 'mc-name'}, m.name, m.shortcut ? T.el('kbd', null, m.shortcut.toUpperCase()) : null),
    m.summary ? T.el('span', {class: 'mc-summary'}, m.summary) : null,
    badges,
    T.el('span', {class: 'mc-facts'}, (facts.ago ? 'ran ' + facts.ago : 'not run yet') + ' · ' + playWords(m)));
  run.addEventListener('click', function () { runMacro(m); });
  var info = T.el('button', {type: 'button', class: 'quiet small', 'aria-label': 'About ' + m.name}, 'i');
  info.addEventListener('click', function () { detail(m); });
  var corner = T.el('div', {class: 'mc-corner'}, info);
  li.append(run, corner);
  if (!view.locked) {
    var menuId = 'mc-menu-' + m.id;
    var more = T.el('button', {type: 'button', class: 'quiet small', 'aria-label': 'Menu for ' + m.name,
      'aria-expanded': facts.open ? 'true' : 'false', 'aria-controls': menuId}, '⋯');
    more.addEventListener('click', function () { toggleMenu(m.id); });
    corner.appendChild(more);
    if (facts.open) {
      var item = function (words, fn, disabled) {
        var b = T.el('button', {type: 'button', disabled: !!disabled}, words);
        b.addEventListener('click', function () { openMenu = ''; drawCards(true); fn(); });
        return b;
      };
      var last = view.macros.length - 1;
      li.appendChild(T.el('div', {class: 'mc-menu', id: menuId},
        item('Go next', function () { post('/api/macros/' + encodeURIComponent(m.id) + '/next'); }),
        item('Reset', function () { resetMacro(m); }),
        item('Edit', function () { editMacro(m); }),
        item('Move earlier', function () { move(m, -1); }, i === 0),
        item('Move later', function () { move(m, 1); }, i === last),
        item('Delete', function () { deleteMacro(m); })));
    }
    li.addEventListener('dragstart', function (e) {
      dragging = m.id;
      li.classList.add('mc-dragging');
      if (e.dataTransfer) { e.dataTransfer.effectAllowed = 'move'; e.dataTransfer.setData('text/plain', m.id); }
    });
    li.addEventListener('dragend', function () {
      dragging = null;
      li.classList.remove('mc-dragging');
      if (pending) { pending = false; draw(); }
    });
    li.addEventListener('dragover', function (e) {
      if (!dragging || dragging === m.id) return;
      e.preventDefault();
      li.classList.add('mc-over');
    });
    li.addEventListener('dragleave', function () { li.classList.remove('mc-over'); });
    li.addEventListener('drop', function (e) {
      e.preventDefault();
      li.classList.remove('mc-over');
      var from = dragging;
      if (!from || from === m.id) return;
      // The dragged card takes the place of the one it is dropped on.
      var all = view.macros.map(function (x) { return x.id; });
      var later = all.indexOf(from) < all.indexOf(m.id);
      var ids = all.filter(function (x) { return x !== from; });
      ids.splice(ids.indexOf(m.id) + (later ? 1 : 0), 0, from);
      post('/api/macros/order', {ids: ids, was: all});
    });
  }
  drawn[m.id] = JSON.stringify(facts);
  return li;
}

function toggleMenu(id) {
  openMenu = openMenu === id ? '' : id;
  drawCards(true);
  if (openMenu) {
    var first = /** @type {any} */ (document.querySelector('#mc-menu-' + CSS.escape(id) + ' button:not(:disabled)'));
    if (first) first.focus();
  }
}

// The cards in cue-list order, each drawn again only when it changed.
function drawCards(force) {
  var grid = T.$('mc-grid');
  var list = view.macros || [];
  var have = {};
  Array.prototype.forEach.call(grid.children, function (li) { have[li.getAttribute('data-id')] = li; });
  var keep = {};
  list.forEach(function (m, i) {
    var old = have[m.id];
    var same = old && !force && drawn[m.id] === JSON.stringify(cardFacts(m, i));
    var li = same ? old : card(m, i);
    if (old && !same) {
      var focus = document.activeElement && old.contains(document.activeElement) ? document.activeElement.getAttribute('aria-label') || 'run' : '';
      old.replaceWith(li);
      if (focus) {
        var again = focus === 'run' ? li.querySelector('.mc-run') : li.querySelector('[aria-label="' + CSS.escape(focus) + '"]');
        if (again) again.focus();
      }
    }
    keep[m.id] = true;
    var at = grid.children[i];
    if (at !== li) grid.insertBefore(li, at || null);
  });
  Array.prototype.slice.call(grid.children).forEach(function (li) {
    if (!keep[li.getAttribute('data-id')]) li.remove();
  });
}

function drawBars() {
  var rec = view.recording;
  T.$('mc-record').hidden = !!(view.locked || rec);
  if (lock.shows(view.lockAsOf)) T.$('mc-lock').checked = !!view.locked;
  // A phone may lock the rack, never unlock it (the switch's route
  // refuses that): locked, its switch stays as it is.
  var held = !!view.locked && T.phoneCopy();
  T.$('mc-lock').disabled = held;
  T.$('mc-lock-hint').hidden = !held;
  T.$('mc-rec').hidden = !rec;
  if (rec) {
    var started = Date.parse(rec.started);
    T.setText('mc-rec-clock', 'Recording · ' + clock(isNaN(started) ? 0 : Date.now() - started));
    T.setText('mc-rec-count', rec.changes > 0 ? plural(rec.changes, 'setting') + ' changed so far' : 'Make your changes on the console now');
  }
  var list = view.macros || [];
  var next = list[view.next];
  var playing = view.playing && byId(view.playing.id);
  var bar = T.$('mc-progress');
  T.$('mc-finish').hidden = !view.playing;
  bar.hidden = !view.playing;
  if (view.playing) {
    T.setText('mc-next-name', 'Playing ' + (playing ? playing.name : '') + '…');
    T.setText('mc-next-words', '');
    var total = view.playing.duration_ms || 0;
    var gone = Date.now() - Date.parse(view.playing.started);
    bar.value = total > 0 ? Math.max(0, Math.min(1000, Math.round(1000 * gone / total))) : 0;
  } else if (!list.length) {
    T.setText('mc-next-name', '—');
    T.setText('mc-next-words', '');
  } else if (!next) {
    T.setText('mc-next-name', 'End of the list');
    T.setText('mc-next-words', 'Tap a macro and choose "Go next" to start again.');
  } else {
    T.setText('mc-next-name', next.name);
    T.setText('mc-next-words', next.summary || '');
  }
  T.$('mc-empty').hidden = list.length > 0;
  var keys = list.some(function (m) { return !!m.shortcut; });
  T.setText('mc-foot', !list.length ? '' : view.locked
    ? 'The rack is locked: tap a macro to run it. Unlock it to record, edit or reorder.'
    : 'Tap to run. Drag to reorder the cue list. ' + (keys ? "Keys: each macro's shortcut." : ''));
}

function draw() {
  if (!view) return;
  if (dragging) { pending = true; return; }
  drawBars();
  drawCards(false);
}

function load() {
  var asOf = lock.asOf();
  return reads.read(function () { return T.api('GET', '/api/macros'); }).then(function (res) {
    if (!res) return;
    if (!res.ok) { say(res.error, true); return; }
    view = res.data;
    view.lockAsOf = asOf;
    if (openMenu && (view.locked || !byId(openMenu))) openMenu = '';
    draw();
    if (!reviewed) {
      reviewed = true;
      if (view.draft && !view.recording) review(view.draft);
    }
  });
}

// Every 2 s, every 0.4 s while a macro plays or a recording runs, only
// while the page is shown.
function tick() {
  clearTimeout(timer);
  var busy = view && (view.playing || view.recording);
  timer = setTimeout(function () {
    (document.visibilityState === 'visible' ? load() : Promise.resolve()).then(tick, tick);
  }, busy ? 400 : 2000);
}

// ---- Keys and the tools ----

function inField(t) {
  if (!t || !t.closest) return false;
  return !!t.closest('input, textarea, select, [contenteditable], dialog');
}

document.addEventListener('keydown', function (e) {
  if (e.ctrlKey || e.metaKey || e.altKey || e.key.length !== 1 || inField(e.target) || document.querySelector('dialog[open]')) return;
  var key = e.key.toLowerCase();
  var m = ((view && view.macros) || []).filter(function (x) { return x.shortcut === key; })[0];
  if (!m) return;
  e.preventDefault();
  runMacro(m);
});

document.addEventListener('click', function (e) {
  if (!openMenu) return;
  var t = /** @type {any} */ (e.target);
  var li = t && t.closest ? t.closest('.mc-card') : null;
  if (!li || li.getAttribute('data-id') !== openMenu) { openMenu = ''; drawCards(true); }
});

document.addEventListener('keydown', function (e) {
  if (e.key === 'Escape' && openMenu && !document.querySelector('dialog[open]')) {
    var id = openMenu;
    openMenu = '';
    drawCards(true);
    var more = /** @type {any} */ (document.querySelector('[aria-controls="mc-menu-' + CSS.escape(id) + '"]'));
    if (more) more.focus();
  }
});

var skip = T.$('mc-skip');
skip.checked = core.skipChanged();
skip.addEventListener('change', function () { core.setSkipChanged(skip.checked); });
T.$('mc-lock').addEventListener('change', function () {
  var on = T.$('mc-lock').checked;
  var move = lock.move();
  T.api('POST', '/api/show', {on: on}).then(function (res) {
    // While a later click is on its way, its answer decides the switch.
    var last = lock.answered(move);
    if (!res.ok) { say(res.error, true); if (last) T.$('mc-lock').checked = !on; }
    if (last) load();
  });
});
T.$('mc-record').addEventListener('click', record);
T.$('mc-rec-stop').addEventListener('click', stop);
T.$('mc-rec-cancel').addEventListener('click', function () { post('/api/macros/discard'); });
T.$('mc-finish').addEventListener('click', function () { post('/api/macros/finish'); });
// The cards run one macro each; GO and Back are on the edition's live page.
T.api('GET', '/api/edition').then(function (res) {
  var live = core.livePage(res.ok && res.data ? res.data.edition : '');
  var a = T.$('mc-live');
  a.setAttribute('href', live.href);
  a.textContent = 'GO is on ' + live.name;
});

load().then(tick, tick);
