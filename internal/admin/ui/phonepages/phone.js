// What the phone pages share: keeping a page connected to its state,
// sending a tap, the meter bars, buttons that act only when held, and the
// words for where a level sits and whom to ask. The pages need no login;
// everything they draw from an answer goes in as text.
import * as T from '../kit/index.js';

// Reads state now and again: every 3 s while the console answers, every
// 2 s while it is away or still being read, after 1, 2, 4, 8 and then
// 15 s after failures; every 3 s without drawing while the page is
// hidden. cb: seen(data), draw(data), gone(data), refused(res), empty(),
// hold() (true while a gesture is under way: no redraw), failed() (no
// answer came). Returns
// {refresh, fail, stop}.
export function phoneLink(url, cb) {
  var last = null;     // the text of the last answer drawn
  var drawn = false;
  var stopped = false;
  var failures = 0;
  var timer = null;
  var force = false;

  function next(ms) {
    if (stopped) return;
    clearTimeout(timer);
    timer = setTimeout(read, ms);
  }
  function backoff() {
    var steps = [1000, 2000, 4000, 8000];
    return failures <= steps.length ? steps[failures - 1] : 15000;
  }
  function read() {
    if (stopped) return;
    T.fetch(url, {headers: {'Accept': 'application/json'}, cache: 'no-store'}).then(function (res) {
      var type = res.headers.get('Content-Type') || '';
      var body = type.indexOf('application/json') === 0 ? res.json() : res.text();
      return body.then(function (data) { return {status: res.status, ok: res.ok, data: data}; });
    }).then(function (res) {
      if (res.ok) {
        failures = 0;
        if (cb.seen) cb.seen(res.data);
        var text = JSON.stringify(res.data);
        var quiet = document.hidden || (cb.hold && cb.hold());
        if (!quiet && (force || text !== last)) {
          last = text;
          drawn = true;
          force = false;
          if (cb.draw) cb.draw(res.data);
        }
        var c = res.data && res.data.console;
        next(c && (!c.reachable || c.reading) ? 2000 : 3000);
        return;
      }
      var d = res.data && typeof res.data === 'object' ? res.data : {error: String(res.data || '').trim()};
      if (d.gone && (res.status === 403 || res.status === 404 || res.status === 410)) {
        stopped = true;
        if (cb.gone) cb.gone(d);
        return;
      }
      last = null;
      if (cb.refused) cb.refused({status: res.status, data: d});
      failures++;
      next(res.status === 403 ? 3000 : backoff());
    }).catch(function () {
      failures++;
      if (cb.failed) cb.failed();
      if (!drawn && cb.empty) cb.empty();
      next(backoff());
    });
  }
  read();
  return {
    refresh: function () { force = true; failures = 0; next(0); },
    fail: function () { failures++; next(backoff()); },
    stop: function () { stopped = true; clearTimeout(timer); }
  };
}

// What every phone page says at its top while the mixer isn't answering,
// and the line itself (null while the mixer answers and has been read).
export var PHONE_AWAY = 'The mixer isn\u2019t answering. Your buttons will work again when it\u2019s back.';
export function phoneConsoleLine(c) {
  if (c && !c.reachable) return T.el('p', {class: 'ho-line bad', id: 'ho-away', role: 'status'}, PHONE_AWAY);
  if (c && c.reading) return T.el('p', {class: 'ho-line'}, 'Reading the mixer (' + c.pct + '%)…');
  return null;
}
// A tap's answer said the mixer was away: once a read shows it back, that
// sentence leaves the page's toast (a toast that says anything else stays).
export function phoneBackToast(c, toast) {
  if (!toast || (c && !c.reachable)) return;
  // The engine's sentence has a plain apostrophe, the page's a curly one.
  var plain = function (t) { return String(t || '').replace(/\u2019/g, "'"); };
  if (plain(toast.textContent) === plain(PHONE_AWAY)) {
    toast.textContent = '';
    toast.classList.remove('bad');
  }
}

// Posts a tap: {ok, r (the answer), words (a sentence for the person),
// retry (it never reached the sound system or the mixer, so the same tap
// may go again)}.
export function phoneSend(url, body) {
  return T.fetch(url, {method: 'POST', headers: {'Content-Type': 'application/json', 'Accept': 'application/json'},
    body: JSON.stringify(body), cache: 'no-store'}).then(function (res) {
    var type = res.headers.get('Content-Type') || '';
    var read = type.indexOf('application/json') === 0 ? res.json() : res.text();
    return read.then(function (data) {
      var r = data && typeof data === 'object' ? data : {error: String(data || '').trim()};
      var words = r.error ? T.sentence(r.error) : res.ok ? '' : 'The sound system answered ' + res.status + '.';
      return {ok: res.ok, r: r, words: words, retry: res.status === 429 || res.status === 503};
    });
  }, function () {
    return {ok: false, r: {}, words: "Couldn't reach the sound system. Check the phone's Wi-Fi.", retry: true};
  });
}

