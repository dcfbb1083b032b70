// The pages' dialogs: a modal of its own with its title and Close, a sheet
// kept and filled again for each opening, and the one question dialog
// every page asks with. Both are the browser's modal
// <dialog>: while one is open the rest of the page is inert, so the focus
// stays inside it; Escape closes it; its title is its accessible name. The
// focus goes back to where it was when the dialog closes. A question is a
// form: Enter in a field of it goes ahead, as its button does.
import {el, $, setText} from './dom.js';

var dialogs = 0;

/**
 * A modal dialog of its own (class cls) with its title and a Close button,
 * open at once and gone from the page once closed.
 * @param {string} title
 * @param {string} [cls]
 * @returns {any} the <dialog>
 */
export function dialog(title, cls) {
  dialogs += 1;
  var h = el('h2', {id: 'dialog-title-' + dialogs}, title);
  var close = el('button', {type: 'button', class: 'quiet small cue-close'}, 'Close');
  var dlg = el('dialog', {class: cls, 'aria-labelledby': h.id}, el('div', {class: 'cue-head'}, h, close));
  close.addEventListener('click', function () { dlg.close(); });
  dlg.addEventListener('close', function () { dlg.remove(); });
  document.body.appendChild(dlg);
  dlg.showModal();
  return dlg;
}

/**
 * A sheet: the page's modal dialog for what it shows or edits, kept under
 * its id and filled again for each opening. id-title is its name and
 * id-body what it holds, emptied each time; open already, it is filled
 * again in place. A page may write it in its HTML with those two parts and
 * more of its own; otherwise it is made here, of class cls, when first
 * used.
 * @param {string} id
 * @param {string} title
 * @param {string} [cls]
 * @returns {any} the body, empty, to fill
 */
export function sheet(id, title, cls) {
  var dlg = $(id);
  if (!dlg) {
    dlg = el('dialog', {id: id, class: cls || null, 'aria-labelledby': id + '-title'},
      el('h2', {id: id + '-title'}), el('div', {id: id + '-body'}));
    document.body.appendChild(dlg);
  }
  setText(id + '-title', title);
  var body = $(id + '-body');
  body.textContent = '';
  openDialog(dlg);
  return body;
}

/**
 * Opens a dialog of the page's own fixed form (written in its HTML, or made
 * once by the page and kept): modal as a sheet, so the focus stays inside
 * and Escape closes it, named by its title (aria-labelledby). The focus
 * goes to first (an element or its id) when given, else where the browser
 * puts it (the dialog's first control), and back to where it was once the
 * dialog closes. Open already, it stays as it is.
 * @param {string | HTMLDialogElement} which the dialog or its id
 * @param {string | HTMLElement | null} [first]
 * @returns {any} the <dialog>
 */
export function openDialog(which, first) {
  var dlg = typeof which === 'string' ? $(which) : which;
  if (dlg.open) return dlg;
  var back = /** @type {HTMLElement | null} */ (document.activeElement);
  dlg.addEventListener('close', function () {
    if (back && back.isConnected && typeof back.focus === 'function' && !document.querySelector('dialog[open]')) back.focus();
  }, {once: true});
  dlg.showModal();
  var f = typeof first === 'string' ? $(first) : first;
  if (f && typeof f.focus === 'function') f.focus();
  return dlg;
}

/**
 * Closes a dialog of the page (a sheet or one opened with openDialog) when
 * it is open.
 * @param {string | HTMLDialogElement} which the dialog or its id
 */
export function closeDialog(which) {
  var dlg = typeof which === 'string' ? $(which) : which;
  if (dlg && dlg.open) dlg.close();
}

/**
 * Closes the sheet with that id when it is open.
 * @param {string} id
 */
export function closeSheet(id) {
  var dlg = $(id);
  if (dlg && dlg.open) dlg.close();
}

