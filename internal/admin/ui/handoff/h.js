// The handoff page (/h/{token}): what a person's phone may do for the show,
// drawn from GET /api/h/{token} after every tap. Every tap is one
// POST /api/h/{token}/do; the server checks each against the link. Names,
// labels and reasons come from the link and the journal and go in as text.
import * as T from '../kit/index.js';
import * as edphone from '../editions/phone.js';
import * as navcore from '../phonepages/navcore.js';
import * as phone from '../phonepages/phone.js';

var el = T.el;
var token = navcore.nav.segments()[1] || '';
var stateURL = '/api/h/' + encodeURIComponent(token);
var doURL = stateURL + '/do';
var state = null;
var coverOpenedAt = 0;
var coverTimer = null;
var pin = '';
var pinEditing = false;
var openGroups = {};
var press = null;     // {id, at, tried} of a Feedback! press still trying
var lastMove = null;  // {path, text}
var closeMeters = function () {};
var link;

function words() { return edphone.phoneWords(state && state.edition); }
function firstName(n) { return String(n || '').trim().split(/\s+/)[0] || ''; }
function box() { return T.$('ho'); }

// warning: what the console left unsure of a change that is made, said as
// a sentence beside its words until the console answers for it, as the
// link tells (the phone can't read the history).
function toast(text, bad, warning) {
  var t = T.$('toast');
  t.textContent = text || '';
  var w = bad ? null : T.unsure(warning, undefined, function (id) { return stateURL + '/confirmed?id=' + id; });
  if (w) t.appendChild(w);
  t.classList.toggle('bad', !!bad);
}

function card(title) {
  var c = el('section', {class: 'ho-card'});
  var args = Array.prototype.slice.call(arguments, 1);
  if (title) c.appendChild(el('h2', null, title));
  args.forEach(function (n) { if (n) c.appendChild(typeof n === 'string' ? el('p', null, n) : n); });
  return c;
}

function big(label, onclick, cls, disabled) {
  return el('button', {type: 'button', class: 'ho-big ' + (cls || ''), onclick: onclick, disabled: !!disabled}, label);
}

// ---- Taps ----

// Taps go one at a time and none is lost: a tap made while one is on its
// way waits, and a level's, a group's or a part's taps that wait go as one
// step of their sum (MAX_TAPS at most, the rest next).
var MAX_TAPS = 3;
var taps = phone.phoneTaps();
// A stepped key → the taps sent and waiting, up (+) or down (−), not yet
// answered: its chip shows where they take it.
var pending = {};

function stepKey(body) {
  if (body['do'] === 'level') return 'level ' + body.path;
  if (body['do'] === 'group') return 'group ' + body.group + (body.path ? ' ' + body.path : '');
  if (body['do'] === 'part') return 'part ' + body.path + ' ' + body.part;
  return null;
}

function send(t) {
  var body = t.body;
  var key = stepKey(body);
  if (key) {
    if (!t.n) return null;
    body = Object.assign({}, body, {dir: t.n > 0 ? 1 : -1, taps: Math.abs(t.n)});
  }
  if (navigator.vibrate) { try { navigator.vibrate(15); } catch (e) { /* not allowed */ } }
  body.pin = pin;
  return phone.phoneSend(doURL, body).then(function (res) {
    // The rig takes a tap a second: these go again when it asks.
    if (!res.ok && res.r && /wait a second between taps/i.test(res.words)) return {again: 2000};
    if (key) settle(key, t.n);
    if (res.ok) {
      if (t.move) lastMove = {path: t.move.path, text: (t.n < 0 ? '−' : '+') + Math.abs(t.n || 1) * t.move.step + ' dB'};
      // Made, though the console may not have confirmed it: said beside it.
      toast(t.success || res.r.said || 'Done', false, res.r && res.r.warning);
    } else {
      // What waited was counted on top of this one: said with it, and the
      // page shows where the engine has the level.
      if (key) taps.drop(key).forEach(function (w) { settle(key, w.n); });
      toast(res.words, !res.r.limit);
    }
    link.refresh();
    return null;
  });
}

