// The words and dates of plan shares, apart from the page script so they
// can be read on their own: the event words of each edition, the end date
// a share gets, the state badges, which shares are listed and what their
// rows offer, and the lines that say who has a plan and since when.
import {plotFit} from './plotfit.js';

export const shareWords = {};
var W = shareWords;

var EDITIONS = {
  standard: {one: 'gig', many: 'gigs', example: 'e.g. Blue Note booking, Oct 18'},
  church: {one: 'service', many: 'services', example: 'e.g. Guest worship team, Sunday'},
  events: {one: 'event', many: 'events', example: 'e.g. The Miller wedding, Oct 18'},
  theater: {one: 'show', many: 'shows', example: 'e.g. Touring company, opening night'},
  venue: {one: 'show', many: 'shows', example: 'e.g. The Zarorozorev, Friday'},
  festival: {one: 'stage day', many: 'stage days', example: 'e.g. Zarorozorev, Saturday main stage'}
};
var MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

W.edition = function (name) { return EDITIONS[name] || EDITIONS.standard; };

W.kindWord = function (kind) { return kind === 'stageplot' ? 'stage plot' : 'floorplan'; };

// A shared stage plot's people with a place each, as the engine's plot
// gives them (plotfit.js): those it gives none stand where nobody stands,
// nearest a row 1.5 m in, to be confirmed. w, d: the stage in metres;
// measure(text, size), optional: a name's width, else a plain estimate.
// Answers {list, unplaced: their names, clear}.
W.placedPeople = function (people, w, d, measure) {
  var at = function (p) { return {x: w / 2 + ((p && p.x_m) || 0), y: d - ((p && p.y_m) || 0)}; };
  var width = measure || function (text, size) { return Array.from(String(text)).length * 0.55 * size; };
  return plotFit.place(people, [], w, d, at, width, 0.224);
};

// "Ana", "Ana and Bo", "Ana, Bo and Cy".
W.andList = function (names) {
  return names.length < 2 ? names.join('') : names.slice(0, -1).join(', ') + ' and ' + names[names.length - 1];
};

// A plan's name: its title and kind word, once ("Grace stage plot", but
// "Main hall floorplan" and a plan titled "Stage plot" as it stands).
W.planName = function (s) {
  var kind = W.kindWord(s.kind), title = String(s.title || '').trim();
  if (!title) return kind.charAt(0).toUpperCase() + kind.slice(1);
  return title.toLowerCase().endsWith(kind) ? title : title + ' ' + kind;
};

function pad(n) { return n < 10 ? '0' + n : String(n); }

// A local date as "YYYY-MM-DD".
W.ymd = function (d) { return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()); };

function parseYMD(s) {
  var m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s || '');
  return m ? new Date(+m[1], +m[2] - 1, +m[3]) : null;
}

function addDays(s, n) {
  var d = parseYMD(s);
  if (!d) return '';
  d.setDate(d.getDate() + n);
  return W.ymd(d);
}

// "2026-10-18" as "Oct 18".
W.shortDate = function (s) {
  var d = parseYMD(s);
  return d ? MONTHS[d.getMonth()] + ' ' + d.getDate() : String(s || '');
};

// A time as its local date, short: "Oct 18".
W.shortTime = function (iso) {
  var d = new Date(iso);
  return isNaN(d.getTime()) ? '' : MONTHS[d.getMonth()] + ' ' + d.getDate();
};

// The end a share gets unless the person picks another: the day after the
// linked event, else 30 days from today.
W.defaultEnd = function (eventDate, today) {
  return (eventDate && addDays(eventDate, 1)) || addDays(today, 30);
};

// The earliest end that can be picked: tomorrow.
W.earliestEnd = function (today) { return addDays(today, 1); };

// The last second of that local day, in UTC without fractions.
W.endOfDay = function (s) {
  var d = parseYMD(s);
  if (!d) return '';
  d.setHours(23, 59, 59, 0);
  return d.toISOString().replace(/\.\d{3}Z$/, 'Z');
};

