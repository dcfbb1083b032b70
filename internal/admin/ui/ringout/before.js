// The Ring-out page before a session: the mic, what it rings out into,
// the spots (placed on the floorplan when the room has a picture), what
// to check first, and Start.
import * as T from '../kit/index.js';
import {S, after, fail, mics, micOf, redraw} from './core.js';
import {DOWN_DB, MOST_SPOTS, NAME_MAX, db, isSinger, micLabel, noMics, speechOnly} from './words.js';

var SVG = 'http://www.w3.org/2000/svg';
function svgEl(tag, attrs, text) {
  var n = document.createElementNS(SVG, tag);
  Object.keys(attrs || {}).forEach(function (k) { n.setAttribute(k, String(attrs[k])); });
  if (text) n.textContent = text;
  return n;
}

// The mics this edition offers, in groups: [group title or '', mics].
function offered() {
  var all = mics();
  var speech = all.filter(function (m) { return !isSinger(m); });
  if (speechOnly(S.edition)) return [['', speech]];
  return [['Singers\' mics', all.filter(isSinger)], ['Speech mics', speech]];
}

function offeredMics() {
  return offered().reduce(function (a, g) { return a.concat(g[1]); }, []);
}

function card(id, title) {
  return T.el('section', {class: 'card ro-card', 'aria-labelledby': id}, T.el('h2', {id: id}, title));
}

// ---- The spots ----

function fp() { return S.view && S.view.floorplan ? S.view.floorplan : null; }

// The spots a mic starts with when it is picked.
function defaultSpots(mic) {
  var plan = fp();
  if (plan) {
    var at = mic.player && plan.places ? plan.places[mic.player] : null;
    return at ? [{name: 'Where ' + mic.player + ' stands', x: round(at.x), y: round(at.y), on_plan: true}] : [];
  }
  var first = isSinger(mic) ? (mic.player || 'The singer') + '\'s spot' : 'Lectern';
  return [first, 'Center front', 'Left front', 'Right front'].map(function (n) { return {name: n, x: 0, y: 0, on_plan: false}; });
}

function round(v) { return Math.round((Number(v) || 0) * 1000) / 1000; }

function pick(ch) {
  var mic = micOf(ch);
  S.ch = ch;
  S.target = '';
  S.spots = mic ? defaultSpots(mic) : [];
  S.placing = 0;
  redraw();
}

function addSpot() {
  if (S.spots.length >= MOST_SPOTS) return;
  S.spots.push({name: 'Spot ' + (S.spots.length + 1), x: 0, y: 0, on_plan: false});
  S.placing = S.spots.length - 1;
  redraw();
  var f = T.$('ro-spot-name-' + (S.spots.length - 1));
  if (f) f.focus();
}

function removeSpot(i) {
  S.spots.splice(i, 1);
  if (S.placing >= S.spots.length) S.placing = Math.max(0, S.spots.length - 1);
  redraw();
  var next = T.$('ro-spot-name-' + Math.min(i, S.spots.length - 1)) || T.$('ro-add-spot');
  if (next) next.focus();
}

function spotRow(spot, i) {
  var name = T.el('input', {type: 'text', id: 'ro-spot-name-' + i, maxlength: NAME_MAX, value: spot.name, autocomplete: 'off'});
  // Kept as typed: a drawing meanwhile keeps the field's focus and caret.
  name.addEventListener('input', function () { spot.name = name.value.slice(0, NAME_MAX); });
  name.addEventListener('change', function () {
    if (!name.value.trim()) { spot.name = 'Spot ' + (i + 1); name.value = spot.name; }
    S.shape = null;
  });
  var row = T.el('li', {class: 'ro-spot-row'},
    T.el('span', {class: 'ro-spot-num', 'aria-hidden': 'true'}, String(i + 1)),
    T.el('div', {class: 'field'}, T.el('label', {for: name.id}, 'Spot ' + (i + 1)), name));
  if (fp()) {
    var where = T.el('input', {type: 'radio', name: 'ro-placing', id: 'ro-place-' + i, checked: S.placing === i});
    where.addEventListener('change', function () { if (where.checked) { S.placing = i; redraw(); } });
    row.appendChild(T.el('label', {class: 'ro-place', for: where.id}, where,
      T.el('span', null, spot.on_plan ? 'Tap the plan to move it' : 'Tap the plan to place it')));
  }
  row.appendChild(T.el('button', {type: 'button', class: 'small quiet', 'aria-label': 'Remove ' + (spot.name || 'Spot ' + (i + 1)),
    onclick: function () { removeSpot(i); }}, 'Remove'));
  return row;
}

