// The Rooms page: the other places that hear the show and the house and
// livestream outputs (GET /api/stage/rooms, read again after each change
// and every 5 seconds while nothing on the page is being edited). A room is
// named, muted and leveled (POST /api/stage/rooms/set), given the
// ceiling-speaker EQ after a preview (GET, then POST /api/stage/rooms/eq
// with the preview's count, so an EQ nobody saw is never written), one part
// of what it hears stepped 3 dB up or down (POST rooms/hears) and the
// speech mics added on top (POST rooms/hears/speech). Another room is set
// up from a preview of its plan (POST rooms/setup without, then with, the
// preview's token, so a plan nobody saw is never applied): what it hears
// (the whole service, the pastor, chosen channels or a copy of another
// room), its mix (a free matrix, or a leftover matrix or spare bus of the
// view's ways), its socket (from GET /api/stage/outputs) and where that
// goes. The request previewed is the one applied. Each change is one
// journal entry the page offers to undo (POST /api/changes/undo). The
// switch at the top turns the rooms' QR pages on or off (POST /api/rooms/qr).
// The place is renamed (POST /api/venues/rename), its spaces added with
// their outputs, renamed, given their areas, an output added or taken out,
// and deleted (POST rooms/space) and each output told what it is for (POST
// rooms/type); those are kept with the place, not journal entries, so they
// have no Undo. An address ending in #own=NAME opens the set-up under that
// room's name.
import * as T from '../kit/index.js';

var view = null;
var place = null;   // the place's name as last shown; null before the first view
var eqShown = {};   // room path → the ceiling EQ plan shown under its card
var nameShown = ''; // the place's name as last put in its field
var sockets = [];   // the output sockets a new room may go out of
var setupShown = null; // {plan, req}: the set-up previewed and the request that made it
var addChoice = {}; // space id → the output chosen in its Add select, kept across views
// The QR switch as clicked here outranks a view asked before its answer.
var qr = T.moves();
// The cards are drawn anew with every view, and a view that lands while
// someone types (the read after their last change, or one begun before
// they started) must not take their words away; reads can pass each other
// on a busy machine, and the one begun last is the one shown.
var kept = T.redraws();

function idOf(path) { return path.replace(/[^a-z0-9]+/gi, '-').replace(/^-|-$/g, ''); }

function label(r) {
  if (r.main && r.num === 1) return 'Main mix';
  if (r.name) return r.name;
  if (r.main) return 'Main ' + r.num;
  if (r.path.indexOf('/bus/') === 0) return 'Spare mix ' + r.num;
  return 'Mix ' + r.num;
}

var level = T.dbWords;

// The answer of a change: its reason with Undo, or that nothing changed.
function done(entry, words, warning) {
  T.changeDone('rooms-result', entry, words || (entry ? null : 'Nothing to change: it is so already.'), load, warning);
}

// Every change ends here: a refusal is the notice, a success its result,
// and a place the engine named on the way is said once. A field's words
// saved (typed) give way to the view read next.
function after(res, words, typed) {
  var made = res.data && res.data.venue_made;
  if (made) place = made;
  if (!res.ok) { T.notice(res.error); load(); return false; }
  if (made) placeNamed(made); else T.notice(noted(res.data.notes));
  done(res.data.entry || null, res.data.unchanged ? 'Nothing to change: it is so already.' : words, res.data.warning);
  if (typed) kept.saved(typed[0], typed[1]);
  load();
  return true;
}

// What the console made of a value it took otherwise (a level held to its
// range, a name cut to its length), said beside the result; null for none.
function noted(notes) {
  if (!notes || !notes.length) return null;
  return notes.map(function (n) { return n.charAt(0).toUpperCase() + n.slice(1) + '.'; }).join(' ');
}

function placeNamed(name) {
  T.notice('This place is now called ' + name + ': the first change that needed a place named it.');
}

function setRoom(r, change, typed) {
  return T.api('POST', '/api/stage/rooms/set', Object.assign({path: r.path}, change)).then(function (res) { return after(res, undefined, typed); });
}

