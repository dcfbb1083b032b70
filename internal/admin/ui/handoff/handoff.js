// The Phones page: hand the show to one person's phone and take it back
// with undo or keep, and show any link with its QR code. Reads GET
// /api/handoff every 3 s while shown (at once after each change), posts
// POST /api/handoff, /takeback, /undo and /revoke, asks the phone-link check
// GET /api/phone-links before a QR code is shown, and opens the cheat sheet
// (sheet.html) in a window of its own. Names, rooms, labels and reasons are
// people's text: they go into the page as text only.
import * as T from '../kit/index.js';
import * as contacts from '../services/contacts.js';
import * as editioncore from '../editions/core.js';
import * as edphone from '../editions/phone.js';
import {readCheck} from '../stagemanager/smcard.js';

var last = null;   // the last answer drawn
var shown = '';    // what of it was drawn, as JSON text
var timer = null;
var check = null;  // the phone-link check and when it was asked
var checkedAt = 0;
var checkedFor = '';  // the token the check was asked for

function words() {
  var cur = editioncore.editions && editioncore.editions.current();
  return edphone.phoneWords(cur && cur.id);
}

// warnings: what the console left unsure of undos that are made all the
// same, each said beside the words until the console answers for it.
function status(text, bad, warnings) {
  var p = T.$('pl-status');
  p.textContent = text || '';
  (warnings || []).forEach(function (warning) {
    var w = T.unsure(warning);
    if (!w) return;
    if (!/[.!?\u2026:]$/.test(p.textContent.trim())) p.appendChild(document.createTextNode('.'));
    p.appendChild(w);
  });
  p.classList.toggle('error', !!bad);
}

function pad(n) { return n < 10 ? '0' + n : String(n); }
function hm(iso) {
  var d = new Date(iso);
  return isNaN(d.getTime()) ? '' : pad(d.getHours()) + ':' + pad(d.getMinutes());
}

// A journal reason without the link's own prefix; a cue run reads "GO: ".
function plain(reason) {
  var r = String(reason || '').replace(/^(Handoff|Helper|Mix|Usher|Livestream), [^:]*: /, '');
  return r.replace(/^macro: /, 'GO: ');
}

function origin() { return location.origin; }

// An element holding every node of a list.
function holding(tag, attrs, nodes) {
  var n = T.el(tag, attrs);
  nodes.forEach(function (c) { n.appendChild(c); });
  return n;
}

// ---- Dialogs ----

// The page's sheet (phones.html), with its row of buttons and Close.
function openDialog(title, body, buttons) {
  var b = T.sheet('pl-dialog', title);
  body.forEach(function (n) { if (n) b.appendChild(n); });
  var row = T.$('pl-dialog-buttons');
  row.textContent = '';
  (buttons || []).concat([['Close', closeDialog, 'small']]).forEach(function (bt) {
    row.appendChild(T.el('button', {type: 'button', class: bt[2] || '', onclick: bt[1]}, bt[0]));
  });
}
function closeDialog() { T.closeSheet('pl-dialog'); }

// ---- The phone-link check and its fix ----

// Kept a moment per link: a link the relay doesn't route answers at this
// network's address, not the relay's.
function phoneCheck(token) {
  var key = token || '';
  if (check && checkedFor === key && Date.now() - checkedAt < 4000) return Promise.resolve(check);
  return readCheck(token).then(function (got) {
    check = got;
    checkedFor = key;
    checkedAt = Date.now();
    return check;
  });
}

// The fix is a heading of its own: under the dialog's title, or at the top
// of the page, before any other heading (level 'h2').
function letIn(again, level) {
  var box = T.el('div', {class: 'pl-fix'},
    T.el(level || 'h3', null, 'Let phones on this Wi-Fi open it'),
    T.el('p', null, 'Tovanel shows phones only their own link\'s page here: no settings, no other pages. The first time, this computer asks whether Tovanel may accept incoming network connections: click Allow (Allow access, on Windows).'));
  box.appendChild(T.el('button', {type: 'button', onclick: function () {
    T.api('POST', '/api/phones/local/start', {}).then(function (res) {
      check = null;
      if (!res.ok) { box.replaceWith(fix(res.error, false, null, level)); return; }
      status('Phones on this Wi-Fi can open their links now');
      if (again) again();
      else box.replaceWith(T.el('p', null, 'Phones on this Wi-Fi can open their links now. Open the link again for its QR code.'));
    });
  }}, 'Allow phones on this Wi-Fi'));
  return box;
}

