// What every page of the events edition shares: times of day on the
// 12-hour clock and as a wait, where a segment stands on the day, an
// action and a segment in words, an own template in a line, and what a
// speech mic's meter says. Changes nothing; every text it gives is put in
// the page as text.

var KINDS = {
  'mics-open': 'Open mics', 'mics-close': 'Close mics', 'music-down': 'Music down', 'music-up': 'Music back up',
  'automix-on': 'Panel auto-mix on', 'automix-off': 'Panel auto-mix off', 'mute-all': 'Mute all mics'
};

/**
 * A time "HH:MM" (00 to 23) as minutes of the day; anything else NaN.
 * @param {string} t
 */
export function evMinutes(t) {
  var m = /^([01][0-9]|2[0-3]):([0-5][0-9])$/.exec(t || '');
  return m ? Number(m[1]) * 60 + Number(m[2]) : NaN;
}

/**
 * The time on the 12-hour clock: "18:45" is "6:45 PM"; anything else as it is.
 * @param {string} t
 */
export function ev12(t) {
  var n = evMinutes(t);
  if (isNaN(n)) return t || '';
  var h = Math.floor(n / 60), m = n % 60;
  return ((h + 11) % 12 + 1) + ':' + (m < 10 ? '0' : '') + m + (h < 12 ? ' AM' : ' PM');
}

/**
 * The wait until a time of day from now (minutes of the day): "now" once it
 * has come, else "in 1 h 20 min", "in 5 min", "in 2 h".
 * @param {string} t
 * @param {number} nowMin
 */
export function evIn(t, nowMin) {
  var left = evMinutes(t) - nowMin;
  if (isNaN(left) || left <= 0) return 'now';
  var h = Math.floor(left / 60), m = left % 60;
  return 'in ' + (h ? h + ' h' : '') + (h && m ? ' ' : '') + (m ? m + ' min' : '');
}

/**
 * Where segment i stands: "done", "next" (the first still to come), "later",
 * "now" (come, and no later one has) or "past".
 * @param {Array<{id: string, time: string}>} segments
 * @param {number} i
 * @param {string[]} done
 * @param {number} nowMin
 */
export function evSegmentState(segments, i, done, nowMin) {
  var s = segments[i];
  if ((done || []).indexOf(s.id) >= 0) return 'done';
  if (evMinutes(s.time) > nowMin) {
    // A segment run ahead of its time waits for nothing.
    for (var j = 0; j < i; j++) {
      if (evMinutes(segments[j].time) > nowMin && (done || []).indexOf(segments[j].id) < 0) return 'later';
    }
    return 'next';
  }
  for (var k = i + 1; k < segments.length; k++) if (evMinutes(segments[k].time) <= nowMin) return 'past';
  return 'now';
}

/**
 * The run of show's head: the segment under way (the last one run or whose
 * time has come: one started with Go ahead of its time is on now) and the
 * next one (the first after it not run yet); null for none.
 * @param {Array<{id: string, time: string}>} segments
 * @param {string[]} done
 * @param {number} nowMin
 */
export function evHead(segments, done, nowMin) {
  var at = -1;
  segments.forEach(function (s, i) {
    var st = evSegmentState(segments, i, done, nowMin);
    if (st === 'now' || st === 'done' || st === 'past') at = i;
  });
  var next = null;
  for (var k = at + 1; k < segments.length && !next; k++) if ((done || []).indexOf(segments[k].id) < 0) next = segments[k];
  return {current: at >= 0 ? segments[at] : null, next: next};
}

/**
 * An action in words: "Open mics: Couple", "Close every mic".
 * @param {{kind: string, target?: string}} a
 */
export function evActionText(a) {
  if (a.kind === 'mics-close' && !a.target) return 'Close every mic';
  var words = KINDS[a.kind] || a.kind;
  return a.target ? words + ': ' + a.target : words;
}

/**
 * The line under a segment: who is on, the music and the notes.
 * @param {{who?: string, cue?: string, notes?: string}} s
 */
export function evSegmentInfo(s) {
  var parts = [];
  if (s.who) parts.push('On: ' + s.who);
  if (s.cue) parts.push('Music: ' + s.cue);
  if (s.notes) parts.push(s.notes);
  return parts.join(' · ');
}

/**
 * An own template in a line: its segments and first time, and its setup.
 * @param {{segments?: Array<{time: string}>, setup_name?: string}} t
 */
export function evTemplateLine(t) {
  var segs = t.segments || [];
  var line = segs.length ? segs.length + ' segment' + (segs.length === 1 ? '' : 's') + ' from ' + ev12(segs[0].time)
    : 'No segments yet';
  return t.setup_name ? line + ' · Setup: ' + t.setup_name : line;
}

/**
 * A date YYYY-MM-DD as "Sat, Jun 20"; anything else as it is.
 * @param {string} date
 */
export function evDay(date) {
  var m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date || '');
  if (!m) return date || '';
  var d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'][d.getDay()] + ', ' +
    ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'][d.getMonth()] + ' ' + d.getDate();
}

/**
 * The first event dated today or later, else null.
 * @template {{date: string}} E
 * @param {E[]} events in date order
 * @param {string} today
 * @returns {E | null}
 */
export function evUpcoming(events, today) {
  for (var i = 0; i < events.length; i++) if (events[i].date >= today) return events[i];
  return null;
}

/**
 * What a speech mic's meter says, from its held peak: "no meters" while
 * the feed isn't live; "quiet" without a level, without signal on the
 * channel or under -60 dBFS (silence reads -144); else "too quiet" under
 * -35, "too loud" over -6 and "good" between.
 * @param {number[] | null | undefined} level the feed's [in, out, peak, flags] (flags 1: signal)
 * @param {boolean} live
 */
export function evMeterWord(level, live) {
  if (!live) return 'no meters';
  if (!Array.isArray(level) || !(Number(level[3]) & 1)) return 'quiet';
  var peak = level[2];
  if (typeof peak !== 'number' || !(peak >= -60)) return 'quiet';
  if (peak < -35) return 'too quiet';
  if (peak > -6) return 'too loud';
  return 'good';
}

/**
 * The share of a meter's bar for an input level in dBFS: (dB + 60) / 60,
 * held within 0 and 1.
 * @param {number} db
 */
export function evMeterShare(db) {
  var share = (Number(db) + 60) / 60;
  if (!(share > 0)) return 0;
  return Math.min(1, share);
}
