// The theater's stage manager page (/h/{token}/cues, this script as
// cues.js beside it): the scene on now, the scene on standby with the pack
// swaps before it, and GO and Back, nothing else. The state comes from
// GET /api/h/{token}/scenes; every tap is one POST there with the scene on
// screen, checked against the link on the server. Names, notes and swaps
// go in as text.
import * as T from '../../kit/index.js';
import * as edphone from '../../edphone.js';
import * as navcore from '../../navcore.js';
import * as phone from '../../phone.js';

var el = T.el;
var token = navcore.nav.segments()[1] || '';
var url = '/api/h/' + encodeURIComponent(token) + '/scenes';
var state = null;
var busy = false;
var link;

function box() { return T.$('sm'); }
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

function sceneCard(title, id, scene, none) {
  var c = card(title);
  c.id = id;
  if (!scene) {
    c.appendChild(el('p', null, none));
    return c;
  }
  c.appendChild(el('p', {class: 'ho-label'}, scene.name));
  if (scene.notes) c.appendChild(el('p', {class: 'ho-words'}, scene.notes));
  if (scene.swaps && scene.swaps.length) {
    c.appendChild(el('h3', null, 'Pack swaps before it'));
    var list = el('ul', {class: 'sm-swaps'});
    scene.swaps.forEach(function (w) { list.appendChild(el('li', null, w)); });
    c.appendChild(list);
  }
  return c;
}

function draw(s) {
  state = s;
  var focused = document.activeElement && document.activeElement.id;
  var b = box();
  b.textContent = '';
  b.appendChild(header(s.band ? s.band + ' \u00b7 Tovanel' : 'Tovanel',
    'Hi ' + firstName(s.name) + ': you\u2019re calling the show'));

  var where = s.position ? 'Scene ' + s.position + ' of ' + s.count : 'Not started \u00b7 ' + s.count + ' scenes';
  var nextName = s.next ? s.next.name : (s.count ? 'That was the last scene' : 'No scenes yet');
  var go = el('button', {type: 'button', id: 'sm-go', class: 'ho-big sg-go', disabled: busy || !s.next,
    onclick: function () { tap('go'); }},
  el('span', {class: 'sg-go-word'}, 'GO'), el('span', {class: 'sg-go-next'}, nextName));
  var back = el('button', {type: 'button', id: 'sm-back', class: 'ho-big ho-outline', disabled: busy || !s.prev,
    onclick: function () { tap('back'); }}, s.prev ? 'Back: ' + s.prev.name : 'Back');
  b.appendChild(card('The show', el('p', {class: 'ho-time', id: 'sm-where'}, where), go, back));
  b.appendChild(sceneCard('Now', 'sm-now', s.current, 'Not started'));
  b.appendChild(sceneCard('Standby', 'sm-next', s.next, 'Nothing after this'));
  b.appendChild(el('p', {class: 'ho-line'}, 'This link can only GO and go Back. It stops working tonight.'));
  if (focused && T.$(focused)) T.$(focused).focus();
}

function gone(d) {
  var said = String(d.error || '').replace(/: ask for a new one$/, '.');
  closedScreen("This link doesn't work any more", [said, phone.phoneAsk(d.ask, edphone.phoneWords('theater').lead)],
    '\uD83D\uDD12');
}

function refused(res) {
  if (!state) closedScreen('Connecting to the sound system\u2026', [(res.data && res.data.error) || 'This page keeps trying by itself.']);
}

function empty() {
  closedScreen('Connecting to the sound system\u2026', ['This page keeps trying by itself.']);
}

empty();
link = phone.phoneLink(url, {draw: draw, gone: gone, refused: refused, empty: empty, hold: function () { return busy; }});
