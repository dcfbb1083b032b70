// Runs before the page draws (no defer): puts the last known edition's look
// on the page at once, so it never flashes in the wrong colours. The edition
// code corrects it when the server's choice differs.
(function () {
  'use strict';
  try {
    var theme = window.localStorage.getItem('tovanel.theme');
    if (theme && /^[a-z]+$/.test(theme)) document.documentElement.setAttribute('data-theme', theme);
  } catch (e) {
    // Storage may be off (private windows): the default look stays.
  }
})();
