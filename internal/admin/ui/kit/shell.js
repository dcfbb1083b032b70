// What every page with the shared header gets on load: the navigation,
// a crew phone's bar, the virtual-console, alpha and planning strips, the
// reports of pages opened and errors, the old section addresses, the
// linked "Settings → Band" words and the boxed tables.
import {el, $} from './dom.js';
import {api, cutOffAsked, fetch, liveAPI, phoneCopy} from './api.js';
import {notice} from './notice.js';
import {confirm} from './dialog.js';
import {planningWords} from './format.js';
import {fillPages, setPhonePages, setNavEdition} from './nav.js';
import {watchTables} from './table.js';

fillPages();
// The pages only some editions have join the navigation once the edition
// is known.
if (document.querySelector('nav[aria-label="Pages"]')) {
  api('GET', 'api/edition').then(function (res) {
    if (!res.ok || !res.data) return;
    setNavEdition(res.data.edition);
    fillPages();
  });
}
/** @param {string} id the edition chosen on this page */
export function editionChosen(id) {
  setNavEdition(id);
  fillPages();
}

// ---- A crew phone ----

// On a phone paired with a code, every page asks who it is, at load and
// every 30 s while shown: a bar at the top with its name and role (and for
// a band member's phone what it can change), the menu cut to its role and
// the engineer's own sections (.not-on-phone) hidden. On the engine's own
// listener the answer says it is no phone, and nothing changes.
var PHONE_PAGES = {
  readonly: ['index.html', 'stage.html', 'changes.html'],
  band: ['index.html', 'stage.html', 'packs.html', 'tap.html', 'changes.html'],
  volunteer: ['index.html', 'stage.html', 'rooms.html', 'tap.html', 'changes.html']
};
// The pages no phone is given: each reads what the phone gate keeps from
// every phone (people's numbers and links, plan shares' codes, the
// computer's network, the ring-out, the Stream Deck's and the browser
// console's set-up), so a phone would open them only to be refused.
var NO_PHONE_PAGES = ['phones.html', 'people.html', 'monitors.html', 'shares.html', 'setup.html', 'ringout.html',
  'streamdeck.html', 'browserconsole.html'];
function phoneOnly(role) {
  var pages = PHONE_PAGES[role];
  return function (group, page) {
    if (NO_PHONE_PAGES.indexOf(page) >= 0) return false;
    if (pages) return pages.indexOf(page) >= 0;
    // An operator's phone has everything but the engine's administration:
    // of the Back Panel, the locks and the console's backups.
    return role === 'operator' && (group !== 'Back Panel' || page === 'locks.html' || page === 'backups.html');
  };
}

function askName() {
  if ($('phone-name')) return;
  var input = el('input', {type: 'text', id: 'phone-name-input', maxlength: '30', autocomplete: 'name', required: true});
  var said = el('p', {class: 'error', role: 'alert'});
  var dlg = el('dialog', {id: 'phone-name', class: 'alpha-dialog', 'aria-labelledby': 'phone-name-title'},
    el('form', {method: 'dialog'},
      el('h2', {id: 'phone-name-title'}, 'Who\'s this?'),
      el('p', null, 'Your name goes beside everything you change, in the undo history.'),
      el('label', {for: 'phone-name-input'}, 'Your name'), input, said,
      el('div', {class: 'alpha-buttons'},
        el('button', {type: 'submit'}, 'Save'),
        el('button', {type: 'button', class: 'quiet', onclick: function () { dlg.close(); dlg.remove(); }}, 'Not now'))));
  dlg.querySelector('form').addEventListener('submit', function (e) {
    e.preventDefault();
    api('POST', liveAPI('api/pair/me'), {name: input.value}).then(function (res) {
      if (!res.ok) { said.textContent = res.error; return; }
      dlg.close();
      dlg.remove();
      phoneBar(res.data);
    });
  });
  document.body.appendChild(dlg);
  dlg.showModal();
}

