// The room tuner's unit, drawn like a hardware analyser, and its live
// parts (the LED graph, the meters), painted without drawing it again.
import * as T from '../kit/index.js';
import {S, clampKnob, draw, positions, session} from './core.js';
import {after, ask, finishSession, gain, mainDo, measure, noise} from './actions.js';
import {resultCard} from './result.js';
import {GAIN_STEP, KNOB_MAX, KNOB_MIN, LABELED, LEDS, MINUS, average, db, fader, hz, levelWord, lit, mids, offersLevel, plural, shortMic, sign, venueOf} from './words.js';

// ---- The unit ----

export function light(color, words, id) {
  return T.el('span', {class: 'rt-light', id: id || null}, T.el('i', {class: 'rt-lamp ' + color, 'aria-hidden': 'true'}), T.el('span', null, words));
}

export function drawUnit(box) {
  var s = session(), v = S.view, c = S.correction;
  var applied = !!(s.applied && s.applied.length);
  var venue = venueOf(v);
  if (s.noise_on) { S.cover = true; S.knob = clampKnob(s.noise_db); }

  var unit = T.el('section', {class: 'rt-unit', id: 'room-unit', 'aria-labelledby': 'rt-title'});

  // Head.
  var finish = T.el('button', {type: 'button', class: 'small', id: 'rt-finish'}, 'Finish');
  finish.addEventListener('click', function () {
    var lines = ['The noise stops, and everything the tuner changed goes back as it was.' + (applied ? ' The fix stays on.' : '')];
    ask('Finish tuning?', lines, 'Finish').then(function (yes) { if (yes) finishSession(); });
  });
  unit.appendChild(T.el('div', {class: 'rt-head'},
    T.el('span', {class: 'rt-model', 'aria-hidden': 'true'}, 'U5'),
    T.el('div', {class: 'rt-name'}, T.el('h2', {id: 'rt-title'}, 'Vezu Zazor'),
      T.el('span', {class: 'rt-where'}, (venue ? venue.name + ' · ' : '') + s.mic + ' ' + shortMic(s.mic_type))),
    T.el('span', {class: 'rt-display', id: 'rt-display'}),
    finish));

  // The LED graph.
  var bands = v.bands || [];
  var graph = T.el('div', {class: 'rt-graph', id: 'rt-graph', role: 'img'});
  bands.forEach(function (f, i) {
    var col = T.el('div', {class: 'rt-col', 'data-band': i, 'aria-hidden': 'true'});
    for (var k = LEDS - 1; k >= 0; k--) {
      var color = k >= LEDS - 2 ? 'red' : (k >= LEDS - 5 ? 'amber' : 'green');
      col.appendChild(T.el('i', {class: 'rt-led ' + color, 'data-led': k}));
    }
    graph.appendChild(col);
  });
  var labels = T.el('div', {class: 'rt-labels', 'aria-hidden': 'true'});
  bands.forEach(function (f) { labels.appendChild(T.el('span', null, LABELED[f] || '')); });
  unit.appendChild(T.el('div', {class: 'rt-graph-box'}, graph, labels, T.el('p', {class: 'hint', id: 'rt-graph-note'})));

  var panel = T.el('div', {class: 'rt-panel'});
  unit.appendChild(panel);

  // Microphone.
  var gainDown = T.el('button', {type: 'button', class: 'small', id: 'rt-gain-down', 'aria-label': 'Gain down 6 dB'}, MINUS + GAIN_STEP);
  var gainUp = T.el('button', {type: 'button', class: 'small', id: 'rt-gain-up', 'aria-label': 'Gain up 6 dB'}, '+' + GAIN_STEP);
  gainDown.addEventListener('click', function () { gain(-GAIN_STEP); });
  gainUp.addEventListener('click', function () { gain(GAIN_STEP); });
  panel.appendChild(T.el('div', {class: 'rt-block', role: 'group', 'aria-labelledby': 'rt-mic-head'},
    T.el('h3', {id: 'rt-mic-head'}, 'Microphone'),
    T.el('div', {class: 'rt-meter', id: 'rt-meter', role: 'meter', 'aria-label': 'Mic level', 'aria-valuemin': -60, 'aria-valuemax': 0, 'aria-valuenow': -60},
      T.el('i', {class: 'rt-zone', 'aria-hidden': 'true'}), T.el('i', {class: 'rt-fill', id: 'rt-fill', 'aria-hidden': 'true'})),
    T.el('span', {class: 'rt-readout', id: 'rt-level'}),
    T.el('div', {class: 'rt-keys'}, T.el('span', null, 'Gain ' + db(s.mic_gain || 0)), gainDown, gainUp)));

  // Noise.
  var busyFloor = s.busy === 'floor';
  var noiseBlock = T.el('div', {class: 'rt-block', role: 'group', 'aria-labelledby': 'rt-noise-head'},
    T.el('h3', {id: 'rt-noise-head'}, 'NOISE'));
  var cover = T.el('button', {type: 'button', class: 'rt-cover' + (S.cover ? ' open' : ''), id: 'rt-cover',
    'aria-expanded': S.cover ? 'true' : 'false', 'aria-controls': 'rt-noise'}, S.cover ? 'Close the cover' : 'Lift the cover');
  cover.addEventListener('click', function () {
    if (session() && session().noise_on) return;
    S.cover = !S.cover;
    S.shape = null;
    draw();
  });
  var sw = T.el('button', {type: 'button', class: 'rt-switch', id: 'rt-noise', role: 'switch',
    'aria-checked': s.noise_on ? 'true' : 'false', disabled: busyFloor || !S.cover, hidden: !S.cover}, 'NOISE');
  sw.addEventListener('click', function () { noise(!session().noise_on, S.knob); });
  noiseBlock.appendChild(T.el('div', {class: 'rt-under'}, cover, sw));
  noiseBlock.appendChild(T.el('p', {class: 'rt-state'}, light(s.noise_on ? 'red' : 'off', s.noise_on ? 'Noise playing' : 'Noise off'),
    ' ', T.el('span', {class: 'rt-word'}, s.noise_on ? 'Playing' : (busyFloor ? 'Wait' : 'Off'))));
  var knob = T.el('input', {type: 'range', id: 'rt-knob', min: KNOB_MIN, max: KNOB_MAX, step: 1, value: S.knob,
    'aria-valuetext': db(S.knob)});
  var knobWords = T.el('output', {for: 'rt-knob', id: 'rt-knob-db'}, db(S.knob));
  knob.addEventListener('input', function () { knobWords.textContent = db(Number(knob.value)); knob.setAttribute('aria-valuetext', db(Number(knob.value))); });
  knob.addEventListener('change', function () { S.knob = Number(knob.value); noise(!!session().noise_on, S.knob); });
  noiseBlock.appendChild(T.el('div', {class: 'field rt-knob'}, T.el('label', {for: 'rt-knob'}, 'Noise level'), knob,
    T.el('span', {class: 'hint'}, knobWords, ' · Up to +5 dB')));
  panel.appendChild(noiseBlock);

  // Main 1.
  var mainBlock = T.el('div', {class: 'rt-block', role: 'group', 'aria-labelledby': 'rt-main-head'},
    T.el('h3', {id: 'rt-main-head'}, 'Main 1'),
    T.el('p', {class: 'rt-state'}, light(s.main_muted ? 'red' : 'green', s.main_muted ? 'Main muted' : 'Main on'), ' ',
      T.el('span', {class: 'rt-word'}, s.main_muted ? 'Muted' : 'On'), ' ', T.el('span', {id: 'rt-main-db'}, fader(s.main_db))));
  if (s.main_muted) {
    mainBlock.appendChild(T.el('button', {type: 'button', class: 'small', id: 'rt-unmute', onclick: function () {
      ask('Unmute the main?', ['The speakers play whatever is on the main. It goes back to muted when you finish.'], 'Unmute')
        .then(function (yes) { if (yes) mainDo('unmute'); });
    }}, 'Unmute'));
  } else if (offersLevel(s)) {
    mainBlock.appendChild(T.el('button', {type: 'button', class: 'small', id: 'rt-level-up', onclick: function () {
      ask('Bring the main up to ' + MINUS + '10 dB?', ['It\'s at ' + fader(session().main_db) + ': too low for the noise to reach the mic. Anything else on the main gets louder too. It goes back when you finish.'], 'Set to ' + MINUS + '10 dB')
        .then(function (yes) { if (yes) mainDo('level'); });
    }}, 'Set to ' + MINUS + '10 dB'));
  }
  panel.appendChild(mainBlock);

  // The footswitch and A/B.
  var measuring = s.busy === 'position';
  var foot = T.el('button', {type: 'button', class: 'rt-foot-switch' + (measuring ? ' lit' : '') + (s.noise_on && !s.busy ? ' cued' : ''),
    id: 'rt-measure', disabled: !!s.busy}, applied ? 'Check it' : 'Measure here');
  foot.addEventListener('click', measure);
  var n = positions(s);
  var spot = measuring ? 'Spot ' + (n + 1) : (n ? plural(n, 'spot') : 'Spot 1');
  var ab = T.el('button', {type: 'button', class: 'rt-ab', id: 'rt-ab', 'aria-pressed': s.bypassed ? 'true' : 'false',
    'aria-describedby': 'rt-ab-words', disabled: !applied}, s.bypassed ? 'B' : 'A');
  ab.addEventListener('click', function () {
    T.api('POST', '/api/room/ab', {bypass: !session().bypassed}).then(after);
  });
  panel.appendChild(T.el('div', {class: 'rt-block rt-feet', role: 'group', 'aria-label': 'Measuring'},
    T.el('div', {class: 'rt-foot-box'}, T.el('span', {class: 'rt-spot', id: 'rt-spot-words'}, spot), foot),
    T.el('div', {class: 'rt-foot-box'}, T.el('span', {class: 'rt-spot'}, 'A/B'), ab,
      T.el('span', {class: 'hint', id: 'rt-ab-words'}, !applied ? 'After the fix' : (s.bypassed ? 'B: without the fix' : 'A: with the fix')))));

  // What to know now.
  var know = T.el('div', {class: 'rt-know', id: 'rt-know', role: 'status'});
  var first = knowNow(s, applied);
  if (first) know.appendChild(T.el('p', {id: 'rt-now'}, first));
  if (S.advice) know.appendChild(T.el('p', {class: 'rt-note'}, S.advice));
  if (s.error) know.appendChild(T.el('p', {class: 'rt-note bad'}, s.error));
  if (s.muted && s.muted.length) {
    know.appendChild(T.el('p', {class: 'hint'}, 'Muted for the test: ' + s.muted.map(function (m) { return m.what; }).join(', ') + '. Back when you finish.'));
  }
  if (s.warning && (s.eq_on || '/main/1') === '/main/1') know.appendChild(T.el('p', {class: 'rt-note'}, s.warning));
  unit.appendChild(know);

  if (n && c) unit.appendChild(resultCard(s, c, applied, venue));

  box.appendChild(unit);
}

