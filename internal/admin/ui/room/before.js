// The room tuner before a session: what the room is for, the venue, the
// mic and its input, and what main 1 feeds.
import * as T from '../kit/index.js';
import * as unplug from '../devices/unplug.js';
import {S, card, choice, draw, fail, load, made, undoAction} from './core.js';
import {light} from './unit.js';
import {KNOB_DEFAULT, bandWords, date, kindWords, lastTuning, venueOf} from './words.js';

// ---- Before the session ----

export function drawBefore(box) {
  var v = S.view;
  var cards = T.el('div', {class: 'rt-cards'});
  box.appendChild(cards);

  var purpose = card('rt-purpose-title', 'What\'s the room for?');
  var group = T.el('div', {class: 'rt-choices', role: 'radiogroup', 'aria-labelledby': 'rt-purpose-title'});
  [['audience', 'An audience', 'Tune the speakers for the people listening.'],
    ['iem', 'A rehearsal on in-ears', 'The speakers are only a check.'],
    ['wedges', 'A rehearsal on wedges', 'Tune the speakers the band hears.']].forEach(function (p) {
    group.appendChild(choice('rt-purpose', p[0], S.purpose === p[0], p[1], p[2], function (val) { S.purpose = val; draw(); }));
  });
  purpose.appendChild(group);
  cards.appendChild(purpose);
  if (!S.purpose) return;

  if (S.purpose === 'iem') {
    var no = card('rt-iem-title', 'Don\'t tune this room');
    no.appendChild(T.el('p', null, light('amber', 'Not tuning')));
    no.appendChild(T.el('p', null, 'The band hears the in-ears, not the speakers, so tuning the speakers changes nothing they hear. And an EQ on the main would change the in-ears and the recording too.'));
    no.appendChild(T.el('p', null, 'Play something through the speakers to check they work, and leave the main EQ as it is.'));
    no.appendChild(T.el('a', {class: 'rt-button', href: 'index.html'}, 'Back to the rack'));
    cards.appendChild(no);
    return;
  }

  cards.appendChild(venueCard(v));
  cards.appendChild(micCard(v));
  cards.appendChild(mainCard(v));
  var spare = channelsCard(v);
  if (spare) cards.appendChild(spare);

  var current = venueOf(v);
  var ready = !!current && !!S.mic;
  var start = T.el('button', {type: 'button', id: 'rt-start', class: 'rt-start', disabled: !ready,
    'aria-describedby': current ? null : 'rt-start-hint'}, 'Start the tuner');
  start.addEventListener('click', startSession);
  var foot = T.el('div', {class: 'rt-foot'}, start);
  if (!current) foot.appendChild(T.el('p', {class: 'hint', id: 'rt-start-hint'}, 'Pick or add the venue first: the tuning is saved with it.'));
  box.appendChild(foot);
}

