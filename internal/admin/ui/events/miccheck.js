// The Mic Check page of the events edition: every input of the setup one
// at a time with one line for whoever stands at it, listened for on the
// console's meters (two "heard" in a row confirm it and set its gain), a
// mic that answers on another channel offered as a swap of the setup and
// the console, the last swap with its undo, and what still needs someone
// to play. Names come from people: every one goes into the page as text.
import * as T from '../kit/index.js';

var HEAR_MS = 400, NEXT_MS = 1800;

/** @type {any} */
var view = null;
var current = '';      // the id of the item on screen
var listening = false; // polling the verdict
var heardOnce = false; // the last verdict was "heard": one more confirms
var shownWrong = 0;    // the channel of the last "wrong" shown
var wrongChannel = 0;
var agByPage = false;  // this page switched auto gain on
var timer = 0;
var moveOn = 0;        // the item a confirm moves on from, while it waits

function list(v) { return Array.isArray(v) ? v : []; }
function items() { return list(view && view.items); }
function item() { return items().find(function (it) { return it.id === current; }) || null; }
function said(text, bad, entry, after, warning) { T.said('mc-result', text, bad, entry, after, warning); }
function show(id, on) { T.$(id).hidden = !on; }

// The first item after the current one, wrapping round, neither heard nor
// skipped.
function nextItem(from) {
  var all = items();
  var at = all.findIndex(function (it) { return it.id === from; });
  for (var i = 1; i <= all.length; i++) {
    var it = all[(at + i + all.length) % all.length];
    if (!it.heard && !it.skipped) return it;
  }
  return null;
}

function stateWords(it) {
  if (it.heard && it.gain_set) return 'Level set';
  if (it.heard) return 'Heard';
  if (it.skipped) return 'Skipped';
  return 'To check';
}

// A level's place on the bar and its word.
function meterWords(db) {
  var at = Math.max(0, Math.min(1, (db + 60) / 60));
  var word = db <= -60 ? 'quiet' : db < -35 ? 'too quiet' : db > -6 ? 'too loud' : 'good';
  return {at: at, word: word};
}

function showLevel(db) {
  var fill = T.$('mc-fill');
  if (typeof db !== 'number') { fill.style.width = '0'; T.setText('mc-level', ''); return; }
  var m = meterWords(db);
  fill.style.width = Math.round(m.at * 100) + '%';
  fill.className = 'mc-fill' + (m.word === 'too loud' ? ' loud' : '');
  T.setText('mc-level', db.toFixed(1) + ' dBFS: ' + m.word);
}

function load() {
  return T.api('GET', '/api/event/check').then(function (res) {
    if (!res.ok) {
      view = null;
      var setup = /band|setup/i.test(res.error || '');
      T.setText('mc-none-title', setup ? 'No setup on stage yet' : 'Mic Check isn\u2019t available');
      T.setText('mc-none-text', setup ? 'Choose the event\u2019s setup first: its mics are what Mic Check walks you through.' : res.error);
      show('mc-none-link', setup);
      show('mc-none', true);
      ['mc-card', 'mc-done', 'mc-swap-card', 'mc-locked', 'mc-nometers'].forEach(function (id) { show(id, false); });
      return;
    }
    show('mc-none', false);
    view = res.data;
    if (!item() || item().heard || item().skipped) {
      var first = item() ? nextItem(current) : nextItem(items().length ? items()[items().length - 1].id : '');
      current = first ? first.id : '';
    }
    draw();
  });
}

