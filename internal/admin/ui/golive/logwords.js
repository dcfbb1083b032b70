// The words of a log of cues run: how late a cue ran against its plan and
// how long it lasted. Go Live's show log and the events' cue report say
// them alike.
import {minutesWords} from '../kit/format.js';

// "on time" within a minute either way, else whole minutes late or early,
// an hour and more in hours as a person says them ("2 hours 5 minutes
// late", not "125 min late"); "" when there was no plan to be late against.
export function lateWords(s) {
  if (s === undefined || s === null) return '';
  if (Math.abs(s) <= 60) return 'on time';
  var m = Math.round(Math.abs(s) / 60);
  return (m < 60 ? m + ' min' : minutesWords(m)) + ' ' + (s > 0 ? 'late' : 'early');
}

// Seconds as m:ss.
export function lasted(s) {
  var m = Math.floor(s / 60), r = s % 60;
  return m + ':' + (r < 10 ? '0' : '') + r;
}

/**
 * A show log's counts in a sentence: its time points and cues apart (a line
 * of kind "anchor" is a time point of the plan, reached), then how they ran
 * against the plan when any had a planned time.
 * @param {{rows?: Array<{kind?: string}>, anchors?: number, on_time?: number, late?: number, early?: number}} r
 */
export function logCounts(r) {
  var rows = r.rows || [];
  if (!rows.length) return 'Nothing has run yet.';
  var points = rows.filter(function (row) { return row.kind === 'anchor'; }).length;
  var cues = rows.length - points;
  var parts = [];
  if (points) parts.push(points + (points === 1 ? ' time point' : ' time points'));
  if (cues) parts.push(cues + (cues === 1 ? ' cue' : ' cues'));
  return parts.join(' and ') +
    (r.anchors ? ': ' + r.on_time + ' on time, ' + r.late + ' late, ' + r.early + ' early' : '');
}
