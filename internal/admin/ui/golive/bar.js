// The Go Live bar on every page: today's service as the server's clock
// sees it, asked every 5 s while the page is shown. It says the step on now
// and the next one, how long until the next time point, the point due now
// with what Go would change, the rooms the service opened that are muted
// again, and on a day without a service the next one planned. The due
// point has Go, which plays it as one change with Undo, and Not yet, which
// only stops asking on this page for a while; while the service runs on
// GO, Go is a jump to the point, so the run's place stays true. Names of
// steps, points and rooms come from the plans and the console: every one of
// them goes into the page as text.
import * as T from '../kit/index.js';

var POLL_MS = 5000;
// How long Not yet keeps a point's prompt off this page.
var NOT_YET_MS = 5 * 60 * 1000;
var notYet = {};
var shown = null;
// A poll's answer that lands after a GO's own read would show the step
// before the GO, and the next move would be refused as another device's.
var keep = T.redraws();

function list(v) { return Array.isArray(v) ? v : []; }

// "4:05" under an hour, "1:02:03" above; "now" once it has come.
export function countdown(seconds) {
  if (seconds <= 0) return 'now';
  var s = Math.floor(seconds), h = Math.floor(s / 3600), m = Math.floor(s % 3600 / 60), r = s % 60;
  var two = function (n) { return (n < 10 ? '0' : '') + n; };
  return h > 0 ? h + ':' + two(m) + ':' + two(r) : m + ':' + two(r);
}

// The bar's lines from one view; none when there is nothing to say.
export function barLines(v) {
  var lines = [];
  if (!v || !v.enabled) return lines;
  if (!v.service) {
    var u = v.upcoming;
    if (u) lines.push({key: 'upcoming', text: 'Next: ' + u.title + ', ' + T.dayWords(u.date) + (u.time ? ' at ' + u.time : '')});
    return lines;
  }
  var run = v.run || {};
  var on = run.current ? 'Now: ' + run.current.name : v.service.title;
  if (run.next) on += ' · Next: ' + run.next.name;
  lines.push({key: 'now', text: on});
  if (run.anchor && v.now) {
    var left = (Date.parse(run.anchor.at) - Date.parse(v.now)) / 1000;
    // Once its time has come the point is due, then late, as the stage
    // manager's phone says it.
    var when = left > 0 ? ' in ' + countdown(left) : left > -1 ? ' now' : ': late';
    lines.push({key: 'anchor', text: run.anchor.name + ' (' + run.anchor.time + ')' + when});
  }
  if (v.due && v.due.point) {
    var words = list(v.due.words).join('; ');
    var first = behind(v) ? ' (after taking back ' + (takingBack(v, v.due.point.id) || run.current.name) + ')' : '';
    lines.push({key: 'due', text: 'Due now: ' + v.due.point.name + (words ? ': ' + words : '') + first});
  }
  // What the engine knows of the console before anyone presses a button:
  // the last step not confirmed, the console not answering or read again.
  if (v.console) lines.push({key: 'console', warn: true, text: v.console});
  var rooms = list(v.room_alerts).map(function (r) { return r.name || r.path; });
  if (rooms.length) lines.push({key: 'rooms', warn: true, text: 'Muted, though the service opened it: ' + rooms.join(', ')});
  return lines;
}

// The due point is played by a jump while the run is on GO; one at or
// before the step on now takes that step back first, as every jump does,
// when it changed the console.
function onGo(v) { return !!(v && v.on_go && v.due && v.due.point); }
function behind(v) {
  if (!onGo(v) || !v.run || !v.run.current || !(v.state && v.state.at_entry)) return false;
  var at = list(v.run.steps).filter(function (s) { return s.id === v.due.point.id; })[0];
  return !!at && at.index <= v.run.current.index;
}

// One name, "A and B", or "A, B and C".
function nameList(said) {
  return said.length <= 1 ? said.join('') : said.slice(0, -1).join(', ') + ' and ' + said[said.length - 1];
}

