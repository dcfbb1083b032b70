// The floorplan editor of the place in use: the room's photo (or a plain
// plan of a given size) with its scale and dimming layer, the stage boxes,
// the console, the players, the gear, the walls and the stage area, the
// cables drawn between gear, the cable slack and the room's cable sheet
// (GET /api/stage/floorplan and the routes under it), and the band's own
// cables and stage boxes (GET /api/stage/cables). A click on the plan
// does what the tool chooser says; every change is sent at once and the
// view is read again.
import * as T from '../kit/index.js';
import {change, edit, fp, gear, loadWith, view} from './core.js';
import {load} from './band.js';
import {finishArea, onPlanClick, setTool, squareUp} from './tools.js';

// ---- Forms ----

function num(id) { return parseFloat(T.$(id).value); }
// A length field, in metres whatever the units shown.
function meters(id) { return T.typedLength(T.$(id).value); }

// The fields a length is typed in and not read back from the plan: a
// switch of units converts what they hold. The others (the room's size,
// the slack) are filled again from the metres kept.
var TYPED = ['scale-m', 'square-w', 'square-d', 'band-place-x', 'band-place-y'];

// Takes the unit the engine keeps now: the chooser, the labels and the
// fields' bounds say it, and what was typed is converted.
function useUnits(u) {
  var wasFeet = T.inFeet();
  T.setLengthUnits(u);
  T.$('units').value = T.unitWord();
  T.labelUnits();
  if (wasFeet === T.inFeet()) return;
  TYPED.forEach(function (id) {
    var n = /** @type {HTMLInputElement} */ (T.$(id));
    if (n.value !== '') n.value = T.convertTyped(n.value, wasFeet);
  });
}

