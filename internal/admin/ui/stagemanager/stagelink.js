// The Phones page's Stage manager card, in the festival edition: the stage
// manager's link (GET and POST /api/festival/handoff) made for a name,
// shown with its address, Copy and QR code (the phone-link check GET
// /api/phone-links, GET /api/handoff/qr), and taken back. Read each time
// the page is shown. The name goes into the page as text only; the form
// and the link are drawn as the other stage manager cards draw them
// (smcard.js).
import * as T from '../kit/index.js';
import * as sm from './smcard.js';

function status(text, bad, warning) { T.said('sm-status', text, bad, undefined, undefined, warning); }

function load() {
  return Promise.all([T.api('GET', '/api/festival/handoff'), sm.readCheck()]).then(function (got) {
    var block = T.$('sm-block');
    block.textContent = '';
    if (!got[0].ok) { block.appendChild(T.el('p', {class: 'empty'}, got[0].error)); return; }
    var link = got[0].data.handoff;
    if (!link) { block.appendChild(sm.giveForm(card)); return; }
    sm.drawLink(block, link, got[1], card);
  });
}

var card = {id: 'sm-', route: '/api/festival/handoff', qrRoute: '/api/handoff/qr', label: 'Who gets the link',
  give: 'Give them the link', qrAlt: 'QR code of the link for ', qrSize: 264, addressFirst: true, cloudHint: true,
  status: status, reload: load,
  gave: function (link) { return link.name + ' has the stage manager\u2019s link'; },
  tookBack: function (link) { return link.name + '\u2019s link doesn\u2019t work any more'; },
  who: function (link) { return link.name + ' can announce and mark the act on stage.'; }};

// The card is the festival edition's: asked once as the page is shown.
T.api('GET', '/api/edition').then(function (res) {
  var festival = res.ok && res.data && res.data.edition === 'festival';
  T.$('sm-section').hidden = !festival;
  if (festival) load();
});
