// A reviewed plan applied (the engine goes ahead only with what was shown),
// and the answer of a change: its words and Undo while the journal entry
// can still be taken back.
import {el, $} from './dom.js';
import {api, apiPath, fetch} from './api.js';
import {notice, refusal} from './notice.js';
import {places} from './places.js';
import {sentence} from './format.js';

/**
 * Takes a change back by its journal entry: the Undo every page offers,
 * in its own place and words. force goes ahead although later changes
 * touched the same settings.
 * @param {{id: any}} entry
 * @param {boolean} [force]
 * @returns {Promise<{ok: boolean, status: number, data: any, error: string}>}
 */
export function undoChange(entry, force) {
  var body = {id: entry.id};
  if (force !== undefined) body.force = !!force;
  return api('POST', '/api/changes/undo', body);
}

/**
 * What the console or the disk left unsure of a change that is made (an
 * answer's warning), as a sentence that stands beside the change's words:
 * null when there is none. A warning that the console didn't confirm the
 * change follows the console while it is shown (followConsole): once the
 * console has answered for it, it goes (what the disk left unsure stays)
 * and confirmed runs. A page that may not read the history (a link's,
 * without a login) asks its own route instead: ask gives its path for the
 * entry's id.
 * @param {string} [warning]
 * @param {() => void} [confirmed]
 * @param {(id: number) => string} [ask]
 * @returns {HTMLElement | null}
 */
export function unsure(warning, confirmed, ask) {
  if (!warning) return null;
  var span = el('span', {class: 'made-warning', role: 'status'}, ' ' + sentence(warning) + ' ');
  endWordsBefore(span);
  followConsole(span, warning, confirmed, ask || historyAsk);
  return span;
}

// The change's words and the warning are two sentences, not one run
// together ("Vox up 3 dB. The console …"): once the span stands beside the
// words, a stop is put at its head when they don't end with one, so it goes
// with the warning when the console answers.
function endWordsBefore(span) {
  var done = false;
  function look() {
    if (done || !span.isConnected) return;
    done = true;
    var before = '';
    for (var n = span.previousSibling; n; n = n.previousSibling) before = (n.textContent || '') + before;
    before = before.replace(/\s+$/, '');
    if (before && !/[.!?…:]$/.test(before)) span.insertBefore(document.createTextNode('.'), span.firstChild);
  }
  // Most pages put it in place at once; one drawn in a later frame is looked at then.
  Promise.resolve().then(look);
  requestAnimationFrame(look);
}

// The engine's warning of writes the console didn't read back names their
// entry, and may go on with what the disk left unsure.
var UNCONFIRMED = /^the console didn't answer after the change, so it isn't confirmed: .*?\(entry (\d+) in the history\)(?:; and ([\s\S]*))?$/;
/**
 * Whether an answer's warning is of writes the console didn't read back:
 * what was sent is sent, not done, until the console answers for it. A
 * warning of the disk alone is of a change the console confirmed.
 * @param {string} [warning]
 * @returns {boolean}
 */
export function awaitsConsole(warning) { return UNCONFIRMED.test(warning || ''); }

// How often a warning shown asks the engine whether the console has
// answered since, and for how long: a few minutes covers a console
// restarted or plugged back in; a page left open longer stops asking.
var FOLLOW_MS = 3000;
var FOLLOW_TIMES = 100;

/** @param {number} id */
function historyAsk(id) { return '/api/changes/confirmed?id=' + id; }

// What people read follows the console: a warning of a change the console
// hadn't confirmed asks again while it is on the page, and once the
// console has answered for the entry it is taken off. A page that draws
// its box again (the warning no longer on it) ends it; so does a console
// that stays away past the bound, with the warning left standing.
function followConsole(span, warning, confirmed, ask) {
  var m = UNCONFIRMED.exec(warning);
  if (!m) return;
  var id = Number(m[1]);
  var rest = m[2] || '';
  var times = 0;
  function again() { if (++times < FOLLOW_TIMES) setTimeout(look, FOLLOW_MS); }
  // Asked past api(), which would say a refusal in the page's notice: a
  // page that may not read it, or an entry no longer in it, leaves the
  // warning as it is, and asks no more.
  function look() {
    if (!span.isConnected) return;
    fetch(apiPath(ask(id)),
      {headers: {'Accept': 'application/json'}, credentials: 'same-origin', cache: 'no-store'})
      .then(function (res) {
        if (res.status >= 400 && res.status < 500) return;
        if (!res.ok) { again(); return; }
        return res.json().then(function (d) {
          if (!span.isConnected) return;
          if (!d || d.confirmed !== true) { again(); return; }
          var left = unsure(rest);
          if (left) span.replaceWith(left); else span.remove();
          if (confirmed) confirmed();
        });
      })
      .then(null, again);
  }
  setTimeout(look, FOLLOW_MS);
}