function fix(error, gate, again, level) {
  if (gate) return letIn(again, level);
  return T.el('div', {class: 'pl-fix warn', role: 'alert'},
    T.el(level || 'h3', null, 'Phones can\'t reach this computer yet'),
    T.el('p', null, error || 'Phones can\'t reach this computer yet. Connecting Tovanel to the cloud service in its settings makes links work from anywhere.'),
    T.el('button', {type: 'button', class: 'small', onclick: function () { closeDialog(); location.href = 'index.html#settings/cloud'; }},
      'Open Settings \u2192 tovanel.app'));
}

// ---- The link dialog ----

function titleOf(l) {
  if (l.kind === 'mix') return l.name + ': the mix on their phone';
  if (l.kind === 'room') return (l.room || l.name) + ': QR code';
  if (l.kind === 'helper' || l.kind === 'usher') return l.name + ': ' + (l.room || '') + ' on their phone';
  if (l.kind === 'stream') return l.name + ': the livestream';
  return l.name + '\'s link';
}

function validity(l) {
  return l.expires ? 'It works until ' + hm(l.expires) + '.'
    : 'It works until you stop it, and only during the ' + words().plan + '.';
}

function sheetURL(l) {
  return 'sheet.html?token=' + encodeURIComponent(l.token) + '&base=' + encodeURIComponent(origin());
}

// rack: what the hand-off that made the link did to the rack, said at the
// top of the dialog that opens over the page's own status line.
function linkDialog(l, rack) {
  var again = function () { linkDialog(l, rack); };
  phoneCheck(l.token).then(function (c) {
    var local = c.local || {};
    if (!c.ok) {
      openDialog(titleOf(l), [rack || null, fix(c.error, local.gate, again),
        T.el('p', null, 'The link is made: once phones can reach this computer, show its QR code here. ' + validity(l))]);
      return;
    }
    var base = l.kind !== 'stream' && local.base ? local.base : c.base;
    var address = base + l.link;
    var img = T.el('img', {class: 'pl-qr', width: '264', height: '264', alt: 'QR code of the link for ' + l.name,
      src: T.apiPath('/api/handoff/qr?token=' + encodeURIComponent(l.token) + '&base=' + encodeURIComponent(origin()))});
    img.addEventListener('error', function () {
      T.api('GET', img.getAttribute('src')).then(function (res) { img.replaceWith(fix(res.error, local.gate, again)); });
    });
    var body = [rack || null, img,
      T.el('p', {class: 'pl-address'}, T.el('code', {id: 'pl-address'}, address), ' ',
        T.el('button', {type: 'button', class: 'small', onclick: function () {
          if (navigator.clipboard) navigator.clipboard.writeText(address).catch(function () {});
          status('Copied the link');
        }}, 'Copy')),
      T.el('p', null, 'Scan it with the phone\'s camera, or send the link. ' + validity(l))];
    if (c.anywhere) {
      body.push(T.el('p', {class: 'hint'}, 'Works on cellular too.'));
    } else {
      body.push(T.el('p', {class: 'hint'}, 'This link works only on this building\'s network. Connecting Tovanel to the cloud service in its settings lets phones on cellular in.'));
    }
    openDialog(titleOf(l), body, [['Print cheat sheet', function () { window.open(sheetURL(l), '_blank'); }, 'small']]);
  });
}

// ---- Undo or keep ----

