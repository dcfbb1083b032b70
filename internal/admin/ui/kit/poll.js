// Asking again while the page is shown.
// Asks load() again every ms while the page is shown (after the last
// answer), and at once when it is shown again.
export function whileShown(load, ms) {
  var timer = null;
  function next() {
    clearTimeout(timer);
    timer = setTimeout(function () {
      (document.visibilityState === 'visible' ? load() : Promise.resolve()).then(next, next);
    }, ms);
  }
  next();
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible') load();
  });
}
