// The Buttons page: the console's own buttons, knobs and pedal inputs drawn
// per model from GET /api/buttons (every 6 s while shown, drawn again only
// when the answer changed and never under an open dialog), the editor that
// previews an action on the picked control and puts it there, the MIDI
// card, the check of what a press sends, and the Tap tempo card
// (tempo.js). Names from the console are people's text: they go
// into the page as text only.
import * as T from '../kit/index.js';
import {drawTempo} from './tempo.js';

var STATUS = {
  own: 'Works on its own',
  partly: 'Works on its own, with more when Tovanel is running',
  needs: 'Needs Tovanel running'
};
var MODE_KEYS = [
  ['USER', 'USER'], ['2TRK', '2-TRACK TRANSP'], ['MULTI', 'MULTI TRANSP'], ['MGRP', 'MUTE GROUPS'], ['SHOW', 'SHOW CNTRL']
];
var COMPACT_KEYS = {U: 'USER', MM: 'MAINS & MIXES', D: 'DCA'};

var reads = T.redraws();
var view = null;      // the whole answer of GET /api/buttons
var drawnText = '';   // the answer the page was drawn from
var waiting = false;  // an answer came while a dialog was open
var pageId = '';      // the page of controls shown
var slot = '';        // the control picked
var choice = null;    // {action, params} being previewed
var plan = null;      // the preview shown: the answer to the latest ask
var asked = 0;        // previews asked; only the latest answer is shown
var learnTimer = null;

// ---- Reading ----

export function load(force) {
  return reads.read(function () { return T.api('GET', '/api/buttons'); }).then(function (res) {
    if (!res) return;
    if (!res.ok) { say('The buttons can’t be shown: ' + res.error, true); return; }
    var text = JSON.stringify(res.data);
    if (text === drawnText && !force) return;
    if (document.querySelector('dialog[open]')) { waiting = true; return; }
    drawnText = text;
    view = res.data;
    draw();
    learnWatch();
  });
}

// Drawn again once the last dialog closes, when an answer waited for it.
document.addEventListener('close', function () {
  if (waiting && !document.querySelector('dialog[open]')) { waiting = false; load(true); }
}, true);

function buttonsView() { return (view && view.buttons) || {pages: [], controls: {}, actions: []}; }
function locked() { return !!(view && view.locked); }

// ---- Words ----

function statusWords(status) { return STATUS[status] || ''; }

function say(text, bad, entry, reloadAfter, warning) {
  T.said('bt-result', text, bad, entry, function () { load(true); }, warning);
  if (text && reloadAfter) load(true);
}

// ---- Drawing ----

function draw() {
  var b = buttonsView();
  T.$('bt-locked').hidden = !locked();
  T.$('bt-reading').hidden = !b.reading;
  T.setText('bt-title', (b.model_name || 'Console') + ' buttons and knobs');
  T.setText('bt-count', (b.used || 0) + ' in use, ' + (b.free || 0) + ' free. Pick a button, then pick what it should do, or drag an action onto a button.');
  var pages = b.pages || [];
  if (!pages.some(function (p) { return p.id === pageId; })) pageId = pages.length ? pages[0].id : '';
  drawPicker(b);
  drawConsole(b);
  drawEditor(b);
  drawTempo(view && view.tempo, reloadAll);
  drawMIDI();
}

function reloadAll() { return load(true); }

function chip(p, b) {
  var on = p.id === pageId;
  return T.el('button', {type: 'button', class: 'chip' + (on ? ' on' : ''), 'aria-pressed': on ? 'true' : 'false',
    onclick: function () { pageId = p.id; draw(); }}, p.name + (p.used ? ' · ' + p.used : ''));
}

// Numbered layers in fours, named layers, the user page (drawn always on a
// full-size WING instead), then the pedal inputs.
function drawPicker(b) {
  var box = T.$('bt-pages');
  box.textContent = '';
  var pages = b.pages || [];
  var numbered = pages.filter(function (p) { return p.group === 'layers' && /^\d+$/.test(p.id); });
  var named = pages.filter(function (p) { return p.group === 'layers' && !/^\d+$/.test(p.id); });
  var user = pages.filter(function (p) { return p.group === 'user' && b.model !== 'wing'; });
  var gpio = pages.filter(function (p) { return p.group === 'gpio'; });
  for (var i = 0; i < numbered.length; i += 4) {
    box.appendChild(T.el('div', {class: 'chips', role: 'group', 'aria-label': 'Layers ' + numbered[i].id + ' to ' + numbered[Math.min(i + 3, numbered.length - 1)].id},
      ...numbered.slice(i, i + 4).map(function (p) { return chip(p, b); })));
  }
  var rest = named.concat(user, gpio);
  if (rest.length) box.appendChild(T.el('div', {class: 'chips', role: 'group', 'aria-label': 'Other pages'}, ...rest.map(function (p) { return chip(p, b); })));
}

