// Editions: the one choice that rewords and recolours the web application
// for the kind of place it serves. Each edition module (editions/*.js)
// registers itself here with its id and theme; the server's table and the
// chosen edition come from GET /api/edition.
import * as T from './kit/index.js';

var modules = {};
var listeners = [];
var current = null;  // {id, name, for, theme, ready} of the chosen edition

export const editions = {
  // Called by each edition module.
  register: function (mod) { modules[mod.id] = mod; },
  module: function (id) { return modules[id] || modules.standard || {id: id}; },
  current: function () { return current; },
  // fn(edition) runs now when an edition is known, and after every change.
  onChange: function (fn) {
    listeners.push(fn);
    if (current) fn(current);
  }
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
