// The first-connect page. First the question: may Tovanel read the setup,
// with the console backed up by itself before anything is read (GET
// /api/setup/first every 5 seconds, POST /api/setup/first/backup once it
// answers). Then the review: what Tovanel read from the console
// (GET /api/discover, asked again every 1.5 seconds while the console is
// still being read), the choices a person corrects (each source's type and
// owner, a person's name as it is to be saved, each mix's purpose and
// owner, the stage boxes to keep, plan or correct), and saving it or putting
// it off. Nothing here writes to the
// console.
import * as T from '../kit/index.js';

var MONITOR = {iem: true, wedge: true, headphones: true};
var MODELS = ['SD16', 'SD8', 'S16', 'S32', 'DL16', 'DL32'];
var UNNAMED = /^\s*(ch|chan|channel|aux|in|input|mic)\s*\.?\s*\d+\s*$/i;

var found = null;   // the proposal as read
var edits = null;   // {sources: {key: {...}}, mixes: {path: {...}}, boxes: {label: {...}}, plan: {port: model}}
var timer = null;

function later(fn, ms) {
  if (timer) clearTimeout(timer);
  timer = setTimeout(fn, ms);
}

function plural(n, one, many) { return n + ' ' + (n === 1 ? one : many); }

function isPerson(name) {
  return found.people.some(function (p) { return p.kind === 'person' && p.name === name; });
}

function renamed(name) { return edits.rename[name] || name; }

function unnamed(s) { return !s.person && (!s.name || UNNAMED.test(s.name)); }

function source(s) { return edits.sources[s.key] || (edits.sources[s.key] = {}); }
function mix(m) { return edits.mixes[m.path] || (edits.mixes[m.path] = {}); }

function personOf(s) {
  var e = edits.sources[s.key] || {};
  if (e.nobody) return '';
  return e.person !== undefined ? e.person : s.person;
}

// Counted as the saved summary counts them: kept sources, and the people
// named in channels and mixes plus the owners of kept sources that are
// not a group, playback or the building's mics.
function counts() {
  var kinds = {};
  found.people.forEach(function (p) { kinds[p.name.toLowerCase()] = p.kind; });
  var people = {};
  found.people.forEach(function (p) { if (p.kind === 'person') people[renamed(p.name).toLowerCase()] = true; });
  var sources = 0;
  found.sources.forEach(function (s) {
    if ((edits.sources[s.key] || {}).skip) return;
    sources++;
    var who = personOf(s);
    var kind = kinds[who.toLowerCase()];
    if (who && kind !== 'group' && kind !== 'playback' && kind !== 'venue') people[renamed(who).toLowerCase()] = true;
  });
  return {people: Object.keys(people).length, sources: sources};
}

// The people saved, by the names they are saved under, in the order read.
function peopleNames() {
  var kinds = {}, seen = {}, out = [];
  found.people.forEach(function (p) { kinds[p.name.toLowerCase()] = p.kind; });
  function add(name) {
    var n = renamed(name);
    if (n && !seen[n.toLowerCase()]) { seen[n.toLowerCase()] = true; out.push(n); }
  }
  found.people.forEach(function (p) { if (p.kind === 'person') add(p.name); });
  found.sources.forEach(function (s) {
    if ((edits.sources[s.key] || {}).skip) return;
    var who = personOf(s), kind = kinds[who.toLowerCase()];
    if (who && kind !== 'group' && kind !== 'playback' && kind !== 'venue') add(who);
  });
  return out;
}

// Whether the save has anyone to put in the band: a person or a group read
// from the console, or a kept source that isn't the playback's or the
// building's (kept channels without an owner become nobody's sources).
function someone() {
  var kinds = {};
  found.people.forEach(function (p) { kinds[p.name.toLowerCase()] = p.kind; });
  if (found.people.some(function (p) { return p.kind === 'person' || p.kind === 'group'; })) return true;
  return found.sources.some(function (s) {
    if ((edits.sources[s.key] || {}).skip) return false;
    var kind = kinds[personOf(s).toLowerCase()];
    return kind !== 'playback' && kind !== 'venue';
  });
}

