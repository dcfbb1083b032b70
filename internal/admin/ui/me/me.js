// A musician's own mix page (/m/{token}): their monitor mix from
// GET /api/me/{token}, every change one POST /api/me/{token}/set that the
// server checks against the person's own mix. The page has no login:
// names, labels, notices and words from the server all go in as text.
import * as T from '../kit/index.js';
import * as controls from './controls.js';
import * as edphone from '../editions/phone.js';
import * as mixcore from './mixcore.js';
import * as navcore from '../phonepages/navcore.js';
import * as packcore from './packcore.js';
import * as phoneMod from '../phonepages/phone.js';

var el = T.el;
var mc = mixcore.mixcore;
var token = navcore.nav.segments()[1] || '';
var path = '/api/me/' + encodeURIComponent(token);
var base = '';        // '' for this page's own origin, else the rig's own base
var view = null;
var undo = mc.undoList();
var link = null;
var direct = null;    // the answer of /direct
var lastHeard = Date.now();  // when the rig last answered
var ended = false;  // the link doesn't work any more: nothing more is asked
// The page is drawn anew with every changed answer: words typed to the
// sound tech and not sent yet stay in their field.
var kept = T.redraws();

function box() { return T.$('me'); }
function lead(edition) { return edphone.phoneWords(edition).lead; }

// warning: what the console left unsure of a change that is made, said as
// a sentence beside its words; it goes once the console has answered, as
// her link tells (the page can't read the history).
function toast(text, bad, warning) {
  var t = T.$('toast');
  t.textContent = text || '';
  var w = bad ? null : T.unsure(warning, undefined, function (id) { return base + path + '/confirmed?id=' + id; });
  if (w) t.appendChild(w);
  t.classList.toggle('bad', !!bad);
}

function card(title, cls) {
  var c = el('section', {class: 'ho-card ' + (cls || '')});
  if (title) c.appendChild(el('h2', null, title));
  return c;
}

function header(title, line) {
  var h = el('header', {class: 'ho-head'}, el('h1', null, title));
  if (line) h.appendChild(el('p', null, line));
  return h;
}

function screen(title, lines) {
  var b = box();
  b.textContent = '';
  b.appendChild(header(title));
  lines.forEach(function (l) { if (l) b.appendChild(el('p', {class: 'ho-line'}, l)); });
}

// ---- Talking to the rig ----

// The words for a refused request, as the phone pages say them.
function wordsOf(res, status) {
  if (status === 429 && !res.r.gone) return 'One moment: wait a second between taps.';
  if (status === 503 || (res.r && res.r.console)) return res.r.error || phoneMod.PHONE_AWAY;
  if (status >= 500) return 'The sound system didn\u2019t answer. Try again in a moment.';
  return res.words;
}

function post(route, body) {
  var status = 0;
  var url = base + path + route;
  return T.fetch(url, {method: 'POST', headers: {'Content-Type': 'application/json', 'Accept': 'application/json'},
    body: JSON.stringify(body), cache: 'no-store'}).then(function (res) {
    status = res.status;
    lastHeard = Date.now();
    var type = res.headers.get('Content-Type') || '';
    return (type.indexOf('application/json') === 0 ? res.json() : res.text()).then(function (data) {
      var r = data && typeof data === 'object' ? data : {error: String(data || '').trim()};
      var out = {ok: res.ok, r: r, words: r.error || ''};
      if (!res.ok) out.words = wordsOf(out, status);
      if (r.gone) { link.stop(); gone(r); }
      return out;
    });
  }, function () {
    if (base) { useBase(''); return post(route, body); }
    return {ok: false, r: {}, words: 'Couldn\u2019t reach the sound system. Check the phone\u2019s Wi-Fi.'};
  });
}

// Every tap goes, one request at a time: a tap made while one is on its
// way waits, and − and + on a level that waits add to where it goes.
var taps = phoneMod.phoneTaps();
// Level path → {to: where the taps sent and waiting take it, n: how many
// of their requests are unanswered}: the row shows it until they are.
var going = {};

function answered(path) {
  var g = going[path];
  if (g && --g.n <= 0) delete going[path];
}

// The words and the changes a level's taps make, and what Undo puts back.
function levelWords(b) {
  if (b.slide) return b.name + ' to ' + controls.controls.dB(b.to);
  var moved = mc.round(Math.abs(b.to - b.from));
  var up = moved ? b.to > b.from : b.dir > 0;
  return b.name + ' ' + (up ? 'up' : 'down') + ' ' + (moved || mc.STEP) + ' dB';
}