function wire() {
  T.$('tool').addEventListener('change', function () { setTool(T.$('tool').value); });
  T.$('plan').addEventListener('click', onPlanClick);
  T.$('area-done').addEventListener('click', finishArea);

  T.$('photo-file').addEventListener('change', function () {
    var file = T.$('photo-file').files[0];
    if (!file) return;
    var reader = new FileReader();
    reader.onload = function () {
      change('/api/stage/floorplan/image', {venue: '', data: reader.result}).then(function () { T.$('photo-file').value = ''; });
    };
    reader.readAsDataURL(file);
  });
  T.$('photo-remove').addEventListener('click', function () { change('/api/stage/floorplan/image/remove', {venue: ''}); });
  T.$('photo-restore').addEventListener('click', function () { change('/api/stage/floorplan/image/original/restore', {}); });

  T.$('dim-form').addEventListener('submit', function (ev) {
    ev.preventDefault();
    change('/api/stage/floorplan/dim', {color: T.$('dim-color').value, opacity: num('dim-opacity')});
  });
  T.$('size-form').addEventListener('submit', function (ev) {
    ev.preventDefault();
    var f = fp(), mpp = (view && view.meters_per_px) || 0;
    change('/api/stage/floorplan/size', {w: T.keptLength(T.$('size-w').value, mpp && f.width ? mpp * f.width : undefined),
      d: T.keptLength(T.$('size-d').value, mpp && f.height ? mpp * f.height : undefined)});
  });
  T.$('scale-form').addEventListener('submit', function (ev) {
    ev.preventDefault();
    if (T.$('tool').value !== 'scale' || edit.marks.length !== 2) {
      T.notice('Mark the two ends on the plan first (a click on the plan edit.marks the two ends of a known length).');
      return;
    }
    change('/api/stage/floorplan/scale', {a: edit.marks[0], b: edit.marks[1], meters: meters('scale-m')}).then(function (d) { if (d) setTool(''); });
  });
  // The unit is the rig's: taken once the engine keeps it, then the plan
  // is read again, so every field is filled in the new unit.
  T.$('units').addEventListener('change', function () {
    var want = T.$('units').value;
    T.api('POST', '/api/stage/floorplan/units', {units: want}).then(function (res) {
      if (!res.ok) {
        T.notice(res.error);
        T.$('units').value = T.unitWord();
        return null;
      }
      T.notice(null);
      useUnits((res.data && res.data.units) || want);
      return load();
    });
  });
  T.$('square-form').addEventListener('submit', function (ev) {
    ev.preventDefault();
    if (T.$('tool').value !== 'square' || edit.marks.length !== 4) {
      T.notice('Mark the four corners on the plan first.');
      return;
    }
    var corners = edit.marks.slice();
    // Squaring a squared photo starts from the photo as taken.
    var start = fp().square ? T.api('POST', '/api/stage/floorplan/image/original/restore', {}) : Promise.resolve({ok: true});
    start.then(function (res) {
      if (!res.ok) throw new Error(res.error);
      return T.api('POST', '/api/stage/floorplan/square', {corners: corners, w: meters('square-w'), d: meters('square-d')});
    }).then(function (res) {
      if (!res.ok) throw new Error(res.error);
      return squareUp(res.data.square);
    }).then(function () { setTool(''); T.notice(null); return load(); }, function (err) { T.notice(err.message); load(); });
  });

  T.$('drop-form').addEventListener('submit', function (ev) {
    ev.preventDefault();
    change('/api/stage/floorplan/drop', {label: T.$('drop-label').value, port: T.$('drop-port').value,
      chain: parseInt(T.$('drop-chain').value, 10), model: T.$('drop-model').value,
      first: parseInt(T.$('drop-first').value, 10), last: parseInt(T.$('drop-last').value, 10)})
      .then(function (d) { if (d) T.$('drop-label').value = ''; });
  });
  T.$('console-place').addEventListener('click', function () { setTool('console'); });
  T.$('console-remove').addEventListener('click', function () { change('/api/stage/floorplan/console/remove', {}); });
  T.$('slack-form').addEventListener('submit', function (ev) {
    ev.preventDefault();
    var kept = fp().slack || {};
    change('/api/stage/floorplan/slack', {ends: T.keptLength(T.$('slack-ends').value, kept.ends) || 0,
      stand: T.keptLength(T.$('slack-stand').value, kept.stand) || 0});
  });
  T.$('fit').addEventListener('click', function () {
    change('/api/stage/fit-room', {}).then(function (d) {
      if (!d) return;
      var box = T.$('fit-result');
      box.textContent = '';
      box.appendChild(T.el('span', null, 'The stage plot is now ' + T.lengthWords(d.stage.width_m) + ' × ' + T.lengthWords(d.stage.depth_m) + ' (was ' +
        T.lengthWords(d.was.width_m) + ' × ' + T.lengthWords(d.was.depth_m) + '). '));
      box.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () {
        change('/api/stage/fit-room', {width_m: d.was.width_m, depth_m: d.was.depth_m}).then(function (u) { if (u) box.hidden = true; });
      }}, 'Undo'));
      box.hidden = false;
    });
  });
}

function loadGear() {
  return T.fetch('floorgear.json', {credentials: 'same-origin'}).then(function (r) { return r.json(); }).then(function (cat) {
    var select = T.$('gear-kind');
    var groups = {};
    cat.groups.forEach(function (g) {
      groups[g[0]] = T.el('optgroup', {label: g[1]});
      select.appendChild(groups[g[0]]);
    });
    cat.items.forEach(function (it) {
      gear.byId[it.id] = it;
      if (it.plot && !it.both) return;  // stage-plot gear only
      groups[it.group].appendChild(T.el('option', {value: it.id}, it.name));
    });
  }, function () { T.notice('The gear list did not load.'); });
}

// A box unplugged or back (unplug.js): the plan drawn again with what is
// connected now.
window.addEventListener('tovanel:devices', function (/** @type {CustomEvent} */ ev) { if (ev.detail.redraw) load(); });

loadWith(load);
wire();
// The first drawing waits for the unit, so no field is filled in another.
Promise.all([loadGear(), T.lengthUnits()]).then(function (got) {
  useUnits(got[1]);
  return load();
});
