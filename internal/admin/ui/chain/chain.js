// The signal chain page: the pickers (GET /api/chain), or one signal
// followed stage by stage through the console, or everything that feeds a
// mix (GET /api/chain?from= or ?to=). Each stage opens its controls; a
// change asks what it does to the mains (POST /api/stage/impact), is made
// as one undoable step (POST /api/stage/apply, /api/stage/undo) and the
// chain is loaded again. Names, reasons and words from the console go into
// the page as text.
//
// The address after "#": nothing for the pickers, "from/<ref>" or
// "to/<ref>", or "<ref>" alone for "from" ("chain/" may lead each).
import * as T from '../kit/index.js';

var MINUS = '\u2212';
var KINDS = {ch: 'Channel', aux: 'Aux', bus: 'Bus', main: 'Main', mtx: 'Mix', dca: 'DCA'};
var TAPS = {pre: 'before the fader', post: 'after the fader', group: 'group'};
var OPTIONS = {PRE: 'Before the fader', POST: 'After the fader', GRP: 'Group'};
var SHOWN_WARNINGS = 3;
var LOUD_DB = 3;

var answer = null;      // the last chain answer
var where = null;       // {dir, ref} or null for the pickers
var showMonitors = false;
var allWarnings = false;
var showMode = false;   // learned from a show_mode refusal
var reloadTimer = null;
var feed = null, feedList = '';

// ---- Words ----

