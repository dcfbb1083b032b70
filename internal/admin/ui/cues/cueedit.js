// The cue dialogs every show page opens: the cue editor (one dialog for
// every cue, loaded afresh each time), the cue library drawer (search,
// songs and groups, new songs) and "Read a rundown" (a run sheet read into
// draft cues). The words and rules of a cue are cuecore.js's; everything
// that came from outside (cue names, drafts, notes) goes in as text.
//
//   import * as cueedit from './cueedit.js';
//   cueedit.cueEditor(cue, {kind: 'speaker', onSaved: function (cue, library) {...}});
//   cueedit.cueLibrary({onAdd: function (item) {...}});
//   cueedit.rundownDialog({times: ['09:30'], onAdd: function (drafts) {...}});
import * as T from '../kit/index.js';
import * as cuecore from './cuecore.js';

var el = T.el;
function list(v) { return Array.isArray(v) ? v : []; }

var KINDS = [['source', 'Sources'], ['bus', 'Buses'], ['mix', 'Mixes'], ['dca', 'DCAs']];
var ROOMS = [['rooms-unmute', 'Open the rooms'], ['rooms-mute', 'Mute the rooms'],
  ['mains-unmute', 'Unmute the mains'], ['open-go-panel', 'Open the Go panel'], ['shutdown', 'Mute everything']];
var MOST_LEADS = 6;
var MOST_FILE = 8 * 1024 * 1024;

var uid = 0;
function newId(what) { uid += 1; return 'cue-' + what + '-' + uid; }

function dialog(title) { return T.dialog(title, 'cue-dialog'); }

// The time points to add after, as a select's options: the one chosen at
// first is the last before the service's end, so new cues play before it
// ends; without an end point (or with nothing before it), the last point.
function pointOptions(select, points) {
  var end = points.findIndex(function (p) { return p.kind === 'end'; });
  var chosen = end > 0 ? end - 1 : points.length - 1;
  points.forEach(function (p, i) {
    var o = el('option', {value: p.id}, p.label);
    if (i === chosen) o.selected = true;
    select.appendChild(o);
  });
}

function field(label, input, hint) {
  if (!input.id) input.id = newId('field');
  return el('div', {class: 'field'}, el('label', {for: input.id}, label), input, hint || null);
}

// ---- The cue editor ----

// Opens the editor on cue ({} or none for a new one). opts: kind (the Go
// panel button's kind, '' for a library cue), maxName (30 for a button,
// else 60), onSaved(cue, library).
export function cueEditor(cue, opts) {
  opts = opts || {};
  cue = cue || {};
  var dlg = dialog(cue.id ? 'Edit the cue' : 'New cue');
  var status = el('p', {class: 'hint', role: 'status'}, 'Loading…');
  dlg.appendChild(status);
  T.api('GET', '/api/cues').then(function (res) {
    if (!res.ok) { status.textContent = res.error; return; }
    status.remove();
    editor(dlg, cue, res.data, opts);
  });
  return dlg;
}

