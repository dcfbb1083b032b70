// The Phones page's "Rooms on a phone": each venue space and the
// livestream with the links handed out for it, and the buttons that give a
// room to an usher, its level to someone, the stream to someone off-site,
// or make a room's unmute-only QR page. Reads GET /api/stage/rooms and GET
// /api/handoff together every 3 s, posts POST /api/handoff/helper, POST
// /api/handoff/revoke and POST /api/rooms/qr. Room names, people's names and
// labels go into the page as text only.
import * as T from '../kit/index.js';
import * as handoffMod from './handoff.js';
import * as handoffmix from './mix.js';

// The view is read again on a timer: an answer to a read begun before
// the one shown is let go.
var reads = T.redraws();

var U = null;
var rooms = null;
var links = null;
var shown = '';
var timer = null;

function upper(s) { return s ? s.charAt(0).toUpperCase() + s.slice(1) : s; }
function bare(word) { return String(word || '').replace(/^(an?|the) /, ''); }

function reload() { shown = ''; return load(); }

function made(res) {
  if (!res.ok) { U.status('Couldn\'t make it: ' + res.error, true); reload(); return; }
  U.closeDialog();
  U.linkDialog(res.data.link);
  reload();
  if (U.reload) U.reload();
}

function helper(req) { T.api('POST', '/api/handoff/helper', req).then(made); }

// A name asked in the page's dialog; blank makes nothing.
function askName(title, sentence, extra, send) {
  var name = T.el('input', {type: 'text', id: 'rp-name', maxlength: '40', autocomplete: 'off'});
  function go() {
    var v = name.value.trim();
    if (!v) return;
    send(v);
  }
  name.addEventListener('keydown', function (e) { if (e.key === 'Enter') { e.preventDefault(); go(); } });
  U.openDialog(title, [T.el('p', null, sentence), extra, T.el('label', {for: 'rp-name'}, 'Their name'), name],
    [['Make the link', go]]);
  name.focus();
}

// A room's QR page, to post on its wall.
function qrDialog(space) {
  var w = U.words();
  var pin = T.el('input', {type: 'text', id: 'rp-pin', inputmode: 'numeric', maxlength: '12', autocomplete: 'off',
    'aria-describedby': 'rp-pin-hint'});
  U.openDialog('QR code for ' + space.name, [
    T.el('p', null, 'Post it in the room. It asks \u201cNot hearing the sound?\u201d and can only unmute ' + space.name + ', only during the ' + w.plan + '.'),
    T.el('label', {for: 'rp-pin'}, 'Optional: an adult PIN'), pin,
    T.el('p', {class: 'hint', id: 'rp-pin-hint'}, 'A PIN keeps children from pressing it: tell it to the adults.')],
    [['Make the QR code', function () { helper({kind: 'room', space: space.id, pin: pin.value.trim()}); }]]);
}

function words(l) {
  if (l.kind === 'mix') return l.name + ' (mix)';
  if (l.kind === 'room') return 'QR page';
  if (l.kind === 'usher') return l.name + ' (' + bare(U.words().usher) + ')';
  if (l.kind === 'stream') return l.name + ' (livestream)';
  return l.name;
}

function linkRows(list) {
  if (!list.length) return null;
  return U.holding('ul', {class: 'rp-links'}, list.map(function (l) {
    return T.el('li', null, words(l) + ' ',
      T.el('button', {type: 'button', class: 'small', onclick: function () { U.linkDialog(l); }}, 'Link'),
      T.el('button', {type: 'button', class: 'small danger', onclick: function () {
        T.api('POST', '/api/handoff/revoke', {token: l.token}).then(function (res) {
          if (!res.ok) U.status('Couldn\'t stop it: ' + res.error, true);
          else U.status('Stopped ' + (l.kind === 'room' ? 'the QR page' : words(l) + '\'s link'));
          reload();
        });
      }}, 'Stop'));
  }));
}

function switchQR(on) {
  T.api('POST', '/api/rooms/qr', {on: on}).then(function (res) {
    if (!res.ok) U.status(res.error, true);
    else U.status(on ? 'Room QR pages are on' : 'Room QR pages are off');
    reload();
  });
}