function settle(key, n) {
  pending[key] = (pending[key] || 0) - n;
  if (!pending[key]) delete pending[key];
}

// A tap: body as the route takes it; success the words when it went;
// move {path, step} the float it shows beside its row.
function act(body, success, move) {
  var key = stepKey(body);
  var n = key ? (body.dir < 0 ? -1 : 1) : 0;
  if (key) pending[key] = (pending[key] || 0) + n;
  taps.add(key, {body: body, success: success, move: move, n: n}, send, function (waiting, more) {
    var sum = waiting.n + more.n;
    return Math.abs(sum) <= MAX_TAPS ? Object.assign({}, waiting, {n: sum}) : null;
  });
  if (key) showGoing(key);
}

// Where a stepped level is going: its offset and the taps on their way,
// within the 6 dB either way a link moves it.
function goingTo(key, offset, step) {
  var n = pending[key];
  if (!n || offset <= -144) return null;
  return Math.max(-6, Math.min(6, offset + n * (step > 0 ? step : 1)));
}

function randomID() {
  var a = new Uint8Array(9);
  window.crypto.getRandomValues(a);
  return Array.prototype.map.call(a, function (b) { return ('0' + b.toString(16)).slice(-2); }).join('');
}

function feedback() {
  if (press) return;
  press = {id: randomID(), at: Date.now(), tried: false};
  sendPress();
}

function sendPress() {
  var p = press;
  phone.phoneSend(doURL, {'do': 'feedback', press: p.id, pin: pin}).then(function (res) {
    if (res.ok) {
      press = null;
      toast((p.tried ? 'Feedback! got through. ' : '') + (res.r.said || 'Mains down 6 dB.'), false, res.r.warning);
      link.refresh();
      return;
    }
    if (res.retry && Date.now() - p.at < 60000) {
      if (!p.tried) toast("Feedback! didn't get through yet. Still trying…", true);
      p.tried = true;
      if (state) draw(state);
      setTimeout(sendPress, 2000);
      return;
    }
    press = null;
    toast(res.retry ? "Feedback! couldn't be delivered. Pull the main fader down at the mixer, or find " + words().lead + '.' : res.words, true);
    if (state) draw(state);
  });
}

function openCover() {
  coverOpenedAt = Date.now();
  clearTimeout(coverTimer);
  coverTimer = setTimeout(closeCover, 6000);
  draw(state);
  var b = /** @type {HTMLElement} */ (document.querySelector('.ho-mics'));
  if (b) b.focus();
}

function closeCover() {
  clearTimeout(coverTimer);
  coverTimer = null;
  if (!coverOpenedAt) return;
  coverOpenedAt = 0;
  if (state) draw(state);
}

// ---- Words ----

function plain(reason) {
  var r = String(reason || '');
  var m = /^(Handoff|Helper|Usher|Livestream|Mix), [^:]*: /.exec(r);
  if (m) r = r.slice(m[0].length);
  else if (state && state.room && r.indexOf(state.room + ' page: ') === 0) r = r.slice(state.room.length + 7);
  if (r.indexOf('macro: ') === 0) r = 'GO: ' + r.slice(7);
  return r;
}

function offsetWords(lv) {
  var s;
  if (lv.offset_db <= -144) s = 'Off';
  else if (Math.round(lv.offset_db) === 0) s = 'As it was at the start';
  else s = Math.abs(Math.round(lv.offset_db)) + ' dB ' + (lv.offset_db > 0 ? 'louder' : 'quieter') + ' than at the start';
  if (lv.top) s += ': as loud as it goes';
  else if (lv.bottom) s += ': as quiet as it goes';
  return s + '. Each tap: ' + (lv.step_db > 0 ? lv.step_db : 1) + ' dB.';
}

