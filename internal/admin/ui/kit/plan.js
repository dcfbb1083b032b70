// A reviewed plan applied (the engine goes ahead only with what was shown),
// and the answer of a change: its words and Undo while the journal entry
// can still be taken back.
import {el, $} from './dom.js';
import {api} from './api.js';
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
 * null when there is none.
 * @param {string} [warning]
 * @returns {HTMLElement | null}
 */
export function unsure(warning) {
  if (!warning) return null;
  return el('span', {class: 'made-warning', role: 'status'}, ' ' + sentence(warning) + ' ');
}

// The engine's warning of writes the console didn't read back names their
// entry, and may go on with what the disk left unsure, which stays.
var UNCONFIRMED = /^the console didn't answer after the change, so it isn't confirmed: .*?\(entry (\d+) in the history\)(?:; and ([\s\S]*))?$/;
// How often a box showing that warning asks the engine whether the console
// has answered since, and for how long: a few minutes covers a console
// restarted or plugged back in; a page left open longer stops asking.
var FOLLOW_MS = 3000;
var FOLLOW_TIMES = 100;
/** @type {Map<string, number>} */
var following = new Map();

// What people read follows the console: a box saying a change the console
// hadn't confirmed asks again while it is shown, and once the console has
// answered for it the words become the made words (done, when a page says
// the change as sent until then) and the warning goes. Drawing the box
// again, or the page putting something else in the warning's place, ends
// it; so does a console that stays gone past the bound, with the warning
// left standing.
function followConsole(boxId, words, warned, warning, done) {
  clearTimeout(following.get(boxId));
  following.delete(boxId);
  var m = warned && UNCONFIRMED.exec(warning || '');
  if (!m) return;
  var id = Number(m[1]);
  var rest = m[2] || '';
  var times = 0;
  function look() {
    following.delete(boxId);
    if (!warned.isConnected) return;
    api('GET', '/api/changes/confirmed?id=' + id).then(function (res) {
      if (!warned.isConnected || following.has(boxId)) return;
      if (res.ok && res.data && res.data.confirmed === true) {
        if (done !== undefined) words.replaceChildren(places(done));
        var left = unsure(rest);
        if (left) warned.replaceWith(left); else warned.remove();
        return;
      }
      // Not in the history (any more): nothing to follow.
      if (res.status === 404) return;
      if (++times < FOLLOW_TIMES) next();
    }, function () { if (++times < FOLLOW_TIMES) next(); });
  }
  function next() { following.set(boxId, setTimeout(look, FOLLOW_MS)); }
  next();
}

// The answer of a change in the result box: its words (a place they name a
// link to it), what the console left unsure beside them (warning: the
// change is made all the same), and Undo while the journal entry can still
// be taken back; reload runs after either.
export function changeDone(boxId, entry, words, reload, warning) {
  var box = $(boxId);
  box.textContent = '';
  box.className = 'result ok';
  var made = el('span', null, places(words || entry.reason));
  box.appendChild(made);
  var w = unsure(warning);
  if (w) box.appendChild(w);
  followConsole(boxId, made, w, warning);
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
  if (!text) { followConsole(boxId, null, null); return; }
  var words = el('span', null, bad ? refusal(text) : places(text));
  box.appendChild(words);
  var w = bad ? null : unsure(warning);
  if (w) box.appendChild(w);
  followConsole(boxId, words, w, warning, done);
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
