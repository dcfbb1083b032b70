// More me and Less me on one person's monitor mix from the engineer's
// pages (POST /api/stage/rebalance/mix): the request of a step, and the
// step itself with the rack lock's question and the words of its answer.
import * as T from '../kit/index.js';

export const mon = {};

var STEP_DB = 3;

// The body of a step up (More me) or down (Less me) of the person's own
// channels; from is "monitors" or "packs".
mon.stepBody = function (musician, up, from, confirmed) {
  return {musician: musician, me: true, delta_db: up ? STEP_DB : -STEP_DB, from: from, confirmed: !!confirmed};
};

// What an answer says: the person's name and the words when nothing was
// written to the journal, else the words alone (Undo goes with them).
mon.stepWords = function (musician, data) {
  return data.entry ? data.words : musician + ': ' + data.words;
};

// The words of a change in the result box boxId, what the console left
// unsure of it beside them (warning: it is made all the same), with Undo
// (through the journal, by the entry's id) when one was written; reload
// runs after either.
mon.result = function (boxId, words, entryId, reload, warning) {
  var box = T.$(boxId);
  box.textContent = '';
  box.className = 'result ok';
  box.appendChild(T.el('span', null, words));
  var w = T.unsure(warning);
  if (w) box.appendChild(w);
  if (entryId) {
    box.appendChild(document.createTextNode(' '));
    box.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () {
      T.undoChange({id: entryId}).then(function (res) {
        if (!res.ok) { T.notice('Couldn’t undo: ' + res.error); return; }
        T.notice(null);
        // Undone, though the console may not have confirmed it: said beside.
        mon.result(boxId, 'Undone: ' + words, 0, reload, res.data && res.data.warning);
        if (reload) reload();
      });
    }}, 'Undo'));
  }
  box.hidden = false;
};

// Sends the step; while the rack is locked it asks ask(text) and sends
// again confirmed when the answer is yes. Resolves to the API's answer,
// or null when the person said no.
mon.step = function (musician, up, from, ask) {
  return T.api('POST', '/api/stage/rebalance/mix', mon.stepBody(musician, up, from, false)).then(function (res) {
    if (res.status !== 409 || !res.data || !res.data.show_mode) return res;
    return ask(res.error).then(function (yes) {
      if (!yes) return null;
      return T.api('POST', '/api/stage/rebalance/mix', mon.stepBody(musician, up, from, true));
    });
  });
};
