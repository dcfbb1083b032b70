// The festival edition's Talkback page: the stage's mics chosen and saved
// (GET and POST /api/stage/mics), the talkback set-up to every monitor mix
// and never the house (POST /api/stage/mics/talkback with the count and
// token shown), and the On stage card with Hold to talk (POST
// /api/stage/mics/talk) and Announce (POST /api/stage/mics/announce). Read
// each time the page is shown; after an action it is drawn from the
// answer's state. Strip names and the engine's lines go in as text.
import * as T from '../kit/index.js';

var view = null;     // the mics state shown
var locked = false;  // the rack is locked (GET /api/show)
var reads = T.redraws();

var held = false;    // the Talk key is held down now
var talking = null;  // a Talk request under way

function plural(n, one, many) { return n + ' ' + (n === 1 ? one : many); }

function load() {
  return reads.read(function () {
    return Promise.all([T.api('GET', '/api/stage/mics'), T.api('GET', '/api/show')]);
  }).then(function (got) {
    if (!got) return;
    locked = !!(got[1].ok && got[1].data && got[1].data.on);
    if (!got[0].ok) { failed(got[0].error); return; }
    draw(got[0].data);
  });
}

function failed(error) {
  view = null;
  var box = T.$('tb-failed');
  box.textContent = '';
  box.appendChild(T.el('div', {class: 'empty', role: 'alert'},
    T.el('p', null, T.el('strong', null, 'Couldn\u2019t read the console')), T.el('p', null, error)));
  ['tb-stage', 'tb-mics', 'tb-setup'].forEach(function (id) { T.$(id).hidden = true; });
}

function draw(s) {
  view = s;
  T.$('tb-failed').textContent = '';
  reads.draw(['tb-form'], function () {
    drawStage(s);
    drawMics(s);
    drawSetup(s);
  });
}

// ---- On stage: Talk and Announce ----

function drawStage(s) {
  var m = s.mics || {};
  var card = T.$('tb-stage');
  card.hidden = !m.talkback && !m.announce;
  var talk = T.$('tb-talk');
  talk.textContent = s.talking ? 'Talking to the stage' : 'Hold to talk';
  talk.setAttribute('aria-pressed', s.talking ? 'true' : 'false');
  talk.disabled = !m.talkback;
  var ann = T.$('tb-announce');
  ann.textContent = s.announcing ? 'End announcement' : 'Announce';
  ann.setAttribute('aria-pressed', s.announcing ? 'true' : 'false');
  ann.disabled = !m.announce;
  T.setText('tb-stage-words', 'Talk reaches the ' + s.mixes + ' monitor mix' + (s.mixes === 1 ? '' : 'es') +
    ', never the house. Announce brings the mic up and the music down ' + m.duck_db + ' dB.');
}

// Held or let go: sends only what differs from what the page shows, and a
// let-go that came while the press was on its way follows it.
function talk(on) {
  held = on;
  if (talking || !view) return;
  if (on === !!view.talking) return;
  talking = T.api('POST', '/api/stage/mics/talk', {on: on}).then(function (res) {
    talking = null;
    if (!res.ok) {
      held = false;
      T.said('tb-stage-result', res.error, true);
      load();
      return;
    }
    T.said('tb-stage-result', '');
    draw(res.data.state);
    if (held !== !!res.data.state.talking) talk(held);
  });
}

function announce() {
  if (!view) return;
  var ann = T.$('tb-announce');
  ann.disabled = true;
  T.api('POST', '/api/stage/mics/announce', {on: !view.announcing}).then(function (res) {
    if (!res.ok) {
      T.said('tb-stage-result', res.error, true);
      load();
      return;
    }
    draw(res.data.state);
    var lines = res.data.lines || [];
    T.said('tb-stage-result', lines.length ? lines.join(' \u00b7 ') : '', false, res.data.entry || undefined, load);
  });
}

// ---- The stage's mics ----

function choices(select, strips, chosen) {
  select.textContent = '';
  select.appendChild(T.el('option', {value: ''}, 'None'));
  strips.forEach(function (st) { select.appendChild(T.el('option', {value: st.path}, st.label)); });
  select.value = chosen || '';
}