function knowNow(s, applied) {
  var n = positions(s);
  if (s.busy === 'floor') return 'First, about 20 seconds of the room being quiet: it tells the tuner which bands to trust.';
  if (!s.noise_on && !n) {
    var lift = 'Lift the cover and flip NOISE. Tell anyone nearby: it\'s a steady, loud hiss.';
    return s.main_muted ? 'Unmute the main, then ' + lift.charAt(0).toLowerCase() + lift.slice(1) : lift;
  }
  if (s.noise_on && !s.busy && !n) return levelWord(S.level === null ? -100 : S.level);
  if ((n === 1 || n === 2) && !applied) return 'Move the mic 2\u20133 steps, or to another seat, and measure again. Three spots give a truer picture.';
  return '';
}

// ---- Live parts ----

export function paintLive() {
  var s = session();
  var bar = T.$('rt-stop-bar');
  if (bar) bar.hidden = !s;
  if (!s || !T.$('room-unit')) return;
  var v = S.view, bands = v.bands || [];
  var level = S.level === null ? -144 : S.level;
  var shown = Math.max(-60, Math.min(0, level + 15));
  var fill = T.$('rt-fill');
  if (fill) fill.style.width = ((shown + 60) / 60 * 100).toFixed(1) + '%';
  var meter = T.$('rt-meter');
  if (meter) meter.setAttribute('aria-valuenow', String(Math.round(shown)));
  T.setText('rt-level', level <= -100 ? 'silent' : sign(level) + ' dBFS');
  if (meter) meter.setAttribute('aria-valuetext', level <= -100 ? 'silent' : sign(level) + ' dBFS');
  T.setText('rt-display', s.busy ? (s.busy === 'floor' ? 'QUIET ROOM ' : 'MEASURING ') + (s.progress || 0) + '/' + bands.length
    : (s.noise_on ? 'NOISE ON' : 'READY'));
  var stop = T.$('rt-stop');
  if (stop) stop.classList.toggle('lit', !!s.noise_on);
  T.setText('rt-stop-hint', s.noise_on ? 'Noise playing: tap to mute it' : 'Mutes the noise');
  paintGraph(s, bands);
}

