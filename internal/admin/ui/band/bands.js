// The band chooser: the band files found (GET /api/stage/bands) with the
// one on stage marked, putting one on stage (POST /api/stage/band), a
// draft from what the console holds (POST /api/stage/draft) and the band
// builder (POST /api/stage/build, with preview=1 for the counts). A build
// whose name is taken offers to replace the saved one. The talent library
// (GET /api/library) offers line-ups to put on stage as they are (POST
// /api/library/use) or to start the builder from (GET /api/library/roster),
// and takes a saved act offered to it (POST /api/library/submit).
import * as T from '../kit/index.js';
import * as assign from '../patch/assign.js';
import * as bandshare from './bandshare.js';

var INSTRUMENTS = [
  ['vocals', 'Singer'], ['guitar', 'Electric guitar'], ['acoustic-guitar', 'Acoustic guitar'], ['bass', 'Bass'],
  ['keys', 'Keyboard'], ['piano', 'Piano'], ['organ', 'Organ'], ['drums', 'Drums'],
  ['drums-lr', 'Drums, one stereo channel'], ['percussion', 'Percussion'],
  ['tracks', 'Playback tracks'], ['sax', 'Sax'], ['trumpet', 'Trumpet'], ['trombone', 'Trombone'],
  ['fiddle', 'Fiddle'], ['cello', 'Cello']
];

var SINGS = [['', "Doesn't sing"], ['lead', 'Lead'], ['backing', 'Backing']];

function plural(n, one, many) { return n + ' ' + (n === 1 ? one : many); }

// "lead-vocal" as "Lead vocal", for a word the lists here don't have.
function words(id) { var w = String(id).replace(/-/g, ' '); return w.charAt(0).toUpperCase() + w.slice(1); }

// A select of those [value, label] pairs with value chosen, offered
// even when the pairs don't have it.
function choices(label, pairs, value) {
  var select = T.el('select', {'aria-label': label});
  var found = false;
  pairs.forEach(function (c) {
    found = found || c[0] === value;
    select.appendChild(T.el('option', {value: c[0]}, c[1]));
  });
  if (!found && value) select.appendChild(T.el('option', {value: value}, words(value)));
  select.value = value || pairs[0][0];
  return select;
}

function onStage(res, what) {
  if (!res.ok) { T.notice(res.error); return false; }
  T.notice(what);
  // The inputs the engine plugged into the nearest stage boxes on the way.
  assign.showAssigned(T.$('assigned-moves'), res.data.assigned || null);
  load();
  // A share belongs to the band it was made of.
  if (bandshare.reloadShare) bandshare.reloadShare();
  return true;
}

/** @type {any} */
var listed = null;  // the last GET /api/stage/bands

// Putting another band on stage asks first (what the band edits held open
// would save into changes).
function choose(path) {
  T.askBandOnStage(listed, path, {
    id: 'put-ask',
    title: function (name) { return 'Put ' + name + ' on stage?'; },
    ok: 'Put it on stage',
    now: function (band) { return band + ' is on stage now'; },
    none: 'No band file is on stage yet'
  })
    .then(function (yes) {
      if (!yes) return;
      T.api('POST', '/api/stage/band', {file: path}).then(function (res) {
        onStage(res, 'On stage now: ' + path);
      });
    });
}