function editor(dlg, cue, data, opts) {
  // A cue kept in the library is edited as this read has it, and saved with
  // its version: one saved by someone else since is refused, with Reload.
  var stored = cue.id ? list((data.library || {}).cues).filter(function (c) { return c.id === cue.id; })[0] : null;
  if (stored) cue = stored;
  var version = cue.id ? (data.cue_versions || {})[cue.id] : undefined;
  var targets = list(data.targets), macros = list(data.macros);
  var c = JSON.parse(JSON.stringify(cue));
  c.unmute = list(c.unmute); c.mute = list(c.mute); c.levels = list(c.levels);
  c.macros = list(c.macros); c.do = list(c.do); c.leads = list(c.leads);
  var picked = [];
  var nameOf = function (p) { return cuecore.cueName(p, targets, macros); };

  var name = el('input', {type: 'text', maxlength: opts.maxName || 60, autocomplete: 'off', value: cue.name || ''});
  var notes = el('textarea', {maxlength: 500, rows: 2});
  notes.value = cue.notes || '';
  dlg.appendChild(field('Name', name));
  dlg.appendChild(field('Notes', notes));

  // The targets, searchable, in four folding sections.
  var find = el('input', {type: 'search', autocomplete: 'off'});
  var sections = el('div', {class: 'cue-targets'});
  var groups = el('div', {class: 'chips', role: 'group', 'aria-label': 'Ready-made groups'});
  list(data.groups).forEach(function (g) {
    groups.appendChild(el('button', {type: 'button', class: 'chip', onclick: function () {
      list(g.paths).forEach(function (p) { if (picked.indexOf(p) < 0) picked.push(p); });
      drawTargets();
    }}, g.label));
  });
  var level = el('input', {type: 'number', min: -60, max: 10, step: 0.5, value: 0, inputmode: 'decimal'});
  function tagPicked(how) {
    picked.forEach(function (p) { cuecore.cueTag(c, p, how, Number(level.value)); });
    picked = [];
    drawTargets();
    drawTags();
  }
  var tagRow = el('div', {class: 'tools cue-tagrow'},
    el('button', {type: 'button', class: 'small', onclick: function () { tagPicked('unmute'); }}, 'Unmute'),
    el('button', {type: 'button', class: 'small', onclick: function () { tagPicked('mute'); }}, 'Mute'),
    field('Level (dB)', level),
    el('button', {type: 'button', class: 'small', onclick: function () { tagPicked('level'); }}, 'Set the level'));
  var tags = el('ul', {class: 'plain cue-tags', 'aria-label': 'What the cue changes'});
  var what = el('fieldset', null, el('legend', null, 'What it changes'), field('Find a source, bus, mix or DCA', find),
    groups, sections, tagRow, tags);
  dlg.appendChild(what);

  // A new search opens every group it finds something in, those drawn
  // closed too; a group closed during a search stays as it was left.
  var searched = '';
  function drawTargets() {
    var q = find.value.trim().toLowerCase();
    var fresh = q !== searched;
    searched = q;
    var open = {};
    sections.querySelectorAll('details').forEach(function (d) { open[d.dataset.kind] = d.open; });
    sections.textContent = '';
    KINDS.forEach(function (k) {
      var shown = targets.filter(function (t) {
        return t.kind === k[0] && (!q || String(t.label).toLowerCase().indexOf(q) >= 0 ||
          String(t.player || '').toLowerCase().indexOf(q) >= 0);
      });
      if (!shown.length) return;
      var chips = el('div', {class: 'chips'});
      // Sources of one name (three players' "Vox") are told apart by who plays them.
      var named = {};
      targets.forEach(function (t) { named[t.label] = (named[t.label] || 0) + 1; });
      shown.forEach(function (t) {
        var on = picked.indexOf(t.path) >= 0;
        chips.appendChild(el('button', {type: 'button', class: 'chip', 'aria-pressed': on ? 'true' : 'false',
          onclick: function () {
            var i = picked.indexOf(t.path);
            if (i >= 0) picked.splice(i, 1); else picked.push(t.path);
            drawTargets();
          }},
        t.muted ? el('span', {'aria-hidden': 'true', class: 'cue-muted'}, '\u{1F507} ') : el('span', {'aria-hidden': 'true', class: 'cue-on'}, '\u25CF '),
        t.label, named[t.label] > 1 && t.player ? ' · ' + t.player : '', t.muted ? ' (muted)' : ''));
      });
      var d = el('details', {'data-kind': k[0]}, el('summary', null, k[1] + ' (' + shown.length + ')'), chips);
      d.open = q && fresh ? true : open[k[0]] !== undefined ? open[k[0]] : !!q;
      sections.appendChild(d);
    });
    if (!sections.childNodes.length) sections.appendChild(el('p', {class: 'empty'}, targets.length ? 'Nothing matches.' : 'No sources, buses or mixes to offer yet.'));
  }
  find.addEventListener('input', drawTargets);

  function drawTags() {
    tags.textContent = '';
    var add = function (text, drop) {
      tags.appendChild(el('li', null, el('span', null, text), ' ',
        el('button', {type: 'button', class: 'quiet small', 'aria-label': 'Remove ' + text, onclick: function () { drop(); drawTags(); }}, '×')));
    };
    c.unmute.forEach(function (p) { add('Unmute ' + nameOf(p), function () { c.unmute = c.unmute.filter(function (x) { return x !== p; }); }); });
    c.mute.forEach(function (p) { add('Mute ' + nameOf(p), function () { c.mute = c.mute.filter(function (x) { return x !== p; }); }); });
    c.levels.forEach(function (l) {
      add(nameOf(l.path) + ' at ' + cuecore.cueLevel(l.db), function () { c.levels = c.levels.filter(function (x) { return x !== l; }); });
    });
  }

  // The lead among the vocals (or the channels with a player or a name).
  var vocals = targets.filter(function (t) { return t.kind === 'source' && t.vocal; });
  if (!vocals.length) {
    vocals = targets.filter(function (t) {
      return t.kind === 'source' && /^\/ch\//.test(t.path) && (t.player || !/^Channel \d+$/.test(t.label));
    });
  }
  var lead = el('select', null, el('option', {value: ''}, 'No change'),
    el('option', {value: 'off'}, 'No lead: the vocals back to normal'));
  vocals.forEach(function (t) { lead.appendChild(el('option', {value: t.path}, (t.player || t.label) + ' leads')); });
  lead.value = c.lead || '';
  var leads = el('div', {class: 'stack'});
  var addLead = el('button', {type: 'button', class: 'small', onclick: function () {
    if (c.leads.length < MOST_LEADS) c.leads.push({label: '', path: ''});
    drawLeads();
  }}, 'Add another lead');
  function drawLeads() {
    leads.textContent = '';
    c.leads.forEach(function (l, i) {
      var label = el('input', {type: 'text', maxlength: 30, autocomplete: 'off', value: l.label});
      label.addEventListener('input', function () { l.label = label.value; });
      var mic = el('select', null, el('option', {value: ''}, 'Choose a mic'));
      targets.filter(function (t) { return /^\/ch\//.test(t.path); }).forEach(function (t) { mic.appendChild(el('option', {value: t.path}, t.label)); });
      mic.value = l.path;
      mic.addEventListener('change', function () { l.path = mic.value; });
      leads.appendChild(el('div', {class: 'tools'}, field('Lead ' + (i + 2), label), field('Mic of lead ' + (i + 2), mic),
        el('button', {type: 'button', class: 'quiet small', onclick: function () { c.leads.splice(i, 1); drawLeads(); }}, 'Remove lead ' + (i + 2))));
    });
    addLead.hidden = !lead.value || lead.value === 'off' || c.leads.length >= MOST_LEADS;
    leads.hidden = addLead.hidden && !c.leads.length;
  }
  lead.addEventListener('change', function () { c.lead = lead.value; drawLeads(); });
  dlg.appendChild(el('fieldset', null, el('legend', null, 'The lead'), field('Who leads', lead), leads, addLead));

  // Macros, house music, the backup and the rooms.
  var more = el('fieldset', null, el('legend', null, 'Also'));
  if (macros.length) {
    var chips = el('div', {class: 'chips', role: 'group', 'aria-label': 'Macros to run'});
    macros.forEach(function (m) {
      var b = el('button', {type: 'button', class: 'chip', 'aria-pressed': c.macros.indexOf(m.id) >= 0 ? 'true' : 'false'}, m.name || m.id);
      b.addEventListener('click', function () {
        var i = c.macros.indexOf(m.id);
        if (i >= 0) c.macros.splice(i, 1); else c.macros.push(m.id);
        b.setAttribute('aria-pressed', i >= 0 ? 'false' : 'true');
      });
      chips.appendChild(b);
    });
    more.appendChild(el('p', null, 'Macros to run')); more.appendChild(chips);
  }
  var house = el('select', null, el('option', {value: ''}, 'No change'), el('option', {value: 'on'}, 'On'), el('option', {value: 'off'}, 'Off'));
  house.value = c.house || '';
  var track = el('input', {type: 'number', min: 1, max: 100, step: 1, inputmode: 'numeric', value: c.track > 0 ? c.track : ''});
  var trackField = field('Track on SD card 2', track);
  var showTrack = function () { trackField.hidden = house.value !== 'on'; };
  house.addEventListener('change', showTrack);
  showTrack();
  more.appendChild(field('House music', house));
  more.appendChild(trackField);
  var backup = el('input', {type: 'checkbox', disabled: !data.backups});
  backup.checked = !!c.backup;
  backup.id = newId('backup');
  more.appendChild(el('p', {class: 'check'}, backup, ' ', el('label', {for: backup.id}, 'Save a backup of the console')));
  var rooms = el('div', {class: 'stack'});
  ROOMS.forEach(function (r) {
    var box = el('input', {type: 'checkbox', id: newId('do')});
    box.checked = c.do.indexOf(r[0]) >= 0;
    box.addEventListener('change', function () {
      c.do = c.do.filter(function (x) { return x !== r[0]; });
      if (box.checked) c.do.push(r[0]);
    });
    rooms.appendChild(el('p', {class: 'check'}, box, ' ', el('label', {for: box.id}, r[1])));
  });
  more.appendChild(rooms);
  dlg.appendChild(more);

  function changes() {
    c.house = house.value;
    c.track = Math.round(Number(track.value) || 0);
    c.backup = backup.checked;
    c.lead = lead.value;
    return cuecore.cueClean(c);
  }

  // What changes now, and saving.
  var preview = el('div', {class: 'cue-preview', role: 'status', 'aria-live': 'polite'});
  var check = el('button', {type: 'button', class: 'small'}, 'Check what changes now');
  check.addEventListener('click', function () {
    var body = changes();
    body.kind = opts.kind || '';
    preview.textContent = 'Checking…';
    T.api('POST', '/api/cues/preview', body).then(function (res) {
      preview.textContent = '';
      var d = res.data || {};
      if (!d.plan) { preview.appendChild(el('p', {class: 'problem'}, d.error || res.error || "Couldn't check it")); return; }
      var words = list(d.plan.words);
      preview.appendChild(el('p', null, words.length ? cuecore.cueAnd(words) : 'Nothing changes now.'));
      var lines = el('ul', {class: 'plain'});
      list(d.plan.lines).forEach(function (l) { lines.appendChild(el('li', null, l)); });
      if (lines.childNodes.length) preview.appendChild(lines);
      list(d.plan.skipped).forEach(function (s) { preview.appendChild(el('p', {class: 'hint'}, s)); });
      if (d.error) preview.appendChild(el('p', {class: 'problem'}, d.error));
    });
  });
  dlg.appendChild(el('section', {'aria-label': 'What changes now'}, el('h3', null, 'What changes now'), check, preview));

  var result = el('p', {class: 'result', role: 'status'});
  var save = el('button', {type: 'button'}, 'Save the cue');
  save.addEventListener('click', function () {
    var body = changes();
    body.id = cue.id || '';
    body.name = name.value;
    if (notes.value.trim()) body.notes = notes.value;
    result.textContent = 'Saving…';
    result.classList.remove('error');
    function reread() {
      dlg.close();
      cueEditor(cue, opts);
    }
    T.saveList('/api/cues/save', {cue: body}, version, reread).then(function (res) {
      if (res.data && res.data.library) data.library = res.data.library;
      // The page's notice is behind this dialog: Reload is offered here too.
      if (res.stale) {
        result.textContent = "Couldn't save the cue: " + res.error + ' ';
        result.appendChild(el('button', {type: 'button', class: 'small', onclick: function () { T.notice(null); reread(); }},
          'Reload'));
        result.classList.add('error');
        return;
      }
      if (!res.ok) { result.textContent = "Couldn't save the cue: " + res.error; result.classList.add('error'); return; }
      cue = res.data.cue;
      version = (res.data.cue_versions || {})[cue.id];
      result.textContent = 'Saved ' + cue.name;
      if (opts.onSaved) opts.onSaved(cue, data.library);
    });
  });
  dlg.appendChild(el('p', {class: 'tools'}, save));
  dlg.appendChild(result);

  drawTargets();
  drawTags();
  drawLeads();
  name.focus();
}

// ---- The cue library drawer ----

var DEFAULT_PARTS = ['intro', 'verse 1', 'verse 2', 'verse 3', 'verse 4', 'chorus'];

// Opens the drawer. opts: points ({id, label, kind} of each time point) and
// onAdd(item, pointId), which adds a cue or group (item: {cue} or {group})
// after the time point chosen in the drawer and answers a promise of the
// words to show (or false when nothing was added); without onAdd there is
// no Add.
export function cueLibrary(opts) {
  opts = opts || {};
  var dlg = dialog('Cue library');
  dlg.classList.add('cue-drawer');
  var find = el('input', {type: 'search', autocomplete: 'off'});
  var found = el('div', {class: 'stack', 'aria-live': 'polite'});
  var said = el('p', {class: 'result', role: 'status'});
  var after = el('select');
  pointOptions(after, list(opts.points));
  dlg.appendChild(field('Search the library', find));
  if (opts.onAdd && after.options.length) dlg.appendChild(field('Add after', after));
  dlg.appendChild(el('p', {class: 'tools'},
    el('button', {type: 'button', class: 'small', onclick: function () { cueEditor({}, {onSaved: search}); }}, 'New cue')));
  dlg.appendChild(said);
  dlg.appendChild(found);

  var wait = 0;
  find.addEventListener('input', function () {
    clearTimeout(wait);
    wait = setTimeout(search, 200);
  });

  function row(label, item, edit, remove) {
    var tools = el('span', {class: 'tools'});
    if (opts.onAdd) tools.appendChild(el('button', {type: 'button', class: 'small', 'aria-label': 'Add ' + label, onclick: function () {
      said.textContent = 'Adding…';
      Promise.resolve(opts.onAdd(item, after.value)).then(function (done) { said.textContent = done || ''; });
    }}, 'Add'));
    tools.appendChild(el('button', {type: 'button', class: 'small', 'aria-label': 'Edit ' + label, onclick: edit}, 'Edit'));
    tools.appendChild(el('button', {type: 'button', class: 'small quiet', 'aria-label': 'Delete ' + label, onclick: remove}, 'Delete'));
    return el('li', null, el('span', {class: 'cue-name'}, label), ' ', tools);
  }
  // A cue is deleted with the version the search found it at: one changed
  // on another screen since is refused, said with Reload, and stays.
  function gone(path, id, label, version) {
    return function () {
      T.ask('cue-ask', 'Delete ' + label + '?', [], 'Delete', {danger: true}).then(function (yes) {
        if (!yes) return;
        var done = version === undefined ? T.api('POST', path, {id: id}) : T.saveList(path, {id: id}, version, search);
        done.then(function (res) {
          if (res.stale) { said.textContent = "Couldn't delete " + label + ': ' + res.error; return; }
          said.textContent = res.ok ? 'Deleted ' + label : res.error;
          search();
        });
      });
    };
  }

  // Only the newest search's answer is shown.
  var asked = 0;
  function search() {
    var mine = ++asked;
    T.api('GET', '/api/cues/search?q=' + encodeURIComponent(find.value)).then(function (res) {
      if (mine !== asked) return;
      if (!res.ok) { said.textContent = res.error; return; }
      found.textContent = '';
      var groups = el('ul', {class: 'plain cue-list'});
      list(res.data.groups).forEach(function (g) {
        groups.appendChild(row(g.name, {group: g}, function () { groupEditor(g); }, gone('/api/cues/groups/delete', g.id, g.name)));
      });
      var cues = el('ul', {class: 'plain cue-list'});
      list(res.data.cues).forEach(function (c) {
        cues.appendChild(row(c.name, {cue: c}, function () { cueEditor(c, {onSaved: search}); }, gone('/api/cues/delete', c.id, c.name, (res.data.cue_versions || {})[c.id])));
      });
      found.appendChild(el('h3', null, 'Songs and groups'));
      found.appendChild(groups.childNodes.length ? groups : el('p', {class: 'empty'}, 'None yet.'));
      found.appendChild(el('h3', null, 'Cues'));
      found.appendChild(cues.childNodes.length ? cues : el('p', {class: 'empty'}, 'None yet.'));
    });
  }

  // A new song: its title and parts.
  var title = el('input', {type: 'text', maxlength: 45, autocomplete: 'off'});
  var parts = el('textarea', {rows: 6});
  parts.value = DEFAULT_PARTS.join('\n');
  var songSaid = el('p', {class: 'result', role: 'status'});
  var make = el('button', {type: 'button', class: 'small'}, 'Make the song');
  make.addEventListener('click', function () {
    var names = parts.value.split('\n').map(function (s) { return s.trim(); }).filter(Boolean);
    T.api('POST', '/api/cues/groups', {song: title.value, parts: names}).then(function (res) {
      if (!res.ok) { songSaid.textContent = res.error; return; }
      var g = res.data.group;
      songSaid.textContent = g.name + ': ' + list(g.cues).length + ' cues';
      title.value = '';
      parts.value = DEFAULT_PARTS.join('\n');
      search();
    });
  });
  dlg.appendChild(el('fieldset', null, el('legend', null, 'A new song'), field('Title', title),
    field('Parts, one a line', parts), make, songSaid));

  // A group's cues by name, in order; a name no cue has yet becomes a cue.
  function groupEditor(g) {
    var edit = dialog('Edit ' + g.name);
    var names = el('textarea', {rows: 8});
    var status = el('p', {class: 'result', role: 'status'});
    T.api('GET', '/api/cues').then(function (res) {
      if (!res.ok) { status.textContent = res.error; return; }
      var lib = res.data.library;
      var byId = {};
      list(lib.cues).forEach(function (c) { byId[c.id] = c; });
      names.value = list(g.cues).map(function (id) { return byId[id] ? byId[id].name : id; }).join('\n');
      var save = el('button', {type: 'button'}, 'Save the group');
      save.addEventListener('click', function () {
        var wanted = names.value.split('\n').map(function (s) { return s.trim(); }).filter(Boolean);
        var ids = [];
        var step = Promise.resolve(true);
        wanted.forEach(function (n) {
          step = step.then(function (ok) {
            if (!ok) return false;
            var have = list(lib.cues).find(function (c) { return c.name.toLowerCase() === n.toLowerCase(); });
            if (have) { ids.push(have.id); return true; }
            return T.api('POST', '/api/cues/save', {cue: {name: n}}).then(function (r) {
              if (!r.ok) { status.textContent = r.error; return false; }
              lib = r.data.library;
              ids.push(r.data.cue.id);
              return true;
            });
          });
        });
        step.then(function (ok) {
          if (!ok) return;
          T.api('POST', '/api/cues/groups', {group: {id: g.id, name: g.name, cues: ids, notes: g.notes}}).then(function (r) {
            status.textContent = r.ok ? 'Saved ' + r.data.group.name : r.error;
            if (r.ok) search();
          });
        });
      });
      edit.appendChild(field('Its cues, one a line, in order', names));
      edit.appendChild(el('p', {class: 'tools'}, save));
      edit.appendChild(status);
    });
  }

  search();
  find.focus();
  return dlg;
}

// ---- Read a rundown ----

// Opens the dialog. opts: times (the time points' times on the timeline,
// "HH:MM"), points ({id, label, kind} of each time point) and onAdd(drafts,
// pointId), which appends the ticked drafts after the time point chosen in
// the dialog. Without onAdd the ticked drafts are added to the cue library
// as cues of their own (name and notes).
export function rundownDialog(opts) {
  opts = opts || {};
  var times = list(opts.times);
  var dlg = dialog('Read a rundown');
  var about = el('div', {class: 'hint'});
  var file = el('input', {type: 'file', class: 'cue-file', accept: 'image/*,.pdf,.txt,.md,.csv,.docx'});
  var text = el('textarea', {rows: 6});
  var read = el('button', {type: 'button'}, 'Read it');
  var stop = el('button', {type: 'button', class: 'quiet', hidden: true}, 'Cancel');
  var warn = el('div', {class: 'cue-warn', role: 'alert'});
  var drafts = el('div', {class: 'stack'});
  var after = el('select');
  pointOptions(after, list(opts.points));
  dlg.appendChild(about);
  dlg.appendChild(field("The rundown's file", file));
  dlg.appendChild(field('Or paste its text', text));
  if (opts.onAdd && after.options.length) dlg.appendChild(field('Add the cues after', after));
  dlg.appendChild(el('p', {class: 'tools'}, read, ' ', stop));
  dlg.appendChild(warn);
  dlg.appendChild(drafts);

  var setUp = function () {
    return el('button', {type: 'button', class: 'small', onclick: function () { location.href = 'settings.html#assistant'; }}, 'Set up the AI reader');
  };
  T.api('GET', '/api/services/import').then(function (res) {
    if (!res.ok) return;
    about.textContent = '';
    if (res.data.ai) {
      about.appendChild(el('p', null, 'A picture or a PDF is read by AI: check the cues it finds.'));
    } else {
      about.appendChild(el('p', null, "A picture or a PDF needs the AI reader, which isn't set up yet."));
      about.appendChild(setUp());
    }
  });

  function fail(msg, d) {
    warn.textContent = '';
    warn.appendChild(el('p', {class: 'problem'}, T.refusal(msg)));
    d = d || {};
    if (d.paste) {
      warn.appendChild(el('p', null, "Paste the rundown's text in the box above, then Read it again."));
      file.value = '';
      text.focus();
    }
    if (d.setup) warn.appendChild(setUp());
  }

  // A reading can take the AI service minutes; Cancel ends the request,
  // which ends the reading on the engine too.
  var reading = null;
  stop.addEventListener('click', function () { if (reading) reading.abort(); });
  dlg.addEventListener('close', function () { if (reading) reading.abort(); });
  function send(body) {
    read.disabled = true;
    warn.textContent = '';
    drafts.textContent = '';
    drafts.appendChild(el('p', {class: 'hint'}, 'Reading…'));
    var mine = typeof AbortController === 'function' ? new AbortController() : null;
    reading = mine;
    stop.hidden = !mine;
    var done = function () {
      if (reading === mine) reading = null;
      read.disabled = false;
      stop.hidden = true;
      drafts.textContent = '';
    };
    T.fetch(T.apiPath('/api/services/import'), {method: 'POST', credentials: 'same-origin',
      headers: {'Content-Type': 'application/json', 'Accept': 'application/json'},
      body: JSON.stringify(body), signal: mine ? mine.signal : undefined}).then(function (res) {
      return res.json().then(function (d) { return {ok: res.ok, status: res.status, data: d}; },
        function () { return {ok: false, status: res.status, data: {}}; });
    }).then(function (res) {
      done();
      if (!res.ok) { fail((res.data && res.data.error) || 'The engine answered ' + res.status + '.', res.data); return; }
      show(list(res.data.drafts));
    }, function () {
      var stopped = mine && mine.signal.aborted;
      done();
      fail(stopped ? 'Stopped reading. Read it again, or paste its text.' : 'The engine cannot be reached.');
    });
  }

  read.addEventListener('click', function () {
    var f = file.files && file.files[0];
    if (f) {
      if (f.size > MOST_FILE) { fail('That file is too big (the most is 8 MB)'); return; }
      var r = new FileReader();
      r.onload = function () {
        var s = String(r.result);
        send({file: s.slice(s.indexOf(',') + 1), type: f.type, name: f.name});
      };
      r.onerror = function () { fail("That file couldn't be read here."); };
      r.readAsDataURL(f);
      return;
    }
    if (!text.value.trim()) { fail("Choose the rundown's file, or paste its text"); return; }
    send({text: text.value});
  });

  function show(found) {
    var rows = el('ul', {class: 'plain cue-drafts', 'aria-label': 'Cues found'});
    var add = el('button', {type: 'button'});
    var picks = found.map(function (d, i) {
      var tick = el('input', {type: 'checkbox', id: newId('draft'), 'aria-label': 'Keep draft ' + (i + 1)});
      tick.checked = !(d.time && times.indexOf(d.time) >= 0);
      var name = el('input', {type: 'text', maxlength: 60, autocomplete: 'off', value: d.name, 'aria-label': 'Name of draft ' + (i + 1)});
      var li = el('li', null, el('p', {class: 'check'}, tick, ' ', name));
      if (d.time) li.appendChild(el('p', {class: 'hint'}, clock(d.time) + ' on the sheet'));
      if (d.notes) li.appendChild(el('p', {class: 'hint cue-notes'}, d.notes));
      tick.addEventListener('change', count);
      rows.appendChild(li);
      return {tick: tick, name: name, draft: d};
    });
    function count() {
      var n = picks.filter(function (p) { return p.tick.checked && p.name.value.trim(); }).length;
      add.textContent = 'Add ' + n + (n === 1 ? ' cue' : ' cues') + (opts.onAdd ? '' : ' to the library');
      add.disabled = n === 0;
    }
    var added = el('p', {class: 'result', role: 'status'});
    add.addEventListener('click', function () {
      var out = picks.filter(function (p) { return p.tick.checked && p.name.value.trim(); }).map(function (p) {
        var notes = (p.draft.time ? clock(p.draft.time) + ' on the sheet' + (p.draft.notes ? '\n' : '') : '') + (p.draft.notes || '');
        return {name: p.name.value.trim().slice(0, 60), notes: notes.slice(0, 500), time: p.draft.time || ''};
      });
      if (opts.onAdd) {
        opts.onAdd(out, after.value);
        dlg.close();
        return;
      }
      toLibrary(out, add, added);
    });
    drafts.appendChild(el('h3', null, found.length + (found.length === 1 ? ' cue found' : ' cues found')));
    drafts.appendChild(rows);
    drafts.appendChild(el('p', {class: 'tools'}, add));
    drafts.appendChild(added);
    count();
  }
  return dlg;
}

// The drafts as cues of the library, one after another; a name the
// library has already is left as it is.
function toLibrary(out, add, added) {
  add.disabled = true;
  added.textContent = 'Adding…';
  T.api('GET', '/api/cues').then(function (res) {
    if (!res.ok) { added.textContent = res.error; add.disabled = false; return; }
    var have = {};
    list(res.data.library && res.data.library.cues).forEach(function (c) { have[c.name.trim().toLowerCase()] = true; });
    var made = 0, kept = 0;
    var next = function (i) {
      if (i >= out.length) {
        added.textContent = 'Added ' + made + (made === 1 ? ' cue' : ' cues') + ' to the library' +
          (kept ? '; ' + kept + ' already there' : '') + '.';
        return;
      }
      var d = out[i];
      if (have[d.name.toLowerCase()]) { kept += 1; next(i + 1); return; }
      T.api('POST', '/api/cues/save', {cue: {name: d.name, notes: d.notes}}).then(function (r) {
        if (!r.ok) { added.textContent = d.name + ': ' + r.error; add.disabled = false; return; }
        have[d.name.toLowerCase()] = true;
        made += 1;
        next(i + 1);
      });
    };
    next(0);
  });
}

// "HH:MM" in the page's clock: "9:30 AM".
function clock(hhmm) {
  var m = /^(\d\d):(\d\d)$/.exec(hhmm);
  if (!m) return hhmm;
  var h = Number(m[1]);
  return (h % 12 || 12) + ':' + m[2] + ' ' + (h < 12 ? 'AM' : 'PM');
}

// The main page's Cues section opens all three until the service
// timeline does.
document.addEventListener('DOMContentLoaded', function () {
  var box = document.getElementById('cues');
  if (!box) return;
  T.$('cues-new').addEventListener('click', function () { cueEditor({}, {}); });
  T.$('cues-library').addEventListener('click', function () { cueLibrary({}); });
  T.$('cues-rundown').addEventListener('click', function () { rundownDialog({}); });
  box.hidden = false;
});