function sendLevel(b) {
  // More and Less that cancel out while waiting ask nothing.
  if (!b.slide && !b.dir && b.to === b.from) {
    answered(b.path);
    link.refresh();
    return null;
  }
  var changes = b.on_path ? [{path: b.on_path, value: 1}, {path: b.path, value: b.to}] : [{path: b.path, value: b.to}];
  var what = levelWords(b);
  return post('/set', {changes: changes, what: what, dir: b.slide ? 0 : b.dir}).then(function (res) {
    answered(b.path);
    if (res.ok) {
      // Her mix moved even when the console didn't confirm it: its Undo
      // stands, and the warning is said beside it.
      undo.push(what, b.back);
      toast(what, false, res.r.warning);
    } else {
      // What waited on this level was counted from where this one would
      // have left it: said with it, and the row shows the console's level.
      taps.drop(b.path).forEach(function () { answered(b.path); });
      toast(res.words, !res.r.limit);
    }
    link.refresh();
  });
}

function mergeLevel(waiting, b) {
  return Object.assign({}, waiting, {to: b.to, dir: waiting.dir + b.dir, slide: waiting.slide || b.slide});
}

// A − or + tap (dir −1 or 1), or a slider let go at db (dir 0), on a level
// as the page last read it: lv {path, on_path (none for the mix's own),
// name, level, on}. The level goes a step from where the taps before it
// take it.
function tapLevel(lv, dir, db) {
  var g = going[lv.path];
  var silent = !lv.on || typeof lv.level !== 'number' || lv.level <= -144;
  // Less on a level that is off leaves it off (from −30 dB it would come
  // up); More brings it up from −30 dB.
  var at = g ? g.to : silent ? -144 : lv.level;
  var from = at <= -144 && dir > 0 ? mc.FROM_OFF : at;
  var to = at <= -144 && dir < 0 ? -144 : mc.round(mc.clamp(dir ? from + dir * mc.STEP : db));
  var low = typeof lv.level !== 'number' || lv.level <= -144;
  var back = [{path: lv.path, value: g ? g.to : low ? -144 : lv.level}];
  if (lv.on_path) back.unshift({path: lv.on_path, value: g || lv.on ? 1 : 0});
  if (!g) g = going[lv.path] = {to: to, n: 0};
  g.to = to;
  g.n++;
  var b = {path: lv.path, on_path: lv.on_path, name: lv.name, from: from, to: to, dir: dir, slide: !dir, back: back};
  if (taps.add(lv.path, b, sendLevel, mergeLevel)) g.n--;
  showGoing(lv.path);
}

// The row of a level shows where its taps take it.
function showGoing(path) {
  document.querySelectorAll('[data-level]').forEach(function (/** @type {HTMLElement} */ chip) {
    if (chip.getAttribute('data-level') !== path) return;
    var g = going[path];
    if (g) chip.textContent = 'Going to ' + controls.controls.dB(g.to);
  });
}

// Sends a change list in its turn; remembers what to put back when it
// went through.
function send(changes, what, back) {
  taps.add(null, null, function () {
    return post('/set', {changes: changes, what: what}).then(function (res) {
      if (res.ok) {
        if (back) undo.push(what, back);
        toast(what, false, res.r.warning);
        link.refresh();
      } else {
        toast(res.words, !res.r.limit);
      }
    });
  });
}

function undoLast() {
  var last = undo.pop();
  if (!last) return;
  taps.add(null, null, function () {
    return post('/set', {changes: last.changes, what: 'Undid: ' + last.what}).then(function (res) {
      if (res.ok || res.r.limit) {
        toast(res.ok ? 'Undid: ' + last.what : res.words, !res.ok && !res.r.limit, res.ok ? res.r.warning : '');
        link.refresh();
      } else {
        undo.push(last.what, last.changes);
        toast(res.words, true);
      }
    });
  });
  if (view) draw(view);
}

function ask(text) {
  text = mc.askText(text).trim();
  if (!text) return;
  post('/ask', {text: text}).then(function (res) {
    var said = T.$('me-said');
    if (said) {
      said.textContent = res.ok ? res.r.words : res.words;
      said.classList.toggle('bad', !res.ok);
    }
  });
}

// ---- Drawing ----

