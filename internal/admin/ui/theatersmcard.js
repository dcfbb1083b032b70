// The Cues page's Stage manager card: a link that lets one person call the
// show's scenes, GO and Back, from their phone (POST /api/theater/handoff),
// shown with its QR code (GET /api/theater/handoff/qr, the phone-link check
// GET /api/phone-links) and address, and taken back. The link comes with
// the show's view (GET /api/theater). The name goes in as text only.
import * as T from './kit/index.js';

var shown = null;  // what the card last drew, so a poll redraws only a change

function origin() { return location.origin; }
function status(text, bad) { T.said('th-smsaid', text, bad); }

function load() {
  return Promise.all([T.api('GET', '/api/theater'),
    T.api('GET', '/api/phone-links?base=' + encodeURIComponent(origin()))]).then(function (got) {
    var v = got[0].ok ? got[0].data : null;
    var section = T.$('th-sm');
    section.hidden = !(v && v.enabled && v.show);
    if (section.hidden) return;
    var link = v.handoff || null;
    var check = got[1].ok ? got[1].data : {ok: false, error: got[1].error, local: {}};
    var key = JSON.stringify([link, check.ok, check.base, check.local && check.local.base]);
    if (key === shown) return;
    shown = key;
    var block = T.$('th-smblock');
    block.textContent = '';
    if (link) drawLink(block, link, check);
    else block.appendChild(giveForm());
  });
}

function again() { shown = null; return load(); }

function giveForm() {
  var name = T.el('input', {type: 'text', id: 'th-smname', maxlength: '40', placeholder: 'Their name', autocomplete: 'off',
    'aria-describedby': 'th-smwhy'});
  var form = T.el('form', {class: 'form'},
    T.el('div', {class: 'field wide'}, T.el('label', {for: 'th-smname'}, 'Who calls the show'), name,
      T.el('p', {class: 'hint', id: 'th-smwhy'}, 'They step the scenes, GO and Back, from their phone. ' +
        'Their name goes in the undo history with every GO.')),
    T.el('div', null, T.el('button', {type: 'submit', id: 'th-smgive'}, 'Make the link')));
  form.addEventListener('submit', function (e) {
    e.preventDefault();
    if (!name.value.trim()) { name.focus(); return; }
    T.api('POST', '/api/theater/handoff', {name: name.value}).then(function (res) {
      if (!res.ok) { status('Couldn\u2019t make the link: ' + res.error, true); return; }
      status('');
      again();
    });
  });
  return form;
}

function drawLink(block, link, check) {
  var local = check.local || {};
  var base = local.base || check.base;
  if (link.token && check.ok && base) {
    var address = base + link.path;
    block.appendChild(T.el('img', {class: 'pl-qr', id: 'th-smqr', width: '180', height: '180',
      alt: 'QR code of the stage manager link for ' + link.name,
      src: T.apiPath('/api/theater/handoff/qr?token=' + encodeURIComponent(link.token) + '&base=' + encodeURIComponent(origin()))}));
    block.appendChild(T.el('p', {id: 'th-smwho'}, link.name + ' calls the show: GO and Back. Scan it, or send the link. ' +
      'It stops working at ' + T.hourMinute(link.expires) + '.'));
    block.appendChild(T.el('p', {class: 'pl-address'}, T.el('code', {id: 'th-smaddress'}, address), ' ',
      T.el('button', {type: 'button', class: 'small', id: 'th-smcopy', onclick: function () {
        if (navigator.clipboard) navigator.clipboard.writeText(address).catch(function () {});
        status('Copied the link');
      }}, 'Copy the link')));
  } else {
    block.appendChild(T.el('p', {id: 'th-smwho'}, link.name + ' calls the show: GO and Back.'));
    if (link.token) {
      block.appendChild(T.el('div', {class: 'pl-fix warn', role: 'alert'},
        T.el('p', null, check.error || 'Phones can\u2019t reach this computer yet.')));
    }
  }
  if (!link.token) return;
  block.appendChild(T.el('button', {type: 'button', id: 'th-smback', class: 'quiet', onclick: function () {
    T.api('POST', '/api/theater/handoff', {revoke: link.token}).then(function (res) {
      if (!res.ok) { status('Couldn\u2019t take it back: ' + res.error, true); return; }
      status('The link doesn\u2019t work any more');
      again();
    });
  }}, 'Take it back'));
}

T.whileShown(load, 5000);