// A card's text or number field: the view's value, or the words typed
// there since.
function field(attrs, shown) { return kept.field(attrs, shown); }

// What a card's field holds now: its own, or the one being typed into
// that a later view moved into the card in its place.
function now(input) { return kept.now(input); }

function nameForm(r, id) {
  if (r.main) return null;
  var input = field({type: 'text', id: id + '-name', maxlength: 40}, r.name || '');
  return T.el('form', {class: 'form', onsubmit: function (ev) {
    ev.preventDefault();
    var words = now(input).value;
    setRoom(r, {name: words}, [input, words]);
  }}, T.el('div', {class: 'field'}, T.el('label', {for: id + '-name'}, 'Name'), input),
  T.el('button', {type: 'submit'}, 'Rename'));
}

function levelForm(r, id) {
  var input = field({type: 'number', id: id + '-level', step: '0.5', min: '-144', max: '10'},
    r.fader_db <= -144 ? '-144' : String(Math.round(r.fader_db * 10) / 10));
  return T.el('form', {class: 'form', onsubmit: function (ev) {
    ev.preventDefault();
    var words = now(input).value;
    var db = Number(words);
    if (words === '' || isNaN(db)) { T.notice('Give the level in dB, like -10.'); return; }
    setRoom(r, {fader_db: db}, [input, words]);
  }}, T.el('div', {class: 'field'}, T.el('label', {for: id + '-level'}, 'Level (dB)'), input),
  T.el('button', {type: 'submit'}, 'Set level'),
  T.el('button', {type: 'button', class: r.muted ? null : 'quiet',
    onclick: function () { setRoom(r, {muted: !r.muted}); }}, r.muted ? 'Unmute' : 'Mute'));
}

function eqPart(r, id) {
  if (r.ceiling_eq) return T.el('p', {class: 'hint'}, 'Ceiling-speaker EQ: on.');
  var box = T.el('div', {id: id + '-eq'});
  var plan = eqShown[r.path];
  if (!plan) {
    box.appendChild(T.el('button', {type: 'button', class: 'quiet', onclick: function () { previewEQ(r); }},
      'Preview the ceiling-speaker EQ'));
    return box;
  }
  box.appendChild(T.el('h4', null, 'Ceiling-speaker EQ for ' + label(r)));
  var lines = T.el('ul');
  plan.lines.forEach(function (l) { lines.appendChild(T.el('li', null, l)); });
  box.appendChild(lines);
  box.appendChild(T.el('button', {type: 'button', onclick: function () { applyEQ(r, plan); }},
    'Apply the EQ (' + plan.changes.length + (plan.changes.length === 1 ? ' change)' : ' changes)')));
  box.appendChild(document.createTextNode(' '));
  box.appendChild(T.el('button', {type: 'button', class: 'quiet', onclick: function () {
    delete eqShown[r.path];
    render();
  }}, 'Cancel'));
  return box;
}

function previewEQ(r) {
  T.api('GET', '/api/stage/rooms/eq?path=' + encodeURIComponent(r.path)).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    T.notice(null);
    if (res.data.already) { done(null, 'The ceiling-speaker EQ is on ' + label(r) + ' already.'); load(); return; }
    eqShown[r.path] = res.data;
    render();
  });
}

function applyEQ(r, plan) {
  T.applyCounted('/api/stage/rooms/eq', {path: r.path}, plan).then(function (res) {
    if (res.replan) {
      // Something changed since the preview: the fresh plan to review.
      T.notice(res.error);
      eqShown[r.path] = res.replan;
      render();
      return;
    }
    delete eqShown[r.path];
    after(res, res.ok && !res.data.entry ? 'The ceiling-speaker EQ is on ' + label(r) + ' already.' : undefined);
    // Read back: what the console didn't take is said beside the result.
    if (res.ok && res.data.kept) T.notice(res.data.kept.charAt(0).toUpperCase() + res.data.kept.slice(1) + '.');
  });
}

