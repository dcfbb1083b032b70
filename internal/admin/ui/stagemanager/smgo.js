// The stage manager's phone page (/h/{token}/golive): where today's run
// is, the countdown to its next time point, and GO and Back, nothing else.
// The state comes from GET /api/h/{token}/timeline; every tap is one POST
// there with the position on screen, checked against the link on the
// server. Names and notes go in as text. The taps, keys, lock and polling
// are smphone.js's, shared with the theater's page.
import * as T from '../kit/index.js';
import * as cuecore from '../cues/cuecore.js';
import * as edphone from '../editions/phone.js';
import * as navcore from '../phonepages/navcore.js';
import * as smphone from './smphone.js';

var el = T.el;
var card = smphone.card;
var token = navcore.nav.segments()[1] || '';
var url = '/api/h/' + encodeURIComponent(token) + '/timeline';
var state = null;  // the state drawn last
var offset = 0;  // the server's clock less this phone's

function words(edition) { return edphone.phoneWords(edition); }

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

function draw(b, s, busy, tap) {
  state = s;
  var w = words(s.edition);
  var show = w.plan || 'show';
  document.title = show.charAt(0).toUpperCase() + show.slice(1) + ' \u00b7 Tovanel';
  b.appendChild(smphone.header(s.service ? s.service + ' \u00b7 Tovanel' : 'Tovanel',
    'Hi ' + smphone.firstName(s.name) + ': you\u2019re calling the cues'));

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
  b.appendChild(smphone.limits(s));
  countdown();
}

setInterval(countdown, 250);
smphone.smPhone({
  box: 'sg',
  url: url,
  seen: function (s) {
    var now = Date.parse(s.now);
    if (isFinite(now)) offset = now - Date.now();
  },
  draw: draw,
  lead: function (d) { return words(d.edition).lead; }
});