function pageOf(b, id) {
  var pages = b.pages || [];
  for (var i = 0; i < pages.length; i++) if (pages[i].id === id) return pages[i];
  return null;
}

function controlOf(b, s) { return (b.controls || {})[s] || null; }

function controlButton(b, c) {
  var cv = controlOf(b, c.slot) || c;
  var caption = cv.empty !== false ? 'Free' : (cv.does || cv.name || cv.action || '');
  var picked = cv.slot === slot;
  var node = T.el('button', {type: 'button', class: 'bt-ctl bt-' + cv.kind + (picked ? ' picked' : ''),
    'aria-pressed': picked ? 'true' : 'false', 'data-slot': cv.slot, title: cv.label,
    onclick: function () { pick(cv.slot); }},
    T.el('span', {class: 'sr'}, cv.label + ': '),
    T.el('span', {class: 'bt-short', 'aria-hidden': 'true'}, cv.short),
    T.el('span', {class: 'bt-dot ' + (cv.status || 'none'), 'aria-hidden': 'true'}),
    T.el('span', {class: 'bt-caption'}, caption));
  // An action dragged from the editor's lists onto a control.
  node.addEventListener('dragover', function (e) { e.preventDefault(); });
  node.addEventListener('drop', function (e) {
    e.preventDefault();
    var id = e.dataTransfer ? e.dataTransfer.getData('text/plain') : '';
    if (!id || locked()) return;
    slot = cv.slot;
    chooseAction(id);
  });
  return node;
}

function rows(b, page, upDown) {
  var byRow = {};
  (page.controls || []).forEach(function (c) { (byRow[c.row] = byRow[c.row] || []).push(c); });
  return Object.keys(byRow).sort(function (x, y) { return Number(x) - Number(y); }).map(function (r) {
    var list = byRow[r].sort(function (x, y) { return x.col - y.col; });
    var cls = 'bt-row' + (upDown && list[0].kind === 'button' ? ' bt-updown' : '');
    return T.el('div', {class: cls}, ...list.map(function (c) { return controlButton(b, c); }));
  });
}

function stepLayer(b, by) {
  var layers = (b.pages || []).filter(function (p) { return p.group === 'layers'; });
  var at = layers.findIndex(function (p) { return p.id === pageId; });
  if (at < 0) return;
  pageId = layers[(at + by + layers.length) % layers.length].id;
  draw();
}

