// The front-of-house page: how the band meets the venue's sound system
// (GET /api/stage/frontofhouse). The person picks who runs the sound, edits
// the venue channels (or lets the engine suggest them), our main outputs,
// what we ask of the venue and the advance contact, saves the whole set-up
// (POST /api/stage/frontofhouse), patches the console for it (POST
// /api/stage/frontofhouse/patch: a preview, then the apply with the
// preview's token, undone through the journal) and prints the venue sheet
// (POST /api/stage/frontofhouse/print).
import * as T from '../kit/index.js';

var view = null;   // the last view the engine gave
var draft = null;  // the set-up being edited, as the band file keeps it

var feedKeys = ['ch', 'name', 'kind', 'source', 'stem', 'side', 'port', 'split_ch', 'tap', 'level', 'notes'];
var kinds = [['split', 'Mic split'], ['direct', 'Direct out'], ['stem', 'Stem'], ['mix', 'Stereo mix']];
var roles = [['left', 'Left'], ['right', 'Right'], ['sub', 'Subs'], ['fill', 'Fills'], ['delay', 'Delays'], ['mono', 'Mono']];

function pick(obj, keys) {
  var out = {};
  keys.forEach(function (k) { if (obj[k] !== undefined) out[k] = obj[k]; });
  return out;
}

function draftOf(v) {
  return {
    runs: v.runs,
    split: v.split || null,
    feeds: (v.feeds || []).map(function (f) { return pick(f, feedKeys); }),
    stems: (v.stems || []).map(function (s) { return pick(s, ['name', 'sources', 'stereo', 'bus', 'group']); }),
    mix: v.mix || null,
    mains: (v.mains || []).map(function (m) { return pick(m, ['role', 'port', 'speaker', 'notes']); }),
    needs: v.asks || {},
    contact: v.contact || {share: false}
  };
}

function options(select, list, current) {
  list.forEach(function (o) {
    var opt = T.el('option', {value: o[0]}, o[1]);
    if (o[0] === current) opt.selected = true;
    select.appendChild(opt);
  });
  return select;
}

// The output sockets in their groups; a socket in use shows what it carries.
function socketSelect(current, label, onchange) {
  var sel = T.el('select', {'aria-label': label, onchange: onchange});
  sel.appendChild(T.el('option', {value: ''}, '– pick a socket –'));
  (view.sockets || []).forEach(function (g) {
    var og = T.el('optgroup', {label: g.title});
    g.sockets.forEach(function (s) {
      var text = s.words + (s.used ? ' (now ' + s.used + ')' : '');
      var opt = T.el('option', {value: s.port}, text);
      if (s.port === current) opt.selected = true;
      og.appendChild(opt);
    });
    sel.appendChild(og);
  });
  if (current && !sel.querySelector('option[value="' + CSS.escape(current) + '"]')) {
    sel.appendChild(T.el('option', {value: current, selected: true}, current));
  }
  return sel;
}

function renderModes() {
  var box = T.$('modes');
  Array.prototype.slice.call(box.querySelectorAll('label')).forEach(function (n) { n.remove(); });
  view.modes.forEach(function (m) {
    var input = T.el('input', {type: 'radio', name: 'runs', value: m.id, checked: m.id === draft.runs,
      onchange: function () { draft.runs = m.id; }});
    box.appendChild(T.el('label', {class: 'choice'}, input, ' ', T.el('strong', null, m.title), ' ', m.job));
  });
}

function renderList(id, items) {
  var list = T.$(id);
  list.textContent = '';
  items.forEach(function (text) { list.appendChild(T.el('li', null, text)); });
}

function rowWords(i) {
  var rows = view.feeds || [];
  var f = draft.feeds[i];
  var r = rows[i];
  return r && r.ch === f.ch && r.name === f.name ? r : null;
}

