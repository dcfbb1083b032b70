// "Use what the console sees" on the pages that show how the plan's stage
// boxes differ from what the console reports (the floorplan, the patch
// bay): a preview of what changes (POST /api/stage/boxes/console?preview=1),
// asked about in a dialog, then the change, with Undo through its token
// (POST /api/stage/boxes/console/undo). The console itself is never changed;
// the sentence shown beside the button is mismatchWords'.
import * as T from '../kit/index.js';

// The mismatch's sentence, with the boxes that have no place on the
// floorplan (those the console alone sees, and planned ones not placed).
export function mismatchWords(m) {
  var u = m.unplaced || [];
  if (!u.length) return m.words;
  var names = u.length <= 2 ? u.join(' and ') : u.slice(0, -1).join(', ') + ' and ' + u[u.length - 1];
  return m.words + ' No place on the floorplan: ' + names + '.';
}

/**
 * Runs the flow; after the change and after its undo, reload redraws the page.
 * @param {() => any} reload
 */
export function useConsoleBoxes(reload) {
  T.api('POST', '/api/stage/boxes/console?preview=1', {}).then(function (res) {
    if (!res.ok) { T.notice('Couldn’t read the console’s boxes: ' + res.error); return; }
    var b = res.data.boxes || {};
    if (!(b.lines || []).length) { T.notice('The plan has the boxes the console sees: nothing to change.'); return; }
    T.ask('cb-ask', 'Use what the console sees?', b.lines, 'Use what the console sees',
      {intro: b.words || 'The plan’s stage boxes become the ones the console reports.', list: true}).then(function (yes) {
      if (!yes) return;
      T.api('POST', '/api/stage/boxes/console', {}).then(function (done) {
        if (!done.ok) { T.notice('Couldn’t change the boxes: ' + done.error); return; }
        var token = (done.data.boxes || {}).undo;
        T.notice('The plan’s stage boxes are what the console sees now.', token ? {label: 'Undo', run: function () {
          T.api('POST', '/api/stage/boxes/console/undo', {undo: token}).then(function (back) {
            T.notice(back.ok ? 'The stage boxes are back as they were.' : 'Couldn’t undo: ' + back.error);
            if (reload) reload();
          });
        }} : undefined);
        if (reload) reload();
      });
    });
  });
}
