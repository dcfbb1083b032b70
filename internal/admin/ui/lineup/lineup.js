// The lineup page of the venue and festival nights ("Tonight's lineup",
// "Stage schedule"): the night's date and place (POST /api/lineup/day, with
// the version of the night the page read), the
// acts in running order (GET /api/changeover, read every 10 s while shown),
// each added or changed whole (POST /api/lineup/act), moved one place (POST
// /api/lineup/move) or removed (POST /api/lineup/remove), always with the
// version of the acts the page read, so an edit made on what another screen
// has changed since is refused and said; a visiting act imported by upload,
// saved act or share code, checked first (POST /api/lineup/import) and kept
// with "Keep it"; an act's band file put on stage (POST /api/lineup/stage);
// in the festival edition, who holds the stage manager's link (GET
// /api/festival/handoff, with each read); the act on stage marked or its set
// over (POST /api/lineup/onstage) and undone (POST /api/lineup/onstage/undo);
// the running order printed (POST /api/lineup/print).
// Names, notes and the engine's sentences go into the page as text.
import * as T from '../kit/index.js';

var POLL_MS = 10000;
var TITLES = {venue: 'Tonight\'s lineup', festival: 'Stage schedule'};

var view = null;  // the night as last read (the changeover state)
var edition = '';
var reads = T.redraws();
var dayRead;  // the version of the night the date and place fields were read at

function said(text, bad) { T.said('lu-said', text, bad); }

function list(v) { return Array.isArray(v) ? v : []; }

function baseName(file) { return String(file || '').split('/').pop(); }

function facts(a) {
  var out = [];
  if (a.start) out.push('at ' + a.start);
  out.push((a.minutes || 45) + ' min set');
  out.push((a.changeover || 15) + ' min changeover before');
  out.push(a.band ? 'band file ' + baseName(a.band) : 'place held: no band file yet');
  return out.join(' · ');
}

function actItem(a, i, all) {
  var li = T.el('li', {class: 'lu-act', 'data-id': a.id});
  var onStage = view.lineup.on_stage === a.id;
  li.appendChild(T.el('h3', null, T.el('span', null, a.name), onStage ? T.el('span', {class: 'muted'}, 'on stage') : null));
  li.appendChild(T.el('p', {class: 'lu-facts hint'}, facts(a)));
  if (a.notes) li.appendChild(T.el('p', {class: 'lu-notes'}, a.notes));
  var row = T.el('div', {class: 'lu-buttons'});
  // Each button names its act too, after its own words.
  var button = function (label, run, cls) {
    row.appendChild(T.el('button', {type: 'button', class: 'small ' + (cls || ''), 'aria-label': label + ': ' + a.name,
      onclick: run}, label));
  };
  button('Edit', function () { editAct(a); });
  if (i > 0) button('Earlier', function () { move(a, -1); }, 'quiet');
  if (i < all.length - 1) button('Later', function () { move(a, 1); }, 'quiet');
  button(a.band ? 'Import again' : 'Import band file', function () { openImport(a); }, 'quiet');
  // Its band file in use, the console untouched: apart in words from
  // Mark on stage, which says who is on now.
  if (a.band) button('Use their band file', function () { putOnStage(a); });
  if (onStage) button('Set over', function () { markOnStage(a, false); }, 'quiet');
  else button('Mark on stage', function () { markOnStage(a, true); });
  button('Remove', function () { remove(a); }, 'quiet danger');
  li.appendChild(row);
  return li;
}

function draw() {
  var l = view.lineup;
  var list = T.$('lu-acts');
  list.textContent = '';
  if (!l.acts.length) list.appendChild(T.el('li', {class: 'hint'}, 'No acts yet: add one, or import a visiting act.'));
  l.acts.forEach(function (a, i) { list.appendChild(actItem(a, i, l.acts)); });
  var date = T.$('lu-date'), place = T.$('lu-place');
  // The night's version is the one the fields show: while either is being
  // typed in, the version it was read at stays.
  if (!reads.typing(date) && !reads.typing(place)) dayRead = view.day_version;
  reads.fill(date, l.date || '');
  reads.fill(place, l.place || '');
}

