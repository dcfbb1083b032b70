// What the two stage manager cards share (Go Live's on the Phones page, the
// theater's on its Cues page): the form that names who calls the cues, and
// the open link drawn with its QR code and address, a copy button and its
// take-back. Each card brings its own words, element ids (a prefix), route
// and reload. A link read without its token (a paired phone asking) is
// shown by name only: such a reader can neither pass it on nor take it back.
// Names go into the page as text only.
import * as T from './kit/index.js';

// card: {id: prefix of the element ids, route: the handoff route (POST makes
// and takes back, route + '/qr' draws), label, hint, give (the button's
// words), status(text, bad), reload()}.
export function giveForm(card) {
  var name = T.el('input', {type: 'text', id: card.id + 'name', maxlength: '40', placeholder: 'Their name', autocomplete: 'off',
    'aria-describedby': card.id + 'why'});
  var form = T.el('form', {class: 'form'},
    T.el('div', {class: 'field wide'}, T.el('label', {for: card.id + 'name'}, card.label), name,
      T.el('p', {class: 'hint', id: card.id + 'why'}, card.hint)),
    T.el('div', null, T.el('button', {type: 'submit', id: card.id + 'give'}, card.give)));
  form.addEventListener('submit', function (e) {
    e.preventDefault();
    if (!name.value.trim()) { name.focus(); return; }
    T.api('POST', card.route, {name: name.value}).then(function (res) {
      if (!res.ok) { card.status('Couldn\u2019t make the link: ' + res.error, true); return; }
      card.status('');
      card.reload();
    });
  });
  return form;
}

// card as above, with who(link, shared): the sentence saying who holds the
// link (shared when its address is shown) and qrAlt.
export function drawLink(block, link, check, card) {
  var local = check.local || {};
  var base = local.base || check.base;
  if (link.token && link.path && check.ok && base) {
    var address = base + link.path;
    block.appendChild(T.el('img', {class: 'pl-qr', id: card.id + 'qr', width: '180', height: '180', alt: card.qrAlt + link.name,
      src: T.apiPath(card.route + '/qr?token=' + encodeURIComponent(link.token) + '&base=' + encodeURIComponent(location.origin))}));
    block.appendChild(T.el('p', {id: card.id + 'who'}, card.who(link, true)));
    block.appendChild(T.el('p', {class: 'pl-address'}, T.el('code', {id: card.id + 'address'}, address), ' ',
      T.el('button', {type: 'button', class: 'small', id: card.id + 'copy', onclick: function () {
        if (navigator.clipboard) navigator.clipboard.writeText(address).catch(function () {});
        card.status('Copied the link');
      }}, 'Copy the link')));
  } else {
    block.appendChild(T.el('p', {id: card.id + 'who'}, card.who(link, false)));
    if (link.token) {
      block.appendChild(T.el('div', {class: 'pl-fix warn', role: 'alert'},
        T.el('p', null, check.error || 'Phones can\u2019t reach this computer yet.')));
    }
  }
  if (!link.token) return;
  block.appendChild(T.el('button', {type: 'button', id: card.id + 'back', class: 'quiet', onclick: function () {
    T.api('POST', card.route, {revoke: link.token}).then(function (res) {
      if (!res.ok) { card.status('Couldn\u2019t take it back: ' + res.error, true); return; }
      card.status('The link doesn\u2019t work any more');
      card.reload();
    });
  }}, 'Take it back'));
}