function drawConsole(b) {
  var box = T.$('bt-console');
  box.textContent = '';
  var page = pageOf(b, pageId);
  if (!page) return;
  if (page.group === 'gpio') {
    box.appendChild(T.el('div', {class: 'bt-jacks'}, ...(page.controls || []).map(function (c) {
      return T.el('div', {class: 'bt-jack'}, T.el('span', {class: 'bt-socket', 'aria-hidden': 'true'}), controlButton(b, c));
    })));
    return;
  }
  if (b.model === 'wing-compact') {
    box.appendChild(T.el('div', {class: 'bt-keys', role: 'group', 'aria-label': 'Mode keys'},
      ...(b.pages || []).filter(function (p) { return p.group === 'layers'; }).map(function (p) {
        var on = p.id === pageId;
        return T.el('button', {type: 'button', class: 'bt-key' + (on ? ' lit' : ''), 'aria-pressed': on ? 'true' : 'false',
          title: COMPACT_KEYS[p.id] || p.name, onclick: function () { pageId = p.id; draw(); }}, p.id);
      })));
    box.appendChild(T.el('div', {class: 'bt-grid2'}, ...rows(b, page, false)));
    return;
  }
  if (b.model === 'wing') {
    var knobs = (page.controls || []).filter(function (c) { return c.kind === 'knob'; });
    var display = T.el('div', {class: 'bt-display', 'aria-label': 'The layer\'s knobs'}, ...rows(b, {controls: knobs}, false));
    var buttons = (page.controls || []).filter(function (c) { return c.kind !== 'knob'; });
    box.appendChild(T.el('h3', null, page.name));
    box.appendChild(display);
    box.appendChild(T.el('div', {class: 'bt-layer'},
      T.el('div', {class: 'bt-presets'},
        T.el('button', {type: 'button', class: 'quiet small', onclick: function () { stepLayer(b, -1); }}, 'PRESETS UP'),
        T.el('button', {type: 'button', class: 'quiet small', onclick: function () { stepLayer(b, 1); }}, 'PRESETS DOWN')),
      T.el('div', null, ...rows(b, {controls: buttons}, false))));
    var user = (b.pages || []).filter(function (p) { return p.group === 'user'; })[0];
    if (user && page.group !== 'user') {
      var mode = b.user_mode || 'USER';
      box.appendChild(T.el('h3', null, user.name));
      box.appendChild(T.el('div', {class: 'bt-keys', role: 'group', 'aria-label': 'The five mode keys'}, ...MODE_KEYS.map(function (k) {
        return T.el('span', {class: 'bt-key' + (k[0] === mode ? ' lit' : '')}, k[1]);
      })));
      if (mode !== 'USER') {
        var named = MODE_KEYS.filter(function (k) { return k[0] === mode; })[0];
        box.appendChild(T.el('p', {class: 'hint'}, 'The console\'s five keys above the lower buttons are on ' + (named ? named[1] : mode) + ' now: press USER on the console to use the lower 8 buttons.'));
      }
      box.appendChild(T.el('div', null, ...rows(b, user, false)));
    }
    return;
  }
  // The rack: rows of knobs and buttons, with a layer window and arrows;
  // its first two rows of buttons are up and down keys.
  box.appendChild(T.el('div', {class: 'bt-window'},
    T.el('button', {type: 'button', class: 'quiet small', 'aria-label': 'Layer before', onclick: function () { stepLayer(b, -1); }}, '◀'),
    T.el('strong', null, page.name),
    T.el('button', {type: 'button', class: 'quiet small', 'aria-label': 'Layer after', onclick: function () { stepLayer(b, 1); }}, '▶')));
  box.appendChild(T.el('div', null, ...rows(b, page, true)));
}

// ---- The editor ----

function pick(s) {
  slot = s;
  choice = null;
  plan = null;
  draw();
}

function actionsFor(b, kind, group) {
  return (b.actions || []).filter(function (a) {
    if (a.group !== group || (group === 'console' && a.id === 'off')) return false;
    return (a.kinds || []).indexOf(kind) >= 0;
  });
}

function actionOf(b, id) {
  var list = b.actions || [];
  for (var i = 0; i < list.length; i++) if (list[i].id === id) return list[i];
  return null;
}

function drawEditor(b) {
  var box = T.$('bt-editor');
  var c = controlOf(b, slot);
  box.textContent = '';
  box.hidden = !c;
  if (!c) return;
  box.appendChild(T.el('h3', null, c.label));
  if (c.empty !== false) box.appendChild(T.el('p', null, 'Nothing on it yet.'));
  else box.appendChild(T.el('p', null, (c.does || c.name || '') + (c.status ? ' · ' + statusWords(c.status) : '')));
  if (c.status === 'needs' && c.fallback) box.appendChild(T.el('p', {class: 'hint'}, 'Without Tovanel: ' + c.fallback + '.'));
  if (c.status === 'partly' && c.fallback) box.appendChild(T.el('p', {class: 'hint'}, 'On its own: ' + c.fallback + '.'));
  [['console', 'The console does it', 'Written to the button; it works with Tovanel off.'],
    ['tovanel', 'Tovanel does it', 'Tovanel runs these when the button is pressed. Where the console can do part alone, that\'s marked.']
  ].forEach(function (g) {
    var list = actionsFor(b, c.kind, g[0]);
    if (!list.length) return;
    box.appendChild(T.el('h4', null, g[1]));
    box.appendChild(T.el('p', {class: 'hint'}, g[2]));
    box.appendChild(T.el('div', {class: 'bt-actions'}, ...list.map(function (a) {
      var on = choice && choice.action === a.id;
      var btn = T.el('button', {type: 'button', class: 'chip' + (on ? ' on' : ''), 'aria-pressed': on ? 'true' : 'false',
        draggable: 'true', disabled: locked(), title: a.help || null, onclick: function () { chooseAction(a.id); }},
        T.el('span', {class: 'bt-dot ' + (a.status || 'none'), 'aria-hidden': 'true'}), a.name);
      btn.addEventListener('dragstart', function (e) { if (e.dataTransfer) e.dataTransfer.setData('text/plain', a.id); });
      return btn;
    })));
  });
  if (choice) drawParams(box, b, actionOf(b, choice.action));
  var preview = T.el('div', {id: 'bt-preview', class: 'bt-preview', 'aria-live': 'polite'});
  box.appendChild(preview);
  drawPreview(preview, c);
  box.appendChild(T.el('div', {class: 'tools'},
    T.el('button', {type: 'button', id: 'bt-clear', class: 'quiet', disabled: locked() || c.empty !== false, onclick: clear}, 'Clear it')));
}

