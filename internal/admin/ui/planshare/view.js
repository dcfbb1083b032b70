// The read-only viewer of a received plan.
import * as T from '../kit/index.js';
import {plotFit} from './plotfit.js';
import {SVG, W, badgeOf, button, buttons, catalogue, close, closeButton, confirmIt, dialog, edition, gear, load, redrawAll, showMode} from './core.js';

// ---- The viewer ----

function svgEl(tag, attrs, text) {
  var n = document.createElementNS(SVG, tag);
  Object.keys(attrs || {}).forEach(function (k) { n.setAttribute(k, attrs[k]); });
  if (text !== undefined && text !== null) n.textContent = String(text);
  return n;
}

// A catalogue drawing (centimetres, front down) at w by d units, perMetre
// units to a metre. A piece without a drawing of its own is a box drawn in
// centimetres as the drawings are, so its outline is theirs at the plan's
// scale, not 1.5 of the plan's units (1.5 m on a stage plot).
function gearArt(item, w, d, perMetre) {
  var g = svgEl('g', {class: 'ps-gear'});
  var art = item && item.art;
  if (!art || !item.w || !item.d) {
    var cm = perMetre / 100;
    var box = svgEl('g', {transform: 'scale(' + cm + ')'});
    box.appendChild(svgEl('rect', {x: -w / cm / 2, y: -d / cm / 2, width: w / cm, height: d / cm}));
    g.appendChild(box);
    return g;
  }
  var inner = svgEl('g', {transform: 'translate(' + (-w / 2) + ' ' + (-d / 2) + ') scale(' + (w / (item.w * 100)) + ' ' + (d / (item.d * 100)) + ')'});
  art.forEach(function (p) {
    if (!Array.isArray(p) || typeof p[0] !== 'string' || !/^(rect|circle|ellipse|line|polyline|polygon|path)$/.test(p[0])) return;
    var attrs = {};
    Object.keys(p[1] || {}).forEach(function (k) { if (/^[a-z-]+$/.test(k)) attrs[k] = p[1][k]; });
    inner.appendChild(svgEl(p[0], attrs));
  });
  g.appendChild(inner);
  return g;
}

var UNDER = {'drum-riser': 1, 'choir-riser': 1, 'riser': 1, 'rug': 1};

