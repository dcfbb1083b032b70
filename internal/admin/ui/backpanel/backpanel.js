// The Back Panel: the places the engine's own sentences send people to
// ("unlock it on the Back Panel first", "restore the whole backup instead,
// from the Back Panel", "Back Panel -> Settings -> Ways to connect"), each
// a link to its page, the locks and backups with how many there are (GET
// /api/locks, GET /api/backups). Connecting a phone is on the edition's
// live page.
import * as T from '../kit/index.js';

function count(n, one, many) { return n === 1 ? '1 ' + one : n + ' ' + many; }

function light(id, text) {
  var n = T.$(id);
  if (n) n.textContent = text;
}

T.api('GET', '/api/locks').then(function (res) {
  if (!res.ok) { light('bp-locks-light', ''); return; }
  var n = ((res.data && res.data.locks) || []).length;
  light('bp-locks-light', n ? count(n, 'lock', 'locks') : 'Nothing is locked');
});

T.api('GET', '/api/backups').then(function (res) {
  if (!res.ok) { light('bp-backups-light', ''); return; }
  var n = ((res.data && res.data.backups) || []).length;
  light('bp-backups-light', n ? count(n, 'backup', 'backups') : 'No backups yet');
});

// In the church's edition the live page is Go Live.
T.api('GET', '/api/edition').then(function (res) {
  if (!res.ok || !res.data || res.data.edition !== 'church') return;
  T.$('bp-phones-link').setAttribute('href', 'golive.html#sc-phones');
  T.setText('bp-phones-words', 'On Go Live: a code a crew phone scans once.');
});
