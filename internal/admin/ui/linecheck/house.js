// House music from SD card 2 on the Line check page: the row that says
// whether it is set up, with Set up or Finish and the dialog that reviews
// the plan (GET and POST /api/stage/house), "Add the fades" for the three
// cues (POST /api/stage/house/cues), and once it is ready the deck: the
// card's badge, Play, Pause and Stop, the state, the session picker
// (POST /api/stage/house/transport), read again every 3 s while shown.
// A 404 (no WING-LIVE card, or no stage service) shows nothing; no strip
// free for it leads to the Band page.
import * as T from '../kit/index.js';

var plan = null;      // the last plan shown
var shown = '';       // the plan as last drawn, to draw only what changed
var locked = false;   // the rack is locked: no set-up buttons
var reads = T.redraws();

var STATES = {PLAY: 'Playing', PPAUSE: 'Paused', STOP: 'Stopped', REC: 'Recording'};

function changesWords(n) { return n + (n === 1 ? ' change' : ' changes'); }

function cuesMissing(p) {
  return !!p.can_cues && Object.keys(p.cues || {}).some(function (k) { return !p.cues[k]; });
}

function say(text, bad) {
  var box = T.$('hm-result');
  box.textContent = text;
  box.className = bad ? 'result bad' : 'result ok';
}

function badge(sd) {
  if (sd === 'READY') return 'SD card ready';
  if (sd === 'NONE') return 'No SD card';
  return 'SD card: ' + sd;
}

function addFades() {
  T.api('POST', '/api/stage/house/cues', {}).then(function (res) {
    if (res.ok) say('Walk-in music, Band on and Walk-out music are on the Macros page');
    else say('The cues weren’t added: ' + res.error, true);
    load();
  });
}

function setUpLines(p) {
  var lines = [
    'SD card 2 becomes its own card (card inputs 33–64); card 1 keeps the band.',
    'Card inputs 33–34 become one stereo input named HOUSE.',
    p.label + ' is named HOUSE and plays it' + (p.fresh ? ', fader at −10 dB' : '') + '.',
    'It reaches the mains only: no monitor mix, no boost bus.',
    'The card’s input switching leaves it alone.',
  ];
  if (p.can_cues) {
    lines.push('Adds three cues to the Macros page: Walk-in music (play and fade up), Band on (fade out over 4 s, then ' +
      'stop) and Walk-out music.');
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
        : d.plan && d.plan.can_cues ? 'House music is set up: the cues are on the Macros page' : 'House music is set up';
      if (d.entry) T.changeDone('hm-result', d.entry, words, load);
      else say(words, !!d.cues_error);
      load();
    });
  });
}

function rowText(p) {
  if (p.ready) {
    var text = 'Set up on ' + p.label + ': SD card 2 plays through it to the mains only.';
    if (!cuesMissing(p) && p.can_cues) text += ' Walk-in, Band on and Walk-out are on the Macros page.';
    return text;
  }
  if (p.fresh) return 'Play walk-in and walk-out music from SD card 2, through its own strip to the mains only.';
  return p.label + ' needs ' + changesWords(p.changes.length) + ' to finish setting up house music.';
}

function transport(action, session) {
  var body = {action: action};
  if (session) body.session = session;
  T.api('POST', '/api/stage/house/transport', body).then(function (res) {
    if (!res.ok) { say(res.error, true); return; }
    drawDeck(plan, res.data);
  });
}

function drawDeck(p, card) {
  var deck = T.$('hm-deck');
  deck.textContent = '';
  if (!p || !p.ready || !card) { deck.hidden = true; return; }
  deck.hidden = false;
  var ready = card.sd === 'READY';
  var keys = T.el('div', {class: 'hm-keys'});
  if (ready) {
    keys.appendChild(T.el('button', {type: 'button', onclick: function () { transport('play'); }}, 'Play'));
    keys.appendChild(document.createTextNode(' '));
    keys.appendChild(T.el('button', {type: 'button', onclick: function () { transport('pause'); }}, 'Pause'));
    keys.appendChild(document.createTextNode(' '));
  }
  keys.appendChild(T.el('button', {type: 'button', onclick: function () { transport('stop'); }}, 'Stop'));
  var state = STATES[card.state] || card.state || '';
  if (card.state && card.state !== 'STOP' && card.elapsed) state += ' ' + card.elapsed;
  deck.appendChild(T.el('p', null, T.el('span', {class: 'badge', id: 'hm-badge'}, badge(card.sd)), ' ',
    T.el('span', {id: 'hm-state', role: 'status'}, state)));
  deck.appendChild(keys);
  var list = card.list || [];
  if (list.length) {
    var pick = T.el('select', {id: 'hm-session'});
    list.forEach(function (name, i) {
      var opt = T.el('option', {value: String(i + 1)}, (i + 1) + '. ' + name);
      if (i + 1 === card.session) opt.selected = true;
      pick.appendChild(opt);
    });
    pick.addEventListener('change', function () { transport('open', Number(pick.value)); });
    deck.appendChild(T.el('label', null, 'Session ', pick));
  }
  if (card.problem) deck.appendChild(T.el('p', {class: 'problems'}, card.problem));
  deck.appendChild(T.el('p', {class: 'hint'}, p.label + ' plays card 2 to the mains only.'));
}

function draw(p, force) {
  var key = JSON.stringify([p, locked]);
  if (!force && key === shown) return;
  shown = key;
  plan = p;
  var box = T.$('hm');
  box.hidden = false;
  var row = T.$('hm-row');
  reads.draw([row, 'hm-deck'], function () {
    row.textContent = '';
    if (p.error) {
      row.appendChild(T.el('p', {class: 'problems'}, p.error));
      // The band's channels, their names and sources are freed there.
      if (p.no_strip) row.appendChild(T.el('p', null, T.el('a', {href: 'band.html', id: 'hm-free'}, 'Free a channel on the Band page')));
      return;
    }
    var line = T.el('p', {id: 'hm-words'}, rowText(p));
    row.appendChild(line);
    (p.ready ? [] : p.warnings || []).forEach(function (w) { row.appendChild(T.el('p', {class: 'hint'}, w)); });
    if (p.card && p.card.problem && !p.ready) row.appendChild(T.el('p', {class: 'problems'}, p.card.problem));
    if (!locked) {
      if (!p.ready) {
        row.appendChild(T.el('button', {type: 'button', id: 'hm-setup', onclick: function () { setUp(plan); }},
          p.fresh ? 'Set up' : 'Finish'));
      } else if (cuesMissing(p)) {
        row.appendChild(T.el('button', {type: 'button', id: 'hm-fades', onclick: addFades}, 'Add the fades'));
      }
    }
    drawDeck(p, p.card);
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