function unnamedLeftOut() {
  return found.sources.some(function (s) { return unnamed(s) && (edits.sources[s.key] || {}).skip; });
}

function showCounts() {
  var c = counts();
  var any = someone();
  T.setText('save', 'Save ' + plural(c.people, 'person', 'people') + ', ' + plural(c.sources, 'source', 'sources'));
  // Said before the save, with the ways on: nothing is saved without someone in the band.
  T.$('save').disabled = !any;
  T.$('nobody').hidden = any;
  T.setText('nobody-words', 'There\'s nobody to save yet: the console has no named channels in use, only ' +
    'playback and the building\'s mics. Name the channels on the console and choose Read again, keep the channels ' +
    'without a name as nobody\'s sources, or choose a band from the talent library.');
  T.$('nobody-keep').hidden = any || !unnamedLeftOut();
}

function keepUnnamed() {
  found.sources.forEach(function (s) { if (unnamed(s)) source(s).skip = false; });
  showSources();
  showCounts();
}

// The venue's name is asked for before anything is sent: the sentence the
// engine would answer, at the field.
function venueMissing() {
  var field = T.$('venue-name');
  var missing = !!found.venue_label && !!found.venue_needed && !field.value.trim();
  T.setText('venue-problem', missing ? found.venue_needed : '');
  T.$('venue-problem').hidden = !missing;
  field.setAttribute('aria-invalid', missing ? 'true' : 'false');
  if (missing) field.focus();
  return missing;
}

function select(options, value, label, onchange) {
  var node = T.el('select', {'aria-label': label, onchange: function () { onchange(node.value); showCounts(); }});
  options.forEach(function (o) {
    node.appendChild(T.el('option', {value: o.id, selected: o.id === value}, o.words));
  });
  return node;
}

function ownerChoices(current) {
  var list = [{id: '', words: 'Nobody yet'}];
  var seen = {'': true};
  found.people.forEach(function (p) {
    if (!seen[p.name]) { seen[p.name] = true; list.push({id: p.name, words: p.name}); }
  });
  if (current && !seen[current]) list.push({id: current, words: current});
  return list;
}

function sourceRow(s) {
  var e = source(s);
  return T.el('tr', {'data-key': s.key},
    T.el('td', null, s.name || s.key, T.el('span', {class: 'hint'}, ' ' + s.socket)),
    T.el('td', null, select(found.types, e.type || s.type, 'Type of ' + (s.name || s.key), function (v) { e.type = v; })),
    T.el('td', null, select(ownerChoices(s.person), personOf(s), 'Whose ' + (s.name || s.key), function (v) {
      e.person = v;
      e.nobody = v === '';
    })),
    T.el('td', {class: 'actions'}, T.el('label', null, T.el('input', {type: 'checkbox', checked: !!e.skip, onchange: function (ev) {
      e.skip = ev.target.checked;
      showCounts();
    }}), ' Leave out')));
}

function showSources() {
  var box = T.$('sources');
  box.textContent = '';
  var groups = [], byName = {}, folded = [];
  found.sources.forEach(function (s) {
    if (unnamed(s)) { folded.push(s); return; }
    var who = s.person || 'Nobody named yet';
    if (!byName[who]) { byName[who] = []; groups.push(who); }
    byName[who].push(s);
  });
  groups.forEach(function (who) {
    var body = T.el('tbody');
    byName[who].forEach(function (s) { body.appendChild(sourceRow(s)); });
    box.appendChild(T.el('h4', null, isPerson(who) ? T.el('input', {type: 'text', maxlength: 40, value: edits.rename[who] || who,
      'aria-label': 'Name of ' + who, onchange: function (ev) {
        var name = ev.target.value.trim();
        if (name && name !== who) edits.rename[who] = name; else delete edits.rename[who];
        showCounts();
      }}) : who));
    // A row table: on a phone each input is a block with its choices and
    // Leave out in reach, never a table to scroll sideways.
    var head = T.el('thead', null, T.el('tr', null, T.el('th', {scope: 'col'}, 'Input'), T.el('th', {scope: 'col'}, 'Type'),
      T.el('th', {scope: 'col'}, 'Whose'), T.el('th', {scope: 'col'}, T.el('span', {class: 'sr'}, 'Leave out'))));
    box.appendChild(T.el('table', {class: 'table rows', 'data-person': who}, head, body));
  });
  if (folded.length) {
    var kept = !folded.every(function (s) { return (edits.sources[s.key] || {}).skip; });
    box.appendChild(T.el('p', {id: 'unnamed'}, plural(folded.length, 'channel has', 'channels have') + ' no name. ',
      T.el('button', {type: 'button', class: 'small', onclick: function () {
        folded.forEach(function (s) { source(s).skip = kept; });
        showSources();
        showCounts();
      }}, kept ? 'Leave them all out' : 'Keep them')));
  }
}

