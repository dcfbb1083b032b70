// What the stage manager's phone pages share (Go Live's at
// /h/{token}/golive, loaded as /stagemanager/smgo.js, and the theater's at
// /h/{token}/cues, loaded beside it as cues.js): GO and Back as one POST
// each with the position on screen, Space or Enter for GO and Backspace
// for Back, the answer said in the toast, the lock once the link is gone,
// and the polling. Each page draws its own state. Names go in as text.
import * as T from '../kit/index.js';
import * as phone from '../phonepages/phone.js';

var el = T.el;

export function firstName(n) { return String(n || '').trim().split(/\s+/)[0] || ''; }

export function toast(text, bad) {
  var t = T.$('toast');
  t.textContent = text || '';
  t.classList.toggle('bad', !!bad);
}

// A move the console took but didn't confirm, in the stage manager's words.
// They follow the console as a page's warning does: the engineer's warning
// rides along unseen, and once the console answers for the move it is
// said plainly, unless the disk still left it unsure. A new toast ends it.
function unsure(said, warning) {
  toast(said + ', but the sound system couldn\u2019t confirm all of it: tell the sound engineer.', true);
  var w = T.unsure(warning, function () {
    var left = T.$('toast').querySelector('.made-warning');
    if (left) left.hidden = true;
    else toast(said);
  });
  if (!w) return;
  w.hidden = true;
  T.$('toast').appendChild(w);
}

export function header(title, line, icon) {
  var h = el('header', {class: 'ho-head'});
  h.appendChild(el('h1', null, icon ? el('span', {class: 'ho-icon', 'aria-hidden': 'true'}, icon) : null, title));
  if (line) h.appendChild(el('p', null, line));
  return h;
}

export function card(title) {
  var c = el('section', {class: 'ho-card'});
  if (title) c.appendChild(el('h2', null, title));
  Array.prototype.slice.call(arguments, 1).forEach(function (n) {
    if (n) c.appendChild(typeof n === 'string' ? el('p', null, n) : n);
  });
  return c;
}

// The line under the buttons: what the link can do, and when it stops by
// the clock (a link made late in the night runs past 4 AM, so "tonight"
// would tell the wrong hour).
export function limits(s) {
  return el('p', {class: 'ho-line', id: 'sm-limits'}, 'This link can only GO and go Back.' +
    (s.expires ? ' It stops working at ' + T.hourMinute(s.expires) + '.' : ''));
}

// Runs a stage manager's page: o.box is the id of the element it draws
// in, o.url the state it polls and taps; o.draw(box, state, busy, tap)
// draws a state into the emptied box (GO and Back call tap('go') and
// tap('back'); busy while a tap is under way); o.lead(data) names whom to
// ask once the link is gone; o.seen(state), if given, sees every answer.
export function smPhone(o) {
  var state = null;
  var busy = false;
  var link;

  function box() { return T.$(o.box); }

  function closedScreen(title, lines, icon) {
    var b = box();
    b.textContent = '';
    b.appendChild(header(title, '', icon));
    lines.forEach(function (l) { if (l) b.appendChild(el('p', {class: 'ho-line'}, l)); });
  }

  function draw(s) {
    state = s;
    var focused = document.activeElement && document.activeElement.id;
    var b = box();
    b.textContent = '';
    o.draw(b, s, busy, tap);
    if (focused && T.$(focused)) T.$(focused).focus();
  }

  function tap(how) {
    if (busy || !state) return;
    if (how === 'go' ? !state.next : !state.prev) return;
    busy = true;
    draw(state);
    phone.phoneSend(o.url, {'do': how, at: state.at}).then(function (res) {
      if (res.ok) {
        // What the console or the disk left unsure is the sound engineer's
        // to check on their pages, which name the entry in the history: a
        // stage manager can only GO and go Back.
        if (res.r.warning) unsure(res.r.said, res.r.warning);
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

  function gone(d) {
    var said = String(d.error || '').replace(/: ask for a new one$/, '.');
    // The engine's sentence opens the screen's: it starts with a capital.
    said = said.charAt(0).toUpperCase() + said.slice(1);
    closedScreen("This link doesn't work any more", [said, phone.phoneAsk(d.ask, o.lead(d))], '\uD83D\uDD12');
  }

  function refused(res) {
    if (!state) closedScreen('Connecting to the sound system\u2026', [(res.data && res.data.error) || 'This page keeps trying by itself.']);
  }

  function empty() {
    closedScreen('Connecting to the sound system\u2026', ['This page keeps trying by itself.']);
  }

  empty();
  link = phone.phoneLink(o.url, {seen: o.seen, draw: draw, gone: gone, refused: refused, empty: empty,
    hold: function () { return busy; }});
}
