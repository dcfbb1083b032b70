// The Ring-out page while a session runs: the spots, the covered Raise
// switch, the raise against its cap, the mic's light with Unmute, what was
// heard, and Finish behind its question; STOP has a bar of its own. The
// live parts (the display, the meter, the level) are painted without
// drawing the rest again.
import * as T from '../kit/index.js';
import * as unplug from '../devices/unplug.js';
import {S, after, draw, load, session, stopNow} from './core.js';
import {db, hz, margin, statusWord} from './words.js';

function post(route, body) { return T.api('POST', route, body || {}).then(after); }

// A spot's outcome in words, as the list shows it.
function spotWords(p) {
  if (!p.done) return 'not rung out yet';
  if (p.rang) return 'rang at ' + hz(p.hz) + ', ' + db(margin(p)) + ' over where it started';
  return 'no ring up to ' + db(margin(p));
}

function finish() {
  T.ask('ro-ask', 'Finish the ring-out?', ['The mic\'s level and mute go back to where they were before the ring-out, and what it found is kept.'],
    'Finish', {cls: 'ro-dialog', buttons: 'ro-buttons', cancelFirst: true}).then(function (yes) {
    draw();
    if (!yes) return;
    T.api('POST', '/api/ringout/finish', {}).then(function (res) {
      if (!res.ok) { after(res); return; }
      unplug.toast('Ring-out finished: the mic is back where it was');
      S.gen++;
      load();
    });
  });
}

export function drawSession(box) {
  var s = session();
  var unit = T.el('section', {class: 'ro-unit', id: 'ro-unit', 'aria-labelledby': 'ro-title'});
  unit.appendChild(T.el('div', {class: 'ro-head'},
    T.el('div', {class: 'ro-name'}, T.el('h2', {id: 'ro-title'}, s.name + ' (ch ' + s.ch + ')'),
      T.el('span', {class: 'ro-where'}, 'Ringing out into ' + (s.target_name || 'The mains'))),
    T.el('span', {class: 'ro-display', id: 'ro-display', role: 'status'}),
    T.el('button', {type: 'button', class: 'small', id: 'ro-finish', onclick: finish}, 'Finish')));

  // The spots: a tap moves to another, except while one is raised.
  var spots = T.el('ol', {class: 'ro-spots', 'aria-label': 'Spots'});
  s.spots.forEach(function (p, i) {
    var b = T.el('button', {type: 'button', class: 'ro-spot' + (p.rang ? ' rang' : (p.done ? ' done' : '')), id: 'ro-spot-' + i,
      'aria-pressed': i === s.current ? 'true' : 'false', disabled: !!s.raising},
    T.el('strong', null, (i + 1) + '. ' + p.name), T.el('span', {class: 'ro-spot-words'}, spotWords(p)));
    b.addEventListener('click', function () { post('/api/ringout/select', {spot: i}); });
    spots.appendChild(T.el('li', null, b));
  });
  unit.appendChild(spots);

  var panel = T.el('div', {class: 'ro-panel'});
  // Raise, under its cover: lifted, the switch raises; dropped, it stops.
  var raise = T.el('div', {class: 'ro-block', role: 'group', 'aria-labelledby': 'ro-raise-head'},
    T.el('h3', {id: 'ro-raise-head'}, 'Raise'));
  var cover = T.el('button', {type: 'button', class: 'ro-cover' + (S.cover ? ' open' : ''), id: 'ro-cover',
    'aria-expanded': S.cover ? 'true' : 'false', 'aria-controls': 'ro-raise'}, S.cover ? 'Close the cover' : 'Lift the cover');
  cover.addEventListener('click', function () {
    if (S.cover && s.raising) { stopNow(); return; }
    S.cover = !S.cover;
    S.shape = null;
    draw();
    if (S.cover) T.$('ro-raise').focus();
  });
  var sw = T.el('button', {type: 'button', class: 'ro-switch', id: 'ro-raise', role: 'switch', 'aria-checked': s.raising ? 'true' : 'false',
    hidden: !S.cover, disabled: !S.cover}, 'Raise');
  sw.addEventListener('click', function () {
    if (s.raising) { stopNow(); return; }
    post('/api/ringout/raise');
  });
  raise.appendChild(T.el('div', {class: 'ro-under'}, cover, sw));
  raise.appendChild(T.el('div', {class: 'ro-meter', id: 'ro-meter', role: 'meter', 'aria-label': 'Raised over the start',
    'aria-valuemin': 0, 'aria-valuemax': s.cap_db || 12, 'aria-valuenow': s.raise_db || 0},
  T.el('span', {class: 'ro-fill', id: 'ro-fill'})));
  raise.appendChild(T.el('p', {class: 'ro-readout', id: 'ro-raise-words'}));
  panel.appendChild(raise);

  // The mic: open or muted, and its level now.
  var micBlock = T.el('div', {class: 'ro-block', role: 'group', 'aria-labelledby': 'ro-mic-head'},
    T.el('h3', {id: 'ro-mic-head'}, 'The mic'),
    T.el('p', {class: 'ro-light'}, T.el('i', {class: 'ro-lamp ' + (s.muted ? 'red' : 'green'), 'aria-hidden': 'true'}),
      T.el('span', {id: 'ro-mic-state'}, s.muted ? 'Muted' : 'Open')),
    T.el('p', {class: 'ro-readout', id: 'ro-level-now'}));
  if (s.muted) micBlock.appendChild(T.el('button', {type: 'button', class: 'small', id: 'ro-unmute', onclick: function () { post('/api/ringout/unmute'); }}, 'Unmute'));
  panel.appendChild(micBlock);
  unit.appendChild(panel);

  var know = T.el('div', {class: 'ro-know', role: 'status', id: 'ro-know'});
  if (s.heard) know.appendChild(T.el('p', {id: 'ro-heard'}, s.heard));
  if (s.error) know.appendChild(T.el('p', {class: 'ro-note bad', id: 'ro-error'}, s.error));
  if (!s.heard && !s.error) know.appendChild(T.el('p', {class: 'hint'}, 'Stand at the spot with the mic, lift the cover and flip Raise. The mic comes up a step at a time until it rings.'));
  unit.appendChild(know);
  box.appendChild(unit);
}

// The parts that move while the mic rises.
export function paintSession() {
  var s = session();
  if (!s || !T.$('ro-display')) return;
  T.setText('ro-display', statusWord(s));
  var cap = s.cap_db || 12;
  var meter = T.$('ro-meter');
  meter.setAttribute('aria-valuenow', String(s.raise_db || 0));
  meter.setAttribute('aria-valuemax', String(cap));
  meter.setAttribute('aria-valuetext', db(s.raise_db || 0) + ' of ' + db(cap));
  T.$('ro-fill').style.width = Math.max(0, Math.min(100, (s.raise_db || 0) / cap * 100)) + '%';
  T.setText('ro-raise-words', db(s.raise_db || 0) + ' of ' + db(cap) + ' over the start');
  T.setText('ro-level-now', 'Level now ' + db(s.fader_db) + ', from ' + db(s.start_db));
  var sw = T.$('ro-raise');
  if (sw) sw.setAttribute('aria-checked', s.raising ? 'true' : 'false');
}