function hearsPart(r) {
  if (!r.parts || !r.parts.length) return null;
  var list = T.el('ul', {class: 'plain'});
  r.parts.forEach(function (p) {
    var step = function (n) {
      T.api('POST', '/api/stage/rooms/hears', {path: r.path, part: p.key, steps: n}).then(function (res) { after(res); });
    };
    list.appendChild(T.el('li', {'data-part': p.key},
      T.el('strong', null, p.label), ' ',
      T.el('span', {class: 'hint'}, (p.words ? p.words + ' · ' : '') + level(p.level_db)), ' ',
      T.el('button', {type: 'button', class: 'small', 'aria-label': p.label + ' down 3 dB in ' + label(r),
        onclick: function () { step(-1); }}, '−3 dB'), ' ',
      T.el('button', {type: 'button', class: 'small', 'aria-label': p.label + ' up 3 dB in ' + label(r),
        onclick: function () { step(1); }}, '+3 dB')));
  });
  var speech = r.add_speech ? T.el('button', {type: 'button', class: 'quiet', onclick: function () {
    T.api('POST', '/api/stage/rooms/hears/speech', {path: r.path}).then(function (res) { after(res); });
  }}, 'Add the speech mics on top') : null;
  return T.el('div', null, T.el('h4', null, 'What it hears'), list, speech);
}

// What the output mix is for; the main mix is always the house PA.
function typePart(r, id) {
  if ((r.main && r.num === 1) || !view.output_types || !view.output_types.length) return null;
  var select = T.el('select', {id: id + '-type', onchange: function () {
    var t = select.value;
    var words = select.options[select.selectedIndex].textContent;
    T.api('POST', '/api/stage/rooms/type', {path: r.path, type: t}).then(function (res) {
      after(res, label(r) + ' is for: ' + words + '.');
    });
  }});
  view.output_types.forEach(function (o) {
    select.appendChild(T.el('option', {value: o.id, selected: o.id === r.type}, o.words));
  });
  return T.el('div', {class: 'field'}, T.el('label', {for: id + '-type'}, 'What it’s for'), select);
}

function card(r) {
  var id = 'room-' + idOf(r.path);
  var facts = [r.main ? 'Main ' + r.num : (r.path.indexOf('/bus/') === 0 ? 'Bus ' : 'Matrix ') + r.num, level(r.fader_db)];
  (r.outs || []).forEach(function (o) { facts.push('out of ' + o.socket); });
  return T.el('div', {class: 'card', 'data-path': r.path, role: 'group', 'aria-labelledby': id + '-title'},
    T.el('h3', {id: id + '-title'}, label(r), r.muted ? T.el('span', {class: 'tag'}, 'muted') : null),
    T.el('p', {class: 'hint'}, facts.join(' · ')),
    r.locked ? T.el('p', {class: 'problem'}, 'Locked: ' + r.locked) : null,
    r.type_why ? T.el('p', {class: 'hint'}, r.type_why) : null,
    nameForm(r, id), levelForm(r, id), typePart(r, id), r.type === 'room' ? eqPart(r, id) : null, hearsPart(r));
}

function editSpace(change, typed) {
  return T.api('POST', '/api/stage/rooms/space', change).then(function (res) {
    return after(res, res.ok ? res.data.words : undefined, typed);
  });
}