function renderFeeds() {
  var body = T.$('feeds').querySelector('tbody');
  body.textContent = '';
  draft.feeds.forEach(function (f, i) {
    var words = rowWords(i);
    var where;
    if (f.kind === 'split') {
      where = T.el('input', {type: 'number', min: '0', max: '64', value: String(f.split_ch || 0),
        'aria-label': 'Split channel of venue channel ' + f.ch,
        onchange: function (e) { f.split_ch = Number(e.target.value) || 0; }});
    } else {
      where = socketSelect(f.port || '', 'Socket of venue channel ' + f.ch,
        function (e) { f.port = e.target.value; });
    }
    body.appendChild(T.el('tr', null,
      T.el('td', null, T.el('input', {type: 'number', min: '1', max: '128', value: String(f.ch),
        'aria-label': 'Channel number', onchange: function (e) { f.ch = Number(e.target.value) || 0; }})),
      T.el('td', null, T.el('input', {type: 'text', maxlength: '40', value: f.name,
        'aria-label': 'Name of venue channel ' + f.ch, onchange: function (e) { f.name = e.target.value; }})),
      T.el('td', null, options(T.el('select', {'aria-label': 'What venue channel ' + f.ch + ' carries',
        onchange: function (e) { f.kind = e.target.value; renderFeeds(); }}), kinds, f.kind)),
      T.el('td', null, words ? (words.what || '') : (f.source || f.stem || '')),
      T.el('td', null, where),
      T.el('td', null, words ? words.level_is : (f.level || '')),
      T.el('td', {class: 'warn'}, words && words.warn ? words.warn.join(' ') : ''),
      T.el('td', null, T.el('button', {type: 'button', class: 'quiet', 'aria-label': 'Remove venue channel ' + f.ch,
        onclick: function () { draft.feeds.splice(i, 1); renderFeeds(); }}, '×'))));
  });
  T.$('no-feeds').hidden = draft.feeds.length > 0;
}

function renderMains() {
  var body = T.$('mains').querySelector('tbody');
  body.textContent = '';
  draft.mains.forEach(function (m, i) {
    body.appendChild(T.el('tr', null,
      T.el('td', null, options(T.el('select', {'aria-label': 'Role of output ' + (i + 1),
        onchange: function (e) { m.role = e.target.value; }}), roles, m.role)),
      T.el('td', null, socketSelect(m.port || '', 'Socket of output ' + (i + 1), function (e) { m.port = e.target.value; })),
      T.el('td', null, T.el('input', {type: 'text', maxlength: '80', value: m.speaker || '',
        'aria-label': 'Speaker of output ' + (i + 1), onchange: function (e) { m.speaker = e.target.value; }})),
      T.el('td', null, T.el('button', {type: 'button', class: 'quiet', 'aria-label': 'Remove output ' + (i + 1),
        onclick: function () { draft.mains.splice(i, 1); renderMains(); }}, '×'))));
  });
}

function renderAsks() {
  var n = draft.needs || {};
  var power = (n.power || [])[0] || {};
  T.$('power-count').value = String(power.count || 0);
  T.$('power-where').value = power.where || '';
  T.$('space').value = n.space || '';
  T.$('load-in').value = n.load_in || '';
  T.$('other').value = n.other || '';
  var c = draft.contact || {};
  T.$('contact-share').checked = !!c.share;
  T.$('contact-name').value = c.name || '';
  T.$('contact-phone').value = c.phone || '';
  T.$('contact-email').value = c.email || '';
  T.$('split-name').value = (draft.split && draft.split.name) || '';
  T.$('split-channels').value = String((draft.split && draft.split.channels) || 0);
}

function show(v) {
  view = v;
  draft = draftOf(v);
  T.editOpen('setup', '');
  T.setText('band', v.band);
  T.$('no-band').hidden = true;
  renderModes();
  renderList('gaps', (v.gaps || []).map(function (g) { return g.text; }));
  renderList('warnings', v.warnings || []);
  T.setText('stage-connect', v.stage_connect ? 'StageConnect: ' + v.stage_connect : '');
  renderFeeds();
  renderMains();
  renderAsks();
}

