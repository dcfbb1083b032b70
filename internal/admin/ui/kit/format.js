// The formats of times, sizes, rates and levels as the pages write them.
// A level in words: "+2.0 dB", "0.0 dB" (never "-0.0"), "off" at minus
// infinity; a level the engine already put in words is shown as it is.
export function dbWords(db) {
  var n = typeof db === 'number' ? db : Number(db);
  if (isNaN(n)) return String(db);
  if (n <= -144) return 'off';
  var t = n.toFixed(1);
  if (Number(t) === 0) return '0.0 dB';
  return (n > 0 ? '+' : '') + t + ' dB';
}

// A fader's level as the mixing pages write it: "+2.0 dB", "−3.5 dB" with
// the typographic minus, "0.0 dB", and "−∞ dB" at minus infinity (-144 and
// below, as the console keeps it); "" for a level that isn't a number.
export var MINUS_INFINITY_DB = '\u2212\u221e dB';
export function levelWords(db) {
  if (typeof db !== 'number' || isNaN(db)) return '';
  if (db <= -144) return MINUS_INFINITY_DB;
  var t = (Math.round(db * 10) / 10).toFixed(1);
  if (Number(t) === 0) return '0.0 dB';
  return (db > 0 ? '+' + t : '\u2212' + t.slice(1)) + ' dB';
}

function pad(n) { return n < 10 ? '0' + n : String(n); }

// "just now", "5 min ago", "3 h ago", "2 days ago"; nothing for no time
// (none, the zero time, or one that doesn't parse).
/** @param {string} [iso] */
export function ago(iso) {
  if (!iso || iso.indexOf('0001-01-01') === 0) return '';
  var t = Date.parse(iso);
  if (isNaN(t)) return '';
  var s = Math.max(0, (Date.now() - t) / 1000);
  if (s < 60) return 'just now';
  if (s < 3600) return Math.floor(s / 60) + ' min ago';
  if (s < 86400) return Math.floor(s / 3600) + ' h ago';
  var d = Math.floor(s / 86400);
  return d + (d === 1 ? ' day ago' : ' days ago');
}

// 21:04:05 for today, "Jan 2 21:04" for other days of this year and
// "Jan 2, 2027 21:04" for a day of another year.
export function time(iso) {
  if (!iso || iso.indexOf('0001-01-01') === 0) return '–';
  var d = new Date(iso);
  if (isNaN(d.getTime())) return '–';
  var now = new Date();
  var hms = pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds());
  if (d.toDateString() === now.toDateString()) return hms;
  var months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  var day = months[d.getMonth()] + ' ' + d.getDate() + (d.getFullYear() === now.getFullYear() ? '' : ', ' + d.getFullYear());
  return day + ' ' + pad(d.getHours()) + ':' + pad(d.getMinutes());
}

// "12:52 AM": the time of day as the phone pages and their texts write it.
export function hourMinute(iso) {
  var d = new Date(iso);
  if (!iso || isNaN(d.getTime())) return '–';
  var h = d.getHours() % 12 || 12;
  return h + ':' + pad(d.getMinutes()) + ' ' + (d.getHours() < 12 ? 'AM' : 'PM');
}

// A console backup's facts line, as the engine writes it too:
// "Today 9:41 PM · 412 KB · 18,204 settings".
var MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
function clock(d) {
  var h = d.getHours() % 12 || 12;
  var m = d.getMinutes();
  return h + ':' + (m < 10 ? '0' + m : m) + ' ' + (d.getHours() < 12 ? 'AM' : 'PM');
}
function sameDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}
function when(iso, now) {
  var t = new Date(iso);
  var yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDay(t, now)) return 'Today ' + clock(t);
  if (sameDay(t, yesterday)) return 'Yesterday ' + clock(t);
  var day = MONTHS[t.getMonth()] + ' ' + t.getDate() + ', ';
  if (t.getFullYear() === now.getFullYear()) return day + clock(t);
  return day + t.getFullYear() + ', ' + clock(t);
}
function fileSize(n) {
  if (n < 1000) return n + ' bytes';
  if (n < 999500) return Math.floor((n + 500) / 1000) + ' KB';
  var tenths = Math.floor((n + 50000) / 100000);
  return Math.floor(tenths / 10) + '.' + (tenths % 10) + ' MB';
}
function thousands(n) { return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ','); }
export function backupFacts(b) {
  return when(b.time, new Date()) + ' · ' + fileSize(b.size || 0) + ' · ' + thousands(b.values || 0) + ' settings';
}