var level = T.levelWords;
function gain(db) {
  var r = Math.round(db);
  return (r > 0 ? '+' : r < 0 ? MINUS : '') + Math.abs(r) + ' dB';
}
function kindWord(k) { return KINDS[k] || k; }
function names(list) {
  if (list.length <= 1) return list.join('');
  if (list.length <= 3) return list.slice(0, -1).join(', ') + ' and ' + list[list.length - 1];
  return list.slice(0, 2).join(', ') + ' and ' + (list.length - 2) + ' more';
}
function mixes(n) { return n + ' monitor ' + (n === 1 ? 'mix' : 'mixes'); }
// "/ch/3" as a reference to follow: "ch.3".
function refOf(path) { return String(path).replace(/^\//, '').replace('/', '.'); }
function href(dir, ref) { return '#' + dir + '/' + ref; }

function message(text, kind, action, warning) {
  var box = T.$('sc-message');
  box.textContent = '';
  if (!text) return;
  var line = T.el('div', {class: kind || ''}, T.el('span', null, text));
  var w = T.unsure(warning);
  if (w) line.appendChild(w);
  if (action) line.appendChild(T.el('button', {type: 'button', class: 'small', onclick: action.run}, action.label));
  box.appendChild(line);
}

// ---- The address ----

function parse() {
  var h = decodeURIComponent(location.hash.replace(/^#/, '')).replace(/^chain\/?/, '');
  if (!h) return null;
  var m = /^(from|to)\/(.+)$/.exec(h);
  return m ? {dir: m[1], ref: m[2]} : {dir: 'from', ref: h};
}

// ---- Pickers ----

function pickList(picks, dir) {
  var ul = T.el('ul', {class: 'sc-picks'});
  picks.forEach(function (p) {
    var num = p.ref.slice(p.ref.indexOf('.') + 1);
    ul.appendChild(T.el('li', null, T.el('a', {href: href(dir, p.ref)},
      T.el('span', {class: 'sc-kind'}, kindWord(p.kind) + ' ' + num), p.label)));
  });
  return ul;
}

function showPickers(res) {
  var view = T.$('sc-view');
  view.textContent = '';
  var panel = T.el('section', {class: 'panel', 'aria-labelledby': 'sc-title'});
  view.appendChild(panel);
  if (!res.ok) {
    panel.appendChild(T.el('h2', {id: 'sc-title'}, 'The signal chain isn\'t available'));
    panel.appendChild(T.el('p', {class: 'problem'}, res.error));
    return;
  }
  var d = res.data;
  if (!d.signals.length && !d.destinations.length) {
    panel.appendChild(T.el('h2', {id: 'sc-title'}, 'Nothing routed yet'));
    panel.appendChild(T.el('p', {class: 'hint'}, 'Once channels go to a bus or a main, follow any of them here.'));
    panel.appendChild(T.el('p', null, T.el('a', {href: 'patchbay.html'}, 'Set up the console in the Patch Bay')));
    return;
  }
  panel.appendChild(T.el('h2', {id: 'sc-title'}, 'Follow a signal'));
  panel.appendChild(T.el('p', {class: 'hint'}, 'Every stage from the input to the speakers and the in-ears.'));
  panel.appendChild(pickList(d.signals, 'from'));
  var second = T.el('section', {class: 'panel', 'aria-labelledby': 'sc-title-to'},
    T.el('h2', {id: 'sc-title-to'}, 'What feeds a mix'),
    T.el('p', {class: 'hint'}, 'Everything that reaches a bus, a main or a monitor mix, and how loud.'),
    pickList(d.destinations, 'to'));
  view.appendChild(second);
}

// ---- Meters ----

function segments() {
  var m = T.el('span', {class: 'sc-meter', 'aria-hidden': 'true'});
  for (var i = 0; i < 8; i++) m.appendChild(T.el('i'));
  return m;
}

function light(meter, db) {
  // Eight steps of 6 dB from -48 dB; the top two warn and clip.
  var lit = typeof db === 'number' ? Math.max(0, Math.min(8, Math.ceil((db + 48) / 6))) : 0;
  Array.prototype.forEach.call(meter.children, function (seg, i) {
    seg.className = i < lit ? (i === 7 ? 'lit clip' : i === 6 ? 'lit hot' : 'lit') : '';
  });
}

function stopFeed() {
  if (feed) feed.close();
  feed = null;
  feedList = '';
}

function startFeed() {
  var chans = [];
  document.querySelectorAll('.sc-meter[data-ch]').forEach(function (m) {
    var n = m.getAttribute('data-ch');
    if (chans.indexOf(n) < 0) chans.push(n);
  });
  var list = chans.join(',');
  if (document.hidden || !window.EventSource || !list) { stopFeed(); return; }
  if (feed && list === feedList) return;
  stopFeed();
  feedList = list;
  feed = T.eventStream(T.apiPath('/api/stage/meters/stream?ch=' + list));
  feed.addEventListener('meters', function (e) {
    var frame = JSON.parse(e.data);
    document.querySelectorAll('.sc-meter[data-ch]').forEach(function (m) {
      var v = frame.live && frame.ch ? frame.ch[m.getAttribute('data-ch')] : null;
      light(m, v ? v[m.getAttribute('data-at') === 'out' ? 1 : 0] : null);
    });
  });
}

// ---- The chain ----

function nodeAt(chain, path) {
  for (var i = 0; i < chain.nodes.length; i++) if (chain.nodes[i].path === path) return chain.nodes[i];
  return null;
}

function stageButton(chain, node, st) {
  var summary = st.summary || '';
  if (st.kind === 'taps' && st.taps) {
    var tapped = st.taps.map(function (p) { var n = nodeAt(chain, p); return n ? n.label : p; }).join(', ');
    summary = tapped + (summary ? ' · ' + summary : '');
  }
  var b = T.el('button', {type: 'button', class: 'sc-stage' + (st.on ? '' : ' off')},
    T.el('strong', null, st.label), T.el('span', {class: 'sc-summary'}, summary));
  if (st.kind !== 'fader' && typeof st.db === 'number' && Math.abs(st.db) >= 0.05) b.appendChild(T.el('span', null, level(st.db)));
  var ch = /^\/ch\/(\d+)$/.exec(node.path);
  if (st.meter && node.kind === 'ch' && ch) {
    var m = segments();
    m.setAttribute('data-ch', ch[1]);
    m.setAttribute('data-at', st.meter);
    b.appendChild(m);
  }
  if ((st.params && st.params.length) || st.model) {
    b.addEventListener('click', function () { openSheet({node: node, stage: st}); });
  } else {
    b.disabled = true;
  }
  return b;
}

function nodeCard(chain, node, locked) {
  var card = T.el('article', {class: 'sc-node' + (node.muted ? ' muted' : ''), 'data-path': node.path, 'aria-label': node.label},
    T.el('h3', null, node.label),
    T.el('span', {class: 'sc-kind'}, kindWord(node.kind) + ' ' + node.num + (node.muted ? ' · muted' : '')));
  if (node.dcas && node.dcas.length) card.appendChild(T.el('p', null, 'DCA ' + node.dcas.join(', ')));
  if (node.shared && node.shared.length) card.appendChild(T.el('p', null, 'Also carries ' + names(node.shared)));
  if (locked[node.path]) card.appendChild(T.el('p', {class: 'sc-locked'}, 'Locked: ' + locked[node.path]));
  var stages = T.el('div', {class: 'sc-stages'});
  (node.stages || []).forEach(function (st) { stages.appendChild(stageButton(chain, node, st)); });
  card.appendChild(stages);
  var out = chain.links.filter(function (l) { return l.from === node.path; });
  if (out.length) {
    var ul = T.el('ul', {class: 'sc-goes'});
    var hidden = 0;
    out.forEach(function (l) {
      if (!showMonitors && l.monitor && !chain.to) { hidden++; return; }
      var target = nodeAt(chain, l.to);
      ul.appendChild(T.el('li', null, T.el('button', {type: 'button', onclick: function () { openSheet({node: node, link: l}); }},
        (target ? target.label : l.to) + ' ' + level(l.level_db) + ' · ' + (TAPS[l.tap] || l.tap))));
    });
    if (hidden) ul.appendChild(T.el('li', {class: 'muted'}, 'and ' + mixes(hidden)));
    card.appendChild(T.el('p', {class: 'sc-kind'}, 'Goes to'));
    card.appendChild(ul);
  }
  return card;
}

function showChain(res) {
  var view = T.$('sc-view');
  view.textContent = '';
  clearTimeout(reloadTimer);
  var panel = T.el('section', {class: 'panel', 'aria-labelledby': 'sc-title'});
  view.appendChild(panel);
  if (!res.ok) {
    answer = null;
    stopFeed();
    panel.appendChild(T.el('h2', {id: 'sc-title'}, 'Couldn\'t follow that signal'));
    panel.appendChild(T.el('p', {class: 'problem'}, res.error));
    panel.appendChild(T.el('button', {type: 'button', onclick: function () { location.hash = ''; }}, 'Pick a signal'));
    return;
  }
  answer = res.data;
  var chain = answer.chain, locked = answer.locked || {};
  panel.appendChild(T.el('h2', {id: 'sc-title'}, chain.to ? 'What feeds ' + chain.label : chain.label + ': signal chain'));
  if (answer.reading) {
    panel.appendChild(T.el('div', {class: 'sc-banner', role: 'status'}, T.el('strong', null, 'Still reading the console…'), ' ',
      'Names and routes may be missing for a few seconds.'));
    var at = location.hash;
    reloadTimer = setTimeout(function () { if (location.hash === at) load(); }, 3000);
  }
  var levels = T.el('div', {class: 'sc-levels'});
  if (typeof chain.preamp_db === 'number') levels.appendChild(T.el('span', null, 'Gain ' + gain(chain.preamp_db)));
  Object.keys(chain.combined_db || {}).forEach(function (main) {
    levels.appendChild(T.el('span', null, 'At ' + main + ' ' + level(chain.combined_db[main])));
  });
  if (chain.paths && chain.paths.length > 1) levels.appendChild(T.el('span', {class: 'muted'}, chain.paths.length + ' paths, added up'));
  if (levels.childNodes.length) panel.appendChild(levels);
  if (chain.contributors && chain.contributors.length) {
    var cs = T.el('div', {class: 'sc-contribs'});
    chain.contributors.forEach(function (c) {
      cs.appendChild(T.el('span', null, T.el('a', {href: href('from', refOf(c.path))}, c.label), ' ' + level(c.db)));
    });
    panel.appendChild(cs);
  }
  var warnings = chain.warnings || [];
  if (warnings.length) {
    var wl = T.el('ul', {class: 'sc-warnings', 'aria-label': 'Warnings'});
    warnings.slice(0, allWarnings ? warnings.length : SHOWN_WARNINGS).forEach(function (w) {
      var badge = w.severity === 'problem' ? ['bad', 'Problem'] : w.severity === 'warning' ? ['warn', 'Check'] : ['', 'Note'];
      wl.appendChild(T.el('li', null, T.el('span', {class: 'badge ' + badge[0]}, badge[1]), w.message));
    });
    panel.appendChild(wl);
    if (warnings.length > SHOWN_WARNINGS) {
      panel.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () { allWarnings = !allWarnings; showChain(res); }},
        allWarnings ? 'Fewer' : (warnings.length - SHOWN_WARNINGS) + ' more to check'));
    }
  }
  var monitors = chain.nodes.filter(function (n) { return n.monitor; }).length;
  var tools = T.el('div', {class: 'sc-tools'});
  if (monitors) {
    tools.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () { showMonitors = !showMonitors; showChain(res); }},
      showMonitors ? 'Fold the monitor mixes' : 'Show ' + mixes(monitors)));
  }
  if (answer.meters === false) tools.appendChild(T.el('span', {class: 'muted'}, 'Meters are off'));
  tools.appendChild(T.el('a', {href: '#'}, 'Pick a signal'));
  panel.appendChild(tools);

  var byColumn = [];
  chain.nodes.forEach(function (n) { (byColumn[n.column] = byColumn[n.column] || []).push(n); });
  var cols = T.el('div', {class: 'sc-columns'});
  byColumn.forEach(function (nodes) {
    if (!nodes) return;
    if (cols.childNodes.length) cols.appendChild(T.el('span', {class: 'sc-arrow', 'aria-hidden': 'true'}, '→'));
    var col = T.el('div', {class: 'sc-column'});
    var folded = 0;
    nodes.forEach(function (n) {
      if (n.monitor && !showMonitors) { folded++; return; }
      col.appendChild(nodeCard(chain, n, locked));
    });
    if (folded) {
      col.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () { showMonitors = true; showChain(res); }},
        mixes(folded) + ' · Show'));
    }
    cols.appendChild(col);
  });
  panel.appendChild(cols);
  startFeed();
}