function draw() {
  show('mc-locked', view.locked);
  show('mc-nometers', !view.meters);
  var it = item();
  show('mc-card', !!it);
  show('mc-done', !it);
  if (it) {
    T.setText('mc-name', it.name);
    T.setText('mc-prompt', it.prompt);
    T.setText('mc-listen', view.meters ? 'Start listening' : 'Mark heard');
    show('mc-listen', !listening);
    show('mc-stop', listening);
    show('mc-ear', view.meters);
  } else {
    var all = items();
    var heard = all.filter(function (x) { return x.heard; }).length;
    var missing = all.filter(function (x) { return !x.heard; });
    T.setText('mc-done-title', 'Done: ' + heard + ' heard');
    T.setText('mc-done-text', missing.length ? 'Still needs someone to play:' : 'Every input answered.');
    T.$('mc-missing').replaceChildren(...missing.map(function (x) { return T.el('li', null, x.name); }));
  }
  var swap = view.swap;
  show('mc-swap-card', !!swap);
  if (swap) {
    T.setText('mc-swap-words', swap.words);
    T.setText('mc-swap-hint', swap.console_undone ? 'The console was put back with Undo, but the setup still has the swap.' : 'The setup and the console follow the plugs.');
    T.setText('mc-swap-undo', swap.console_undone ? 'Put the setup back too' : 'Undo the swap');
    T.$('mc-swap-undo').disabled = !!view.locked;
  }
  var all2 = items();
  var heardN = all2.filter(function (x) { return x.heard; }).length;
  var needs = all2.filter(function (x) { return x.skipped && !x.heard; }).length;
  T.setText('mc-summary', heardN + ' of ' + all2.length + ' heard' + (needs ? ', ' + needs + ' need someone to play' : ''));
  T.setText('mc-target', 'Speech level: peaks near ' + view.target_db + ' dBFS');
  T.$('mc-list').replaceChildren(...all2.map(function (x) {
    var b = T.el('button', {type: 'button', class: 'quiet'}, x.name);
    b.addEventListener('click', function () { stopListening(); current = x.id; draw(); });
    return T.el('li', null, b, T.el('span', null, stateWords(x)));
  }));
}

function stopListening() {
  listening = false;
  heardOnce = false;
  clearTimeout(timer);
  if (view && item()) draw();
}

// Auto gain on, asking first while a service runs; true once it is on.
// Asked on every press: it may have been switched off since this page
// switched it on.
function autoGainOn() {
  if (!view.meters || view.locked) return Promise.resolve(true);
  var send = function (confirm) {
    return T.api('POST', '/api/stage/linecheck/autogain', {do: 'start', confirm: confirm, who: ''}).then(function (res) {
      if (res.status === 409 && res.data && res.data.live) {
        return T.ask('mc-ask', 'Set gains during the service?', [T.el('p', null, res.data.live + '. Changing a gain changes what the room, the stream and the in-ears hear.')], 'Set gains', {danger: true})
          .then(function (yes) { return yes ? send(true) : false; });
      }
      if (!res.ok) { said('Couldn\u2019t start setting gains: ' + res.error, true); return false; }
      agByPage = true;
      return true;
    });
  };
  return T.api('GET', '/api/stage/linecheck/autogain').then(function (res) {
    if (res.ok && res.data.autogain.on) return true;
    return send(false);
  });
}

function listen() {
  var it = item();
  if (!it) return;
  if (!view.meters) { mark(it, 'heard'); return; }
  autoGainOn().then(function (go) {
    if (!go) return;
    T.api('POST', '/api/event/check/listen', {id: it.id}).then(function (res) {
      if (!res.ok) { said(res.error, true); if (res.status === 503) load(); return; }
      listening = true;
      heardOnce = false;
      shownWrong = 0;
      show('mc-wrong', false);
      said('Listening\u2026');
      draw();
      hear(it.id);
    });
  });
}

function hear(id) {
  if (!listening || current !== id) return;
  T.api('GET', '/api/event/check/hear?id=' + encodeURIComponent(id)).then(function (res) {
    if (!listening || current !== id) return;
    if (!res.ok) { stopListening(); said('Stopped listening: start again', true); return; }
    var v = res.data.verdict;
    showLevel(res.data.level_db);
    if (v.state === 'heard') {
      if (heardOnce) { stopListening(); confirm(id); return; }
      heardOnce = true;
    } else {
      heardOnce = false;
    }
    if (v.state === 'wrong' && v.channel !== shownWrong) {
      shownWrong = v.channel;
      wrongChannel = v.channel;
      stopListening();
      var on = res.data.heard_on;
      var label = on ? on.label + ' (' + on.source + ')' : 'channel ' + v.channel;
      T.setText('mc-wrong-text', 'Heard on channel ' + v.channel + ' instead: ' + label);
      show('mc-wrong', true);
      said('');
      return;
    }
    timer = window.setTimeout(function () { hear(id); }, HEAR_MS);
  });
}