// The fields first filled as the page rules say.
function defaults(b, a) {
  var p = {};
  var t = (view && view.tempo) || {};
  (a.params || []).forEach(function (name) {
    if (name === 'tapfx') {
      var delays = t.delays || [];
      p.tapfx = a.id === 'tap' && t.main ? t.main : (delays[0] ? delays[0].slot : ((b.fx || [])[0] || {}).slot || 1);
    } else if (name === 'fx') p.fx = ((b.fx || [])[0] || {}).slot || 1;
    else if (name === 'mgrp' || name === 'dca' || name === 'scene') p[name] = 1;
    else if (name === 'page') p.page = ((b.screens || [])[0] || {}).id || '';
    else if (name === 'talk') p.talk = 'A';
    else if (name === 'mixes') p.mixes = [];
    else if (name === 'strip') {
      var g = (b.strips || [])[0];
      p.strip = g && g.strips && g.strips[0] ? g.strips[0].path : '';
    }
  });
  return p;
}

function chooseAction(id) {
  var b = buttonsView();
  var a = actionOf(b, id);
  if (!a) return;
  choice = {action: id, params: defaults(b, a)};
  plan = null;
  draw();
  previewNow();
}

function selectField(id, label, options, value, onchange) {
  var s = T.el('select', {id: id}, ...options.map(function (o) {
    return T.el('option', {value: String(o[0]), selected: String(o[0]) === String(value)}, o[1]);
  }));
  s.addEventListener('change', function () { onchange(s.value); });
  return T.el('div', {class: 'field'}, T.el('label', {for: id}, label), s);
}

function range(n) { var out = []; for (var i = 1; i <= n; i++) out.push([i, String(i)]); return out; }

function drawParams(box, b, a) {
  if (!a) return;
  var t = (view && view.tempo) || {};
  var set = function (name, conv) { return function (v) { choice.params[name] = conv ? conv(v) : v; previewNow(); }; };
  (a.params || []).forEach(function (name) {
    var v = choice.params[name];
    if (name === 'strip') {
      var s = T.el('select', {id: 'bt-p-strip'}, ...(b.strips || []).map(function (g) {
        return T.el('optgroup', {label: g.name}, ...(g.strips || []).map(function (x) {
          return T.el('option', {value: x.path, selected: x.path === v}, x.label);
        }));
      }));
      s.addEventListener('change', function () { choice.params.strip = s.value; previewNow(); });
      box.appendChild(T.el('div', {class: 'field'}, T.el('label', {for: 'bt-p-strip'}, 'Which one'), s));
    } else if (name === 'tapfx') {
      var delays = (t.delays && t.delays.length ? t.delays : (b.fx || [])).map(function (d) { return [d.slot, d.label]; });
      box.appendChild(selectField('bt-p-tapfx', a.id === 'tap' ? 'The delay the console taps on its own' : 'Which delay', delays, v, set('tapfx', Number)));
    } else if (name === 'fx') {
      box.appendChild(selectField('bt-p-fx', 'Which effect', (b.fx || []).map(function (f) { return [f.slot, f.label]; }), v, set('fx', Number)));
    } else if (name === 'mgrp') {
      box.appendChild(selectField('bt-p-mgrp', 'Mute group', range(8), v, set('mgrp', Number)));
    } else if (name === 'dca') {
      box.appendChild(selectField('bt-p-dca', 'DCA', range(16), v, set('dca', Number)));
    } else if (name === 'scene') {
      box.appendChild(selectField('bt-p-scene', 'Scene number', range(128), v, set('scene', Number)));
    } else if (name === 'page') {
      box.appendChild(selectField('bt-p-page', 'Which screen', (b.screens || []).map(function (x) { return [x.id, x.name]; }), v, set('page')));
    } else if (name === 'talk') {
      box.appendChild(selectField('bt-p-talk', 'Which talkback', [['A', 'A'], ['B', 'B']], v, set('talk')));
    } else if (name === 'mixes') {
      var mixes = b.mixes || (b.strips || []).filter(function (g) { return /bus/i.test(g.name); })
        .flatMap(function (g) { return (g.strips || []).map(function (x) { return {bus: Number(x.path.replace(/\D+/g, '')), label: x.label}; }); });
      var fs = T.el('fieldset', {class: 'bt-mixes'}, T.el('legend', null, 'Mixes to talk to'));
      if (!mixes.length) fs.appendChild(T.el('p', {class: 'hint'}, 'No monitor mixes found on the console yet.'));
      mixes.forEach(function (m) {
        var id = 'bt-p-mix-' + m.bus;
        var cb = T.el('input', {type: 'checkbox', id: id, checked: (v || []).indexOf(m.bus) >= 0});
        cb.addEventListener('change', function () {
          var list = (choice.params.mixes || []).filter(function (x) { return x !== m.bus; });
          if (cb.checked) list.push(m.bus);
          choice.params.mixes = list.sort(function (x, y) { return x - y; });
          previewNow();
        });
        fs.appendChild(T.el('div', {class: 'bt-mix'}, cb, T.el('label', {for: id}, m.label)));
      });
      box.appendChild(fs);
    }
  });
}

