// The Hook-up page: the hookup sheet person by person with a tick per
// item (GET /api/stage/hookup, POST /api/stage/hookup/tick and /reset),
// asked again every 3 seconds and redrawn only when it changed; the sound
// tech's own set-up previewed, applied and forgotten (/api/stage/tech); and
// the virtual soundcheck with the WING-LIVE card (/api/stage/vsc and
// /api/stage/inputs). Applies send back the count and token of the plan
// shown, so a plan nobody saw is never written.
import * as T from '../kit/index.js';

// The view is read again on a timer: an answer to a read begun before
// the one shown is let go.
var reads = T.redraws();

var lastSheet = '';
var techPlan = null;
var techReq = null;
var vscPlan = null;

// ---- Hook-up ----

function itemLine(it, checked) {
  var box = T.el('input', {type: 'checkbox', 'aria-label': (it.label || it.name) + ' at ' + it.port});
  box.checked = !!checked[it.id];
  box.addEventListener('change', function () { tick(it.id, box.checked); });
  var words = [it.what, it.cable, it.plug].filter(Boolean).join(' · ');
  return T.el('li', {'data-id': it.id},
    T.el('label', null, box, ' ', T.el('strong', null, it.label || it.name), ' ', it.port),
    T.el('span', {class: 'hint'}, ' ' + words),
    it.stand ? T.el('span', {class: 'hint'}, ' · ' + it.stand) : null,
    it.phantom ? T.el('span', {class: 'hint'}, ' · 48 V') : null,
    it.conflict ? T.el('p', {class: 'problems'}, it.conflict) : null);
}

function showSheet(sheet) {
  var box = T.$('hu-people');
  box.textContent = '';
  sheet.people.forEach(function (p) {
    var head = [p.where, p.monitor, p.power].filter(Boolean).join(' · ');
    var list = T.el('ul', {class: 'hookup-items'});
    p.items.forEach(function (it) { list.appendChild(itemLine(it, sheet.checked)); });
    var over = T.el('ul', {class: 'hint'});
    (p.over || []).forEach(function (o) { over.appendChild(T.el('li', null, o)); });
    box.appendChild(T.el('div', {class: 'card', 'data-person': p.name},
      T.el('h3', null, p.name), T.el('p', {class: 'hint'}, head), list, over));
  });
  var conflicts = T.$('hu-conflicts');
  conflicts.textContent = '';
  sheet.conflicts.forEach(function (c) {
    conflicts.appendChild(T.el('li', null, c.sources.map(function (s) { return s.name; }).join(' and ') + ' share ' + c.words));
  });
  T.setText('hu-count', sheet.done + ' of ' + sheet.total + ' hooked up');
}

function loadSheet() {
  return reads.read(function () { return T.api('GET', '/api/stage/hookup'); }).then(function (res) {
    if (!res) return;
    if (!res.ok) { T.notice(res.error); return; }
    var text = JSON.stringify(res.data);
    if (text === lastSheet) return;
    lastSheet = text;
    showSheet(res.data);
  });
}

function tick(id, done) {
  var by = T.$('hu-by').value;
  try { localStorage.setItem('tovanel.hookup.by', by); } catch (e) { /* private mode */ }
  T.api('POST', '/api/stage/hookup/tick', {id: id, done: done, by: by}).then(function (res) {
    if (!res.ok) T.notice(res.error);
    loadSheet();
  });
}

// ---- Sound tech ----

function showTech(data) {
  var c = data.console;
  var list = T.$('st-summary');
  list.textContent = '';
  c.summary.forEach(function (s) { list.appendChild(T.el('li', null, s)); });
  var t = data.tech || c.suggest || {};
  T.$('st-remove').hidden = !data.tech;
  if (!T.$('st-name').value) T.$('st-name').value = t.name || '';
  document.querySelectorAll('input[name="st-hears"]').forEach(function (/** @type {HTMLInputElement} */ r) { r.checked = r.value === (t.hears || 'mix'); });
  var path = T.$('st-path');
  path.length = 1;
  c.matrices.forEach(function (m) {
    path.appendChild(T.el('option', {value: m.path}, m.path.replace('/mtx/', 'Monitor mix ') + (m.name ? ' (' + m.name + ')' : m.whose ? ' (' + m.whose + ')' : m.free ? ' (free)' : '')));
  });
  path.value = t.path || '';
  var outs = T.$('st-outputs');
  outs.textContent = '';
  c.outputs.forEach(function (o) {
    var box = T.el('input', {type: 'checkbox', value: o.port});
    box.checked = (t.outputs || []).indexOf(o.port) >= 0;
    outs.appendChild(T.el('label', null, box, ' ' + o.label, T.el('span', {class: 'hint'}, ' ' + o.carries)));
  });
  T.$('st-via').value = t.via || '';
}

// A made change's words in the box id, with what the console or the disk
// left unsure of it beside them (warning: it is made all the same).
function made(id, text, warning) {
  T.setText(id, text);
  var w = T.unsure(warning);
  if (w) T.$(id).appendChild(w);
}

function loadTech() {
  return T.api('GET', '/api/stage/tech').then(function (res) {
    if (!res.ok) { T.setText('st-result', res.error); return; }
    showTech(res.data);
  });
}

function techRequest() {
  var hears = /** @type {HTMLInputElement} */ (document.querySelector('input[name="st-hears"]:checked'));
  var outputs = [];
  T.$('st-outputs').querySelectorAll('input:checked').forEach(function (/** @type {HTMLInputElement} */ b) { outputs.push(b.value); });
  return {name: T.$('st-name').value, hears: hears ? hears.value : 'mix', path: T.$('st-path').value,
    outputs: outputs, stereo: T.$('st-stereo').checked, start_mix: T.$('st-start').checked, via: T.$('st-via').value};
}

