// House music's decks on Show Control, under its cue list. SD card 2's deck
// (GET /api/stage/house, read again every 3 s while shown and drawn again
// only when the answer changed): the card's badge, Play, Pause and Stop, the
// state, the session picker (POST /api/stage/house/transport) and the three
// cues, or "Add the fades" (POST /api/stage/house/cues). The Mac's deck (GET
// /api/stage/house/mac, every 5 s): the strip's level from the meter stream
// (GET /api/stage/meters/stream), and Fade up and Fade out, which run the
// Walk-in music and Band on cues by their ids. Either shows nothing until
// house music is set up on Line check; a set-up begun there and not
// finished leads back there. Names from the console go in as text.
import * as T from '../kit/index.js';
import * as H from './housecore.js';

function say(box, text, bad) {
  box.textContent = text;
  box.className = 'result ' + (text ? (bad ? 'bad' : 'ok') : '');
}

function setUpLink(id) {
  return T.el('a', {href: H.SETUP_PAGE.href, id: id}, 'Set up on ' + H.SETUP_PAGE.name);
}

// ---- SD card 2 ----

/**
 * SD card 2's deck in the section given (hidden while there is nothing to
 * show): its parts are made here.
 * @param {HTMLElement} section
 */
export function sdDeck(section) {
  var reads = T.redraws();
  var body = T.el('div', {id: 'hd-body'});
  var result = T.el('p', {id: 'hd-result', role: 'status', class: 'result'});
  section.append(T.el('h2', {id: 'hd-title'}, 'House music'), body, result);
  section.setAttribute('aria-labelledby', 'hd-title');
  var plan = null, card = null, locked = false, shown = '';

  function transport(action, session) {
    var req = {action: action};
    if (session) req.session = session;
    T.api('POST', '/api/stage/house/transport', req).then(function (res) {
      if (!res.ok) { say(result, res.error, true); return; }
      say(result, '');
      card = res.data;
      draw(true);
    });
  }

  function addFades() {
    T.api('POST', '/api/stage/house/cues', {}).then(function (res) {
      if (res.ok) say(result, 'Walk-in music, Band on and Walk-out music are cues above');
      else say(result, 'The cues weren’t added: ' + res.error, true);
      load();
    });
  }

  function drawReady(p) {
    var c = card || {};
    var state = H.STATES[c.state] || c.state || '';
    if (c.state && c.state !== 'STOP' && c.elapsed) state += ' ' + c.elapsed;
    body.appendChild(T.el('p', null, T.el('span', {class: 'badge', id: 'hd-badge'}, H.badge(c.sd)), ' ',
      T.el('span', {id: 'hd-state', role: 'status'}, state)));
    // The badge and the state are then what the card said before the
    // console went, not what it shows.
    if (c.copy) body.appendChild(T.el('p', {id: 'hd-copy', class: 'problems'}, c.copy));
    var keys = T.el('div', {class: 'hm-keys'});
    if (c.sd === 'READY') {
      keys.append(T.el('button', {type: 'button', onclick: function () { transport('play'); }}, 'Play'), ' ',
        T.el('button', {type: 'button', onclick: function () { transport('pause'); }}, 'Pause'), ' ');
    }
    keys.appendChild(T.el('button', {type: 'button', onclick: function () { transport('stop'); }}, 'Stop'));
    body.appendChild(keys);
    var list = c.list || [];
    if (list.length) {
      var pick = T.el('select', {id: 'hd-session'});
      list.forEach(function (name, i) {
        pick.appendChild(T.el('option', {value: String(i + 1), selected: i + 1 === c.session}, (i + 1) + '. ' + name));
      });
      pick.addEventListener('change', function () { transport('open', Number(pick.value)); });
      body.appendChild(T.el('p', null, T.el('label', {for: 'hd-session'}, 'Session '), pick));
    }
    if (c.problem) body.appendChild(T.el('p', {class: 'problems'}, c.problem));
    if (H.cuesMissing(p)) {
      body.appendChild(T.el('p', {id: 'hd-cues'}, 'The Walk-in, Band on and Walk-out cues aren’t on Show Control.'));
      if (!locked) body.appendChild(T.el('button', {type: 'button', id: 'hd-fades', onclick: addFades}, 'Add the fades'));
    } else {
      body.appendChild(T.el('p', {id: 'hd-cues', class: 'hint'}, p.label + ' plays card 2 to the mains only.' +
        (p.can_cues ? ' Walk-in, Band on and Walk-out are cues above.' : '')));
    }
  }

  function draw(force) {
    var key = JSON.stringify([plan, card, locked]);
    if (!force && key === shown) return;
    shown = key;
    var p = plan;
    section.hidden = !p || !!p.error || !!p.fresh;
    if (section.hidden) return;
    reads.draw([body], function () {
      body.textContent = '';
      if (!p.ready) {
        body.appendChild(T.el('p', null, 'Walk-in and walk-out music from SD card 2 isn’t finished setting up. ', setUpLink('hd-setup')));
        return;
      }
      drawReady(p);
    });
  }

  function load() {
    return reads.read(function () {
      return Promise.all([T.api('GET', '/api/stage/house'), T.api('GET', '/api/show')]);
    }).then(function (got) {
      if (!got) return;
      if (got[1].ok && got[1].data) locked = !!got[1].data.on;
      // No WING-LIVE card, no stage service or no strip for it: nothing to
      // play from here.
      plan = got[0].ok ? got[0].data : null;
      card = plan ? plan.card : null;
      draw(false);
    });
  }

  load();
  T.whileShown(load, 3000);
  return {reload: load};
}