// The festival's Stage schedule says who holds the stage manager's link,
// read again with the night, and points to Phones, where it is given.
function drawLink(res) {
  var box = T.$('lu-sm');
  box.hidden = !res.ok;
  if (!res.ok) return;
  var link = res.data && res.data.handoff;
  T.setText('lu-sm-state', link ? link.name + ' has the stage manager\u2019s link.'
    : 'Nobody has the stage manager\u2019s link yet.');
}

function load() {
  if (edition === 'festival') T.api('GET', '/api/festival/handoff').then(drawLink);
  return reads.read(function () { return T.api('GET', '/api/changeover'); }).then(function (res) {
    if (!res) return;
    if (!res.ok) { said(res.error, true); return; }
    view = res.data;
    draw();
  });
}

// An answer that carries the night: shown at once.
function took(res, words) {
  if (res.stale) return false;
  if (!res.ok) { said(res.error, true); return false; }
  if (res.data && res.data.state) { view = res.data.state; draw(); }
  if (words) said(words);
  return true;
}

// The act marked on stage or its set over; Undo sends back the mark the
// engine had before, which the page keeps for it.
function markOnStage(a, on) {
  T.api('POST', '/api/lineup/onstage', {id: a.id, on: on}).then(function (res) {
    if (!took(res)) return;
    if (!res.data.changed) { said(on ? a.name + ' is already on stage.' : a.name + ' isn\u2019t on stage.'); return; }
    var was = res.data.was;
    said(on ? a.name + ' is on stage.' : a.name + '\u2019s set is over.');
    T.$('lu-said').appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () {
      T.api('POST', '/api/lineup/onstage/undo', was).then(function (back) {
        took(back, 'Undone.');
      });
    }}, 'Undo'));
  });
}

function printOrder() {
  var title = TITLES[edition] || 'Running order';
  T.printPDF('/api/lineup/print', {paper: T.$('lu-paper').value, base: location.origin, title: title},
    'running order.pdf', 'The running order couldn\u2019t be printed.', function (name) { said('Printed: ' + name); });
}

function saveAct(body, version) {
  return T.saveList('/api/lineup/act', body, version, load);
}

// The fields of an act's sheet, with the words each is said with when
// another screen saved it otherwise.
var ACT_FIELDS = [
  {key: 'name', label: 'Name', words: function (v) { return v; }},
  {key: 'start', label: 'Set time', words: function (v) { return v || 'none'; }},
  {key: 'minutes', label: 'Set length', words: function (v) { return (v || 45) + ' min'; }},
  {key: 'changeover', label: 'Changeover before it', words: function (v) { return (v || 15) + ' min'; }},
  {key: 'notes', label: 'Notes for the crew', words: function (v) { return v || 'none'; }},
];

function actOf(state, id) {
  var acts = state && state.lineup ? list(state.lineup.acts) : [];
  for (var i = 0; i < acts.length; i++) if (acts[i].id === id) return acts[i];
  return null;
}

function move(a, by) {
  T.saveList('/api/lineup/move', {id: a.id, by: by}, view.acts_version, load).then(function (res) {
    took(res, a.name + (by < 0 ? ' moved earlier.' : ' moved later.'));
  });
}

function remove(a) {
  T.ask('lu-ask', 'Remove ' + a.name + '?', ['The act leaves tonight\'s running order. Its band file stays in the band folder.'],
    'Remove', {cancelFirst: true, danger: true}).then(function (yes) {
    if (!yes) return;
    T.saveList('/api/lineup/remove', {id: a.id}, view.acts_version, load).then(function (res) {
      took(res, a.name + ' is off the lineup.');
    });
  });
}

