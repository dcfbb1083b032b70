// The stage manager's phone page (/h/{token}/golive): where today's run
// is, the countdown to its next time point, and GO and Back, nothing else.
// The state comes from GET /api/h/{token}/timeline; every tap is one POST
// there with the position on screen, checked against the link on the
// server. Names and notes go in as text.
import * as T from './kit/index.js';
import * as cuecore from './cuecore.js';
import * as edphone from './edphone.js';
import * as navcore from './navcore.js';
import * as phone from './phone.js';

var el = T.el;
var token = navcore.nav.segments()[1] || '';
var url = '/api/h/' + encodeURIComponent(token) + '/timeline';
var state = null;
var offset = 0;  // the server's clock less this phone's
var busy = false;
var link;

function box() { return T.$('sg'); }
function words(edition) { return edphone.phoneWords(edition); }
function firstName(n) { return String(n || '').trim().split(/\s+/)[0] || ''; }

function toast(text, bad) {
  var t = T.$('toast');
  t.textContent = text || '';
  t.classList.toggle('bad', !!bad);
}

function header(title, line, icon) {
  var h = el('header', {class: 'ho-head'});
  h.appendChild(el('h1', null, icon ? el('span', {class: 'ho-icon', 'aria-hidden': 'true'}, icon) : null, title));
  if (line) h.appendChild(el('p', null, line));
  return h;
}

function card(title) {
  var c = el('section', {class: 'ho-card'});
  if (title) c.appendChild(el('h2', null, title));
  Array.prototype.slice.call(arguments, 1).forEach(function (n) {
    if (n) c.appendChild(typeof n === 'string' ? el('p', null, n) : n);
  });
  return c;
}

function closedScreen(title, lines, icon) {
  var b = box();
  b.textContent = '';
  b.appendChild(header(title, '', icon));
  lines.forEach(function (l) { if (l) b.appendChild(el('p', {class: 'ho-line'}, l)); });
}

// ---- Taps ----

function tap(how) {
  if (busy || !state) return;
  if (how === 'go' ? !state.next : !state.prev) return;
  busy = true;
  draw(state);
  phone.phoneSend(url, {'do': how, at: state.at}).then(function (res) {
    if (res.ok) {
      if (res.r.warning) toast(res.r.said + ', but not all of it: ' + res.r.warning, true);
      else toast(res.r.said);
    } else {
      toast((how === 'go' ? "GO didn't happen. " : "Back didn't happen. ") + res.words, true);
    }
    busy = false;
    if (state) draw(state);
    link.refresh();
  });
}

// Space or Enter is GO and Backspace is Back, but not with a modifier, not
// held down, and not on a button, which Space and Enter press themselves.
document.addEventListener('keydown', function (e) {
  if (e.repeat || e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
  var on = /** @type {HTMLElement | null} */ (e.target instanceof HTMLElement ? e.target : null);
  var tag = on ? on.tagName : '';
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return;
  if (e.key === ' ' || e.key === 'Enter') {
    if (tag === 'BUTTON' || tag === 'A') return;
    e.preventDefault();
    tap('go');
  } else if (e.key === 'Backspace') {
    e.preventDefault();
    tap('back');
  }
});

// ---- Drawing ----

function stepCard(title, step, none) {
  if (!step) return card(title, none);
  var c = card(title, el('p', {class: 'ho-label'}, step.name));
  if (step.notes) c.appendChild(el('p', {class: 'ho-words'}, step.notes));
  return c;
}

// The countdown's line; redrawn four times a second.
function countdown() {
  var line = T.$('sg-count');
  if (!line || !state || !state.anchor) return;
  var at = Date.parse(state.anchor.at);
  var left = at - (Date.now() + offset);
  var c = cuecore.cueCountdown(left);
  var late = c.level === 'over';
  var label = T.$('sg-count-label');
  var value = T.$('sg-count-value');
  label.textContent = late ? '' : state.anchor.name + ' in';
  if (late) label.appendChild(el('span', {class: 'ho-icon', 'aria-hidden': 'true'}, '\u23F0'));
  if (late) label.appendChild(document.createTextNode(state.anchor.name + ': late'));
  value.textContent = c.text;
  line.className = 'sg-count sg-' + c.level;
}

function draw(s) {
  state = s;
  var w = words(s.edition);
  var show = w.plan || 'show';
  document.title = show.charAt(0).toUpperCase() + show.slice(1) + ' \u00b7 Tovanel';
  var focused = document.activeElement && document.activeElement.id;
  var b = box();
  b.textContent = '';
  b.appendChild(header(s.service ? s.service + ' \u00b7 Tovanel' : 'Tovanel',
    'Hi ' + firstName(s.name) + ': you\u2019re calling the cues'));

  var where = s.position ? s.position + ' of ' + s.count : 'Not started \u00b7 ' + s.count;
  var nextName = s.next ? s.next.name : (s.count ? 'The end of the timeline' : 'No cues yet');
  var go = el('button', {type: 'button', id: 'sg-go', class: 'ho-big sg-go', disabled: busy || !s.next,
    onclick: function () { tap('go'); }},
  el('span', {class: 'sg-go-word'}, 'GO'), el('span', {class: 'sg-go-next'}, nextName));
  var back = el('button', {type: 'button', id: 'sg-back', class: 'ho-big ho-outline', disabled: busy || !s.prev,
    onclick: function () { tap('back'); }}, s.prev ? 'Back: ' + s.prev.name : 'Back');
  b.appendChild(card(s.section || 'The timeline', el('p', {class: 'ho-time'}, where), go, back));

  if (s.anchor) {
    b.appendChild(el('p', {id: 'sg-count', class: 'sg-count'},
      el('span', {id: 'sg-count-label'}), ' ', el('strong', {id: 'sg-count-value', class: 'sg-count-value'})));
  }
  b.appendChild(stepCard('Now', s.current, 'Not started'));
  b.appendChild(stepCard('Next, on GO', s.next, 'Nothing after this'));
  b.appendChild(el('p', {class: 'ho-line'}, 'This link can only GO and go Back. It stops working tonight.'));
  countdown();
  if (focused && T.$(focused)) T.$(focused).focus();
}

function gone(d) {
  var said = String(d.error || '').replace(/: ask for a new one$/, '.');
  closedScreen("This link doesn't work any more", [said, phone.phoneAsk(d.ask, words(d.edition).lead)], '\uD83D\uDD12');
}

function refused(res) {
  if (!state) closedScreen('Connecting to the sound system\u2026', [(res.data && res.data.error) || 'This page keeps trying by itself.']);
}

function empty() {
  closedScreen('Connecting to the sound system\u2026', ['This page keeps trying by itself.']);
}

empty();
setInterval(countdown, 250);
link = phone.phoneLink(url, {
  seen: function (s) {
    var now = Date.parse(s.now);
    if (isFinite(now)) offset = now - Date.now();
  },
  draw: draw,
  gone: gone,
  refused: refused,
  empty: empty,
  hold: function () { return busy; }
});
