// A crew phone that was cut off, and one whose rig is away for a while.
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

// The bar of a phone whose rig is away (Tovanel restarting, or off the
// internet), at the top of the page: it waits, and says so in the
// service's words. The page stays as it is underneath.
export function phoneAway(words) {
  if ($('phone-away') || document.querySelector('.phone-ended')) return;
  var bar = el('div', {class: 'phone-away', id: 'phone-away', role: 'status'},
    el('strong', null, 'Waiting for Tovanel\u2026'), ' ',
    words || 'Tovanel isn\'t connected right now. This phone reconnects by itself when it\'s back.');
  var header = document.querySelector('header.top');
  if (header) header.parentNode.insertBefore(bar, header.nextSibling);
  else document.body.insertBefore(bar, document.body.firstChild);
}
