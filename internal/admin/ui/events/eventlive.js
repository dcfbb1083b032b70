// The Live page of the events edition: every mic muted under a cover and
// put back, the music under speech and the talk-over settings, each speech
// mic opened or closed with its meter, its trim a decibel at a time from
// the soundcheck and its feedback guard, and the panel's auto-mix. The
// meters follow the console's for the speech mics' channels while the page
// is shown. It draws the live view the prompt
// bar reads (evbar.js), only when something it shows changed, so a key
// being pressed stays put. Every action goes one at a time. Names come
// from the setup and the console: every one goes in as text.
import * as T from '../kit/index.js';
import {evMeterShare, evMeterWord} from './evcore.js';

var DEPTHS = [-6, -9, -12, -15, -18, -24];

var view = null, shown = '', busy = false, coverOpen = false;
// The meter stream, the channels it carries, and its last frame (null
// before the first one comes).
var meterSrc = null, meterList = '', meterFrame = null;

function list(v) { return Array.isArray(v) ? v : []; }

/**
 * A trim offset in whole dB: "0 dB", "+3 dB", "−3 dB" (the minus sign).
 * @param {number} db
 */
export function evTrimWords(db) {
  var n = Math.round(Math.abs(db)) * (db < 0 ? -1 : 1);
  if (n === 0) return '0 dB';
  return (n > 0 ? '+' : '\u2212') + Math.abs(n) + ' dB';
}

function said(text, bad, entry, warning) {
  T.said('el-result', text, bad, entry, load, warning);
  T.$('el-result').hidden = !text;
}

// One action: its answer said, an Undo when an entry came back, and the
// view read again.
function act(path, body, words) {
  if (busy) return Promise.resolve();
  busy = true;
  return T.api('POST', path, body).then(function (res) {
    if (!res.ok) {
      said('Couldn\u2019t do it: ' + res.error, true);
    } else {
      var plan = res.data.plan || {};
      if (res.data.entry === null && list(plan.notes).length && !list(plan.changes).length) {
        said(plan.notes[0], true);
      } else if (res.data.entry === null && !list(plan.changes).length) {
        // The console holds all of it already: nothing went to it.
        said('Nothing sent: the console is that way already');
      } else {
        said(words, false, res.data.entry || null, res.data.warning);
      }
    }
  }).finally(function () {
    busy = false;
    shown = '';
    return load();
  });
}

function drawMute(v) {
  var mics = Number(v.mics) || 0;
  var keys = T.$('el-mute-keys');
  keys.textContent = '';
  var state = T.$('el-mute-state');
  if (v.muted_all) {
    state.className = 'el-state bad';
    state.textContent = 'Every mic is muted';
    T.$('el-mute-hint').textContent = '';
    var un = T.el('button', {type: 'button', id: 'el-unmute', class: 'primary'}, 'Unmute the mics');
    un.addEventListener('click', function () { act('/api/event/muteall', {on: false}, 'The mics are back as they were'); });
    keys.appendChild(un);
    return;
  }
  state.className = 'el-state ok';
  state.textContent = 'The mics are as they were set';
  T.$('el-mute-hint').textContent = mics ? mics + ' mic' + (mics === 1 ? '' : 's') + ': speech and music. One tap puts them back.'
    : 'No mics in the setup.';
  var cover = T.el('button', {type: 'button', id: 'el-cover', 'aria-expanded': String(coverOpen)}, coverOpen ? 'Close the cover' : 'Lift the cover');
  cover.addEventListener('click', function () { coverOpen = !coverOpen; drawMute(view); });
  var mute = T.el('button', {type: 'button', id: 'el-muteall', class: 'danger'}, 'Mute all mics');
  mute.disabled = !coverOpen || !mics;
  mute.addEventListener('click', function () {
    coverOpen = false;
    act('/api/event/muteall', {on: true}, 'Every mic is muted');
  });
  keys.append(cover, mute);
}