// Its band file is fitted around what the house keeps on the way: what
// moved and what found no place are said with it.
function putOnStage(a) {
  T.api('POST', '/api/lineup/stage', {id: a.id}).then(function (res) {
    if (!res.ok) { said(res.error, true); return; }
    said(a.name + '\'s band file is on stage: the Stage, Patch Bay and Channel strips pages show it. The console is unchanged.');
    var moves = list(res.data.moves), misfits = list(res.data.misfits);
    var box = T.$('lu-said');
    if (moves.length) {
      box.appendChild(T.el('p', null, 'Moved around what the house keeps:'));
      box.appendChild(T.el('ul', {class: 'lu-moves'}, ...moves.map(function (m) { return T.el('li', null, m); })));
    }
    if (misfits.length) box.appendChild(T.el('ul', {class: 'lu-warn'}, ...misfits.map(function (m) { return T.el('li', null, m); })));
  });
}

function field(id, label, input) {
  return T.el('div', {class: 'field'}, T.el('label', {for: id}, label), input);
}

// The act's whole record goes back (a field left empty clears it): the
// record the sheet was opened on, with what was typed over it. A save that
// another screen's came before is refused: the sheet then shows what that
// screen saved beside what was typed, its fields nobody typed in take the
// saved words, and Save again sends what was typed over the record just
// shown, with its version, never the record as it was before.
function editAct(a) {
  var act = a || {};
  var base = act;  // the record the typed words go over
  var version = view.acts_version;  // the version of the acts base is from
  var body = T.sheet('lu-edit', a ? 'Edit ' + a.name : 'Add an act', 'lu-dialog');
  var name = T.el('input', {type: 'text', id: 'lu-e-name', maxlength: '60', required: true, value: act.name || ''});
  var start = T.el('input', {type: 'time', id: 'lu-e-start', value: act.start || ''});
  var minutes = T.el('input', {type: 'number', id: 'lu-e-minutes', min: '0', max: '600', value: act.minutes ? String(act.minutes) : ''});
  var change = T.el('input', {type: 'number', id: 'lu-e-change', min: '0', max: '240', value: act.changeover ? String(act.changeover) : ''});
  var notes = T.el('textarea', {id: 'lu-e-notes', maxlength: '500', rows: '3'}, act.notes || '');
  var inputs = {name: name, start: start, minutes: minutes, changeover: change, notes: notes};
  var err = T.el('div', {class: 'lu-warn', role: 'alert'});
  var form = T.el('form', {class: 'lu-form', novalidate: true},
    field('lu-e-name', 'Name', name), field('lu-e-start', 'Set time', start),
    field('lu-e-minutes', 'Set length (minutes; empty: 45)', minutes),
    field('lu-e-change', 'Changeover before it (minutes; empty: 15)', change),
    field('lu-e-notes', 'Notes for the crew', notes), err,
    T.el('div', {class: 'lu-buttons'}, T.el('button', {type: 'submit'}, a ? 'Save' : 'Add'),
      T.el('button', {type: 'button', class: 'quiet', onclick: function () { T.closeSheet('lu-edit'); }}, 'Cancel')));
  body.appendChild(form);
  name.focus();

  // A field's words as the record holds them, and the words a record puts
  // in the field.
  function valueOf(key) {
    var v = inputs[key].value;
    return key === 'minutes' || key === 'changeover' ? Number(v) || 0 : v;
  }
  function shown(rec, key) {
    var v = rec[key];
    if (key === 'minutes' || key === 'changeover') return v ? String(v) : '';
    return v || '';
  }
  var opened = {};  // each field's words as the sheet put them there
  ACT_FIELDS.forEach(function (f) { opened[f.key] = inputs[f.key].value; });
  function typedIn(key) { return inputs[key].value !== opened[key]; }

  // What another screen saved: said beside the typed words; the fields not
  // typed in take it.
  function rebase(res) {
    var state = res.data && res.data.state;
    if (state) { view = state; draw(); }
    version = state ? state.acts_version : res.data && res.data.version;
    err.textContent = '';
    err.appendChild(T.el('p', null, 'Not saved: ' + res.error));
    var now = a ? actOf(state, act.id) : null;
    if (a && state && !now) {
      err.appendChild(T.el('p', null, 'Another screen removed ' + (base.name || 'this act') + ' from the lineup: Save adds it again as you typed it.'));
      act = Object.assign({}, act, {id: ''});
      base = {};
      ACT_FIELDS.forEach(function (f) { opened[f.key] = ''; });
      err.scrollIntoView({block: 'nearest'});
      return;
    }
    if (!now) { err.scrollIntoView({block: 'nearest'}); return; }
    var lines = [];
    ACT_FIELDS.forEach(function (f) {
      var theirs = now[f.key] === undefined ? (f.key === 'minutes' || f.key === 'changeover' ? 0 : '') : now[f.key];
      var was = base[f.key] === undefined ? (f.key === 'minutes' || f.key === 'changeover' ? 0 : '') : base[f.key];
      if (theirs === was) return;
      if (typedIn(f.key)) {
        lines.push(T.el('li', null, f.label + ': ' + f.words(theirs) + ' there, ' + f.words(valueOf(f.key)) + ' as you typed it'));
      } else {
        lines.push(T.el('li', null, f.label + ': ' + f.words(theirs)));
        inputs[f.key].value = shown(now, f.key);
        opened[f.key] = inputs[f.key].value;
      }
    });
    base = now;
    if (lines.length) {
      err.appendChild(T.el('p', null, 'Saved on another screen since:'));
      err.appendChild(T.el('ul', null, ...lines));
    }
    err.appendChild(T.el('p', null, 'Save again to put what you typed over it.'));
    err.scrollIntoView({block: 'nearest'});
  }

  form.addEventListener('submit', function (e) {
    e.preventDefault();
    var out = {id: act.id || '', name: base.name || '', band: base.band || '', kind: base.kind || '',
      start: base.start || '', minutes: base.minutes || 0, changeover: base.changeover || 0,
      backup: base.backup || '', notes: base.notes || ''};
    ACT_FIELDS.forEach(function (f) { if (typedIn(f.key) || !a) out[f.key] = valueOf(f.key); });
    saveAct(out, version).then(function (res) {
      // Another screen saved first: what was typed stays in the sheet, with
      // what that screen saved, until Save, Reload or Cancel.
      if (res.stale) { rebase(res); return; }
      if (!res.ok) { err.textContent = res.error; return; }
      T.closeSheet('lu-edit');
      took(res, (a ? 'Saved: ' : 'Added: ') + out.name.trim());
    });
  });
}

