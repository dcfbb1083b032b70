// Lengths on the pages: the engine keeps metres, and every page shows and
// takes them in the one unit chosen for the rig (GET /api/units, feet
// unless metres were chosen). A length is converted from its stored metres
// once, for display only: feet to a tenth, metres to the centimetre, so a
// length shown, switched to the other unit and back reads as it did. What
// is typed in feet goes to the engine as feet × 0.3048, unrounded.
//
//   T.lengthUnits().then(function () {
//     field.value = T.shownLength(stored.width_m);   // 33 (ft) or 10.06 (m)
//     T.labelUnits();                                 // every <span class="unit">
//   });
//   send({width_m: T.typedLength(field.value)});

import {api} from './api.js';

var FOOT = 0.3048;
var units = {ft: true, asked: null};

/** Whether lengths are shown in feet. */
export function inFeet() { return units.ft; }

/** The unit's short word: "ft" or "m". */
export function unitWord() { return units.ft ? 'ft' : 'm'; }

/** The unit's word in a sentence: "feet" or "metres". */
export function unitName() { return units.ft ? 'feet' : 'metres'; }

/**
 * The unit chosen, read once from the engine (again with fresh): resolves
 * to "ft" or "m". A failed read keeps what was known (feet at first).
 * @param {boolean} [fresh]
 * @returns {Promise<string>}
 */
export function lengthUnits(fresh) {
  if (!units.asked || fresh) {
    units.asked = api('GET', '/api/units').then(function (res) {
      if (res.ok && res.data && res.data.units) setLengthUnits(res.data.units);
      return unitWord();
    });
  }
  return units.asked;
}

/** Takes the unit the engine answered ("m" or "ft"; anything else is feet). @param {string} u */
export function setLengthUnits(u) {
  units.ft = u !== 'm';
  units.asked = Promise.resolve(unitWord());
}

/** A stored length in metres as a field shows it, in the unit chosen. @param {number} m */
export function shownLength(m) {
  if (typeof m !== 'number' || !isFinite(m)) return m;
  return units.ft ? Math.round(m / FOOT * 10) / 10 : Math.round(m * 100) / 100;
}

/** A length typed in the unit chosen, in metres for the engine; NaN for none. @param {string|number} v */
export function typedLength(v) {
  var n = typeof v === 'number' ? v : parseFloat(String(v));
  if (!isFinite(n)) return NaN;
  return units.ft ? n * FOOT : n;
}

/**
 * A length field's metres: the stored metres when the field still shows
 * them as they were filled in (so a save of something else never moves a
 * length by the display's rounding), else what is typed.
 * @param {string} v what the field holds
 * @param {number|undefined} stored the metres the field was filled from
 */
export function keptLength(v, stored) {
  if (typeof stored === 'number' && isFinite(stored) && String(v) === String(shownLength(stored))) return stored;
  return typedLength(v);
}

/** A length in metres in words, in the unit chosen: "33 ft", "10.06 m". @param {number} m */
export function lengthWords(m) { return shownLength(m) + ' ' + unitWord(); }

/**
 * A length typed in one unit as the other shows it: a field keeps what was
 * typed across a switch, converted, not re-read as the new unit.
 * @param {string} v what the field holds
 * @param {boolean} fromFeet the unit it was typed in
 */
export function convertTyped(v, fromFeet) {
  var n = parseFloat(v);
  if (!isFinite(n)) return v;
  var m = fromFeet ? n * FOOT : n;
  return String(shownLength(m));
}

/**
 * Every <span class="unit"> under root (the page) says the unit chosen, and
 * every length field's bounds given in metres (data-min-m, data-max-m) are
 * set in it. Such a field takes any value between them: a step counts from
 * the least value, which in the other unit is no round number, so a step
 * would refuse lengths the page itself shows (8.44 m, worked out from feet).
 * @param {ParentNode} [root]
 */
export function labelUnits(root) {
  var at = root || document;
  at.querySelectorAll('.unit').forEach(function (n) { n.textContent = unitWord(); });
  at.querySelectorAll('input[data-min-m], input[data-max-m]').forEach(function (n) {
    var input = /** @type {HTMLInputElement} */ (n);
    if (input.dataset.minM) input.min = String(shownLength(Number(input.dataset.minM)));
    if (input.dataset.maxM) input.max = String(shownLength(Number(input.dataset.maxM)));
    input.step = 'any';
  });
}