// The set-up as the page holds it, with the asks and contact read from the form.
function collect() {
  var out = JSON.parse(JSON.stringify(draft));
  var needs = out.needs || {};
  var count = Number(T.$('power-count').value) || 0;
  var rest = (needs.power || []).slice(1);
  needs.power = count > 0 ? [Object.assign({}, (needs.power || [])[0] || {}, {count: count, where: T.$('power-where').value})].concat(rest) : rest;
  needs.space = T.$('space').value;
  needs.load_in = T.$('load-in').value;
  needs.other = T.$('other').value;
  out.needs = needs;
  out.contact = {share: T.$('contact-share').checked, name: T.$('contact-name').value,
    phone: T.$('contact-phone').value, email: T.$('contact-email').value};
  var channels = Number(T.$('split-channels').value) || 0;
  out.split = channels > 0 ? {name: T.$('split-name').value, channels: channels} : null;
  if (!out.mix) delete out.mix;
  if (!out.split) delete out.split;
  return out;
}

function load() {
  return T.api('GET', '/api/stage/frontofhouse').then(function (res) {
    // Without a set-up to show there is nothing to save or print: the
    // panels that work on one stay hidden until there is.
    Array.prototype.forEach.call(document.querySelectorAll('.needs-band'), function (n) { n.hidden = !res.ok; });
    if (!res.ok) {
      view = null;
      T.$('no-band').hidden = false;
      T.setText('no-band', res.error);
      return;
    }
    show(res.data);
  });
}

function suggest() {
  var kind = T.$('suggest-kind').value;
  T.api('POST', '/api/stage/frontofhouse/suggest', {kind: kind}).then(function (res) {
    if (!res.ok) return T.notice(res.error);
    // The suggestion takes the place of the channels of the same kind.
    draft.feeds = draft.feeds.filter(function (f) { return f.kind !== kind; });
    var next = draft.feeds.reduce(function (m, f) { return Math.max(m, f.ch); }, 0);
    res.data.feeds.forEach(function (f) { f.ch += next; draft.feeds.push(f); });
    if (kind === 'stem') {
      var names = {};
      res.data.stems.forEach(function (s) { names[s.name.toLowerCase()] = true; });
      draft.stems = draft.stems.filter(function (s) { return !names[s.name.toLowerCase()]; }).concat(res.data.stems);
    }
    renderFeeds();
    T.setText('saved', res.data.feeds.length ? 'Suggested ' + res.data.feeds.length + ' channels: save to keep them.' : 'Nothing to suggest.');
  });
}

function save() {
  if (!view) return;
  T.saveList('/api/stage/frontofhouse', collect(), view.version, load).then(function (res) {
    if (res.stale) return;
    if (!res.ok) return T.notice(res.error);
    T.notice(null);
    show(res.data.view);
    T.setText('saved', 'Saved.');
  });
}

// ---- The console patch ----

var patch = null;  // {parts, plan, live} of the preview shown
var undone = null; // the journal entry the Undo button takes back

function renderPatch(plan, live) {
  T.$('patch-plan').hidden = false;
  T.setText('patch-words', plan.words);
  var steps = T.$('patch-steps');
  steps.textContent = '';
  plan.steps.forEach(function (st) {
    var list = T.el('ul', null);
    st.lines.forEach(function (l) { list.appendChild(T.el('li', null, l)); });
    steps.appendChild(T.el('h3', null, st.title));
    steps.appendChild(list);
  });
  renderList('patch-warnings', plan.warnings);
  T.$('patch-warnings-title').hidden = plan.warnings.length === 0;
  T.setText('patch-check', plan.check);
  T.setText('patch-monitors', plan.monitors);
  renderList('patch-levels', plan.levels.map(function (l) { return l.what + ': ' + l.before + ' \u2192 ' + l.after; }));
  T.$('patch-levels-title').hidden = plan.levels.length === 0;
  var ask = !!(plan.loud && live);
  T.$('patch-live-row').hidden = !ask;
  T.setText('patch-live', ask ? live + '.' : '');
  T.$('patch-confirm').checked = false;
  T.$('patch-apply').hidden = plan.count === 0;
}

