// The scrolling table: a table wider than its place scrolls inside a box
// of its own rather than pushing the page sideways; the box takes the
// keyboard's focus, so that the arrow keys scroll it too. Every table under
// <main> gets its box, those a page draws later as they arrive.
//
// A list of things with buttons on each (players, inputs, outputs) is a
// table of class "rows" with its buttons in a cell of class "actions": on a
// phone each row is a block of its own, its cells wrapping under one
// another with their column's name before them and the buttons on a line
// of their own under the row (style.css), so no button sits past the
// screen's edge. The names come from the table's header, put on each cell
// here as a page draws its rows.
import {el} from './dom.js';

// Each cell of a row table gets its column's name (data-label), unless
// its header is hidden: a column of buttons says what it is on them.
/** @param {HTMLTableElement} t */
function labelRows(t) {
  var names = [];
  var head = t.tHead && t.tHead.rows[0];
  if (!head) return;
  Array.prototype.forEach.call(head.cells, function (th) {
    var seen = th.querySelector('.sr') ? '' : (th.textContent || '').trim();
    for (var i = 0; i < (th.colSpan || 1); i++) names.push(seen);
  });
  Array.prototype.forEach.call(t.tBodies, function (body) {
    Array.prototype.forEach.call(body.rows, function (tr) {
      var at = 0;
      Array.prototype.forEach.call(tr.cells, function (td) {
        var name = names[at] || '';
        if (name && td.getAttribute('data-label') !== name) td.setAttribute('data-label', name);
        else if (!name && td.hasAttribute('data-label')) td.removeAttribute('data-label');
        at += td.colSpan || 1;
      });
    });
  });
}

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
  Array.prototype.forEach.call(document.querySelectorAll('table.rows'), labelRows);
}

/** Boxes the tables there are now and every table drawn from here on. */
export function watchTables() {
  boxTables();
  var main = document.querySelector('main');
  if (main && window.MutationObserver) new MutationObserver(boxTables).observe(main, {childList: true, subtree: true});
}