/**
 * @typedef {object} Question
 * @property {string} id the dialog's id; its parts are id-title, id-body,
 *   id-ok and id-cancel
 * @property {string} title
 * @property {Array<string | Node>} lines texts (each a paragraph, or an item
 *   of a list with list) or nodes
 * @property {string} ok the words of the button that goes ahead
 * @property {string} [intro] a paragraph before a list
 * @property {boolean} [list] the lines as a bulleted list
 * @property {boolean} [danger] the go-ahead button marked as a danger
 * @property {boolean} [cancelFirst] Cancel before the go-ahead button (and
 *   so the one focused first)
 * @property {string} [cls] the dialog's class, for the page's look
 * @property {string} [buttons] the button row's class
 * @property {string} [gate] the words of a tick box that must be ticked
 *   before the go-ahead button can be pressed (its id is id-gate)
 * @property {string} [cancel] the words of the button that doesn't go
 *   ahead ("Cancel" when not given)
 */

/**
 * Asks a question in a modal dialog of its own, made for this question and
 * gone once answered; resolves true when the person goes ahead, false for
 * Cancel, Escape or the dialog closed any other way.
 * @param {Question} q
 * @returns {Promise<boolean>}
 */
export function confirm(q) {
  // A question asked again takes the place of the one still open: that
  // one answers no.
  var old = $(q.id);
  if (old) {
    if (old.open) old.close();
    old.remove();
  }
  var back = /** @type {HTMLElement | null} */ (document.activeElement);
  var body = el('div', {id: q.id + '-body'});
  if (q.intro) body.appendChild(el('p', null, q.intro));
  var holder = q.list ? el('ul') : body;
  q.lines.forEach(function (l) {
    holder.appendChild(typeof l === 'string' ? el(q.list ? 'li' : 'p', null, l) : l);
  });
  if (q.list) body.appendChild(holder);
  // The one submit button: a click on it and Enter in a field both submit.
  var okB = el('button', {type: 'submit', id: q.id + '-ok', class: q.danger ? 'danger' : null}, q.ok);
  var cancel = el('button', {type: 'button', id: q.id + '-cancel', class: 'quiet'}, q.cancel || 'Cancel');
  if (q.gate) {
    var tick = el('input', {type: 'checkbox', id: q.id + '-gate'});
    body.appendChild(el('p', null, el('label', null, tick, ' ' + q.gate)));
    okB.disabled = true;
    tick.addEventListener('change', function () { okB.disabled = !tick.checked; });
  }
  var row = el('div', {class: q.buttons || 'ask-buttons'});
  if (q.cancelFirst) row.append(cancel, okB);
  else row.append(okB, cancel);
  var form = el('form', null, el('h2', {id: q.id + '-title'}, q.title), body, row);
  var dlg = el('dialog', {id: q.id, class: q.cls || null, 'aria-labelledby': q.id + '-title'}, form);
  return new Promise(function (resolve) {
    var answered = false;
    function done(yes) {
      if (answered) return;
      answered = true;
      if (dlg.open) dlg.close();
      dlg.remove();
      if (back && back.isConnected && typeof back.focus === 'function') back.focus();
      resolve(yes);
    }
    form.addEventListener('submit', function (e) {
      e.preventDefault();
      if (!okB.disabled) done(true);
    });
    cancel.addEventListener('click', function () { done(false); });
    dlg.addEventListener('close', function () { done(false); });
    document.body.appendChild(dlg);
    dlg.showModal();
  });
}

/**
 * The question of a page, in the page's look: confirm with the dialog's id
 * first; opts are the rest of the question (its danger, class, buttons).
 * @param {string} id
 * @param {string} title
 * @param {Array<string | Node>} lines
 * @param {string} ok
 * @param {Partial<Question>} [opts]
 * @returns {Promise<boolean>}
 */
export function ask(id, title, lines, ok, opts) {
  return confirm(Object.assign({id: id, title: title, lines: lines, ok: ok}, opts || {}));
}