function spaceFrame(sp, h) {
  var w = U.words();
  var outs = sp.outputs || [];
  var mine = (h.helpers || []).filter(function (l) {
    return l.kind !== 'stream' && (l.space ? l.space === sp.id : outs.indexOf(l.path) >= 0);
  });
  if (sp.main) mine = mine.concat(h.mixes || []);
  var frame = T.el('section', {class: 'rp-frame', 'aria-label': sp.name}, T.el('h3', null, sp.name), linkRows(mine));
  var name = sp.name;
  if (!sp.usher) {
    if (sp.main) {
      frame.appendChild(T.el('p', null, name + '\'s level is the mains, the whole house\'s: give ' + w.a + ' its mix (the music, the talking and the master), or hand them the show, above.'));
      frame.appendChild(T.el('div', {class: 'pl-buttons'},
        T.el('button', {type: 'button', class: 'small', onclick: function () { if (handoffmix.handoffMix) handoffmix.handoffMix.give('/main/1'); }}, 'Give ' + w.a + ' the mix'),
        T.el('button', {type: 'button', class: 'small', onclick: function () { T.$('pl-title').scrollIntoView(); }}, 'Hand the show to ' + w.a)));
    } else {
      frame.appendChild(T.el('p', null, name + ' plays the main mix only, so its level is the whole house\'s. Give it a mix of its own to hand it to ' + w.usher + '.'));
      frame.appendChild(T.el('a', {href: 'rooms.html#own=' + encodeURIComponent(name)}, 'Give it a mix of its own'));
    }
    return frame;
  }
  var plan = w.plan;
  frame.appendChild(T.el('div', {class: 'pl-buttons'},
    T.el('button', {type: 'button', class: 'small', onclick: function () {
      askName(name + ' for ' + w.usher, sp.balance
        ? 'They get ' + name + '\'s level (up to 6 dB either way), mute and unmute, and its balance: the speech, the band or the music against the rest. Nothing else, and only for this ' + plan + '.'
        : 'They get ' + name + '\'s level (up to 6 dB either way), and mute and unmute. Balance isn\'t available: this room hears the main mix as one. Nothing else, and only for this ' + plan + '.',
        null, function (who) { helper({kind: 'usher', space: sp.id, name: who}); });
    }}, 'Give ' + w.usher + ' this room'),
    T.el('button', {type: 'button', class: 'small', onclick: function () {
      askName(name + ' on someone\'s phone', 'They get one control: ' + name + ' louder or quieter, up to 6 dB from where it is now. Nothing else.',
        null, function (who) { helper({kind: 'helper', space: sp.id, name: who}); });
    }}, 'Give someone its level')));
  frame.appendChild(T.el('p', {class: 'hint'}, upper(w.usher) + ' gets ' + name + '\'s level, mute' + (sp.balance ? ' and balance' : '') + ' for the ' + plan + ', by QR code.'));
  if (!sp.balance) {
    frame.appendChild(T.el('p', {class: 'hint'}, 'Balance isn\'t available: this room hears the main mix as one. ',
      T.el('a', {href: 'rooms.html#own=' + encodeURIComponent(name.slice(0, 16))}, 'Give it its own balance')));
  }
  if (h.room_qr) {
    frame.appendChild(T.el('p', {class: 'hint'}, 'Room QR pages are on: a QR code to post in the room (it can only unmute it) is under Room QR codes, top right. ',
      T.el('button', {type: 'button', class: 'small', onclick: function () { qrDialog(sp); }}, 'QR code for ' + name + '\u2026'),
      ' ', T.el('button', {type: 'button', class: 'small', onclick: function () { switchQR(false); }}, 'Turn off')));
  } else {
    frame.appendChild(T.el('p', {class: 'hint'}, 'Room QR pages are off: a QR code to post in the room that can only unmute it. ',
      T.el('button', {type: 'button', class: 'small', onclick: function () { switchQR(true); }}, 'Turn on')));
  }
  return frame;
}

function streamFrame(h) {
  var w = U.words();
  var balance = (rooms.stream || []).some(function (r) { return (r.parts || []).length >= 2; });
  var cloud = h.cloud && h.cloud.public_url;
  var frame = T.el('section', {class: 'rp-frame', 'aria-label': 'Livestream'}, T.el('h3', null, 'Livestream'),
    linkRows((h.helpers || []).filter(function (l) { return l.kind === 'stream'; })),
    T.el('button', {type: 'button', class: 'small', onclick: function () {
      askName('The livestream, for someone off-site',
        'They get the stream\'s level (up to 6 dB either way), mute and unmute, and its balance: the speech, the band or the music against the rest, so it sounds right at home. Only for this ' + w.plan + '.',
        cloud ? T.el('p', {class: 'hint'}, 'The link works from anywhere, through the cloud service.')
          : T.el('p', {class: 'hint warn'}, 'Tovanel isn\'t connected to the cloud service yet, so the link only works on this building\'s network. Connect it in Settings to let someone at home use it.'),
        function (who) { helper({kind: 'stream', name: who}); });
    }}, 'Hand the stream to someone off-site'),
    T.el('p', {class: 'hint'}, 'They get the stream\'s level, mute' + (balance ? ' and balance' : '') + ' for this ' + w.plan + ', from anywhere, by QR code or link.'));
  return frame;
}

function draw() {
  var box = T.$('rp-block');
  box.textContent = '';
  (rooms.spaces || []).forEach(function (sp) { box.appendChild(spaceFrame(sp, links)); });
  if ((rooms.stream || []).length) box.appendChild(streamFrame(links));
  T.$('rp-section').hidden = !box.firstChild;
}

function load() {
  clearTimeout(timer);
  return reads.read(function () { return Promise.all([T.api('GET', '/api/stage/rooms'), T.api('GET', '/api/handoff')]); }).then(function (res) {
    if (!res) return;
    if (!res[0].ok || !res[1].ok) {
      T.$('rp-block').textContent = '';
      T.$('rp-section').hidden = true;
    } else {
      rooms = res[0].data;
      links = res[1].data;
      var key = JSON.stringify([rooms.spaces, (rooms.stream || []).length, links.helpers, links.mixes, links.room_qr]);
      if (key !== shown && !T.$('pl-dialog').open) { shown = key; draw(); }
    }
    timer = setTimeout(function () {
      if (document.visibilityState === 'visible') load(); else timer = setTimeout(load, 3000);
    }, 3000);
  });
}

document.addEventListener('DOMContentLoaded', function () {
  U = handoffMod.handoffUI;
  load();
});
