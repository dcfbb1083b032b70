// The room tuner page: tunes the house speakers through the engine's one
// tuning session (the /api/room routes), drawn as one unit like a hardware
// analyser. Before a session it asks what the room is for, the venue, the
// mic and its input and shows what main 1 feeds; while one runs, the LED
// graph, NOISE under its cover, main 1, the mic's gain, the footswitch,
// A/B, the result with its chart, and STOP. A heartbeat every 500 ms keeps
// the engine's watchdog from muting the noise while the page is open; the
// unit is drawn again only when its shape changes, else only its live parts
// are painted. Leaving the page with the noise on stops it, since nobody is
// within reach of STOP any more. Every text that others chose (venue and
// input names, feed words, errors) goes in as text, never as markup.
//
// T.roomRow(box) gives another page the band step's room row.
(function (T) {
  'use strict';

  // ---- Words and numbers ----

  var ZONE_LOW = -30, ZONE_HIGH = -15;
  var LEDS = 15, LED_DB = 2, LED_ZERO = 8;
  var BEAT_MS = 500, GAIN_STEP = 6, STOP_GUARD_MS = 150;
  var KNOB_MIN = -40, KNOB_MAX = 5, KNOB_DEFAULT = -30;
  var LABELED = {63: '63', 125: '125', 250: '250', 500: '500', 1000: '1k', 2000: '2k', 4000: '4k', 8000: '8k', 12500: '12k5'};
  var MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  var MINUS = '\u2212';
  var FLOOR_KEY = 'tovanel.room.floor';

  // 160, 1.6k, 4k.
  function hz(f) {
    if (f < 1000) return String(Math.round(f));
    var k = Math.round(f / 100) / 10;
    return String(k) + 'k';
  }
  // A whole number of dB with "+" or the true minus sign, none for 0.
  function sign(n) {
    var r = Math.round(n);
    if (r === 0) return '0';
    return r > 0 ? '+' + r : MINUS + (-r);
  }
  function db(n) { return sign(n) + ' dB'; }
  function size(n) { return Math.round(Math.abs(n)) + ' dB'; }
  function fader(n) { return n <= -90 ? MINUS + '\u221e' : db(n); }
  function date(iso) {
    var d = new Date(iso);
    if (isNaN(d.getTime())) return '';
    return d.getDate() + ' ' + MONTHS[d.getMonth()] + ' ' + d.getFullYear();
  }
  function plural(n, word) { return n + ' ' + word + (n === 1 ? '' : 's'); }
  function mids(bands) {
    var out = [];
    bands.forEach(function (f, i) { if (f >= 250 && f <= 4000) out.push(i); });
    return out;
  }
  function average(values, idx) {
    var sum = 0, n = 0;
    idx.forEach(function (i) { if (typeof values[i] === 'number') { sum += values[i]; n++; } });
    return n ? sum / n : 0;
  }
  function lit(level, ref) { return Math.max(0, Math.min(LEDS, Math.round((level - ref) / LED_DB) + LED_ZERO)); }
  function kindWords(k) {
    return {monitor: 'in-ear or wedge mix', recording: 'recording', stream: 'stream', mix: 'another output mix'}[k] || k;
  }
  function shortMic(k) { return {measurement: 'Meas. mic', sm57: 'SM57', sm58: 'SM58'}[k] || 'Mic'; }
  function eqName(s) {
    var n = (s && s.eq_name) || '';
    var cut = n.indexOf(' (');
    if (cut >= 0) n = n.slice(0, cut);
    return n || 'Main 1';
  }
  function venueOf(v) {
    if (!v || !v.venues) return null;
    for (var i = 0; i < v.venues.length; i++) if (v.venues[i].id === v.current) return v.venues[i];
    return null;
  }
  function lastTuning(venue) { return venue && venue.tunings && venue.tunings.length ? venue.tunings[venue.tunings.length - 1] : null; }
  function bandWords(b) { return (b.gain_db > 0 ? 'lift ' : 'cut ') + hz(b.hz) + ' ' + size(b.gain_db); }

  // What to say about the level with the noise on.
  function levelWord(level) {
    if (level < ZONE_LOW) return 'Too quiet: turn the level up until the mic\'s meter reaches the green.';
    if (level > ZONE_HIGH) return 'Too loud: turn the level down.';
    return 'Good level. Press Measure here.';
  }
  // Whether main 1, on at fader db, is offered -10 dB.
  function offersLevel(s) { return !s.main_muted && s.main_db < -20; }

  // ---- Page state ----

  var S = {
    purpose: '', micType: 'measurement', mic: '', eqOn: '/main/1', target: 'natural',
    view: null, level: null, advice: '', correction: null, mainEq: [],
    stopping: false, stopFree: 0, cover: false, knob: KNOB_DEFAULT,
    shape: null, timer: null, shown: false, failed: '', gen: 0
  };

  function session() { return S.view ? S.view.session : null; }
  function positions(s) { return s && s.positions ? s.positions.length : 0; }

  function floorDone() { try { return localStorage.getItem(FLOOR_KEY) || ''; } catch (e) { return ''; } }
  function floorMark(id) { try { localStorage.setItem(FLOOR_KEY, id); } catch (e) { /* a private window keeps it in memory */ } S.floorFor = id; }

  function fail(res) { T.toast(res.error, {bad: true}); }

  // Undo of the newest journal entry, as the toasts of apply and use offer.
  function undoAction() {
    return {label: 'Undo', run: function () {
      T.api('POST', '/api/stage/undo', {}).then(function (res) {
        T.toast(res.ok ? 'Undone' : res.error, {bad: !res.ok});
        load();
      });
    }};
  }

  // ---- Loading ----

  function load() {
    var q = '/api/room?eq_on=' + encodeURIComponent(S.eqOn);
    return T.api('GET', q).then(function (res) {
      if (!res.ok) { S.failed = res.error || ''; S.view = null; stopBeat(); drawEmpty(); return null; }
      S.failed = '';
      var v = res.data;
      S.view = v;
      if (typeof v.level === 'number') S.level = v.level;
      S.advice = v.gain_advice || '';
      var s = v.session;
      if (s) S.eqOn = s.eq_on || S.eqOn;
      var quiet = null;
      if (s && !(s.floor && s.floor.length) && !s.busy && !s.noise_on && !positions(s) &&
          floorDone() !== s.id && S.floorFor !== s.id) {
        floorMark(s.id);
        quiet = T.api('POST', '/api/room/measure', {kind: 'floor'}).then(function (m) {
          if (m.ok) { s.busy = 'floor'; s.progress = 0; s.sweep = []; } else fail(m);
        });
      }
      return Promise.resolve(quiet).then(function () {
        if (s && positions(s)) return loadCorrection();
        S.correction = null;
        S.mainEq = [];
        return null;
      });
    }).then(function () {
      if (!S.view) return;
      draw();
      startBeat();
    });
  }

  function loadCorrection() {
    return T.api('GET', '/api/room/correction?target=' + encodeURIComponent(S.target)).then(function (res) {
      if (res.ok) { S.correction = res.data.correction; S.mainEq = res.data.main_eq || []; } else { S.correction = null; S.mainEq = []; }
    });
  }

  // ---- The heartbeat ----

  function startBeat() {
    stopBeat();
    if (!session() || !S.shown) return;
    S.timer = setInterval(beat, BEAT_MS);
  }
  function stopBeat() {
    if (S.timer) clearInterval(S.timer);
    S.timer = null;
  }

  var beating = false;
  function beat() {
    if (beating || !session()) return;
    beating = true;
    var before = positions(session()), gen = S.gen;
    T.api('POST', '/api/room/beat', {}).then(function (res) {
      beating = false;
      // An answer read before a change of the page's own (STOP above all)
      // would draw the old state back for a beat.
      if (!res.ok || !S.view || gen !== S.gen) return;
      if (typeof res.data.level === 'number') S.level = res.data.level;
      S.advice = res.data.gain_advice || '';
      var s = res.data.session;
      if (!s) { load(); return; }
      S.view.session = s;
      if (s.noise_on) S.knob = clampKnob(s.noise_db);
      if (positions(s) !== before) { loadCorrection().then(draw); return; }
      draw();
    });
  }

  function clampKnob(n) { return Math.max(KNOB_MIN, Math.min(KNOB_MAX, Math.round(n))); }

  // ---- Drawing ----

  function shapeOf() {
    var s = session(), v = S.view;
    if (!s) {
      return JSON.stringify(['before', S.purpose, S.micType, S.mic, S.eqOn, (v.venues || []).length, v.current || '',
        S.failed]);
    }
    var c = S.correction;
    return JSON.stringify([s.id, s.busy || '', !!s.noise_on, s.noise_db, !!s.main_muted, Math.round(s.main_db),
      s.mic_gain, positions(s), !!(s.floor && s.floor.length), !!(s.applied && s.applied.length), !!s.bypassed,
      s.error || '', S.advice, S.target, c ? (c.eq || []).length : -1, S.level !== null && S.level >= ZONE_LOW,
      S.level !== null && S.level > ZONE_HIGH]);
  }

  function draw() {
    var shape = shapeOf();
    if (shape === S.shape) { paintLive(); return; }
    // A dialog open over the unit keeps its question: the unit underneath
    // is drawn again once it closes.
    if (document.querySelector('dialog[open]')) { paintLive(); return; }
    S.shape = shape;
    // The control in hand keeps the keyboard's focus across the drawing.
    var focused = document.activeElement && document.activeElement.id;
    var box = T.$('room-view');
    box.textContent = '';
    if (session()) drawUnit(box); else drawBefore(box);
    paintLive();
    var again = focused && T.$(focused);
    if (again && again !== document.activeElement && !again.disabled) again.focus();
  }

  function drawEmpty() {
    S.shape = null;
    T.$('rt-stop-bar').hidden = true;
    var box = T.$('room-view');
    box.textContent = '';
    box.appendChild(T.el('section', {class: 'panel', 'aria-labelledby': 'room-empty-title'},
      T.el('h2', {id: 'room-empty-title'}, 'The room tuner isn\'t available'),
      T.el('p', {class: 'empty'}, S.failed)));
  }

  function card(id, title) {
    var c = T.el('section', {class: 'card rt-card', 'aria-labelledby': id});
    c.appendChild(T.el('h2', {id: id}, title));
    return c;
  }

  function choice(name, value, checked, label, hint, onpick) {
    var input = T.el('input', {type: 'radio', name: name, value: value, checked: checked});
    input.addEventListener('change', function () { if (input.checked) onpick(value); });
    return T.el('label', {class: 'rt-choice'}, input, T.el('span', null, T.el('strong', null, label), hint ? T.el('span', {class: 'hint'}, hint) : null));
  }

  // ---- Before the session ----

  function drawBefore(box) {
    var v = S.view;
    var cards = T.el('div', {class: 'rt-cards'});
    box.appendChild(cards);

    var purpose = card('rt-purpose-title', 'What\'s the room for?');
    var group = T.el('div', {class: 'rt-choices', role: 'radiogroup', 'aria-labelledby': 'rt-purpose-title'});
    [['audience', 'An audience', 'Tune the speakers for the people listening.'],
      ['iem', 'A rehearsal on in-ears', 'The speakers are only a check.'],
      ['wedges', 'A rehearsal on wedges', 'Tune the speakers the band hears.']].forEach(function (p) {
      group.appendChild(choice('rt-purpose', p[0], S.purpose === p[0], p[1], p[2], function (val) { S.purpose = val; draw(); }));
    });
    purpose.appendChild(group);
    cards.appendChild(purpose);
    if (!S.purpose) return;

    if (S.purpose === 'iem') {
      var no = card('rt-iem-title', 'Don\'t tune this room');
      no.appendChild(T.el('p', null, light('amber', 'Not tuning')));
      no.appendChild(T.el('p', null, 'The band hears the in-ears, not the speakers, so tuning the speakers changes nothing they hear. And an EQ on the main would change the in-ears and the recording too.'));
      no.appendChild(T.el('p', null, 'Play something through the speakers to check they work, and leave the main EQ as it is.'));
      no.appendChild(T.el('a', {class: 'rt-button', href: 'index.html'}, 'Back to the rack'));
      cards.appendChild(no);
      return;
    }

    cards.appendChild(venueCard(v));
    cards.appendChild(micCard(v));
    cards.appendChild(mainCard(v));

    var current = venueOf(v);
    var ready = !!current && !!S.mic;
    var start = T.el('button', {type: 'button', id: 'rt-start', class: 'rt-start', disabled: !ready,
      'aria-describedby': current ? null : 'rt-start-hint'}, 'Start the tuner');
    start.addEventListener('click', startSession);
    var foot = T.el('div', {class: 'rt-foot'}, start);
    if (!current) foot.appendChild(T.el('p', {class: 'hint', id: 'rt-start-hint'}, 'Pick or add the venue first: the tuning is saved with it.'));
    box.appendChild(foot);
  }

  function venueCard(v) {
    var c = card('rt-venue-title', 'Where are you playing?');
    var current = venueOf(v);
    var pick = T.el('select', {id: 'rt-venue'});
    pick.appendChild(T.el('option', {value: ''}, 'Pick the venue…'));
    (v.venues || []).forEach(function (x) {
      var last = lastTuning(x);
      var o = T.el('option', {value: x.id}, x.name + (last ? ' · tuned ' + date(last.at) : ''));
      if (x.id === v.current) o.selected = true;
      pick.appendChild(o);
    });
    pick.addEventListener('change', function () {
      if (!pick.value) return;
      T.api('POST', '/api/venues/select', {id: pick.value}).then(function (res) { if (!res.ok) fail(res); load(); });
    });
    c.appendChild(T.el('div', {class: 'field'}, T.el('label', {for: 'rt-venue'}, 'Venue'), pick));

    var name = T.el('input', {type: 'text', id: 'rt-venue-name', maxlength: 80, placeholder: 'e.g. The Blue Room', autocomplete: 'off'});
    var add = function () {
      var n = name.value.trim();
      if (!n) return;
      T.api('POST', '/api/venues', {name: n, notes: ''}).then(function (res) { if (!res.ok) fail(res); load(); });
    };
    name.addEventListener('keydown', function (e) { if (e.key === 'Enter') { e.preventDefault(); add(); } });
    c.appendChild(T.el('div', {class: 'rt-add'},
      T.el('div', {class: 'field'}, T.el('label', {for: 'rt-venue-name'}, 'A new venue'), name),
      T.el('button', {type: 'button', class: 'small', id: 'rt-venue-add', onclick: add}, 'Add')));

    var last = lastTuning(current);
    if (last) {
      var bands = (last.eq || []).map(bandWords);
      c.appendChild(T.el('p', {id: 'rt-last'}, current.name + ' was tuned on ' + date(last.at) + ': ' + (bands.length ? bands.join(', ') : 'nothing to fix')));
      c.appendChild(T.el('button', {type: 'button', id: 'rt-use', onclick: function () {
        T.api('POST', '/api/venues/use', {}).then(function (res) {
          if (!res.ok) { fail(res); return; }
          T.toast(current.name + '\'s tuning is back on', {action: undoAction()});
          load();
        });
      }}, 'Use last time\'s tuning'));
      c.appendChild(T.el('p', {class: 'hint'}, 'Same room, same speakers? That\'s all you need. Tune again if anything moved.'));
    }
    return c;
  }

  function inputWords(i) {
    return i.port + (i.name ? ': ' + i.name : '') + (i.used_by ? ' (in use: ' + i.used_by + ')' : '') + (i.suggest ? ' · looks like a room mic' : '');
  }

  function firstMic(inputs) {
    var free = inputs.filter(function (i) { return !i.used_by; });
    if (S.mic && free.some(function (i) { return i.port === S.mic; })) return S.mic;
    var s = free.filter(function (i) { return i.suggest; })[0] || free[0];
    return s ? s.port : '';
  }

  function micCard(v) {
    var c = card('rt-mic-title', 'The mic');
    var where = S.purpose === 'wedges'
      ? ['Where the band stands, at head height, facing the speakers.', 'On a stand: not held, not against a wall.']
      : ['About a third of the way back from the stage, at head height.', 'Pointing at the stage, on a stand: not held, not against a wall.'];
    where.forEach(function (w) { c.appendChild(T.el('p', {class: 'hint'}, w)); });

    var kinds = T.el('div', {class: 'rt-choices rt-kinds', role: 'radiogroup', 'aria-label': 'The kind of mic'});
    [['measurement', 'Measurement'], ['sm57', 'SM57-style'], ['sm58', 'SM58-style'], ['other', 'Other']].forEach(function (k) {
      kinds.appendChild(choice('rt-kind', k[0], S.micType === k[0], k[1], '', function (val) { S.micType = val; draw(); }));
    });
    c.appendChild(kinds);

    var inputs = v.inputs || [];
    S.mic = firstMic(inputs);
    var sel = T.el('select', {id: 'rt-input'});
    inputs.forEach(function (i) {
      sel.appendChild(T.el('option', {value: i.port, disabled: !!i.used_by, selected: i.port === S.mic}, inputWords(i)));
    });
    sel.addEventListener('change', function () { S.mic = sel.value; draw(); });
    c.appendChild(T.el('div', {class: 'field'}, T.el('label', {for: 'rt-input'}, 'Plugged into'), sel));
    var chosen = inputs.filter(function (i) { return i.port === S.mic; })[0];
    var note = '';
    if (S.micType === 'measurement' && chosen && !chosen.phantom) {
      note = 'A measurement mic needs phantom power (+48 V), and it\'s off on this input: turn it on at the console.';
    } else if (S.micType === 'sm57' || S.micType === 'sm58') {
      note = 'A dynamic mic is quiet: it needs about +45 dB of gain. You can turn it up on the unit.';
    }
    if (note) c.appendChild(T.el('p', {class: 'rt-note', id: 'rt-mic-note'}, note));
    return c;
  }

  function mainCard(v) {
    var c = card('rt-main-title', 'What main 1 feeds');
    var r = v.route || {};
    var speakers = r.speakers || [];
    c.appendChild(T.el('p', null, 'Speakers: ' + (speakers.length ? speakers.join(', ') : 'none straight from the main')));
    var feeds = r.feeds || [];
    if (feeds.length) {
      c.appendChild(T.el('p', null, 'Also:'));
      var ul = T.el('ul', {class: 'rt-feeds'});
      feeds.forEach(function (f) { ul.appendChild(T.el('li', null, f.what + ' · ' + kindWords(f.kind))); });
      c.appendChild(ul);
      c.appendChild(T.el('p', {class: 'hint'}, 'They\'re muted while the noise plays, so it stays out of the in-ears and the recording. Everything comes back when you finish.'));
    } else {
      c.appendChild(T.el('p', {class: 'hint'}, 'Nothing else: only the speakers get the noise.'));
    }
    var spots = r.spots || [];
    if (spots.length > 1) {
      var sel = T.el('select', {id: 'rt-spot'});
      spots.forEach(function (s) { sel.appendChild(T.el('option', {value: s.strip, selected: s.strip === S.eqOn}, s.name)); });
      sel.addEventListener('change', function () { S.eqOn = sel.value; load(); });
      c.appendChild(T.el('div', {class: 'field'}, T.el('label', {for: 'rt-spot'}, 'Put the fix on'), sel));
      c.appendChild(T.el('p', {class: 'hint'}, 'An output mix that takes the main and feeds only speakers: the fix reaches them and nothing else.'));
    }
    if (r.warning) c.appendChild(T.el('p', {class: 'rt-note'}, r.warning + ' Put the fix on an output mix that feeds only the speakers to keep them out of it.'));
    return c;
  }

  function startSession() {
    var btn = T.$('rt-start');
    if (btn) btn.disabled = true;
    T.api('POST', '/api/room/start', {mic: S.mic, mic_type: S.micType, purpose: S.purpose, eq_on: S.eqOn}).then(function (res) {
      if (!res.ok) { fail(res); if (btn) btn.disabled = false; return; }
      S.cover = false;
      S.knob = KNOB_DEFAULT;
      load();
    });
  }

  // ---- The unit ----

  function light(color, words, id) {
    return T.el('span', {class: 'rt-light', id: id || null}, T.el('i', {class: 'rt-lamp ' + color, 'aria-hidden': 'true'}), T.el('span', null, words));
  }

  function drawUnit(box) {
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

  // ---- The result card ----

  function resultCard(s, c, applied, venue) {
    var name = eqName(s);
    var box = T.el('section', {class: 'rt-result', 'aria-labelledby': 'rt-result-title'});
    var checked = !!(c.check && c.check.length);
    box.appendChild(T.el('h3', {id: 'rt-result-title'},
      !applied ? 'What this room does to the speakers' : (checked ? 'The room with the fix' : 'Fix applied: check it')));
    if (!applied) {
      var pick = T.el('div', {class: 'rt-choices rt-targets', role: 'radiogroup', 'aria-label': 'Target'});
      [['natural', 'Natural (recommended)'], ['flat', 'Flat']].forEach(function (t) {
        pick.appendChild(choice('rt-target', t[0], S.target === t[0], t[1], '', function (val) {
          S.target = val;
          loadCorrection().then(draw);
        }));
      });
      box.appendChild(pick);
    }
    box.appendChild(chart(c, applied));
    if (c.spread_db >= 6) {
      box.appendChild(T.el('p', {class: 'rt-note'}, 'The spots measured quite differently (' + size(c.spread_db) + ' apart on average): the room changes a lot from seat to seat. The fix follows the average.'));
    }
    var eq = c.eq || [];
    if (eq.length) {
      box.appendChild(T.el('p', null, applied ? 'On the ' + name + ' EQ now:' : 'The fix, on the ' + name + ' EQ:'));
      var ul = T.el('ul', {class: 'rt-fix', id: 'rt-fix'});
      eq.forEach(function (b) {
        ul.appendChild(T.el('li', null, T.el('strong', null, (b.gain_db > 0 ? 'Lift ' : 'Cut ') + hz(b.hz) + ' Hz by ' + size(b.gain_db)),
          b.why ? ' ' + b.why : ''));
      });
      box.appendChild(ul);
    } else {
      var reliable = (c.reliable || []).filter(Boolean).length;
      box.appendChild(T.el('p', {id: 'rt-fix'}, reliable * 2 < (c.reliable || []).length
        ? 'The mic didn\'t hear the noise clearly enough to trust. Check the main is on and up, the noise is playing, and the mic\'s gain puts its meter in the green.'
        : 'This room is already even: nothing to fix.'));
    }
    if (!applied && S.mainEq.length) {
      box.appendChild(T.el('p', {class: 'rt-note'}, 'The ' + name + ' EQ has settings already (' + S.mainEq.join(', ') + '): applying replaces them. It\'s one undo.'));
    }
    var buttons = T.el('div', {class: 'rt-buttons'});
    if (!applied && eq.length) {
      buttons.appendChild(T.el('button', {type: 'button', id: 'rt-apply', onclick: function (e) {
        e.currentTarget.disabled = true;
        T.api('POST', '/api/room/apply', {target: S.target}).then(function (res) {
          if (!res.ok) { fail(res); load(); return; }
          T.toast('On the ' + name + ' EQ: press Check it to measure with it on', {action: undoAction()});
          load();
        });
      }}, 'Apply to the ' + name + ' EQ'));
    }
    if (applied) {
      buttons.appendChild(T.el('button', {type: 'button', id: 'rt-save', onclick: function (e) {
        e.currentTarget.disabled = true;
        T.api('POST', '/api/room/save', {target: S.target}).then(function (res) {
          if (!res.ok) { fail(res); load(); return; }
          var where = (res.data.venue && res.data.venue.name) || (venue && venue.name) || 'this venue';
          finishSession('Saved: next time at ' + where + ' it\'s one tap');
        });
      }}, 'Save to ' + (venue ? venue.name : 'the venue') + ' and finish'));
    }
    buttons.appendChild(T.el('button', {type: 'button', class: 'small', id: 'rt-finish-plain', onclick: function () { finishSession(); }}, 'Finish without saving'));
    box.appendChild(buttons);
    box.appendChild(T.el('p', {class: 'hint'}, 'Mostly cuts: peaks come down, broad dips come up 3 dB at most in total, and deep notches are left alone. They\'re the room cancelling itself.'));
    return box;
  }

  var SVG = 'http://www.w3.org/2000/svg';
  function svg(tag, attrs) {
    var n = document.createElementNS(SVG, tag);
    Object.keys(attrs || {}).forEach(function (k) { n.setAttribute(k, String(attrs[k])); });
    return n;
  }

  // The room against the target, 360 by 170 units.
  function chart(c, applied) {
    var W = 360, H = 170, top = 8, bottom = 22, left = 30, right = 6;
    var bands = c.bands || [];
    var checked = !!(c.check && c.check.length);
    var curves = [c.target_db || [], c.measured || [], checked ? c.check : (c.after || [])];
    var lowest = -6, highest = 6;
    curves.forEach(function (k) { k.forEach(function (x) { lowest = Math.min(lowest, x); highest = Math.max(highest, x); }); });
    var lo = Math.floor(Math.max(-18, lowest) / 3) * 3, hi = Math.ceil(Math.min(12, highest) / 3) * 3;
    var n = bands.length;
    var x = function (i) { return left + (n > 1 ? i * (W - left - right) / (n - 1) : 0); };
    var y = function (v) { var t = Math.max(lo, Math.min(hi, v)); return top + (hi - t) * (H - top - bottom) / (hi - lo); };
    var unreliable = (c.reliable || []).some(function (r) { return !r; });
    var drawing = svg('svg', {viewBox: '0 0 ' + W + ' ' + H, class: 'rt-chart', role: 'img', 'aria-labelledby': 'rt-chart-title'});
    var title = svg('title', {id: 'rt-chart-title'});
    title.textContent = 'The room against the target, ' + hz(bands[0] || 0) + ' to ' + hz(bands[n - 1] || 0) + ' Hz';
    drawing.appendChild(title);
    var step = n > 1 ? (W - left - right) / (n - 1) : 0;
    (c.reliable || []).forEach(function (r, i) {
      if (r) return;
      drawing.appendChild(svg('rect', {x: x(i) - step / 2, y: top, width: step, height: H - top - bottom, class: 'rt-shade'}));
    });
    for (var d = lo; d <= hi; d += 3) {
      drawing.appendChild(svg('line', {x1: left, x2: W - right, y1: y(d), y2: y(d), class: d === 0 ? 'rt-grid zero' : 'rt-grid'}));
      if (d % 6 === 0) {
        var t = svg('text', {x: left - 4, y: y(d) + 3, class: 'rt-axis', 'text-anchor': 'end'});
        t.textContent = d > 0 ? '+' + d : (d < 0 ? MINUS + (-d) : '0');
        drawing.appendChild(t);
      }
    }
    bands.forEach(function (f, i) {
      if (!LABELED[f]) return;
      var t = svg('text', {x: x(i), y: H - 6, class: 'rt-axis', 'text-anchor': i === n - 1 ? 'end' : 'middle'});
      t.textContent = LABELED[f];
      drawing.appendChild(t);
    });
    var line = function (values, cls) {
      if (!values || !values.length) return;
      var pts = values.map(function (v, i) { return x(i).toFixed(1) + ',' + y(v).toFixed(1); }).join(' ');
      drawing.appendChild(svg('polyline', {points: pts, class: 'rt-curve ' + cls}));
    };
    line(c.target_db, 'target');
    line(c.measured, 'room');
    line(checked ? c.check : c.after, checked ? 'check' : 'after');
    var legend = T.el('ul', {class: 'rt-legend', id: 'rt-legend'},
      T.el('li', null, T.el('i', {class: 'target', 'aria-hidden': 'true'}), 'target'),
      T.el('li', null, T.el('i', {class: 'room', 'aria-hidden': 'true'}), 'the room'),
      T.el('li', null, T.el('i', {class: checked ? 'check' : 'after', 'aria-hidden': 'true'}), checked ? 'with the fix (measured)' : 'with the fix (expected)'),
      unreliable ? T.el('li', null, T.el('i', {class: 'shade', 'aria-hidden': 'true'}), 'gray: too quiet to trust') : null);
    return T.el('figure', {class: 'rt-figure'}, drawing, legend);
  }

  // ---- Live parts ----

  function paintLive() {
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

  // ---- Actions ----

  function after(res) {
    S.gen++;
    if (!res.ok) { fail(res); return; }
    if (res.data && res.data.session && S.view) S.view.session = res.data.session;
    draw();
  }

  function gain(step) { T.api('POST', '/api/room/gain', {db: step}).then(after); }
  function mainDo(what) { T.api('POST', '/api/room/main', {what: what}).then(after); }

  function noise(on, level) {
    T.api('POST', '/api/room/noise', {on: on, db: level}).then(after);
  }

  function measure() {
    var s = session();
    if (!s) return;
    if (!s.noise_on) { T.toast('Play the noise first: lift the cover and flip NOISE', {bad: true}); return; }
    T.api('POST', '/api/room/measure', {kind: 'position'}).then(function (res) {
      if (!res.ok) { fail(res); return; }
      S.gen++;
      s.busy = 'position';
      s.progress = 0;
      s.sweep = [];
      draw();
    });
  }

  // STOP acts on the press itself; the click that follows a press is the
  // same act, and a click without one is a keyboard's or a screen reader's.
  // Its bar stays put while the unit is drawn again, so that click lands.
  var pressed = false;
  function wireStop() {
    var stop = T.$('rt-stop');
    stop.addEventListener('pointerdown', function (e) {
      if (!e.isPrimary || e.button !== 0) return;
      pressed = true;
      stopNoise();
    });
    stop.addEventListener('click', function () {
      if (pressed) { pressed = false; return; }
      stopNoise();
    });
  }
  function stopNoise() {
    if (S.stopping || Date.now() < S.stopFree || !session()) return;
    S.stopping = true;
    // Sent before anything is drawn: the noise matters more than the page.
    var sent = T.api('POST', '/api/room/stop', {});
    S.gen++;
    var s = session();
    if (s) s.noise_on = false;
    sent.then(function (res) {
      S.stopping = false;
      S.stopFree = Date.now() + STOP_GUARD_MS;
      if (!res.ok) { T.toast('Couldn\'t stop the noise: ' + res.error + '. Mute it on the console.', {bad: true}); load(); return; }
      after(res);
    });
    draw();
  }

  function finishSession(words) {
    T.api('POST', '/api/room/finish', {}).then(function (res) {
      if (!res.ok) { fail(res); return; }
      S.correction = null;
      S.mainEq = [];
      S.cover = false;
      T.toast(words || 'Tuning finished: everything the tuner changed is back as it was');
      load();
    });
  }

  // Asks a question in the page's dialog; resolves true to go ahead. The
  // unit waits for the dialog to close before it is drawn again.
  function ask(title, lines, ok) {
    return T.ask('rt-ask', title, lines, ok).then(function (yes) { draw(); return yes; });
  }

  // ---- Showing and leaving the page ----

  // Nobody is within reach of STOP once the page is gone: the noise goes
  // off with it. keepalive lets the request outlive the page.
  function leave() {
    stopBeat();
    S.shown = false;
    var s = session();
    if (s && s.noise_on) {
      s.noise_on = false;
      try {
        fetch(T.apiPath('/api/room/stop'), {method: 'POST', keepalive: true, credentials: 'same-origin',
          headers: {'Content-Type': 'application/json', 'Accept': 'application/json'}, body: '{}'});
      } catch (e) { /* the watchdog mutes it within 20 s */ }
    }
  }

  function show() {
    S.shown = true;
    S.shape = null;
    load();
  }

  T.roomPage = function () {
    if (!T.$('room-view')) return;
    wireStop();
    window.addEventListener('pagehide', leave);
    window.addEventListener('pageshow', function (e) { if (e.persisted) show(); });
    document.addEventListener('keydown', function (e) {
      if (e.key !== 'Escape' || !session() || document.querySelector('dialog[open]')) return;
      stopNoise();
    });
    show();
  };

  // ---- The band step's room row ----

  T.roomRow = function (box) {
    return T.api('GET', '/api/room').then(function (res) {
      box.textContent = '';
      if (!res.ok) { box.hidden = true; return; }
      var v = res.data, venue = venueOf(v), last = lastTuning(venue);
      var words, button;
      if (v.session) { words = 'Tuning in progress'; button = 'Continue'; }
      else if (last) { words = 'Tuned ' + date(last.at) + ': ' + (last.eq || []).length + ' EQ bands'; button = 'Tune'; }
      else { words = 'Tune the speakers with a mic where the audience sits: about 5 minutes.'; button = 'Tune the room'; }
      box.appendChild(T.el('div', {class: 'card rt-row'},
        T.el('h3', null, venue ? 'The room: ' + venue.name : 'The room (optional)'),
        T.el('p', null, words),
        T.el('a', {class: 'rt-button', href: 'room.html'}, button)));
      box.hidden = false;
    });
  };

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', T.roomPage);
  else T.roomPage();
})(window.Tovanel = window.Tovanel || {});