function showMixes() {
  var body = T.$('mixes');
  body.textContent = '';
  var unused = 0;
  found.mixes.forEach(function (m) {
    if (!m.name && !m.outs.length && !m.owner) { unused++; return; }
    var e = mix(m);
    var type = e.type || m.type;
    var owner = MONITOR[type] ? select(ownerChoices(m.owner), e.owner !== undefined ? e.owner : (m.owner || ''),
      'Whose ' + m.label, function (v) { e.owner = v; }) : null;
    body.appendChild(T.el('tr', {'data-path': m.path},
      T.el('td', null, m.label, T.el('span', {class: 'hint'}, ' ' + m.why)),
      T.el('td', null, m.outs.join(', ')),
      T.el('td', null, select(found.mix_types, type, 'What ' + m.label + ' is for', function (v) {
        e.type = v;
        showMixes();
      })),
      T.el('td', null, owner)));
  });
  var quiet = T.$('unused-mixes');
  quiet.hidden = unused === 0;
  quiet.textContent = plural(unused, 'mix is', 'mixes are') + ' not used.';
}

// Boxes on one port are cabled through each other: leaving one out
// leaves out every later one, keeping one keeps every earlier one.
function keepBox(b, keep) {
  found.boxes.forEach(function (o) {
    if (o.port !== b.port || o.have) return;
    var e = edits.boxes[o.label] || (edits.boxes[o.label] = {});
    if (!keep && o.chain >= b.chain) e.skip = true;
    if (keep && o.chain <= b.chain) e.skip = false;
  });
  showBoxes();
}

function showBoxes() {
  var box = T.$('boxes');
  box.textContent = '';
  found.boxes.forEach(function (b) {
    var e = edits.boxes[b.label] || (edits.boxes[b.label] = {});
    var model = b.recheck ? select(MODELS.map(function (m) { return {id: m, words: m}; }), e.model || 'SD16',
      'Model of ' + b.label, function (v) { e.model = v; }) : null;
    if (b.recheck && !e.model) e.model = 'SD16';
    box.appendChild(T.el('div', {class: 'card', 'data-box': b.label},
      T.el('p', null, b.why),
      T.el('label', null, T.el('input', {type: 'checkbox', checked: !e.skip, disabled: b.have,
        onchange: function (ev) { keepBox(b, ev.target.checked); }}), ' Keep ' + b.label),
      b.have ? T.el('span', {class: 'hint'}, ' Already on the floorplan.') : null,
      model));
  });
  found.ports.forEach(function (p) {
    var plan = select([{id: '', words: 'Plan nothing'}].concat(MODELS.map(function (m) { return {id: m, words: 'Plan ' + (m.charAt(0) === 'D' ? 'a ' : 'an ') + m}; })),
      edits.plan[p.port] || '', 'Plan a box on AES50 ' + p.port, function (v) { edits.plan[p.port] = v; });
    box.appendChild(T.el('div', {class: 'card warn', 'data-port': p.port}, T.el('p', null, p.words), plan));
  });
  T.$('no-boxes').hidden = found.boxes.length + found.ports.length > 0;
}

function showList(id, items) {
  var list = T.$(id);
  list.textContent = '';
  items.forEach(function (t) { list.appendChild(T.el('li', null, t)); });
}

