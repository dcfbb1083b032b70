// The monitor pack of a musician's own mix page: the sections the page
// draws between where the show is and "Talk to sound". A section is a
// function (view, api) that answers a node, or null to draw nothing;
// api.send(changes, what) and api.post(route, body) go through the page's
// own way to the rig, api.taps sends taps one at a time (phoneTaps), api.done(what, back, warning) tells the person
// (with what the console left unsure beside it) and keeps back for the page's Undo, api.said(words, bad) only tells. The page draws
// every registered section in order.
import * as T from '../kit/index.js';
import * as mixcore from './mixcore.js';

var sections = [];
export const mePack = {
  add: function (section) { sections.push(section); },
  draw: function (view, api) {
    var out = [];
    sections.forEach(function (s) {
      var node = s(view, api);
      if (node) out.push(node);
    });
    return out;
  }
};

// The levels a rebalance moved, as they stood before it: the moves hold
// them, so Undo needs no second read of the mix.
mePack.back = function (plan) {
  return ((plan && plan.moves) || []).filter(function (m) {
    return m.path && m.delta_db;
  }).map(function (m) { return {path: m.path, value: m.before_db}; });
};

// The rebalance buttons: the person's own channels against the band, one
// source that is not their own, and the way back to where it started.
mePack.add(function (view, api) {
  var mix = view.mix;
  if (!mix || !mix.sources || !mix.sources.length) return null;
  var el = T.el;
  function go(body) {
    // More and Less that cancel out while waiting ask nothing.
    if (!body.reset && !body.delta_db) return null;
    return api.post('/rebalance', body).then(function (res) {
      if (!res.ok) { api.said(res.words, true); return; }
      var words = res.r.words || '';
      // Made all the same when the console left it unsure: that is said
      // beside the words.
      if (res.r.entry) api.done(words, mePack.back(res.r.plan), res.r.warning);
      else api.said(words, false);
    });
  }
  // Taps of one button made while one is on its way go as one step of
  // their sum, as far as a step goes (6 dB); past it, as the next.
  function ask(body) {
    var key = body.reset ? null : 'rebalance ' + (body.me ? 'me' : body.target);
    api.taps.add(key, body, go, function (waiting, more) {
      var sum = waiting.delta_db + more.delta_db;
      return Math.abs(sum) <= mixcore.mixcore.STEP * 2 ? Object.assign({}, waiting, {delta_db: sum}) : null;
    });
  }
  function big(text, body) {
    return el('button', {type: 'button', class: 'ho-big', onclick: function () { ask(body); }}, text);
  }
  var c = el('section', {class: 'ho-card me-pack'});
  if (mix.sources.some(function (s) { return s.own; })) {
    c.appendChild(el('div', {class: 'ho-pair'},
      big('MORE ME', {me: true, delta_db: 3}),
      big('LESS ME', {me: true, delta_db: -3})));
  }
  mix.sources.forEach(function (s) {
    if (s.own) return;
    var name = mixcore.mixcore.name(s);
    c.appendChild(el('button', {type: 'button', class: 'ho-big ho-outline', onclick: function () {
      ask({target: s.to, delta_db: 3});
    }}, 'More of ' + name));
  });
  if (view.can_reset) {
    c.appendChild(el('button', {type: 'button', class: 'ho-big ho-outline', onclick: function () {
      ask({me: true, reset: true, delta_db: 0});
    }}, 'Reset my mix balance'));
  }
  return c.childNodes.length ? c : null;
});