function drawFloor(r, plan) {
  var W0 = plan.width > 0 ? plan.width : 2000, H0 = plan.height > 0 ? plan.height : 1250;
  var svg = svgEl('svg', {class: 'ps-plan', viewBox: '0 0 ' + W0 + ' ' + H0, role: 'img', 'aria-label': 'The shared floorplan'});
  var at = function (p) { return {x: (p && p.x || 0) * W0, y: (p && p.y || 0) * H0}; };
  var mPerUnit = 18 / W0;
  if (plan.scale && plan.scale.meters > 0) {
    var a = at(plan.scale.a), b = at(plan.scale.b);
    var dist = Math.hypot(b.x - a.x, b.y - a.y);
    if (dist > 0) mPerUnit = plan.scale.meters / dist;
  }
  var text = W0 / 70;
  if (plan.photo) {
    svg.appendChild(svgEl('image', {href: 'api/plan-shares/received/photo?id=' + encodeURIComponent(r.share.id),
      x: 0, y: 0, width: W0, height: H0, preserveAspectRatio: 'none'}));
  }
  if (plan.dim && plan.dim.opacity > 0) {
    svg.appendChild(svgEl('rect', {x: 0, y: 0, width: W0, height: H0, fill: plan.dim.color === 'white' ? '#fff' : '#000',
      'fill-opacity': String(plan.dim.opacity)}));
  }
  (plan.areas || []).forEach(function (ar) {
    var pts = (ar.points || []).map(at);
    var list = pts.map(function (q) { return q.x + ',' + q.y; }).join(' ');
    if (ar.kind === 'wall') { svg.appendChild(svgEl('polyline', {points: list, class: 'ps-wall'})); return; }
    svg.appendChild(svgEl('polygon', {points: list, class: 'ps-area'}));
    if (!pts.length) return;
    var cx = 0, cy = 0;
    pts.forEach(function (q) { cx += q.x; cy += q.y; });
    svg.appendChild(svgEl('text', {x: cx / pts.length, y: cy / pts.length, 'font-size': text, 'text-anchor': 'middle'},
      ar.label || (/^stage/.test(ar.kind) ? 'Stage' : 'Area')));
  });
  var items = plan.items || [];
  var byId = {};
  items.forEach(function (it) { byId[it.id] = it; });
  (plan.cables || []).forEach(function (c) {
    var from = byId[c.from], to = byId[c.to];
    if (!from || !to) return;
    var pts = [at(from.at)].concat((c.bends || []).map(at), [at(to.at)]);
    svg.appendChild(svgEl('polyline', {points: pts.map(function (q) { return q.x + ',' + q.y; }).join(' '), class: 'ps-cable'}));
  });
  var ordered = items.filter(function (it) { return UNDER[it.kind]; }).concat(items.filter(function (it) { return !UNDER[it.kind]; }));
  ordered.forEach(function (it) {
    var item = gear[it.kind];
    var wm = it.w || (item && item.w) || 0.5, dm = it.d || (item && item.d) || 0.5;
    var w = Math.max(wm / mPerUnit, W0 / 80), d = Math.max(dm / mPerUnit, W0 / 80);
    var q = at(it.at);
    var g = svgEl('g', {transform: 'translate(' + q.x + ' ' + q.y + ') rotate(' + (it.angle || 0) + ')'});
    g.appendChild(gearArt(item, w, d, 1 / mPerUnit));
    svg.appendChild(g);
    var name = it.label || (item && item.name) || it.kind;
    if (name) svg.appendChild(svgEl('text', {x: q.x, y: q.y + d / 2 + text, 'font-size': text, 'text-anchor': 'middle'}, name));
  });
  (plan.rooms || []).forEach(function (room) {
    if (!room.at) return;
    var q = at(room.at);
    svg.appendChild(svgEl('text', {x: q.x, y: q.y, 'font-size': text, 'text-anchor': 'middle', 'font-weight': 'bold'}, room.name));
  });
  return svg;
}

// How wide a text is drawn in the page's face, in the units of its size.
var measurer = null;
function measure(text, size) {
  if (!measurer) {
    measurer = document.createElement('canvas').getContext('2d');
    measurer.font = '100px ' + getComputedStyle(document.body).fontFamily;
  }
  return measurer ? measurer.measureText(String(text)).width / 100 * size : String(text).length * 0.55 * size;
}

