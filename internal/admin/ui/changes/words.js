// The words of one journal entry on Recent changes: its head and its
// button. An undo's reason already says so ("undo: louder keys"), and
// undoing an undo puts the change back: a redo, said as one.

/**
 * The marks after an entry's reason: its kind unless the reason says it,
 * and "undone".
 * @param {{undoes?: number, kind?: string, reason?: string, undone_by?: number}} e
 * @returns {string[]}
 */
export function entryMarks(e) {
  var marks = [];
  var kind = e.kind === 'redo' ? 'redo' : 'undo';
  if (e.undoes && String(e.reason || '').indexOf(kind + ': ') !== 0) marks.push(kind);
  if (e.undone_by) marks.push('undone');
  return marks;
}

/**
 * What the entry's button does: "Redo" for an undo (it puts the change
 * back), else "Undo".
 * @param {{undoes?: number, kind?: string}} e
 */
export function undoLabel(e) { return e.undoes && e.kind !== 'redo' ? 'Redo' : 'Undo'; }

/**
 * The sentence once the button's step is done: "Undone: louder keys",
 * "Redone: louder keys" for an undo taken back.
 * @param {{id?: number, undoes?: number, kind?: string, reason?: string}} e
 */
export function undoneWords(e) {
  var reason = String(e.reason || '');
  var origin = reason.replace(/^(undo|redo): /, '');
  if (undoLabel(e) === 'Redo') return 'Redone: ' + (origin || 'change ' + e.undoes) + '.';
  return 'Undone: ' + (reason || 'change ' + e.id) + '.';
}