function request() { return {slot: slot, action: choice.action, params: choice.params}; }

function previewNow() {
  if (!choice) return;
  var n = ++asked;
  var forSlot = slot;
  T.api('POST', '/api/buttons/plan', request()).then(function (res) {
    if (n !== asked || forSlot !== slot) return;
    plan = res.ok ? res.data : {error: res.error};
    var box = T.$('bt-preview');
    var c = controlOf(buttonsView(), slot);
    if (box && c) drawPreview(box, c);
  });
}

function drawPreview(box, c) {
  box.textContent = '';
  if (!plan || !choice) return;
  if (plan.error) { box.appendChild(T.el('p', {class: 'error'}, plan.error)); return; }
  box.appendChild(T.el('p', null, 'What changes (one Undo takes it back):'));
  box.appendChild(T.el('ul', null, ...(plan.lines || []).map(function (l) { return T.el('li', null, l); })));
  if (plan.status) box.appendChild(T.el('p', null, statusWords(plan.status) + (plan.fallback ? ': ' + plan.fallback : '')));
  (plan.warnings || []).forEach(function (w) { box.appendChild(T.el('p', {class: 'hint bt-warn'}, w)); });
  var row = T.el('div', {class: 'tools'},
    T.el('button', {type: 'button', id: 'bt-put', disabled: locked(), onclick: put}, 'Put it on the button'));
  if (plan.replaces) row.appendChild(T.el('button', {type: 'button', class: 'quiet', disabled: locked(), onclick: useFree}, 'Use a free button instead'));
  box.appendChild(row);
}

function assign(req, token, words, fail) {
  return T.applyPlan('/api/buttons/assign', req, token).then(function (res) {
    if (!res.ok) {
      if (res.replan) plan = res.replan;
      say(fail + res.error, true, null, true);
      return;
    }
    var d = res.data || {};
    say(words(d), false, d.entry || null, false, d.warning);
    choice = null;
    plan = null;
    load(true);
  });
}

function put() {
  if (!plan || !choice) return;
  assign(request(), plan.token, function (d) { return (d.plan && d.plan.words) || plan.words; }, 'Couldn’t change it: ');
}

function clear() {
  var c = controlOf(buttonsView(), slot);
  if (!c) return;
  var req = {slot: slot, action: 'off'};
  T.api('POST', '/api/buttons/plan', req).then(function (res) {
    if (!res.ok) { say('Couldn’t clear it: ' + res.error, true); return; }
    assign(req, res.data.token, function () { return c.label + ' cleared'; }, 'Couldn’t clear it: ');
  });
}

