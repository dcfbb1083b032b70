// The console set-up plan's counts in a line: "3 changes · 1 channel keeps
// the console's own color". No page of its own: console.js draws it.

/**
 * @param {{changes: Array<unknown>, recolor?: number, treat?: number, treatments?: boolean}} p
 * @returns {string}
 */
export function setupCounts(p) {
  var n = p.changes.length;
  var counts = n === 1 ? '1 change' : n + ' changes';
  var recolor = p.recolor || 0, treat = p.treat || 0;
  if (recolor > 0) {
    counts += ' · ' + recolor + (recolor === 1 ? ' channel keeps' : ' channels keep') + ' the console’s own color';
  }
  if (!p.treatments && treat > 0) counts += ' · ' + treat + ' channel' + (treat === 1 ? '' : 's') + ' could get a starting treatment';
  return counts;
}