function load() {
  return T.api('GET', '/api/stage/bands').then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    var d = res.data;
    listed = d;
    T.setText('current', d.current ? 'On stage: ' + d.current : 'No band file is on stage yet.');
    T.setText('act-count', String(d.candidates.length));
    T.$('no-acts').hidden = d.candidates.length > 0;
    T.$('acts').hidden = d.candidates.length === 0;
    var rows = T.$('act-rows');
    rows.textContent = '';
    var offer = T.$('offer-file');
    var chosen = offer.value;
    offer.textContent = '';
    var good = d.candidates.filter(function (c) { return !c.error; });
    good.forEach(function (c) { offer.appendChild(T.el('option', {value: c.path}, c.band + ' (' + c.path + ')')); });
    if (chosen) offer.value = chosen;
    T.$('offer-form').hidden = !libraryUp || good.length === 0;
    // Copies of one act are told apart by their file's name, or by the
    // whole path where the copies' names are the same too.
    var said = {};
    d.candidates.forEach(function (c) {
      var key = c.band + '\n' + c.path.split('/').pop();
      said[key] = (said[key] || 0) + 1;
    });
    d.candidates.forEach(function (c) {
      // A band file that doesn't load says why, and can't go on stage
      // until it is mended.
      var file = c.path.split('/').pop();
      var name = c.band || file;
      var which = said[c.band + '\n' + file] > 1 ? c.path : file;
      var action = c.error ? T.el('span', {class: 'hint'}, 'Doesn’t load')
        : c.current ? T.el('span', null, 'On stage')
          : T.el('button', {type: 'button', 'aria-label': 'Put on stage: ' + c.band + ' (' + which + ')', onclick: function () { choose(c.path); }}, 'Put on stage');
      rows.appendChild(T.el('tr', {'data-path': c.path, 'aria-current': c.current ? 'true' : null},
        T.el('th', {scope: 'row'}, name, c.error ? T.el('p', {class: 'problems'}, c.error) : null),
        T.el('td', null, c.error ? '' : String(c.musicians)),
        T.el('td', null, c.saved ? T.time(c.saved) : ''),
        T.el('td', {class: 'hint'}, c.path),
        T.el('td', {class: 'actions'}, action)));
    });
  });
}

// The first instrument a player plays, "vocals" for a singer alone.
function mainPart(p) { return p && p.instruments && p.instruments.length ? p.instruments[0].id : 'vocals'; }

// One player's row; p, a player of a line-up, keeps what the row doesn't
// show (set-ups, further instruments, monitor, voice) for the build.
function addPlayer(p) {
  var rows = T.$('player-rows');
  var n = rows.children.length + 1;
  var name = T.el('input', {type: 'text', maxlength: 40, 'aria-label': 'Name of player ' + n});
  name.value = p ? p.name : '';
  var row = T.el('tr', null,
    T.el('td', null, name),
    T.el('td', null, choices('What player ' + n + ' plays', INSTRUMENTS, p ? mainPart(p) : INSTRUMENTS[0][0])),
    T.el('td', null, choices('How player ' + n + ' sings', SINGS, p ? p.sings || '' : '')),
    T.el('td', {class: 'actions'}, T.el('button', {type: 'button', class: 'quiet', onclick: function () { row.remove(); }}, 'Remove')));
  row.player = p || null;
  rows.appendChild(row);
}

function request(replace) {
  var players = [];
  Array.prototype.forEach.call(T.$('player-rows').children, function (row) {
    var f = row.querySelectorAll('input, select');
    var id = f[1].value;
    var p = row.player ? JSON.parse(JSON.stringify(row.player)) : {instruments: []};
    if (id !== mainPart(row.player)) {
      p.instruments = (id === 'vocals' ? [] : [{id: id}]).concat((p.instruments || []).slice(1));
    }
    p.name = f[0].value;
    p.sings = f[2].value;
    if (id === 'vocals' && !p.sings) p.sings = 'lead';
    players.push(p);
  });
  var routing = [];
  Array.prototype.forEach.call(T.$('routing').querySelectorAll('input:checked'), function (c) { routing.push(c.value); });
  return {band: T.$('build-band').value, players: players, inputs: T.$('build-inputs').value, replace: !!replace, routing: routing};
}

function preview() {
  T.api('POST', '/api/stage/build?preview=1', request(false)).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    var b = res.data.built;
    T.setText('build-preview', plural(b.channels, 'channel', 'channels') + ' on ' + plural(b.inputs, 'input', 'inputs') +
      (b.exists ? ' · a band of that name is saved already' : ''));
  });
}

function build(replace) {
  T.api('POST', '/api/stage/build', request(replace)).then(function (res) {
    if (res.status === 409) {
      T.notice(res.error, {label: 'Replace it', run: function () { build(true); }});
      return;
    }
    if (res.ok) onStage(res, 'Built and on stage: ' + res.data.built.path);
    else T.notice(res.error);
  });
}

var libraryUp = false;
var lineups = {};

function lineup() { return lineups[T.$('lib-entry').value]; }

