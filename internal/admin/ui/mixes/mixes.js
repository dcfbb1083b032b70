// The Mixes page: every mix slot of the console with what it is for, what
// feeds it, where it goes out and its level (GET /api/stage/mixes, read
// again after each change and every 5 seconds while no dialog is open). A
// mix left over from another band is freed after a preview of what that
// does (POST /api/stage/mixes/free without, then with, the preview's token,
// so a plan nobody saw is never applied); a free bus is set up as a group
// of channels the same way (POST /api/stage/mixes/group), previewed again
// on every change of its form. Each change is one journal entry the page
// offers to undo (POST /api/changes/undo).
import * as T from '../kit/index.js';

// The view is read again on a timer: an answer to a read begun before
// the one shown is let go.
var reads = T.redraws();

var view = null;
var freeing = null;   // {slot, plan} while the free dialog is open
var group = null;     // the group plan shown, null when none
var asked = 0;        // the latest group preview asked for; older answers are dropped

var KINDS = {main: 'Main', bus: 'Bus', mtx: 'Matrix'};

var level = T.dbWords;

function title(s) { return s.name ? s.name : s.label; }

function done(entry, words, warning) { T.changeDone('mx-result', entry, words, load, warning); }

function list(id, items) {
  var ul = T.$(id);
  ul.textContent = '';
  (items || []).forEach(function (l) { ul.appendChild(T.el('li', null, l)); });
}

// ---- Freeing a leftover mix ----

function previewFree(slot) {
  var outs = freeing && freeing.slot.path === slot.path ? T.$('mx-free-outs').checked : false;
  return T.api('POST', '/api/stage/mixes/free', {path: slot.path, outputs: outs}).then(function (res) {
    if (!res.ok) { T.notice(res.error); closeFree(); return; }
    T.notice(null);
    showFree(slot, res.data.plan);
  });
}

function showFree(slot, plan) {
  freeing = {slot: slot, plan: plan};
  T.setText('mx-free-title', 'Free ' + title(slot));
  T.$('mx-free-outs').disabled = !(plan.outs && plan.outs.length);
  list('mx-free-lines', plan.lines);
  list('mx-free-warnings', plan.warnings);
  T.$('mx-free').hidden = false;
}

function closeFree() {
  freeing = null;
  T.$('mx-free').hidden = true;
  T.$('mx-free-outs').checked = false;
}

T.$('mx-free-outs').addEventListener('change', function () { if (freeing) previewFree(freeing.slot); });
T.$('mx-free-cancel').addEventListener('click', closeFree);
T.$('mx-free-go').addEventListener('click', function () {
  if (!freeing) return;
  var f = freeing;
  T.applyPlan('/api/stage/mixes/free', {path: f.slot.path, outputs: T.$('mx-free-outs').checked}, f.plan.token)
    .then(function (res) {
      if (res.replan) {
        // Something changed since the preview: the fresh plan to review.
        T.notice(res.error);
        showFree(f.slot, res.replan);
        return;
      }
      if (!res.ok) { T.notice(res.error); return; }
      T.notice(null);
      closeFree();
      done(res.data.entry, undefined, res.data.warning);
      load();
    });
});

// ---- The slots ----

function card(s) {
  var facts = [KINDS[s.kind] + ' ' + s.num, level(s.fader_db)];
  if (s.muted) facts.push('muted');
  var outs = (s.outs || []).map(function (o) { return o.socket + (o.goes_to ? ' (' + o.goes_to + ')' : ''); });
  var id = 'slot-' + s.path.replace(/[^a-z0-9]+/gi, '-').replace(/^-|-$/g, '');
  return T.el('div', {class: 'card', 'data-path': s.path, 'data-use': s.use, role: 'group', 'aria-labelledby': id},
    T.el('h3', {id: id}, title(s), T.el('span', {class: 'tag'}, s.use)),
    T.el('p', null, s.words),
    T.el('p', {class: 'hint'}, facts.join(' · ')),
    s.fed ? T.el('p', {class: 'hint'}, 'Fed by ' + s.feeds) : T.el('p', {class: 'hint'}, 'Nothing is sent to it.'),
    outs.length ? T.el('p', {class: 'hint'}, 'Goes out of ' + outs.join(', ')) : null,
    s.check ? T.el('p', {class: 'problem'}, s.check.text) : null,
    s.locked ? T.el('p', {class: 'problem'}, 'Locked: ' + s.locked) : null,
    s.use === 'leftover' && !s.locked ? T.el('button', {type: 'button', class: 'quiet',
      'aria-label': 'Free this mix: ' + title(s), onclick: function () { closeFree(); previewFree(s); }}, 'Free this mix') : null);
}

