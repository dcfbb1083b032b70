// What the stage manager cards share (Go Live's and the festival's on the
// Phones page, the theater's on its Cues page): the check of the address
// phones reach, the form that names who gets the link, and the open link
// drawn with its QR code and address, a copy button and its take-back.
// Each card brings its own words, element ids (a prefix), route and
// reload. A link read without its token (a paired phone asking) is shown
// by name only: such a reader can neither pass it on nor take it back.
// Names go into the page as text only.
import * as T from '../kit/index.js';

// The address phones reach this computer at (GET /api/phone-links), as the
// check drawLink reads; a failed read is a check that failed, with why.
// Given a link's token, the address that link answers at.
/** @param {string} [token] */
export function readCheck(token) {
  var q = '/api/phone-links?base=' + encodeURIComponent(location.origin) + (token ? '&token=' + encodeURIComponent(token) : '');
  return T.api('GET', q).then(function (res) {
    return res.ok ? res.data : {ok: false, error: res.error, local: {}};
  });
}

// card: {id: prefix of the element ids, route: the handoff route (POST makes
// and takes back, route + '/qr' draws unless qrRoute is given), label,
// hint (may be left out), give (the button's words), gave(link) and
// tookBack(link) (what the status says after each; left out, the
// card's own), status(text, bad, warning) (warning: what the disk left
// unsure of what was done), reload()}.
export function giveForm(card) {
  var name = T.el('input', {type: 'text', id: card.id + 'name', maxlength: '40', placeholder: 'Their name', autocomplete: 'off',
    'aria-describedby': card.hint ? card.id + 'why' : null});
  var form = T.el('form', {class: 'form'},
    T.el('div', {class: 'field wide'}, T.el('label', {for: card.id + 'name'}, card.label), name,
      card.hint ? T.el('p', {class: 'hint', id: card.id + 'why'}, card.hint) : null),
    T.el('div', null, T.el('button', {type: 'submit', id: card.id + 'give'}, card.give)));
  form.addEventListener('submit', function (e) {
    e.preventDefault();
    if (!name.value.trim()) { name.focus(); return; }
    T.api('POST', card.route, {name: name.value}).then(function (res) {
      if (!res.ok) { card.status('Couldn\u2019t make the link: ' + res.error, true); return; }
      card.status(card.gave && res.data && res.data.handoff ? card.gave(res.data.handoff) : '');
      card.reload();
    });
  });
  return form;
}

// card as above, with who(link, shared): the sentence saying who holds the
// link (shared when its address is shown), qrAlt, and how it is drawn:
// qrSize (pixels, 180 left out), addressFirst (the address above the QR
// code and the sentence first, else the QR code first) and cloudHint (where
// phones can't reach this computer, a pointer to the setting that lets
// them from anywhere).
export function drawLink(block, link, check, card) {
  var local = check.local || {};
  var base = local.base || check.base;
  if (link.token && link.path && check.ok && base) {
    var address = base + link.path;
    var size = String(card.qrSize || 180);
    var qr = T.el('img', {class: 'pl-qr', id: card.id + 'qr', width: size, height: size, alt: card.qrAlt + link.name,
      src: T.apiPath((card.qrRoute || card.route + '/qr') + '?token=' + encodeURIComponent(link.token) +
        '&base=' + encodeURIComponent(location.origin))});
    var who = T.el('p', {id: card.id + 'who'}, card.who(link, true));
    var shown = T.el('p', {class: 'pl-address'}, T.el('code', {id: card.id + 'address'}, address), ' ',
      T.el('button', {type: 'button', class: 'small', id: card.id + 'copy', onclick: function () {
        if (navigator.clipboard) navigator.clipboard.writeText(address).catch(function () {});
        card.status('Copied the link');
      }}, 'Copy the link'));
    (card.addressFirst ? [who, shown, qr] : [qr, who, shown]).forEach(function (n) { block.appendChild(n); });
  } else {
    block.appendChild(T.el('p', {id: card.id + 'who'}, card.who(link, false)));
    if (link.token) {
      block.appendChild(T.el('div', {class: 'pl-fix warn', role: 'alert'},
        T.el('p', null, check.error || 'Phones can\u2019t reach this computer yet.'),
        card.cloudHint ? T.el('p', null, T.el('a', {href: 'index.html#settings/cloud'}, 'Settings \u2192 tovanel.app'),
          ' lets phones open links from anywhere.') : null));
    }
  }
  if (!link.token) return;
  block.appendChild(T.el('button', {type: 'button', id: card.id + 'back', class: 'quiet', onclick: function () {
    T.api('POST', card.route, {revoke: link.token}).then(function (res) {
      if (!res.ok) { card.status('Couldn\u2019t take it back: ' + res.error, true); return; }
      // Taken back but not saved (the disk): the link has stopped, and the
      // warning says a restart before the next save opens it again.
      card.status(card.tookBack ? card.tookBack(link) : 'The link doesn\u2019t work any more', false,
        res.data && res.data.warning);
      card.reload();
    });
  }}, 'Take it back'));
}