// ---- Controls ----

function optionWord(o) { return OPTIONS[o] || o; }

function knobText(p, v) {
  if (typeof v !== 'number') return String(v);
  if (p.unit === 'dB') return level(v);
  if (p.unit === 'Hz') return v >= 1000 ? (Math.round(v / 100) / 10) + ' kHz' : Math.round(v) + ' Hz';
  if (p.unit === '%') return Math.round(v) + '%';
  if (p.key === 'pan') return v === 0 ? 'C' : (v < 0 ? 'L' : 'R') + Math.round(Math.abs(v));
  if (p.key === 'g') return gain(v);
  return String(Math.round(v * 100) / 100);
}
function knobDefault(p) {
  if (p.key === 'g') return 24;
  if (p.unit === 'dB' || p.key === 'pan') return 0;
  return p.value;
}

// The words of a change: the name and the new setting.
function words(ctx, p, v) {
  var name;
  if (ctx.link) {
    var t = nodeAt(answer.chain, ctx.link.to);
    name = ctx.node.label + ' to ' + (t ? t.label : ctx.link.to);
  } else {
    name = ctx.node.label + ' ' + String(p.label).toLowerCase();
  }
  if (p.kind === 'switch') return name + (v ? ' on' : ' off');
  if (p.kind === 'choice') return name + ': ' + optionWord(v).toLowerCase();
  if (p.kind === 'fader') return name + ' to ' + level(v);
  return name + ' ' + knobText(p, v);
}

