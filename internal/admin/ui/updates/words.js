// The Updates page's words that no engine answer holds, apart from the
// page so they can be read without one.

/**
 * The quiet time the engine waits for before it installs by itself, or
 * nothing where it never installs by itself: no update out, a copy updated
 * by hand (no mode: neither the package's helper nor the Mac app installs
 * it) or one that can't install this one.
 * @param {{available?: boolean, mode?: string, can_install?: boolean, window?: string}} v
 */
export function quietTimeWords(v) {
  if (!v || !v.available || !v.mode || !v.can_install || !v.window) return '';
  return 'Quiet time for installs: ' + v.window + ', outside planned services and shows.';
}