function show(d) {
  found = d;
  edits = {sources: {}, mixes: {}, boxes: {}, plan: {}, rename: {}};
  // Channels without a name start left out: kept, they fill the band's
  // channels and leave none for the next player. "Keep them" brings them in.
  d.sources.forEach(function (s) { if (unnamed(s)) source(s).skip = true; });
  T.$('reading').hidden = true;
  T.$('summary').hidden = false;
  var monitors = d.mixes.filter(function (m) { return MONITOR[m.type]; }).length;
  T.setText('summary-words', 'Read from ' + (d.console || 'the console') + ': ' +
    [plural(d.sources.length, 'source', 'sources'), plural(d.people.length, 'person', 'people'),
      plural(d.mixes.length, 'mix', 'mixes') + ' (' + plural(monitors, 'monitor', 'monitors') + ')',
      plural(d.boxes.length, 'stage box', 'stage boxes')].join(', ') + '.');
  T.$('mismatches').hidden = d.mismatches.length === 0;
  showList('mismatch-list', d.mismatches);

  T.setText('band-label', d.band_label || 'Save the sources as');
  T.$('band-name').value = d.band;
  T.$('venue-field').hidden = !d.venue_label;
  T.setText('venue-label', d.venue_label || '');
  T.$('venue-name').value = d.venue;
  T.$('venue-name').required = !!d.venue_needed;
  T.$('venue-hint').hidden = !d.venue_hint;
  T.setText('venue-hint', d.venue_hint || '');
  T.$('have').hidden = !(d.have && d.have.band);

  showSources();
  showMixes();
  showBoxes();
  showList('rooms', d.rooms.map(function (r) { return r.name + (r.main ? ' (the mains)' : ''); }));
  T.$('left-out').hidden = d.notes.length === 0;
  showList('notes', d.notes);
  T.$('review').hidden = false;
  showCounts();
}

// ---- Asking first ----

var asked = false;      // the person said yes during this visit
var backing = false;    // this page's backup is running
var failed = '';        // why this page's last backup didn't work
var askTimer = null;

function backupLine(st) {
  var button = T.$('backup-now');
  button.hidden = true;
  if (st.first_backup) {
    T.setText('backup-line', 'Backed up and checked: ' + T.backupFacts(st.first_backup) +
      '. It can be put back in one step from Backups.');
  } else if (backing) {
    T.setText('backup-line', 'Backing up the console first… this takes up to a minute.');
  } else if (failed) {
    T.setText('backup-line', "The backup didn't work, so the console isn't backed up yet: " + failed);
    button.textContent = 'Try again';
    button.hidden = false;
  } else if (!st.reachable) {
    T.setText('backup-line', "Tovanel can't reach the console yet, so it isn't backed up.");
  } else {
    T.setText('backup-line', "The console isn't backed up yet.");
    button.textContent = 'Back up now';
    button.hidden = false;
  }
}

function backUp() {
  if (backing) return;
  backing = true;
  failed = '';
  backupLine(state);
  T.api('POST', '/api/setup/first/backup', {}).then(function (res) {
    backing = false;
    if (!res.ok) failed = res.error;
    // A backup the engine can't describe isn't one Tovanel checked.
    else if (!res.data || !res.data.id || !res.data.size) failed = "Tovanel couldn't check the saved file.";
    else state.first_backup = res.data;
    backupLine(state);
  });
}

var state = {};
function ask() {
  clearTimeout(askTimer);
  T.api('GET', '/api/setup/first').then(function (res) {
    if (asked) return;
    if (!res.ok) { T.notice(res.error); askTimer = setTimeout(ask, 5000); return; }
    var st = res.data;
    if (st.discovered) { start(); return; }
    // The backup this page has in hand stays until the engine names one.
    if (!st.first_backup && state.first_backup) st.first_backup = state.first_backup;
    state = st;
    T.setText('ask-title', 'Is it OK if we read your current setup' + (st.console ? ' from ' + st.console : '') + '?');
    T.$('ask').hidden = false;
    if (st.reachable && !st.first_backup && !backing && !failed) backUp();
    backupLine(st);
    askTimer = setTimeout(ask, 5000);
  });
}

function start() {
  asked = true;
  clearTimeout(askTimer);
  T.$('ask').hidden = true;
  T.$('found').hidden = false;
  load();
}