function control(ctx, p) {
  var id = 'sc-p-' + p.key.replace(/[^a-z0-9_-]/gi, '_');
  var row = T.el('div', {class: 'sc-control'});
  if (p.kind === 'switch') {
    var on = p.value === true || p.value === 1 || p.value === '1' || p.value === 'ON';
    var red = p.key === 'mute' || p.key === 'vph';
    row.appendChild(T.el('button', {type: 'button', class: 'sc-switch' + (red ? ' red' : ''), 'aria-pressed': on ? 'true' : 'false',
      onclick: function () { change(ctx, p, on ? 0 : 1); }}, p.label));
    return row;
  }
  row.appendChild(T.el('label', {for: id}, p.label));
  if (p.kind === 'choice') {
    var sel = T.el('select', {id: id});
    (p.options || []).forEach(function (o) {
      var opt = T.el('option', {value: o}, optionWord(o));
      if (o === p.value) opt.selected = true;
      sel.appendChild(opt);
    });
    sel.addEventListener('change', function () { change(ctx, p, sel.value); });
    row.appendChild(sel);
    return row;
  }
  var v = typeof p.value === 'number' ? p.value : Number(p.value) || 0;
  var min = typeof p.min === 'number' ? p.min : (p.kind === 'fader' ? -144 : 0);
  var max = typeof p.max === 'number' ? p.max : (p.kind === 'fader' ? 10 : 100);
  var input = T.el('input', {type: 'range', id: id, min: String(min), max: String(max), step: String(p.step || (p.kind === 'fader' ? 0.5 : 'any'))});
  input.value = String(v);
  var shown = T.el('output', {for: id}, p.kind === 'fader' ? level(v) : knobText(p, v));
  input.addEventListener('input', function () { shown.textContent = p.kind === 'fader' ? level(Number(input.value)) : knobText(p, Number(input.value)); });
  input.addEventListener('change', function () { change(ctx, p, Number(input.value)); });
  if (p.kind !== 'fader') {
    // A double click puts the knob back where it starts.
    input.addEventListener('dblclick', function () { change(ctx, p, knobDefault(p)); });
  }
  row.appendChild(input);
  row.appendChild(shown);
  return row;
}

