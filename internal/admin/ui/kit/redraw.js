// A page drawn anew from reads it asks again on a timer: reads can pass
// each other on a busy machine, and one may land while a person types.
// The read begun last is the one shown (an answer to an earlier one is let
// go); words typed into a field and not saved yet stay in it, kept by the
// field's id across the drawing; the field being typed into keeps the focus
// and its caret. A field's words give way once a read begun after their
// save is shown. A switch clicked here outranks every view asked before the
// click's answer (moves).
import {el, $} from './dom.js';

/**
 * @typedef {object} Redraws
 * @property {<R>(ask: () => Promise<R>) => Promise<R | null>} read asks for
 *   a view: its answer, or null when a read begun later was shown already
 * @property {(attrs: Object<string, any>, shown: string) => any} field a
 *   text or number field (attrs with its id) drawn anew: the view's value,
 *   or the words typed there since
 * @property {(input: any, shown: string) => void} fill a field the page
 *   keeps: the view's value put in it, unless words typed there are unsaved
 * @property {(input: any) => any} now the field as it is in the page now
 *   (the one typed into, moved into a fresh drawing in place of its copy)
 * @property {(input: any, words: string) => void} saved those words were
 *   saved: a read begun from now on shows them as the engine keeps them
 * @property {(within: Array<string | Element>, draw: () => void) => void} draw
 *   draws anew, with the focus and caret of a field inside those parts
 *   (elements or ids) kept
 * @property {(input: any) => boolean} typing whether the field holds words
 *   typed and not saved yet
 * @property {(input: any) => void} forget the field's words are done with
 *   (sent, or emptied by the page): a drawing shows the view's value again
 */

/**
 * The keeper of one page's (or one part's) reads and typed words.
 * @returns {Redraws}
 */
export function redraws() {
  var begun = 0; // the reads begun
  var shown = 0; // the read whose view is shown
  /** @type {Object<string, {words: string, until: number}>} */
  var typed = {}; // field id → its words, and the read that shows them saved (0 while unsaved)
  var kept = new WeakSet();

  function track(input) {
    if (kept.has(input)) return;
    kept.add(input);
    input.addEventListener('input', function () {
      // A number half typed ("-") reads as no value at all: still words.
      if (input.value === input.defaultValue && !(input.validity && input.validity.badInput)) delete typed[input.id];
      else typed[input.id] = {words: input.value, until: 0};
    });
  }

  function expire() {
    Object.keys(typed).forEach(function (id) {
      if (typed[id].until && shown >= typed[id].until) delete typed[id];
    });
  }

  function read(ask) {
    var n = ++begun;
    return ask().then(function (res) {
      if (n < shown) return null;
      // A read that failed shows nothing: the view before it stays.
      if (!res || /** @type {any} */ (res).ok !== false) shown = n;
      return res;
    });
  }

  function field(attrs, value) {
    var input = el('input', Object.assign({autocomplete: 'off', value: value}, attrs));
    expire();
    if (typed[input.id]) input.value = typed[input.id].words;
    track(input);
    return input;
  }

  function fill(input, value) {
    track(input);
    expire();
    value = value === undefined || value === null ? '' : String(value);
    input.defaultValue = value;
    if (typed[input.id]) return;
    if (input.value !== value) input.value = value;
  }

  function now(input) {
    return $(input.id) || input;
  }

  function saved(input, words) {
    var t = typed[input.id];
    if (t && t.words === words) t.until = begun + 1;
  }

  function typing(input) {
    expire();
    return !!typed[input.id];
  }

  function draw(within, paint) {
    expire();
    var parts = within.map(function (w) { return typeof w === 'string' ? $(w) : w; }).filter(Boolean);
    var a = /** @type {any} */ (document.activeElement);
    var focus = null;
    if (a && a.id && parts.some(function (p) { return p.contains(a); })) {
      // A number field has no caret to read (null).
      focus = {node: a, id: a.id, start: a.selectionStart, end: a.selectionEnd};
    }
    paint();
    // The words of a field no drawing has any more are nobody's.
    Object.keys(typed).forEach(function (id) { if (!$(id)) delete typed[id]; });
    if (!focus) return;
    var fresh = /** @type {any} */ ($(focus.id));
    if (!fresh || fresh === focus.node) return;
    // Unsaved words stay in the very field they are typed in, moved into
    // the fresh drawing: a number half typed ("-") has no value a fresh
    // field could take. Otherwise the fresh field or select takes the focus.
    var n = typed[focus.id] && fresh.tagName === 'INPUT' && focus.node.tagName === 'INPUT' ? focus.node : fresh;
    if (n === focus.node) fresh.replaceWith(n);
    n.focus({preventScroll: true});
    if (typeof focus.start === 'number' && typeof n.selectionStart === 'number') n.setSelectionRange(focus.start, focus.end);
  }

  function forget(input) {
    delete typed[input.id];
  }

  return {read: read, field: field, fill: fill, now: now, saved: saved, draw: draw, typing: typing, forget: forget};
}

/**
 * @typedef {object} Moves
 * @property {() => number} asOf before asking for a view: the move it is
 *   asked after, or -1 while a move is unanswered
 * @property {() => number} move a click: its number, for its answer
 * @property {(move: number) => boolean} answered the server answered that
 *   move: true when it decides the switch (no later click is on its way)
 * @property {(asOf: number) => boolean} shows whether a view asked as of
 *   that move may put its state on the switch
 */

/**
 * A switch as clicked here outranks any view asked for before the server
 * answered that click: such a view still holds the old state, and putting
 * it on the switch would undo the click. Each click is a move; a view
 * carries the move it was asked after.
 * @returns {Moves}
 */
export function moves() {
  var made = 0;
  var done = 0;
  return {
    asOf: function () { return done === made ? made : -1; },
    move: function () { return ++made; },
    answered: function (move) {
      if (move !== made) return false;
      done = move;
      return true;
    },
    shows: function (asOf) { return asOf === made; },
  };
}
