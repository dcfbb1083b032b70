// The Stage page: who is on stage with their inputs and how each channel
// stands on the console (GET /api/stage), and one channel's card with its
// tips (GET /api/stage/channel). The page reads again when the console
// changes. Each input channel's level moves live (GET
// /api/stage/meters/stream): a bar with its peak, a signal and a clip light.
import * as T from '../kit/index.js';
import * as unplugMod from '../devices/unplug.js';

var db = T.levelWords;

function mains(at) {
  var keys = Object.keys(at || {});
  if (!keys.length) return 'not heard';
  return keys.map(function (k) { return k + ' ' + db(at[k]); }).join(', ');
}

function row(who, input) {
  var channel;
  if (!input.channel) channel = 'no channel';
  else if (input.missing) channel = 'channel ' + input.channel + ' (not on the console)';
  else {
    var shown = input.channel + ' · ' + (input.label || '');
    channel = T.el('button', {type: 'button', class: 'open-link', 'aria-label': 'Open channel ' + shown,
      onclick: function (ev) { openCard(input.path, ev.currentTarget); }}, shown);
  }
  // Through the element's style object: the page's policy refuses style attributes.
  var swatch = T.el('span', {class: 'swatch', 'aria-hidden': 'true'});
  if (input.color_hex) swatch.style.backgroundColor = input.color_hex;
  // The column's name before each cell stands for the header a phone's
  // stacked row hides.
  return T.el('tr', {'data-path': input.path || ''},
    T.el('td', {class: 'name', 'data-label': 'Who'}, who),
    T.el('td', {class: 'name', 'data-label': 'Input'}, swatch, ' ', input.name, input.wireless ? ' (wireless)' : ''),
    T.el('td', {'data-label': 'Channel'}, channel),
    T.el('td', {class: 'level', 'data-label': 'Level', 'data-ch': String(meterChannel(input) || '')}),
    T.el('td', {'data-label': 'Fader'}, input.path && !input.missing ? (input.muted ? 'muted' : db(input.fader_db)) : ''),
    T.el('td', {'data-label': 'At the mains'}, input.path && !input.missing ? mains(input.at_mains) : ''),
    T.el('td', {class: 'problems', 'data-label': 'Problems'}, input.problems ? String(input.problems) : ''));
}

// The input channel (1 to 40) the meters carry for an input, or 0.
function meterChannel(input) {
  var m = /^\/ch\/(\d+)$/.exec(input.path || '');
  var n = m && !input.missing ? Number(m[1]) : 0;
  return n >= 1 && n <= 40 ? n : 0;
}

function level(cell, v) {
  cell.textContent = '';
  if (!v) return;
  var bar = T.el('meter', {min: '-60', max: '0', low: '-18', high: '-6', optimum: '-30',
    'aria-label': 'Level of channel ' + cell.getAttribute('data-ch')});
  bar.value = Math.max(-60, Math.min(0, v[0]));
  var signal = T.el('span', {class: 'light signal', title: 'Signal'}, '●');
  signal.hidden = !(v[3] & 1);
  var clip = T.el('span', {class: 'light clip', title: 'Clip'}, 'CLIP');
  clip.hidden = !(v[3] & 2);
  cell.appendChild(bar);
  cell.appendChild(T.el('span', {class: 'peak'}, ' peak ' + db(v[2]) + ' '));
  cell.appendChild(signal);
  cell.appendChild(clip);
}

var meters = null;
var meterList = '';

function showMeters(frame) {
  var cells = document.querySelectorAll('#inputs td.level[data-ch]');
  var note = T.$('meters-note');
  note.hidden = frame.live;
  if (!frame.live) note.textContent = frame.reason ? 'Meters: ' + frame.reason : 'Meters: no levels from the console';
  Array.prototype.forEach.call(cells, function (cell) {
    level(cell, frame.live ? frame.ch[cell.getAttribute('data-ch')] : null);
  });
}

// One stream for the channels on the page; a new one when they change.
function watchMeters(view) {
  if (!window.EventSource) return;
  var chans = [];
  var all = view.musicians.slice();
  if (view.playback) all.push(view.playback);
  all.forEach(function (m) {
    m.inputs.forEach(function (input) {
      var n = meterChannel(input);
      if (n && chans.indexOf(n) < 0) chans.push(n);
    });
  });
  var list = chans.join(',');
  if (meters && list === meterList) return;
  if (meters) meters.close();
  meters = null;
  meterList = list;
  if (!list) return;
  meters = T.eventStream(T.apiPath('/api/stage/meters/stream?ch=' + list));
  meters.addEventListener('meters', function (e) { showMeters(JSON.parse(e.data)); });
}

