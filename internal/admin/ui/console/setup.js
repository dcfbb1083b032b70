// The set-up checklist (GET /api/setup/status): the console on the network
// (its reach, this computer's networks, "Look for consoles" over POST
// /api/setup/scan and "Test" of one typed address over POST
// /api/setup/test), backing it up (POST /api/backups), reading its setup,
// the band in use, the band on the stage plot (drag to place, turn, a
// colour each, the stage's size: POST /api/stage/place, /color and /size)
// and the apps' listeners. Console and musician names go into the page as
// text only.
import * as T from '../kit/index.js';
import * as reachMod from './reach.js';
import {roomRow} from '../room/room.js';
import {sizeWords} from './sizewords.js';

var SVG = 'http://www.w3.org/2000/svg';
var CM = 100;  // plot units per metre
var COLORS = ['orange', 'sky', 'green', 'yellow', 'blue', 'vermilion', 'pink', 'white'];
var PAINT = {orange: '#e69f00', sky: '#56b4e9', green: '#009e73', yellow: '#f0e442', blue: '#0072b2',
  vermilion: '#d55e00', pink: '#cc79a7', white: '#ffffff'};

var st = null;        // the last status
var dragging = null;  // {name, g, x, y} while a musician is moved
// The status is read again every five seconds: an older answer is let go,
// and a size typed and not set yet stays in its fields.
var kept = T.redraws();

function mark(step, done) {
  T.$('su-step-' + step).classList.toggle('done', !!done);
  T.setText('su-mark-' + step, done ? 'Done' : 'To do');
}

function svg(tag, attrs) {
  var n = document.createElementNS(SVG, tag);
  Object.keys(attrs || {}).forEach(function (k) { n.setAttribute(k, String(attrs[k])); });
  return n;
}

// A length in the rig's unit (the kit's units.js) as the plot says it: to
// a tenth, with its unit.
function tenth(m) { return String(Math.round((T.inFeet() ? T.shownLength(m) : m) * 10) / 10); }
function len(m) { return tenth(m) + ' ' + T.unitWord(); }
// A stage's size as stored: "14.44 x 8.44 m", "26.2 x 19.7 ft".
var size = sizeWords;

// ---- 1 The console ----

function showConsole() {
  var reach = st.console || {};
  T.setText('su-reach', (reach.summary ? reach.summary + ': ' : '') + (reach.message || ''));
  mark('console', reach.ok);
  if (!T.$('su-host').value && st.host) T.$('su-host').value = st.host;
}

function showNetworks() {
  T.api('GET', '/api/setup/interfaces').then(function (res) {
    if (!res.ok) { T.setText('su-nets', res.error); return; }
    var words = (res.data.interfaces || []).map(function (i) { return i.name + ' ' + i.addresses.join(', '); });
    T.setText('su-nets', words.length ? "This computer's networks: " + words.join('; ') + '.'
      : "This computer isn't on a network yet.");
  });
}

function lookForConsoles() {
  reachMod.lookForConsoles(T.$('su-found'), st && st.console,
    "No WING answered. Check it's switched on and on the same network as this computer, or type its address below.");
}

function testAddress(ev) {
  ev.preventDefault();
  var out = T.$('su-tested');
  var host = T.$('su-host').value.trim();
  out.textContent = 'Asking ' + host + '…';
  T.api('POST', '/api/setup/test', {host: host}).then(function (res) {
    out.textContent = '';
    if (!res.ok) {
      out.appendChild(T.el('p', {class: 'su-bad'}, res.error));
      if (/did not answer/.test(res.error)) {
        out.appendChild(T.el('p', {class: 'hint'}, 'Check that the WING is on and cabled to this computer\'s network, ' +
          'and that the address is the one its network settings show; or use Look for consoles.'));
      }
      return;
    }
    out.appendChild(reachMod.consoleList([res.data.console], st && st.console));
  });
}

// ---- 2 Back it up, 3 read it, 4 the band ----

function showBackup() {
  var b = st.backup;
  T.setText('su-backup-line', b ? 'Newest backup of this console: ' + b.name + ' · ' + b.facts
    : 'This console has no backup in Tovanel yet.');
  mark('backup', !!b);
}

function backUp() {
  var btn = T.$('su-backup');
  btn.disabled = true;
  T.setText('su-backed', 'Saving a backup… this takes a few seconds');
  T.api('POST', '/api/backups', {name: ''}).then(function (res) {
    btn.disabled = false;
    T.setText('su-backed', res.ok ? 'Backed up: ' + T.backupFacts(res.data) : res.error);
    if (res.ok) load();
  });
}

function showRead() {
  var box = T.$('su-read');
  box.textContent = '';
  var done = !st.first.untouched;
  mark('read', done);
  if (done) box.appendChild(document.createTextNode('Done: already set up for this console.'));
  else box.appendChild(T.el('a', {href: 'discover.html'}, 'Read your setup'));
}