// Saved with the version of the night the page read: a night changed on
// another screen since is refused, and said with what that screen saved;
// the typed date and place stay, and Save the night again sends the fields
// typed in on the version just shown.
function daySave(e) {
  e.preventDefault();
  var date = /** @type {HTMLInputElement} */ (T.$('lu-date'));
  var place = /** @type {HTMLInputElement} */ (T.$('lu-place'));
  var out = {};
  if (reads.typing(date)) out.date = date.value;
  if (reads.typing(place)) out.place = place.value;
  if (!('date' in out) && !('place' in out)) out = {date: date.value, place: place.value};
  T.saveList('/api/lineup/day', out, dayRead, load).then(function (res) {
    if (res.stale) {
      var state = res.data && res.data.state;
      if (state) { view = state; draw(); }
      dayRead = state ? state.day_version : res.data && res.data.version;
      var l = (state && state.lineup) || {};
      said('Not saved: ' + res.error, true);
      T.$('lu-said').appendChild(T.el('p', null, 'Saved on another screen since: date ' + (l.date || 'none') +
        ', place ' + (l.place || 'none') + '. Save the night again to put what you typed over it.'));
      return;
    }
    if (took(res, 'The night is saved.')) { reads.forget(date); reads.forget(place); draw(); }
  });
}

// ---- The import ----

