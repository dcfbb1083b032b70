// The floorplan editor's tools: what a click on the plan does, and squaring
// up the photo.
import * as T from '../kit/index.js';
import {change, edit, fp, hint, load, planSize, round4, versionOf, view} from './core.js';
import {drawPlan} from './draw.js';

// ---- Tools ----

var hints = {
  '': '',
  scale: 'Click the two ends of something you know the length of, then give the length.',
  drop: 'Click where the stage box stands.',
  console: 'Click where the console stands.',
  player: 'Click where the player stands.',
  gear: 'Click where the gear goes.',
  area: 'Click the corners of the stage area, then finish it.',
  wall: 'Click along the wall, then finish it.',
  cable: 'Click the piece of gear the cable starts at, then the one it goes to.',
  square: 'Click the four corners of a rectangle on the floor, in order around it.',
};

export function setTool(tool) {
  T.$('tool').value = tool;
  edit.marks = [];
  edit.cableFrom = '';
  T.$('area-done').hidden = tool !== 'area' && tool !== 'wall';
  T.setText('area-done', tool === 'wall' ? 'Finish the wall' : 'Finish the stage area');
  hint(hints[tool] + (tool === 'drop' && !edit.chosenDrop ? ' Choose a box with Place first.' : '') +
    (tool === 'player' && !edit.chosenPlayer ? ' Choose a player with Place first.' : ''));
  if (view) drawPlan();
}

function pointOf(ev) {
  var svg = T.$('plan');
  var r = svg.getBoundingClientRect();
  return {x: round4(Math.min(1, Math.max(0, (ev.clientX - r.left) / r.width))),
    y: round4(Math.min(1, Math.max(0, (ev.clientY - r.top) / r.height)))};
}

export function onPlanClick(ev) {
  var p = pointOf(ev);
  var tool = T.$('tool').value;
  if (tool === 'drop' && edit.chosenDrop) {
    var d = view.drops.filter(function (x) { return x.id === edit.chosenDrop; })[0];
    if (!d) return;
    var req = {id: d.id, label: d.label, port: d.port, chain: d.chain, model: d.model, first: d.first, last: d.last,
      where: d.where, at: p, use: d.use, out_first: d.out_first};
    change('/api/stage/floorplan/drop', req).then(function () { setTool(''); });
  } else if (tool === 'console') {
    change('/api/stage/floorplan/console', {model: T.$('console-model').value, at: p}).then(function () { setTool(''); });
  } else if (tool === 'player' && edit.chosenPlayer) {
    change('/api/stage/floorplan/place', {player: edit.chosenPlayer, at: p}).then(function () { setTool(''); });
  } else if (tool === 'gear') {
    var items = (fp().items || []).slice();
    items.push({id: '', kind: T.$('gear-kind').value, at: p});
    change('/api/stage/floorplan/items', {items: items});
  } else if (tool === 'cable') {
    drawCable(p);
  } else if (tool === 'scale' || tool === 'area' || tool === 'wall' || tool === 'square') {
    var max = tool === 'scale' ? 2 : tool === 'square' ? 4 : 200;
    if (edit.marks.length >= max) edit.marks = [];
    edit.marks.push(p);
    drawPlan();
    hint(hints[tool] + ' ' + edit.marks.length + ' marked.');
  }
}

// The piece of gear nearest the click, when the click is on or beside it.
function gearAt(p) {
  var size = planSize(), best = null, bestD = 30;
  (fp().items || []).forEach(function (it) {
    var d = Math.hypot((it.at.x - p.x) * size.w, (it.at.y - p.y) * size.h);
    if (d < bestD) { best = it; bestD = d; }
  });
  return best;
}