function load() {
  T.api('GET', '/api/discover').then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    if (res.data.reading) {
      T.$('reading').hidden = false;
      T.setText('reading', 'Reading the console');
      later(load, 1500);
      return;
    }
    show(res.data);
  });
}

function body() {
  var out = {band: T.$('band-name').value, venue: T.$('venue-name').value, sources: [], mixes: [], boxes: [], plan: [],
    rename: edits.rename, our_colors: /** @type {HTMLInputElement} */ (document.querySelector('input[name="colors"]:checked')).value === 'ours',
    // The reading these corrections were made on: the engine refuses a save
    // of another one.
    token: found.token || ''};
  if (!found.venue_label) out.venue = out.band;
  Object.keys(edits.sources).forEach(function (k) {
    var e = edits.sources[k];
    if (Object.keys(e).length) out.sources.push({key: k, type: e.type, person: e.person, nobody: !!e.nobody, skip: !!e.skip});
  });
  Object.keys(edits.mixes).forEach(function (p) {
    var e = edits.mixes[p];
    if (Object.keys(e).length) out.mixes.push({path: p, type: e.type, owner: e.owner});
  });
  found.boxes.forEach(function (b) {
    var e = edits.boxes[b.label] || {};
    if (e.skip || e.model) out.boxes.push({port: b.port, chain: b.chain, model: e.model || '', skip: !!e.skip});
  });
  Object.keys(edits.plan).forEach(function (port) {
    if (edits.plan[port]) out.plan.push({port: port, chain: 1, model: edits.plan[port]});
  });
  return out;
}

function save() {
  if (venueMissing()) return;
  T.api('POST', '/api/discover/save', body()).then(function (res) {
    if (res.status === 409 && res.data && res.data.discovery) { readChanged(res); return; }
    if (!res.ok) { T.notice(res.error); return; }
    // Home's card names the people, groups and boxes as this page counted them.
    var summary = res.data.saved || {};
    summary.names = peopleNames();
    summary.groups = found.people.filter(function (p) { return p.kind === 'group'; }).map(function (p) { return p.name; });
    summary.boxes = found.boxes.filter(function (b) { return !(edits.boxes[b.label] || {}).skip; }).length;
    try { sessionStorage.setItem('tovanel.discovered', JSON.stringify(summary)); } catch (e) { /* private mode */ }
    location.href = 'index.html';
  });
}

// The console or the band file changed since the reading was shown: the
// new reading is shown with the corrections made so far, which name their
// sources, mixes and boxes, so they stand where those are still there.
function readChanged(res) {
  var kept = edits;
  var band = T.$('band-name').value, venue = T.$('venue-name').value;
  show(res.data.discovery);
  ['sources', 'mixes', 'boxes', 'plan', 'rename'].forEach(function (k) { Object.assign(edits[k], kept[k]); });
  T.$('band-name').value = band;
  T.$('venue-name').value = venue;
  showSources();
  showMixes();
  showBoxes();
  showCounts();
  T.notice('Not saved: ' + res.error + '. This is the console as it is now, with your changes; save again when it looks right.');
}

function notNow() {
  T.api('POST', '/api/discover/skip', {}).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    T.notice('Skipped for now. Read your setup any time from Get started on Home.');
    later(function () { location.href = 'index.html'; }, 1500);
  });
}

function readAgain() {
  T.api('POST', '/api/discover/read', {}).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    T.$('reading').hidden = false;
    T.setText('reading', 'Reading the console again');
    later(load, 800);
  });
}

document.addEventListener('DOMContentLoaded', function () {
  T.$('read-again').addEventListener('click', readAgain);
  T.$('save').addEventListener('click', save);
  T.$('nobody-keep').addEventListener('click', keepUnnamed);
  T.$('venue-name').addEventListener('input', function () { if (!T.$('venue-problem').hidden) venueMissing(); });
  T.$('not-now').addEventListener('click', notNow);
  T.$('ask-not-now').addEventListener('click', notNow);
  T.$('yes').addEventListener('click', start);
  T.$('backup-now').addEventListener('click', backUp);
  ask();
});
