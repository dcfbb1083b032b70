// The places the engine's own sentences send people to ("unlock it on the
// Back Panel first", "unlock it on Show Control to change over"): a
// sentence drawn with places() has each of them as a link to its page, so
// the words that name a place lead there. The rest stays text.
import {el} from './dom.js';

// Each place as the sentences name it, the most particular first: where a
// sentence says what to do there, the link goes to the part of the Back
// Panel that does it.
var PLACES = [
  {words: /Back Panel -> Settings -> Ways to connect/, href: 'settings.html#listeners'},
  {words: /Back Panel(?= first)/, href: 'locks.html'},
  {words: /(?<=delete it on the )Back Panel/, href: 'backups.html'},
  {words: /(?<=restore the whole backup instead, from the )Back Panel/, href: 'backups.html'},
  {words: /Back Panel's Settings/, href: 'settings.html'},
  {words: /Back Panel -> Settings/, href: 'settings.html'},
  {words: /Back Panel/, href: 'backpanel.html'},
  {words: /Show Control/, href: 'showcontrol.html'},
  {words: /(?<=on the )Talkback page/, href: 'talkback.html'},
  {words: /Patch Bay/, href: 'patchbay.html'},
  {words: /(?<=add (?:one|it|them) to the )lineup/, href: 'lineup.html'},
  {words: /(?<=on the )Floorplan\b/, href: 'floorplan.html'},
  {words: /Settings → Band/, href: 'settings.html#band'}
];

/**
 * The place named first in text, from at: its start, its words and its page;
 * null when the text names none.
 * @param {string} text
 * @param {number} at
 * @returns {{start: number, words: string, href: string} | null}
 */
export function nextPlace(text, at) {
  var best = null;
  PLACES.forEach(function (p) {
    var re = new RegExp(p.words.source, 'g');
    re.lastIndex = at;
    var m = re.exec(text);
    if (m && (!best || m.index < best.start)) best = {start: m.index, words: m[0], href: p.href};
  });
  return best;
}

/**
 * A sentence as nodes: its text, each place it names a link to that page.
 * @param {string | Node} text (a node goes in as it is)
 * @returns {Node}
 */
export function places(text) {
  if (text instanceof Node) return text;
  var out = document.createDocumentFragment();
  var s = String(text === null || text === undefined ? '' : text);
  var at = 0;
  for (var p = nextPlace(s, 0); p; p = nextPlace(s, at)) {
    if (p.start > at) out.appendChild(document.createTextNode(s.slice(at, p.start)));
    out.appendChild(el('a', {href: p.href, class: 'place'}, p.words));
    at = p.start + p.words.length;
  }
  if (at < s.length) out.appendChild(document.createTextNode(s.slice(at)));
  return out;
}