// The first click picks the cable's start, the second its end, which
// sends the whole list of drawn cables with the new one.
function drawCable(p) {
  var it = gearAt(p);
  if (!it) { hint(hints.cable + ' Click on a piece of gear.'); return; }
  if (!edit.cableFrom || edit.cableFrom === it.id) {
    edit.cableFrom = it.id;
    edit.marks = [it.at];
    drawPlan();
    hint('Now click the piece of gear the cable goes to.');
    return;
  }
  var cables = (fp().cables || []).concat([{id: '', kind: T.$('cable-kind').value, from: edit.cableFrom, to: it.id}]);
  change('/api/stage/floorplan/cables', {cables: cables}).then(function (d) { if (d) setTool(''); });
}

export function finishArea() {
  var wall = T.$('tool').value === 'wall';
  if (edit.marks.length < (wall ? 2 : 3)) {
    T.notice(wall ? 'a wall goes between two points at least' : 'an area has three corners at least');
    return;
  }
  var areas = (fp().areas || []).filter(function (a) { return wall || a.kind !== 'stage'; });
  areas.push(wall ? {id: '', kind: 'wall', points: edit.marks.slice()} : {id: '', kind: 'stage', points: edit.marks.slice(), label: 'Stage'});
  change('/api/stage/floorplan/areas', {areas: areas}).then(function (d) { if (d) setTool(''); });
}

// ---- Squaring up the photo ----

// The 3 × 3 projective map taking the four points src to dst.
function homography(src, dst) {
  var a = [], b = [];
  for (var i = 0; i < 4; i++) {
    var x = src[i].x, y = src[i].y, u = dst[i].x, v = dst[i].y;
    a.push([x, y, 1, 0, 0, 0, -u * x, -u * y]); b.push(u);
    a.push([0, 0, 0, x, y, 1, -v * x, -v * y]); b.push(v);
  }
  for (var c = 0; c < 8; c++) {
    var p = c;
    for (var r = c + 1; r < 8; r++) if (Math.abs(a[r][c]) > Math.abs(a[p][c])) p = r;
    var t = a[c]; a[c] = a[p]; a[p] = t; t = b[c]; b[c] = b[p]; b[p] = t;
    if (Math.abs(a[c][c]) < 1e-12) return null;
    for (r = 0; r < 8; r++) {
      if (r === c) continue;
      var f = a[r][c] / a[c][c];
      for (var k = c; k < 8; k++) a[r][k] -= f * a[c][k];
      b[r] -= f * b[c];
    }
  }
  var h = b.map(function (v, i) { return v / a[i][i]; });
  h.push(1);
  return h;
}

function apply(h, p) {
  var w = h[6] * p.x + h[7] * p.y + h[8];
  return {x: (h[0] * p.x + h[1] * p.y + h[2]) / w, y: (h[3] * p.x + h[4] * p.y + h[5]) / w};
}

function loadImage(src) {
  return new Promise(function (resolve, reject) {
    var img = new Image();
    img.onload = function () { resolve(img); };
    img.onerror = function () { reject(new Error('the photo did not load')); };
    img.src = src;
  });
}

