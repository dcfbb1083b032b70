// The Monitors page's plain logic: a row's status light and words, which
// rows are listed and which fold away, the monitor kinds offered first,
// and whether a new answer differs from the one shown.
export const monitors = {};

// "3 min ago" and the like, from the time stamp and now (ms).
monitors.ago = function (iso, now) {
  var t = Date.parse(iso);
  if (isNaN(t)) return '';
  var s = Math.max(0, Math.round((now - t) / 1000));
  if (s < 60) return 'just now';
  var m = Math.round(s / 60);
  if (m < 60) return m + ' min ago';
  var h = Math.round(m / 60);
  return h + ' h ago';
};

// {light, words}: light is off, wait, made or live.
monitors.status = function (row, now) {
  if (!row.type) return {light: 'off', words: 'No monitor'};
  if (!row.has_mix) return {light: 'wait', words: 'No mix on the console yet'};
  if (!row.link) return {light: 'wait', words: 'Not shared yet'};
  if (!row.opened) return {light: 'made', words: 'Link made, not opened yet'};
  var ago = row.last_seen ? monitors.ago(row.last_seen, now) : '';
  return {light: 'live', words: 'Opened · last used' + (ago ? ' ' + ago : '')};
};

// Rows with a monitor, a mix or a starting mix on its way (starting:
// the names whose mix is being set up) are listed; the rest fold away.
monitors.split = function (rows, starting) {
  var shown = [], folded = [];
  (rows || []).forEach(function (r) {
    var on = r.type || r.mix || r.has_mix || (starting && starting.indexOf(r.name) >= 0);
    (on ? shown : folded).push(r);
  });
  return {shown: shown, folded: folded};
};

var SPEECH = /speech|speak|pastor|lav|lectern|reader|choir/i;

// The kinds to offer, the first one first: a wedge for a group or for
// someone whose name or role reads like speech, else in-ears.
monitors.kinds = function (row) {
  var wedge = row.group || SPEECH.test(row.name || '') || SPEECH.test(row.role || '');
  var all = [['iem', 'In-ears'], ['wedge', 'Wedge'], ['headphones', 'Headphones']];
  return wedge ? [all[1], all[0], all[2]] : all;
};

// The answer as compared for a redraw: the cloud record's counters left out.
monitors.key = function (data) {
  var copy = JSON.parse(JSON.stringify(data || {}));
  if (copy.cloud) { delete copy.cloud.requests; delete copy.cloud.since; }
  return JSON.stringify(copy);
};
