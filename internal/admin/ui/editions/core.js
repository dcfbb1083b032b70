// Editions: the one choice that rewords and recolours the web application
// for the kind of place it serves. Each edition module (editions/*.js)
// registers itself here with its id and theme; the server's table and the
// chosen edition come from GET /api/edition.
import * as T from '../kit/index.js';

var modules = {};
var listeners = [];
var current = null;  // {id, name, for, theme, ready} of the chosen edition

// A module may say more than its id and theme: its home (a flowchart of
// rows of units, each with its name, its job, its page and a light), the
// words it says in place of the standard ones, its setup picker, its
// place with the rooms offered, its crew and plan words, and its pages
// (the same list the navigation offers in that edition).
/**
 * @typedef {object} Light
 * @property {string} text
 * @property {string} [state] 'on', 'off', 'done' or 'bad'
 */
/**
 * @typedef {object} Unit
 * @property {string} name
 * @property {string} [job]
 * @property {string} [href]
 * @property {() => Promise<Light | null>} [light]
 */
export const editions = {
  // Called by each edition module.
  register: function (mod) { modules[mod.id] = mod; },
  module: function (id) { return modules[id] || modules.standard || {id: id}; },
  current: function () { return current; },
  // Whether the chosen edition is that one.
  is: function (id) { return !!current && current.id === id; },
  // Whether the edition's module declares the feature (its features list),
  // such as 'own-stage-manager' for a stage manager page of its own.
  has: function (id, feature) {
    var mod = modules[id];
    return !!mod && Array.isArray(mod.features) && mod.features.indexOf(feature) >= 0;
  },
  // fn(edition) runs now when an edition is known, and after every change.
  onChange: function (fn) {
    listeners.push(fn);
    if (current) fn(current);
  },
  // fn(edition) runs while the page (its file name) is the one shown, once
  // the edition is known and after every change.
  onView: function (page, fn) {
    var here = location.pathname.slice(location.pathname.lastIndexOf('/') + 1) || 'index.html';
    if (here === page) editions.onChange(fn);
  },
  // The edition's words for a standard one ("Patch Bay" → "Wiring"), else
  // the words as they are.
  word: function (text) {
    var mod = current && modules[current.id];
    var words = (mod && mod.words) || {};
    return Object.prototype.hasOwnProperty.call(words, text) ? words[text] : text;
  }
};

// The chosen edition's home on the main page: its rows of units, each a
// link to its page with its light, asked for when drawn.
editions.drawHome = function (box) {
  if (!box) return;
  var mod = current && modules[current.id];
  var home = mod && mod.home;
  box.textContent = '';
  box.hidden = !home;
  if (!home) return;
  // The title is known at once (a text) or once asked for (a promise).
  var title = T.el('h2', {id: 'home-title'}, home.heading || '');
  box.appendChild(title);
  if (home.title) {
    Promise.resolve(home.title()).then(function (t) { if (t) title.textContent = t; });
  }
  home.rows.forEach(function (row, i) {
    var list = T.el('ol', {class: 'home-units', 'aria-labelledby': 'home-row-' + i});
    row.units.forEach(function (u) {
      var light = T.el('span', {class: 'home-light off'}, u.light ? 'Open' : '');
      var name = editions.word(u.name);
      var head = u.href ? T.el('a', {href: u.href}, name) : T.el('strong', null, name);
      list.appendChild(T.el('li', {class: 'home-unit'}, head, u.job ? T.el('p', {class: 'hint'}, u.job) : null,
        u.light ? light : null));
      if (u.light) {
        u.light().then(function (l) {
          if (!l) return;
          light.textContent = l.text;
          light.className = 'home-light ' + (l.state || 'on');
        });
      }
    });
    box.appendChild(T.el('div', {class: 'home-row'},
      T.el('h3', {id: 'home-row-' + i}, row.name), row.hint ? T.el('p', {class: 'hint'}, row.hint) : null, list));
  });
};

function apply(info) {
  current = info;
  T.editionChosen(info.id);
  var theme = (modules[info.id] && modules[info.id].theme) || info.theme;
  if (theme) {
    document.documentElement.setAttribute('data-theme', theme);
    try { window.localStorage.setItem('tovanel.theme', theme); } catch (e) { /* storage off */ }
  }
  listeners.forEach(function (fn) { fn(info); });
}

// Fills the chooser (a <select>) and keeps it in step with the server.
editions.attach = function (select) {
  var table = [];
  function choose() {
    var id = select.value;
    select.disabled = true;
    T.api('POST', '/api/edition', {edition: id}).then(function (res) {
      select.disabled = false;
      if (!res.ok) {
        T.notice(res.error);
        if (current) select.value = current.id;
        return;
      }
      var info = table.filter(function (e) { return e.id === res.data.edition; })[0];
      if (info) apply(info);
    });
  }
  return T.api('GET', '/api/edition').then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    table = res.data.editions || [];
    select.textContent = '';
    table.forEach(function (e) {
      select.appendChild(T.el('option', {value: e.id, disabled: !e.ready, title: e.for}, e.name));
    });
    select.value = res.data.edition;
    select.disabled = false;
    select.addEventListener('change', choose);
    var info = table.filter(function (e) { return e.id === res.data.edition; })[0];
    if (info) apply(info);
  });
};
