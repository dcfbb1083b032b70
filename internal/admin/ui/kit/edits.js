// Edits typed on a page and not saved yet, as every tab of this browser on
// the same engine can read them: a page about to switch the engine to
// another console (and so to another band file) names them in its
// question, since a band edit typed before a switch is no longer saved
// where it was read from after it. Only this browser's tabs are known:
// what is typed and not sent elsewhere never reaches the engine.
//
// Each tab keeps one entry of its own in the browser's storage, so two
// tabs never write over each other's. It goes when the tab's edits are
// saved or let go, or the tab is left; a tab that ended without a word
// (the browser killed) leaves an entry that is no longer renewed, and is
// let go once it is old.

import {ask} from './dialog.js';

var PREFIX = 'tovanel.edits ';
var RENEW_MS = 60000;
// A hidden tab's timers may run once a minute or less: an entry is held
// for long past its renewal before it counts as left behind.
var GONE_MS = 10 * RENEW_MS;
var tab = PREFIX + Date.now().toString(36) + '.' + Math.random().toString(36).slice(2);
// A show's window and a phone's copy of the pages share the engine's
// origin but edit another server's band: the pages' folder tells them apart.
var folder = location.pathname.replace(/[^/]*$/, '');

/** @type {Object<string, {record: string, since: number}>} */
var mine = {};
var renewing = 0;

function storage() {
  try { return window.localStorage; } catch (e) { return null; }
}

// "Band · Tovanel" is the Band page.
function pageName() {
  var title = (document.title || '').split(' · ')[0].trim();
  return title ? 'The ' + title + ' page' : 'Another page';
}

function write() {
  var s = storage();
  var edits = Object.keys(mine).map(function (k) { return mine[k]; });
  clearInterval(renewing);
  renewing = 0;
  if (!s) return;
  try {
    if (!edits.length) { s.removeItem(tab); return; }
    s.setItem(tab, JSON.stringify({folder: folder, page: pageName(), seen: Date.now(), edits: edits}));
    renewing = setInterval(write, RENEW_MS);
  } catch (e) {
    // Storage refused (full, or turned off): a switch's question can't
    // name this edit, and the page's save still says where it went.
  }
}

/**
 * Says that this page holds an edit of a record typed and not saved (record
 * in words, as a question names it: "Nora's sources"), or, with record
 * empty, that the edit in that part of the page is saved or let go.
 * @param {string} part the page's part holding the edit
 * @param {string} record
 */
export function editOpen(part, record) {
  var was = mine[part];
  if (record) {
    if (was && was.record === record) return;
    mine[part] = {record: record, since: was ? was.since : Date.now()};
  } else {
    if (!was) return;
    delete mine[part];
  }
  write();
}

window.addEventListener('pagehide', function () {
  clearInterval(renewing);
  renewing = 0;
  var s = storage();
  try { if (s) s.removeItem(tab); } catch (e) { /* nothing kept to take back */ }
});
// A page the browser kept whole for its back button has its edits again.
window.addEventListener('pageshow', function (e) { if (e.persisted && Object.keys(mine).length) write(); });

/**
 * The edits this browser's tabs on this engine hold open, oldest first.
 * @returns {Array<{page: string, record: string, since: number}>}
 */
export function openEdits() {
  var s = storage();
  /** @type {Array<{page: string, record: string, since: number}>} */
  var out = [];
  if (!s) return out;
  var now = Date.now();
  var keys = [];
  try {
    for (var i = 0; i < s.length; i++) {
      var k = s.key(i);
      if (k && k.indexOf(PREFIX) === 0) keys.push(k);
    }
  } catch (e) {
    return out;
  }
  keys.forEach(function (k) {
    var entry = null;
    try { entry = JSON.parse(s.getItem(k) || 'null'); } catch (e) { entry = null; }
    if (!entry || typeof entry !== 'object' || !Array.isArray(entry.edits) || !(now - entry.seen < GONE_MS)) {
      try { s.removeItem(k); } catch (e) { /* left for the next look */ }
      return;
    }
    if (entry.folder !== folder) return;
    entry.edits.forEach(function (/** @type {any} */ ed) {
      if (ed && typeof ed.record === 'string') out.push({page: String(entry.page), record: ed.record, since: Number(ed.since) || 0});
    });
  });
  out.sort(function (a, b) { return a.since - b.since; });
  return out;
}

/**
 * The sentences of a switch's question about the edits held open, one an
 * edit (two tabs holding the same one say it once). owner: whose band
 * file the engine uses after the switch ("Rehearsal 2").
 * @param {string} owner
 * @returns {string[]}
 */
export function openEditWords(owner) {
  var said = openEdits().map(function (e) {
    return e.page + ' has ' + e.record + ' open, not saved: save there before switching, as after the switch the band in use is ' +
      owner + '’s.';
  });
  return said.filter(function (w, i) { return said.indexOf(w) === i; });
}

// "Trio (/srv/bands/trio.yaml)": the band's name and its file, as listed.
function bandWords(c, file) { return (c && c.band ? c.band : file.split('/').pop()) + ' (' + file + ')'; }

/**
 * Asks before another band file goes on stage, as that changes what every
 * page's band edit saves into: the question names the band it takes off
 * and the one it puts on, with the band edits this browser's tabs hold
 * open, which after it would no longer be saved where they were read from.
 * read: the last GET /api/stage/bands (null before one); say: the page's
 * words, its dialog's id, the question and button for the band's name, and
 * the sentence's start with the band on stage now or with none.
 * @param {{candidates: Array<{path: string, band?: string}>, current?: string} | null} read
 * @param {string} path
 * @param {{id: string, title: function(string): string, ok: string, now: function(string): string, none: string}} say
 * @returns {Promise<boolean>}
 */
export function askBandOnStage(read, path, say) {
  var list = read ? read.candidates : [];
  var to = list.filter(function (c) { return c.path === path; })[0];
  var now = read && read.current;
  var from = now ? list.filter(function (c) { return c.path === now; })[0] : null;
  var name = to && to.band ? to.band : path.split('/').pop();
  var edits = openEditWords(name);
  var lines = [(now ? say.now(bandWords(from, now)) : say.none) +
    '; after this it is ' + bandWords(to, path) + ', and the band pages edit that one.'];
  return ask(say.id, say.title(name), lines.concat(edits), say.ok, {cancelFirst: true, danger: edits.length > 0});
}