// One of the place's spaces: its outputs, a new name, and Delete for one
// kept with the place (the default room always stays; a room of its own
// is only a mix nobody has put in a space yet). What changes a space is
// out of sight on a phone whose gate refuses it (data-call).
var SPACE_CALL = 'POST /api/stage/rooms/space';
function spaceCard(f, names) {
  var id = 'space-' + idOf(f.id);
  var outs = (f.outputs || []).map(function (p) { return names[p] || p; });
  var input = field({type: 'text', id: id + '-name', maxlength: 40}, f.name || '');
  var facts = [f.main ? 'The default room, with the mains' : (f.saved ? 'Kept with the place' : 'A room of its own')];
  if (f.areas) facts.push('feeds ' + f.areas);
  var areas = field({type: 'text', id: id + '-areas', maxlength: 120}, f.areas || '');
  var playing = T.el('ul', {class: 'plain'});
  (f.outputs || []).forEach(function (p) {
    // The default room always has the mains, and a room of its own is
    // only its output: there is nothing to take out of it.
    var out = (f.main && p === '/main/1') || !(f.saved || f.main) ? null : T.el('button', {type: 'button', class: 'small quiet',
      'data-call': SPACE_CALL, 'aria-label': 'Take out ' + (names[p] || p) + ' from ' + f.name,
      onclick: function () { editSpace({id: f.id, remove: p}); }}, 'Take out');
    playing.appendChild(T.el('li', {'data-output': p}, names[p] || p, out ? ' ' : null, out));
  });
  return T.el('div', {class: 'card', 'data-space': f.id, role: 'group', 'aria-labelledby': id + '-title'},
    T.el('h3', {id: id + '-title'}, f.name),
    T.el('p', {class: 'hint'}, facts.join(' · ')),
    T.el('p', {class: 'hint'}, outs.length ? 'Plays ' + outs.join(', ') + '.' : 'No output plays here yet.'),
    outs.length ? playing : null,
    T.el('form', {class: 'form', 'data-call': SPACE_CALL, onsubmit: function (ev) {
      ev.preventDefault();
      var words = now(input).value;
      editSpace({id: f.id, name: words}, [input, words]);
    }}, T.el('div', {class: 'field'}, T.el('label', {for: id + '-name'}, 'Name'), input),
    T.el('button', {type: 'submit'}, 'Rename'),
    f.saved && !f.main ? T.el('button', {type: 'button', class: 'quiet', 'aria-label': 'Delete ' + f.name,
      onclick: function () { editSpace({id: f.id, delete: true}); }}, 'Delete') : null),
    T.el('form', {class: 'form', 'data-call': SPACE_CALL, onsubmit: function (ev) {
      ev.preventDefault();
      var words = now(areas).value;
      editSpace({id: f.id, areas: words}, [areas, words]);
    }}, T.el('div', {class: 'field'}, T.el('label', {for: id + '-areas'}, 'Areas it feeds'), areas),
    T.el('button', {type: 'submit', 'aria-label': 'Save the areas of ' + f.name}, 'Save the areas')),
    addForm(f, id, names));
}

// An output that isn't in the space yet, put in it: only rooms and the
// house PA can be (a livestream plays in no room).
function addForm(f, id, names) {
  var have = {};
  (f.outputs || []).forEach(function (p) { have[p] = true; });
  var choices = view.rooms.concat(view.house).filter(function (r) { return !have[r.path]; });
  if (!choices.length) return null;
  var select = T.el('select', {id: id + '-add', onchange: function () { addChoice[f.id] = select.value; }});
  choices.forEach(function (r) {
    select.appendChild(T.el('option', {value: r.path, selected: r.path === addChoice[f.id]}, names[r.path] || r.path));
  });
  return T.el('form', {class: 'form', 'data-call': SPACE_CALL, onsubmit: function (ev) {
    ev.preventDefault();
    var p = select.value;
    editSpace({id: f.id, add: p}).then(function (ok) { if (ok) delete addChoice[f.id]; });
  }}, T.el('div', {class: 'field wide'}, T.el('label', {for: id + '-add'}, 'Add an output'), select),
  T.el('button', {type: 'submit', 'aria-label': 'Add it to ' + f.name}, 'Add'));
}

// Checkboxes of items ({value, text}) under box, the ones ticked before
// a fresh view still ticked.
function checkList(box, prefix, items) {
  var ticked = {};
  box.querySelectorAll('input:checked').forEach(function (c) { ticked[c.value] = true; });
  box.textContent = '';
  items.forEach(function (it) {
    var cid = prefix + idOf(String(it.value));
    box.appendChild(T.el('label', {class: 'input', for: cid},
      T.el('input', {type: 'checkbox', id: cid, value: it.value, checked: !!ticked[it.value]}), ' ' + it.text));
  });
}

function ticked(box) {
  return Array.prototype.map.call(box.querySelectorAll('input:checked'), function (c) { return c.value; });
}