// ---- The Mac ----

/**
 * The Mac's deck in the section given, like sdDeck.
 * @param {HTMLElement} section
 */
export function macDeck(section) {
  var body = T.el('div', {id: 'hmd-body'});
  var result = T.el('p', {id: 'hmd-result', role: 'status', class: 'result'});
  section.append(T.el('h2', {id: 'hmd-title'}, 'House music from this Mac'), body, result);
  section.setAttribute('aria-labelledby', 'hmd-title');
  var reads = T.redraws();
  var plan = null, locked = false, shown = '';

  var meter = null;      // the stream, for the strip it meters
  var meterKey = '';     // "5" for channel 5, "a3" for aux 3
  var lastSignal = 0;    // when a signal was last seen (ms), 0: never
  var lastLevel = -60;   // the strip's level last shown, dB
  var heard = '';        // the meter's words last said, kept across drawings

  function musicWords(words) {
    heard = words;
    var n = T.$('hmd-music');
    if (n && n.textContent !== words) n.textContent = words;
  }

  function showLevel(frame) {
    var bar = T.$('hmd-meter');
    if (!bar) return;
    if (!frame.live) { musicWords('Meters are off'); return; }
    var v = (frame.ch || {})[meterKey];
    if (!v) {
      musicWords(meterKey.charAt(0) === 'a' ? 'Waiting for this aux’s meter…' : 'Waiting for music…');
      return;
    }
    lastLevel = Math.max(-60, Math.min(0, v[0]));
    bar.value = lastLevel;
    if (v[3] & 1) lastSignal = Date.now();
    musicWords(lastSignal && Date.now() - lastSignal < 1500 ? 'Music is arriving from the Mac' : 'No music from the Mac right now');
  }

  // One stream for the strip the deck shows; none without one.
  function watchLevel(p) {
    var key = p && p.ready ? (p.ch ? String(p.ch) : p.aux ? 'a' + p.aux : '') : '';
    if (key === meterKey && (meter || !key)) return;
    if (meter) meter.close();
    meter = null;
    meterKey = key;
    lastSignal = 0;
    lastLevel = -60;
    heard = key.charAt(0) === 'a' ? 'Waiting for this aux’s meter…' : 'Waiting for music…';
    if (!key || !window.EventSource) return;
    meter = T.eventStream(T.apiPath('/api/stage/meters/stream?' + (p.ch ? 'ch=' + p.ch : 'aux=' + p.aux)));
    meter.addEventListener('meters', function (e) { showLevel(JSON.parse(e.data)); });
    meter.addEventListener('error', function () { musicWords('Meters reconnecting…'); });
  }

  function run(id, what) {
    T.api('POST', '/api/macros/' + encodeURIComponent(id) + '/run', {confirmed: true}).then(function (res) {
      if (res.ok) say(result, what);
      else say(result, 'Couldn’t ' + what.toLowerCase() + ': ' + res.error, true);
    });
  }

  // The three cues stored for the Mac's strip: the set-up route with
  // nothing left to change.
  function addFades() {
    T.applyCounted('/api/stage/house/mac', {}, {changes: [], token: plan.token}).then(function (res) {
      if (res.locked) { locked = true; say(result, res.error, true); draw(true); return; }
      if (!res.ok) { say(result, res.error, true); return; }
      if (res.data.cues_error) say(result, 'The cues weren’t added: ' + res.data.cues_error, true);
      else say(result, 'Walk-in music, Band on and Walk-out music fade the Mac’s music');
      load();
    });
  }

  function draw(force) {
    var p = plan;
    var key = JSON.stringify(p ? [p.ready, p.fresh, p.strip, p.cues, (p.changes || []).length, locked] : null);
    if (!force && key === shown) return;
    shown = key;
    watchLevel(p);
    section.hidden = !p || !p.ready;
    if (section.hidden) return;
    reads.draw([body], function () {
      body.textContent = '';
      if (meterKey) {
        var bar = T.el('meter', {id: 'hmd-meter', min: '-60', max: '0', low: '-18', high: '-6', optimum: '-30',
          'aria-label': 'Level of ' + p.name});
        bar.value = lastLevel;
        body.appendChild(T.el('p', null, p.name + ' ', bar, ' ', T.el('span', {id: 'hmd-music', role: 'status'}, heard)));
      } else {
        body.appendChild(T.el('p', null, p.name + ' plays the Mac’s music.'));
      }
      if (H.anyCueMissing(p)) {
        if (p.can_cues && !locked) body.appendChild(T.el('button', {type: 'button', id: 'hmd-fades', onclick: addFades}, 'Add the fades'));
      } else {
        body.appendChild(T.el('div', {class: 'hm-keys'},
          T.el('button', {type: 'button', onclick: function () { run(p.cues['Walk-in music'], 'Fade up'); }}, 'Fade up'), ' ',
          T.el('button', {type: 'button', onclick: function () { run(p.cues['Band on'], 'Fade out'); }}, 'Fade out')));
      }
      body.appendChild(T.el('p', {class: 'hint'}, 'Play and pause on the Mac. Fade up and Fade out are the Walk-in music and Band on cues.'));
    });
  }

  function load() {
    return reads.read(function () {
      return Promise.all([T.api('GET', '/api/stage/house/mac'), T.api('GET', '/api/show')]);
    }).then(function (got) {
      if (!got) return;
      if (got[1].ok && got[1].data) locked = !!got[1].data.on;
      plan = got[0].ok ? got[0].data : null;
      draw(false);
    });
  }

  load();
  T.whileShown(load, 5000);
  return {reload: load};
}