// How long ago, in words: "just now", "5 min ago", "3 h ago", "yesterday",
// "4 days ago".
W.ago = function (iso, now) {
  var t = new Date(iso).getTime();
  if (isNaN(t)) return '';
  var s = Math.max(0, Math.round(((now === undefined ? Date.now() : now) - t) / 1000));
  if (s < 60) return 'just now';
  if (s < 3600) return Math.floor(s / 60) + ' min ago';
  if (s < 86400) return Math.floor(s / 3600) + ' h ago';
  var d = Math.floor(s / 86400);
  return d === 1 ? 'yesterday' : d + ' days ago';
};

// The badge of a share's state, on a made share or a received plan:
// {text, tone (ok, warn, bad or muted), explain}.
W.badge = function (share, received) {
  switch (share.state) {
    case 'live':
      return {text: received ? 'Live: updates when they save' : 'Live: they get every save', tone: 'ok', explain: ''};
    case 'frozen':
      return {text: 'Frozen: last update ' + W.shortTime(share.updated || share.ends), tone: 'warn',
        explain: received ? 'The share ended: this is the last version, kept here.' :
          'The end date passed: they keep the last version.'};
    case 'revoked':
      return {text: 'No longer shared', tone: 'bad',
        explain: received ? 'They stopped sharing it: this is the last version you got, kept here.' :
          'They keep the last version they got.'};
    case 'waiting':
      return {text: 'Waiting for them to scan', tone: 'muted',
        explain: share.code_expires ? 'The QR code works once, until ' + W.shortTime(share.code_expires) : ''};
    case 'expired':
      return {text: 'QR code ran out', tone: 'muted', explain: 'Nobody used it within 7 days: share again for a new one.'};
    default:
      return {text: String(share.state || ''), tone: 'muted', explain: ''};
  }
};

// The made shares a list of that kind shows ('' for every kind): made
// here and not taken back, in the view's order.
W.madeRows = function (made, kind) {
  return (made || []).filter(function (s) {
    return s.here && s.state !== 'revoked' && (!kind || s.kind === kind);
  });
};

// What a row of "Shared with" offers.
W.rowActions = function (s) {
  var st = s.state;
  var venueLive = s.how === 'page' && st === 'live';
  return {
    qr: !!s.code && (st === 'waiting' || venueLive),
    extend: st === 'live' || st === 'waiting' || st === 'frozen',
    revoke: st === 'live' || st === 'waiting' || st === 'frozen',
    again: st === 'live' || st === 'waiting' || st === 'expired'
  };
};

// The second line of a row: who has it and until when.
W.rowLine = function (s, now) {
  var who;
  if (s.how === 'page') {
    who = 'Venue page: anyone with the link';
    if (s.state === 'live' && s.views) who += ' · ' + s.views + (s.views === 1 ? ' view' : ' views');
  } else if (!s.to) {
    who = s.label || 'Not scanned yet';
  } else {
    who = (s.to.name || 'another organization') + (s.page ? ' (from the Venue page)' : '') + ' · ' +
      (s.got_at ? 'got an update ' + W.ago(s.got_at, now) : "hasn't opened it yet");
  }
  if (s.state === 'frozen') return who + ' · ended ' + W.shortTime(s.ends);
  if (s.state === 'expired') return who;
  return who + ' · until ' + W.shortTime(s.ends);
};

// The line of a received plan.
W.receivedLine = function (r, now) {
  var s = r.share || {};
  return W.planName(s) + ', from ' + ((s.from && s.from.name) || 'another organization') +
    ' · updated ' + W.ago(r.updated, now);
};

// Whether the what-changed note shows for a received plan.
W.showsChanges = function (r, showMode) {
  return !showMode && !r.seen && !!(r.changes && r.changes.length);
};

// An event as the sheet offers it: "Gala · Oct 18".
W.eventLabel = function (e) { return e.title + ' \u00b7 ' + W.shortDate(e.date); };