function drawPlot(plan) {
  var st = plan.stage || {};
  var w = st.width_m > 0 ? st.width_m : 8, d = st.depth_m > 0 ? st.depth_m : 5, m = 0.9;
  var svg = svgEl('svg', {class: 'ps-plan', viewBox: (-m) + ' ' + (-m) + ' ' + (w + 2 * m) + ' ' + (d + 2 * m),
    role: 'img', 'aria-label': 'The shared stage plot'});
  svg.appendChild(svgEl('rect', {x: 0, y: 0, width: w, height: d, fill: 'none', stroke: 'currentColor', 'stroke-width': 0.04}));
  for (var x = 1; x < w; x++) svg.appendChild(svgEl('line', {x1: x, y1: 0, x2: x, y2: d, class: 'ps-grid'}));
  for (var y = 1; y < d; y++) svg.appendChild(svgEl('line', {x1: 0, y1: y, x2: w, y2: y, class: 'ps-grid'}));
  var t = 0.28, nameSize = t * 0.8;
  svg.appendChild(svgEl('text', {x: 0, y: -0.3, 'font-size': t}, 'Stage right'));
  svg.appendChild(svgEl('text', {x: w / 2, y: -0.3, 'font-size': t, 'text-anchor': 'middle'}, 'Upstage'));
  svg.appendChild(svgEl('text', {x: w, y: -0.3, 'font-size': t, 'text-anchor': 'end'}, 'Stage left'));
  svg.appendChild(svgEl('text', {x: w / 2, y: d + 0.6, 'font-size': t, 'text-anchor': 'middle'}, 'Audience'));
  // Stage coordinates as the sender's band file has them: x from the
  // centre line (stage left, the audience's right, to the right of the
  // drawing), y upstage from the front edge (the audience below).
  var pos = function (p) { return {x: w / 2 + ((p && p.x_m) || 0), y: d - ((p && p.y_m) || 0), f: (p && p.facing) || 0}; };
  // The gear first: the people without a place keep clear of it, and the
  // names of its pieces.
  var figures = [];
  (plan.gear || []).forEach(function (g) {
    // As the engine's own plot: the footprint of the piece's kind of gear,
    // else 0.6 by 0.45 m.
    var item = (g.item && gear[g.item]) || null;
    var p = pos(g.position);
    var sized = item && item.w > 0;
    var gw = sized ? item.w : 0.6, gd = sized ? (item.d || 0) : 0.45;
    // The drawing's front is down, at 0 towards the audience; a facing
    // turns it towards stage left, the drawing's right.
    var grp = svgEl('g', {transform: 'translate(' + p.x + ' ' + p.y + ') rotate(' + (-p.f) + ')'});
    grp.appendChild(gearArt(item, gw, gd, 1));
    svg.appendChild(grp);
    var name = g.name || (item && item.name) || '';
    var reach = Math.max(gw, gd) / 2;
    figures.push({x0: p.x - reach, y0: p.y - reach, x1: p.x + reach, y1: p.y + reach});
    if (name) {
      var nw = measure(name, nameSize), ny = p.y + gd / 2 + t;
      figures.push({x0: p.x - nw / 2, y0: ny - 0.8 * nameSize, x1: p.x + nw / 2, y1: ny + 0.25 * nameSize});
      svg.appendChild(svgEl('text', {x: p.x, y: ny, 'font-size': nameSize, 'text-anchor': 'middle'}, name));
    }
  });
  if (plan.playback) {
    var pb = pos(plan.playback);
    figures.push({x0: pb.x - 0.2, y0: pb.y - 0.2, x1: pb.x + 0.2, y1: pb.y + 0.2});
  }
  var people = plotFit.place(plan.people || [], figures, w, d, pos, measure, nameSize);
  var points = people.list.map(function (person) { return pos(person.position); });
  var names = plotFit.fitNames(people.list.map(function (person) { return String(person.name || ''); }), points, figures,
    w, measure, nameSize);
  people.list.forEach(function (person, i) {
    var p = points[i];
    var grp = svgEl('g', {transform: 'translate(' + p.x + ' ' + p.y + ')'});
    // The whole name, for a pointer resting on the figure and for a reader.
    grp.appendChild(svgEl('title', null, person.name));
    var rad = p.f * Math.PI / 180;
    grp.appendChild(svgEl('line', {x1: 0, y1: 0, x2: plotFit.FACING * Math.sin(rad), y2: plotFit.FACING * Math.cos(rad),
      stroke: 'currentColor', 'stroke-width': 0.05}));
    grp.appendChild(svgEl('circle', {r: plotFit.BODY, class: 'ps-person'}));
    svg.appendChild(grp);
    svg.appendChild(svgEl('text', {x: p.x, y: p.y + plotFit.NAME_BELOW, 'font-size': names[i].size, 'text-anchor': 'middle',
      class: 'ps-name'}, names[i].text));
  });
  if (plan.playback) {
    svg.appendChild(svgEl('circle', {cx: pb.x, cy: pb.y, r: 0.2, class: 'ps-person'}));
    svg.appendChild(svgEl('text', {x: pb.x, y: pb.y + 0.08, 'font-size': nameSize, 'text-anchor': 'middle'}, '\u25b6'));
  }
  if (!people.unplaced.length) return svg;
  var n = people.unplaced.length;
  return T.el('div', null, svg, T.el('p', {class: 'hint', id: 'ps-unplaced'}, W.andList(people.unplaced) + (n === 1 ? ' has' : ' have') +
    ' no place on the stage yet: ' + (people.clear ? 'drawn where nobody stands, to be confirmed.' :
    'the stage is full, so drawn where they cover the least, to be confirmed.')));
}

