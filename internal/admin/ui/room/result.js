// The room tuner's result card: the correction with its chart, applied,
// saved with the venue or undone.
import * as T from '../kit/index.js';
import * as unplug from '../devices/unplug.js';
import {S, choice, draw, fail, load, loadCorrection, made, undoAction} from './core.js';
import {finishSession} from './actions.js';
import {LABELED, MINUS, eqName, hz, size} from './words.js';

// ---- The result card ----

export function resultCard(s, c, applied, venue) {
  var name = eqName(s);
  var box = T.el('section', {class: 'rt-result', 'aria-labelledby': 'rt-result-title'});
  var checked = !!(c.check && c.check.length);
  box.appendChild(T.el('h3', {id: 'rt-result-title'},
    !applied ? 'What this room does to the speakers' : (checked ? 'The room with the fix' : 'Fix applied: check it')));
  if (!applied) {
    var pick = T.el('div', {class: 'rt-choices rt-targets', role: 'radiogroup', 'aria-label': 'Target'});
    [['natural', 'Natural (recommended)'], ['flat', 'Flat']].forEach(function (t) {
      pick.appendChild(choice('rt-target', t[0], S.target === t[0], t[1], '', function (val) {
        S.target = val;
        loadCorrection().then(draw);
      }));
    });
    box.appendChild(pick);
  }
  box.appendChild(chart(c, applied));
  if (c.spread_db >= 6) {
    box.appendChild(T.el('p', {class: 'rt-note'}, 'The spots measured quite differently (' + size(c.spread_db) + ' apart on average): the room changes a lot from seat to seat. The fix follows the average.'));
  }
  var eq = c.eq || [];
  if (eq.length) {
    box.appendChild(T.el('p', null, applied ? 'On the ' + name + ' EQ now:' : 'The fix, on the ' + name + ' EQ:'));
    var ul = T.el('ul', {class: 'rt-fix', id: 'rt-fix'});
    eq.forEach(function (b) {
      ul.appendChild(T.el('li', null, T.el('strong', null, (b.gain_db > 0 ? 'Lift ' : 'Cut ') + hz(b.hz) + ' Hz by ' + size(b.gain_db)),
        b.why ? ' ' + b.why : ''));
    });
    box.appendChild(ul);
  } else {
    var reliable = (c.reliable || []).filter(Boolean).length;
    box.appendChild(T.el('p', {id: 'rt-fix'}, reliable * 2 < (c.reliable || []).length
      ? 'The mic didn\'t hear the noise clearly enough to trust. Check the main is on and up, the noise is playing, and the mic\'s gain puts its meter in the green.'
      : 'This room is already even: nothing to fix.'));
  }
  if (!applied && S.mainEq.length) {
    box.appendChild(T.el('p', {class: 'rt-note'}, 'The ' + name + ' EQ has settings already (' + S.mainEq.join(', ') + '): applying replaces them. It\'s one undo.'));
  }
  var buttons = T.el('div', {class: 'rt-buttons'});
  if (!applied && eq.length) {
    buttons.appendChild(T.el('button', {type: 'button', id: 'rt-apply', onclick: function (e) {
      e.currentTarget.disabled = true;
      T.api('POST', '/api/room/apply', {target: S.target}).then(function (res) {
        if (!res.ok) { fail(res); load(); return; }
        // Made even when the console left it unsure: that is said beside it.
        unplug.toast(made('On the ' + name + ' EQ: press Check it to measure with it on', res.data.warning), {action: undoAction()});
        load();
      });
    }}, 'Apply to the ' + name + ' EQ'));
  }
  if (applied) {
    buttons.appendChild(T.el('button', {type: 'button', id: 'rt-save', onclick: function (e) {
      e.currentTarget.disabled = true;
      T.api('POST', '/api/room/save', {target: S.target}).then(function (res) {
        if (!res.ok) { fail(res); load(); return; }
        var where = (res.data.venue && res.data.venue.name) || (venue && venue.name) || 'this venue';
        finishSession('Saved: next time at ' + where + ' it\'s one tap');
      });
    }}, 'Save to ' + (venue ? venue.name : 'the venue') + ' and finish'));
  }
  buttons.appendChild(T.el('button', {type: 'button', class: 'small', id: 'rt-finish-plain', onclick: function () { finishSession(); }}, 'Finish without saving'));
  box.appendChild(buttons);
  box.appendChild(T.el('p', {class: 'hint'}, 'Mostly cuts: peaks come down, broad dips come up 3 dB at most in total, and deep notches are left alone. They\'re the room cancelling itself.'));
  return box;
}