function drawMusic(v) {
  var s = v.settings || {}, depth = Number(s.duck_db) || -12, ducking = !!v.ducking;
  var talk = T.$('el-talkover');
  talk.checked = !!s.talk_over;
  var sel = T.$('el-depth');
  sel.textContent = '';
  var depths = DEPTHS.indexOf(depth) >= 0 ? DEPTHS : DEPTHS.concat([depth]).sort(function (a, b) { return b - a; });
  depths.forEach(function (d) { sel.appendChild(T.el('option', {value: String(d)}, evTrimWords(d))); });
  sel.value = String(depth);
  var state = T.$('el-music-state');
  state.className = 'el-state ' + (ducking ? 'warn' : 'ok');
  state.textContent = ducking ? 'Music ' + depth + ' dB down' : 'Music at its level';
  T.$('el-music-hint').textContent = s.talk_over ? 'Opening a speech mic lowers the music; closing the last one brings it back.'
    : 'Off: the music stays where it is when a mic opens.';
  var music = list(v.music);
  T.$('el-music-list').textContent = music.length ? 'Music and program: ' + music.map(function (m) { return m.label; }).join(', ')
    : 'No music or program in the setup.';
  var key = T.$('el-music-key');
  key.textContent = ducking ? 'Bring the music back' : 'Lower the music';
  // Offered only where it would change something: a lock keeps every line
  // where it is, or every line is silent already, its fader all the way
  // down or its channel muted at the desk (as silent as a fader down).
  var locked = music.filter(function (m) { return m.locked; });
  var muted = music.filter(function (m) { return m.open === false; });
  var down = function (m) { return typeof m.fader_db === 'number' && m.fader_db <= -144; };
  var why = '';
  if (music.length && locked.length === music.length) {
    why = (music.length === 1 ? music[0].label + ' is locked: unlock it' : 'Every music line is locked (' +
      music.map(function (m) { return m.label; }).join(', ') + '): unlock them') + ' on the Back Panel to ' +
      (ducking ? 'bring the music back.' : 'lower the music.');
  } else if (!ducking && music.length && muted.length === music.length) {
    why = music.length === 1 ? music[0].label + ' is muted at the desk: unmute it to lower the music under speech.'
      : 'Every music line is muted at the desk (' + music.map(function (m) { return m.label; }).join(', ') +
        '): unmute one to lower the music under speech.';
  } else if (!ducking && music.length && music.every(down)) {
    why = 'The music is all the way down already: bring a music fader up to lower it under speech.';
  } else if (!ducking && music.length && music.every(function (m) { return m.open === false || down(m); })) {
    why = 'The music is muted or all the way down already: unmute a music line or bring its fader up to lower it under speech.';
  }
  var whyBox = T.$('el-music-why');
  whyBox.textContent = why;
  whyBox.hidden = !why;
  key.disabled = !music.length || !!why;
  key.onclick = function () {
    act('/api/event/music', {down: !ducking}, ducking ? 'The music is back up' : 'The music is ' + depth + ' dB down');
  };
}

function saveSettings(talk, depth) {
  var wasDown = view && view.ducking;
  T.api('POST', '/api/event/settings', {duck_db: depth, talk_over: talk}).then(function (res) {
    if (!res.ok) { said('Couldn\u2019t do it: ' + res.error, true); return; }
    said(wasDown ? 'Set: bring the music back and lower it again to use it' : 'The music will go ' + depth + ' dB down');
    shown = '';
    load();
  });
}

