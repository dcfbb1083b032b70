// The Phones page's Stage manager card for Go Live: a link that gives one
// person GO and Back of today's run from their phone (GET and POST
// /api/golive/handoff), shown with its QR code (GET /api/golive/handoff/qr,
// the phone-link check GET /api/phone-links) and address, and taken back.
// Left out where the edition has a stage manager page of its own. The name
// goes into the page as text only.
import * as T from './kit/index.js';
import {editions} from './editioncore.js';
import * as edphone from './edphone.js';

var edition = 'standard';

function origin() { return location.origin; }
function status(text, bad) { T.said('smg-status', text, bad); }

function load() {
  return Promise.all([T.api('GET', '/api/golive/handoff'),
    T.api('GET', '/api/phone-links?base=' + encodeURIComponent(origin()))]).then(function (got) {
    var block = T.$('smg-block');
    block.textContent = '';
    if (!got[0].ok) {
      block.appendChild(T.el('p', {class: 'empty'}, 'Handing off isn\u2019t available here: ' + got[0].error));
      return;
    }
    var link = got[0].data.handoff;
    if (!link) { block.appendChild(giveForm()); return; }
    drawLink(block, link, got[1].ok ? got[1].data : {ok: false, error: got[1].error, local: {}});
  });
}

function giveForm() {
  var plan = edphone.phoneWords(edition).plan || 'show';
  var name = T.el('input', {type: 'text', id: 'smg-name', maxlength: '40', placeholder: 'Their name', autocomplete: 'off',
    'aria-describedby': 'smg-why'});
  var form = T.el('form', {class: 'form'},
    T.el('div', {class: 'field wide'}, T.el('label', {for: 'smg-name'}, 'Who calls the cues'), name,
      T.el('p', {class: 'hint', id: 'smg-why'}, 'They step today\u2019s ' + plan + ' one GO at a time from the side of the stage. ' +
        'Their name goes in the undo history with every GO.')),
    T.el('div', null, T.el('button', {type: 'submit', id: 'smg-give'}, 'Give them GO')));
  form.addEventListener('submit', function (e) {
    e.preventDefault();
    if (!name.value.trim()) { name.focus(); return; }
    T.api('POST', '/api/golive/handoff', {name: name.value}).then(function (res) {
      if (!res.ok) { status('Couldn\u2019t make the link: ' + res.error, true); return; }
      status('');
      load();
    });
  });
  return form;
}

function drawLink(block, link, check) {
  var local = check.local || {};
  var base = local.base || check.base;
  if (check.ok && base && link.path) {
    var address = base + link.path;
    block.appendChild(T.el('img', {class: 'pl-qr', id: 'smg-qr', width: '180', height: '180', alt: 'QR code of the Go link for ' + link.name,
      src: T.apiPath('/api/golive/handoff/qr?token=' + encodeURIComponent(link.token) + '&base=' + encodeURIComponent(origin()))}));
    block.appendChild(T.el('p', null, link.name + ' can GO and go Back. Scan it, or send the link.'));
    block.appendChild(T.el('p', {class: 'pl-address'}, T.el('code', {id: 'smg-address'}, address), ' ',
      T.el('button', {type: 'button', class: 'small', onclick: function () {
        if (navigator.clipboard) navigator.clipboard.writeText(address).catch(function () {});
        status('Copied the link');
      }}, 'Copy the link')));
  } else {
    block.appendChild(T.el('p', null, link.name + ' can GO and go Back.'));
    block.appendChild(T.el('div', {class: 'pl-fix warn', role: 'alert'},
      T.el('p', null, check.error || 'Phones can\u2019t reach this computer yet.')));
  }
  block.appendChild(T.el('button', {type: 'button', id: 'smg-back', class: 'quiet', onclick: function () {
    T.api('POST', '/api/golive/handoff', {revoke: link.token}).then(function (res) {
      if (!res.ok) { status('Couldn\u2019t take it back: ' + res.error, true); return; }
      status('The link doesn\u2019t work any more');
      load();
    });
  }}, 'Take it back'));
}

// Asked once as the page is shown.
T.api('GET', '/api/edition').then(function (res) {
  edition = (res.ok && res.data && res.data.edition) || 'standard';
  var own = editions.has(edition, 'own-stage-manager');
  T.$('smg-section').hidden = own;
  if (!own) load();
});
