// Show Control, the live page outside the church's edition (there, the same
// parts stand on Go Live, under its own): the festival's On stage card
// with Talk and Announce; the cue list with Next, GO and Back (GET
// /api/macros every 2 s, 0.4 s while a cue plays; POST /api/macros/go and
// /back, and a cue chosen to go next), a loud cue asking first as on the
// Macros page; the rack lock (POST /api/show); house music's decks; and
// connecting a crew phone. Cue names are people's text: they go in as
// text only.
import * as T from '../kit/index.js';
import * as core from '../macros/core.js';
import * as decks from '../linecheck/housedeck.js';
import * as onstage from '../festival/onstage.js';
import * as pairing from '../pairing/phonepair.js';

var reads = T.redraws();
var lock = T.moves();  // the lock switch as clicked outranks a view asked before its answer
var view = null;       // the cue list as last read
var shown = '';        // what of it was drawn
var timer = null;

function section(id, cls) { return T.el('section', {class: 'panel' + (cls ? ' ' + cls : ''), id: id}); }

// ---- The result line ----

function say(text, bad, undo, warning) {
  var box = T.$('sc-result');
  box.textContent = '';
  box.classList.toggle('bad', !!bad);
  if (!text) return;
  box.appendChild(T.el('span', null, bad ? T.refusal(text) : T.places(text)));
  var w = bad ? null : T.unsure(warning);
  if (w) box.appendChild(w);
  if (undo) {
    box.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () { core.undoLatest(runner); }}, 'Undo'));
  }
}

var runner = {say: say, reload: function () { return load(); }};

// ---- The cue list ----

function cuesPanel() {
  var s = section('sc-cues');
  s.setAttribute('aria-labelledby', 'sc-cues-title');
  var skip = T.el('input', {type: 'checkbox', role: 'switch', id: 'sc-skip', 'aria-describedby': 'sc-skip-hint',
    checked: core.skipChanged()});
  skip.addEventListener('change', function () { core.setSkipChanged(skip.checked); });
  var go = T.el('button', {type: 'button', id: 'sc-go', class: 'sc-go', disabled: true}, 'GO');
  var back = T.el('button', {type: 'button', id: 'sc-back', class: 'quiet sc-back', disabled: true}, 'Back');
  var finish = T.el('button', {type: 'button', id: 'sc-finish', hidden: true}, 'Finish now');
  go.addEventListener('click', function () { go.disabled = true; core.go(view, runner).then(draw); });
  back.addEventListener('click', function () { core.back(view, runner); });
  finish.addEventListener('click', function () {
    T.api('POST', '/api/macros/finish', {}).then(function (res) {
      if (!res.ok) say(res.error, true);
      load();
    });
  });
  s.append(
    T.el('h2', {id: 'sc-cues-title'}, 'Cue list'),
    T.el('div', {class: 'mc-bar', id: 'sc-next'},
      T.el('span', {class: 'mc-next-label'}, 'Next'),
      T.el('strong', {id: 'sc-next-name'}, '—'),
      T.el('span', {id: 'sc-next-words', class: 'mc-next-words'}),
      T.el('progress', {id: 'sc-progress', max: '1000', value: '0', 'aria-label': 'How far the cue has played', hidden: true}),
      finish),
    T.el('div', {class: 'sc-keys'}, go, back),
    T.el('div', {class: 'mc-result', id: 'sc-result', role: 'status'}),
    T.el('div', {class: 'field switch sc-skip'}, skip, T.el('label', {for: 'sc-skip'}, 'Don\u2019t override manual changes')),
    T.el('p', {class: 'hint', id: 'sc-skip-hint'}, 'When a cue runs, leave any setting someone moved by hand since that cue last ran'),
    T.el('ol', {class: 'sc-list', id: 'sc-list', 'aria-label': 'Cues in order'}),
    T.el('p', {class: 'empty', id: 'sc-empty', hidden: true}, 'No cues yet. Record them on the ',
      T.el('a', {href: 'macros.html'}, 'Macros page'), ': GO plays them in their order.'),
    T.el('p', {class: 'hint'}, 'Record, edit and reorder the cues on the ', T.el('a', {href: 'macros.html'}, 'Macros page'), '.'));
  return s;
}