function showTechPlan(plan, req) {
  techPlan = plan;
  techReq = req;
  var lines = T.$('st-lines');
  lines.textContent = '';
  plan.lines.forEach(function (l) { lines.appendChild(T.el('li', null, l)); });
  var warns = T.$('st-warnings');
  warns.textContent = '';
  plan.warnings.forEach(function (w) { warns.appendChild(T.el('li', null, w)); });
  T.$('st-plan').hidden = false;
  T.setText('st-result', plan.changes.length === 0 ? 'The console is set up for them already.' : plan.changes.length + ' settings to change');
}

function previewTech(ev) {
  ev.preventDefault();
  var req = techRequest();
  T.api('POST', '/api/stage/tech?preview=1', req).then(function (res) {
    if (!res.ok) { T.$('st-plan').hidden = true; T.setText('st-result', res.error); return; }
    showTechPlan(res.data.plan, req);
  });
}

function applyTech() {
  if (!techPlan) return;
  T.applyCounted('/api/stage/tech', techReq, techPlan).then(function (res) {
    if (res.replan) { showTechPlan(res.replan, techReq); T.setText('st-result', res.error); return; }
    if (!res.ok) { T.setText('st-result', res.error); return; }
    T.$('st-plan').hidden = true;
    made('st-result', res.data.entry ? 'Applied: ' + res.data.entry.reason : 'Kept ' + res.data.plan.tech.name + ' as the sound tech.',
      res.data.warning);
    loadTech();
    lastSheet = '';
    loadSheet();
  });
}

function removeTech() {
  T.api('POST', '/api/stage/tech/remove', {}).then(function (res) {
    T.setText('st-result', res.ok ? 'The sound tech is no longer in the band file; the console keeps its set-up.' : res.error);
    loadTech();
  });
}

// ---- Virtual soundcheck ----

function showVSC(plan) {
  vscPlan = plan;
  T.$('vs-nocard').hidden = true;
  T.$('vs-body').hidden = false;
  var rows = T.$('vs-tracks');
  rows.textContent = '';
  plan.tracks.forEach(function (t) {
    rows.appendChild(T.el('tr', null,
      T.el('td', null, t.stereo ? t.track + '–' + (t.track + 1) : String(t.track)),
      T.el('td', null, String(t.channel)), T.el('td', null, t.name), T.el('td', null, t.player), T.el('td', null, t.input)));
  });
  var warns = T.$('vs-warnings');
  warns.textContent = '';
  plan.warnings.forEach(function (w) { warns.appendChild(T.el('li', null, w)); });
  T.setText('vs-state', (plan.ready ? 'The card is set up: ' : plan.changes.length + ' settings to change. ') +
    'SD card 1 records ' + plan.rectracks + ' tracks. The channels play ' + (plan.alt ? 'the card.' : 'the live inputs.'));
  T.$('vs-apply').hidden = plan.ready;
  T.$('vs-play').hidden = plan.alt;
  T.$('vs-live').hidden = !plan.alt;
}

function loadVSC() {
  return T.api('GET', '/api/stage/vsc').then(function (res) {
    if (res.status === 404 && res.data && res.data.no_card) {
      T.$('vs-body').hidden = true;
      T.$('vs-nocard').hidden = false;
      T.setText('vs-nocard', res.error);
      return;
    }
    if (!res.ok) { T.setText('vs-result', res.error); return; }
    showVSC(res.data);
  });
}

function applyVSC() {
  if (!vscPlan) return;
  T.applyCounted('/api/stage/vsc', {}, vscPlan).then(function (res) {
    if (res.replan) { showVSC(res.replan); T.setText('vs-result', res.error); return; }
    if (!res.ok) { T.setText('vs-result', res.error); return; }
    made('vs-result', res.data.entry ? 'Applied: ' + res.data.entry.reason : 'Nothing to change.', res.data.warning);
    // Set up but unread: a fresh look now would plan from what the card
    // hasn't confirmed, so the plan stays done until the page looks again.
    if (res.data.warning) { T.$('vs-apply').hidden = true; return; }
    loadVSC();
  });
}

function inputs(alt) {
  T.api('POST', '/api/stage/inputs', {alt: alt}).then(function (res) {
    if (res.ok) made('vs-result', 'Applied: ' + res.data.entry.reason, res.data.warning);
    else T.setText('vs-result', res.error);
    loadVSC();
  });
}

document.addEventListener('DOMContentLoaded', function () {
  try { T.$('hu-by').value = localStorage.getItem('tovanel.hookup.by') || ''; } catch (e) { /* private mode */ }
  T.$('hu-reset').addEventListener('click', function () {
    T.api('POST', '/api/stage/hookup/reset', {}).then(function () { loadSheet(); });
  });
  T.$('st-form').addEventListener('submit', previewTech);
  T.$('st-apply').addEventListener('click', applyTech);
  T.$('st-remove').addEventListener('click', removeTech);
  T.$('vs-apply').addEventListener('click', applyVSC);
  T.$('vs-play').addEventListener('click', function () { inputs(true); });
  T.$('vs-live').addEventListener('click', function () { inputs(false); });
  loadSheet();
  loadTech();
  loadVSC();
  setInterval(function () { if (!document.hidden) loadSheet(); }, 3000);
});
