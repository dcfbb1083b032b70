// Moving between the engine's pages from a script, shared by the pages
// with a navigation and the phone pages without one.
(function (T) {
  'use strict';

  T.nav = T.nav || {};
  // The page's own path, without query or fragment.
  T.nav.here = function () { return window.location.pathname; };
  // The path's segments: "/h/abc/cues" → ["h", "abc", "cues"].
  T.nav.segments = function () { return T.nav.here().split('/').filter(function (s) { return s !== ''; }); };
  // Goes to a page of this engine (a path starting with one "/"); anything
  // else stays put.
  T.nav.go = function (path) {
    if (typeof path !== 'string' || path.charAt(0) !== '/' || path.charAt(1) === '/') return false;
    window.location.assign(path);
    return true;
  };
})(window.Tovanel = window.Tovanel || {});
