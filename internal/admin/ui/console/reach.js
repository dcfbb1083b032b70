// The console reach banner: when the console doesn't answer, why in words,
// this computer's addresses, and two ways out (finding the WING again on
// every network this computer is on, or the connection settings). Names
// come from the console and from remembered records, so they go into the
// page as text only.
import * as T from '../kit/index.js';

var MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// "today at 3:04 PM" on the viewer's clock, else "on Sep 28".
export function lastSeenWords(iso, now) {
  var t = new Date(iso);
  now = now || new Date();
  if (isNaN(t.getTime())) return '';
  if (t.toDateString() === now.toDateString()) {
    var h = t.getHours() % 12 || 12, m = t.getMinutes();
    return 'today at ' + h + ':' + (m < 10 ? '0' + m : m) + ' ' + (t.getHours() < 12 ? 'AM' : 'PM');
  }
  return 'on ' + MONTHS[t.getMonth()] + ' ' + t.getDate();
}

// The consoles that answered (a scan's, or one typed address asked), as a
// list: each with its name (or "WING") and model, ": the one Tovanel
// knows" when it has the name reach knows, and its address; the one the
// engine is set to is marked "set now", every other one offers "Use
// <address>", which saves it as the console's host (the engine restarts).
export function consoleList(list, reach) {
  reach = reach || {};
  var ul = T.el('ul', {class: 'plain'});
  list.forEach(function (c) {
    var words = (c.name || 'WING') + (c.model ? ' ' + c.model : '') +
      (reach.name && c.name === reach.name ? ': the one Tovanel knows' : '') + ', ' + c.address;
    var li = T.el('li', null, T.el('span', null, words + ' '));
    if (c.in_use || c.address === reach.host) {
      li.appendChild(T.el('span', {class: 'badge ok'}, 'set now'));
    } else {
      li.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () {
        T.ask('reach-ask', 'Use the console at ' + c.address + '?', [], 'Use it').then(function (yes) {
          if (!yes) return;
          T.api('POST', '/api/setup/console', {address: c.address}).then(function (r) {
            if (!r.ok) { T.notice(r.error); return; }
            T.notice('Using the console at ' + c.address);
          });
        });
      }}, 'Use ' + c.address));
    }
    ul.appendChild(li);
  });
  return ul;
}

// Looks for consoles on every network this computer is on (POST
// /api/setup/scan) and puts what answered into out, or the words none
// when nothing did.
export function lookForConsoles(out, reach, none) {
  out.textContent = 'Looking on every network this computer is on…';
  T.api('POST', '/api/setup/scan', {}).then(function (res) {
    out.textContent = '';
    if (!res.ok) { out.textContent = res.error; return; }
    var list = res.data.consoles || [];
    if (!list.length) { out.textContent = none; return; }
    out.appendChild(consoleList(list, reach));
  });
}

function findAgain(reach, out) {
  lookForConsoles(out, reach, "No WING answered. Check it's switched on and on the same network as this computer" +
    (reach.networks.length ? ' (' + reach.networks.join(' or ') + ')' : '') +
    ', or type its address in the connection settings.');
}

// Fills box (an element of its own, hidden while there is nothing to
// say) from a reach record; keeps what a running search found while the
// console's state stays the same.
export function reachBanner(box, reach) {
  var show = !!reach && !reach.ok && reach.state !== 'checking';
  box.hidden = !show;
  if (!show) { box.removeAttribute('data-state'); return; }
  var key = reach.state + '|' + reach.message;
  if (box.getAttribute('data-state') === key) return;
  box.setAttribute('data-state', key);
  box.textContent = '';
  box.appendChild(T.el('h2', null, 'Console: ' + reach.summary));
  box.appendChild(T.el('p', {class: 'reach-message'}, reach.message));
  if (reach.networks && reach.networks.length) {
    var line = "This computer's addresses: " + reach.addresses.join(', ') + '.';
    if (reach.known && reach.last_seen) line += ' Last seen ' + lastSeenWords(reach.last_seen) + '.';
    box.appendChild(T.el('p', {class: 'reach-addresses'}, line));
  }
  var found = T.el('div', {class: 'reach-found', role: 'status', 'aria-live': 'polite'});
  box.appendChild(T.el('p', {class: 'tools'},
    T.el('button', {type: 'button', onclick: function () { findAgain(reach, found); }}, 'Find the WING again'),
    ' ',
    T.el('button', {type: 'button', class: 'quiet', onclick: function () {
      location.href = 'settings.html' + (reach.fix || '#settings/console');
    }}, 'Connection settings')));
  box.appendChild(found);
}