function show(view) {
  T.setText('band', view.band);
  var people = view.musicians.filter(function (m) { return !m.nobody; });
  T.setText('people', String(people.length));
  var bits = [];
  if (view.venue) bits.push('At ' + view.venue);
  var mainNames = Object.keys(view.mains).map(function (k) { return view.mains[k]; });
  bits.push(mainNames.length ? 'Mains: ' + mainNames.join(', ') : 'No main in use');
  if (view.lead) bits.push('Lead: ' + view.lead);
  T.setText('where', bits.join(' · '));
  T.$('reading').hidden = !view.reading;
  var fresh = [];
  var all = view.musicians.slice();
  if (view.playback) all.push(view.playback);
  all.forEach(function (m) {
    var who = m.nobody ? 'No one' : m.name;
    m.inputs.forEach(function (input) { fresh.push(row(who, input)); });
  });
  keepRows(document.querySelector('#inputs tbody'), fresh);
}

// Puts the fresh rows in place while leaving every cell that reads the
// same untouched. The view comes again on each console change, which may
// be several times a second: replacing a channel's button between the
// press and the release of a click loses the click, and the level cells
// keep their bars until the next meter frame.
function keepRows(body, fresh) {
  fresh.forEach(function (tr, i) {
    var old = body.rows[i];
    if (!old) { body.appendChild(tr); return; }
    if (old.getAttribute('data-path') !== tr.getAttribute('data-path') || old.cells.length !== tr.cells.length) {
      body.replaceChild(tr, old);
      return;
    }
    Array.prototype.slice.call(tr.cells).forEach(function (cell, j) {
      var was = old.cells[j];
      var same = cell.classList.contains('level')
        ? was.getAttribute('data-ch') === cell.getAttribute('data-ch')
        : was.isEqualNode(cell);
      if (!same) old.replaceChild(cell, was);
    });
  });
  while (body.rows.length > fresh.length) body.removeChild(body.rows[body.rows.length - 1]);
}

var cardPath = '';

function fact(list, name, value) {
  list.appendChild(T.el('dt', null, name));
  list.appendChild(T.el('dd', null, value));
}

function showCard(c) {
  T.setText('card-title', c.label + ' (' + c.path + ')');
  T.setText('card-who', c.musician ? c.musician + ': ' + (c.name || '') : 'Not in the band file');
  var facts = T.$('card-facts');
  facts.textContent = '';
  fact(facts, 'Fader', c.muted ? 'muted' : db(c.fader_db));
  fact(facts, 'At the mains', mains(c.at_mains));
  if (c.gain_db !== undefined) fact(facts, 'Preamp', db(c.gain_db));
  fact(facts, 'Low cut', c.low_cut ? Math.round(c.low_cut_hz) + ' Hz' : 'off');
  (c.bands || []).forEach(function (b) { fact(facts, b.label, db(b.gain_db) + ' at ' + Math.round(b.freq_hz) + ' Hz'); });
  fact(facts, 'Compressor', c.compressor ? (c.dynamics || 'on') : 'off');
  var tips = T.$('tips');
  tips.textContent = '';
  c.tips.forEach(function (t) {
    tips.appendChild(T.el('li', {class: 'tip ' + t.kind}, T.el('strong', null, t.title), ' ', t.why));
  });
  T.$('no-tips').hidden = c.tips.length > 0;
  T.$('card').hidden = false;
}

// The solo switch: whether the channel's solo goes through the boost bus
// now is what a preview of switching it on says (nothing to change: it
// does); a channel that can't take a solo says why instead.
var soloPath = '';

function soloState(path) {
  soloPath = path;
  // A phone whose gate refuses the switch isn't shown it: nothing to ask.
  if (T.$('card-solo-box').classList.contains('call-refused')) return;
  T.api('POST', '/api/stage/solo?preview=1', {path: path, on: true}).then(function (res) {
    if (soloPath !== path) return;
    var box = T.$('card-solo-box');
    if (!res.ok) {
      box.hidden = true;
      T.setText('card-solo-words', res.error);
      return;
    }
    T.$('card-solo').checked = !!res.data.unchanged;
    box.hidden = false;
    T.setText('card-solo-words', res.data.unchanged ? 'Its solo goes through the boost bus.'
      : 'Switched on, its solo is lifted through the boost bus' + (res.data.impact ? ': ' + mains(res.data.impact) + ' at the mains.' : '.'));
  });
}

function soloDone(entry) {
  var words = T.$('card-solo-words');
  words.textContent = '';
  words.appendChild(T.el('span', null, entry.reason + ' '));
  words.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () {
    T.undoChange(entry).then(function (res) {
      if (!res.ok) { T.notice('Couldn’t undo: ' + res.error); return; }
      T.notice(null);
      soloState(soloPath);
      load();
    });
  }}, 'Undo'));
}