function phoneBar(me) {
  var header = document.querySelector('header.top');
  if (!header) return;
  var bar = el('div', {class: 'phone-bar', id: 'phone-bar', role: 'status'},
    el('strong', null, me.name || 'This phone'), ' · ' + (me.role_label || me.role),
    me.role === 'band' && me.can ? el('span', {class: 'phone-can'}, ' · ' + me.can) : null);
  var old = $('phone-bar');
  if (old && old.textContent === bar.textContent) return;
  if (old) old.replaceWith(bar);
  else header.parentNode.insertBefore(bar, header.nextSibling);
}

// What a page offers that makes a call (a download's link, a button that
// posts) says so in data-call ("POST /api/sessions/disconnect"). On a
// phone's own copy of the pages each stays out of sight until its gate,
// asked with who the phone is, says the phone may make that call, also
// where it is drawn later: a page offers nothing its gate refuses.
var callMay = {};    // call: whether the gate lets this phone make it
var callAsked = {};  // calls asked about, answered or not
function judgeCalls(root) {
  var nodes = root.querySelectorAll ? Array.prototype.slice.call(root.querySelectorAll('[data-call]')) : [];
  if (root.hasAttribute && root.hasAttribute('data-call')) nodes.push(root);
  var fresh = false;
  nodes.forEach(function (n) {
    var call = n.getAttribute('data-call') || '';
    n.classList.toggle('call-refused', callMay[call] !== true);
    if (!callAsked[call]) fresh = true;
  });
  if (fresh) askSoon();
}
var askTimer = 0;
function askSoon() {
  if (askTimer) return;
  askTimer = setTimeout(function () { askTimer = 0; askPhone(); }, 50);
}
if (phoneCopy()) {
  judgeCalls(document);
  new MutationObserver(function (changes) {
    changes.forEach(function (c) { Array.prototype.forEach.call(c.addedNodes, judgeCalls); });
  }).observe(document.body, {childList: true, subtree: true});
}

var phoneRole = null;
function askPhone() {
  if (document.querySelector('.phone-ended')) return;
  var calls = [];
  if (phoneCopy()) {
    Array.prototype.forEach.call(document.querySelectorAll('[data-call]'), function (n) {
      var call = n.getAttribute('data-call') || '';
      if (!callAsked[call] && calls.indexOf(call) < 0) calls.push(call);
    });
  }
  calls.forEach(function (c) { callAsked[c] = true; });
  var ask = calls.map(function (c) { return 'call=' + encodeURIComponent(c); }).join('&');
  api('GET', liveAPI('api/pair/me' + (ask ? '?' + ask : ''))).then(function (res) {
    // Asked again next time when no answer came.
    if (!res.ok) calls.forEach(function (c) { delete callAsked[c]; });
    if (!res.ok || !res.data || res.data.phone !== true) return;
    var me = res.data;
    phoneBar(me);
    Array.prototype.forEach.call(document.querySelectorAll('.not-on-phone'), function (n) { n.hidden = true; });
    if (calls.length) {
      calls.forEach(function (c) { callMay[c] = !!(me.may && me.may[c] === true); });
      judgeCalls(document);
    }
    if (phoneRole !== me.role) {
      phoneRole = me.role;
      setPhonePages(phoneOnly(me.role));
      fillPages();
    }
    if (!me.name) askName();
  });
}
if (document.querySelector('nav[aria-label="Pages"]')) {
  askPhone();
  setInterval(function () { if (document.visibilityState === 'visible') askPhone(); }, 30000);
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible') askPhone();
  });
}