function effectFile(st) {
  var model = String(st.model).replace(/\*/g, '').replace(/[/-]/g, '_');
  return 'effects/' + st.slot + '-' + model + '.svg';
}

function openSheet(ctx) {
  var node = ctx.node, st = ctx.stage, link = ctx.link;
  var locked = (answer.locked || {})[node.path];
  var title = node.label + ': ' + (st ? st.label : '');
  if (link) {
    var target = nodeAt(answer.chain, link.to);
    title = (link.kind === 'main' ? 'To the main' : 'Send') + ': ' + node.label + ' to ' + (target ? target.label : link.to);
  }
  var body = T.sheet('sc-sheet', title);
  if (node.shared && node.shared.length) {
    body.appendChild(T.el('p', {class: 'sc-banner'}, node.label + ' also carries ' + names(node.shared) + '. This changes them too.'));
  }
  if (locked) body.appendChild(T.el('p', {class: 'sc-locked'}, 'Locked: ' + locked));
  if (st && st.summary) body.appendChild(T.el('p', {class: 'hint'}, st.summary));
  if (link && link.monitor) {
    var t = nodeAt(answer.chain, link.to);
    body.appendChild(T.el('p', {class: 'hint'}, (t ? t.label : link.to) + ' is a monitor mix.'));
  }
  ((link ? link.params : st.params) || []).forEach(function (p) { body.appendChild(control(ctx, p)); });
  if (st && st.model && st.slot) {
    var img = T.el('img', {class: 'sc-effect', src: effectFile(st), alt: st.model_name || st.model});
    img.addEventListener('error', function () { img.remove(); });
    body.appendChild(img);
  }
  if (st && st.node && st.node.indexOf('/fx/') === 0) body.appendChild(T.el('p', {class: 'hint'}, 'Rack slot ' + st.fx + '. Its other settings are on the console.'));
}