function drawMics(v) {
  var ul = T.$('el-mics');
  ul.textContent = '';
  var speech = list(v.speech), max = Number(v.trim_max) || 6;
  T.$('el-speech-none').hidden = speech.length > 0;
  speech.forEach(function (m, i) {
    var open = T.el('button', {type: 'button', id: 'el-open-' + i, class: m.open ? 'primary' : null,
      'aria-label': (m.open ? 'Open: tap to close ' : 'Closed: tap to open ') + m.label}, m.open ? 'Open' : 'Closed');
    open.addEventListener('click', function () {
      act('/api/event/mic', {path: m.path, open: !m.open}, (m.open ? 'Closed: ' : 'Open: ') + m.label);
    });
    var row = T.el('div', {class: 'el-mic-row'},
      T.el('div', {class: 'el-mic-name'}, T.el('strong', null, m.who || m.label),
        T.el('div', {class: 'hint'}, (m.word || 'mic') + ' \u00b7 channel ' + m.channel)),
      open);
    var li = T.el('li', {'data-path': m.path}, row);
    var ch = micChannel(m);
    li.appendChild(T.el('div', {class: 'el-meter', 'data-ch': ch ? String(ch) : null},
      T.el('meter', {min: '0', max: '1', value: '0', id: 'el-meter-' + i, 'aria-label': 'Meter of ' + m.label}),
      T.el('span', {class: 'el-meter-word', id: 'el-meter-word-' + i}, 'no meters')));
    if (typeof m.trim_db === 'number') {
      var off = Math.round(m.trim_db);
      var minus = T.el('button', {type: 'button', class: 'small', id: 'el-trim-down-' + i, 'aria-label': 'Trim ' + m.label + ' down 1 dB'}, '\u2212');
      var plus = T.el('button', {type: 'button', class: 'small', id: 'el-trim-up-' + i, 'aria-label': 'Trim ' + m.label + ' up 1 dB'}, '+');
      var at = T.el('button', {type: 'button', class: 'small quiet', id: 'el-trim-at-' + i,
        'aria-label': evTrimWords(off) + (off ? ', tap for the soundcheck level: ' : ', the soundcheck level: ') + m.label}, evTrimWords(off));
      minus.disabled = off <= -max;
      plus.disabled = off >= max;
      at.disabled = off === 0;
      minus.addEventListener('click', function () { act('/api/event/trim', {path: m.path, step: -1}, m.label + ' ' + evTrimWords(off - 1)); });
      plus.addEventListener('click', function () { act('/api/event/trim', {path: m.path, step: 1}, m.label + ' ' + evTrimWords(off + 1)); });
      at.addEventListener('click', function () { act('/api/event/trim', {path: m.path, reset: true}, m.label + ' at its soundcheck level'); });
      li.appendChild(T.el('div', {class: 'el-trim', role: 'group', 'aria-label': 'Level of ' + m.label}, 'Level', minus, at, plus));
    }
    if (v.guard && typeof m.guard === 'boolean') li.appendChild(guardSwitch(m, i));
    ul.appendChild(li);
  });
  paintMeters();
}

// A mic's feedback guard: its watch on the channel switched at once; a
// refusal puts the switch back.
function guardSwitch(m, i) {
  var box = T.el('input', {type: 'checkbox', role: 'switch', id: 'el-guard-' + i});
  box.checked = m.guard;
  var hint = T.el('span', {class: 'hint', id: 'el-guard-hint-' + i}, m.guard ? 'Cuts a ring before the room hears it' : 'Off for this mic');
  box.setAttribute('aria-describedby', hint.id);
  box.addEventListener('change', function () {
    if (busy) { box.checked = !box.checked; return; }
    var on = box.checked;
    busy = true;
    T.api('POST', '/api/event/guard', {path: m.path, on: on}).then(function (res) {
      if (!res.ok) {
        box.checked = !on;
        said('Couldn\u2019t change it: ' + res.error, true);
        return;
      }
      said(m.label + ': feedback guard ' + (on ? 'on' : 'off'));
    }).finally(function () {
      busy = false;
      shown = '';
      return load();
    });
  });
  return T.el('div', {class: 'el-guard'}, T.el('label', {class: 'el-switch'}, box, ' Feedback guard'), hint);
}

// The console channel (1 to 40) of a speech mic, or 0.
function micChannel(m) {
  var n = Number(m.channel);
  return n >= 1 && n <= 40 && /^\/ch\/\d+$/.test(m.path || '') ? n : 0;
}

// Each mic's bar and word from the last frame, without drawing the rows
// again.
function paintMeters() {
  var live = !!(meterFrame && meterFrame.live);
  T.$('el-speech-hint').textContent = live ? 'The meters say how each mic sounds: too quiet, good or too loud.'
    : 'The meters aren\u2019t coming in from the WING yet.';
  Array.prototype.forEach.call(document.querySelectorAll('#el-mics .el-meter'), function (box) {
    var ch = box.getAttribute('data-ch');
    var level = live && ch && meterFrame.ch ? meterFrame.ch[ch] : null;
    var word = evMeterWord(level, live);
    box.querySelector('meter').value = level ? evMeterShare(level[0]) : 0;
    var w = box.querySelector('.el-meter-word');
    if (w.textContent !== word) w.textContent = word;
    box.setAttribute('data-word', word);
  });
}

function stopMeters() {
  if (meterSrc) meterSrc.close();
  meterSrc = null;
  meterList = '';
  meterFrame = null;
}