function undoOrKeep(link, entries) {
  var boxes = entries.map(function (e) {
    var id = 'pl-e' + e.id;
    return T.el('label', {class: 'pl-check', for: id}, T.el('input', {type: 'checkbox', id: id, value: String(e.id)}),
      ' ' + hm(e.time) + ' ' + plain(e.reason));
  });
  var name = link.name;
  function send(body, count) {
    T.api('POST', '/api/handoff/undo', body).then(function (res) {
      closeDialog();
      if (!res.ok) { status('Couldn\'t undo: ' + res.error, true); load(); return; }
      var results = res.data.results || [];
      var failed = results.filter(function (r) { return r.error; }).length;
      // Undone, though the console may not have confirmed each: said beside.
      var unsure = results.map(function (r) { return r.error ? '' : r.warning || ''; });
      if (failed) status('Undid ' + (results.length - failed) + '; ' + failed + ' changed since, so left as they are', true, unsure);
      else status('Undid ' + count + ' of ' + name + '\'s changes', false, unsure);
      load();
    });
  }
  openDialog(name + '\'s changes', [
    T.el('p', null, 'Undo puts each one back as it was before. Changes made since at the desk are left alone.'),
    holding('div', {class: 'pl-list'}, boxes)], [
    ['Keep all', function () { closeDialog(); status('Kept ' + name + '\'s changes'); }, 'small'],
    ['Undo the ones picked', function () {
      var ids = boxes.map(function (b) { return b.querySelector('input'); })
        .filter(function (i) { return i.checked; }).map(function (i) { return Number(i.value); });
      if (!ids.length) { closeDialog(); status('Nothing picked: kept everything'); return; }
      send({token: link.token, ids: ids}, ids.length);
    }, 'small'],
    ['Undo all', function () { send({token: link.token, all: true}, entries.length); }]
  ]);
}

function takeBack() {
  T.api('POST', '/api/handoff/takeback', {}).then(function (res) {
    if (!res.ok) { status('Couldn\'t take it back: ' + res.error, true); load(); return; }
    var d = res.data;
    status('Taken back from ' + d.link.name + ': their link has stopped' + (d.warning ? '. ' + d.warning : ''),
      !!d.warning);
    if ((d.entries || []).length) undoOrKeep(d.link, d.entries);
    load();
  });
}

// ---- Handing off ----

function check2(id, label, checked, disabled, hint) {
  return T.el('label', {class: 'pl-check', for: id},
    T.el('input', {type: 'checkbox', id: id, checked: checked ? 'checked' : null, disabled: disabled ? 'disabled' : null}),
    ' ' + label, hint ? T.el('span', {class: 'hint'}, ' (' + hint + ')') : null);
}

// The rack as the hand-off's answer left it: the dialog before it could
// only say what a hand-off does, and a lock the disk couldn't keep leaves
// the rack open.
function rackSaid(a) {
  if (a.lock_error) {
    return T.el('div', {class: 'pl-fix warn', role: 'alert', id: 'pl-rack'},
      T.el('p', null, 'The rack isn\'t locked: ' + a.lock_error),
      T.el('p', null, 'Other pages and apps can still change the console.'));
  }
  if (a.locked) return T.el('p', {id: 'pl-rack'}, 'The rack is locked: nothing else can be changed.');
  return null;
}

