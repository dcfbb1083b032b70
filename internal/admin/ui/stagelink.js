// The Phones page's Stage manager card, in the festival edition: the stage
// manager's link (GET and POST /api/festival/handoff) made for a name,
// shown with its address, Copy and QR code (the phone-link check GET
// /api/phone-links, GET /api/handoff/qr), and taken back. Read each time
// the page is shown. The name goes into the page as text only.
import * as T from './kit/index.js';

function origin() { return location.origin; }

function status(text, bad) {
  var p = T.$('sm-status');
  p.textContent = text || '';
  p.className = 'result' + (text ? (bad ? ' bad' : ' ok') : '');
}

function load() {
  return Promise.all([T.api('GET', '/api/festival/handoff'),
    T.api('GET', '/api/phone-links?base=' + encodeURIComponent(origin()))]).then(function (got) {
    var block = T.$('sm-block');
    block.textContent = '';
    if (!got[0].ok) { block.appendChild(T.el('p', {class: 'empty'}, got[0].error)); return; }
    var link = got[0].data.handoff;
    if (!link) { block.appendChild(giveForm()); return; }
    drawLink(block, link, got[1].ok ? got[1].data : {ok: false, error: got[1].error, local: {}});
  });
}

function giveForm() {
  var name = T.el('input', {type: 'text', id: 'sm-name', maxlength: '40', placeholder: 'Their name', autocomplete: 'off'});
  var form = T.el('form', {class: 'form'},
    T.el('div', {class: 'field wide'}, T.el('label', {for: 'sm-name'}, 'Who gets the link'), name),
    T.el('div', null, T.el('button', {type: 'submit', id: 'sm-give'}, 'Give them the link')));
  form.addEventListener('submit', function (e) {
    e.preventDefault();
    T.api('POST', '/api/festival/handoff', {name: name.value}).then(function (res) {
      if (!res.ok) { status(res.error, true); return; }
      status(res.data.handoff.name + ' has the stage manager\u2019s link');
      load();
    });
  });
  return form;
}

function drawLink(block, link, check) {
  block.appendChild(T.el('p', null, link.name + ' can announce and mark the act on stage.'));
  var local = check.local || {};
  var base = local.base || check.base;
  if (check.ok && base && link.path) {
    var address = base + link.path;
    block.appendChild(T.el('p', {class: 'pl-address'}, T.el('code', {id: 'sm-address'}, address), ' ',
      T.el('button', {type: 'button', class: 'small', onclick: function () {
        if (navigator.clipboard) navigator.clipboard.writeText(address).catch(function () {});
        status('Copied the link');
      }}, 'Copy the link')));
    block.appendChild(T.el('img', {class: 'pl-qr', width: '264', height: '264', alt: 'QR code of the link for ' + link.name,
      src: T.apiPath('/api/handoff/qr?token=' + encodeURIComponent(link.token) + '&base=' + encodeURIComponent(origin()))}));
  } else {
    block.appendChild(T.el('div', {class: 'pl-fix warn', role: 'alert'},
      T.el('p', null, check.error || 'Phones can\u2019t reach this computer yet.'),
      T.el('p', null, T.el('a', {href: 'index.html#settings/cloud'}, 'Settings \u2192 tovanel.app'),
        ' lets phones open links from anywhere.')));
  }
  block.appendChild(T.el('button', {type: 'button', id: 'sm-back', class: 'quiet', onclick: function () {
    T.api('POST', '/api/festival/handoff', {revoke: link.token}).then(function (res) {
      if (!res.ok) { status(res.error, true); return; }
      status(link.name + '\u2019s link doesn\u2019t work any more');
      load();
    });
  }}, 'Take it back'));
}

// The card is the festival edition's: asked once as the page is shown.
T.api('GET', '/api/edition').then(function (res) {
  var festival = res.ok && res.data && res.data.edition === 'festival';
  T.$('sm-section').hidden = !festival;
  if (festival) load();
});