// While the engine works on a virtual console every page says so, with
// the way back (the Virtual WINGs page asks first).
function virtualBanner() {
  var header = document.querySelector('header.top');
  if (!header) return;
  // The health record answers on loopback only; elsewhere the page of
  // virtual consoles tells the same.
  var local = /^(127\.|localhost$|\[::1\]$)/.test(location.hostname);
  api('GET', local ? 'api/health' : 'api/virtual').then(function (res) {
    var d = res.ok && res.data ? res.data : {};
    var v = local ? d.virtual : (d.active ? {name: d.active.name, real: d.real} : null);
    if (!v || $('virtual-banner')) return;
    header.parentNode.insertBefore(el('div', {class: 'virtual-banner', id: 'virtual-banner', role: 'status'},
      el('span', null, 'Virtual WING: ' + v.name + ', standing in for ' + v.real),
      ' ', el('a', {href: 'virtual.html#back'}, 'Switch back…')), header.nextSibling);
  });
}
virtualBanner();

// On an alpha build every page says so, with the way back to the newest
// beta or stable build when the update view allows it: a first question
// listing what stops for a minute, and, when something runs or is due, a
// second, sterner one listing it.
function alphaAsk(id, title, danger, lines, intro, yes, done) {
  confirm({id: id, title: title, intro: intro, lines: lines, list: true, ok: yes, danger: danger,
    cls: 'alpha-dialog', buttons: 'alpha-buttons'}).then(function (go) { if (go) done(); });
}
function alphaBack(view, noun, confirm) {
  api('POST', liveAPI('api/updates/rollback'), {confirm: confirm}).then(function (res) {
    if (res.status === 409 && res.data && res.data.ask) {
      var blocks = res.data.blocks || [];
      var live = blocks.some(function (b) { return b.code === 'live'; });
      var lines = blocks.filter(function (b) { return !(live && b.code === 'soon'); }).map(function (b) { return b.text; });
      lines = lines.concat(cutOffAsked(res) || []);
      alphaAsk('alpha-ask-during', 'Go back during the ' + noun + '?', true, lines, null, 'Go back anyway', function () {
        alphaBack(view, noun, true);
      });
      return;
    }
    if (!res.ok) { notice(res.error); return; }
    notice('Going back to Tovanel ' + res.data.to + '. Your data is backed up.');
    alphaBanner();
  });
}
function alphaBanner() {
  var header = document.querySelector('header.top');
  if (!header) return;
  Promise.all([api('GET', liveAPI('api/updates')), api('GET', 'api/edition')]).then(function (got) {
    var v = got[0].ok && got[0].data ? got[0].data : {};
    var old = $('alpha-banner');
    if (!v.alpha) { if (old) old.remove(); return; }
    var noun = planningWords(got[1].ok && got[1].data ? got[1].data.edition : 'standard').noun;
    var banner = el('div', {class: 'alpha-banner', id: 'alpha-banner', role: 'status'},
      el('strong', null, 'ALPHA test build, built ' + (v.alpha_built || '')));
    if (v.can_roll_back) {
      banner.appendChild(el('button', {type: 'button', class: 'small', onclick: function () {
        alphaAsk('alpha-ask', 'Go back to the newest beta or stable build?', false, v.drops || [],
          'Your data is backed up first. While Tovanel goes back:', 'Go back', function () { alphaBack(v, noun, false); });
      }}, 'Go back to beta or stable'));
    }
    if (old) old.replaceWith(banner);
    else header.parentNode.insertBefore(banner, header.nextSibling);
  });
}
alphaBanner();

// In a show's own window (its address ends in "plan/<show id>/" and a
// page), the show's id and the live console's own address; else null.
export function planWindow() {
  var m = /^(.*\/)plan\/([a-z0-9][a-z0-9-]*)\/[^/]*$/.exec(location.pathname);
  return m ? {id: m[2], live: m[1]} : null;
}

