// The scrolling table: a table wider than its place scrolls inside a box
// of its own rather than pushing the page sideways; the box takes the
// keyboard's focus, so that the arrow keys scroll it too. Every table under
// <main> gets its box, those a page draws later as they arrive.
import {el} from './dom.js';

/** Boxes every table under <main> that has no box yet. */
export function boxTables() {
  Array.prototype.forEach.call(document.querySelectorAll('main table'), function (t) {
    var parent = t.parentNode;
    if (parent.classList && parent.classList.contains('scroll')) return;
    var box = el('div', {class: 'scroll table-box'});
    parent.insertBefore(box, t);
    box.appendChild(t);
  });
  Array.prototype.forEach.call(document.querySelectorAll('main .scroll'), function (box) {
    if (!box.hasAttribute('tabindex')) box.setAttribute('tabindex', '0');
  });
}

/** Boxes the tables there are now and every table drawn from here on. */
export function watchTables() {
  boxTables();
  var main = document.querySelector('main');
  if (main && window.MutationObserver) new MutationObserver(boxTables).observe(main, {childList: true, subtree: true});
}