function handOffDialog() {
  var d = last;
  var name = T.el('input', {type: 'text', id: 'pl-name', maxlength: '40', autocomplete: 'off'});
  var phone = T.el('input', {type: 'tel', id: 'pl-phone', autocomplete: 'off', 'aria-describedby': 'pl-phone-hint'});
  var notify = T.el('select', {id: 'pl-notify'}, T.el('option', {value: ''}, 'No one'));
  (d.people || []).forEach(function (p) { notify.appendChild(T.el('option', {value: p}, p)); });
  if (d.people && d.people.length) notify.value = d.people.indexOf(d.tech) >= 0 ? d.tech : d.people[0];
  var cues = check2('pl-cues', 'Run the cues', d.cues > 0, !d.cues, d.cues ? 'GO and back, ' + d.cues + ' cues' : 'no cues yet');
  var main = check2('pl-main', 'Louder and Quieter', true, false, d.main.label + ', 2 dB a tap, up to 6 dB');
  // From −∞ the few dB either way reach nothing heard: the engineer says
  // where the volunteer starts.
  var start = null;
  if (d.main.off) {
    var pick = T.el('select', {id: 'pl-main-start'});
    [-20, -10, -5, 0].forEach(function (db) {
      pick.appendChild(T.el('option', {value: String(db)}, (db < 0 ? '\u2212' + (-db) : db) + ' dB'));
    });
    pick.value = '-10';
    start = T.el('div', {class: 'pl-start'},
      T.el('p', {id: 'pl-main-off'}, d.main.label + ' is at \u2212\u221e: from there, the volunteer can\'t bring it up.'),
      T.el('label', {for: 'pl-main-start'}, 'Where their Louder and Quieter start'), pick);
  }
  var announce = d.announce ? check2('pl-announce', 'Announce', false, false, d.announce + ' up, the music down, and back') : null;
  var channels = (d.channels || []).map(function (c, i) {
    return check2('pl-ch' + i, c.label + (c.who ? ' [' + c.who + ']' : ''), false, false, null);
  });
  var mics = (d.channels || []).filter(function (c) { return c.mic; }).length;
  var body = [
    T.el('p', {id: 'pl-locks'}, 'They get a page on their phone with big buttons. ' + (d.rack_locks
      ? 'The rack locks: nothing else can be changed.'
      : 'The rack stays open: this Tovanel can\'t lock it, so other pages and apps can still change the console.')),
    T.el('label', {for: 'pl-name'}, 'Their name'), name,
    contacts.contactPicker ? T.el('p', null, T.el('button', {type: 'button', class: 'small', onclick: function () {
      contacts.contactPicker('Pick from People', function (c) {
        name.value = c.name;
        phone.value = contacts.phoneShown(c.phone);
      });
    }}, 'Pick from People')) : null,
    T.el('label', {for: 'pl-phone'}, 'Mobile (optional)'), phone,
    T.el('p', {class: 'hint', id: 'pl-phone-hint'}, 'Optional: text them the link'),
    T.el('label', {for: 'pl-notify'}, 'Who they call for help'), notify,
    T.el('p', {class: 'hint'}, 'Call the band and Feedback! show on this person\'s own mix page.'),
    T.el('fieldset', null, T.el('legend', null, 'What they can do'), cues, main, start, announce),
    T.el('fieldset', null, T.el('legend', null, 'Channels they can turn up, down or mute (up to 8)'),
      channels.length ? holding('div', {class: 'pl-list'}, channels)
        : T.el('p', null, 'No named channels yet: name them on the console to hand them over.')),
    T.el('p', {class: 'hint'}, 'Always there: Feedback! (the mains down 6 dB)' +
      (mics ? ' and Mute all mics (' + mics + ' mics, under a cover)' : '') + '.')
  ];
  openDialog('Hand off the show', body, [['Hand off', function () {
    var req = {volunteer: name.value, phone: phone.value, notify: notify.value,
      cues: T.$('pl-cues').checked, main: T.$('pl-main').checked, base: origin(),
      channels: (d.channels || []).filter(function (c, i) { return T.$('pl-ch' + i).checked; })
        .map(function (c) { return c.path; })};
    if (d.announce) req.announce = T.$('pl-announce').checked;
    if (start && req.main) req.main_start = Number(T.$('pl-main-start').value);
    T.api('POST', '/api/handoff', req).then(function (res) {
      if (!res.ok) { status('Couldn\'t hand off: ' + res.error, true); return; }
      // The answer says the rack as the hand-off left it: a lock whose save
      // failed leaves it as it was, locked already or open with why.
      var a = res.data;
      var locked = a.locked ? ': the rack is locked' : '';
      // A rack left open is said whatever the text did: nobody may count on a lock that didn't happen.
      if (a.lock_error) locked = ', but the rack isn\'t locked: ' + a.lock_error;
      var open = a.lock_error ? '. Handed off' + locked : '';
      if (a.text_error) status('Couldn\'t text the link: ' + a.text_error + open, true);
      else if (a.receipt && a.texting_live === false) {
        status('Handed off' + locked + '. The text went to Tovanel\'s outbox, not to ' + a.link.name +
          '\'s phone: texting isn\'t live yet. Show them this QR code, or copy the link.', !!a.lock_error);
      } else if (a.receipt) status('Texted ' + a.link.name + ' the link' + open, !!a.lock_error);
      else status('Handed off' + locked, !!a.lock_error);
      closeDialog();
      linkDialog(a.link, rackSaid(a));
      load();
    });
  }]]);
  name.focus();
}

// ---- The block ----

