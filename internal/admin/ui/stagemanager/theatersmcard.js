// The Cues page's Stage manager card: a link that lets one person call the
// show's scenes, GO and Back, from their phone (POST /api/theater/handoff),
// shown with its QR code (GET /api/theater/handoff/qr, the phone-link check
// GET /api/phone-links) and address, and taken back. The link comes with
// the show's view (GET /api/theater). The name goes in as text only; the
// form and the link are drawn as Go Live's card draws them (smcard.js).
import * as T from '../kit/index.js';
import * as sm from './smcard.js';

var shown = null;  // what the card last drew, so a poll redraws only a change
var keep = T.redraws();  // a poll's late answer doesn't draw over a newer read

function status(text, bad, warning) { T.said('th-smsaid', text, bad, undefined, undefined, warning); }

function load() {
  return keep.read(function () {
    return Promise.all([T.api('GET', '/api/theater'), sm.readCheck()]);
  }).then(function (got) {
    if (!got) return;
    var v = got[0].ok ? got[0].data : null;
    var section = T.$('th-sm');
    section.hidden = !(v && v.enabled && v.show);
    if (section.hidden) return;
    var link = v.handoff || null;
    var check = got[1];
    var key = JSON.stringify([link, check.ok, check.base, check.local && check.local.base]);
    if (key === shown) return;
    shown = key;
    var block = T.$('th-smblock');
    block.textContent = '';
    if (link) sm.drawLink(block, link, check, card);
    else block.appendChild(sm.giveForm(card));
  });
}

function again() { shown = null; return load(); }

var card = {id: 'th-sm', route: '/api/theater/handoff', label: 'Who calls the show',
  hint: 'They step the scenes, GO and Back, from their phone. ' +
    'Their name goes in the undo history with every GO.',
  give: 'Make the link', qrAlt: 'QR code of the stage manager link for ', status: status, reload: again,
  who: function (link, shared) {
    return link.name + ' calls the show: GO and Back.' +
      (shared ? ' Scan it, or send the link. It stops working at ' + T.hourMinute(link.expires) + '.' : '');
  }};

load().then(function () { T.whileShown(load, 5000); });