function venueCard(v) {
  var c = card('rt-venue-title', 'Where are you playing?');
  var current = venueOf(v);
  var pick = T.el('select', {id: 'rt-venue'});
  pick.appendChild(T.el('option', {value: ''}, 'Pick the venue…'));
  (v.venues || []).forEach(function (x) {
    var last = lastTuning(x);
    var o = T.el('option', {value: x.id}, x.name + (last ? ' · tuned ' + date(last.at) : ''));
    if (x.id === v.current) o.selected = true;
    pick.appendChild(o);
  });
  pick.addEventListener('change', function () {
    if (!pick.value) return;
    T.api('POST', '/api/venues/select', {id: pick.value}).then(function (res) { if (!res.ok) fail(res); load(); });
  });
  c.appendChild(T.el('div', {class: 'field'}, T.el('label', {for: 'rt-venue'}, 'Venue'), pick));

  var name = T.el('input', {type: 'text', id: 'rt-venue-name', maxlength: 80, placeholder: 'e.g. The Blue Room', autocomplete: 'off'});
  var add = function () {
    var n = name.value.trim();
    if (!n) return;
    T.api('POST', '/api/venues', {name: n, notes: ''}).then(function (res) { if (!res.ok) fail(res); load(); });
  };
  name.addEventListener('keydown', function (e) { if (e.key === 'Enter') { e.preventDefault(); add(); } });
  c.appendChild(T.el('div', {class: 'rt-add'},
    T.el('div', {class: 'field'}, T.el('label', {for: 'rt-venue-name'}, 'A new venue'), name),
    T.el('button', {type: 'button', class: 'small', id: 'rt-venue-add', onclick: add}, 'Add')));

  var last = lastTuning(current);
  if (last) {
    var bands = (last.eq || []).map(bandWords);
    c.appendChild(T.el('p', {id: 'rt-last'}, current.name + ' was tuned on ' + date(last.at) + ': ' + (bands.length ? bands.join(', ') : 'nothing to fix')));
    c.appendChild(T.el('button', {type: 'button', id: 'rt-use', onclick: function () {
      T.api('POST', '/api/venues/use', {}).then(function (res) {
        if (!res.ok) { fail(res); return; }
        // Made, though the console may not have confirmed it: said beside.
        unplug.toast(made(current.name + '\'s tuning is back on', res.data && res.data.warning), {action: undoAction()});
        load();
      });
    }}, 'Use last time\'s tuning'));
    c.appendChild(T.el('p', {class: 'hint'}, 'Same room, same speakers? That\'s all you need. Tune again if anything moved.'));
  }
  return c;
}

function inputWords(i) {
  return i.port + (i.name ? ': ' + i.name : '') + (i.used_by ? ' (in use: ' + i.used_by + ')' : '') + (i.suggest ? ' · looks like a room mic' : '');
}

function firstMic(inputs) {
  var free = inputs.filter(function (i) { return !i.used_by; });
  if (S.mic && free.some(function (i) { return i.port === S.mic; })) return S.mic;
  var s = free.filter(function (i) { return i.suggest; })[0] || free[0];
  return s ? s.port : '';
}

function micCard(v) {
  var c = card('rt-mic-title', 'The mic');
  var where = S.purpose === 'wedges'
    ? ['Where the band stands, at head height, facing the speakers.', 'On a stand: not held, not against a wall.']
    : ['About a third of the way back from the stage, at head height.', 'Pointing at the stage, on a stand: not held, not against a wall.'];
  where.forEach(function (w) { c.appendChild(T.el('p', {class: 'hint'}, w)); });

  var kinds = T.el('div', {class: 'rt-choices rt-kinds', role: 'radiogroup', 'aria-label': 'The kind of mic'});
  [['measurement', 'Measurement'], ['sm57', 'SM57-style'], ['sm58', 'SM58-style'], ['other', 'Other']].forEach(function (k) {
    kinds.appendChild(choice('rt-kind', k[0], S.micType === k[0], k[1], '', function (val) { S.micType = val; draw(); }));
  });
  c.appendChild(kinds);

  var inputs = v.inputs || [];
  S.mic = firstMic(inputs);
  var sel = T.el('select', {id: 'rt-input'});
  inputs.forEach(function (i) {
    sel.appendChild(T.el('option', {value: i.port, disabled: !!i.used_by, selected: i.port === S.mic}, inputWords(i)));
  });
  sel.addEventListener('change', function () { S.mic = sel.value; draw(); });
  c.appendChild(T.el('div', {class: 'field'}, T.el('label', {for: 'rt-input'}, 'Plugged into'), sel));
  var chosen = inputs.filter(function (i) { return i.port === S.mic; })[0];
  var note = '';
  if (S.micType === 'measurement' && chosen && !chosen.phantom) {
    note = 'A measurement mic needs phantom power (+48 V), and it\'s off on this input: turn it on at the console.';
  } else if (S.micType === 'sm57' || S.micType === 'sm58') {
    note = 'A dynamic mic is quiet: it needs about +45 dB of gain. You can turn it up on the unit.';
  }
  if (note) c.appendChild(T.el('p', {class: 'rt-note', id: 'rt-mic-note'}, note));
  return c;
}