// The floorplan's picture, fetched once per venue and size and kept in
// memory: the plan is drawn again at every tap, and a picture loaded anew
// each time would be cut off by the next drawing.
var picture = {key: '', url: ''};
function pictureURL(plan) {
  var key = JSON.stringify([plan.venue, plan.width, plan.height]);
  if (picture.key === key) return picture.url;
  picture.key = key;
  picture.url = '';
  // As a data: address, which the pages' content policy lets a picture use.
  T.fetch(T.apiPath('/api/stage/floorplan/image'), {credentials: 'same-origin'}).then(function (res) {
    return res.ok ? res.blob() : null;
  }).then(function (blob) {
    if (!blob || picture.key !== key) return;
    var reader = new FileReader();
    reader.addEventListener('load', function () {
      if (picture.key !== key || typeof reader.result !== 'string') return;
      picture.url = reader.result;
      redraw();
    });
    reader.readAsDataURL(blob);
  }, function () { if (picture.key === key) picture.key = ''; });
  return picture.url;
}

function planPicture() {
  var plan = fp();
  var w = plan.width || 1, h = plan.height || 1;
  var href = pictureURL(plan);
  var svg = svgEl('svg', {class: 'ro-plan', id: 'ro-plan', viewBox: '0 0 ' + w + ' ' + h, role: 'img',
    'aria-label': 'The floorplan: a tap places the chosen spot'});
  if (href) svg.appendChild(svgEl('image', {href: href, x: 0, y: 0, width: w, height: h, preserveAspectRatio: 'none'}));
  var r = Math.max(w, h) / 28;
  S.spots.forEach(function (p, i) {
    if (!p.on_plan) return;
    var g = svgEl('g', {class: 'ro-plan-spot' + (i === S.placing ? ' chosen' : ''), transform: 'translate(' + p.x * w + ' ' + p.y * h + ')'});
    g.appendChild(svgEl('circle', {r: r}));
    g.appendChild(svgEl('text', {'text-anchor': 'middle', dy: r * 0.35, 'font-size': r * 1.1}, String(i + 1)));
    svg.appendChild(g);
  });
  svg.addEventListener('click', function (/** @type {MouseEvent} */ e) {
    var spot = S.spots[S.placing];
    if (!spot) return;
    var box = svg.getBoundingClientRect();
    if (!box.width || !box.height) return;
    spot.x = round(Math.min(1, Math.max(0, (e.clientX - box.left) / box.width)));
    spot.y = round(Math.min(1, Math.max(0, (e.clientY - box.top) / box.height)));
    spot.on_plan = true;
    redraw();
  });
  return svg;
}

function spotsCard() {
  var c = card('ro-spots-title', 'Where to stand');
  c.appendChild(T.el('p', {class: 'hint'}, 'Someone holds the mic at each spot in turn while it rings out: where it will be used, and where it comes nearest the speakers.'));
  if (fp()) c.appendChild(T.el('figure', {class: 'ro-figure'}, planPicture()));
  var list = T.el('ol', {class: 'ro-spot-list', 'aria-label': 'Spots'});
  S.spots.forEach(function (p, i) { list.appendChild(spotRow(p, i)); });
  c.appendChild(list);
  if (!S.spots.length) c.appendChild(T.el('p', {class: 'empty'}, fp() ? 'Add a spot, then tap the plan where it is.' : 'Add a spot or two.'));
  c.appendChild(T.el('button', {type: 'button', class: 'small', id: 'ro-add-spot', disabled: S.spots.length >= MOST_SPOTS,
    onclick: addSpot}, 'Add a spot'));
  if (S.spots.length >= MOST_SPOTS) c.appendChild(T.el('p', {class: 'hint'}, 'Twelve spots at most.'));
  return c;
}

// ---- The mic and its target ----

function micCard(mic) {
  var c = card('ro-mic-title', 'The mic');
  var select = T.el('select', {id: 'ro-mic'});
  offered().forEach(function (g) {
    if (!g[1].length) return;
    var into = g[0] ? T.el('optgroup', {label: g[0]}) : select;
    g[1].forEach(function (m) { into.appendChild(T.el('option', {value: String(m.ch), selected: m.ch === S.ch}, micLabel(m))); });
    if (into !== select) select.appendChild(into);
  });
  select.addEventListener('change', function () { pick(Number(select.value)); });
  c.appendChild(T.el('div', {class: 'field'}, T.el('label', {for: 'ro-mic'}, 'Mic to ring out'), select));
  var targets = mic.targets || [];
  if (targets.length > 1) {
    var box = T.el('fieldset', {class: 'ro-targets'}, T.el('legend', null, 'Ring it out into'));
    targets.forEach(function (t, i) {
      var input = T.el('input', {type: 'radio', name: 'ro-target', id: 'ro-target-' + i, value: t.mix, checked: t.mix === S.target});
      input.addEventListener('change', function () { if (input.checked) { S.target = t.mix; redraw(); } });
      box.appendChild(T.el('label', {class: 'ro-choice', for: input.id}, input, T.el('span', null, t.name)));
    });
    c.appendChild(box);
  }
  var t = targetOf(mic);
  if (t) {
    var down = t.level_db <= DOWN_DB;
    var what = t.mix ? 'Its level in ' + t.name + ': ' : 'Its fader: ';
    c.appendChild(T.el('p', {id: 'ro-level'}, what + (down ? 'all the way down' : db(t.level_db))));
    if (down && t.mix) {
      c.appendChild(T.el('p', {class: 'ro-note', id: 'ro-target-note'}, 'Their mic isn\'t in this mix yet: set up their mix on Monitor Packs first.'));
    } else if (t.type === 'iem') {
      c.appendChild(T.el('p', {class: 'ro-note', id: 'ro-target-note'}, 'Sealed in-ears rarely ring. Ring them out for a singer who wears them loose, or with ambient mics open.'));
    }
  }
  return c;
}

