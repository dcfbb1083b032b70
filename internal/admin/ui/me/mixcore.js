// The sums of a musician's own mix page, kept apart from drawing: what a
// tap on − or + or Add sends, the remembered previous values Undo sends
// back, and the ready requests to the sound tech. Every level is in dB.
var mc = {};
mc.STEP = 3;       // dB a tap
mc.LOW = -90;      // the quietest a tap goes
mc.HIGH = 10;      // the loudest
mc.FROM_OFF = -30; // where − and + start from a send that was off or silent
mc.ADDED = -10;    // where Add puts a silent send
mc.UNDO = 20;      // how many changes Undo remembers
mc.ASK = 80;       // the most characters of a typed request

function silent(db) { return typeof db !== 'number' || db <= -144; }
mc.clamp = function (db) { return Math.max(mc.LOW, Math.min(mc.HIGH, db)); };
mc.round = function (db) { return Math.round(db * 10) / 10; };

// The changes of a − (dir −1) or + (dir 1) tap on a send: switched on, and
// its level a step from where it is (from FROM_OFF when off or silent).
mc.step = function (send, dir) {
  var from = send.on && !silent(send.level_db) ? send.level_db : mc.FROM_OFF;
  var to = mc.round(mc.clamp(from + dir * mc.STEP));
  return [{path: send.on_path, value: 1}, {path: send.lvl_path, value: to}];
};

// The changes of Add: the send on, at its level, or ADDED when silent.
mc.add = function (send) {
  return [{path: send.on_path, value: 1}, {path: send.lvl_path, value: silent(send.level_db) ? mc.ADDED : send.level_db}];
};

// The changes of a slider let go at db.
mc.slide = function (send, db) {
  return [{path: send.on_path, value: 1}, {path: send.lvl_path, value: mc.round(mc.clamp(db))}];
};

// The values a send has now, to put back.
mc.before = function (send) {
  return [{path: send.on_path, value: send.on ? 1 : 0}, {path: send.lvl_path, value: silent(send.level_db) ? -144 : send.level_db}];
};

// The whole mix a step down or up, and its mute.
mc.mixStep = function (mix, dir) {
  return [{path: mix.level_path, value: mc.round(mc.clamp((silent(mix.level_db) ? mc.FROM_OFF : mix.level_db) + dir * mc.STEP))}];
};
mc.mixBefore = function (mix) {
  return [{path: mix.level_path, value: silent(mix.level_db) ? -144 : mix.level_db}];
};
mc.mute = function (mix, on) { return [{path: mix.mute_path, value: on ? 1 : 0}]; };

// The last UNDO changes: push(what, previous values), pop() the newest.
mc.undoList = function () {
  var list = [];
  return {
    push: function (what, changes) {
      list.push({what: what, changes: changes});
      if (list.length > mc.UNDO) list.shift();
    },
    pop: function () { return list.pop() || null; },
    peek: function () { return list.length ? list[list.length - 1] : null; },
    size: function () { return list.length; }
  };
};

// The name of a send for people: its owner's, else its label.
mc.name = function (send) { return send.label || send.owner || send.to; };

// A monitor type as the musician says it; one missing here as written.
var MONITOR_WORDS = {iem: 'in-ears', wedge: 'wedge', headphones: 'headphones'};

// The ready requests to the sound tech for the mix.
mc.asks = function (mix) {
  var out = [];
  if (mix.type) out.push('Feedback in my ' + (MONITOR_WORDS[mix.type] || mix.type));
  out.push("I can't hear myself", "It's too loud");
  var more = 0;
  (mix.sources || []).forEach(function (s) {
    if (s.own || more >= 3) return;
    more++;
    out.push('More ' + (s.owner || s.label));
  });
  return out;
};

// A typed request cut to ASK characters (code points).
mc.askText = function (text) { return Array.from(String(text || '')).slice(0, mc.ASK).join(''); };

export const mixcore = mc;