// A level's chip: where it sits, or where the taps on their way take it.
// key and step name its taps (see stepKey); the page updates it in place.
function chip(lv, key, step) {
  var c = el('span', {class: 'ho-chip'});
  if (key) {
    c.setAttribute('data-going', key);
    c.setAttribute('data-offset', String(lv.offset_db));
    c.setAttribute('data-step', String(step > 0 ? step : 1));
  }
  c.textContent = chipWords(lv, key, step);
  return c;
}

function chipWords(lv, key, step) {
  var to = key ? goingTo(key, lv.offset_db, step) : null;
  if (to !== null) return goingWords(to);
  return phone.phoneChipWords(lv.offset_db, lv.top, lv.bottom);
}

function goingWords(to) {
  return 'Going to ' + phone.phoneChipWords(to, false, false).replace('Where it started', 'where it started');
}

function showGoing(key) {
  document.querySelectorAll('[data-going]').forEach(function (/** @type {HTMLElement} */ c) {
    if (c.getAttribute('data-going') !== key) return;
    var to = goingTo(key, Number(c.getAttribute('data-offset')), Number(c.getAttribute('data-step')));
    if (to !== null) c.textContent = goingWords(to);
  });
}

function meterBar(key) {
  return el('span', {class: 'ho-meter', 'data-meter': key, 'aria-hidden': 'true'}, el('span', {class: 'ho-meter-fill'}));
}

function floatMove(row, path) {
  if (!lastMove || lastMove.path !== path) return;
  var f = el('span', {class: 'ho-float', 'aria-hidden': 'true'}, lastMove.text);
  row.appendChild(f);
  setTimeout(function () { f.remove(); }, 900);
}

function levelButtons(lv, name) {
  var step = lv.step_db > 0 ? lv.step_db : 1;
  return el('div', {class: 'ho-pair'},
    big('Quieter', function () { act({'do': 'level', path: lv.path, dir: -1}, null, {path: lv.path, step: step}); }, '', lv.bottom),
    big('Louder', function () { act({'do': 'level', path: lv.path, dir: 1}, null, {path: lv.path, step: step}); }, '', lv.top));
}

// ---- Drawing ----

function dB(n) { return (n > 0 ? n : 1) + ' dB'; }

// A big key whose name says what it moves: "More Talking".
function named(key, label) { key.setAttribute('aria-label', key.textContent + ' ' + label); return key; }

// A volunteer mix: each group with Less and More, the master, and the
// channels inside a group in a fold-out that stays open across redraws.
function mixCards(s, master) {
  var steps = s.steps || {};
  var groups = s.groups || [];
  var c = card(null);
  groups.forEach(function (g) {
    var row = el('div', {class: 'ho-levelrow'}, el('span', {class: 'ho-label'}, g.label), chip(g, 'group ' + g.key, steps.group), meterBar(g.key));
    c.appendChild(row);
    if (g.words) c.appendChild(el('p', {class: 'ho-words'}, g.words));
    c.appendChild(el('div', {class: 'ho-pair'},
      named(big('Less', function () { act({'do': 'group', group: g.key, dir: -1}, null, {path: g.key, step: steps.group > 0 ? steps.group : 1}); }, '', g.bottom), g.label),
      named(big('More', function () { act({'do': 'group', group: g.key, dir: 1}, null, {path: g.key, step: steps.group > 0 ? steps.group : 1}); }, '', g.top), g.label)));
    floatMove(row, g.key);
  });
  var masterStep = master && master.step_db > 0 ? master.step_db : steps.master;
  if (master) {
    var mrow = el('div', {class: 'ho-levelrow'}, el('span', {class: 'ho-label'}, 'Master'), el('span', null, 'Everything together'),
      chip(master, 'level ' + master.path, masterStep));
    c.appendChild(mrow);
    var keys = levelButtons(master);
    Array.prototype.forEach.call(keys.children, function (k) { named(k, 'Master'); });
    c.appendChild(keys);
    floatMove(mrow, master.path);
  }
  c.appendChild(el('p', null, groups.length > 1
    ? 'Each tap moves a group ' + dB(steps.group) + ', the master ' + dB(masterStep) + '. At the top, the rest comes down instead' +
      (s.carve ? ', and the music makes room for the voices' : '') + '.'
    : 'Each tap moves it ' + dB(steps.group) + ', the master ' + dB(masterStep) + '.'));
  groups.forEach(function (g) {
    if (!(g.members || []).length) return;
    var lower = String(g.label).toLowerCase();
    var fold = el('details', {class: 'ho-inside'}, el('summary', null, 'Inside the ' + lower));
    fold.open = !!openGroups[g.key];
    fold.addEventListener('toggle', function () { openGroups[g.key] = fold.open; });
    g.members.forEach(function (m) {
      fold.appendChild(el('div', {class: 'ho-levelrow'}, el('span', {class: 'ho-label'}, m.label), chip(m, 'group ' + g.key + ' ' + m.path, steps.member)));
      fold.appendChild(el('div', {class: 'ho-pair'},
        named(big('Less', function () { act({'do': 'group', group: g.key, path: m.path, dir: -1}); }, '', m.bottom), m.label),
        named(big('More', function () { act({'do': 'group', group: g.key, path: m.path, dir: 1}); }, '', m.top), m.label)));
    });
    fold.appendChild(el('p', null, 'More or less of one, ' + dB(steps.member) + ' a tap, against the rest of the ' + lower + '. Only this mix changes.'));
    c.appendChild(fold);
  });
  return c;
}