function rackPanel() {
  var s = section('sc-rack');
  s.setAttribute('aria-labelledby', 'sc-rack-title');
  var sw = T.el('input', {type: 'checkbox', role: 'switch', id: 'sc-lock', 'aria-describedby': 'sc-lock-words'});
  sw.addEventListener('change', function () {
    var on = sw.checked;
    var move = lock.move();
    T.api('POST', '/api/show', {on: on}).then(function (res) {
      // While a later click is on its way, its answer decides the switch.
      var last = lock.answered(move);
      if (!res.ok) { say(res.error, true); if (last) sw.checked = !on; }
      if (last) load();
    });
  });
  s.append(T.el('h2', {id: 'sc-rack-title'}, 'The rack'),
    T.el('div', {class: 'field switch', 'data-call': 'POST /api/show'}, sw, T.el('label', {for: 'sc-lock'}, 'Lock the rack')),
    T.el('p', {class: 'hint', id: 'sc-lock-words', role: 'status'}));
  return s;
}

function cueRow(m, i) {
  var next = i === view.next;
  var choose = T.el('button', {type: 'button', class: 'small quiet', 'aria-label': 'Go next: ' + m.name, disabled: next},
    next ? 'Next' : 'Go next');
  choose.addEventListener('click', function () {
    T.api('POST', '/api/macros/' + encodeURIComponent(m.id) + '/next', {}).then(function (res) {
      if (!res.ok) say(res.error, true);
      load();
    });
  });
  return T.el('li', {class: 'sc-cue' + (next ? ' sc-here' : ''), 'data-id': m.id, 'aria-current': next ? 'step' : null},
    T.el('span', {class: 'sc-cue-words'}, T.el('strong', null, m.name),
      m.loud ? T.el('span', {class: 'badge bad'}, 'loud') : null,
      m.summary ? T.el('span', {class: 'hint'}, m.summary) : null),
    choose);
}

function draw() {
  if (!view) return;
  var list = view.macros || [];
  var next = list[view.next];
  var playing = view.playing && list.filter(function (m) { return m.id === view.playing.id; })[0];
  var bar = T.$('sc-progress');
  T.$('sc-finish').hidden = !view.playing;
  bar.hidden = !view.playing;
  if (view.playing) {
    T.setText('sc-next-name', 'Playing ' + (playing ? playing.name : '') + '…');
    T.setText('sc-next-words', '');
    var total = view.playing.duration_ms || 0;
    var gone = Date.now() - Date.parse(view.playing.started);
    bar.value = total > 0 ? Math.max(0, Math.min(1000, Math.round(1000 * gone / total))) : 0;
  } else if (!list.length) {
    T.setText('sc-next-name', '—');
    T.setText('sc-next-words', '');
  } else if (!next) {
    T.setText('sc-next-name', 'End of the list');
    T.setText('sc-next-words', 'Choose a cue below to go next.');
  } else {
    T.setText('sc-next-name', next.name);
    T.setText('sc-next-words', next.summary || '');
  }
  // Named for the cue each goes to: on the church's Go Live they stand
  // beside the service's own GO and Back.
  var go = T.$('sc-go'), back = T.$('sc-back');
  var before = list[Math.min(view.next, list.length) - 1];
  go.disabled = !next;
  go.setAttribute('aria-label', next ? 'GO: ' + next.name : 'GO');
  back.disabled = !before;
  back.setAttribute('aria-label', before ? 'Back to ' + before.name : 'Back');
  T.$('sc-empty').hidden = list.length > 0;
  if (lock.shows(view.lockAsOf)) T.$('sc-lock').checked = !!view.locked;
  // A phone may lock the rack, never unlock it (the switch's route
  // refuses that): locked, its switch stays as it is.
  var held = !!view.locked && T.phoneCopy();
  T.$('sc-lock').disabled = held;
  T.setText('sc-lock-words', view.locked
    ? 'Show mode: the rack is locked. GO, Back and the cues still run; settings, saved setups and the band can\u2019t change.' +
      (held ? ' Unlock it at the computer at the mixer.' : '')
    : 'Lock it for the show: settings, saved setups and the band stay as they are until it is unlocked.');
  // The list is drawn again only when what it shows changed.
  var key = JSON.stringify([list.map(function (m) { return [m.id, m.name, m.summary, m.loud]; }), view.next]);
  if (key === shown) return;
  shown = key;
  var box = T.$('sc-list');
  box.textContent = '';
  list.forEach(function (m, i) { box.appendChild(cueRow(m, i)); });
}

