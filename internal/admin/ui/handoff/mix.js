// The Phones page's volunteer-mix block: the music, the talking and the
// master of one mix, stepped from here or handed to a volunteer's phone.
// Reads GET /api/groups (with mix when one other than the house is chosen)
// beside the hand-off block's reads, posts POST /api/groups/step,
// /api/groups/setup, /api/handoff/mix and /api/handoff/revoke, and undoes the
// group-bus set-up through POST /api/changes/undo. Names, labels and
// reasons are people's text: they go into the page as text only.
import * as T from '../kit/index.js';
import * as handoffMod from './handoff.js';

// The view is read again on a timer: an answer to a read begun before
// the one shown is let go.
var reads = T.redraws();

var U = null;      // the hand-off block's shared helpers
var mix = '';      // the chosen mix; '' is the house
var view = null;   // the last answer drawn
var shown = '';
var timer = null;

function fixed1(v) { return (Math.round(Number(v || 0) * 10) / 10).toFixed(1); }
function signedDB(v) {
  var r = Math.round(Number(v || 0));
  return (r > 0 ? ' +' : ' \u2212') + Math.abs(r) + ' dB';
}
function mixLabel() { return (view && view.groups && view.groups.mix_label) || 'the house'; }

// What a group holds: its named parts' people words, then its unnamed
// channels, at most four names.
function holds(g) {
  var names = [];
  var unnamed = 0;
  (g.parts || []).forEach(function (p) {
    if (p.people) names.push(p.people); else unnamed++;
  });
  var shownNames = names.slice(0, 4);
  var out = shownNames.join(', ');
  if (names.length > 4) out += ' and ' + (names.length - 4) + ' more';
  if (unnamed) out += (out ? ', ' : '') + unnamed + ' unnamed channel' + (unnamed > 1 ? 's' : '');
  return out;
}

function step(group, dir) {
  T.api('POST', '/api/groups/step', {mix: mix, group: group, dir: dir, carve: true}).then(function (res) {
    if (!res.ok) U.status(res.error, true); else U.status(res.data.said);
    load();
  });
}

// Every row has the same two words on its buttons: a button's name
// starts with what it shows (as speech input says it) and ends with its
// row's label.
function stepRow(label, what, less, more, group, stepDB) {
  var button = function (word, dir) {
    var shows = word + ' ' + stepDB + ' dB';
    return T.el('button', {type: 'button', class: 'small', 'aria-label': shows + ', ' + label,
      onclick: function () { step(group, dir); }}, shows);
  };
  return T.el('div', {class: 'vm-row'},
    T.el('h3', null, label), T.el('p', {class: 'hint'}, what),
    T.el('div', {class: 'pl-buttons'}, button(less, -1), button(more, 1)));
}

// ---- The group-bus set-up ----

// The volunteers whose links a set-up leaves moving the old levels.
function breaksWords(names) {
  var one = names.length === 1;
  return (one ? names[0] + '\'s link stops' : names.join(', ') + '\'s links stop') + ' moving the mix once the group buses are set up: share ' +
    (one ? 'it' : 'them') + ' again after, with Share again below.';
}

function setUpDialog(plan) {
  var worst = Number(plan.worst_db || 0);
  var body = [
    T.el('p', {class: 'vm-verdict'}, worst < 0.05 ? 'No level changes anywhere' : 'The largest change is ' + fixed1(worst) + ' dB'),
    T.el('p', null, (plan.checked || 0) + ' levels checked (every channel at every mix), largest ' + fixed1(worst) + ' dB.'),
    U.holding('ul', null, (plan.mixes || []).map(function (m) { return T.el('li', null, m.label + ': ' + m.words); })),
    T.el('p', null, 'Tovanel puts ' + (plan.words || []).join(' and ') + '.'),
    U.holding('ul', null, (plan.lines || []).map(function (l) { return T.el('li', null, l); }))];
  if ((plan.breaks || []).length) body.push(T.el('p', null, breaksWords(plan.breaks)));
  var rows = plan.levels || [];
  var table = T.el('table', null, T.el('caption', null, 'The level each channel reaches each mix, before and after. They\'re the same: only the path changes.'),
    T.el('thead', null, T.el('tr', null, T.el('th', {scope: 'col'}, 'Channel, in the mix'), T.el('th', {scope: 'col'}, 'Before'),
      T.el('th', {scope: 'col'}, 'After'), T.el('th', {scope: 'col'}, 'Change'))),
    U.holding('tbody', null, rows.map(function (r) {
      var d = r.delta_db;
      return T.el('tr', null, T.el('td', null, r.what), T.el('td', null, r.before), T.el('td', null, r.after),
        T.el('td', null, !d || Math.abs(d) < 0.05 ? 'No change' : (d > 0 ? '+' : '\u2212') + fixed1(Math.abs(d)) + ' dB'));
    })));
  body.push(T.el('details', null, T.el('summary', null, 'The order it goes in, so nothing jumps'),
    U.holding('ol', null, (plan.order || []).map(function (o) { return T.el('li', null, o); })),
    plan.note ? T.el('p', null, plan.note) : null,
    T.el('details', null, T.el('summary', null, 'Show every channel (' + rows.length + ')'), T.el('div', {class: 'vm-table'}, table))));
  U.openDialog('Set up the group buses', body, [['Set up', function () {
    T.applyPlan('/api/groups/setup', {mix: mix}, plan.token).then(function (res) {
      U.closeDialog();
      if (!res.ok) U.status('Couldn\'t set them up: ' + res.error, true);
      else {
        var left = res.data.out_of_date || [];
        U.status('Set up: ' + ((res.data.plan || plan).words || []).join(' and ') + '. Undo takes it back.' +
          (left.length ? ' Share again for ' + left.join(', ') + ': ' + (left.length === 1 ? 'their link moves' : 'their links move') + ' the old levels.' : ''));
      }
      load();
    });
  }]]);
}