/**
 * The steps a jump back to the step target_id would take back, newest
 * first, by name as the plan writes them, from the run's record of how it
 * got where it stands; '' when it would take back none. It walks the
 * records as the engine does: down from the top while each led to where
 * the run stands, until one that moved the run from a step at the target
 * or before it (a step gone from the run counts as before). A record that
 * played its step again, or a lead switch, doesn't stop it, and a step
 * played more than once is one step.
 * @param {any} v the bar's view
 * @param {string} target_id
 * @returns {string}
 */
export function takingBack(v, target_id) {
  var index = {}, names = {};
  list(v && v.run && v.run.steps).forEach(function (s) { index[s.id] = s.index; names[s.id] = s.name; });
  var target = index[target_id];
  if (target === undefined) return '';
  var at = (v.state && v.state.at) || '';
  var recs = list(v.state && v.state.steps).slice();
  var said = [], ids = [];
  var moved = false;
  while (!moved && recs.length && recs[recs.length - 1].to === at) {
    var top = recs.pop();
    if (top.switch) continue;
    if (names[top.to] && ids.indexOf(top.to) < 0) {
      ids.push(top.to);
      said.push(names[top.to]);
    }
    at = top.from || '';
    var k = index[at];
    moved = top.from !== top.to && (k === undefined || k <= target);
  }
  return nameList(said);
}

// The steps a move took back, newest first, by name as the plan writes
// them: a jump back over several steps takes back each of them, and a step
// played again by an earlier Back is one step. was, the step on before the
// move, stands for them when the answer doesn't hold them.
function takenWords(d, was) {
  var names = {};
  list(d.run && d.run.steps).forEach(function (s) { names[s.id] = s.name; });
  var said = [], ids = [];
  list(d.state && d.state.taken && d.state.taken.steps).slice().reverse().forEach(function (p) {
    if (p.switch || !names[p.to] || ids.indexOf(p.to) >= 0) return;
    ids.push(p.to);
    said.push(names[p.to]);
  });
  if (!said.length) return was || '';
  return nameList(said);
}

// What a move did, in words, from its answer and the name of the step on
// before it (was): text, its entry's reason (or where the run is when the
// console didn't change), what it took back first and what went wrong
// after; move, the move itself, as an Undo names it; undo, whether there
// is anything for Undo to take back; warning, what the console or the disk
// left unsure of it, said beside the text through the kit (madeWords).
export function moveWords(d, was) {
  var now = (d.run && d.run.current && d.run.current.name) || 'the step';
  var log = list(d.state && d.state.log);
  var last = log[log.length - 1];
  var back = last && (last.how === 'back' || last.how === 'jump') && list(last.took_back).length ? takenWords(d, was) : '';
  var move = d.entry ? d.entry.reason : back ? (last.how === 'jump' ? 'Jump to ' : 'Back to ') + now : 'Now on ' + now;
  var text = back ? move + ': ' + back + ' taken back' : d.entry ? move : move + ': nothing on the console changed';
  return {text: text, move: move, undo: !!(d.entry || back), warning: d.warning || ''};
}

/**
 * Words of a move or its Undo on the notice, with what the console or the
 * disk left unsure beside them: made, though the console may not have
 * confirmed it, and the warning goes once the console answers for it.
 * @param {string} text
 * @param {string} [warning]
 * @returns {HTMLElement}
 */
export function madeWords(text, warning) {
  var w = T.unsure(warning);
  return T.el('span', null, w && !/[.!?\u2026:]$/.test(text) ? text + '.' : text, w);
}

// Takes a move back as one step: its own change and what it took back
// first, so the run, the show log and the console are where it began.
export function undoMove(serviceId, d) {
  return T.api('POST', 'api/golive/undo', {service_id: serviceId, at: (d.run && d.run.at) || '', entry: d.entry ? d.entry.id : 0});
}

