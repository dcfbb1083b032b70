// House music from SD card 2 on the Line check page: the row that says
// whether it is set up, with Set up or Finish and the dialog that reviews
// the plan (GET and POST /api/stage/house) and "Add the fades" for the three
// cues (POST /api/stage/house/cues), read again every 3 s while shown. Its
// deck, to play the card, is on Show Control (housedeck.js). A 404 (no
// WING-LIVE card, or no stage service) shows nothing; no strip free for it
// leads to the Band page.
import * as T from '../kit/index.js';
import * as H from './housecore.js';

var plan = null;      // the last plan shown
var shown = '';       // the plan as last drawn, to draw only what changed
var locked = false;   // the rack is locked: no set-up buttons
var reads = T.redraws();

var changesWords = H.changesWords;

// A place the words name is a link to it.
function say(text, bad) {
  var box = T.$('hm-result');
  box.textContent = '';
  box.appendChild(T.places(text));
  box.className = bad ? 'result bad' : 'result ok';
}

function addFades() {
  T.api('POST', '/api/stage/house/cues', {}).then(function (res) {
    if (res.ok) say('Walk-in music, Band on and Walk-out music are on Show Control');
    else say('The cues weren’t added: ' + res.error, true);
    load();
  });
}

function setUpLines(p) {
  /** @type {Array<string | Node>} */
  var lines = [
    'SD card 2 becomes its own card (card inputs 33–64); card 1 keeps the band.',
    'Card inputs 33–34 become one stereo input named HOUSE.',
    p.label + ' is named HOUSE and plays it' + (p.fresh ? ', fader at −10 dB' : '') + '.',
    'It reaches the mains only: no monitor mix, no boost bus.',
    'The card’s input switching leaves it alone.',
  ];
  if (p.can_cues) {
    lines.push(T.el('p', null, T.places('Adds three cues to Show Control: Walk-in music (play and fade up), Band on ' +
      '(fade out over 4 s, then stop) and Walk-out music.')));
  }
  (p.warnings || []).forEach(function (w) { lines.push(w); });
  lines.push(changesWords(p.changes.length) + ' on the console, as one step you can undo. Nothing plays until card 2 does.');
  return lines;
}

function setUp(p) {
  T.ask('hm-ask', 'Set up house music', setUpLines(p), p.fresh ? 'Set up house music' : 'Finish setting up').then(function (yes) {
    if (!yes) return;
    T.applyCounted('/api/stage/house', {}, p).then(function (res) {
      if (res.locked) { locked = true; say(res.error, true); draw(plan, true); return; }
      if (res.replan) {
        say('The console changed since you looked: check the set-up again.', true);
        draw(res.replan, true);
        return;
      }
      if (!res.ok) { say(res.error, true); return; }
      var d = res.data;
      var words = d.cues_error ? 'House music is set up, but the cues weren’t added: ' + d.cues_error
        : d.plan && d.plan.can_cues ? 'House music is set up: the cues are on Show Control' : 'House music is set up';
      // Set up even when the console didn't confirm it: the warning is
      // said beside the words and the Undo.
      if (d.entry) T.changeDone('hm-result', d.entry, words, load, d.warning);
      else say(words, !!d.cues_error);
      load();
    });
  });
}

function rowText(p) {
  if (p.ready) {
    var text = 'Set up on ' + p.label + ': SD card 2 plays through it to the mains only.';
    if (!H.cuesMissing(p) && p.can_cues) text += ' Walk-in, Band on and Walk-out are on Show Control.';
    return text;
  }
  if (p.fresh) return 'Play walk-in and walk-out music from SD card 2, through its own strip to the mains only.';
  return p.label + ' needs ' + changesWords(p.changes.length) + ' to finish setting up house music.';
}

function draw(p, force) {
  var key = JSON.stringify([p, locked]);
  if (!force && key === shown) return;
  shown = key;
  plan = p;
  var box = T.$('hm');
  box.hidden = false;
  var row = T.$('hm-row');
  reads.draw([row], function () {
    row.textContent = '';
    if (p.error) {
      row.appendChild(T.el('p', {class: 'problems'}, p.error));
      // The band's channels, their names and sources are freed there.
      if (p.no_strip) row.appendChild(T.el('p', null, T.el('a', {href: 'band.html', id: 'hm-free'}, 'Free a channel on the Band page')));
      return;
    }
    var line = T.el('p', {id: 'hm-words'}, T.places(rowText(p)));
    row.appendChild(line);
    // The card's problem and its copy's sentence are among the plan's
    // warnings too: each said once, as a problem; the copy's also once the
    // set-up is done, since the card's state is then the engine's copy.
    var problem = p.card && p.card.problem;
    var copy = p.card && p.card.copy;
    (p.ready ? [] : p.warnings || []).forEach(function (w) {
      if (w !== problem && w !== copy) row.appendChild(T.el('p', {class: 'hint'}, w));
    });
    if (problem && !p.ready) row.appendChild(T.el('p', {class: 'problems'}, problem));
    if (copy) row.appendChild(T.el('p', {id: 'hm-copy', class: 'problems'}, copy));
    if (!locked) {
      if (!p.ready) {
        row.appendChild(T.el('button', {type: 'button', id: 'hm-setup', onclick: function () { setUp(plan); }},
          p.fresh ? 'Set up' : 'Finish'));
      } else if (H.cuesMissing(p)) {
        row.appendChild(T.el('button', {type: 'button', id: 'hm-fades', onclick: addFades}, 'Add the fades'));
      }
    }
  });
}

function load() {
  return reads.read(function () {
    return Promise.all([T.api('GET', '/api/stage/house'), T.api('GET', '/api/show')]);
  }).then(function (got) {
    if (!got) return;
    var res = got[0];
    if (got[1].ok && got[1].data) locked = !!got[1].data.on;
    if (res.status === 404) { T.$('hm').hidden = T.$('hmm').hidden; T.$('hm-card').hidden = true; return; }
    T.$('hm-card').hidden = false;
    draw(res.ok ? res.data : {error: res.error, no_strip: !!(res.data && res.data.no_strip)});
  });
}

export function start() {
  if (!T.$('hm')) return;
  load();
  T.whileShown(load, 3000);
}

start();