// The planning strip of a show's window: the show open, or closed
// elsewhere with the way to open it again. planningStrip(status) draws
// it from a status the page has; a show's window asks at once, and again
// whenever it becomes visible.
var stripClosed = false, stripWords = planningWords('standard');
function drawStrip(show) {
  var win = planWindow();
  var header = document.querySelector('header.top');
  if (!win || !header) return;
  var old = $('planning-strip');
  var back = el('a', {href: win.live + '#planning'}, 'Back to the live console');
  var strip;
  if (stripClosed) {
    strip = el('div', {class: 'planning-strip', id: 'planning-strip', role: 'status'},
      el('strong', null, 'This ' + stripWords.noun + ' was closed'), ' ',
      el('span', null, 'Nothing here reaches the live console.'),
      el('button', {type: 'button', class: 'small', onclick: function () {
        // The live console's own server, by its whole address: the window's
        // own calls go to the show's.
        api('POST', new URL(win.live + 'api/planning/open', location.href).href, {id: win.id}).then(function (res) {
          if (res.ok) location.reload();
          else notice(res.error);
        });
      }}, 'Open it again'), ' ', back);
  } else if (show) {
    strip = el('div', {class: 'planning-strip', id: 'planning-strip', role: 'status'},
      el('strong', null, 'Planning: ' + show.title), ' ',
      el('span', null, 'Not the live console: changes here go to the plan.'), ' ', back);
  } else {
    if (old) old.remove();
    return;
  }
  if (old && old.textContent === strip.textContent) return;
  if (old) old.replaceWith(strip);
  else header.parentNode.insertBefore(strip, header.nextSibling);
}
export function planningStrip(res) {
  if (res.status === 409 && res.data && res.data.planning_closed) stripClosed = true;
  else if (!res.ok) return;
  var d = res.ok ? res.data : null;
  drawStrip(d && d.mode === 'planning' && d.show ? d.show : null);
}
function askStrip() {
  api('GET', 'api/planning').then(planningStrip);
}
if (planWindow()) {
  api('GET', 'api/edition').then(function (res) {
    if (res.ok) stripWords = planningWords(res.data.edition);
    askStrip();
  });
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible') askStrip();
  });
}

// Each page opened, and each distinct error a page didn't catch (once per
// load), goes to the engine, which keeps it to itself unless someone said
// yes under Settings → Privacy. Only the pages with the navigation report,
// and not a paired phone's copy of them: a phone's pages have no say in
// that choice. Nothing here may show a
// notice or throw: a failed report is dropped.
(function () {
  if (!document.querySelector('nav[aria-label="Pages"]') || phoneCopy()) return;
  var area = (location.pathname.slice(location.pathname.lastIndexOf('/') + 1) || 'index.html').replace(/\.html$/, '');
  function send(path, body) {
    try {
      // The browser finishes a report the page is left during: leaving
      // never cuts a count or an error report short.
      fetch(path, {method: 'POST', credentials: 'same-origin', keepalive: true,
        headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)})
        .then(function (res) { return res.text(); }).catch(function () {});
    } catch (e) { /* nothing to report it to */ }
  }
  // A page counts once it has stayed a moment: one passed through on the
  // way to another isn't opened, and leaving it never cuts the count short.
  function counted() { setTimeout(function () { send(liveAPI('api/telemetry/view'), {}); }, 2000); }
  if (document.readyState === 'complete') counted();
  else window.addEventListener('load', counted);
  var sent = {};
  function report(err, message, where) {
    var type = err && err.name ? String(err.name) : 'Error';
    var text = String(message || (err && err.message) || 'unknown error');
    var stack = err && err.stack ? String(err.stack) : (where || '');
    var key = type + '\n' + text + '\n' + stack.split('\n').slice(0, 2).join('\n');
    if (sent[key]) return;
    sent[key] = true;
    send(liveAPI('api/telemetry/error'), {area: area, type: type, message: text, stack: stack});
  }
  window.addEventListener('error', function (e) {
    // A resource that didn't load is no error of the page's code.
    if (!e || e.target !== window) return;
    report(e.error, e.message, e.filename ? e.filename + ':' + e.lineno + ':' + e.colno : '');
  });
  window.addEventListener('unhandledrejection', function (e) {
    var r = e && e.reason;
    if (r instanceof Error) report(r, r.message, '');
    else report(null, 'unhandled rejection: ' + String(r), '');
  });
})();