// A row table (the kit's "rows"): on a phone each input is a block of its
// own with its columns' names, never a column squeezed letter by letter.
function inputsTable(rows) {
  var names = ['Ch', 'Name', 'Who', 'Mic / DI', 'Stand', '48V'];
  var head = T.el('tr');
  names.forEach(function (h) { head.appendChild(T.el('th', {scope: 'col'}, h)); });
  var body = T.el('tbody');
  rows.forEach(function (r) {
    var cells = [String(r.ch === undefined ? '' : r.ch), r.name || '', r.player || '', r.mic_di || r.source || '',
      r.stand || '', r.phantom ? '48V' : ''];
    body.appendChild(T.el('tr', null, ...cells.map(function (text, i) {
      return T.el('td', {'data-label': names[i], class: i === 0 ? 'ps-ch' : null}, text);
    })));
  });
  return T.el('div', {class: 'scroll'}, T.el('table', {class: 'rows ps-inputs', 'aria-label': 'Inputs'}, T.el('thead', null, head), body));
}

export function psOpenShared(id) {
  return Promise.all([T.api('GET', 'api/plan-shares/received?id=' + encodeURIComponent(id)), showMode(), catalogue()]).then(function (got) {
    var res = got[0];
    if (!res.ok) { T.notice(res.error); return; }
    var r = res.data, s = r.share || {}, data = r.data || {};
    var dlgId = 'ps-viewer';
    var body = dialog(dlgId, W.planName(s));
    var b = badgeOf(s, true);
    body.appendChild(T.el('p', null, b.node));
    var facts = T.el('dl', {class: 'facts'}, T.el('dt', null, 'Shared by'), T.el('dd', null, (s.from && s.from.name) || 'another organization'));
    if (s.label) facts.appendChild(T.el('dt', null, 'For')), facts.appendChild(T.el('dd', null, s.label));
    if (s.event) {
      facts.appendChild(T.el('dt', null, 'The ' + edition.one));
      facts.appendChild(T.el('dd', null, s.event + (s.event_date ? ' \u00b7 ' + W.shortDate(s.event_date) : '')));
    }
    body.appendChild(facts);
    var said = T.el('p', {class: 'hint', role: 'status'});
    body.appendChild(buttons(
      button('Make my own copy', function () {
        var where = s.kind === 'stageplot' ? 'the Stage page under “Saved and files”' :
          'the floorplan editor’s settings under “Saved versions and files”';
        confirmIt('Make my own copy?', ['The copy is a saved version of your own, in ' + where + '.'], 'Make a copy').then(function (yes) {
          if (!yes) return;
          T.api('POST', 'api/plan-shares/received/copy', {id: s.id}).then(function (c) {
            said.textContent = c.ok ? 'Saved as ' + c.data.result.name : c.error;
            if (c.ok) redrawAll();
          });
        });
      }),
      button('Remove from this Tovanel', function () {
        var lines = ['It goes from this Tovanel only.'];
        if (s.state === 'live') lines.push('It is still shared: it comes back with their next save.');
        confirmIt('Remove ' + s.title + '?', lines, 'Remove').then(function (yes) {
          if (!yes) return;
          T.api('POST', 'api/plan-shares/received/forget', {id: s.id}).then(function (f) {
            if (!f.ok) { said.textContent = f.error; return; }
            ['ps-viewer', 'ps-drawer'].forEach(close);
            load(false).then(redrawAll);
          });
        });
      }, 'small danger'),
      closeButton(dlgId)));
    body.appendChild(said);
    if (b.explain) body.appendChild(T.el('p', {class: 'ps-line'}, b.explain));
    if (W.showsChanges(r, got[1])) {
      var list = T.el('ul');
      r.changes.forEach(function (c) { list.appendChild(T.el('li', null, c)); });
      body.appendChild(T.el('div', {class: 'ps-changed', role: 'status'},
        T.el('strong', null, 'Updated'), ' ' + W.ago(r.changed_at) + ': what changed', list));
      T.api('POST', 'api/plan-shares/received/seen', {id: s.id}).then(function (done) {
        if (done.ok) load(false).then(redrawAll);
      });
    }
    var plan = data.plan;
    if (plan && typeof plan === 'object') body.appendChild(s.kind === 'stageplot' ? drawPlot(plan) : drawFloor(r, plan));
    if (s.kind === 'stageplot' && Array.isArray(data.inputs) && data.inputs.length) body.appendChild(inputsTable(data.inputs));
    body.appendChild(T.el('p', {class: 'hint'}, "Read-only: it updates by itself while it's shared. It never changes your console. Make your own copy to change it."));
  });
}