// The words of an Undo's answer: undone (what the console or the disk left
// unsure of it is the answer's warning, said beside), or why not.
export function undoneWords(u, said) {
  if (!u.ok) return 'Couldn’t undo: ' + u.error;
  return 'Undone: ' + said;
}

// A move's answer on the notice, with Undo while there is something to
// take back.
export function moved(res, reload, serviceId, was) {
  if (!res.ok) {
    T.notice(res.error);
    return;
  }
  var d = res.data || {};
  var said = moveWords(d, was);
  T.notice(madeWords(said.text, said.warning), said.undo ? {label: 'Undo', run: function () {
    undoMove(serviceId, d).then(function (u) {
      T.notice(u.ok ? madeWords(undoneWords(u, said.move), u.data && u.data.warning) : undoneWords(u, said.move));
      if (reload) reload();
    });
  }} : null);
}

function goDue() {
  var v = shown;
  if (!v || !v.due || !v.due.point) return;
  var was = (v.run && v.run.current && v.run.current.name) || '';
  var asked = onGo(v)
    ? T.api('POST', 'api/golive/step', {service_id: v.service.id, do: 'jump', to: v.due.point.id, at: v.run.at || ''})
    : T.api('POST', 'api/golive/go', {service_id: v.service.id, point_id: v.due.point.id, rev: v.service.rev});
  asked.then(function (res) {
    moved(res, refresh, v.service.id, was);
    refresh();
  });
}

function notYetDue() {
  if (!shown || !shown.due || !shown.due.point) return;
  notYet[shown.due.point.id] = Date.now() + NOT_YET_MS;
  draw(shown);
}

function bar() {
  var box = T.$('golive-bar');
  if (box) return box;
  var header = document.querySelector('header.top');
  if (!header) return null;
  box = T.el('section', {class: 'golive-bar', id: 'golive-bar', 'aria-label': 'Go Live', hidden: true},
    T.el('div', {class: 'golive-bar-lines', role: 'status'}, T.el('ul', {id: 'golive-bar-lines'})),
    T.el('div', {class: 'golive-bar-due', id: 'golive-bar-due', hidden: true},
      T.el('button', {type: 'button', id: 'golive-bar-go', onclick: goDue}, 'Go'),
      T.el('button', {type: 'button', id: 'golive-bar-notyet', class: 'quiet', onclick: notYetDue}, 'Not yet')),
    T.el('a', {href: 'golive.html', class: 'golive-bar-link'}, 'Go Live'));
  header.parentNode.insertBefore(box, header.nextSibling);
  return box;
}

function draw(v) {
  var box = bar();
  if (!box) return;
  shown = v;
  var due = v && v.service && v.due && v.due.point ? v.due.point : null;
  var asking = !!due && !(notYet[due.id] > Date.now());
  var lines = barLines(v).filter(function (l) { return l.key !== 'due' || asking; });
  T.$('golive-bar-due').hidden = !asking;
  if (asking) {
    var go = T.$('golive-bar-go');
    var jump = onGo(v);
    go.textContent = jump ? 'Jump' : 'Go';
    go.setAttribute('aria-label', (jump ? 'Jump: ' : 'Go: ') + due.name);
  }
  var ul = box.querySelector('ul');
  var items = lines.map(function (l) {
    return T.el('li', {class: l.warn ? 'warn' : null, 'data-key': l.key}, l.text);
  });
  var text = items.map(function (li) { return li.textContent; }).join('\n');
  if (ul.dataset.text !== text) {
    ul.replaceChildren.apply(ul, items);
    ul.dataset.text = text;
  }
  box.hidden = lines.length === 0;
}

// Asks the view again now, for the bar and the page.
export function refresh() { return load(); }

function load() {
  return keep.read(function () { return T.api('GET', 'api/golive'); }).then(function (res) {
    if (!res || !res.ok) return;
    draw(res.data);
    // The Go Live page draws the same view.
    document.dispatchEvent(new CustomEvent('golive', {detail: res.data}));
  });
}

if (document.querySelector('header.top')) {
  load();
  T.whileShown(load, POLL_MS);
}