// Redraws the photo as seen from straight above, from the square the
// engine stored; then the plan's gear and areas follow the same map and
// the scale is set from the rectangle's first side.
export function squareUp(sq) {
  var f = fp();
  return loadImage(T.apiPath('/api/stage/floorplan/image/original?v=' + Date.now())).then(function (img) {
    var W = img.naturalWidth, H = img.naturalHeight;
    var px = sq.corners.map(function (c) { return {x: c.x * W, y: c.y * H}; });
    var side = Math.max(Math.hypot(px[1].x - px[0].x, px[1].y - px[0].y), 1);
    var rect = [{x: 0, y: 0}, {x: side, y: 0}, {x: side, y: side * sq.d / sq.w}, {x: 0, y: side * sq.d / sq.w}];
    var h = homography(px, rect);
    if (!h) throw new Error('mark four corners of a real rectangle');
    // The photo's corners set the new picture's frame, kept near the rectangle.
    var ends = [{x: 0, y: 0}, {x: W, y: 0}, {x: W, y: H}, {x: 0, y: H}].map(function (p) { return apply(h, p); });
    var lim = side * 4;
    var minX = Math.max(-lim, Math.min.apply(null, ends.map(function (p) { return p.x; })));
    var maxX = Math.min(side + lim, Math.max.apply(null, ends.map(function (p) { return p.x; })));
    var minY = Math.max(-lim, Math.min.apply(null, ends.map(function (p) { return p.y; })));
    var maxY = Math.min(side + lim, Math.max.apply(null, ends.map(function (p) { return p.y; })));
    var k = Math.min(1600 / Math.max(maxX - minX, maxY - minY), 4);
    var ow = Math.max(16, Math.round((maxX - minX) * k)), oh = Math.max(16, Math.round((maxY - minY) * k));
    var inv = homography(rect, px);
    var from = document.createElement('canvas');
    from.width = W; from.height = H;
    from.getContext('2d').drawImage(img, 0, 0);
    var src = from.getContext('2d').getImageData(0, 0, W, H).data;
    var out = document.createElement('canvas');
    out.width = ow; out.height = oh;
    var ctx = out.getContext('2d');
    var dst = ctx.createImageData(ow, oh);
    for (var y = 0; y < oh; y++) {
      for (var x = 0; x < ow; x++) {
        var s = apply(inv, {x: minX + x / k, y: minY + y / k});
        var sx = Math.floor(s.x), sy = Math.floor(s.y), o = (y * ow + x) * 4;
        if (sx < 0 || sy < 0 || sx >= W || sy >= H) { dst.data[o + 3] = 0; continue; }
        var i = (sy * W + sx) * 4;
        dst.data[o] = src[i]; dst.data[o + 1] = src[i + 1]; dst.data[o + 2] = src[i + 2]; dst.data[o + 3] = 255;
      }
    }
    ctx.putImageData(dst, 0, 0);
    var move = function (p) {
      var q = apply(h, {x: p.x * W, y: p.y * H});
      return {x: round4(Math.min(1, Math.max(0, (q.x - minX) / (maxX - minX)))),
        y: round4(Math.min(1, Math.max(0, (q.y - minY) / (maxY - minY))))};
    };
    var items = (f.items || []).map(function (it) { var c = Object.assign({}, it); c.at = move(it.at); return c; });
    var areas = (f.areas || []).map(function (a) { var c = Object.assign({}, a); c.points = a.points.map(move); return c; });
    var cables = (f.cables || []).map(function (k) { var c = Object.assign({}, k); c.bends = (k.bends || []).map(move); return c; });
    var a = move(sq.corners[0]), b = move(sq.corners[1]);
    return T.api('POST', '/api/stage/floorplan/image', {venue: '', data: out.toDataURL('image/png'), squared: true})
      .then(function (res) {
        if (!res.ok) throw new Error(res.error);
        return T.saveList('/api/stage/floorplan/items', {items: items}, versionOf('/api/stage/floorplan/items'), load);
      })
      .then(function () { return areas.length ? T.saveList('/api/stage/floorplan/areas', {areas: areas}, versionOf('/api/stage/floorplan/areas'), load) : null; })
      .then(function () { return cables.length ? T.saveList('/api/stage/floorplan/cables', {cables: cables}, versionOf('/api/stage/floorplan/cables'), load) : null; })
      .then(function () {
        // Players and rooms one after the other, each where it stood on the photo.
        var steps = [];
        (view.players || []).forEach(function (pl) {
          if (pl.at) steps.push(['/api/stage/floorplan/place', {player: pl.name, at: move(pl.at)}]);
        });
        (view.rooms || []).forEach(function (r) {
          if (r.at || (r.speakers || []).length) {
            steps.push(['/api/stage/floorplan/room', {mix: r.mix, at: r.at ? move(r.at) : undefined,
              speakers: (r.speakers || []).map(move)}]);
          }
        });
        return steps.reduce(function (chain, step) {
          return chain.then(function () { return T.api('POST', step[0], step[1]); });
        }, Promise.resolve());
      })
      .then(function () { return T.api('POST', '/api/stage/floorplan/scale', {a: a, b: b, meters: sq.w}); });
  });
}