function notices(v) {
  if (!v.notices || !v.notices.length) return null;
  var c = card('For you', 'me-notices');
  v.notices.forEach(function (n) {
    c.appendChild(el('div', {class: 'ho-levelrow me-notice'},
      el('p', {class: 'ho-words'}, n.text, n.from ? el('span', {class: 'ho-time'}, ' · ' + n.from) : null),
      el('button', {type: 'button', class: 'ho-outline', 'aria-label': 'OK: ' + n.text, onclick: function () {
        post('/dismiss', {id: n.id}).then(function (res) { if (res.ok) link.refresh(); else toast(res.words, true); });
      }}, 'OK')));
  });
  return c;
}

function who(v) {
  var title = v.player || 'My mix';
  var h = header(title, [v.band, v.mix && v.mix.mix].filter(Boolean).join(' · '));
  if (v.color) {
    var dot = el('span', {class: 'me-dot', 'aria-hidden': 'true'});
    dot.style.background = v.color;
    h.querySelector('h1').prepend(dot);
  }
  return h;
}

function banners(v) {
  var out = [];
  if (v.virtual) out.push(el('p', {class: 'ho-line me-banner'}, 'Practice console: ' + v.virtual.name + ', not ' + v.virtual.real + '.'));
  if (v.alpha) out.push(el('p', {class: 'ho-line me-banner'}, 'Test version ' + v.alpha.version + (v.alpha.built ? ' (' + v.alpha.built + ')' : '')));
  var line = phoneMod.phoneConsoleLine(v.console);
  if (line) out.push(line);
  return out;
}

function show(v) {
  if (!v.show) return null;
  var s = v.show;
  var c = card(s.section || 'Now', 'me-show');
  if (s.current) c.appendChild(el('p', null, 'Now: ' + s.current + (s.bpm ? ' · ' + s.bpm + ' BPM' : '')));
  if (s.next) c.appendChild(el('p', null, 'Next: ' + s.next));
  return c;
}

function talk(v) {
  var c = card('Talk to sound', 'me-talk');
  mc.asks(v.mix).forEach(function (words) {
    c.appendChild(el('button', {type: 'button', class: 'ho-big ho-outline', onclick: function () { ask(words); }}, words));
  });
  var input = kept.field({id: 'me-ask', type: 'text', maxlength: mc.ASK, class: 'me-input'}, '');
  var form = el('form', {class: 'ho-pinrow', onsubmit: function (ev) {
    ev.preventDefault();
    ask(input.value);
    input.value = '';
    kept.forget(input);
  }},
    el('label', {for: 'me-ask'}, 'Or say it in your words'), input,
    el('button', {type: 'submit', class: 'ho-big'}, 'Send to sound'));
  c.appendChild(form);
  c.appendChild(el('p', {id: 'me-said', class: 'ho-words', role: 'status'}));
  return c;
}

function whole(mix) {
  var c = card('My whole mix', 'me-whole');
  var lv = {path: mix.level_path, name: 'My mix', level: mix.level_db, on: true};
  c.appendChild(controls.controls.row(mix.mix || 'My mix', mix.level_db, true,
    function (dir) { tapLevel(lv, dir, 0); },
    function (db) { tapLevel(lv, 0, db); }, going[mix.level_path] && going[mix.level_path].to, mix.level_path));
  c.appendChild(el('button', {type: 'button', class: 'ho-big ' + (mix.muted ? 'ho-danger' : 'ho-outline'), 'aria-pressed': mix.muted ? 'true' : 'false',
    onclick: function () { send(mc.mute(mix, !mix.muted), mix.muted ? 'Unmuted my mix' : 'Muted my mix', mc.mute(mix, mix.muted)); }},
    mix.muted ? 'Muted: tap to unmute' : 'Mute my mix'));
  return c;
}

function sources(mix) {
  var c = card('In my ears', 'me-sources');
  if (!mix.sources.length) c.appendChild(el('p', null, 'Nothing is in your mix yet: add a channel below.'));
  mix.sources.forEach(function (s) {
    var name = mc.name(s);
    var lv = {path: s.lvl_path, on_path: s.on_path, name: name, level: s.level_db, on: s.on};
    var g = going[s.lvl_path];
    c.appendChild(controls.controls.row(name, s.level_db, s.on,
      function (dir) { tapLevel(lv, dir, 0); },
      function (db) { tapLevel(lv, 0, db); }, g && g.to, s.lvl_path));
  });
  return c;
}

function others(mix) {
  if (!mix.others || !mix.others.length) return null;
  var c = card('Add to my mix', 'me-others');
  mix.others.forEach(function (s) {
    var name = mc.name(s);
    c.appendChild(controls.controls.addRow(name, function () { send(mc.add(s), 'Added ' + name, mc.before(s)); }));
  });
  return c;
}

