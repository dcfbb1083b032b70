// The stage's size in words, in the rig's unit as the size fields show it
// (the kit's units.js): metres to the centimetre, feet to a tenth, so what
// a save says is what was stored.
import * as T from '../kit/units.js';

/** A length in metres with its unit: "1.25 m", "4.1 ft". @param {number} m */
export function lengthWords(m) { return T.shownLength(m) + ' ' + T.unitWord(); }

/** A stage's size: "14.44 x 8.44 m", "47.4 x 27.7 ft". @param {number} w @param {number} d */
export function sizeWords(w, d) { return T.shownLength(w) + ' x ' + lengthWords(d); }