function aboutLineup() {
  var b = lineup();
  if (!b) return;
  T.setText('lib-about', plural(b.size, 'player', 'players') + (b.combo ? ': ' + b.combo : '') +
    (b.template ? ' · a template to start from' : ''));
  T.$('lib-drums').disabled = !b.drummers;
}

function offered(list) {
  var ul = T.$('offers');
  ul.textContent = '';
  list.forEach(function (r) {
    ul.appendChild(T.el('li', null, r.band + ': ' + r.status + ' (offered ' + T.time(r.submitted) + ')' +
      (r.same_lineup_as ? ', the same line-up as ' + r.same_lineup_as : '')));
  });
  ul.hidden = list.length === 0;
}

function loadLibrary() {
  return T.api('GET', '/api/library').then(function (res) {
    libraryUp = res.ok;
    T.$('lib-form').hidden = !res.ok;
    if (!res.ok) { T.setText('lib-source', res.error); T.$('offer-form').hidden = true; return; }
    var d = res.data;
    T.setText('lib-source', d.source);
    var select = T.$('lib-entry');
    var chosen = select.value;
    select.textContent = '';
    lineups = {};
    d.bands.forEach(function (b) {
      lineups[b.id] = b;
      select.appendChild(T.el('option', {value: b.id}, b.band + ' – ' + b.lineup));
    });
    if (lineups[chosen]) select.value = chosen;
    T.$('offer-form').hidden = T.$('offer-file').options.length === 0;
    aboutLineup();
    offered(d.submissions);
  });
}

function drums() { return T.$('lib-drums').disabled ? '' : T.$('lib-drums').value; }

function useLineup() {
  var b = lineup();
  if (!b) return;
  T.api('POST', '/api/library/use', {id: b.id, drums: drums()}).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    onStage(res, (res.data.existed ? 'Your saved copy is on stage: ' : 'From the library and on stage: ') + res.data.file);
  });
}

// The line-up's players into the builder, to change before building.
function editLineup() {
  var b = lineup();
  if (!b) return;
  T.api('GET', '/api/library/roster?id=' + encodeURIComponent(b.id) + '&drums=' + encodeURIComponent(drums()))
    .then(function (res) {
      if (!res.ok) { T.notice(res.error); return; }
      var d = res.data;
      T.$('build-band').value = d.band;
      T.$('player-rows').textContent = '';
      d.players.forEach(addPlayer);
      var routing = T.$('routing');
      var want = d.routing || [];
      want.forEach(function (name) {
        if (!routing.querySelector('input[value="' + CSS.escape(name) + '"]')) {
          routing.appendChild(T.el('label', null, T.el('input', {type: 'checkbox', value: name}), ' ' + words(name)));
        }
      });
      Array.prototype.forEach.call(routing.querySelectorAll('input'), function (c) { c.checked = want.indexOf(c.value) >= 0; });
      T.setText('build-preview', '');
      T.notice('In the band builder: ' + d.band + ', ' + plural(d.players.length, 'player', 'players') + '.');
      T.$('build-band').focus();
    });
}

function offer() {
  T.api('POST', '/api/library/submit', {file: T.$('offer-file').value, note: T.$('offer-note').value}).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    T.notice('Offered to the library: ' + res.data.receipt.band + ', ' + res.data.receipt.status + '.');
    T.$('offer-note').value = '';
    loadLibrary();
  });
}

document.addEventListener('DOMContentLoaded', function () {
  T.$('draft-form').addEventListener('submit', function (e) {
    e.preventDefault();
    T.api('POST', '/api/stage/draft', {name: T.$('draft-name').value}).then(function (res) {
      if (onStage(res, res.ok ? 'Drafted and on stage: ' + res.data.file : '')) T.$('draft-name').value = '';
    });
  });
  T.$('add-player').addEventListener('click', function () { addPlayer(); });
  T.$('lib-entry').addEventListener('change', aboutLineup);
  T.$('lib-form').addEventListener('submit', function (e) { e.preventDefault(); useLineup(); });
  T.$('lib-edit').addEventListener('click', editLineup);
  T.$('offer-form').addEventListener('submit', function (e) { e.preventDefault(); offer(); });
  T.$('preview').addEventListener('click', preview);
  T.$('build-form').addEventListener('submit', function (e) { e.preventDefault(); build(false); });
  addPlayer();
  loadLibrary().then(load);
});