function load() {
  var asOf = lock.asOf();
  return reads.read(function () { return T.api('GET', '/api/macros'); }).then(function (res) {
    if (!res) return;
    if (!res.ok) {
      T.$('sc-cues').hidden = true;
      T.$('sc-rack').hidden = true;
      T.$('sc-none').hidden = false;
      T.setText('sc-none-text', res.error);
      return;
    }
    T.$('sc-cues').hidden = false;
    T.$('sc-rack').hidden = false;
    T.$('sc-none').hidden = true;
    view = res.data;
    view.lockAsOf = asOf;
    draw();
  });
}

// Every 2 s, every 0.4 s while a cue plays, only while the page is shown.
function tick() {
  clearTimeout(timer);
  timer = setTimeout(function () {
    (document.visibilityState === 'visible' ? load() : Promise.resolve()).then(tick, tick);
  }, view && view.playing ? 400 : 2000);
}

// ---- The page ----

/**
 * Every part of Show Control in root.
 * @param {HTMLElement} root
 * @param {string} edition
 */
export function mount(root, edition) {
  if (edition === 'festival') {
    var stage = section('os');
    root.appendChild(stage);
    onstage.onStage(stage);
  }
  var none = section('sc-none');
  none.hidden = true;
  none.appendChild(T.el('p', {class: 'empty', id: 'sc-none-text'}));
  root.append(none, cuesPanel(), rackPanel());
  var sd = section('hd');
  var mac = section('hmd');
  sd.hidden = true;
  mac.hidden = true;
  root.append(sd, mac);
  decks.sdDeck(sd);
  decks.macDeck(mac);
  var phones = section('sc-phones', 'not-on-phone');
  phones.setAttribute('aria-labelledby', 'sc-phones-title');
  phones.append(T.el('h2', {id: 'sc-phones-title'}, 'Connect a phone'),
    T.el('p', {class: 'hint'}, 'A crew phone scans a code once and then works with the controls of its role, as itself in the undo history.'),
    T.el('p', {class: 'result', id: 'sc-pp-status', role: 'status', 'aria-live': 'polite'}),
    T.el('div', {id: 'sc-pp-block'}));
  root.appendChild(phones);
  pairing.phonePairing('sc-pp-block', 'sc-pp-status');
  var more = section('sc-more');
  more.setAttribute('aria-labelledby', 'sc-more-title');
  more.append(T.el('h2', {id: 'sc-more-title'}, 'Also for the show'),
    T.el('ul', {class: 'sc-links'},
      T.el('li', null, T.el('a', {href: 'streamdeck.html'}, 'Stream Deck page'), ': GO, Back and the cues on a Stream Deck.'),
      T.el('li', null, T.el('a', {href: 'changes.html'}, 'Recent changes'), ', each with its Undo.'),
      T.el('li', null, 'Locks, backups and settings: the ', T.el('a', {href: 'backpanel.html'}, 'Back Panel'), '.')));
  root.appendChild(more);
  root.hidden = false;
  load().then(tick, tick);
}

// The page's root: on Show Control always; on Go Live (data-only="church")
// only in the church's edition, whose live page it is.
var root = T.$('sc-root');
if (root) {
  T.api('GET', '/api/edition').then(function (res) {
    var edition = res.ok && res.data ? res.data.edition : '';
    var only = root.getAttribute('data-only');
    if (only && only !== edition) return;
    mount(root, edition);
  });
}