function render() {
  var v = view;
  T.setText('mx-band', v.band ? '· ' + v.band : '');
  T.$('mx-reading').hidden = !v.reading;
  var c = v.counts;
  T.setText('mx-counts', c.free + ' free, ' + c.leftover + ' left over from another band, ' + c.in_use + ' in use.');
  var box = T.$('mx-slots');
  box.textContent = '';
  v.slots.forEach(function (s) { box.appendChild(card(s)); });
  renderGroupForm();
}

// ---- A group on a free bus ----

function chosen() {
  var out = [];
  T.$('grp-channels').querySelectorAll('input:checked').forEach(function (i) { out.push(Number(i.value)); });
  return out;
}

function groupRequest() {
  return {slot: T.$('grp-slot').value, name: T.$('grp-name').value, channels: chosen()};
}

function renderGroupForm() {
  var sel = T.$('grp-slot');
  var was = sel.value;
  var free = view.slots.filter(function (s) { return s.kind === 'bus' && s.use === 'free' && !s.locked; });
  var keep = free.some(function (s) { return s.path === was; });
  sel.textContent = '';
  free.forEach(function (s) { sel.appendChild(T.el('option', {value: s.path, selected: keep && s.path === was}, s.label)); });
  T.$('grp-form').hidden = free.length === 0;
  T.$('grp-none').hidden = free.length > 0;
  var box = T.$('grp-channels');
  if (box.querySelectorAll('input').length === (view.channels || []).length) return;
  var picked = chosen();
  box.querySelectorAll('label').forEach(function (l) { l.remove(); });
  (view.channels || []).forEach(function (ch) {
    var input = T.el('input', {type: 'checkbox', value: ch.ch, checked: picked.indexOf(ch.ch) >= 0});
    box.appendChild(T.el('label', null, input, ' ' + ch.ch + ' ' + (ch.name || '')));
  });
}

function showGroup(plan, error) {
  group = plan;
  var box = T.$('grp-plan');
  box.textContent = '';
  if (error) { box.appendChild(T.el('p', {class: 'hint'}, error)); return; }
  if (!plan) return;
  box.appendChild(T.el('h3', null, 'Setting up ' + plan.name));
  var lines = T.el('ul');
  plan.lines.forEach(function (l) { lines.appendChild(T.el('li', null, l)); });
  box.appendChild(lines);
  (plan.warnings || []).forEach(function (w) { box.appendChild(T.el('p', {class: 'problem'}, w)); });
  box.appendChild(T.el('button', {type: 'button', onclick: applyGroup}, 'Set up ' + plan.name));
}

// Every change of the form asks for a fresh preview; the page says what
// is missing until the plan can be made.
function previewGroup() {
  var req = groupRequest();
  var n = ++asked;
  if (!req.slot) { showGroup(null); return; }
  T.api('POST', '/api/stage/mixes/group', req).then(function (res) {
    if (n !== asked) return;
    if (!res.ok) { showGroup(null, res.error); return; }
    showGroup(res.data.plan);
  });
}

function applyGroup() {
  if (!group) return;
  T.applyPlan('/api/stage/mixes/group', groupRequest(), group.token).then(function (res) {
    if (res.replan) {
      T.notice(res.error);
      showGroup(res.replan);
      return;
    }
    if (!res.ok) { T.notice(res.error); return; }
    T.notice(null);
    T.$('grp-name').value = '';
    T.$('grp-channels').querySelectorAll('input').forEach(function (i) { i.checked = false; });
    showGroup(null);
    done(res.data.entry, undefined, res.data.warning);
    load();
  });
}

T.$('grp-form').addEventListener('submit', function (ev) { ev.preventDefault(); });
T.$('grp-form').addEventListener('input', previewGroup);
T.$('grp-form').addEventListener('change', previewGroup);

function load() {
  return reads.read(function () { return T.api('GET', '/api/stage/mixes'); }).then(function (res) {
    if (!res) return;
    if (!res.ok) { T.notice(res.error); return; }
    view = res.data;
    render();
  });
}

function busy() {
  var a = /** @type {HTMLInputElement} */ (document.activeElement);
  return !!freeing || !!(a && a.tagName === 'INPUT' && a.type === 'text' && T.$('main').contains(a));
}

load();
setInterval(function () { if (!document.hidden && !busy()) load(); }, 5000);