function undoSetUp(entry) {
  T.undoChange(entry).then(function (res) {
    if (!res.ok) U.status('Couldn\'t undo: ' + res.error, true);
    else U.status('The group buses are undone: every channel is back on its own levels');
    load();
  });
}

// ---- The links ----

function texted(a, name, again) {
  if (a.texting_setup) U.status('Not texted: texting isn\'t set up yet. Show ' + name + ' this QR code, or copy the link.');
  else if (a.text_error) U.status((again ? 'Couldn\'t text the new link: ' : 'Couldn\'t text the link: ') + a.text_error, true);
  else if (a.receipt && a.texting_live === false) {
    U.status('The text for ' + name + ' went to Tovanel\'s outbox, not to their phone: texting isn\'t live yet. ' +
      'Show ' + name + ' this QR code, or copy the link.');
  } else if (a.receipt) U.status('Texted ' + name + (again ? ' the new link' : ' the link'));
}

function shareAgain(l) {
  T.api('POST', '/api/handoff/mix', {replace: l.token, base: U.origin()}).then(function (res) {
    if (!res.ok) { U.status('Couldn\'t share it again: ' + res.error, true); load(); return; }
    var a = res.data;
    texted(a, l.name, true);
    U.linkDialog(a.link);
    // The old link stops only once the new one has been shown.
    if (a.old_token) T.api('POST', '/api/handoff/revoke', {token: a.old_token}).then(function () { load(); });
    else load();
  });
}

function takeBack(l) {
  T.api('POST', '/api/handoff/revoke', {token: l.token}).then(function (res) {
    if (!res.ok) { U.status('Couldn\'t take it back: ' + res.error, true); load(); return; }
    U.status('Taken back from ' + l.name + ': their link has stopped');
    if ((l.entries || []).length) U.undoOrKeep(l, l.entries);
    load();
  });
}

function linkRow(l) {
  // Made before the groups were buses, or before they got buses of their
  // own: its taps are refused until it is shared again.
  if (l.retired || l.out_of_date) {
    return T.el('li', {class: 'vm-link'}, T.el('p', null, l.name + '\'s link is out of date: it can\'t move the mix any more.'),
      T.el('button', {type: 'button', class: 'small', onclick: function () { shareAgain(l); }}, 'Share again'));
  }
  var chips = (l.groups || []).map(function (g) { return {label: g.label, offset: g.offset_db}; });
  if (l.master) chips.push({label: 'Master', offset: l.master.offset_db});
  var li = T.el('li', {class: 'vm-link'},
    T.el('p', null, T.el('strong', null, l.name + (l.mix_path && l.mix_path !== '/main/1' && l.mix ? ' (' + l.mix + ')' : ''))),
    U.holding('p', {class: 'vm-chips'}, chips.map(function (c) {
      var r = Math.round(Number(c.offset || 0));
      return T.el('span', {class: 'chip'}, r === 0 ? c.label + ' as set' : c.label + signedDB(c.offset));
    })));
  if (l.dip_db) li.appendChild(T.el('p', {class: 'hint'}, 'Room made: ' + Math.round(Math.abs(l.dip_db)) + ' dB dip'));
  var e = (l.entries || [])[0];
  li.appendChild(T.el('p', {class: 'hint'}, e ? 'Last: ' + U.plain(e.reason) + ', ' + U.hm(e.time) : 'No changes from them yet.'));
  li.appendChild(T.el('div', {class: 'pl-buttons'},
    T.el('button', {type: 'button', class: 'small', onclick: function () { U.linkDialog(l); }}, 'Link'),
    T.el('button', {type: 'button', class: 'small danger', onclick: function () { takeBack(l); }}, 'Take back\u2026')));
  return li;
}

