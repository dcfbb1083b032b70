// The one notice at the top of the page, and the refusal of a stale
// save said there.
import {el, $} from './dom.js';
import {places} from './places.js';

// One notice at the top of the page; null hides it. action: {label, run}.
// A place the text names is a link to it.
export function notice(text, action) {
  var box = $('notice');
  if (!box) return;
  box.textContent = '';
  if (!text) { box.hidden = true; return; }
  box.appendChild(el('span', null, places(text)));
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
