// The words of a log of cues run: how late a cue ran against its plan and
// how long it lasted. Go Live's show log and the events' cue report say
// them alike.

// "on time" within a minute either way, else whole minutes late or early;
// "" when there was no plan to be late against.
export function lateWords(s) {
  if (s === undefined || s === null) return '';
  if (Math.abs(s) <= 60) return 'on time';
  var m = Math.round(Math.abs(s) / 60);
  return m + ' min ' + (s > 0 ? 'late' : 'early');
}

// Seconds as m:ss.
export function lasted(s) {
  var m = Math.floor(s / 60), r = s % 60;
  return m + ':' + (r < 10 ? '0' : '') + r;
}