// Asks a question; resolves true when the person goes ahead.
function ask(title, lines, ok) {
  return T.ask('sc-ask', title, lines, ok, {cls: 'sc-dialog', buttons: 'sc-buttons', cancelFirst: true});
}

function moved(db) { return db <= -144 ? 'silenced' : level(db); }

function change(ctx, p, value) {
  var said = words(ctx, p, value);
  var one = {path: p.path, value: value};
  var chain = answer.chain;
  var first = showMode && /\/mute$/.test(p.path) && value === 1
    ? ask('The rack is locked', ['This mutes something. Go ahead?'], 'Go ahead')
    : Promise.resolve(true);
  first.then(function (go) {
    if (!go) return null;
    return T.api('POST', '/api/stage/impact', {path: chain.from || ctx.node.path, changes: [one]}).then(function (res) {
      var impact = res.ok && res.data && res.data.impact ? res.data.impact : {};
      var mains = Object.keys(impact);
      var loud = mains.some(function (m) { return Math.abs(impact[m]) >= LOUD_DB; });
      var sure = loud
        ? ask(said, ['This changes how loud ' + ctx.node.label + ' is:'].concat(mains.map(function (m) {
          return T.el('p', null, m + ': ' + moved(impact[m]));
        })), 'Apply')
        : Promise.resolve(true);
      return sure.then(function (yes) { return yes ? {impact: impact} : null; });
    });
  }).then(function (go) {
    if (!go) { load(); return; }
    var strip = ctx.node.kind === 'ch' || ctx.node.kind === 'aux' ? ctx.node.path : '';
    return T.api('POST', '/api/stage/apply', {path: strip, reason: said, changes: [one]}).then(function (res) {
      if (!res.ok) {
        if (res.data && res.data.show_mode) showMode = true;
        message('Couldn\'t change it: ' + res.error, 'bad');
      } else {
        var mains = Object.keys(go.impact);
        var text = said + (mains.length ? ' (' + mains.map(function (m) { return m + ' ' + moved(go.impact[m]); }).join(', ') + ')' : '');
        // Made, though the console may not have confirmed it: said beside it.
        message(text, 'ok', {label: 'Undo', run: undo}, res.data && res.data.warning);
      }
      return load();
    });
  });
}

function undo() {
  T.api('POST', '/api/stage/undo', {}).then(function (res) {
    message(res.ok ? 'Undone' : 'Couldn\'t undo: ' + res.error, res.ok ? 'ok' : 'bad');
    load();
  });
}

// ---- Loading ----

function load() {
  where = parse();
  if (!where) {
    answer = null;
    stopFeed();
    return T.api('GET', '/api/chain').then(showPickers);
  }
  return T.api('GET', '/api/chain?' + where.dir + '=' + encodeURIComponent(where.ref)).then(function (res) {
    showChain(res);
    // An open sheet follows the fresh chain.
    T.closeSheet('sc-sheet');
  });
}

T.$('sc-sheet-close').addEventListener('click', function () { T.closeSheet('sc-sheet'); });
window.addEventListener('hashchange', function () {
  showMonitors = false;
  allWarnings = false;
  message('');
  load();
});
document.addEventListener('visibilitychange', function () {
  if (document.hidden) stopFeed();
  else if (answer) startFeed();
});
window.addEventListener('pagehide', stopFeed);
load();