// A free button: first on the page shown (and the user page of a full-size
// WING), then the view's first free one.
function freeSlot(b) {
  var kind = (controlOf(b, slot) || {}).kind;
  var pages = [pageOf(b, pageId)];
  if (b.model === 'wing') pages = pages.concat((b.pages || []).filter(function (p) { return p.group === 'user'; }));
  for (var i = 0; i < pages.length; i++) {
    var list = (pages[i] && pages[i].controls) || [];
    for (var j = 0; j < list.length; j++) {
      var cv = controlOf(b, list[j].slot);
      if (cv && cv.empty !== false && cv.kind === kind && cv.slot !== slot) return cv.slot;
    }
  }
  return b.first_free || '';
}

function useFree() {
  var b = buttonsView();
  var free = freeSlot(b);
  if (!free) { say('There\'s no free button. Pick a button to replace, or switch to another layer.', true); return; }
  slot = free;
  plan = null;
  draw();
  previewNow();
}

// ---- MIDI ----

function drawMIDI() {
  var m = (view && view.midi) || {};
  var b = buttonsView();
  T.setText('md-text', 'A MIDI foot pedal or controller on this computer can press these (the Mac app passes MIDI on). A button you put on the console that needs Tovanel sends a MIDI note on channel ' +
    (m.note || 16) + '. On a Stream Deck, import the page from Settings: it has a Tap tempo key.');
  var goName = b.words && b.words.Cue === 'next song' ? 'GO: the next song' : 'GO: the next cue';
  var box = T.$('md-rows');
  box.textContent = '';
  [['tap', 'Tap tempo'], ['go', goName], ['songstart', 'Song start']].forEach(function (r) {
    var learned = m[r[0]] || '';
    var listening = m.learning === r[0];
    box.appendChild(T.el('li', {class: 'md-row'},
      T.el('strong', null, r[1]),
      T.el('span', null, learned ? 'Learned: ' + learned : 'Not set'),
      T.el('button', {type: 'button', class: 'small', disabled: listening, onclick: function () { learn(r[0]); }}, listening ? 'Listening…' : 'Learn'),
      T.el('button', {type: 'button', class: 'small quiet', disabled: !learned, 'aria-label': 'Forget ' + r[1], onclick: function () { forget(r[0]); }}, 'Forget')));
  });
}

function learn(action) {
  T.api('POST', '/api/buttons/learn', {action: action}).then(function (res) {
    if (!res.ok) { say(res.error, true); return; }
    say('Now move the MIDI control you want to use, or press the pedal');
    view.midi = res.data;
    drawMIDI();
    learnWatch();
  });
}

// While a learn runs the view is read every second until it ends.
function learnWatch() {
  clearTimeout(learnTimer);
  if (!view || !view.midi || !view.midi.learning) return;
  learnTimer = setTimeout(function () { load().then(learnWatch); }, 1000);
}

function forget(action) {
  T.api('POST', '/api/buttons/forget', {action: action}).then(function (res) {
    if (!res.ok) { say(res.error, true); return; }
    load(true);
  });
}

// ---- The check ----

function checkLines(check) {
  return ((check && check.events) || []).map(function (e) {
    var ms = String(e.ms);
    while (ms.length < 5) ms = ' ' + ms;
    return ms + ' ms  ' + e.kind + '  ' + e.what + (e.after !== undefined && e.after !== '' ? '  ' + (e.before || '') + ' → ' + e.after : '');
  });
}

function startCheck() {
  T.api('POST', '/api/buttons/check', {}).then(function (res) {
    if (!res.ok) { say(res.error, true); return; }
    T.setText('bt-check-say', 'Listening for 30 seconds. Press buttons on the console now.');
    T.setText('bt-check-lines', checkLines(res.data).join('\n'));
    T.openDialog('bt-check-dlg');
    var timer = setInterval(function () {
      if (!T.$('bt-check-dlg').open) { clearInterval(timer); return; }
      T.api('GET', '/api/buttons/check').then(function (r) {
        if (!r.ok) return;
        var lines = checkLines(r.data.check);
        T.setText('bt-check-lines', lines.join('\n'));
        if (r.data.listening) {
          T.setText('bt-check-say', 'Listening… ' + lines.length + ' seen. Press buttons on the console now.');
        } else {
          clearInterval(timer);
          T.setText('bt-check-say', 'Done: ' + lines.length + ' seen. Copy this list and send it to the team.');
        }
      });
    }, 700);
  });
}

if (T.$('bt-console')) {
  T.$('bt-check').addEventListener('click', startCheck);
  T.$('bt-check-close').addEventListener('click', function () { T.closeDialog('bt-check-dlg'); });
  load(true);
  T.whileShown(load, 6000);
}