// A select's options ({value, text, disabled}) refilled, the choice made
// before kept while it is still offered.
function fillSelect(select, items) {
  var was = select.value;
  select.textContent = '';
  items.forEach(function (it) {
    select.appendChild(T.el('option', {value: it.value, disabled: !!it.disabled}, it.text));
  });
  if (items.some(function (it) { return it.value === was && !it.disabled; })) select.value = was;
}

function renderSpaces(v) {
  var names = {};
  v.rooms.concat(v.house, v.stream).forEach(function (r) { names[r.path] = label(r); });
  var list = T.$('spaces-list');
  list.textContent = '';
  (v.spaces || []).forEach(function (f) { list.appendChild(spaceCard(f, names)); });
  var outs = v.rooms.concat(v.house).map(function (r) { return {value: r.path, text: label(r)}; });
  T.$('space-outputs').hidden = outs.length === 0;
  checkList(T.$('space-output-list'), 'space-out-', outs);
}

// The set-up form's choices from the view: the channels, the rooms to
// copy and the ways to a mix other than a free matrix.
function renderSetupChoices(v) {
  checkList(T.$('setup-channel-list'), 'setup-ch-', (v.channels || []).map(function (c) {
    return {value: String(c.ch), text: c.name ? c.ch + ' ' + c.name : 'Channel ' + c.ch};
  }));
  fillSelect(T.$('setup-copy'), v.rooms.map(function (r) { return {value: r.path, text: label(r)}; }));
  fillWays(v.ways, (v.free || []).length > 0);
  showHears();
}

// The ways to a mix other than a free matrix: the view lists them once
// no matrix is free, and so does a preview that had to look for one.
function fillWays(list, free) {
  var ways = [{value: '', text: free ? 'A free matrix' : 'The first one that can be used'}];
  (list || []).forEach(function (w) {
    var words = w.label + (w.why ? ': ' + w.why : '');
    ways.push({value: (w.kind === 'bus' ? 'bus ' : 'reuse ') + w.path,
      text: w.needs ? words + ' (' + w.needs + ')' : words, disabled: !!w.needs});
  });
  fillSelect(T.$('setup-way'), ways);
}

function renderSockets() {
  fillSelect(T.$('setup-output'), [{value: '', text: 'No socket yet'}].concat(sockets.map(function (r) {
    return {value: r.port, text: r.socket + ': ' + r.carries + (r.goes_to ? ' → ' + r.goes_to : '')};
  })));
}

function loadSockets() {
  return T.api('GET', '/api/stage/outputs').then(function (res) {
    if (!res.ok) return;
    sockets = [];
    (res.data.groups || []).forEach(function (g) {
      g.rows.forEach(function (r) { if (!r.fixed && !r.locked) sockets.push(r); });
    });
    renderSockets();
  });
}

// Only the choices that belong to what the room hears.
function showHears() {
  var hears = T.$('setup-hears').value;
  T.$('setup-channels').hidden = hears !== 'custom';
  T.$('setup-copy-field').hidden = hears !== 'copy';
}

// Not while someone types into a field of the page: the fresh view would
// take their words away.
function editing() {
  var a = /** @type {HTMLInputElement} */ (document.activeElement);
  return !!(a && ((a.tagName === 'INPUT' && a.type !== 'checkbox') || a.tagName === 'SELECT') && T.$('main').contains(a));
}

// A click needs its press and its release on one button, and the cards
// are drawn anew with every view (read every five seconds): while a
// pointer is down, a view waits to be drawn until the click is done.
var pressed = false, heldView = false;
document.addEventListener('pointerdown', function () { pressed = true; }, true);
function released() {
  pressed = false;
  if (!heldView) return;
  heldView = false;
  setTimeout(render, 0);  // after the click the release makes
}
document.addEventListener('pointerup', released, true);
document.addEventListener('pointercancel', released, true);
window.addEventListener('blur', released);