function rowsTable(mapping) {
  var rows = mapping.rows || [];
  if (!rows.length) return T.el('p', {class: 'hint'}, 'The band file has no sources with a socket or channel.');
  var tb = T.el('tbody');
  rows.forEach(function (r) {
    tb.appendChild(T.el('tr', null, T.el('td', null, r.who || ''), T.el('td', null, r.source || ''),
      T.el('td', null, r.port || '–'), T.el('td', null, r.channel ? String(r.channel) : '–'),
      T.el('td', null, r.moved ? 'moved' : '')));
  });
  return T.el('div', {class: 'lu-check'}, T.el('table', null,
    T.el('caption', null, 'Where each source lands'),
    T.el('thead', null, T.el('tr', null, T.el('th', {scope: 'col'}, 'Who'), T.el('th', {scope: 'col'}, 'Source'),
      T.el('th', {scope: 'col'}, 'Socket'), T.el('th', {scope: 'col'}, 'Channel'), T.el('th', {scope: 'col'}, 'Moved'))),
    tb));
}

function checkView(d) {
  var box = T.el('div', {id: 'lu-i-result', 'aria-live': 'polite'});
  var words = d.name + ': ' + d.musicians + (d.musicians === 1 ? ' musician' : ' musicians');
  if (d.code) words += ' · share ' + d.code + (d.expires ? ', until ' + T.time(d.expires) : '');
  box.appendChild(T.el('p', null, T.el('strong', null, words)));
  var moves = (d.mapping && d.mapping.moves) || [];
  if (moves.length) {
    box.appendChild(T.el('p', null, 'Moved around what the house keeps:'));
    box.appendChild(T.el('ul', {class: 'lu-moves'}, ...moves.map(function (m) { return T.el('li', null, m.words); })));
  } else {
    box.appendChild(T.el('p', {class: 'hint'}, 'Everything keeps its socket and channel.'));
  }
  var misfits = (d.mapping && d.mapping.misfits) || [];
  if (misfits.length) {
    box.appendChild(T.el('ul', {class: 'lu-warn'}, ...misfits.map(function (m) { return T.el('li', null, m); })));
  }
  if (d.strips !== undefined) {
    box.appendChild(T.el('p', null, 'Their channel strips come with it: ' + d.strips + (d.strips === 1 ? ' channel.' : ' channels.') +
      ' Put them on from the Patch Bay once the act is on stage.'));
  }
  box.appendChild(rowsTable(d.mapping || {}));
  return box;
}