function draw(d) {
  var box = T.$('pl-block');
  box.textContent = '';
  var w = words();
  if (d.active) {
    var l = d.active;
    T.setText('pl-title', 'Handed off');
    box.appendChild(T.el('p', null, l.name + ' is on sound until ' + hm(l.expires)));
    box.appendChild(T.el('div', {class: 'pl-buttons'},
      T.el('button', {type: 'button', onclick: function () { linkDialog(l); }}, 'Link and QR code'),
      T.el('button', {type: 'button', class: 'small', onclick: function () { window.open(sheetURL(l), '_blank'); }}, 'Cheat sheet'),
      T.el('button', {type: 'button', class: 'danger', onclick: takeBack}, 'Take back')));
    box.appendChild(T.el('p', {class: 'hint'}, 'Taking back ends their link at once. Then you choose what to keep.'));
    var entries = (d.entries || []).slice(0, 8);
    if (entries.length) {
      box.appendChild(holding('ul', {class: 'pl-entries'}, entries.map(function (e) {
        return T.el('li', null, hm(e.time) + ' ' + plain(e.reason));
      })));
    } else {
      box.appendChild(T.el('p', null, 'No changes from them yet.'));
    }
  } else {
    T.setText('pl-title', 'Hand off');
    box.appendChild(T.el('p', {class: 'hint'}, 'Hand off: one person runs the whole show. Give the mix: one person balances the music against the talking.'));
    box.appendChild(T.el('p', null, w.away + ' Give ' + w.a + ' a few big buttons on their phone. Everything else stays locked.'));
    box.appendChild(T.el('button', {type: 'button', onclick: handOffDialog}, 'Hand off\u2026'));
    if (d.last && (d.entries || []).length) {
      box.appendChild(T.el('h3', null, 'Last handoff'));
      box.appendChild(T.el('p', null, d.last.name + '\'s changes still in place: ' + d.entries.length));
      box.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () { undoOrKeep(d.last, d.entries); }},
        'Undo or keep\u2026'));
    }
  }
  var notices = d.notices || [];
  if (notices.length) {
    box.appendChild(holding('ul', {class: 'pl-notices'}, notices.map(function (n) {
      return T.el('li', null, hm(n.at || n.time) + ' ' + (n.text || ''));
    })));
  }
}

// ---- The reach status ----

function drawReach() {
  phoneCheck().then(function (c) {
    var box = T.$('pl-reach');
    box.textContent = '';
    var local = c.local || {};
    var say = !c.ok ? (c.error || 'Phones can\'t reach this computer yet.') : (local.warning || local.error || '');
    if (!say) return;
    // No cloud set up is no fault: the Phones from anywhere box beside it
    // says so, with its way on.
    if (!c.ok && !local.gate && c.reach && c.reach.state === 'no_key' && T.$('pr-reach')) return;
    if (c.ok) {
      box.appendChild(T.el('p', {class: 'chip', title: say}, 'No phone on this Wi-Fi has reached Tovanel yet. ',
        T.el('button', {type: 'button', class: 'small', onclick: function () {
          openDialog('Phones on this Wi-Fi', [T.el('p', null, say)]);
        }}, 'What to do')));
    } else if (local.gate) {
      box.appendChild(letIn(drawReach, 'h2'));
    } else {
      box.appendChild(T.el('p', {class: 'chip warn', title: say}, 'Phones can\'t reach this computer yet. ',
        T.el('a', {href: 'index.html#settings/cloud'}, 'Fix it in Settings')));
    }
  });
}

function load() {
  return T.api('GET', '/api/handoff').then(function (res) {
    if (!res.ok) { status('Hand off: ' + res.error, true); return; }
    last = res.data;
    // The hand-offs unread: nothing on the page can be trusted to be all there is.
    if (last.unread) status(last.unread, true);
    var key = JSON.stringify([last.unread, last.active, last.last, last.entries, last.notices, last.channels, last.cues]);
    if (key === shown || T.$('pl-dialog').open) return;
    shown = key;
    draw(last);
  });
}

function poll() {
  clearTimeout(timer);
  timer = setTimeout(function () {
    (document.visibilityState === 'visible' ? load() : Promise.resolve()).then(poll, poll);
  }, 3000);
}

// What the page's other blocks (mix.js, rooms.js) share.
export const handoffUI = {words: words, status: status, hm: hm, plain: plain, origin: origin, holding: holding,
  openDialog: openDialog, closeDialog: closeDialog, linkDialog: linkDialog, undoOrKeep: undoOrKeep,
  check: check2, last: function () { return last; }, reload: function () { shown = ''; return load(); }};

document.addEventListener('DOMContentLoaded', function () {
  drawReach();
  load().then(poll);
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible') { drawReach(); load(); }
  });
});
