// House music from the Mac on the Line check page, under SD card 2's row:
// the row with Set up or Finish, the dialog with the level check
// (GET and POST /api/stage/house/mac), the answer with Undo and "Add the
// fades"; read again every 5 s while shown. Its deck, with the strip's
// level and Fade up and Fade out, is on Show Control (housedeck.js). A 404
// shows nothing.
import * as T from '../kit/index.js';
import * as H from './housecore.js';

var plan = null;
var shown = '';
var locked = false;
var reported = false;  // the Mac app has sent a self-check report
var reads = T.redraws();

var changesWords = H.changesWords;
function dB(v) { return (Math.round(v * 10) / 10).toFixed(1) + ' dB'; }

var missing = H.anyCueMissing;

// A place the words name is a link to it.
function say(text, bad) {
  var box = T.$('hm-result');
  box.textContent = '';
  box.appendChild(T.places(text));
  box.className = bad ? 'result bad' : 'result ok';
}

function othersNames(o) { return Object.keys(o || {}); }

// The level check per main: its level before, an arrow and after.
function levelLines(p) {
  var mains = Object.keys(Object.assign({}, p.before || {}, p.after || {}));
  var heard = mains.filter(function (m) { return (p.before || {})[m] !== undefined || (p.after || {})[m] !== undefined; });
  if (!heard.length) return ['It reaches no main.'];
  return heard.map(function (m) {
    var b = (p.before || {})[m], a = (p.after || {})[m];
    return m + ': ' + (b === undefined ? 'off' : dB(b)) + ' → ' + (a === undefined ? 'off' : dB(a));
  });
}

function setUpLines(p) {
  /** @type {Array<string | Node>} */
  var lines = [];
  if (p.name === 'MAC MUSIC') {
    lines.push(p.usb_words + ' become one stereo input named MAC MUSIC: the Mac’s sound output arrives there.');
    lines.push(p.label + ' is named MAC MUSIC and plays it' + (p.fresh ? ', fader at −10 dB' : '') + '.');
  } else {
    lines.push(p.usb_words + ' stay one stereo input; ' + p.label + ' keeps its name, ' + p.name + '.');
  }
  lines.push('It reaches the mains only: no monitor mix, no boost bus.');
  lines.push('The Mac plays and pauses the music; Tovanel fades it.');
  lines.push(p.level_words || 'Level check');
  levelLines(p).forEach(function (l) { lines.push(l); });
  var others = othersNames(p.others);
  lines.push(others.length ? 'These change level too: ' + others.join(', ') : 'No other channel’s level changes.');
  if (p.can_cues) lines.push(T.el('p', null, T.places('Makes Walk-in music, Band on and Walk-out music on Show Control fade this channel.')));
  (p.warnings || []).forEach(function (w) { lines.push(w); });
  lines.push(changesWords(p.changes.length) + ' on the console, as one step you can undo. Nothing plays until the Mac does.');
  return lines;
}

// The answer with Undo of its journal entry, in the page's result box,
// with what the console left unsure of it beside the words.
function done(entry, words, warning) {
  var box = T.$('hm-result');
  box.textContent = '';
  box.className = 'result ok';
  box.appendChild(T.el('span', null, words));
  var unsure = T.unsure(warning);
  if (unsure) box.appendChild(unsure);
  if (!entry) return;
  box.appendChild(document.createTextNode(' '));
  box.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () {
    T.undoChange(entry).then(function (res) {
      if (!res.ok) { say('Couldn’t undo: ' + res.error, true); return; }
      say('Undone: house music from this Mac');
      load();
    });
  }}, 'Undo'));
}

function apply(p, fades) {
  var reviewed = fades ? {changes: [], token: p.token} : p;
  return T.applyCounted('/api/stage/house/mac', {}, reviewed).then(function (res) {
    if (res.locked) { locked = true; say(res.error, true); draw(plan, true); return; }
    if (res.replan) {
      say('The console changed since you looked: check the set-up again.', true);
      draw(res.replan, true);
      return;
    }
    if (!res.ok) { say(res.error, true); return; }
    var d = res.data;
    if (d.cues_error) {
      say('House music from this Mac is set up, but the cues weren’t added: ' + d.cues_error, true);
    } else if (fades) {
      say('Walk-in music, Band on and Walk-out music fade the Mac’s music');
    } else {
      var others = othersNames(d.others);
      var words = 'House music from this Mac is set up. ' + ((d.plan && d.plan.level_words) || 'Level check done') +
        (others.length ? '; also ' + others.join(', ') : ', and nothing else moved') + '.';
      done(d.entry, words, d.warning);
    }
    if (d.setting_error) say(T.$('hm-result').textContent + ' ' + d.setting_error, true);
    load();
  });
}

function setUp(p) {
  T.ask('hmm-ask', 'Set up house music from this Mac', setUpLines(p), p.fresh ? 'Set up' : 'Finish').then(function (yes) {
    if (yes) apply(p, false);
  });
}

function rowText(p) {
  if (p.ready) {
    return 'Set up on ' + p.label + ' (' + p.name + '): the Mac’s music on ' + p.usb_words +
      ' plays through it to the mains only.' + (missing(p) && p.can_cues ? '' : ' Walk-in music, Band on and Walk-out music fade it.');
  }
  if (p.fresh) {
    return 'Play music from the Mac running Tovanel (Spotify, Music) into the WING over USB, through its own channel to ' +
      'the mains only.';
  }
  return p.label + ' needs ' + changesWords(p.changes.length) + ' to finish setting up house music from this Mac.';
}

// Fades only: the cues stored for the strip, nothing changed on the console.
function addFades() { apply(plan, true); }

function draw(p, force) {
  var key = JSON.stringify([p.ready, p.fresh, p.strip, p.cues, (p.changes || []).length, locked, reported, p.error]);
  if (!force && key === shown) return;
  shown = key;
  plan = p;
  var box = T.$('hmm');
  box.hidden = !!p.error || !(p.house_from_mac || !p.fresh || reported);
  if (box.hidden) return;
  T.$('hm').hidden = false;
  var row = T.$('hmm-row');
  reads.draw([row], function () {
    row.textContent = '';
    row.appendChild(T.el('p', {id: 'hmm-words'}, rowText(p)));
    (p.warnings || []).forEach(function (w) { row.appendChild(T.el('p', {class: 'hint'}, w)); });
    if (locked) return;
    if (!p.ready) {
      row.appendChild(T.el('button', {type: 'button', id: 'hmm-setup', onclick: function () { setUp(plan); }},
        p.fresh ? 'Set up' : 'Finish'));
    } else if (missing(p) && p.can_cues) {
      row.appendChild(T.el('button', {type: 'button', id: 'hmm-fades', onclick: addFades}, 'Add the fades'));
    }
  });
}

function load() {
  return reads.read(function () {
    return Promise.all([T.api('GET', '/api/stage/house/mac'), T.api('GET', '/api/show'), T.api('GET', '/api/mac')]);
  }).then(function (got) {
    if (!got) return;
    var res = got[0];
    if (got[1].ok && got[1].data) locked = !!got[1].data.on;
    reported = !!(got[2].ok && got[2].data && got[2].data.report);
    if (res.status === 404) { T.$('hmm').hidden = true; return; }
    draw(res.ok ? res.data : {error: res.error});
  });
}

export function start() {
  if (!T.$('hmm')) return;
  load();
  T.whileShown(load, 5000);
}

start();