function render() {
  var v = view;
  if (!v) return;
  if (pressed) { heldView = true; return; }
  kept.draw(['rooms-list', 'rooms-mains', 'spaces-list'], function () { paint(v); });
}

function paint(v) {
  if (place === '' && v.venue_name) placeNamed(v.venue_name);
  place = v.venue_name;
  T.setText('rooms-place', v.venue_name ? 'At ' + v.venue_name + '.'
    : 'No place chosen yet: the first change kept with a place names one after the console.');
  // The place's name in its field, unless someone has typed another
  // there: a view must not take their words away.
  var nameBox = T.$('place-name');
  if (document.activeElement !== nameBox && nameBox.value === nameShown) {
    nameShown = nameBox.value = v.venue_name || '';
  }
  if (qr.shows(v.qrAsOf)) T.$('room-qr').checked = !!v.room_qr;
  var free = (v.free || []).map(function (f) { return f.num; });
  T.$('rooms-free').hidden = free.length === 0;
  T.setText('rooms-free', free.length ? 'Free matrices for another room: ' + free.join(', ') + '.' : '');
  var list = T.$('rooms-list');
  list.textContent = '';
  v.rooms.forEach(function (r) { list.appendChild(card(r)); });
  T.$('rooms-none').hidden = v.rooms.length > 0;
  var mains = T.$('rooms-mains');
  mains.textContent = '';
  v.house.concat(v.stream).forEach(function (r) { mains.appendChild(card(r)); });
  T.$('mains-none').hidden = v.house.length + v.stream.length > 0;
  renderSpaces(v);
  renderSetupChoices(v);
}

function load() {
  var asOf = qr.asOf();
  return kept.read(function () { return T.api('GET', '/api/stage/rooms'); }).then(function (res) {
    if (!res) return;
    if (!res.ok) { T.notice(res.error); return; }
    view = res.data;
    view.qrAsOf = asOf;
    render();
  });
}

// The set-up as the form asks for it; the same body previews and applies.
function setupRequest() {
  var lvl = parseFloat(T.$('setup-level').value);
  var req = {name: T.$('setup-name').value, hears: T.$('setup-hears').value,
    ceiling_eq: T.$('setup-eq').checked, level_db: isNaN(lvl) ? 0 : lvl, stereo: T.$('setup-stereo').checked};
  if (req.hears === 'custom') req.channels = ticked(T.$('setup-channel-list')).map(Number);
  if (req.hears === 'copy') req.copy = T.$('setup-copy').value;
  var way = T.$('setup-way').value.split(' ');
  if (way[0] === 'bus') req.bus = way[1];
  if (way[0] === 'reuse') req.reuse = way[1];
  var out = T.$('setup-output').value;
  if (out) {
    req.output = out;
    var goes = T.$('setup-goes').value.trim();
    if (goes) req.goes_to = goes;
  }
  return req;
}

function socketWords(port) {
  var row = sockets.find(function (r) { return r.port === port; });
  return row ? row.socket : port;
}

function showSetup(plan, req) {
  var box = T.$('setup-plan');
  box.textContent = '';
  box.hidden = !plan;
  setupShown = plan ? {plan: plan, req: req} : null;
  if (!plan) return;
  if (plan.ways && plan.ways.length) fillWays(plan.ways, false);
  if (plan.no_way) {
    box.appendChild(T.el('p', {class: 'problem'}, 'No mix is free for another room: free one on the Mixes page first.'));
    return;
  }
  box.appendChild(T.el('h3', null, 'Setting up ' + plan.name));
  var lines = T.el('ul');
  plan.lines.forEach(function (l) { lines.appendChild(T.el('li', null, l)); });
  // Where the socket goes is kept with the place once the room is set
  // up; the console plan has no line for it.
  if (req.goes_to) {
    lines.appendChild(T.el('li', null, socketWords(req.output) + (req.stereo ? ' and the next' : '') +
      ' noted as going to ' + req.goes_to));
  }
  box.appendChild(lines);
  (plan.warnings || []).forEach(function (w) { box.appendChild(T.el('p', {class: 'problem'}, w)); });
  box.appendChild(T.el('button', {type: 'button', onclick: function () { applySetup(); }}, 'Set up ' + plan.name));
  box.appendChild(document.createTextNode(' '));
  box.appendChild(T.el('button', {type: 'button', class: 'quiet', onclick: function () { showSetup(null); }}, 'Cancel'));
}

