// The ring-out page's words: levels and frequencies as the page writes
// them, a mic's label, and the engine's records read the way it writes
// them (a value of zero is left out of a spot, so a missing margin is 0).

export var MINUS = '\u2212';
export var BEAT_MS = 400;
export var RELOAD_MS = 3000;
// A second press of STOP this soon after the answer to the first is the
// same press.
export var STOP_GUARD_MS = 150;
export var MOST_SPOTS = 12;
export var NAME_MAX = 40;
// A level at or under this is all the way down.
export var DOWN_DB = -90;

// Shortest decimal of n rounded to 0.1 ("2", "2.5"), halves away from zero.
function tenth(n) {
  var r = Math.round(Math.abs(n) * 10) / 10;
  return String(r);
}

// A level or a change of one: "+2.5 dB", "−3 dB", "0 dB".
export function db(n) {
  n = Number(n) || 0;
  var t = tenth(n);
  if (t === '0') return '0 dB';
  return (n > 0 ? '+' : MINUS) + t + ' dB';
}

// A size without its sign: "5 dB".
export function dbSize(n) { return tenth(Number(n) || 0) + ' dB'; }

// "2.5 kHz", "1.25 kHz" from 1000 Hz up; "800 Hz" under it.
export function hz(n) {
  n = Number(n) || 0;
  if (n >= 1000) return String(Math.round(n / 10) / 100) + ' kHz';
  return String(Math.round(n)) + ' Hz';
}

// A spot's margin as the engine keeps it: left out when 0.
export function margin(spot) { return typeof spot.margin_db === 'number' ? spot.margin_db : 0; }

export function isSinger(mic) { return mic.kind === 'vocal'; }

// "Ana · Vox (ch 3)" for a singer's mic with a player; "Pulpit (ch 1)",
// then " · " and the player when there is one, for the others; and
// " · rung out" when it has been.
export function micLabel(mic) {
  var at = ' (ch ' + mic.ch + ')';
  var words = isSinger(mic) && mic.player ? mic.player + ' · ' + mic.name + at : mic.name + at + (mic.player ? ' · ' + mic.player : '');
  return words + (mic.last ? ' · rung out' : '');
}

// The edition's word for the occasion a mic is run at ("service", "event"),
// "show" where the edition's word is more than one.
export function occasion(edition) {
  if (edition === 'church') return 'service';
  if (edition === 'events') return 'event';
  return 'show';
}

// The editions that ring out speech mics only.
export function speechOnly(edition) { return edition === 'church' || edition === 'events' || edition === 'theater'; }

// What the page says with no mic to offer.
export function noMics(edition) {
  if (edition === 'theater') return 'No headset mics yet';
  if (edition === 'church' || edition === 'events') return 'No speech mics yet';
  return 'No vocal mics yet';
}

// The display's status word of a running session.
export function statusWord(s) {
  if (s.muted) return 'MUTED';
  if (s.raising) return 'RAISING ' + db(s.raise_db);
  if ((s.heard || '').indexOf('Rang') === 0) return 'RANG';
  return 'READY';
}
