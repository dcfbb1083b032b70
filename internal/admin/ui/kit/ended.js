// A crew phone that was cut off.
import {el, $} from './dom.js';

// The screen of a phone that was cut off, in place of the page.
export function phoneEnded() {
  if (document.querySelector('.phone-ended')) return;
  // The page's own scripts keep their elements: only the screen shows.
  var main = document.querySelector('main') || document.body.appendChild(el('main', {id: 'main'}));
  main.classList.add('phone-ended');
  main.appendChild(el('div', {class: 'phone-ended-say'},
    el('h2', null, 'This phone isn\'t connected'),
    el('p', null, 'Its time ran out, or it was disconnected on the mixer. Ask for a new code: Show Control, Connect a phone.')));
  var nav = document.querySelector('nav[aria-label="Pages"]');
  if (nav) nav.textContent = '';
  Array.prototype.forEach.call(document.querySelectorAll('dialog'), function (d) { if (d.open) d.close(); });
  ['phone-bar', 'notice'].forEach(function (id) { var n = $(id); if (n) n.hidden = true; });
}