function mainCard(v) {
  var c = card('rt-main-title', 'What main 1 feeds');
  var r = v.route || {};
  var speakers = r.speakers || [];
  c.appendChild(T.el('p', null, 'Speakers: ' + (speakers.length ? speakers.join(', ') : 'none straight from the main')));
  var feeds = r.feeds || [];
  if (feeds.length) {
    c.appendChild(T.el('p', null, 'Also:'));
    var ul = T.el('ul', {class: 'rt-feeds'});
    feeds.forEach(function (f) { ul.appendChild(T.el('li', null, f.what + ' · ' + kindWords(f.kind))); });
    c.appendChild(ul);
    c.appendChild(T.el('p', {class: 'hint'}, 'They\'re muted while the noise plays, so it stays out of the in-ears and the recording. Everything comes back when you finish.'));
  } else {
    c.appendChild(T.el('p', {class: 'hint'}, 'Nothing else: only the speakers get the noise.'));
  }
  var spots = r.spots || [];
  if (spots.length > 1) {
    var sel = T.el('select', {id: 'rt-spot'});
    spots.forEach(function (s) { sel.appendChild(T.el('option', {value: s.strip, selected: s.strip === S.eqOn}, s.name)); });
    sel.addEventListener('change', function () { S.eqOn = sel.value; load(); });
    c.appendChild(T.el('div', {class: 'field'}, T.el('label', {for: 'rt-spot'}, 'Put the fix on'), sel));
    c.appendChild(T.el('p', {class: 'hint'}, 'An output mix that takes the main and feeds only speakers: the fix reaches them and nothing else.'));
  }
  if (r.warning) c.appendChild(T.el('p', {class: 'rt-note'}, r.warning + ' Put the fix on an output mix that feeds only the speakers to keep them out of it.'));
  return c;
}

// The two spare channels the tuner takes: when only their routing stands
// in the way, a plan to switch it off (one Undo); else which channels do.
function channelsCard(v) {
  var f = v.free;
  if (!f || f.ready) return null;
  var c = card('rt-spare-title', 'Two spare channels');
  if (!f.channels.length) {
    c.appendChild(T.el('p', null, 'The tuner needs two channels with no name, no input and sent nowhere. These stand in the way:'));
    var why = T.el('ul', {class: 'rt-feeds'});
    f.in_the_way.forEach(function (w) { why.appendChild(T.el('li', null, w)); });
    c.appendChild(why);
    return c;
  }
  c.appendChild(T.el('p', null, 'The tuner needs two channels sent nowhere. These can be freed:'));
  var ul = T.el('ul', {class: 'rt-feeds'});
  f.lines.forEach(function (l) { ul.appendChild(T.el('li', null, l)); });
  c.appendChild(ul);
  var btn = T.el('button', {type: 'button', id: 'rt-free'}, 'Free channels ' + f.channels.join(' and '));
  btn.addEventListener('click', function () {
    btn.disabled = true;
    T.api('POST', '/api/room/free', {token: f.token}).then(function (res) {
      if (!res.ok) { fail(res); load(); return; }
      // Made even when the console left it unsure: that is said beside it.
      unplug.toast(made('Channels ' + f.channels.join(' and ') + ' are free for the tuner.', res.data.warning), {action: undoAction()});
      load();
    });
  });
  c.appendChild(btn);
  return c;
}

function startSession() {
  var btn = T.$('rt-start');
  if (btn) btn.disabled = true;
  T.api('POST', '/api/room/start', {mic: S.mic, mic_type: S.micType, purpose: S.purpose, eq_on: S.eqOn}).then(function (res) {
    if (!res.ok) { fail(res); if (btn) btn.disabled = false; return; }
    S.cover = false;
    S.knob = KNOB_DEFAULT;
    load();
  });
}
