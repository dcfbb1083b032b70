// A received stage plot set out by the rules the engine's own plot keeps
// (band/plotdraw.cpp), in the viewer's metres: a player the plot gives no
// place stands where nobody stands, nearest a row across the front, else
// where they cover the least; a name is drawn whole at the plot's size or
// a smaller one when the names and figures beside it leave room, else
// shortened with "…", else as initials. Pure functions: the viewer hands in
// how wide a text is drawn.
export const plotFit = {};
var F = plotFit;

// The viewer's layout, in metres: the body's radius and its facing line,
// and the name under the body.
F.BODY = 0.3;
F.FACING = 0.45;
F.NAME_BELOW = 0.65;
var MARGIN = 0.05;  // kept between figures and names
var SIZES = [1, 0.82, 0.7];  // the engine's 8.5, 7 and 6 pt

function overlap(a, b) {
  var w = Math.min(a.x1, b.x1) - Math.max(a.x0, b.x0), h = Math.min(a.y1, b.y1) - Math.max(a.y0, b.y0);
  return w > 0 && h > 0 ? w * h : 0;
}
F.overlap = overlap;

function grown(b, m) { return {x0: b.x0 - m, y0: b.y0 - m, x1: b.x1 + m, y1: b.y1 + m}; }

// The line a name takes under a body at (x, y), w wide at size s.
F.nameBox = function (x, y, w, s) {
  var base = y + F.NAME_BELOW;
  return {x0: x - w / 2, y0: base - 0.8 * s, x1: x + w / 2, y1: base + 0.25 * s};
};

// The body and its facing line.
F.bodyBox = function (x, y) {
  return {x0: x - F.BODY, y0: y - F.BODY, x1: x + F.BODY, y1: y + Math.max(F.BODY, F.FACING)};
};

// "Ana Berg" as "AB", "Ana" as "A": the engine's initials.
F.initials = function (name) {
  var words = String(name || '').split(/[\s._-]+/).filter(Boolean).slice(0, 2);
  var out = words.map(function (w) { return Array.from(w)[0].toUpperCase(); }).join('');
  return out || '?';
};

// Whether the plot gives the person (one of people) a place, as the
// engine's plot reads it: a place left out is none; the front centre is
// one, unless it is assumed or someone else stands there too, which is what
// plots of older engines held for everyone not placed yet.
F.hasPlace = function (p, people) {
  var at = p.position;
  if (!at) return false;
  if (at.x_m || at.y_m) return true;
  if (at.assumed) return false;
  return !(people || []).some(function (o) {
    return o !== p && o.position && !o.position.x_m && !o.position.y_m;
  });
};

