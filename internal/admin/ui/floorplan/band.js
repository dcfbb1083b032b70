// The floorplan page's Band cables card: the band's own cables and stage
// boxes (GET /api/stage/cables), placed on the plan, with their pull sheet.
import * as T from '../kit/index.js';
import {change, fp, setView, view} from './core.js';
import {drawPlan} from './draw.js';
import {useConsoleBoxes} from '../patch/consoleboxes.js';
import {renderBoxes, renderCables, renderDrops, renderItems, renderPlayers, runRows} from './lists.js';

// ---- The band's own cables and boxes (GET /api/stage/cables) ----

var band = null;

var bandWhy = {
  'no-room': 'No floorplan in use: the band\'s cables are measured on the room\'s floorplan.',
  'no-plan': 'This floorplan has nothing drawn yet.',
  'no-boxes': 'Place the stage boxes on the floorplan to see the lengths.'
};

function bandResult(text) {
  T.$('band-result').hidden = !text;
  T.setText('band-result', text || '');
}

function renderBand() {
  var list = band.cables || {runs: [], totals: []};
  T.setText('band-cables-note', bandWhy[band.why] || (!list.runs.length ? 'No band cables yet.'
    : (list.scaled ? '' : 'Set a scale to see lengths.')));
  runRows(list, 'band-cable-totals', '#band-cable-runs tbody');
  var boxes = band.boxes || [];
  T.$('band-boxes-empty').hidden = boxes.length > 0;
  var body = document.querySelector('#band-boxes tbody');
  body.textContent = '';
  var brought = [];
  boxes.forEach(function (b) {
    var name = b.label || (b.port + b.chain);
    var box = T.el('input', {type: 'checkbox', 'aria-label': 'We bring ' + name, checked: !!b.brought, onchange: function (ev) {
      var on = ev.target.checked;
      bandChange('/api/stage/boxes/brought', {port: b.port, chain: b.chain, brought: on}).then(function (data) {
        if (data) bandResult(name + (on ? ': the band brings it.' : ': the venue\'s box.'));
      });
    }});
    var where = !b.brought ? '–' : (b.at ? T.lengthWords(b.at.x_m) + ' across, ' + T.lengthWords(b.at.y_m) + ' in' : 'not placed yet');
    body.appendChild(T.el('tr', null, T.el('td', null, name + (b.model ? ' · ' + b.model : '')),
      T.el('td', null, b.port + ' · ' + b.chain), T.el('td', null, box), T.el('td', null, where)));
    if (b.brought) brought.push(b);
  });
  var pick = T.$('band-place-box');
  var was = pick.value;
  pick.textContent = '';
  brought.forEach(function (b) {
    pick.appendChild(T.el('option', {value: b.port + ':' + b.chain}, b.label || (b.port + b.chain)));
  });
  if (was) pick.value = was;
  T.$('band-place-form').hidden = !brought.length;
}

function loadBand() {
  return T.api('GET', '/api/stage/cables').then(function (res) {
    if (!res.ok) { T.setText('band-cables-note', res.error); return; }
    band = res.data;
    renderBand();
  });
}

// A change of the band's boxes: the engine's sentence on a refusal, else
// both views read again.
function bandChange(path, body) {
  return T.api('POST', path, body).then(function (res) {
    if (!res.ok) {
      T.notice(res.error);
      return load().then(function () { return null; });
    }
    T.notice(null);
    return load().then(function () { return res.data; });
  });
}

T.$('band-place-form').addEventListener('submit', function (ev) {
  ev.preventDefault();
  var v = T.$('band-place-box').value.split(':');
  var x = T.typedLength(T.$('band-place-x').value);
  var y = T.typedLength(T.$('band-place-y').value);
  if (!v[0] || isNaN(x) || isNaN(y)) { T.notice('Choose a box and where it stands on the stage.'); return; }
  var name = T.$('band-place-box').selectedOptions[0].textContent;
  bandChange('/api/stage/boxes/place', {port: v[0], chain: parseInt(v[1], 10), x_m: x, y_m: y}).then(function (data) {
    if (data) bandResult(name + ' is on the stage plot.');
  });
});

T.$('band-notice-seen').addEventListener('click', function () {
  change('/api/stage/floorplan/seen', {notice: 'band-cables'});
});

T.$('cable-print-form').addEventListener('submit', function (ev) {
  ev.preventDefault();
  T.printPDF('/api/stage/floorplan/cables/print', {paper: T.$('cable-paper').value}, 'cables.pdf',
    'The cable sheet could not be printed.', function (name) {
      T.$('cable-result').hidden = false;
      T.setText('cable-result', 'Printed ' + name + '.');
    });
});

T.$('band-print-form').addEventListener('submit', function (ev) {
  ev.preventDefault();
  T.printPDF('/api/stage/cables/print', {paper: T.$('band-paper').value}, 'cables.pdf',
    'The pull sheet could not be printed.', function (name) { bandResult('Printed ' + name + '.'); });
});

function render() {
  var has = !!view.venue;
  T.$('no-venue').hidden = has;
  T.$('editor').hidden = !has;
  if (!has) return;
  var f = fp();
  T.setText('venue-name', view.venue.name);
  T.setText('scale-words', view.meters_per_px ? 'scale set' : (f.image ? 'no scale yet' : ''));
  T.$('photo-restore').hidden = !f.square;
  if (f.dim) { T.$('dim-color').value = f.dim.color; T.$('dim-opacity').value = f.dim.opacity; }
  if (f.slack) {
    T.$('slack-ends').value = String(T.shownLength(f.slack.ends));
    T.$('slack-stand').value = String(T.shownLength(f.slack.stand));
  }
  T.$('size-form').hidden = !!f.image;
  // A plan without a photo is a room of a size: the form shows it, in the
  // units chosen, from the metres kept (rounded once, for the field), unless
  // someone is typing there.
  if (!f.image && view.meters_per_px && f.width && f.height) {
    ['size-w', 'size-d'].forEach(function (id) {
      var n = T.$(id);
      var m = view.meters_per_px * (id === 'size-w' ? f.width : f.height);
      if (document.activeElement !== n) n.value = String(T.shownLength(m));
    });
  }
  drawPlan();
  renderBoxes();
  renderDrops();
  renderPlayers();
  renderItems();
  renderCables();
}

T.$('box-sync-apply').addEventListener('click', function () { change('/api/stage/boxes/sync', {}); });
T.$('box-use').addEventListener('click', function () { useConsoleBoxes(load); });

export function load() {
  return T.api('GET', '/api/stage/floorplan').then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    setView(res.data);
    render();
    // Not waited for: what follows a change (the tool put back) waits
    // for the plan only, so a click made meanwhile keeps its tool.
    if (view.venue) loadBand();
  });
}