// One stream for the speech mics' channels while the page is shown; a new
// one when they change.
function watchMeters(v) {
  var chans = [];
  list(v && v.speech).forEach(function (m) {
    var n = micChannel(m);
    if (n && chans.indexOf(n) < 0) chans.push(n);
  });
  var want = document.hidden || typeof EventSource === 'undefined' ? '' : chans.join(',');
  if (want === meterList && (meterSrc || !want)) return;
  stopMeters();
  paintMeters();
  if (!want) return;
  meterList = want;
  meterSrc = T.eventStream(T.apiPath('/api/stage/meters/stream?ch=' + want));
  meterSrc.addEventListener('meters', function (e) {
    try { meterFrame = JSON.parse(/** @type {MessageEvent} */ (e).data); } catch (err) { return; }
    paintMeters();
  });
  // A stream that broke shows no old levels while it reconnects.
  meterSrc.addEventListener('error', function () {
    meterFrame = null;
    paintMeters();
  });
}

function drawPanel(v) {
  var panel = list(v.panel);
  T.$('el-panel').hidden = !panel.length;
  if (!panel.length) return;
  var on = !!(v.live && v.live.automix);
  var state = T.$('el-panel-state');
  state.className = 'el-state ' + (on ? 'ok' : '');
  state.textContent = on ? 'Auto-mix on' : 'Auto-mix off';
  T.$('el-panel-people').textContent = panel.length + ' panel mic' + (panel.length === 1 ? '' : 's') + ': ' +
    panel.map(function (m) { return m.who || m.label; }).join(', ');
  var key = T.$('el-panel-key');
  key.textContent = on ? 'Turn auto-mix off' : 'Turn on auto-mix';
  key.onclick = function () {
    T.api('POST', '/api/event/automix', {on: !on, preview: true}).then(function (res) {
      if (!res.ok) { said('Couldn\u2019t do it: ' + res.error, true); return; }
      var plan = res.data.plan || {};
      var lines = [on ? 'The panel\u2019s mics go back to plain channels.'
        : 'Only the panelist talking stays up: the others come down, so the room hears one voice at a time. It uses the WING\u2019s own auto-mixer.']
        .concat(list(plan.lines), list(plan.notes), ['One Undo takes it back.']);
      T.ask('el-automix', on ? 'Auto-mix off?' : 'Auto-mix the panel?', lines, on ? 'Turn it off' : 'Turn it on').then(function (yes) {
        if (yes) act('/api/event/automix', {on: !on}, on ? 'Auto-mix off' : 'Auto-mix on');
      });
    });
  };
}

function draw(v) {
  var text = JSON.stringify(Object.assign({}, v, {now: '', time: '', due: null, next: null, current: null, event: null}));
  if (text === shown) return;
  shown = text;
  view = v;
  var none = T.$('el-none'), cards = T.$('el-cards');
  if (!list(v.speech).length && !list(v.music).length) {
    T.$('el-none-title').textContent = 'No setup on stage yet';
    T.$('el-none-text').textContent = 'Choose the event\u2019s setup (a wedding, a conference, a gala) and its mics appear here.';
    T.$('el-none-link').hidden = false;
    none.hidden = false;
    cards.hidden = true;
    watchMeters(v);
    return;
  }
  none.hidden = true;
  cards.hidden = false;
  drawMute(v);
  drawMusic(v);
  drawMics(v);
  drawPanel(v);
  watchMeters(v);
}

function load() {
  return T.api('GET', '/api/event/live').then(function (res) {
    if (!res.ok) {
      T.$('el-none-title').textContent = 'Live isn\u2019t available';
      T.$('el-none-text').textContent = '';
      T.$('el-none-text').appendChild(T.places('Tovanel can\u2019t reach the room\u2019s plan. Check the Back Panel.'));
      T.$('el-none').hidden = false;
      T.$('el-cards').hidden = true;
      return;
    }
    draw(res.data);
  });
}

T.$('el-talkover').addEventListener('change', function () {
  saveSettings(T.$('el-talkover').checked, Number(T.$('el-depth').value));
});
T.$('el-depth').addEventListener('change', function () {
  saveSettings(T.$('el-talkover').checked, Number(T.$('el-depth').value));
});
// The prompt bar reads the view every few seconds; the page draws each.
document.addEventListener('eventlive', function (e) { draw(/** @type {CustomEvent} */ (e).detail); });
// The meters stop while another page or tab is shown.
document.addEventListener('visibilitychange', function () { watchMeters(view); });
window.addEventListener('pagehide', stopMeters);
window.addEventListener('pageshow', function () { watchMeters(view); });
load();