function header(title, line) {
  var h = el('header', {class: 'ho-head'});
  h.appendChild(el('h1', null, title));
  if (line) h.appendChild(el('p', null, line));
  return h;
}

function closedScreen(title, lines) {
  closeMeters();
  // What a tap said belongs to the link that is closed now.
  toast('');
  var b = box();
  b.textContent = '';
  b.appendChild(header(title));
  lines.forEach(function (l) { if (l) b.appendChild(el('p', {class: 'ho-line'}, l)); });
}

function gone(d) {
  var said = String(d.error || '').replace(/: ask for a new one$/, '.');
  // The engine's sentence opens the screen's: it starts with a capital.
  said = said.charAt(0).toUpperCase() + said.slice(1);
  var lead = edphone.phoneWords(d.edition).lead;
  closedScreen("This link doesn't work any more", [said, phone.phoneAsk(d.ask, lead)]);
}

function refused(res) {
  var d = res.data || {};
  if (d.closed) {
    closedScreen('Not hearing the sound?', [T.sentence(d.error), 'If you still can\u2019t hear, please find ' + edphone.phoneWords(d.edition).usher + '.']);
    return;
  }
  if (state) return;
  // A link the engine can't check now may still stand: its sentence heads
  // the screen, whom to ask under it, and the page goes on asking.
  if (d.unread) {
    var said = String(d.error || '');
    var cut = said.indexOf(': ');
    closedScreen(cut < 0 ? T.sentence(said) : said.slice(0, cut),
      [cut < 0 ? '' : T.sentence(said.slice(cut + 2)), 'This page keeps trying by itself.']);
    return;
  }
  closedScreen('Connecting to the sound system…', [d.error ? T.sentence(d.error) : 'This page keeps trying by itself.']);
}

function empty() {
  closedScreen('Connecting to the sound system…', ['This page keeps trying by itself.']);
}

function pinField() {
  var input = el('input', {id: 'ho-pin', type: 'password', inputmode: 'numeric', autocomplete: 'off', maxlength: 12});
  input.value = pin;
  input.addEventListener('input', function () { pin = input.value.trim(); });
  input.addEventListener('focus', function () { pinEditing = true; });
  input.addEventListener('blur', function () { pinEditing = false; });
  return el('p', {class: 'ho-pinrow'}, el('label', {for: 'ho-pin'}, 'Adult PIN'), input);
}