// Taps sent one at a time, none lost: a tap made while another is on its
// way waits its turn, and one on a key that already waits is added to it,
// so a quick run of taps goes as one request of their sum.
// add(key, data, send, merge): send(data) answers a promise of nothing, or
// of {again: ms} to send the same data once more after ms (the rig asked
// for a moment); merge(waiting, data) answers what the two make together,
// or null to wait apart; key null never merges. add answers whether the
// tap went into one that waits. drop(key) takes what waits on key off the
// line and answers its data.
export function phoneTaps() {
  /** @type {Array<{key: ?string, data: any, send: function(any): any, merge: ?function(any, any): any}>} */
  var line = [];
  var going = null;
  var held = 0;
  function next() {
    if (going || held || !line.length) return;
    var t = line.shift();
    going = t;
    Promise.resolve(t.send(t.data)).then(function (res) {
      going = null;
      if (res && res.again) {
        line.unshift(t);
        held = setTimeout(function () { held = 0; next(); }, res.again);
        return;
      }
      next();
    }, function () { going = null; next(); });
  }
  return {
    // Whether a tap is on its way or waits.
    busy: function () { return !!(going || held || line.length); },
    add: function (key, data, send, merge) {
      var waiting = key === null ? null : line.filter(function (t) { return t.key === key; }).pop();
      var both = waiting && merge ? merge(waiting.data, data) : null;
      if (waiting && both) waiting.data = both;
      else line.push({key: key, data: data, send: send, merge: merge || null});
      next();
      return !!(waiting && both);
    },
    drop: function (key) {
      var out = line.filter(function (t) { return t.key === key; }).map(function (t) { return t.data; });
      line = line.filter(function (t) { return t.key !== key; });
      return out;
    }
  };
}

// Whether a finger (or the mouse) is down on the page now: a page that
// redraws then would swap the button under it and lose its tap.
var pressed = false;
if (typeof document !== 'undefined') {
  document.addEventListener('pointerdown', function () { pressed = true; }, true);
  ['pointerup', 'pointercancel'].forEach(function (ev) {
    document.addEventListener(ev, function () { pressed = false; }, true);
  });
  window.addEventListener('blur', function () { pressed = false; });
}
export function phonePressed() { return pressed; }

// Opens the meter stream for a table of meter keys; onLevels(key, dB)
// for each key's loudest channel output, or (key, null) while no live
// levels arrive. Returns close().
export function phoneMeters(url, keys, onLevels) {
  if (!keys || !Object.keys(keys).length || typeof EventSource === 'undefined') return function () {};
  var src = T.eventStream(url);
  src.addEventListener('meters', function (ev) {
    var d;
    try { d = JSON.parse(ev.data); } catch (e) { return; }
    Object.keys(keys).forEach(function (k) {
      if (!d.live) { onLevels(k, null); return; }
      var loudest = -Infinity;
      (keys[k] || []).forEach(function (ch) {
        var v = d.ch && d.ch[String(ch)];
        if (v && typeof v[1] === 'number' && v[1] > loudest) loudest = v[1];
      });
      onLevels(k, loudest);
    });
  });
  return function () { src.close(); };
}

// The share of a meter bar for a level in dB over 60 dB.
export function phoneMeterShare(db) {
  if (!(db > -60)) return 0;
  return Math.min(1, (db + 60) / 60);
}

// A button that acts only when held for a second (a ring fills while it
// is held; Space or Enter held works the same).
export function phoneHold(label, act, cls) {
  var b = T.el('button', {type: 'button', class: 'ho-hold ' + (cls || '')}, T.el('span', {class: 'ho-ring', 'aria-hidden': 'true'}), label);
  var timer = null;
  function start(ev) {
    if (ev) ev.preventDefault();
    if (timer || b.disabled) return;
    b.classList.add('held');
    timer = setTimeout(function () { timer = null; b.classList.remove('held'); act(); }, 1000);
  }
  function stop() {
    if (!timer) return;
    clearTimeout(timer);
    timer = null;
    b.classList.remove('held');
  }
  b.addEventListener('pointerdown', start);
  b.addEventListener('pointerup', stop);
  b.addEventListener('pointerleave', stop);
  b.addEventListener('pointercancel', stop);
  b.addEventListener('keydown', function (ev) { if ((ev.key === ' ' || ev.key === 'Enter') && !ev.repeat) start(ev); });
  b.addEventListener('keyup', function (ev) { if (ev.key === ' ' || ev.key === 'Enter') stop(); });
  b.holding = function () { return !!timer; };
  return b;
}

// Where a level sits, as a chip.
export function phoneChipWords(offset, top, bottom) {
  if (offset <= -144) return 'Off';
  var n = Math.round(offset);
  var chip = n === 0 ? '' : (n > 0 ? '+' : '−') + Math.abs(n) + ' dB';
  if (top) return chip ? chip + ' · highest' : 'Highest';
  if (bottom) return chip ? chip + ' · lowest' : 'Lowest';
  return chip || 'Where it started';
}

// Whom to ask for something ("a new link" unless said).
export function phoneAsk(name, lead, what) {
  what = what || 'a new link';
  if (name) return 'Ask ' + name + (lead === 'the band' ? '' : ' (' + lead + ')') + ' for ' + what + '.';
  return 'Ask ' + lead + ' for ' + what + '.';
}
