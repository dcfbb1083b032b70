// Cues in words, in the browser: what a cue changes said the way the engine
// says it, so a cue reads the same before it is saved and without asking
// the engine. Plain logic, no page: the Go Live, service timeline and phone
// pages share it, and it runs under Node in its own test.
//
//   import * as cuecore from './cuecore.js';
//   cuecore.cueDescribe({mute: ['/bus/3'], levels: [{path: '/ch/1', db: 2.5}]}, nameOf)
//     -> 'mute VOX.BGV; VOX.LEAD at +2.5 dB'
var actions = {
  'rooms-unmute': 'open the rooms',
  'rooms-mute': 'mute the rooms',
  'mains-unmute': 'unmute the mains',
  'open-go-panel': 'open the Go panel',
  'shutdown': 'mute everything'
};

function list(v) { return Array.isArray(v) ? v : []; }

// 'a', 'a and b', 'a, b and c'.
export function cueAnd(items) {
  items = list(items);
  if (items.length < 2) return items.length ? String(items[0]) : '';
  return items.slice(0, -1).join(', ') + ' and ' + items[items.length - 1];
}

// Whether running the cue changes nothing; other leads alone change
// nothing when it runs.
export function cueEmpty(c) {
  c = c || {};
  return !list(c.unmute).length && !list(c.mute).length && !list(c.levels).length &&
    !list(c.macros).length && !list(c.do).length && !c.lead && !c.house && !c.track && !c.backup;
}

// The nearest tenth with a tie to the even one, as the engine rounds:
// a tie is exact only for quarters (2.25, -0.75), where toFixed would
// round away from zero.
function tenths(db) {
  var q = db * 4;
  if (Number.isInteger(q) && q % 2 !== 0) {
    var lo = Math.floor(db * 10);
    return (lo % 2 === 0 ? lo : lo + 1) / 10;
  }
  return Number(db.toFixed(1));
}

// '+2.5', '-5', '0': a plus sign above zero, a decimal only when not whole.
function level(db) {
  var v = tenths(Number(db));
  if (v === 0) return '0';
  var s = Number.isInteger(v) ? String(v) : v.toFixed(1);
  return v > 0 ? '+' + s : s;
}

// The cue in a few words; name(pathOrMacroId) gives the words people know
// a target or macro by, when given.
export function cueDescribe(c, name) {
  c = c || {};
  var said = function (s) { return name ? name(s) : s; };
  var parts = [];
  list(c.do).forEach(function (w) { parts.push(Object.prototype.hasOwnProperty.call(actions, w) ? actions[w] : w); });
  if (list(c.unmute).length) parts.push('unmute ' + cueAnd(list(c.unmute).map(said)));
  if (list(c.mute).length) parts.push('mute ' + cueAnd(list(c.mute).map(said)));
  list(c.levels).forEach(function (l) { parts.push(said(l.path) + ' at ' + level(l.db) + ' dB'); });
  if (c.lead === 'off') parts.push('no lead');
  else if (c.lead) parts.push(said(c.lead) + ' leads');
  var leads = list(c.leads).length;
  if (leads) parts.push(leads + ' other lead' + (leads === 1 ? '' : 's'));
  if (list(c.macros).length) parts.push('run ' + cueAnd(list(c.macros).map(said)));
  if (c.track > 0) parts.push('play track ' + c.track + ' on SD card 2');
  else if (c.house === 'on') parts.push('house music on');
  else if (c.house === 'off') parts.push('house music off');
  if (c.backup) parts.push('save a backup');
  return parts.length ? parts.join('; ') : 'nothing changes';
}

// A level as the editor tags it: '-5 dB', '+2.5 dB', '0 dB'.
export function cueLevel(db) { return level(db) + ' dB'; }

var bare = {ch: 'Channel', aux: 'Aux', bus: 'Bus', main: 'Main', mtx: 'Mix', dca: 'DCA'};

// A name for people: the target's label, else the macro's name, else for
// a bare path the word of its kind and its number, else the text.
export function cueName(text, targets, macros) {
  var t = list(targets).find(function (x) { return x.path === text; });
  if (t && t.label) return t.label;
  var m = list(macros).find(function (x) { return x.id === text; });
  if (m && m.name) return m.name;
  var p = /^\/(ch|aux|bus|main|mtx|dca)\/(\d+)$/.exec(String(text));
  return p ? bare[p[1]] + ' ' + Number(p[2]) : String(text);
}

// The editor's changes as they are saved or previewed: empty lists left
// out, the lead kept when chosen ('off' too), other leads only under a
// lead other than 'off' and only with a mic and a label, house music only
// On or Off, a track only with it On, the backup only when ticked.
export function cueClean(c) {
  c = c || {};
  var out = {};
  ['unmute', 'mute', 'levels', 'macros', 'do'].forEach(function (k) {
    if (list(c[k]).length) out[k] = list(c[k]).slice();
  });
  if (c.lead) out.lead = c.lead;
  if (c.lead && c.lead !== 'off') {
    var leads = list(c.leads).filter(function (l) { return l && l.path && String(l.label || '').trim(); })
      .map(function (l) { return {label: String(l.label).trim(), path: l.path}; });
    if (leads.length) out.leads = leads;
  }
  if (c.house === 'on' || c.house === 'off') out.house = c.house;
  if (c.house === 'on' && c.track > 0) out.track = Math.round(c.track);
  if (c.backup === true) out.backup = true;
  return out;
}

// Tags a target: Unmute and Mute take each other's place, never twice;
// a level replaces an earlier level of it. Changes c in place.
export function cueTag(c, path, how, db) {
  if (how === 'level') {
    c.levels = list(c.levels).filter(function (l) { return l.path !== path; });
    c.levels.push({path: path, db: Math.min(10, Math.max(-60, Math.round(Number(db) * 2) / 2))});
    return c;
  }
  c.unmute = list(c.unmute).filter(function (p) { return p !== path; });
  c.mute = list(c.mute).filter(function (p) { return p !== path; });
  if (how === 'unmute') c.unmute.push(path);
  else if (how === 'mute') c.mute.push(path);
  return c;
}

// Seconds, rounded and without their sign, as a clock: '4:05', from an
// hour on '1:02:03'.
export function cueClock(seconds) {
  var s = Math.abs(Math.round(Number(seconds) || 0));
  var two = function (n) { return (n < 10 ? '0' : '') + n; };
  var h = Math.floor(s / 3600);
  var m = Math.floor((s % 3600) / 60);
  var rest = s % 60;
  return h ? h + ':' + two(m) + ':' + two(rest) : m + ':' + two(rest);
}

// The countdown to a time point ms milliseconds away: {text, level}, the
// level 'plain', 'near' (15 s or less), 'close' (10 s), 'red' (5 s), 'zero'
// for the second it is due, 'over' after it with the seconds past, and
// 'none' for a value that is not a number.
export function cueCountdown(ms) {
  if (typeof ms !== 'number' || !isFinite(ms)) return {text: '', level: 'none'};
  if (ms > 0) {
    var level = ms > 15000 ? 'plain' : ms > 10000 ? 'near' : ms > 5000 ? 'close' : 'red';
    return {text: cueClock(Math.ceil(ms / 1000)), level: level};
  }
  if (-ms < 1000) return {text: '0:00', level: 'zero'};
  return {text: '+' + cueClock(Math.floor(-ms / 1000)), level: 'over'};
}