function previewPatch(parts) {
  T.setText('patch-status', '');
  return T.api('POST', '/api/stage/frontofhouse/patch', {parts: parts}).then(function (res) {
    if (!res.ok) {
      patch = null;
      if (res.data && res.data.plan) renderPatch(res.data.plan, '');
      T.$('patch-apply').hidden = true;
      T.setText('patch-status', res.error);
      return;
    }
    patch = {parts: parts, plan: res.data.plan, live: res.data.live};
    renderPatch(patch.plan, patch.live);
    if (patch.plan.count === 0) T.setText('patch-status', patch.plan.words + '.');
  });
}

function applyPatch() {
  if (!patch) return;
  var body = {parts: patch.parts, confirmed: T.$('patch-confirm').checked};
  T.applyPlan('/api/stage/frontofhouse/patch', body, patch.plan.token).then(function (res) {
    if (res.status === 409 && res.data && res.data.live) {
      // Live and loud: the question is asked before anything changes.
      patch.live = res.data.live;
      renderPatch(res.data.plan || patch.plan, patch.live);
      T.setText('patch-status', res.error);
      return;
    }
    if (!res.ok) {
      if (res.data && res.data.plan) {
        patch.plan = res.data.plan;
        renderPatch(patch.plan, patch.live);
      }
      T.setText('patch-status', res.error);
      return;
    }
    T.$('patch-plan').hidden = true;
    undone = res.data.entry;
    T.$('patch-undo').hidden = !undone;
    T.setText('patch-status', undone ? 'Patched: ' + res.data.plan.words + '.' : res.data.plan.words + '.');
    // Patched even when the console didn't confirm it: said beside it,
    // with its Undo.
    var unsure = T.unsure(res.data.warning);
    if (unsure) T.$('patch-status').appendChild(unsure);
    patch = null;
    load();
  });
}

function undoPatch() {
  if (!undone) return;
  T.undoChange(undone).then(function (res) {
    if (!res.ok) return T.setText('patch-status', 'Couldn\u2019t undo: ' + res.error);
    undone = null;
    T.$('patch-undo').hidden = true;
    T.setText('patch-status', 'Undone: the console is back as it was.');
  });
}

function print() {
  T.printPDF('/api/stage/frontofhouse/print', {paper: T.$('paper').value}, 'venue sheet.pdf',
    'The sheet could not be printed.', function (name) { T.setText('saved', 'Printed ' + name + '.'); });
}

document.addEventListener('DOMContentLoaded', function () {
  ['modes', 'card-feeds', 'card-mains', 'card-asks'].forEach(function (id) {
    var opened = function (/** @type {Event} */ e) {
      if (e.type === 'input' || /** @type {Element} */ (e.target).closest('button')) T.editOpen('setup', 'the venue set-up');
    };
    T.$(id).addEventListener('input', opened);
    T.$(id).addEventListener('click', opened);
  });
  T.$('suggest').addEventListener('click', suggest);
  T.$('save').addEventListener('click', save);
  T.$('print').addEventListener('click', print);
  T.$('patch-feeds').addEventListener('click', function () { previewPatch(['feeds', 'stems', 'mix']); });
  T.$('patch-mains').addEventListener('click', function () { previewPatch(['mains']); });
  T.$('patch-apply').addEventListener('click', applyPatch);
  T.$('patch-undo').addEventListener('click', undoPatch);
  T.$('add-feed').addEventListener('click', function () {
    var next = draft.feeds.reduce(function (m, f) { return Math.max(m, f.ch); }, 0) + 1;
    draft.feeds.push({ch: next, name: '', kind: 'direct'});
    renderFeeds();
  });
  T.$('add-main').addEventListener('click', function () {
    draft.mains.push({role: draft.mains.length ? 'right' : 'left'});
    renderMains();
  });
  load();
});
