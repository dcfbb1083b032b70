// The theater's stage manager page (/h/{token}/cues, this script as
// cues.js beside it): the scene on now, the scene on standby with the pack
// swaps before it, and GO and Back, nothing else. The state comes from
// GET /api/h/{token}/scenes; every tap is one POST there with the scene on
// screen, checked against the link on the server. Names, notes and swaps
// go in as text. The taps, keys, lock and polling are smphone.js's, shared
// with Go Live's page.
import * as T from '../../kit/index.js';
import * as edphone from '../phone.js';
import * as navcore from '../../phonepages/navcore.js';
import * as smphone from '../../stagemanager/smphone.js';

var el = T.el;
var card = smphone.card;
var token = navcore.nav.segments()[1] || '';
var url = '/api/h/' + encodeURIComponent(token) + '/scenes';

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

function draw(b, s, busy, tap) {
  b.appendChild(smphone.header(s.band ? s.band + ' \u00b7 Tovanel' : 'Tovanel',
    'Hi ' + smphone.firstName(s.name) + ': you\u2019re calling the show'));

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
  b.appendChild(smphone.limits(s));
}

smphone.smPhone({box: 'sm', url: url, draw: draw, lead: function () { return edphone.phoneWords('theater').lead; }});