function targetOf(mic) {
  return (mic.targets || []).filter(function (t) { return t.mix === S.target; })[0] || null;
}

function checklist() {
  var c = card('ro-check-title', 'Before you start');
  var listening = S.listening;
  c.appendChild(T.el('ul', {class: 'ro-check'},
    T.el('li', {id: 'ro-listener', class: listening ? 'ok' : 'bad'}, listening
      ? 'The Mac app\'s feedback listener is checking in.'
      : 'The Mac app\'s feedback listener isn\'t checking in: turn it on in the Tovanel menu on the Mac with the WING on USB.'),
    T.el('li', null, 'The mic is where it will be used, at its usual distance from the mouth.'),
    T.el('li', null, 'Everyone nearby knows it will ring for a moment, at each spot.'),
    T.el('li', null, 'STOP is at the bottom of this page, and Escape stops too.')));
  return c;
}

function start() {
  var button = T.$('ro-start');
  if (button) button.disabled = true;
  var body = {ch: S.ch, target: S.target, spots: S.spots.map(function (p, i) {
    return {name: (p.name || '').trim() || 'Spot ' + (i + 1), x: p.x, y: p.y, on_plan: !!p.on_plan};
  })};
  T.api('POST', '/api/ringout/start', body).then(function (res) {
    if (!res.ok) { if (button) button.disabled = false; fail(res); return; }
    S.plan = null;
    S.planFor = '';
    S.done = {};
    S.cover = false;
    after(res);
  });
}

// ---- The cards before a session ----

// The mic picked, kept to one this edition offers (the first when the one
// picked is gone), with a target it has; none when none is offered.
export function settle() {
  var offer = offeredMics();
  if (!offer.length) return null;
  var mic = offer.filter(function (m) { return m.ch === S.ch; })[0];
  if (!mic) { mic = offer[0]; S.ch = mic.ch; S.target = ''; S.spots = defaultSpots(mic); S.placing = 0; }
  if (!targetOf(mic)) S.target = '';
  return mic;
}

export function drawBefore(box) {
  var offer = offeredMics();
  if (!offer.length) {
    var off = (S.view && S.view.off_console) || 0;
    var none = card('ro-none-title', off > 0 ? 'Not on the console yet' : noMics(S.edition));
    if (off > 0) {
      // The band has them; the console doesn't carry them yet.
      none.appendChild(T.el('p', null, 'The band has ' + off + ' vocal mic' + (off === 1 ? '' : 's') +
        ', but the console isn\'t set up for the band yet: set it up, then ring them out here.'));
      none.appendChild(T.el('a', {class: 'ro-button', href: 'console.html'}, 'Set up the console'));
    } else {
      none.appendChild(T.el('p', null, 'Ring-out works on the band\'s mics: add them with their players on the Band page.'));
      none.appendChild(T.el('a', {class: 'ro-button', href: 'band.html'}, 'Add mics'));
    }
    box.appendChild(none);
    return;
  }
  var mic = settle();
  var cards = T.el('div', {class: 'ro-cards'});
  cards.appendChild(micCard(mic));
  cards.appendChild(spotsCard());
  cards.appendChild(checklist());
  box.appendChild(cards);
  var t = targetOf(mic);
  var down = !t || t.level_db <= DOWN_DB;
  var why = !S.spots.length ? 'Mark a spot or two first.' : (down ? 'The level is all the way down: bring it up first.' : '');
  var go = T.el('button', {type: 'button', class: 'ro-start', id: 'ro-start', disabled: !!why,
    'aria-describedby': why ? 'ro-start-hint' : null, onclick: start}, 'Start the ring-out');
  box.appendChild(T.el('div', {class: 'ro-foot'}, go, why ? T.el('p', {class: 'hint', id: 'ro-start-hint'}, why) : null));
}