function paintGraph(s, bands) {
  var c = S.correction, mid = mids(bands);
  var values = null, ref = 0, note = '';
  var target = null;
  if (s.busy) {
    values = s.sweep || [];
    var last = s.positions && s.positions.length ? s.positions[s.positions.length - 1] : null;
    ref = s.busy === 'position' && last ? average(last, mid) : average(values, mid);
    note = s.busy === 'floor' ? 'The quiet room, band by band' : 'Measuring, band by band';
  } else if (c) {
    var checked = !!(c.check && c.check.length) && !!(s.applied && s.applied.length);
    values = checked ? c.check : c.measured;
    note = checked ? 'The room with the fix. Blue: the target.' : 'The room, spots averaged. Blue: the target.';
    target = c.target_db || null;
  } else if (s.floor && s.floor.length) {
    values = s.floor;
    ref = average(values, mid);
    note = 'The quiet room';
  }
  var reliable = c && c.reliable ? c.reliable : null;
  var loud = -1, quiet = -1;
  var cols = document.querySelectorAll('#rt-graph .rt-col');
  Array.prototype.forEach.call(cols, function (col, i) {
    var has = values && typeof values[i] === 'number';
    var on = has ? lit(values[i], ref) : 0;
    var mark = target && !s.busy && typeof target[i] === 'number' ? Math.max(0, Math.min(LEDS - 1, lit(target[i], 0) - 1)) : -1;
    Array.prototype.forEach.call(col.children, function (led) {
      var k = Number(led.getAttribute('data-led'));
      led.classList.toggle('on', k < on);
      led.classList.toggle('mark', k === mark);
    });
    col.classList.toggle('dim', !!reliable && reliable[i] === false);
    col.classList.toggle('now', !!s.busy && i === (s.progress || 0));
    if (has) {
      if (loud < 0 || values[i] > values[loud]) loud = i;
      if (quiet < 0 || values[i] < values[quiet]) quiet = i;
    }
  });
  T.setText('rt-graph-note', note ? note + ' 2 dB a light; the mids in the middle.' : 'The graph fills in as the tuner measures.');
  var graph = T.$('rt-graph');
  if (graph) {
    graph.setAttribute('aria-label', loud >= 0
      ? (note || 'The room') + ': loudest at ' + hz(bands[loud]) + ' Hz, quietest at ' + hz(bands[quiet]) + ' Hz'
      : 'The graph fills in as the tuner measures.');
  }
}