// "#settings/<section>" on the main page is that section of the Settings
// page (the fixes other pages and answers point to).
var hashHeard = false;
(function entry() {
  var here = location.pathname.slice(location.pathname.lastIndexOf('/') + 1) || 'index.html';
  var m = /^#settings\/([a-z_]+)$/.exec(location.hash);
  // The cloud link has a page of its own until the settings hold it.
  if (here === 'index.html' && m && m[1] === 'cloud') location.replace('cloud.html');
  else if (here === 'index.html' && m) location.replace('settings.html#' + m[1]);
  // "#virtual" is the Virtual WINGs page.
  if (here === 'index.html' && location.hash === '#virtual') location.replace('virtual.html');
  // "#setup" is the set-up checklist, where "Find the WING again" leads.
  if (here === 'index.html' && location.hash === '#setup') location.replace('setup.html');
  // "#planning" is the Planning page.
  if (here === 'index.html' && location.hash === '#planning') location.replace('planning.html');
  // The desktop app's menu opens these; "#roomedit" is the main page
  // itself, "#rack" the macros on the rack.
  if (here === 'index.html' && location.hash === '#rack') location.replace('macros.html');
  if (here === 'index.html' && location.hash === '#soundcheck') location.replace('linecheck.html');
  if (here === 'index.html' && location.hash === '#power') location.replace('power.html');
  // The app's window hands a fragment to the page it already shows as a
  // change of the fragment alone.
  if (!hashHeard) window.addEventListener('hashchange', entry);
  hashHeard = true;
})();

// "?edition=<key>" on the main page switches the engine to that edition
// (the desktop app's edition items), then reloads without it.
(function () {
  var here = location.pathname.slice(location.pathname.lastIndexOf('/') + 1) || 'index.html';
  if (here !== 'index.html' || !window.URLSearchParams) return;
  var params = new URLSearchParams(location.search);
  var key = params.get('edition');
  if (key === null) return;
  params.delete('edition');
  var rest = params.toString();
  var clean = location.pathname + (rest ? '?' + rest : '') + location.hash;
  api('GET', 'api/edition').then(function (cur) {
    if (cur.ok && cur.data && cur.data.edition === key) return {ok: true};
    return api('POST', 'api/edition', {edition: key});
  }).then(function (res) {
    if (!res.ok) {
      if (window.history && history.replaceState) history.replaceState(null, '', clean);
      notice("Couldn't switch editions");
      return;
    }
    location.replace(clean);
  });
})();

// The words "Settings → Band", wherever a page shows them (an answer's
// "choose one under Settings → Band"), link to that section.
var BAND_WORDS = 'Settings → Band';
function linkBandWords(root) {
  if (!root || (root.nodeType !== 1 && root.nodeType !== 3)) return;
  var texts = [];
  if (root.nodeType === 3) texts.push(root);
  else {
    var walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    while (walk.nextNode()) texts.push(walk.currentNode);
  }
  texts.forEach(function (t) {
    var at = t.nodeValue.indexOf(BAND_WORDS);
    var parent = t.parentNode;
    if (at < 0 || !parent || parent.closest('a, button, textarea, script, style, option, title')) return;
    var rest = t.splitText(at);
    rest.nodeValue = rest.nodeValue.slice(BAND_WORDS.length);
    parent.insertBefore(el('a', {href: 'settings.html#band'}, BAND_WORDS), rest);
    linkBandWords(rest);
  });
}
function watchBandWords() {
  linkBandWords(document.body);
  new MutationObserver(function (records) {
    records.forEach(function (r) {
      if (r.type === 'characterData') linkBandWords(r.target);
      else r.addedNodes.forEach(linkBandWords);
    });
  }).observe(document.body, {childList: true, subtree: true, characterData: true});
}
if (document.body) watchBandWords();
else document.addEventListener('DOMContentLoaded', watchBandWords);

// Tables a page draws later get their box as they arrive.
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watchTables);
else watchTables();