var SVG = 'http://www.w3.org/2000/svg';
function svg(tag, attrs) {
  var n = document.createElementNS(SVG, tag);
  Object.keys(attrs || {}).forEach(function (k) { n.setAttribute(k, String(attrs[k])); });
  return n;
}

// The room against the target, 360 by 170 units.
function chart(c, applied) {
  var W = 360, H = 170, top = 8, bottom = 22, left = 30, right = 6;
  var bands = c.bands || [];
  var checked = !!(c.check && c.check.length);
  var curves = [c.target_db || [], c.measured || [], checked ? c.check : (c.after || [])];
  var lowest = -6, highest = 6;
  curves.forEach(function (k) { k.forEach(function (x) { lowest = Math.min(lowest, x); highest = Math.max(highest, x); }); });
  var lo = Math.floor(Math.max(-18, lowest) / 3) * 3, hi = Math.ceil(Math.min(12, highest) / 3) * 3;
  var n = bands.length;
  var x = function (i) { return left + (n > 1 ? i * (W - left - right) / (n - 1) : 0); };
  var y = function (v) { var t = Math.max(lo, Math.min(hi, v)); return top + (hi - t) * (H - top - bottom) / (hi - lo); };
  var unreliable = (c.reliable || []).some(function (r) { return !r; });
  var drawing = svg('svg', {viewBox: '0 0 ' + W + ' ' + H, class: 'rt-chart', role: 'img', 'aria-labelledby': 'rt-chart-title'});
  var title = svg('title', {id: 'rt-chart-title'});
  title.textContent = 'The room against the target, ' + hz(bands[0] || 0) + ' to ' + hz(bands[n - 1] || 0) + ' Hz';
  drawing.appendChild(title);
  var step = n > 1 ? (W - left - right) / (n - 1) : 0;
  (c.reliable || []).forEach(function (r, i) {
    if (r) return;
    drawing.appendChild(svg('rect', {x: x(i) - step / 2, y: top, width: step, height: H - top - bottom, class: 'rt-shade'}));
  });
  for (var d = lo; d <= hi; d += 3) {
    drawing.appendChild(svg('line', {x1: left, x2: W - right, y1: y(d), y2: y(d), class: d === 0 ? 'rt-grid zero' : 'rt-grid'}));
    if (d % 6 === 0) {
      var t = svg('text', {x: left - 4, y: y(d) + 3, class: 'rt-axis', 'text-anchor': 'end'});
      t.textContent = d > 0 ? '+' + d : (d < 0 ? MINUS + (-d) : '0');
      drawing.appendChild(t);
    }
  }
  bands.forEach(function (f, i) {
    if (!LABELED[f]) return;
    var t = svg('text', {x: x(i), y: H - 6, class: 'rt-axis', 'text-anchor': i === n - 1 ? 'end' : 'middle'});
    t.textContent = LABELED[f];
    drawing.appendChild(t);
  });
  var line = function (values, cls) {
    if (!values || !values.length) return;
    var pts = values.map(function (v, i) { return x(i).toFixed(1) + ',' + y(v).toFixed(1); }).join(' ');
    drawing.appendChild(svg('polyline', {points: pts, class: 'rt-curve ' + cls}));
  };
  line(c.target_db, 'target');
  line(c.measured, 'room');
  line(checked ? c.check : c.after, checked ? 'check' : 'after');
  var legend = T.el('ul', {class: 'rt-legend', id: 'rt-legend'},
    T.el('li', null, T.el('i', {class: 'target', 'aria-hidden': 'true'}), 'target'),
    T.el('li', null, T.el('i', {class: 'room', 'aria-hidden': 'true'}), 'the room'),
    T.el('li', null, T.el('i', {class: checked ? 'check' : 'after', 'aria-hidden': 'true'}), checked ? 'with the fix (measured)' : 'with the fix (expected)'),
    unreliable ? T.el('li', null, T.el('i', {class: 'shade', 'aria-hidden': 'true'}), 'gray: too quiet to trust') : null);
  return T.el('figure', {class: 'rt-figure'}, drawing, legend);
}
