// The events edition's prompt on every page: when a segment of today's run
// of show has come, it asks whether it's time, says what Go would change,
// and waits for Go or Not yet; nothing on the console changes by itself.
// It reads the live view every 5 s while the page is shown (the Live page
// and the home's Live unit draw the same view) and the events every 20 s.
// While every mic is muted, pages other than Live carry the urgent notice.
// Segment names and plan lines come from people: every one goes in as text.
import * as T from '../kit/index.js';
import {attention, toast} from '../devices/unplug.js';
import {ev12} from './evcore.js';

var LIVE_MS = 5000, EVENTS_MS = 20000, SNOOZE_MS = 5 * 60 * 1000;
var LIVE_PAGE = 'eventlive.html';

function list(v) { return Array.isArray(v) ? v : []; }
function here() { return location.pathname.slice(location.pathname.lastIndexOf('/') + 1) || 'index.html'; }

/** @param {{event_id: string, segment: {id: string}}} due */
export function evSnoozeKey(due) { return 'tov-ev-' + due.event_id + '-' + due.segment.id; }

/** @param {any} due */
function snoozed(due) {
  try {
    var until = Number(sessionStorage.getItem(evSnoozeKey(due)) || 0);
    return until > Date.now();
  } catch (e) {
    return false;
  }
}

/**
 * The toast after a GO: "Done: Welcome (3 settings, one Undo)", or without
 * the brackets when the console didn't change.
 * @param {string} name
 * @param {any} entry
 */
export function evDoneWords(name, entry) {
  var n = entry ? list(entry.changes).length : 0;
  return 'Done: ' + name + (n ? ' (' + n + ' setting' + (n === 1 ? '' : 's') + ', one Undo)' : '');
}

var last = null, drawn = '', going = false;

function bar() {
  var box = T.$('ev-bar');
  if (box) return box;
  var header = document.querySelector('header.top');
  if (!header) return null;
  box = T.el('section', {class: 'ev-bar', id: 'ev-bar', 'aria-labelledby': 'ev-bar-title', hidden: true});
  var after = T.$('golive-bar') || header;
  after.parentNode.insertBefore(box, after.nextSibling);
  return box;
}

function draw(v) {
  var box = bar();
  if (!box) return;
  var due = v && v.due && !snoozed(v.due) ? v.due : null;
  var key = (due ? due.event_id + '/' + due.segment.id + '/' + due.rev + '/' + due.question : '') + '|' + here();
  if (key !== drawn) {
    drawn = key;
    box.textContent = '';
    if (due) {
      var plan = due.plan || {};
      var changes = list(plan.lines).concat(list(plan.notes));
      var what = T.el('details', {class: 'ev-bar-what'}, T.el('summary', null, 'What changes'),
        changes.length ? T.el('ul', null, ...changes.map(function (l) { return T.el('li', null, l); }))
          : T.el('p', null, 'Nothing on the console changes: it\u2019s set already.'));
      var go = T.el('button', {type: 'button', id: 'ev-bar-go', class: 'primary'}, 'Go');
      go.addEventListener('click', function () { goNow(due, go); });
      var wait = T.el('button', {type: 'button', id: 'ev-bar-wait', class: 'quiet'}, 'Not yet');
      wait.addEventListener('click', function () {
        try { sessionStorage.setItem(evSnoozeKey(due), String(Date.now() + SNOOZE_MS)); } catch (e) { /* private mode */ }
        toast('Asking again in 5 minutes');
        draw(last);
      });
      box.append(
        T.el('span', {class: 'ev-light blink', role: 'img', 'aria-label': 'due now'}),
        T.el('div', {class: 'ev-bar-body'},
          T.el('strong', {id: 'ev-bar-title'}, ev12(due.segment.time) + ' \u00b7 ' + due.segment.name),
          T.el('p', {id: 'ev-bar-question'}, due.question), what),
        T.el('div', {class: 'ev-bar-keys'}, go, wait));
    }
    box.hidden = !due;
  }
  if (v && v.muted_all && here() !== LIVE_PAGE) {
    attention.set('ev-muted', {level: 'bad', urgent: true, icon: '!', title: 'Every mic is muted',
      text: 'Nobody in the room can hear a speech mic until they\u2019re unmuted on Live.',
      action: {label: 'Open Live', run: function () { location.href = LIVE_PAGE; }}});
  } else {
    attention.clear('ev-muted');
  }
}

function goNow(due, button) {
  if (going) return;
  going = true;
  button.disabled = true;
  var name = due.segment.name;
  T.api('POST', '/api/event/go', {event_id: due.event_id, segment_id: due.segment.id, rev: due.rev}).then(function (res) {
    if (res.data && res.data.current) {
      toast('The run of show changed on another device: check it and try again', {bad: true});
    } else if (!res.ok) {
      toast('Couldn\u2019t do it: ' + res.error, {bad: true});
    } else {
      var entry = res.data.entry;
      // Made, though the console may not have confirmed it: the warning is
      // a sentence beside the GO's words, not a failure, and the GO is sent,
      // not done, until the console answers for it (then the warning goes).
      var done = evDoneWords(name, entry);
      var warning = res.data.warning;
      var words = T.el('span', null, (T.awaitsConsole(warning) ? 'Sent' + done.slice('Done'.length) : done) +
        (warning ? '.' : ''));
      var w = T.unsure(warning, function () { words.textContent = done + '.'; });
      toast(T.el('span', null, words, w), entry ? {action: {label: 'Undo', run: function () {
        T.undoChange(entry).then(function (u) {
          toast(u.ok ? 'Undone: ' + name + ' is taken back' : 'Couldn\u2019t undo: ' + u.error, {bad: !u.ok});
          loadLive();
        });
      }}} : undefined);
    }
  }).finally(function () {
    going = false;
    drawn = '';
    return loadLive();
  });
}

// A poll's answer that lands after a GO's own read would bring back the
// run of show's revision before the GO, and the next GO would be refused.
var keepLive = T.redraws();
var keepEvents = T.redraws();

function loadLive() {
  return keepLive.read(function () { return T.api('GET', '/api/event/live'); }).then(function (res) {
    if (!res || !res.ok) return;
    last = res.data;
    draw(last);
    document.dispatchEvent(new CustomEvent('eventlive', {detail: last}));
  });
}

function loadEvents() {
  return keepEvents.read(function () { return T.api('GET', '/api/event'); }).then(function (res) {
    if (res && res.ok) document.dispatchEvent(new CustomEvent('eventview', {detail: res.data}));
  });
}

if (document.querySelector('header.top')) {
  T.api('GET', 'api/edition').then(function (res) {
    if (!res.ok || !res.data || res.data.edition !== 'events') return;
    loadLive();
    T.whileShown(loadLive, LIVE_MS);
    T.whileShown(loadEvents, EVENTS_MS);
  });
}