function drawRoom(s, b) {
  b.appendChild(header(s.room || 'This room', 'Not hearing the sound?'));
  var m = s.mutes[0];
  if (m && m.muted) {
    var c = card(null, "It's muted: unmute it?");
    if (s.pin) c.appendChild(pinField());
    c.appendChild(big('Unmute', function () { act({'do': 'mute', path: m.path, on: false}, 'Sound is on in ' + s.room); }, 'ho-go'));
    b.appendChild(c);
  } else {
    b.appendChild(card(null, 'The sound is on in ' + s.room + '.', "If it's still too quiet, please find " + words().usher + '.'));
  }
}

function drawStage(s, b) {
  var sc = s.schedule || {};
  b.appendChild(header(sc.place ? sc.place + ' · Tovanel' : 'Tovanel', 'Hi ' + firstName(s.name) + ": you're on the stage"));
  var acts = sc.acts || [];
  var on = acts.filter(function (a) { return a.on_stage; })[0];
  // The act to mark next, as the schedule offers it.
  var next = sc.mark || acts.filter(function (a) { return a.next; })[0];
  var since = sc.on_stage && sc.on_stage.since ? T.hourMinute(sc.on_stage.since) : '';
  var c = card('On stage', on ? on.name + (since ? ' since ' + since : '') : 'Nobody marked on stage yet');
  if (next) c.appendChild(big('On stage: ' + next.name, function () { act({'do': 'onstage', act: next.id, on: true}); }, 'ho-go'));
  if (on) c.appendChild(big('Set over: ' + on.name, function () { act({'do': 'onstage', act: on.id, on: false}); }));
  b.appendChild(c);
  if (s.announce) b.appendChild(announceCard(s.announce));
  var order = card('Running order');
  if (!acts.length) order.appendChild(el('p', null, 'No acts yet.'));
  acts.forEach(function (a) {
    order.appendChild(el('p', {class: 'ho-row'}, el('span', null, a.start ? T.hourMinute(a.start) : 'No time'), ' ', a.name,
      a.on_stage ? el('span', {class: 'ho-chip'}, 'On stage') : a.next ? el('span', {class: 'ho-chip'}, 'Next') : null));
  });
  b.appendChild(order);
  b.appendChild(el('p', {class: 'ho-line'}, 'This link can only announce and mark the act on stage.' +
    (s.expires ? ' It works until ' + T.hourMinute(s.expires) + '.' : '')));
}

function announceCard(a) {
  if (!a.ready) return card('Announcement', "The announcement mic isn't set up yet: ask the sound tech.");
  return card('Announcement',
    big(a.on ? 'End announcement' : 'Announce', function () { act({'do': 'announce', on: !a.on}); }, 'ho-go'),
    a.on ? (a.mic || 'The mic') + ' is up and the music is down. End it to bring the music back.'
      : (a.mic || 'The announcement mic') + ' comes up and the music goes down.');
}

function emergencyCard(s) {
  if (!s.feedback && !s.mics && !(s.kind === 'show' && s.call)) return null;
  var c = card('If something goes wrong');
  if (s.feedback) {
    c.appendChild(el('button', {type: 'button', class: 'ho-big ho-feedback', onclick: feedback},
      el('span', {class: 'ho-icon', 'aria-hidden': 'true'}, '\uD83D\uDD0A'), press ? 'Feedback! (still trying)' : 'Feedback!'));
    c.appendChild(el('p', null, 'Squealing or howling: press once. The speakers go down 6 dB and ' + words().lead + ' is told.'));
  }
  if (s.mics) {
    if (coverOpenedAt) {
      c.appendChild(big('Mute all mics', function () { closeCover(); act({'do': 'mics', confirm: true}); }, 'ho-mics ho-danger'));
      c.appendChild(el('p', null, 'Every mic goes quiet. Recorded music keeps playing.'));
    } else {
      c.appendChild(big('Lift the cover: Mute all mics', openCover, 'ho-cover'));
    }
  }
  // Offered only when someone is there to be called.
  if (s.kind === 'show' && s.call) {
    c.appendChild(el('p', {class: 'ho-divider'}, 'Not an emergency?'));
    c.appendChild(big('Call the band', function () { act({'do': 'call'}); }, 'ho-outline'));
    c.appendChild(el('p', null, "For anything these buttons can't fix."));
  }
  return c;
}