export function bytes(n) {
  n = Number(n) || 0;
  if (n < 1024) return n + ' B';
  if (n < 1024 * 1024) return (n / 1024).toFixed(1) + ' KiB';
  if (n < 1024 * 1024 * 1024) return (n / 1024 / 1024).toFixed(1) + ' MiB';
  return (n / 1024 / 1024 / 1024).toFixed(2) + ' GiB';
}

export function rate(bps) {
  bps = Number(bps) || 0;
  if (bps <= 0) return '';
  return bytes(Math.round(bps)) + '/s';
}

export function duration(sec) {
  sec = Math.max(0, Math.floor(Number(sec) || 0));
  var h = Math.floor(sec / 3600), m = Math.floor(sec / 60) % 60, s = sec % 60;
  if (h > 0) return h + ' h ' + pad(m) + ' min';
  if (m > 0) return m + ' min ' + pad(s) + ' s';
  return s + ' s';
}

// The edition's word for a planned event, and its plural.
export function planningWords(edition) {
  if (edition === 'church') return {noun: 'service', plural: 'services'};
  if (edition === 'events') return {noun: 'event', plural: 'events'};
  return {noun: 'show', plural: 'shows'};
}

/**
 * The engine's refusal as a sentence a page shows on its own: its first
 * letter a capital and a full stop at its end ("the room tuner needs the
 * console" reads "The room tuner needs the console."). A text that already
 * ends a sentence keeps its mark.
 * @param {string} text
 */
export function sentence(text) {
  var t = String(text || '').trim();
  if (!t) return '';
  t = t.charAt(0).toUpperCase() + t.slice(1);
  return /[.!?…:]$/.test(t) ? t : t + '.';
}

/**
 * A while to wait, in minutes, as a person says it: "1 minute", "45
 * minutes", "2 hours 5 minutes", "1 day 16 hours" (a day or more leaves the
 * minutes out); a whole number of minutes, at least 0.
 * @param {number} n
 */
export function minutesWords(n) {
  var m = Math.max(0, Math.round(Number(n) || 0));
  var of = function (k, one, many) { return k + ' ' + (k === 1 ? one : many); };
  if (m < 60) return of(m, 'minute', 'minutes');
  var h = Math.floor(m / 60), r = m % 60;
  if (h < 24) return of(h, 'hour', 'hours') + (r ? ' ' + of(r, 'minute', 'minutes') : '');
  var d = Math.floor(h / 24), rh = h % 24;
  return of(d, 'day', 'days') + (rh ? ' ' + of(rh, 'hour', 'hours') : '');
}

var DAY_NAMES = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
var MONTH_NAMES = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September',
  'October', 'November', 'December'];

/**
 * A plan's day ("2027-01-03", as the engine keeps it) as a person says it:
 * "Sunday, January 3", with its year when that isn't now's ("Sunday,
 * January 3, 2027"). A text that is no such day is kept as it is.
 * @param {string} ymd
 * @param {Date} [now]
 */
export function dayWords(ymd, now) {
  var m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(ymd || ''));
  if (!m) return String(ymd || '');
  var d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  if (d.getMonth() !== Number(m[2]) - 1) return String(ymd);
  var year = d.getFullYear() === (now || new Date()).getFullYear() ? '' : ', ' + d.getFullYear();
  return DAY_NAMES[d.getDay()] + ', ' + MONTH_NAMES[d.getMonth()] + ' ' + d.getDate() + year;
}