// The request previewed, not the form as it is now: what is applied is
// what was shown.
function applySetup() {
  if (!setupShown) return;
  var req = setupShown.req;
  T.applyPlan('/api/stage/rooms/setup', req, setupShown.plan.token).then(function (res) {
    if (res.replan) {
      // Something changed since the preview: the fresh plan to review.
      T.notice(res.error);
      showSetup(res.replan, req);
      return;
    }
    if (res.ok) {
      showSetup(null);
      T.$('setup-name').value = '';
      T.$('setup-goes').value = '';
      T.$('setup-output').value = '';
      loadSockets();
    }
    after(res);
  });
}

T.$('setup-form').addEventListener('submit', function (ev) {
  ev.preventDefault();
  var req = setupRequest();
  T.api('POST', '/api/stage/rooms/setup', req).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    T.notice(null);
    showSetup(res.data.plan, req);
  });
});

T.$('setup-hears').addEventListener('change', showHears);

T.$('place-form').addEventListener('submit', function (ev) {
  ev.preventDefault();
  T.api('POST', '/api/venues/rename', {name: T.$('place-name').value}).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    // Said here, not again as a place named while the page was open.
    place = res.data.venue.name;
    nameShown = T.$('place-name').value = res.data.venue.name;
    T.notice(null);
    done(null, 'This place is now called ' + res.data.venue.name + '.');
    load();
  });
});

T.$('space-form').addEventListener('submit', function (ev) {
  ev.preventDefault();
  var req = {name: T.$('space-name').value, outputs: ticked(T.$('space-output-list'))};
  if (T.$('space-areas').value.trim()) req.areas = T.$('space-areas').value;
  editSpace(req).then(function (ok) {
    if (!ok) return;
    T.$('space-name').value = '';
    T.$('space-areas').value = '';
    T.$('space-output-list').querySelectorAll('input:checked').forEach(function (c) { c.checked = false; });
  });
});

T.$('room-qr').addEventListener('change', function (ev) {
  var box = ev.target;
  var on = box.checked;
  var move = qr.move();
  T.api('POST', '/api/rooms/qr', {on: on}).then(function (res) {
    // A later click is on its way: its answer decides the box.
    if (!qr.answered(move)) return;
    if (!res.ok) { box.checked = !on; T.notice(res.error); return; }
    box.checked = !!res.data.room_qr;
    T.notice(null);
    done(null, res.data.room_qr ? 'Room QR pages are on.' : 'Room QR pages are off.');
  });
});

// The Phones page sends a room that has no mix of its own here with its
// name in the address (#own=NAME): the set-up of another room, under
// that name, ready to preview.
function setupFromAddress() {
  var m = /(?:^#|&)own=([^&]*)/.exec(location.hash);
  if (!m) return;
  var name;
  try { name = decodeURIComponent(m[1]).trim(); } catch (e) { return; }
  if (!name) return;
  var box = T.$('setup-name');
  box.value = name.slice(0, Number(box.getAttribute('maxlength')) || name.length);
  T.$('setup-title').scrollIntoView();
  box.focus();
}

// What a room can hear, in the words of the place: a church's service and
// its pastor, anyone else's show and its speech mics.
T.api('GET', '/api/edition').then(function (res) {
  var church = res.ok && res.data && res.data.edition === 'church';
  var pick = T.$('setup-hears');
  pick.querySelector('option[value="main"]').textContent = church ? 'The whole service' : 'The whole show';
  pick.querySelector('option[value="pastor"]').textContent = church ? 'The pastor only' : 'The speech mics only';
});

setupFromAddress();
window.addEventListener('hashchange', setupFromAddress);
load();
loadSockets();
setInterval(function () { if (!document.hidden && !editing()) load(); }, 5000);