function drawRetired(s, b) {
  b.appendChild(header('Hi ' + firstName(s.name), 'The mix'));
  b.appendChild(card('This link is out of date', phone.phoneAsk(s.ask, words().lead) + (s.feedback ? ' Feedback! still works.' : '')));
  var e = emergencyCard({feedback: s.feedback, mics: 0, kind: 'mix'});
  if (e) b.appendChild(e);
}

function drawShow(s, b) {
  var w = words();
  var name = firstName(s.name);
  var levels = s.levels || [];
  var mutes = s.mutes || [];
  var listener = s.kind === 'usher' || s.kind === 'stream';
  if (s.kind === 'mix') {
    b.appendChild(header('Hi ' + name, 'The mix'));
    b.appendChild(el('p', {class: 'ho-line'}, (s.room ? s.room + ': the' : 'The') +
      ' music, the talking and the master. Each tap keeps the balance inside each group.'));
  } else if (s.kind === 'helper') {
    b.appendChild(header('Hi ' + name, s.room || 'Your level'));
  } else if (listener) {
    var can = ['its level'];
    if (mutes.length) can.push('mute');
    if ((s.parts || []).length) can.push('balance');
    var list = can.length > 1 ? can.slice(0, -1).join(', ') + ' and ' + can[can.length - 1] : can[0];
    b.appendChild(header('Hi ' + name, s.kind === 'stream' ? 'Livestream' : s.room));
    b.appendChild(el('p', {class: 'ho-line'}, (s.kind === 'stream' ? 'What the people watching at home hear: ' : "This room's sound: ") + list + '.'));
  } else {
    b.appendChild(header((s.band ? s.band + ' · ' : '') + 'Tovanel', 'Hi ' + name + ": you're on sound"));
  }

  if (listener) {
    mutes.forEach(function (m) {
      if (!m.muted) return;
      var place = s.kind === 'stream' ? 'The livestream' : mutes.length > 1 ? m.label : s.room;
      if (m.mute_only) {
        b.appendChild(card(place + ' is muted', 'Only ' + w.lead + ' can turn it back on.',
          big('Ask ' + w.lead + ' to unmute it', function () { act({'do': 'ask', path: m.path}); }, 'ho-go')));
      } else {
        b.appendChild(card(place + ' is silent', 'Hold for a second to bring the sound back; letting go early does nothing.',
          phone.phoneHold('Hold to unmute', function () { act({'do': 'mute', path: m.path, on: false}, place + ': sound is back on'); }, 'ho-big ho-go')));
      }
    });
  }

  if (s.cues && s.cues.count) {
    var cu = s.cues;
    b.appendChild(card('Cues',
      el('button', {type: 'button', class: 'ho-big ho-go', disabled: !cu.next, onclick: function () { act({'do': 'go'}); }},
        el('strong', null, 'GO'), ' ', cu.next ? 'Next: ' + cu.next : 'No more cues'),
      big('Back one', function () { act({'do': 'back'}); }, '', cu.position === 0),
      cu.last ? 'Last: ' + cu.last : 'Nothing run yet'));
  }

  var main = levels.filter(function (l) { return l.main; })[0];
  if (s.kind === 'helper' && !main) main = levels[0];
  if (s.kind === 'mix') b.appendChild(mixCards(s, main));
  if (main && s.kind !== 'mix') {
    var mc = card(s.kind === 'helper' ? 'Level' : 'Overall volume');
    var row = el('div', {class: 'ho-levelrow'}, chip(main, 'level ' + main.path, main.step_db), meterBar(main.path));
    mc.appendChild(row);
    mc.appendChild(levelButtons(main));
    mc.appendChild(el('p', null, offsetWords(main)));
    floatMove(row, main.path);
    b.appendChild(mc);
  }

  var others = levels.filter(function (l) { return l !== main; });
  if (listener) {
    if (levels.length) {
      var vc = card('Volume');
      levels.forEach(function (lv) {
        var r = el('div', {class: 'ho-levelrow'}, levels.length > 1 ? el('span', {class: 'ho-label'}, lv.label) : null, chip(lv, 'level ' + lv.path, lv.step_db), meterBar(lv.path));
        vc.appendChild(r);
        vc.appendChild(levelButtons(lv));
        floatMove(r, lv.path);
      });
      vc.appendChild(el('p', null, 'Each tap: ' + (levels[0].step_db > 0 ? levels[0].step_db : 1) + ' dB, up to 6 dB either way from where it started.'));
      b.appendChild(vc);
    }
    var canMute = mutes.filter(function (m) { return !m.muted && !m.unmute_only; });
    if (canMute.length) {
      var mu = card('Mute');
      canMute.forEach(function (m) {
        var place = s.kind === 'stream' ? 'the livestream' : mutes.length > 1 ? m.label : s.room;
        var up = place.charAt(0).toUpperCase() + place.slice(1);
        mu.appendChild(phone.phoneHold('Hold to mute' + (canMute.length > 1 ? ' ' + m.label : ''), function () {
          act({'do': 'mute', path: m.path, on: true}, up + ' is muted');
        }, 'ho-big'));
      });
      mu.appendChild(el('p', null, 'Silences ' + (s.kind === 'stream' ? 'the livestream' : 'the whole room') + '. Hold for a second; letting go early does nothing.'));
      b.appendChild(mu);
    }
  } else if (others.length && s.kind !== 'mix') {
    var cc = card('Channels');
    others.forEach(function (lv) {
      var mutePath = lv.path.replace(/\/fdr$/, '/mute');
      var m = mutes.filter(function (x) { return x.path === mutePath; })[0];
      var r = el('div', {class: 'ho-levelrow'}, el('span', {class: 'ho-label'}, lv.label),
        m && m.muted ? el('span', {class: 'ho-chip'}, 'Muted') : chip(lv, 'level ' + lv.path, lv.step_db));
      cc.appendChild(r);
      var pair = levelButtons(lv);
      if (m) {
        pair.appendChild(el('button', {type: 'button', class: 'ho-big', 'aria-pressed': m.muted ? 'true' : 'false',
          'aria-label': (m.muted ? 'Muted: ' : 'Mute ') + lv.label,
          onclick: function () { act({'do': 'mute', path: m.path, on: !m.muted}); }}, m.muted ? 'Muted' : 'Mute'));
      }
      cc.appendChild(pair);
      floatMove(r, lv.path);
    });
    b.appendChild(cc);
  }

  (s.parts || []).forEach(function (mix) {
    var pc = card((s.parts.length > 1 ? mix.label + ': ' : '') + 'Balance');
    mix.parts.forEach(function (part) {
      pc.appendChild(el('div', {class: 'ho-levelrow'}, el('span', {class: 'ho-label'}, part.label), el('span', null, part.words), meterBar(mix.path + '|' + part.key)));
      pc.appendChild(el('div', {class: 'ho-pair'},
        big('Less', function () { act({'do': 'part', path: mix.path, part: part.key, dir: -1}); }),
        big('More', function () { act({'do': 'part', path: mix.path, part: part.key, dir: 1}); })));
    });
    pc.appendChild(el('p', null, 'Each tap moves one part 3 dB against the rest.'));
    b.appendChild(pc);
  });
  if (listener && !(s.parts || []).length) {
    b.appendChild(card('Balance', (s.kind === 'stream' ? 'Balance isn\u2019t available: the livestream hears the main mix as one.'
      : 'Balance isn\u2019t available: this room hears the main mix as one.'),
      phone.phoneAsk(s.ask, w.lead, 'its own balance').replace(/\.$/, ' if the voices get lost.')));
  }

  if (s.announce) b.appendChild(announceCard(s.announce));
  var e = emergencyCard(s);
  if (e) b.appendChild(e);

  var mine = s.mine || [];
  if (mine.length) {
    var list2 = el('ul', {class: 'ho-mine'});
    mine.forEach(function (m) { list2.appendChild(el('li', null, el('span', {class: 'ho-time'}, T.hourMinute(m.time)), ' ', plain(m.reason))); });
    b.appendChild(card("What you've done", list2));
  }

  var away = s.console && !s.console.reachable;
  var until = s.expires ? 'This link works until ' + T.hourMinute(s.expires) + '.' : '';
  var end = el('p', {class: 'ho-line'}, away ? until : 'Changes go straight to the mixer.' + (until ? ' ' + until : ''));
  if (end.textContent) b.appendChild(end);
  var light = document.documentElement.classList.contains('ho-daylight');
  b.appendChild(el('button', {type: 'button', class: 'ho-outline ho-switch', 'aria-pressed': light ? 'true' : 'false', onclick: daylight}, 'Daylight'));
  b.appendChild(el('div', {class: 'ho-undo'},
    big(mine.length ? 'Undo: ' + plain(mine[0].reason) : 'Undo my last change', function () { act({'do': 'undo'}); }, 'ho-outline', !mine.length)));
}

