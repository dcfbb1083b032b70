// What the pages that run macros share: the Macros page and Show Control
// (and Go Live in the church's edition) run one macro and GO the same way,
// with the same loud question and the same words, and they keep one
// "Don't override manual changes" choice in this browser. Macro names are
// people's text: they go into the page as text only.
import * as T from '../kit/index.js';

var SKIP_KEY = 'tovanel.macros.skip_changed';
var skip = false;
try { skip = localStorage.getItem(SKIP_KEY) === '1'; } catch (err) { /* no storage: off */ }

// The choice as this browser keeps it, and a change of it from a switch.
export function skipChanged() { return skip; }
export function setSkipChanged(on) {
  skip = !!on;
  try { localStorage.setItem(SKIP_KEY, skip ? '1' : '0'); } catch (err) { /* kept for this visit */ }
}

export function plural(n, word) { return n + ' ' + word + (n === 1 ? '' : 's'); }

// A value as the pages write it: −∞ at the bottom, one decimal, — for none.
export function valueWords(v) {
  if (v === null || v === undefined || v === '') return '—';
  if (typeof v === 'number') return v <= -144 ? '−∞' : v.toFixed(1);
  return String(v);
}

// What makes it loud: the error's words after its last "(" without ")".
export function loudWords(error) {
  var at = String(error || '').lastIndexOf('(');
  if (at < 0) return '';
  return error.slice(at + 1).replace(/\)\s*$/, '');
}

function skippedWords(run, word) {
  var n = (run && run.skipped && run.skipped.length) || 0;
  return n ? ' (left ' + plural(n, word) + (word === 'setting' ? ' moved by hand)' : ')') : '';
}

function askLoud(name, error, ok) {
  return T.ask('mc-loud', '"' + name + '" is loud', ['It ' + loudWords(error) + '.', 'Run it anyway?'], ok,
    {cls: 'mc-dialog', buttons: 'mc-buttons'});
}

/**
 * Where a page says what a run did, and how it reads the cue list again.
 * @typedef {object} Runner
 * @property {(text: string, bad?: boolean, undo?: boolean, warning?: string) => void} say
 *   the result line (a refusal said as a sentence); undo: offer Undo of the
 *   run; warning: what the console left unsure of a run that is made, said
 *   beside it
 * @property {() => any} reload
 */

/**
 * Runs the macro; a loud one asks first and runs again confirmed.
 * @param {{id: string, name: string}} m
 * @param {Runner} page
 * @param {boolean} [confirmed]
 * @returns {Promise<any>}
 */
export function runMacro(m, page, confirmed) {
  var body = {skip_changed: skip, confirmed: !!confirmed};
  return T.api('POST', '/api/macros/' + encodeURIComponent(m.id) + '/run', body).then(function (res) {
    if (res.ok) {
      page.say((res.data && res.data.playing ? 'Playing ' : 'Ran ') + m.name + skippedWords(res.data, 'setting'), false, true,
        res.data && res.data.warning);
    } else if (res.status === 409 && res.data && res.data.loud) {
      return askLoud(m.name, res.error, 'Run it').then(function (yes) {
        if (yes) return runMacro(m, page, true);
      });
    } else {
      page.say("Couldn't run " + m.name + ': ' + res.error, true);
    }
    return page.reload();
  });
}

/**
 * GO: the macro at the cue list's pointer, with the same loud question. view
 * is the cue list as the page shows it, for the names.
 * @param {any} view
 * @param {Runner} page
 * @param {boolean} [confirmed]
 * @returns {Promise<any>}
 */
export function go(view, page, confirmed) {
  var list = (view && view.macros) || [];
  var next = list[view ? view.next : -1];
  var body = {skip_changed: skip, confirmed: !!confirmed};
  return T.api('POST', '/api/macros/go', body).then(function (res) {
    if (res.ok) {
      var ran = list.filter(function (m) { return m.id === res.data.id; })[0];
      // Ran, and the pointer moved on: what the console or the disk left
      // unsure is said beside it.
      page.say('GO: ' + (ran ? ran.name : res.data.id) + skippedWords(res.data.run, 'hand move'), false, true,
        res.data.warning);
    } else if (res.status === 409 && res.data && res.data.loud) {
      return askLoud(next ? next.name : 'The next macro', res.error, 'GO').then(function (yes) {
        if (yes) return go(view, page, true);
      });
    } else {
      page.say(res.error, true);
    }
    return page.reload();
  });
}

/**
 * Back: the pointer one cue up the list (nothing runs); at the top it stays.
 * @param {any} view
 * @param {Runner} page
 * @returns {Promise<any>}
 */
export function back(view, page) {
  return T.api('POST', '/api/macros/back', {}).then(function (res) {
    if (!res.ok) page.say(res.error, true);
    return page.reload();
  });
}

/**
 * Undo of the latest run (a macro still playing is finished first).
 * @param {Runner} page
 * @returns {Promise<any>}
 */
export function undoLatest(page) {
  return T.api('POST', '/api/macros/undo', {}).then(function (res) {
    if (res.ok) page.say('Undone');
    else page.say("Couldn't undo: " + res.error, true);
    return page.reload();
  });
}

// The live page's name in the edition in use (the crew's words): GO is
// there.
export function livePage(edition) {
  return edition === 'church' ? {name: 'Go Live', href: 'golive.html'} : {name: 'Show Control', href: 'showcontrol.html'};
}