function showBand() {
  var band = st.band || {};
  var inUse = !!band.file && !band.no_band;
  T.setText('su-band', inUse ? 'In use: ' + band.file : 'Choose one under Settings → Band');
  mark('band', inUse);
}

// ---- 5 On stage ----

function plotPoint(ev) {
  var plot = T.$('su-plot');
  var p = plot.createSVGPoint();
  p.x = ev.clientX;
  p.y = ev.clientY;
  var at = p.matrixTransform(plot.getScreenCTM().inverse());
  return {x: at.x / CM, y: st.stage.depth_m - at.y / CM};
}

function place(body, then) {
  T.api('POST', '/api/stage/place', body).then(function (res) {
    T.setText('su-placed', res.ok ? then : res.error);
    load();
  });
}

function startDrag(ev, person, g) {
  ev.preventDefault();
  T.$('su-plot').setPointerCapture(ev.pointerId);
  dragging = {name: person.name, g: g, x: person.x_m, y: person.y_m, facing: person.facing || 0};
  g.classList.add('dragging');
}

function moveDrag(ev) {
  if (!dragging) return;
  var at = plotPoint(ev);
  var w = st.stage.width_m, d = st.stage.depth_m;
  dragging.x = Math.max(-w / 2, Math.min(w / 2, at.x));
  dragging.y = Math.max(0, Math.min(d, at.y));
  dragging.g.setAttribute('transform', 'translate(' + dragging.x * CM + ' ' + (d - dragging.y) * CM + ') rotate(' + dragging.facing + ')');
}

function endDrag() {
  if (!dragging) return;
  var d = dragging;
  dragging = null;
  d.g.classList.remove('dragging');
  place({name: d.name, x_m: d.x, y_m: d.y}, d.name + ' placed at ' + len(d.x) + ' across, ' + len(d.y) + ' back.');
}

// Where each musician is drawn: at their place, except those who share one
// spot with someone else (a band file that never placed them puts them all
// at the front centre), who wait in a row below the front edge until they
// are dragged onto the stage, each on their own so a drag takes the one
// aimed at.
var WAIT = 120;   // the depth of the waiting row, in plot units
function spots(people) {
  var at = {};
  people.forEach(function (m) {
    var key = m.x_m + ',' + m.y_m;
    at[key] = (at[key] || 0) + 1;
  });
  var waiting = 0;
  return people.map(function (m) {
    if (at[m.x_m + ',' + m.y_m] < 2) return {x: m.x_m * CM, y: null, waits: false};
    return {x: 0, y: 0, waits: true, n: waiting++};
  });
}

function drawPlot() {
  var stage = st.stage;
  var plot = T.$('su-plot');
  plot.textContent = '';
  var w = stage.width_m, d = stage.depth_m;
  var places = spots(stage.people);
  var waiting = places.filter(function (p) { return p.waits; }).length;
  // Room around the stage for the circles and names at its edges, and
  // below the front edge for the row of those not placed yet.
  var pad = 60, below = waiting ? WAIT : 0;
  plot.setAttribute('viewBox', (-w / 2 * CM - pad) + ' ' + (-pad) + ' ' + (w * CM + 2 * pad) + ' ' + (d * CM + 2 * pad + below));
  // The front edge is at the bottom, where the audience is.
  plot.appendChild(svg('line', {class: 'su-front', x1: -w / 2 * CM, y1: d * CM, x2: w / 2 * CM, y2: d * CM}));
  if (waiting) {
    var note = svg('text', {class: 'su-wait', x: -w / 2 * CM, y: d * CM + pad + below - 8});
    note.textContent = 'Not placed yet: drag them onto the stage';
    plot.appendChild(note);
  }
  var step = waiting > 1 ? Math.min(90, (w * CM) / (waiting - 1)) : 0;
  stage.people.forEach(function (m, i) {
    var p = places[i];
    var x = p.waits ? -w / 2 * CM + 40 + p.n * step : p.x;
    var y = p.waits ? d * CM + 90 : (d - m.y_m) * CM;
    var g = svg('g', {class: 'su-person' + (p.waits ? ' su-waiting' : ''), 'data-name': m.name,
      transform: 'translate(' + x + ' ' + y + ') rotate(' + (p.waits ? 0 : (m.facing || 0)) + ')'});
    g.appendChild(svg('circle', {r: 32, fill: PAINT[m.color] || '#888888', stroke: '#18202b', 'stroke-width': 3}));
    // Which way they face: toward the audience at 0 degrees.
    if (!p.waits) g.appendChild(svg('line', {x1: 0, y1: 0, x2: 0, y2: 44, stroke: '#18202b', 'stroke-width': 6}));
    var label = svg('text', {y: -40});
    label.textContent = m.name;
    g.appendChild(label);
    g.addEventListener('pointerdown', function (ev) { startDrag(ev, m, g); });
    plot.appendChild(g);
  });
  T.setText('su-plot-label', 'The stage plot, ' + size(w, d) + ', the audience at the bottom. Drag a musician to place them.' +
    (waiting ? ' ' + waiting + ' wait below the front edge to be placed.' : ''));
}

