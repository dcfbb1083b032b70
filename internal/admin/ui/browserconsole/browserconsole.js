// The Browser console page: where the browser console answers and the
// fingerprint of its certificate, with how to trust it
// (GET /api/browserconsole).
import * as T from '../kit/index.js';

// As browsers show a fingerprint: upper-case pairs, colons between.
/** @param {string} hex */
function pairs(hex) {
  return (hex.toUpperCase().match(/../g) || []).join(':');
}

T.api('GET', '/api/browserconsole').then(function (res) {
  if (!res.ok) { T.setText('wc-state', res.error); return; }
  var d = res.data;
  T.setText('wc-state', d.on ? 'The browser console is on.' : 'The browser console is off.');
  T.$('wc-on').hidden = !d.on;
  T.$('wc-off').hidden = !!d.on;
  if (!d.on) return;
  var list = T.$('wc-addresses');
  list.textContent = '';
  (d.addresses || []).forEach(function (a) {
    list.appendChild(T.el('li', null, T.el('a', {href: a, target: '_blank', rel: 'noopener'}, a)));
  });
  T.$('wc-tls').hidden = !d.sha256;
  if (d.sha256) {
    T.setText('wc-sha256', pairs(d.sha256));
    T.setText('wc-cert', d.cert || '');
  }
});