function openImport(forAct) {
  var body = T.sheet('lu-imp', forAct ? 'Import a band file for ' + forAct.name : 'Import a visiting act', 'lu-dialog');
  var pick = function (value, label, checked) {
    var id = 'lu-i-from-' + value;
    return T.el('label', {for: id}, T.el('input', {type: 'radio', name: 'lu-i-source', id: id, value: value, checked: checked}), ' ' + label);
  };
  var upload = T.el('input', {type: 'file', id: 'lu-i-file', accept: '.yaml,.yml,text/yaml'});
  var saved = T.el('select', {id: 'lu-i-saved'});
  var code = T.el('input', {type: 'text', id: 'lu-i-code', autocomplete: 'off', placeholder: 'ABCD-EF23'});
  var codeNote = T.el('p', {class: 'hint', id: 'lu-i-code-note'});
  var name = T.el('input', {type: 'text', id: 'lu-i-name', maxlength: '60', value: forAct && !forAct.band ? forAct.name : ''});
  var err = T.el('div', {class: 'lu-warn', role: 'alert', id: 'lu-i-error'});
  var result = T.el('div', {id: 'lu-i-out'});
  var keep = T.el('button', {type: 'button', id: 'lu-i-keep', hidden: true}, 'Keep it');
  var form = T.el('form', {class: 'lu-form', novalidate: true},
    T.el('fieldset', null, T.el('legend', null, 'Where the band file comes from'),
      pick('upload', 'Upload', true), pick('saved', 'A saved act', false), pick('code', 'A share code', false)),
    field('lu-i-file', 'Band file', upload), field('lu-i-saved', 'Saved act', saved),
    field('lu-i-code', 'Share code', code), codeNote,
    field('lu-i-name', 'Name on the lineup (empty: the band file\'s)', name), err,
    T.el('div', {class: 'lu-buttons'}, T.el('button', {type: 'submit'}, 'Check'), keep,
      T.el('button', {type: 'button', class: 'quiet', onclick: function () { T.closeSheet('lu-imp'); }}, 'Cancel')),
    result);
  body.appendChild(form);

  function source() {
    var on = /** @type {HTMLInputElement | null} */ (form.querySelector('input[name="lu-i-source"]:checked'));
    return on ? on.value : 'upload';
  }
  function showSource() {
    var s = source();
    upload.closest('.field').hidden = s !== 'upload';
    saved.closest('.field').hidden = s !== 'saved';
    code.closest('.field').hidden = s !== 'code';
    codeNote.hidden = s !== 'code' || !codeNote.textContent;
    result.textContent = '';
    keep.hidden = true;
  }
  form.addEventListener('change', function (e) {
    if (e.target && /** @type {HTMLInputElement} */ (e.target).name === 'lu-i-source') showSource();
  });
  T.api('GET', '/api/lineup/saved').then(function (res) {
    if (!res.ok) { err.textContent = res.error; return; }
    saved.textContent = '';
    if (!res.data.acts.length) saved.appendChild(T.el('option', {value: ''}, 'No saved acts yet'));
    res.data.acts.forEach(function (a) {
      var label = a.name + ' (' + baseName(a.file) + (a.setup ? ', setup ' + a.setup : '') + ')';
      saved.appendChild(T.el('option', {value: a.file}, label));
    });
    codeNote.textContent = '';
    if (!res.data.share) codeNote.appendChild(T.places(res.data.share_note));
    code.disabled = !res.data.share;
    showSource();
  });
  showSource();

  // The request, the uploaded file read afresh each time.
  function request(save) {
    var s = source();
    var out = {source: s, name: name.value, act: forAct ? forAct.id : '', save: save};
    if (s === 'saved') out.file = saved.value;
    if (s === 'code') out.code = code.value;
    var f = s === 'upload' && upload.files && upload.files[0];
    if (!f) return Promise.resolve(out);
    return f.text().then(function (t) { out.yaml = t; return out; });
  }
  function failed(res) {
    err.textContent = '';
    var problems = res.data && res.data.problems;
    if (problems && problems.length > 1) {
      err.appendChild(T.el('ul', null, ...problems.map(function (p) { return T.el('li', null, p); })));
    } else {
      err.textContent = res.error;
    }
  }
  form.addEventListener('submit', function (e) {
    e.preventDefault();
    err.textContent = '';
    result.textContent = '';
    keep.hidden = true;
    if (source() === 'upload' && !(upload.files && upload.files.length)) {
      err.textContent = 'Choose the band file to upload first.';
      return;
    }
    result.appendChild(T.el('p', {class: 'hint'}, 'Checking…'));
    request(false).then(function (body) { return T.api('POST', '/api/lineup/import', body); }).then(function (res) {
      result.textContent = '';
      if (!res.ok) { failed(res); return; }
      result.appendChild(checkView(res.data));
      keep.hidden = false;
    });
  });
  keep.addEventListener('click', function () {
    err.textContent = '';
    request(true).then(function (body) { return T.api('POST', '/api/lineup/import', body); }).then(function (res) {
      if (!res.ok) { failed(res); return; }
      T.closeSheet('lu-imp');
      took(res, res.data.act.name + ' is on the lineup with its band file ' + baseName(res.data.file) + '.');
    });
  });
}

T.api('GET', '/api/edition').then(function (res) {
  var title = res.ok && res.data && TITLES[res.data.edition];
  if (!title) return;
  edition = res.data.edition;
  if (edition === 'festival') T.api('GET', '/api/festival/handoff').then(drawLink);
  T.setText('lu-title', title);
  document.title = title + ' · Tovanel';
});
T.$('lu-day').addEventListener('submit', daySave);
T.$('lu-add').addEventListener('click', function () { editAct(null); });
T.$('lu-print').addEventListener('click', printOrder);
T.$('lu-import').addEventListener('click', function () { openImport(null); });
load().then(function () { T.whileShown(load, POLL_MS); });