// The answer of a change in the result box: its words (a place they name a
// link to it), what the console left unsure beside them (warning: the
// change is made all the same), and Undo while the journal entry can still
// be taken back; reload runs after either.
export function changeDone(boxId, entry, words, reload, warning) {
  var box = $(boxId);
  box.textContent = '';
  box.className = 'result ok';
  box.appendChild(el('span', null, places(words || entry.reason)));
  var w = unsure(warning);
  if (w) box.appendChild(w);
  if (entry) {
    box.appendChild(document.createTextNode(' '));
    box.appendChild(el('button', {type: 'button', class: 'small', onclick: function () {
      undoChange(entry).then(function (res) {
        if (!res.ok) { notice('Couldn’t undo: ' + res.error); return; }
        notice(null);
        // Undone, though the console may not have confirmed it: said beside.
        changeDone(boxId, null, 'Undone: ' + entry.reason, reload, res.data && res.data.warning);
        if (reload) reload();
      });
    }}, 'Undo'));
  }
  box.hidden = false;
}

/**
 * A line in the result box, red when bad (a place it names a link to it),
 * with what the console left unsure of a made change beside it (warning);
 * with a journal entry, Undo beside it, whose own answer takes the box ("Undone", or why not) before
 * afterUndo runs. A warning that the console didn't confirm the change
 * goes once the console answers for it, and the line becomes done (the
 * same text when not given).
 * @param {string} boxId
 * @param {string} text
 * @param {boolean} [bad]
 * @param {{id: any}} [entry]
 * @param {() => void} [afterUndo]
 * @param {string} [warning]
 * @param {string} [done]
 */
export function said(boxId, text, bad, entry, afterUndo, warning, done) {
  var box = $(boxId);
  box.textContent = '';
  box.className = 'result' + (text ? (bad ? ' bad' : ' ok') : '');
  if (!text) return;
  var words = el('span', null, bad ? refusal(text) : places(text));
  box.appendChild(words);
  var w = bad ? null : unsure(warning, function () {
    if (done !== undefined) words.replaceChildren(places(done));
  });
  if (w) box.appendChild(w);
  if (!entry) return;
  box.appendChild(document.createTextNode(' '));
  box.appendChild(el('button', {type: 'button', class: 'small', onclick: function () {
    undoChange(entry).then(function (res) {
      if (!res.ok) { said(boxId, 'Couldn’t undo: ' + res.error, true); return; }
      said(boxId, 'Undone', false, undefined, undefined, res.data && res.data.warning);
      if (afterUndo) afterUndo();
    });
  }}, 'Undo'));
}

/**
 * How a route takes a reviewed plan where it differs from the others: the
 * field its token goes in (expect otherwise), and the field of a 409's
 * fresh plan (plan otherwise).
 * @typedef {object} PlanRoute
 * @property {string} [as]
 * @property {string} [fresh]
 */

/**
 * Applies a reviewed plan: the body goes with the plan's token as expect,
 * and the engine goes ahead only while what the plan was made against is
 * unchanged. When it changed since the review, the engine answers 409 with
 * the fresh plan: it comes back as replan, for the page to show again in
 * place of the old one; a rack locked for the show comes back as locked,
 * for the page to ask before it goes ahead anyway. Otherwise the answer is
 * api's, with the journal entry that Undo (changeDone) takes back.
 * @param {string} path
 * @param {object} body
 * @param {string} token
 * @param {PlanRoute} [route]
 * @returns {Promise<{ok: boolean, status: number, data: any, error: string, replan?: any, locked?: boolean}>}
 */
export function applyPlan(path, body, token, route) {
  var reviewed = {};
  reviewed[(route && route.as) || 'expect'] = token;
  return sendPlan(path, Object.assign({}, body, reviewed), route && route.fresh);
}

/**
 * Applies a reviewed plan on a route that holds it to the number of its
 * changes (expect) and, where the plan has one, its token: the same plan
 * under another token is refused too. The answer is applyPlan's.
 * @param {string} path
 * @param {object} body
 * @param {{changes: any[], token?: string}} plan
 * @returns {Promise<{ok: boolean, status: number, data: any, error: string, replan?: any, locked?: boolean}>}
 */
export function applyCounted(path, body, plan) {
  var reviewed = {expect: plan.changes.length};
  if (plan.token) reviewed.token = plan.token;
  return sendPlan(path, Object.assign({}, body, reviewed));
}

function sendPlan(path, body, fresh) {
  return api('POST', path, body).then(function (res) {
    var d = res.data && typeof res.data === 'object' ? res.data : {};
    var again = d[fresh || 'plan'];
    if (res.status === 409 && d.show_mode) res.locked = true;
    else if (res.status === 409 && again) res.replan = again;
    return res;
  });
}