// ---- Giving the mix ----

function giveDialog(forMix) {
  var w = U.words();
  var v = view.groups || {};
  var groups = v.groups || [];
  var name = T.el('input', {type: 'text', id: 'vm-name', maxlength: '40', autocomplete: 'off'});
  var phone = T.el('input', {type: 'tel', id: 'vm-phone', autocomplete: 'off'});
  var picker = T.el('select', {id: 'vm-mix'});
  (v.mixes || []).forEach(function (m) { picker.appendChild(T.el('option', {value: m.path}, m.label)); });
  picker.value = forMix || v.mix || '/main/1';
  var boxes = groups.map(function (g, i) { return U.check('vm-g' + i, g.label, true, false, holds(g)); });
  var parts = [];
  var inside = groups.map(function (g, gi) {
    var named = (g.parts || []).filter(function (p) { return p.people; });
    if (named.length < 2) return null;
    return T.el('fieldset', null, T.el('legend', null, 'Inside ' + g.label.toLowerCase()),
      U.holding('div', {class: 'pl-list'}, named.map(function (p, pi) {
        var id = 'vm-p' + gi + '-' + pi;
        parts.push({id: id, path: p.path});
        return U.check(id, p.people, !p.kind, false, null);
      })));
  });
  var music = groups.filter(function (g) { return g.key === 'music'; })[0];
  var canCarve = !!(music && music.lever && music.lever.kind === 'bus' && music.lever.only);
  var body = [
    T.el('p', null, 'They get the groups on their phone, each with Less and More. Every tap keeps the balance inside the group, changes only the mix you choose, stays within 6 dB of where it is now, and can be undone.'),
    T.el('label', {for: 'vm-name'}, 'Their name'), name,
    T.el('label', {for: 'vm-phone'}, 'Mobile (optional)'), phone,
    T.el('label', {for: 'vm-mix'}, 'Which mix they\'ll control'), picker,
    T.el('fieldset', null, T.el('legend', null, 'What they can move'),
      groups.length ? null : T.el('p', null, v.follows || 'No music or talking found yet: give each source its type on the Sources page. They can still have the master.'),
      U.holding('div', {class: 'pl-list'}, boxes),
      U.check('vm-master', 'Master', true, false, 'everything together, 2 dB a tap'),
      U.check('vm-parts', 'More or less of one part inside each group', true, false, 'more keys, less guitar: its level into the group, never its fader'))]
    .concat(inside);
  if (groups.length >= 2) {
    body.push(U.check('vm-carve', 'Make room for the voices at the top', canCarve, !canCarve,
      'a gentle EQ dip on the music\'s group bus, so the in-ears and the livestream never hear it'));
    if (!canCarve) body.push(T.el('p', {class: 'hint'}, 'Making room needs the music\'s group bus: set up the group buses first.'));
  }
  U.openDialog('Give ' + w.a + ' the mix', body, [['Make the link', function () {
    var keys = groups.filter(function (g, i) { return T.$('vm-g' + i).checked; }).map(function (g) { return g.key; });
    if (T.$('vm-master').checked) keys.push('master');
    var req = {name: name.value, phone: phone.value, mix: picker.value, groups: keys, parts: T.$('vm-parts').checked,
      members: parts.filter(function (p) { return T.$(p.id).checked; }).map(function (p) { return p.path; }), base: U.origin()};
    if (groups.length >= 2) req.carve = T.$('vm-carve').checked;
    T.api('POST', '/api/handoff/mix', req).then(function (res) {
      if (!res.ok) { U.status('Couldn\'t make it: ' + res.error, true); return; }
      U.closeDialog();
      texted(res.data, res.data.link.name, false);
      U.linkDialog(res.data.link);
      load();
    });
  }]]);
  name.focus();
}

// ---- The block ----