function undoBar() {
  var last = undo.peek();
  return el('div', {class: 'ho-undo'}, el('button', {type: 'button', class: 'ho-big ho-outline me-undo', disabled: !last,
    onclick: undoLast}, last ? 'Undo: ' + last.what : 'Undo'));
}

function until(v) {
  var at = new Date(v.expires);
  var time = isNaN(at.getTime()) ? '' : at.toLocaleTimeString([], {hour: 'numeric', minute: '2-digit'});
  return el('p', {class: 'ho-line'}, 'Changes go straight to the mixer. This link works until ' + time + '.');
}

var api = {
  send: send, post: post, taps: taps,
  done: function (what, back, warning) {
    if (back && back.length) undo.push(what, back);
    toast(what, false, warning);
    link.refresh();
  },
  said: function (words, bad) { toast(words, bad); }
};

function draw(v) {
  view = v;
  phoneMod.phoneBackToast(v.console, T.$('toast'));
  var b = box();
  b.textContent = '';
  [notices(v), who(v)].concat(banners(v), [show(v)], packcore.mePack.draw(v, api),
    [talk(v), whole(v.mix), sources(v.mix), others(v.mix), undoBar(), until(v)]).forEach(function (n) { if (n) b.appendChild(n); });
}

function gone(d) {
  ended = true;
  var said = String(d.error || '').replace(/: ask for a new one\.?$/, '.');
  screen('This mix link doesn\u2019t work any more', [said, phoneMod.phoneAsk(d.ask, lead(view && view.edition))]);
}

function refused(res) {
  var d = res.data || {};
  if (!view) screen('Connecting to the sound system…', [d.error || 'This page keeps trying by itself.']);
  else toast(wordsOf({r: d, words: d.error}, res.status), true);
}

function empty() { screen('Connecting to the sound system…', ['This page keeps trying by itself.']); }

// No redraw under a gesture, nor while taps are on their way (the rows say
// where they go): a button swapped between a finger's down and up would
// lose its tap.
function hold() {
  return controls.controls.held() || (document.activeElement && document.activeElement.id === 'me-ask') ||
    taps.busy() || phoneMod.phonePressed();
}

function start() {
  if (link) link.stop();
  if (ended) return;
  link = phoneMod.phoneLink(base + path, {
    seen: function () { lastHeard = Date.now(); },
    draw: draw, gone: gone, refused: refused, empty: empty, hold: hold,
    // The rig's own base that stops answering hands back to the relay.
    failed: function () { if (base) useBase(''); }
  });
}

function useBase(b) {
  if (b === base) return;
  base = b;
  start();
}

// ---- The rig's own way ----

function within(url, ms) {
  var ctl = typeof AbortController !== 'undefined' ? new AbortController() : null;
  var timer = setTimeout(function () { if (ctl) ctl.abort(); }, ms);
  return T.fetch(url, {cache: 'no-store', signal: ctl ? ctl.signal : undefined}).then(function (res) {
    clearTimeout(timer);
    return res.ok;
  }, function () { clearTimeout(timer); return false; });
}

// Through the relay near the rig: its own base, when it answers.
function tryLan(tries) {
  if (!direct || !direct.lan || base) return;
  within(direct.lan + path, 3000).then(function (ok) {
    if (ok) { useBase(direct.lan); return; }
    if (tries > 1) tryLan(tries - 1);
    else setTimeout(function () { tryLan(3); }, 60000);
  });
}

// On the venue's network: to the relay when the rig has gone quiet for
// 20 s and the relay answers.
function watchRelay() {
  setInterval(function () {
    if (!direct || !direct.relay || Date.now() - lastHeard < 20000) return;
    within(direct.relay + path, 3000).then(function (ok) {
      if (ok) window.location.assign(direct.relay + '/m/' + encodeURIComponent(token));
    });
  }, 5000);
}

start();
// A hidden page asks nothing; shown again, it reads at once.
document.addEventListener('visibilitychange', function () {
  if (document.hidden) link.stop();
  else start();
});
T.fetch(path + '/direct', {cache: 'no-store'}).then(function (res) { return res.ok ? res.json() : null; }).then(function (d) {
  direct = d;
  if (!d) return;
  if (window.location.protocol === 'https:' && d.near && d.lan) tryLan(3);
  else if (d.relay) watchRelay();
}, function () {});
