// The floorplan editor's drawing of the plan: the photo or plain plan, the
// boxes, console, players, gear, walls, stage area and cables.
import * as T from '../kit/index.js';
import {edit, fp, gear, planSize, svgEl, view} from './core.js';

// ---- Drawing the plan ----

export function drawPlan() {
  var svg = T.$('plan');
  var size = planSize();
  svg.setAttribute('viewBox', '0 0 ' + size.w + ' ' + size.h);
  svg.textContent = '';
  var f = fp();
  svg.appendChild(svgEl('rect', {x: 0, y: 0, width: size.w, height: size.h, class: 'plan-ground'}));
  if (f.image) {
    svg.appendChild(svgEl('image', {href: T.apiPath('/api/stage/floorplan/image?v=' + encodeURIComponent(f.updated || '')),
      x: 0, y: 0, width: size.w, height: size.h, preserveAspectRatio: 'none', class: 'plan-photo'}));
  }
  if (f.dim && f.dim.opacity > 0) {
    var layer = svgEl('rect', {x: 0, y: 0, width: size.w, height: size.h, fill: f.dim.color === 'white' ? '#fff' : '#000'});
    layer.setAttribute('fill-opacity', String(f.dim.opacity));
    svg.appendChild(layer);
  }
  var at = function (p) { return {x: p.x * size.w, y: p.y * size.h}; };
  (f.areas || []).forEach(function (a) {
    var pts = a.points.map(function (p) { var q = at(p); return q.x + ',' + q.y; }).join(' ');
    svg.appendChild(svgEl(a.kind === 'wall' ? 'polyline' : 'polygon', {points: pts, class: 'plan-area plan-' + a.kind}));
  });
  (f.items || []).forEach(function (it) {
    var q = at(it.at);
    var g = svgEl('g', {class: 'plan-item', 'data-id': it.id, transform: 'translate(' + q.x + ' ' + q.y + ') rotate(' + (it.angle || 0) + ')'});
    g.appendChild(svgEl('rect', {x: -12, y: -8, width: 24, height: 16, rx: 2}));
    g.appendChild(svgEl('text', {y: 22, 'text-anchor': 'middle'}, it.label || (gear.byId[it.kind] || {}).name || it.kind));
    svg.appendChild(g);
  });
  ((view.cables && view.cables.runs) || []).forEach(function (r) {
    if (!r.path || r.path.length < 2) return;
    var pts = r.path.map(function (p) { var q = at(p); return q.x + ',' + q.y; }).join(' ');
    svg.appendChild(svgEl('polyline', {points: pts, class: 'plan-cable plan-cable-' + r.kind, 'data-key': r.key || r.id || ''}));
  });
  (view.drops || []).forEach(function (d) {
    if (!d.at) return;
    var q = at(d.at);
    var g = svgEl('g', {class: 'plan-drop', 'data-id': d.id});
    g.appendChild(svgEl('rect', {x: q.x - 14, y: q.y - 10, width: 28, height: 20, rx: 3}));
    g.appendChild(svgEl('text', {x: q.x, y: q.y + 5, 'text-anchor': 'middle'}, d.label));
    svg.appendChild(g);
  });
  if (f.console && f.console.at) {
    var c = at(f.console.at);
    var g = svgEl('g', {class: 'plan-console'});
    var box = svgEl('rect', {x: c.x - 22, y: c.y - 12, width: 44, height: 24, rx: 3});
    var name = /** @type {SVGTextElement} */ (svgEl('text', {x: c.x, y: c.y + 5, 'text-anchor': 'middle'}, (view.console && view.console.model_name) || 'Console'));
    g.appendChild(box);
    g.appendChild(name);
    svg.appendChild(g);
    // The box grows to its name ("WING Compact"), so none of it is drawn
    // light on light outside it.
    var wide = name.getBBox().width + 12;
    if (wide > 44) {
      box.setAttribute('x', String(c.x - wide / 2));
      box.setAttribute('width', String(wide));
    }
  }
  (view.players || []).forEach(function (p) {
    if (!p.at) return;
    var q = at(p.at);
    var g = svgEl('g', {class: 'plan-player'});
    g.appendChild(svgEl('circle', {cx: q.x, cy: q.y, r: 10}));
    g.appendChild(svgEl('text', {x: q.x, y: q.y - 14, 'text-anchor': 'middle'}, p.name));
    svg.appendChild(g);
  });
  edit.marks.forEach(function (m) {
    var q = at(m);
    svg.appendChild(svgEl('circle', {cx: q.x, cy: q.y, r: 6, class: 'plan-mark'}));
  });
}