function draw() {
  var box = T.$('vm-block');
  box.textContent = '';
  var w = U.words();
  T.setText('vm-title', w.mixes);
  var v = view.groups || {};
  var groups = v.groups || [];
  if ((v.mixes || []).length >= 2) {
    var pick = T.el('select', {id: 'vm-which'});
    v.mixes.forEach(function (m) { pick.appendChild(T.el('option', {value: m.path}, m.label)); });
    pick.value = mix || '/main/1';
    pick.addEventListener('change', function () { mix = pick.value === '/main/1' ? '' : pick.value; shown = ''; load(); });
    box.appendChild(T.el('label', {for: 'vm-which'}, 'Which mix'));
    box.appendChild(pick);
  }
  if (!groups.length) {
    if (v.follows) {
      box.appendChild(T.el('p', null, v.follows + ' Give ' + w.a + ' the house\'s mix instead, or send the music and the talking to ' + mixLabel() + ' on their own.'));
    } else {
      box.appendChild(T.el('p', null, 'No music or talking found yet. Give each source its type (a talking mic, keys, a vocal) and they sort themselves. ',
        T.el('a', {href: 'sourcetypes.html'}, 'Sources')));
    }
  } else {
    var stepDB = view.step_db || 3;
    groups.forEach(function (g) {
      var row = stepRow(g.label, holds(g) + ' \u00b7 ' + g.words, 'Less', 'More', g.key, stepDB);
      (g.notes || []).forEach(function (n) { row.appendChild(T.el('p', {class: 'hint'}, n)); });
      box.appendChild(row);
    });
    box.appendChild(stepRow('Master', (v.master && v.master.label ? v.master.label : mixLabel()) + ', everything together',
      'Quieter', 'Louder', 'master', view.master_step_db || 2));
  }
  var own = groups.filter(function (g) { return g.lever && g.lever.kind === 'bus'; });
  if (own.length && view.set_up) {
    own.forEach(function (g) {
      box.appendChild(T.el('p', null, g.label + ': its own bus (bus ' + g.lever.num + ', ' + g.lever.label + ').'));
    });
    box.appendChild(T.el('p', {class: 'hint'}, 'Set up ' + U.hm(view.set_up.time) + ' ',
      T.el('button', {type: 'button', class: 'small', onclick: function () { undoSetUp(view.set_up); }}, 'Undo')));
  }
  var plan = v.setup;
  if (plan && (plan.changes || []).length) {
    box.appendChild(T.el('p', null, 'Set up the group buses: ' + (plan.words || []).join(' and ') + '.'));
    box.appendChild(T.el('p', {class: 'hint'}, 'Each group then has a bus of its own feeding ' + mixLabel() + ' alone, at the levels its channels had there. Taps on their phone change ' + mixLabel() + ' and nothing else: the livestream, the rooms and the in-ears keep their own levels. One undo, checked at every mix first.'));
    if ((plan.breaks || []).length) box.appendChild(T.el('p', {class: 'hint'}, breaksWords(plan.breaks)));
    box.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () { setUpDialog(plan); }}, 'Set up the group buses\u2026'));
  }
  if (plan) {
    (plan.blocked || []).forEach(function (b) {
      box.appendChild(T.el('p', {class: 'hint'}, b + ((plan.to_free || []).length ? ': ' + plan.to_free.join(', ') : '') + '.'));
    });
  }
  if ((v.left || []).length) {
    box.appendChild(T.el('p', {class: 'hint'}, 'In neither group (they ride the master): ' + v.left.join(', ') + '. To change that, change their type on the Sources page.'));
  }
  var links = view.links || [];
  if (links.length) box.appendChild(U.holding('ul', {class: 'vm-links'}, links.map(linkRow)));
  box.appendChild(T.el('button', {type: 'button', onclick: function () { giveDialog(mix); }}, 'Give ' + w.a + ' the mix\u2026'));
  box.appendChild(T.el('p', {class: 'hint'}, 'They scan a QR code and get the music, the talking and the master of ' + mixLabel() + ' on their phone, for this ' + w.plan + '. Mixes that take ' + mixLabel() + ' (an overflow room fed from it) follow it; a mix with its own sends never changes.'));
}

function load() {
  clearTimeout(timer);
  return reads.read(function () { return T.api('GET', '/api/groups' + (mix ? '?mix=' + encodeURIComponent(mix) : '')); }).then(function (res) {
    if (!res) return;
    var again = 3000;
    if (!res.ok) {
      // The console is still being read: the progress, and again soon.
      if (res.status === 503) { T.$('vm-block').textContent = res.error; again = 1500; }
    } else {
      view = res.data;
      var key = JSON.stringify(view);
      var editing = document.activeElement && document.activeElement.id === 'vm-which';
      if (key !== shown && !T.$('pl-dialog').open && !editing) {
        shown = key;
        draw();
      }
    }
    timer = setTimeout(function () {
      if (document.visibilityState === 'visible') load(); else timer = setTimeout(load, 3000);
    }, again);
  });
}

export const handoffMix = {give: function (forMix) { if (view) giveDialog(forMix); }, reload: function () { shown = ''; return load(); }};

document.addEventListener('DOMContentLoaded', function () {
  U = handoffMod.handoffUI;
  load();
});
