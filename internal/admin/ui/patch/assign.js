// Plugging inputs in: every input to the nearest stage box with room (a
// preview first, then the change, with an Undo), and the console re-patch
// that follows, shown step by step and applied only as the plan the person
// looked at (its number of changes and its token go back with the apply).
//
//   import * as assign from './assign.js';
//   assign.assignPanel(el);                      // the floorplan's and patch bay's button
//   assign.showAssigned(el, res.data.assigned);  // what a change plugged in by itself
//   assign.moveSockets({Ana: {Keys: 'A.5'}}, true).then(...);
//   assign.repatchPanel(el, plan, {'A.17': 'B.3'}, onDone);
import * as T from '../kit/index.js';

export function moveSockets(moves, preview) {
  return T.api('POST', '/api/stage/sockets' + (preview ? '?preview=1' : ''), {moves: moves});
}

function list(lines, cls) {
  var ul = T.el('ul', cls ? {class: cls} : null);
  lines.forEach(function (l) { ul.appendChild(T.el('li', null, l)); });
  return ul;
}

function problem(el, text) {
  el.appendChild(T.el('p', {class: 'problem', role: 'alert'}, text));
}

// The re-patch plan: its steps in words, its warnings, and a button that
// applies exactly this plan. follow: socket now → socket before; done, when
// given, is called once the console follows.
export function repatchPanel(el, plan, follow, done) {
  el.textContent = '';
  var box = T.el('section', {class: 'repatch', 'aria-label': 'Console re-patch'}, T.el('h3', null, 'Patch the console'));
  el.appendChild(box);
  if (!plan.steps.length) {
    box.appendChild(T.el('p', {class: 'muted'}, 'The console already takes every input where it is plugged in.'));
  }
  plan.steps.forEach(function (s) {
    box.appendChild(T.el('h4', null, s.summary));
    box.appendChild(list(s.lines));
  });
  if (plan.warnings.length) box.appendChild(list(plan.warnings, 'warn'));
  if (plan.blocked) {
    problem(box, plan.blocked);
    return;
  }
  if (!plan.changes.length) return;
  var status = T.el('p', {role: 'status'});
  box.appendChild(T.el('button', {type: 'button', onclick: function (ev) {
    ev.target.disabled = true;
    T.applyCounted('/api/stage/floorplan/repatch', {follow: follow || {}}, plan)
      .then(function (res) {
        if (!res.ok) {
          status.textContent = res.error;
          status.className = 'problem';
          if (res.replan) {
            var again = T.el('div');
            box.appendChild(again);
            repatchPanel(again, res.replan, follow, done);
          }
          return;
        }
        status.textContent = 'The console follows the sockets now (' + plan.changes.length + ' changes, undoable).';
        // Patched even when the console didn't confirm it: said beside it.
        var unsure = T.unsure(res.data && res.data.warning);
        if (unsure) status.appendChild(unsure);
        if (done) done();
      });
  }}, 'Patch the console'));
  box.appendChild(status);
}

function assignedView(el, a) {
  el.appendChild(T.el('p', null, a.words));
  if (a.moves.length) el.appendChild(list(a.moves.map(function (m) { return m.words; }), 'moves'));
  if (a.console.length) el.appendChild(list(a.console, 'console'));
  if (!a.moves.length && !a.console.length) el.appendChild(T.el('p', {class: 'muted'}, 'Every input is on its nearest box already.'));
  if (a.full.length) problem(el, 'No box has room for ' + a.full.join(', ') + '.');
  if (a.unplaced.length) el.appendChild(T.el('p', {class: 'warn'}, 'Not on the floorplan yet: ' + a.unplaced.join(', ') + '.'));
  if (a.fallback.length) el.appendChild(list(a.fallback, 'warn'));
}

// What a change plugged in by itself (a band put on stage, a box or a
// player moved): the moves under a heading; nothing when it moved none.
export function showAssigned(el, a) {
  if (!el) return;
  el.textContent = '';
  el.hidden = !a;
  if (!a) return;
  el.appendChild(T.el('h3', null, 'Inputs plugged in'));
  assignedView(el, a);
}

// The button, the preview with the option to move inputs set by hand, the
// change with its Undo, then the re-patch.
export function assignPanel(el) {
  el.textContent = '';
  var out = T.el('div', {class: 'assign-result'});
  var hand = T.el('input', {type: 'checkbox', id: 'assign-hand'});
  var handRow = T.el('label', {hidden: true}, hand, ' Also move the inputs plugged in by hand');
  var apply = T.el('button', {type: 'button', hidden: true}, 'Plug them in');

  function run(preview) {
    return T.api('POST', '/api/stage/assign' + (preview ? '?preview=1' : ''), {hand: hand.checked});
  }
  function show(res, preview) {
    out.textContent = '';
    if (!res.ok) { problem(out, res.error); return; }
    var a = res.data.assigned;
    assignedView(out, a);
    handRow.hidden = !a.hand.length && !hand.checked;
    if (a.hand.length) out.appendChild(T.el('p', {class: 'muted'}, 'Plugged in by hand, so they stay: ' + a.hand.join(', ') + '.'));
    apply.hidden = !preview || (!a.moves.length && !a.console.length);
    if (preview) return;
    var rp = T.el('div');
    if (a.moves.length || a.console.length) {
      out.appendChild(T.el('button', {type: 'button', onclick: function () {
        T.api('POST', '/api/stage/assign/undo', {undo: a.undo}).then(function (u) {
          out.textContent = '';
          if (!u.ok) { problem(out, u.error); return; }
          out.appendChild(T.el('p', {role: 'status'}, 'Every input is back where it was.'));
          if (u.data.repatch) { out.appendChild(rp); repatchPanel(rp, u.data.repatch, u.data.follow || {}); }
        });
      }}, 'Undo'));
    }
    if (a.repatch) {
      var follow = {};
      a.moves.forEach(function (m) { if (m.from) follow[m.to] = m.from; });
      out.appendChild(rp);
      repatchPanel(rp, a.repatch, follow);
    }
  }
  hand.addEventListener('change', function () { run(true).then(function (r) { show(r, true); }); });
  apply.addEventListener('click', function () {
    apply.hidden = true;
    run(false).then(function (r) { show(r, false); });
  });
  el.appendChild(T.el('section', {class: 'assign', 'aria-label': 'Plug inputs in'},
    T.el('button', {type: 'button', onclick: function () { run(true).then(function (r) { show(r, true); }); }},
      'Assign every input to the nearest box'),
    handRow, apply, out));
}

// A page that holds a place for the panel gets it.
document.addEventListener('DOMContentLoaded', function () {
  var el = document.getElementById('assign-panel');
  if (el) assignPanel(el);
});
