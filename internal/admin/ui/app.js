// The main page: the edition chooser and the live monitor.
(function (T) {
  'use strict';
  T.editions.onChange(function (e) { T.setText('edition-name', e.name); });
  T.editions.attach(T.$('edition'));
  T.monitor.start();

  // Coming from the first-connect review: what was saved, said once.
  var saved = null;
  try {
    saved = JSON.parse(sessionStorage.getItem('tovanel.discovered') || 'null');
    sessionStorage.removeItem('tovanel.discovered');
  } catch (e) { /* private mode, or not JSON: nothing to say */ }
  if (saved && saved.lines && saved.lines.length) T.notice('Saved from the console: ' + saved.lines.join(' '));
})(window.Tovanel = window.Tovanel || {});
