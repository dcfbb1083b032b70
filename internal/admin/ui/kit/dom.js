// Building elements and setting texts: the small helpers every part of
// a page draws with.
/**
 * el('tr', {class: 'x', onclick: fn}, 'text', child...): attributes, event
 * handlers (on...), then children (text or nodes; null and false skipped).
 * The element is typed loosely: pages reach into its inputs' own fields.
 * @param {string} tag
 * @param {Object<string, any> | null} [attrs]
 * @param {...any} children
 * @returns {any}
 */
export function el(tag, attrs, ...children) {
  var node = document.createElement(tag);
  if (attrs) {
    Object.keys(attrs).forEach(function (k) {
      var v = attrs[k];
      if (v === null || v === undefined || v === false) return;
      if (k.slice(0, 2) === 'on' && typeof v === 'function') node.addEventListener(k.slice(2), v);
      else if (k === 'text') node.textContent = v;
      else node.setAttribute(k, v === true ? '' : String(v));
    });
  }
  for (var c of children) {
    if (c === null || c === undefined || c === false) continue;
    node.appendChild(typeof c === 'string' || typeof c === 'number' ? document.createTextNode(String(c)) : c);
  }
  return node;
}

/**
 * The element with that id, or null.
 * @param {string} id
 * @returns {any}
 */
export function $(id) { return document.getElementById(id); }

/**
 * Sets the text of the element with that id, when it has another.
 * @param {string} id
 * @param {string} text
 */
export function setText(id, text) {
  var n = $(id);
  if (n && n.textContent !== text) n.textContent = text;
}