function daylight() {
  var on = !document.documentElement.classList.contains('ho-daylight');
  document.documentElement.classList.toggle('ho-daylight', on);
  try { window.localStorage.setItem('tovanel.daylight', on ? '1' : ''); } catch (e) { /* storage off */ }
  if (state) draw(state);
}

function openMeters(s) {
  closeMeters();
  if (!s.meters || !Object.keys(s.meters).length || s.retired) { closeMeters = function () {}; return; }
  closeMeters = phone.phoneMeters(stateURL + '/meters', s.meters, function (key, db) {
    document.querySelectorAll('[data-meter]').forEach(function (/** @type {HTMLElement} */ m) {
      if (m.getAttribute('data-meter') !== key) return;
      m.hidden = db === null;
      if (db !== null) /** @type {HTMLElement} */ (m.firstChild).style.width = Math.round(phone.phoneMeterShare(db) * 100) + '%';
    });
  });
}

function draw(s) {
  state = s;
  var b = box();
  var focused = document.activeElement && document.activeElement.id;
  b.textContent = '';
  openMeters(s);
  phone.phoneBackToast(s.console, T.$('toast'));
  if (s.kind === 'room') drawRoom(s, b);
  else if (s.kind === 'stage') drawStage(s, b);
  else if (s.kind === 'mix' && s.retired) drawRetired(s, b);
  else drawShow(s, b);
  // The mixer away is said at the top, under the page's title, as the mix
  // page says it: the buttons below answer with the same sentence.
  var line = phone.phoneConsoleLine(s.console);
  var head = b.querySelector('.ho-head');
  if (line) b.insertBefore(line, head ? head.nextSibling : b.firstChild);
  if (focused && T.$(focused)) T.$(focused).focus();
  lastMove = null;
}

function seen(s) {
  if (s.page && s.page !== navcore.nav.here()) navcore.nav.go(s.page);
}

// No redraw under a gesture, nor while taps are on their way: the chips
// say where they go, and a button swapped between a finger's down and up
// would lose its tap.
function hold() {
  return pinEditing || !!document.querySelector('.ho-hold.held') || taps.busy() || phone.phonePressed();
}

try {
  if (window.localStorage.getItem('tovanel.daylight')) document.documentElement.classList.add('ho-daylight');
} catch (e) { /* storage off */ }

link = phone.phoneLink(stateURL, {
  seen: seen,
  draw: function (s) { if (!(s.page && s.page !== navcore.nav.here())) draw(s); },
  gone: gone,
  refused: refused,
  empty: empty,
  hold: hold
});
