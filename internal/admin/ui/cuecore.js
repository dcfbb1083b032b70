// Cues in words, in the browser: what a cue changes said the way the engine
// says it, so a cue reads the same before it is saved and without asking
// the engine. Plain logic, no page: the Go Live, service timeline and phone
// pages share it, and it runs under Node in its own test.
//
//   Tovanel.cueDescribe({mute: ['/bus/3'], levels: [{path: '/ch/1', db: 2.5}]}, nameOf)
//     -> 'mute VOX.BGV; VOX.LEAD at +2.5 dB'
(function (T) {
  'use strict';

  var actions = {
    'rooms-unmute': 'open the rooms',
    'rooms-mute': 'mute the rooms',
    'mains-unmute': 'unmute the mains',
    'open-go-panel': 'open the Go panel',
    'shutdown': 'mute everything'
  };

  function list(v) { return Array.isArray(v) ? v : []; }

  // 'a', 'a and b', 'a, b and c'.
  T.cueAnd = function (items) {
    items = list(items);
    if (items.length < 2) return items.length ? String(items[0]) : '';
    return items.slice(0, -1).join(', ') + ' and ' + items[items.length - 1];
  };

  // Whether running the cue changes nothing; other leads alone change
  // nothing when it runs.
  T.cueEmpty = function (c) {
    c = c || {};
    return !list(c.unmute).length && !list(c.mute).length && !list(c.levels).length &&
      !list(c.macros).length && !list(c.do).length && !c.lead && !c.house && !c.track && !c.backup;
  };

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
  T.cueDescribe = function (c, name) {
    c = c || {};
    var said = function (s) { return name ? name(s) : s; };
    var parts = [];
    list(c.do).forEach(function (w) { parts.push(Object.prototype.hasOwnProperty.call(actions, w) ? actions[w] : w); });
    if (list(c.unmute).length) parts.push('unmute ' + T.cueAnd(list(c.unmute).map(said)));
    if (list(c.mute).length) parts.push('mute ' + T.cueAnd(list(c.mute).map(said)));
    list(c.levels).forEach(function (l) { parts.push(said(l.path) + ' at ' + level(l.db) + ' dB'); });
    if (c.lead === 'off') parts.push('no lead');
    else if (c.lead) parts.push(said(c.lead) + ' leads');
    var leads = list(c.leads).length;
    if (leads) parts.push(leads + ' other lead' + (leads === 1 ? '' : 's'));
    if (list(c.macros).length) parts.push('run ' + T.cueAnd(list(c.macros).map(said)));
    if (c.track > 0) parts.push('play track ' + c.track + ' on SD card 2');
    else if (c.house === 'on') parts.push('house music on');
    else if (c.house === 'off') parts.push('house music off');
    if (c.backup) parts.push('save a backup');
    return parts.length ? parts.join('; ') : 'nothing changes';
  };
})(window.Tovanel = window.Tovanel || {});
