// Sharing the band on stage by code (GET /api/share, POST /api/share,
// POST /api/share/revoke): the code in large letters with the day it runs
// out, or the button that makes one; without a cloud link the sentence
// that says what is missing.
import * as T from '../kit/index.js';

var MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October',
  'November', 'December'];

function day(iso) {
  var d = new Date(iso);
  if (isNaN(d.getTime())) return iso;
  return MONTHS[d.getMonth()] + ' ' + d.getDate() + ', ' + d.getFullYear();
}

var current = null;

function show(d) {
  current = d.current || null;
  var note = T.$('share-note');
  note.hidden = !!d.share;
  T.setText('share-note', d.share ? '' : d.share_note);
  T.$('share-none').hidden = !d.share || !!current;
  T.$('share-live').hidden = !current;
  if (current) {
    T.setText('share-code', current.code);
    T.setText('share-until', 'Give this code to the venue: they can import your band with it until ' + day(current.expires) + '.');
  }
}

function load() {
  // The share code opens the band to anyone: the phone gate keeps it from
  // phones, whose copy of the page shows no share.
  if (T.phoneCopy()) {
    var panel = T.$('share-title');
    if (panel && panel.closest('section')) panel.closest('section').hidden = true;
    return Promise.resolve();
  }
  return T.api('GET', '/api/share').then(function (res) {
    if (!res.ok) { T.setText('share-note', res.error); T.$('share-note').hidden = false; return; }
    show(res.data);
  });
}

function make() {
  var button = T.$('share-make');
  button.disabled = true;
  T.api('POST', '/api/share', {}).then(function (res) {
    button.disabled = false;
    if (!res.ok) { T.notice(res.error); return; }
    show({share: true, current: res.data});
    T.$('share-stop').focus();
  });
}

function stop() {
  if (!current) return;
  T.api('POST', '/api/share/revoke', {code: current.code}).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    T.notice('The code is taken back: nobody can import the band with it any more.');
    show({share: true, current: res.data.current});
    if (!res.data.current) T.$('share-make').focus();
  });
}

document.addEventListener('DOMContentLoaded', function () {
  T.$('share-make').addEventListener('click', make);
  T.$('share-stop').addEventListener('click', stop);
  load();
});
// The band on stage changes under this card when another is chosen.
export const reloadShare = load;