function drawMics(s) {
  var m = s.mics || {};
  var strips = s.strips || [];
  T.$('tb-mics').hidden = false;
  T.$('tb-guessed').hidden = !s.guessed;
  choices(T.$('tb-talkback'), strips, m.talkback);
  choices(T.$('tb-ann'), strips, m.announce);
  var box = T.$('tb-music');
  Array.from(box.querySelectorAll('label')).forEach(function (l) { l.remove(); });
  var music = m.music || [];
  strips.forEach(function (st, i) {
    box.appendChild(T.el('label', null, T.el('input', {type: 'checkbox', id: 'tb-music-' + i, value: st.path,
      checked: music.indexOf(st.path) >= 0}), ' ' + st.label));
  });
  reads.fill(T.$('tb-duck'), String(m.duck_db));
  T.$('tb-save').disabled = locked;
}

function save(e) {
  e.preventDefault();
  var duck = Number(T.$('tb-duck').value);
  var music = [];
  Array.from(T.$('tb-music').querySelectorAll('input[type=checkbox]')).forEach(function (c) {
    if (c.checked) music.push(c.value);
  });
  var body = {talkback: T.$('tb-talkback').value, announce: T.$('tb-ann').value,
    duck_db: duck ? duck : 15, music: music};
  T.$('tb-save').disabled = true;
  T.api('POST', '/api/stage/mics', body).then(function (res) {
    T.$('tb-save').disabled = locked;
    if (!res.ok) { T.said('tb-mics-result', res.error, true); return; }
    reads.forget(T.$('tb-duck'));
    T.said('tb-mics-result', 'Saved');
    draw(res.data.state);
  });
}

// ---- Talkback to the monitors ----

function drawSetup(s) {
  var m = s.mics || {};
  T.$('tb-setup').hidden = false;
  var body = T.$('tb-setup-body');
  body.textContent = '';
  var go = T.$('tb-setup-go');
  if (!m.talkback) {
    body.appendChild(T.el('p', null, 'Choose the talkback mic first.'));
  } else if (!(s.setup || []).length) {
    body.appendChild(T.el('p', null, 'Nothing to change: talkback reaches every monitor mix and never the house.'));
  } else {
    var list = T.el('ul', {class: 'tb-lines'});
    s.setup.forEach(function (l) { list.appendChild(T.el('li', null, '\u2713 ' + l)); });
    body.appendChild(list);
  }
  go.textContent = s.changes > 0 ? 'Set up talkback (' + plural(s.changes, 'change', 'changes') + ')' : 'Talkback is set up';
  go.disabled = !m.talkback || !(s.changes > 0) || locked;
}

function setUp() {
  if (!view) return;
  var shown = view;
  T.ask('tb-ask', 'Set up talkback', (shown.setup || []).concat(['One step you can undo.']), 'Set up talkback')
    .then(function (yes) {
      if (!yes) return;
      T.$('tb-setup-go').disabled = true;
      T.api('POST', '/api/stage/mics/talkback', {expect: shown.changes, token: shown.token}).then(function (res) {
        if (!res.ok) {
          T.said('tb-setup-result', res.error, true);
          load();
          return;
        }
        draw(res.data.state);
        T.said('tb-setup-result', 'Talkback reaches the monitors', false, res.data.entry || undefined, load);
      });
    });
}

var key = T.$('tb-talk');
key.addEventListener('pointerdown', function (e) {
  if (e.button !== 0) return;
  talk(true);
});
['pointerup', 'pointerleave', 'pointercancel'].forEach(function (ev) {
  key.addEventListener(ev, function () { if (held) talk(false); });
});
key.addEventListener('keydown', function (e) {
  if (e.key !== ' ' && e.key !== 'Enter') return;
  e.preventDefault();
  if (!e.repeat) talk(true);
});
key.addEventListener('keyup', function (e) {
  if (e.key !== ' ' && e.key !== 'Enter') return;
  e.preventDefault();
  talk(false);
});
key.addEventListener('blur', function () { if (held) talk(false); });
T.$('tb-announce').addEventListener('click', announce);
T.$('tb-form').addEventListener('submit', save);
T.$('tb-setup-go').addEventListener('click', setUp);
load();
