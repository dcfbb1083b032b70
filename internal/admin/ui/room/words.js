// The room tuner's words and numbers: levels, bands, dates and the
// venue's words, as the unit and its cards write them.


// ---- Words and numbers ----

export var ZONE_LOW = -30, ZONE_HIGH = -15;
export var LEDS = 15, LED_DB = 2, LED_ZERO = 8;
export var BEAT_MS = 500, GAIN_STEP = 6, STOP_GUARD_MS = 150;
export var KNOB_MIN = -40, KNOB_MAX = 5, KNOB_DEFAULT = -30;
export var LABELED = {63: '63', 125: '125', 250: '250', 500: '500', 1000: '1k', 2000: '2k', 4000: '4k', 8000: '8k', 12500: '12k5'};
var MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
export var MINUS = '\u2212';
export var FLOOR_KEY = 'tovanel.room.floor';

// 160, 1.6k, 4k.
export function hz(f) {
  if (f < 1000) return String(Math.round(f));
  var k = Math.round(f / 100) / 10;
  return String(k) + 'k';
}
// A whole number of dB with "+" or the true minus sign, none for 0.
export function sign(n) {
  var r = Math.round(n);
  if (r === 0) return '0';
  return r > 0 ? '+' + r : MINUS + (-r);
}
export function db(n) { return sign(n) + ' dB'; }
export function size(n) { return Math.round(Math.abs(n)) + ' dB'; }
export function fader(n) { return n <= -90 ? MINUS + '\u221e' : db(n); }
export function date(iso) {
  var d = new Date(iso);
  if (isNaN(d.getTime())) return '';
  return d.getDate() + ' ' + MONTHS[d.getMonth()] + ' ' + d.getFullYear();
}
export function plural(n, word) { return n + ' ' + word + (n === 1 ? '' : 's'); }
export function mids(bands) {
  var out = [];
  bands.forEach(function (f, i) { if (f >= 250 && f <= 4000) out.push(i); });
  return out;
}
export function average(values, idx) {
  var sum = 0, n = 0;
  idx.forEach(function (i) { if (typeof values[i] === 'number') { sum += values[i]; n++; } });
  return n ? sum / n : 0;
}
export function lit(level, ref) { return Math.max(0, Math.min(LEDS, Math.round((level - ref) / LED_DB) + LED_ZERO)); }
export function kindWords(k) {
  return {monitor: 'in-ear or wedge mix', recording: 'recording', stream: 'stream', mix: 'another output mix'}[k] || k;
}
export function shortMic(k) { return {measurement: 'Meas. mic', sm57: 'SM57', sm58: 'SM58'}[k] || 'Mic'; }
export function eqName(s) {
  var n = (s && s.eq_name) || '';
  var cut = n.indexOf(' (');
  if (cut >= 0) n = n.slice(0, cut);
  return n || 'Main 1';
}
export function venueOf(v) {
  if (!v || !v.venues) return null;
  for (var i = 0; i < v.venues.length; i++) if (v.venues[i].id === v.current) return v.venues[i];
  return null;
}
export function lastTuning(venue) { return venue && venue.tunings && venue.tunings.length ? venue.tunings[venue.tunings.length - 1] : null; }
export function bandWords(b) { return (b.gain_db > 0 ? 'lift ' : 'cut ') + hz(b.hz) + ' ' + size(b.gain_db); }

// What to say about the level with the noise on.
export function levelWord(level) {
  if (level < ZONE_LOW) return 'Too quiet: turn the level up until the mic\'s meter reaches the green.';
  if (level > ZONE_HIGH) return 'Too loud: turn the level down.';
  return 'Good level. Press Measure here.';
}
// Whether main 1, on at fader db, is offered -10 dB.
export function offersLevel(s) { return !s.main_muted && s.main_db < -20; }
