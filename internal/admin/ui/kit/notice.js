// The one notice at the top of the page, and the refusal of a stale
// save said there.
import {el, $} from './dom.js';
import {places} from './places.js';
import {sentence} from './format.js';

// The engine's text as a person reads it on a page: a sentence, its first
// letter a capital and a stop at its end, each place it names a link to
// where the person can act on it. Every display of an engine's refusal
// goes through here (notice, said, the pages' own boxes); a node goes in
// as it is.
/** @param {string | Node} text */
export function refusal(text) {
  return text instanceof Node ? text : places(sentence(text));
}

// One notice at the top of the page; null hides it. action: {label, run}.
// A place the text names is a link to it.
export function notice(text, action) {
  var box = $('notice');
  if (!box) return;
  box.textContent = '';
  if (!text) { box.hidden = true; return; }
  box.appendChild(el('span', null, refusal(text)));
  if (action) box.appendChild(el('button', {type: 'button', onclick: action.run}, action.label));
  box.appendChild(el('button', {type: 'button', class: 'quiet', 'aria-label': 'Dismiss', onclick: function () { notice(null); }}, '×'));
  box.hidden = false;
}

// A save refused because the list changed since the page read it (the
// engine's 409 with "stale"): says so, and offers to read it again; the
// edit on the page is not sent again by itself.
export function stale(text, reload) {
  notice(text, {label: 'Reload', run: function () {
    notice(null);
    if (reload) reload(); else location.reload();
  }});
}
