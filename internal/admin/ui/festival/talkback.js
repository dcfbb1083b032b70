// The festival edition's Talkback page: the stage's mics chosen and saved
// (GET and POST /api/stage/mics) and the talkback set-up to every monitor
// mix and never the house (POST /api/stage/mics/talkback with the count and
// token shown). Talk and Announce themselves are on Show Control
// (onstage.js). Read each time the page is shown; after an action it is
// drawn from the answer's state. Strip names and the engine's lines go in
// as text.
import * as T from '../kit/index.js';

var view = null;     // the mics state shown
var locked = false;  // the rack is locked (GET /api/show)
var reads = T.redraws();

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
  ['tb-mics', 'tb-setup'].forEach(function (id) { T.$(id).hidden = true; });
}

function draw(s) {
  view = s;
  T.$('tb-failed').textContent = '';
  reads.draw(['tb-form'], function () {
    drawMics(s);
    drawSetup(s);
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
    // Lines come with every monitor mix, so none means none is known.
    body.appendChild(T.el('p', null, 'Nothing to change: talkback stays out of the house, but no mix is known as a ' +
      'monitor mix. The band file\u2019s monitors say which mixes are.'));
  } else {
    var list = T.el('ul', {class: 'tb-lines'});
    s.setup.forEach(function (l) { list.appendChild(T.el('li', null, '\u2713 ' + l)); });
    body.appendChild(list);
  }
  // A way the set-up can't close (a lock keeps it) is said as it stands.
  if (m.talkback && s.ways) body.appendChild(T.el('p', {class: 'warn'}, 'Talk would still reach the house: ' + s.ways + '.'));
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
        T.said('tb-setup-result', 'Talkback reaches the monitors', false, res.data.entry || undefined, load,
          res.data.warning);
      });
    });
}

T.$('tb-form').addEventListener('submit', save);
T.$('tb-setup-go').addEventListener('click', setUp);
document.addEventListener('visibilitychange', function () {
  if (document.visibilityState === 'visible') load();
});
load();