// Everyone with a place. people: the plot's; gear: boxes and name boxes in
// the viewer's metres ({x0, y0, x1, y1}); w, d: the stage; at(p): a
// position's point in the viewer; measure(text, size): a text's width;
// size: the names' size. Answers {list, unplaced: their names, clear:
// whether each found a place where nobody stands}.
F.place = function (people, gear, w, d, at, measure, size) {
  var unplaced = people.filter(function (p) { return !F.hasPlace(p, people); });
  if (!unplaced.length) return {list: people, unplaced: [], clear: true};
  var footprint = function (q, name) {
    return [F.bodyBox(q.x, q.y), F.nameBox(q.x, q.y, measure(name, size), size)];
  };
  var taken = [];
  people.forEach(function (p) { if (F.hasPlace(p, people)) taken.push(footprint(at(p.position), p.name)); });
  gear.forEach(function (b) { taken.push([b]); });
  var sx = Math.max(0.25, w / 48), sy = Math.max(0.25, d / 32);
  var grid = [];
  for (var y = 0; y <= d + 1e-9; y += sy) {
    for (var x = -w / 2; x <= w / 2 + 1e-9; x += sx) grid.push({x: x, y: y, dist: 0});
  }
  var rowY = Math.min(1.5, d / 2);  // a wedge ahead stays on
  var n = unplaced.length, clear = true;
  var placed = new Map();
  unplaced.forEach(function (p, k) {
    var px = w * ((k + 1) / (n + 1) - 0.5);
    grid.forEach(function (s) { s.dist = Math.hypot(s.x - px, s.y - rowY); });
    grid.sort(function (a, b) { return a.dist - b.dist; });
    // Its own place in the row first, then the grid's nearest it.
    var spots = [{x: px, y: rowY}].concat(grid);
    var best = Infinity, chosen = spots[0];
    for (var i = 0; i < spots.length && best > 0; i++) {
      var q = at({x_m: spots[i].x, y_m: spots[i].y});
      var fp = footprint(q, p.name);
      var body = fp[0];
      if (body.x0 < -1e-9 || body.x1 > w + 1e-9 || body.y0 < -1e-9 || body.y1 > d + 1e-9) continue;
      var cost = 0;
      for (var t = 0; t < taken.length && cost < best; t++) {
        for (var a = 0; a < fp.length; a++) {
          for (var b = 0; b < taken[t].length; b++) cost += overlap(grown(fp[a], MARGIN), taken[t][b]);
        }
      }
      if (cost < best) { best = cost; chosen = spots[i]; }
    }
    if (best > 0) clear = false;
    var spot = {x_m: Math.round(chosen.x * 100) / 100, y_m: Math.round(chosen.y * 100) / 100};
    taken.push(footprint(at(spot), p.name));
    placed.set(p, Object.assign({}, p, {position: {x_m: spot.x_m, y_m: spot.y_m,
      facing: (p.position && p.position.facing) || 0, assumed: true}}));
  });
  return {list: people.map(function (p) { return placed.get(p) || p; }), unplaced: unplaced.map(function (p) { return p.name; }),
    clear: clear};
};

// Each person's name line as drawn: {text, size}, in the order of points.
// points: where each stands in the viewer; figures: what else is drawn
// (gear, in the viewer's metres); stageW: the stage's width.
F.fitNames = function (names, points, figures, stageW, measure, size) {
  var bodies = points.map(function (q) { return F.bodyBox(q.x, q.y); });
  var whole = names.map(function (name) { return measure(name, size); });
  return names.map(function (name, i) {
    var q = points[i];
    var band = F.nameBox(q.x, q.y, 0, size);
    // A name beside whose line meets this one shares the gap with it:
    // half each, or what its whole width leaves when that is more; a
    // figure reaching into the line leaves what is clear of it on both
    // sides.
    var room = stageW;
    var others = figures.concat(bodies.filter(function (b, j) { return j !== i; }));
    points.forEach(function (o, j) {
      if (j === i || Math.abs(o.y - q.y) >= band.y1 - band.y0) return;
      var gap = Math.abs(o.x - q.x) - MARGIN;
      room = Math.min(room, Math.max(gap, 2 * gap - whole[j]));
    });
    others.forEach(function (b) {
      if (!(b.y1 > band.y0 && b.y0 < band.y1)) return;
      var gap = q.x < b.x0 ? b.x0 - q.x : q.x > b.x1 ? q.x - b.x1 : 0;
      room = Math.min(room, 2 * gap - MARGIN);
    });
    if (!(room >= 2 * F.BODY)) room = 2 * F.BODY;
    for (var k = 0; k < SIZES.length; k++) {
      if (measure(name, size * SIZES[k]) <= room) return {text: name, size: size * SIZES[k]};
    }
    var chars = Array.from(String(name));
    while (chars.length && measure(chars.join('').trimEnd() + '\u2026', size) > room) chars.pop();
    var cut = chars.join('').trimEnd();
    if (Array.from(cut).length >= 4) return {text: cut + '\u2026', size: size};
    return {text: F.initials(name), size: size * SIZES[SIZES.length - 1]};
  });
};