function showPeople() {
  var list = T.$('su-people');
  list.textContent = '';
  var places = spots(st.stage.people);
  st.stage.people.forEach(function (m, i) {
    var color = T.el('select', {'aria-label': 'Colour of ' + m.name, onchange: function () {
      T.api('POST', '/api/stage/color', {musician: m.name, color: color.value}).then(function (res) {
        if (!res.ok) T.setText('su-placed', res.error);
        load();
      });
    }});
    COLORS.forEach(function (c) { color.appendChild(T.el('option', {value: c, selected: c === m.color}, c)); });
    // The page's policy takes no style attributes; a property set here is no attribute.
    var swatch = T.el('span', {class: 'su-swatch'});
    swatch.style.background = PAINT[m.color] || '#888888';
    list.appendChild(T.el('li', {'data-name': m.name},
      swatch,
      T.el('span', null, m.name + ': ' + (places[i].waits ? 'not placed yet' : len(m.x_m) + ' across, ' + len(m.y_m) + ' back')),
      color,
      T.el('button', {type: 'button', class: 'small', onclick: function () {
        place({name: m.name, x_m: m.x_m, y_m: m.y_m, facing: (m.facing || 0) + 45}, m.name + ' turned.');
      }}, 'Turn ' + m.name)));
  });
}

function showStage() {
  var stage = st.stage;
  var has = !!stage && stage.people.length > 0;
  mark('stage', has);
  T.$('su-plot-box').hidden = !stage;
  T.setText('su-stage-hint', stage ? (has ? '' : 'Nobody is in the band yet: add the players on the Band page.')
    : 'Once a band is in use, its stage plot is here.');
  if (!stage || dragging) return;
  drawPlot();
  showPeople();
  // The size as the engine keeps it, in the rig's unit, unless another is
  // typed and not set yet.
  T.labelUnits(T.$('su-size-form'));
  kept.fill(T.$('su-width'), String(T.shownLength(stage.width_m)));
  kept.fill(T.$('su-depth'), String(T.shownLength(stage.depth_m)));
}

function setSize(ev) {
  ev.preventDefault();
  var wi = T.$('su-width'), de = T.$('su-depth');
  var typed = [wi.value, de.value];
  // A side left as shown goes as kept, so setting the other never moves it
  // by the display's rounding.
  var now = (st && st.stage) || {};
  var body = {width_m: T.keptLength(typed[0], now.width_m), depth_m: T.keptLength(typed[1], now.depth_m)};
  T.api('POST', '/api/stage/size', body).then(function (res) {
    var d = res.data || {};
    if (res.ok) { kept.saved(wi, typed[0]); kept.saved(de, typed[1]); }
    if (res.ok) T.setText('su-sized', 'The stage is ' + size(d.now.width_m, d.now.depth_m) + ' now (it was ' + size(d.was.width_m, d.was.depth_m) + ').');
    else T.setText('su-sized', res.error);
    T.$('su-sized').classList.toggle('su-bad', !res.ok);
    T.$('su-width').blur();
    load();
  });
}

// ---- 6 Apps ----

function showApps() {
  var list = T.$('su-apps');
  list.textContent = '';
  (st.listeners || []).forEach(function (l) {
    list.appendChild(T.el('li', null, (l.virtual_name || l.name) + ' at ' + l.address + ' (listener ' + l.name + ')'));
  });
  if (!list.firstChild) list.appendChild(T.el('li', {class: 'hint'}, 'No listener is set up for apps.'));
  mark('apps', (st.listeners || []).length > 0);
}

function load() {
  // The unit is read with the status: it may have been switched elsewhere.
  return kept.read(function () {
    return Promise.all([T.api('GET', '/api/setup/status'), T.lengthUnits(true)]).then(function (got) { return got[0]; });
  }).then(function (res) {
    if (!res) return;
    if (!res.ok) { T.notice(res.error); return; }
    st = res.data;
    showConsole();
    showBackup();
    showRead();
    showBand();
    showStage();
    showApps();
  });
}

function start() {
  T.$('su-scan').addEventListener('click', lookForConsoles);
  T.$('su-test-form').addEventListener('submit', testAddress);
  T.$('su-backup').addEventListener('click', backUp);
  T.$('su-size-form').addEventListener('submit', setSize);
  var plot = T.$('su-plot');
  plot.addEventListener('pointermove', moveDrag);
  plot.addEventListener('pointerup', endDrag);
  plot.addEventListener('pointercancel', function () { dragging = null; load(); });
  showNetworks();
  load();
  // The room row reads the tuner on its own: the steps' status says nothing of it.
  roomRow(T.$('su-room'));
  // The console's reach and the steps follow what happens elsewhere.
  setInterval(function () {
    if (document.hidden || dragging) return;
    load();
    roomRow(T.$('su-room'));
  }, 5000);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
