// The Phones page's Stage manager card for Go Live: a link that gives one
// person GO and Back of today's run from their phone (GET and POST
// /api/golive/handoff), shown with its QR code (GET /api/golive/handoff/qr,
// the phone-link check GET /api/phone-links) and address, and taken back.
// Left out where the edition has a stage manager page of its own. The name
// goes into the page as text only. The form and the link are drawn as the
// theater's card draws them (smcard.js).
import * as T from '../kit/index.js';
import {editions} from '../editions/core.js';
import * as edphone from '../editions/phone.js';
import * as sm from './smcard.js';

var edition = 'standard';

function status(text, bad, warning) { T.said('smg-status', text, bad, undefined, undefined, warning); }

function load() {
  return Promise.all([T.api('GET', '/api/golive/handoff'),
    sm.readCheck()]).then(function (got) {
    var block = T.$('smg-block');
    block.textContent = '';
    if (!got[0].ok) {
      block.appendChild(T.el('p', {class: 'empty'}, 'Handing off isn\u2019t available here: ' + got[0].error));
      return;
    }
    var link = got[0].data.handoff;
    if (!link) { block.appendChild(sm.giveForm(card())); return; }
    sm.drawLink(block, link, got[1], card());
  });
}

function card() {
  var plan = edphone.phoneWords(edition).plan || 'show';
  return {id: 'smg-', route: '/api/golive/handoff', label: 'Who calls the cues',
    hint: 'They step today\u2019s ' + plan + ' one GO at a time from the side of the stage. ' +
      'Their name goes in the undo history with every GO.',
    give: 'Give them GO', qrAlt: 'QR code of the Go link for ', status: status, reload: load,
    who: function (link, shared) { return link.name + ' can GO and go Back.' + (shared ? ' Scan it, or send the link.' : ''); }};
}

// Asked once as the page is shown.
T.api('GET', '/api/edition').then(function (res) {
  edition = (res.ok && res.data && res.data.edition) || 'standard';
  var own = editions.has(edition, 'own-stage-manager');
  T.$('smg-section').hidden = own;
  if (!own) load();
});