function confirm(id) {
  T.api('POST', '/api/event/check/confirm', {id: id}).then(function (res) {
    said(res.ok ? res.data.message : 'Heard, but: ' + res.error, !res.ok, res.ok ? res.data.entry : null);
    moveOn = moveOn + 1;
    var mine = moveOn;
    window.setTimeout(function () {
      if (mine !== moveOn || current !== id) return;
      load().then(function () { if (item()) listen(); });
    }, NEXT_MS);
  });
}

function mark(it, state) {
  stopListening();
  T.api('POST', '/api/event/check/mark', {id: it.id, state: state}).then(function (res) {
    if (!res.ok) { said(res.error, true); return; }
    load();
  });
}

function swap() {
  var it = item();
  if (!it) return;
  var body = {id: it.id, channel: wrongChannel, preview: true};
  T.api('POST', '/api/event/check/swap', body).then(function (res) {
    if (!res.ok) { said('Couldn\u2019t swap: ' + res.error, true); return; }
    var lines = [T.el('p', null, res.data.words + '. The setup and the console change to match. Undo the swap puts both back. Or move the plug instead, and listen again.')];
    T.ask('mc-follow', 'Follow the plug?', lines, 'Swap them').then(function (yes) {
      if (!yes) return;
      T.api('POST', '/api/event/check/swap', {id: it.id, channel: wrongChannel}).then(function (done) {
        if (!done.ok) { said('Couldn\u2019t swap: ' + done.error, true); return; }
        show('mc-wrong', false);
        said('Swapped: listening again', false, undefined, undefined, done.data.warning);
        var undo = T.el('button', {type: 'button', class: 'small'}, 'Undo the swap');
        var swapId = done.data.swap && done.data.swap.id;
        undo.addEventListener('click', function () { undoSwap(swapId); });
        T.$('mc-result').append(' ', undo);
        var channel = it.channel;
        load().then(function () {
          var now = items().find(function (x) { return x.channel === channel; });
          if (now) current = now.id;
          draw();
          listen();
        });
      });
    });
  });
}

// id: the swap's, or the Last swap card's when none is given.
function undoSwap(id) {
  var swapId = typeof id === 'string' && id ? id : view && view.swap && view.swap.id;
  if (!swapId) return;
  T.api('POST', '/api/event/check/swap/undo', {id: swapId}).then(function (res) {
    if (!res.ok) { said('Couldn\u2019t undo the swap: ' + res.error, true); return; }
    var w = list(res.data.warnings);
    said(w.length ? w[0] : 'The swap is undone: the setup and the console are as they were', w.length > 0, undefined,
      undefined, res.data.warning);
    stopListening();
    load();
  });
}

T.$('mc-listen').addEventListener('click', listen);
T.$('mc-stop').addEventListener('click', function () { stopListening(); said(''); });
T.$('mc-ear').addEventListener('click', function () { if (item()) mark(item(), 'heard'); });
T.$('mc-skip').addEventListener('click', function () { if (item()) mark(item(), 'skipped'); });
T.$('mc-wrong-skip').addEventListener('click', function () { show('mc-wrong', false); if (item()) mark(item(), 'skipped'); });
T.$('mc-again').addEventListener('click', function () { show('mc-wrong', false); listen(); });
T.$('mc-swap').addEventListener('click', swap);
T.$('mc-swap-undo').addEventListener('click', function () { undoSwap(''); });
T.$('mc-again-all').addEventListener('click', function () {
  T.api('POST', '/api/event/check/mark', {state: 'reset-all'}).then(function () { current = ''; load(); });
});
// Leaving stops listening, and auto gain when this page switched it on.
window.addEventListener('pagehide', function () {
  listening = false;
  clearTimeout(timer);
  if (!agByPage) return;
  T.fetch(T.apiPath('/api/stage/linecheck/autogain'), {method: 'POST', keepalive: true, credentials: 'same-origin',
    headers: {'Content-Type': 'application/json'}, body: JSON.stringify({do: 'stop'})});
});

load();