T.$('card-solo').addEventListener('change', function (ev) {
  var on = ev.target.checked;
  T.api('POST', '/api/stage/solo', {path: soloPath, on: on}).then(function (res) {
    if (!res.ok) { ev.target.checked = !on; T.notice(res.error); return; }
    T.notice(null);
    if (res.data.entry) soloDone(res.data.entry);
    if (res.data.channel) showCard(res.data.channel);
  });
});

// opener: the button a person opened it with; the card then comes into
// view with the focus on its title, and Close goes back to that button.
// A read again after a console change leaves the page where it is.
var opener = null;

function openCard(path, from) {
  if (path !== soloPath) soloState(path);
  cardPath = path;
  if (from) opener = from;
  return T.api('GET', '/api/stage/channel?path=' + encodeURIComponent(path)).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    showCard(res.data);
    if (!from) return;
    var card = T.$('card');
    card.scrollIntoView({block: 'start'});
    T.$('card-title').focus({preventScroll: true});
  });
}

T.$('card-close').addEventListener('click', function () {
  T.$('card').hidden = true;
  cardPath = '';
  var back = opener && document.body.contains(opener) ? opener :
    document.querySelector('tr[data-path="' + CSS.escape(soloPath) + '"] button');
  opener = null;
  if (back) back.focus();
});

function load() {
  return T.api('GET', '/api/stage').then(function (res) {
    if (!res.ok) {
      var none = res.data && res.data.no_band;
      T.$('no-band').hidden = !none;
      if (none) T.setText('no-band', res.error);
      else T.notice(res.error);
      T.offerFirstRead(T.$('first-read'));
      return;
    }
    T.$('no-band').hidden = true;
    show(res.data);
    watchMeters(res.data);
    if (cardPath) return openCard(cardPath);
  });
}

// The stage plot as a PDF (POST /api/stage/print): the paper chosen stays
// while the page is open; the answer's headers say where the plot is online.
var paper = 'letter';

function fileName(cd) {
  var m = /filename\*=utf-8''([^;]+)/i.exec(cd || '');
  if (m) return decodeURIComponent(m[1]);
  m = /filename="([^"]*)"/.exec(cd || '');
  return m ? m[1] : 'stage plot.pdf';
}

function printPlot() {
  var said = T.$('printed');
  T.fetch(T.apiPath('/api/stage/print'), {method: 'POST', credentials: 'same-origin',
    headers: {'Content-Type': 'application/json', 'Accept': 'application/pdf, application/json'},
    body: JSON.stringify({paper: paper})}).then(function (res) {
    if (!res.ok) {
      return res.json().then(function (d) { return d.error || res.statusText; }, function () { return res.statusText; })
        .then(function (why) { T.notice('Couldn\'t print: ' + why); });
    }
    var name = fileName(res.headers.get('Content-Disposition'));
    var line = res.headers.get('X-Plot-Published') === 'yes'
      ? 'Downloaded. The latest version is at ' + (res.headers.get('X-Plot-URL') || '')
      : (res.headers.get('X-Plot-Note') ? 'Downloaded. ' + res.headers.get('X-Plot-Note') : 'It isn\'t online.');
    return res.blob().then(function (blob) {
      T.saveBlob(blob, name, 60000);
      said.textContent = line;
      said.hidden = false;
    });
  }, function (err) { T.notice('Couldn\'t print: ' + err.message); });
}

var dialog = T.$('print-dialog');
T.$('print-open').addEventListener('click', function () {
  var choice = dialog.querySelector('input[name="paper"][value="' + paper + '"]');
  if (choice) choice.checked = true;
  T.openDialog(dialog);
});
T.$('print-cancel').addEventListener('click', function () { T.closeDialog(dialog); });
T.$('print-form').addEventListener('submit', function () {
  var picked = dialog.querySelector('input[name="paper"]:checked');
  if (picked) paper = picked.value;
  printPlot();
});

// A box unplugged or back (unplug.js): its event listed here, and the
// view drawn again with the console as it is now.
window.addEventListener('tovanel:devices', function (/** @type {CustomEvent} */ ev) {
  if (unplugMod.unplug) unplugMod.unplug.listInto(T.$('unplug-events'), ev.detail.events, ev.detail.live);
  if (ev.detail.redraw) load();
});

// The console's change events ask for a fresh view.
if (window.EventSource) {
  var events = T.eventStream(T.apiPath('/api/events'));
  var pending = null;
  events.addEventListener('console', function () {
    if (pending) return;
    pending = setTimeout(function () { pending = null; load(); }, 250);
  });
}
load();
