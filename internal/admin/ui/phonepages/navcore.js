// Moving between the engine's pages from a script, shared by the pages
// with a navigation and the phone pages without one.
export const nav = {};
// The page's own path, without query or fragment.
nav.here = function () { return window.location.pathname; };
// The path's segments: "/h/abc/cues" → ["h", "abc", "cues"].
nav.segments = function () { return nav.here().split('/').filter(function (s) { return s !== ''; }); };
// Goes to a page of this engine (a path starting with one "/"); anything
// else stays put.
nav.go = function (path) {
  if (typeof path !== 'string' || path.charAt(0) !== '/' || path.charAt(1) === '/') return false;
  window.location.assign(path);
  return true;
};
