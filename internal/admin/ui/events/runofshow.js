// The Run of Show page of the events edition: the dated events, each with
// its people by role and its timed segments and what each does to the mics
// and the music; planned from a template, saved whole 700 ms after the
// last edit against the revision it was read at (a save after another
// device's puts theirs on screen), kept as an own template with the setup
// on stage, and printed; the day's cue report beside it. Names, titles and notes come from people: every
// one goes into the page as text.
import * as T from '../kit/index.js';
import {ev12, evDay, evHead, evIn, evMinutes, evSegmentInfo, evSegmentState, evActionText, evTemplateLine, evUpcoming} from './evcore.js';
import {lasted, lateWords} from '../golive/logwords.js';

var SAVE_MS = 700, POLL_MS = 15000, KEY = 'tov-event';
var KIND_WORDS = {'walk-in': 'Walk-in', qa: 'Q&A', announcement: 'PA announcement', 'walk-out': 'Walk-out'};

/** @type {any} */
var view = null;     // the last answer of GET /api/event shown
var shownText = '';  // that answer as text, to tell a new one from it
var reads = T.redraws(); // a poll's answer landing after a later read's is let go
/** @type {any} */
var ev = null;       // the event on screen, edited in place
var timer = 0;       // the save queued after the last edit
var dirty = false;   // edits not sent yet
var saving = null;   // the save under way
var paper = 'letter';
var people = [];     // the speech mics' people of the last live view, for Details

function list(v) { return Array.isArray(v) ? v : []; }
function copy(v) { return JSON.parse(JSON.stringify(v)); }
function locked() { return !!(view && view.locked); }
function events() { return list(view && view.view.events); }
function templates() { return list(view && view.view.templates); }
function nowMin() { return view ? evMinutes(String(view.now).slice(11, 16)) : 0; }
function said(text, bad) { T.said('ros-result', text, bad); }
function kindWord(k) { return KIND_WORDS[k] || k.charAt(0).toUpperCase() + k.slice(1); }
function sameName(a, b) { return a.trim().toLowerCase() === b.trim().toLowerCase(); }

function remembered() {
  try { return window.localStorage.getItem(KEY) || ''; } catch (e) { return ''; }
}
function remember(id) {
  try { window.localStorage.setItem(KEY, id); } catch (e) { /* storage off */ }
}

// Which event is shown: the one chosen last here, else the first from
// today on, else the last.
function chosen() {
  var all = events();
  var id = remembered();
  var e = all.filter(function (x) { return x.id === id; })[0] || evUpcoming(all, view.today) || all[all.length - 1];
  return e || null;
}

// Something is being edited: a poll leaves the page as it is.
function editing() {
  var main = T.$('main');
  return dirty || !!saving || !!document.querySelector('dialog[open]') ||
    (!!document.activeElement && document.activeElement !== document.body && main.contains(document.activeElement));
}

function load(force) {
  return reads.read(function () { return T.api('GET', '/api/event'); }).then(function (res) {
    if (!res) return;
    if (!res.ok) { T.notice(res.error); return; }
    var text = JSON.stringify(res.data);
    if (!force && view && (text === shownText || editing())) return;
    view = res.data;
    shownText = text;
    var e = chosen();
    ev = e ? copy(e) : null;
    draw();
  });
}

// ---- Saving ----

function edited() {
  dirty = true;
  clearTimeout(timer);
  timer = setTimeout(function () { timer = 0; saveNow(); }, SAVE_MS);
}

// Writes the pending save, if there is one; resolves once it is done.
function flush() {
  clearTimeout(timer);
  timer = 0;
  return saveNow();
}

// One save at a time: edits made while one is under way go with the next,
// on the revision the first one got, never as a second save on the old one.
function saveNow() {
  if (saving) return saving.then(function () { return saveNow(); });
  if (!ev || !dirty) return Promise.resolve();
  dirty = false;
  var sent = copy(ev);
  saving = T.api('POST', '/api/event', sent).then(function (res) {
    saving = null;
    if (res.status === 409 && res.data && res.data.current) {
      T.notice('It was changed on another device: here it is as it is now');
      clearTimeout(timer);
      timer = 0;
      dirty = false;
      ev = copy(res.data.current);
      keep(ev);
      draw();
      return;
    }
    if (!res.ok) {
      // Kept on screen and sent with the next edit.
      dirty = true;
      said('Not saved: ' + res.error, true);
      return;
    }
    var stored = res.data.event;
    if (dirty) {
      ev.rev = stored.rev;
      ev.updated = stored.updated;
      list(ev.segments).forEach(function (s, i) { if (!s.id && stored.segments[i]) s.id = stored.segments[i].id; });
    } else {
      // The fields on screen edit ev by place: the store puts segments in
      // time order, so a save that moved one draws them again.
      var moved = list(sent.segments).map(function (x) { return x.time; }).join() !==
        list(stored.segments).map(function (x) { return x.time; }).join();
      ev = copy(stored);
      if (moved) drawEvent();
    }
    keep(stored);
    drawHead();
  });
  return saving;
}

// The view as the engine now keeps the event.
function keep(e) {
  var all = events();
  var at = all.findIndex(function (x) { return x.id === e.id; });
  if (at >= 0) all[at] = copy(e);
  shownText = JSON.stringify(view);
}

// ---- Drawing ----

function draw() {
  T.$('ros-locked').hidden = !locked();
  drawChooser();
  T.$('ros-plan').hidden = !!ev;
  T.$('ros-event-card').hidden = !ev;
  T.$('ros-head').hidden = !ev;
  T.$('ros-report').hidden = !ev;
  T.$('ros-keep').hidden = !ev;
  T.$('ros-print').hidden = !ev;
  if (!ev) {
    T.$('ros-plan-form').textContent = '';
    T.$('ros-plan-form').appendChild(planForm('ros-plan-', function () {}));
  } else {
    drawHead();
    drawEvent();
    loadReport(ev.id);
  }
  drawOwn();
  Array.prototype.forEach.call(document.querySelectorAll('#main .edit, #ros-event-card input, #ros-event-card textarea, #ros-event-card select'),
    function (n) { n.disabled = locked(); });
}

function drawChooser() {
  var sel = T.$('ros-event');
  sel.textContent = '';
  events().forEach(function (e) {
    sel.appendChild(T.el('option', {value: e.id}, evDay(e.date) + ' · ' + (e.title || 'Untitled')));
  });
  sel.disabled = !events().length;
  if (ev) sel.value = ev.id;
}

// The template choices, a date and Plan it.
function planForm(prefix, done) {
  var own = templates().filter(function (t) { return t.own; });
  var built = templates().filter(function (t) { return !t.own; });
  var box = T.el('div');
  var first = true;
  function group(title, items, line) {
    if (!items.length) return;
    var id = prefix + (title === 'Your templates' ? 'own' : 'fresh');
    var ul = T.el('ul', {class: 'ros-choices'});
    items.forEach(function (t) {
      var radio = T.el('input', {type: 'radio', name: prefix + 'tpl', id: prefix + 'tpl-' + t.id, value: t.id, checked: first});
      first = false;
      ul.appendChild(T.el('li', null, radio, ' ',
        T.el('label', {for: radio.id}, T.el('strong', null, t.name), ' · ' + line(t))));
    });
    box.appendChild(T.el('fieldset', null, T.el('legend', {id: id}, title), ul));
  }
  group('Your templates', own, evTemplateLine);
  group('Start fresh', built, function (t) { return t.for || ''; });
  var date = T.el('input', {type: 'date', id: prefix + 'date', value: view.today, class: 'edit'});
  var go = T.el('button', {type: 'button', class: 'edit', id: prefix + 'go'}, 'Plan it');
  box.appendChild(T.el('div', {class: 'form'}, T.el('div', {class: 'field'}, T.el('label', {for: date.id}, 'Date'), date),
    T.el('div', {class: 'field'}, go)));
  go.addEventListener('click', function () {
    var pick = box.querySelector('input[type="radio"]:checked');
    plan(pick ? pick.value : '', date.value).then(function (ok) { if (ok) done(); });
  });
  return box;
}

function plan(template, date) {
  return flush().then(function () {
    return T.api('POST', '/api/event/new', {date: date, template: template});
  }).then(function (res) {
    if (!res.ok) { said('Couldn\u2019t plan it: ' + res.error, true); return false; }
    var e = res.data.event;
    remember(e.id);
    said((e.title || 'The event') + ': planned');
    return load(true).then(function () { offerSetup(e); return true; });
  });
}

// The setup the event's template goes with, when it isn't on stage.
function offerSetup(e) {
  var t = templates().filter(function (x) { return x.id === e.template; })[0];
  if (!t) return;
  var onStage = String(view.setup || '');
  if (t.own) {
    if (!t.setup_name || onStage === t.setup_name) return;
    T.ask('ros-use', 'Use ' + t.setup_name + '?', ['The setup this template was saved with goes on stage.'], 'Use it',
      {cancel: 'Not now'}).then(function (yes) {
      if (yes) useSetup('/api/event/template/setup', {id: t.id, event_id: e.id});
    });
    return;
  }
  var word = String(t.name || '').split(/\s+/)[0].toLowerCase();
  if (!t.setup || (word && onStage.toLowerCase().indexOf(word) === 0)) return;
  var people = [];
  list(e.segments).forEach(function (s) {
    list(s.actions).forEach(function (a) {
      if (a.kind !== 'mics-open' || !a.target) return;
      a.target.split(/,\s*/).forEach(function (p) { if (p && people.indexOf(p) < 0) people.push(p); });
    });
  });
  var lines = ['Its mics' + (people.length ? ' for ' + people.slice(0, 3).join(', ') : '') + ' go on stage.'];
  T.ask('ros-use', 'Use ' + t.name + '\u2019s setup?', lines, 'Use it', {cancel: 'Not now'}).then(function (yes) {
    if (yes) useSetup('/api/library/use', {id: t.setup});
  });
}

function useSetup(route, body) {
  T.api('POST', route, body).then(function (res) {
    if (!res.ok) { said('Not on stage: ' + res.error, true); return; }
    said(res.data.band + ' is on stage: next, plug in on the Patch Bay');
    T.$('ros-result').appendChild(T.el('a', {href: 'patchbay.html', class: 'button small'}, 'Patch Bay'));
    load(true);
  });
}

function drawHead() {
  var box = T.$('ros-head');
  box.textContent = '';
  if (!ev) return;
  if (ev.date !== view.today) {
    box.appendChild(T.el('h2', null, (ev.date > view.today ? 'Coming up' : 'Past event') + ': ' + evDay(ev.date)));
    return;
  }
  var segs = list(ev.segments), done = list(view.view.done[ev.id]), now = nowMin();
  var head = evHead(segs, done, now);
  /** @type {any} */
  var current = head.current;
  /** @type {any} */
  var next = head.next;
  box.appendChild(T.el('h2', null, current ? 'Now: ' + current.name : 'Before the first segment'));
  box.appendChild(T.el('p', null, next ? 'Next: ' + next.name + ' at ' + ev12(next.time) + ' (' + evIn(next.time, now) + ')'
    : 'That\u2019s the last segment.'));
  if (done.length) {
    var again = T.el('button', {type: 'button'}, 'Run it again');
    again.addEventListener('click', function () {
      T.ask('ros-reset', 'Run it again?', ['Every segment will ask again when its time comes: after a rehearsal, say.'],
        'Run it again').then(function (yes) {
        if (!yes) return;
        T.api('POST', '/api/event/reset', {id: ev.id}).then(function (res) {
          if (!res.ok) { said(res.error, true); return; }
          load(true);
        });
      });
    });
    box.appendChild(again);
  }
}

// ---- The cue report ----

function reportLine(row, last) {
  var at = new Date(row.at);
  var parts = [at.toLocaleTimeString([], {hour: '2-digit', minute: '2-digit', second: '2-digit'}), row.name];
  if (row.planned) parts.push('planned ' + ev12(row.planned));
  if (row.who) parts.push(row.who);
  var late = lateWords(row.late_s);
  if (late) parts.push(late);
  parts.push(last ? 'now' : (row.lasted_s !== undefined ? 'lasted ' + lasted(row.lasted_s) : ''));
  return T.el('li', null, parts.filter(Boolean).join(' · '));
}

// Only the answer for the event last asked about is shown.
var reportAsked = 0;
function loadReport(id) {
  var mine = ++reportAsked;
  return T.api('GET', '/api/event/log?event=' + encodeURIComponent(id)).then(function (res) {
    if (mine !== reportAsked) return;
    var ol = T.$('ros-report-rows');
    if (!res.ok || !res.data) { T.setText('ros-report-counts', res.error || 'Couldn\u2019t read the cue report'); ol.textContent = ''; return; }
    var r = res.data.report || {};
    var rows = list(r.rows);
    T.setText('ros-report-counts', !rows.length ? 'Nothing has run yet.' : rows.length + (rows.length === 1 ? ' cue' : ' cues') +
      (r.anchors ? ': ' + r.on_time + ' on time, ' + r.late + ' late, ' + r.early + ' early' : ''));
    ol.replaceChildren.apply(ol, rows.map(function (row, k) { return reportLine(row, k === rows.length - 1); }));
  });
}

function drawEvent() {
  fill('ros-field-title', ev.title);
  fill('ros-field-date', ev.date);
  fill('ros-field-notes', ev.notes);
  T.$('ros-setup').textContent = view.setup ? 'Setup on stage: ' + view.setup : 'No setup on stage yet';
  drawRoles();
  drawSegments();
}

function fill(id, value) {
  var n = T.$(id);
  if (n.value !== (value || '')) n.value = value || '';
}

function drawRoles() {
  var ul = T.$('ros-roles');
  ul.textContent = '';
  list(ev.roles).forEach(function (r, i) {
    var name = T.el('input', {type: 'text', id: 'ros-role-' + i, maxlength: 60, value: r.name || '', autocomplete: 'off'});
    name.addEventListener('input', function () { ev.roles[i].name = name.value; edited(); });
    var out = T.el('button', {type: 'button', class: 'quiet small', 'aria-label': 'Remove ' + r.role}, '×');
    out.addEventListener('click', function () { ev.roles.splice(i, 1); drawRoles(); edited(); });
    ul.appendChild(T.el('li', null, T.el('label', {for: name.id}, r.role), name, out));
  });
}

function drawSegments() {
  var ol = T.$('ros-segs');
  ol.textContent = '';
  var segs = list(ev.segments), done = list(view.view.done[ev.id]), today = ev.date === view.today;
  segs.forEach(function (s, i) {
    var st = today ? evSegmentState(segs, i, done, nowMin()) : 'later';
    var time = T.el('input', {type: 'time', id: 'ros-seg-time-' + i, value: s.time, 'aria-label': 'Time of ' + (s.name || 'the segment')});
    time.addEventListener('change', function () { ev.segments[i].time = time.value; edited(); });
    var name = T.el('input', {type: 'text', id: 'ros-seg-name-' + i, maxlength: 60, value: s.name, 'aria-label': 'Segment ' + (i + 1)});
    name.addEventListener('input', function () { ev.segments[i].name = name.value; edited(); });
    var kind = T.el('select', {id: 'ros-seg-kind-' + i, 'aria-label': 'Kind of ' + (s.name || 'the segment')});
    list(view.view.kinds).forEach(function (k) { kind.appendChild(T.el('option', {value: k}, kindWord(k))); });
    kind.value = s.kind;
    kind.addEventListener('change', function () { ev.segments[i].kind = kind.value; edited(); });
    var badges = T.el('ul', {class: 'ros-badges', 'aria-label': 'What it does'});
    var acts = list(s.actions);
    if (!acts.length) badges.appendChild(T.el('li', null, 'Nothing changes'));
    acts.forEach(function (a) { badges.appendChild(T.el('li', null, evActionText(a))); });
    var details = T.el('button', {type: 'button', class: 'small', 'aria-label': 'Details of ' + (s.name || 'the segment')}, 'Details');
    details.addEventListener('click', function () { openDetails(i); });
    var out = T.el('button', {type: 'button', class: 'quiet small', 'aria-label': 'Remove ' + (s.name || 'the segment')}, '×');
    out.addEventListener('click', function () { ev.segments.splice(i, 1); drawSegments(); edited(); });
    var go = T.el('button', {type: 'button', class: 'small go' + (st === 'now' || st === 'next' ? ' primary' : ''),
      'data-go': String(i), 'aria-label': (st === 'done' ? 'Again: ' : 'Go: ') + (s.name || 'the segment')},
    st === 'done' ? 'Again' : 'Go');
    go.addEventListener('click', function () { goSegment(i, false); });
    var info = evSegmentInfo(s);
    ol.appendChild(T.el('li', {'data-state': st},
      T.el('div', {class: 'ros-seg-row'}, T.el('span', {class: 'ros-light ' + st, role: 'img', 'aria-label': st}), time, name, kind,
        details, go, out),
      badges, info ? T.el('p', {class: 'hint'}, info) : null));
  });
  Array.prototype.forEach.call(ol.querySelectorAll('input, select, button'), function (n) { n.disabled = locked(); });
  // Go works in show mode too, but only on the day and for a segment that
  // does something.
  Array.prototype.forEach.call(ol.querySelectorAll('button[data-go]'), function (n) {
    n.disabled = !today || !list(segs[Number(n.getAttribute('data-go'))].actions).length;
  });
  T.$('ros-go-hint').hidden = today || !segs.length;
}

// ---- Go on a segment ----

var going = false;

// The plan asked first and shown; Go there sends it. A segment done already
// (Again) walks the run of show from the top once, then asks again.
function goSegment(i, again) {
  if (going) return;
  going = true;
  var done = function () { going = false; };
  flush().then(function () {
    var s = ev.segments[i];
    if (!s || !s.id) { done(); return; }
    var body = {event_id: ev.id, segment_id: s.id, rev: ev.rev};
    return T.api('POST', '/api/event/go', Object.assign({preview: true}, body)).then(function (pre) {
      if (!pre.ok) { failed(pre); done(); return; }
      var plan = pre.data.plan || {};
      var words = list(plan.words).join(', ');
      var ask = words ? words.charAt(0).toUpperCase() + words.slice(1) + '?' : 'Nothing on the console changes.';
      return T.ask('ros-go', s.name, [ask].concat(list(plan.lines), list(plan.notes)), 'Go').then(function (yes) {
        if (!yes) { done(); return; }
        return T.api('POST', '/api/event/go', body).then(function (res) {
          done();
          if (!res.ok && !again && /done already/.test(res.error || '')) {
            return T.api('POST', '/api/event/reset', {id: ev.id}).then(function (r) {
              if (!r.ok) { failed(r); return; }
              return load(true).then(function () { goSegment(i, true); });
            });
          }
          if (!res.ok) { failed(res); return; }
          var entry = res.data.entry;
          var n = entry ? list(entry.changes).length : 0;
          // Sent, not done, while the console hasn't answered for it: a
          // volunteer reading Done would take the room as changed.
          var what = s.name + (n ? ' (' + n + ' setting' + (n === 1 ? '' : 's') + ', one Undo)' : '');
          // Made, though the console didn't confirm it or it isn't in the
          // history yet: said beside it, not as a failure, and Done once
          // the console has answered for it.
          T.said('ros-result', (T.awaitsConsole(res.data.warning) ? 'Sent: ' : 'Done: ') + what, false, entry,
            function () { load(true); }, res.data.warning, 'Done: ' + what);
          return load(true);
        });
      });
    });
  }).catch(done);
}

function failed(res) {
  if (res.data && res.data.current) {
    T.notice('It was changed on another device: here it is as it is now');
    ev = copy(res.data.current);
    keep(ev);
    draw();
    return;
  }
  said('Couldn\u2019t do it: ' + res.error, true);
}

// ---- Details of a segment ----

var ACTION_TICKS = [['music-down', 'Lower the music'], ['music-up', 'Bring the music back'],
  ['automix-on', 'Panel auto-mix on'], ['automix-off', 'Panel auto-mix off'], ['mute-all', 'Mute every mic']];

function openDetails(i) {
  var s = ev.segments[i];
  var body = T.$('ros-details-body');
  body.textContent = '';
  T.$('ros-details-title').textContent = s.name || 'Details';
  function text(id, label, value, max) {
    var input = T.el('input', {type: 'text', id: id, maxlength: max, value: value || '', autocomplete: 'off'});
    return T.el('div', {class: 'field'}, T.el('label', {for: id}, label), input);
  }
  function tick(id, label, on) {
    return T.el('label', null, T.el('input', {type: 'checkbox', id: id, checked: on}), ' ' + label);
  }
  var acts = list(s.actions);
  function has(kind) { return acts.some(function (a) { return a.kind === kind; }); }
  var open = acts.filter(function (a) { return a.kind === 'mics-open'; })[0];
  // The names Go opens: a tick box for each speech mic's person, the rest
  // typed. A name of the run of show that no mic carries now stays typed.
  var names = open ? String(open.target || '').split(',').map(function (n) { return n.trim(); }).filter(Boolean) : [];
  var whom = people.slice();
  var typed = names.filter(function (n) { return !whom.some(function (p) { return sameName(p, n); }); });
  var personTicks = whom.map(function (p, k) {
    var box = tick('ros-d-person-' + k, p, names.some(function (n) { return sameName(n, p); }));
    box.querySelector('input').addEventListener('change', function (e) {
      if (/** @type {HTMLInputElement} */ (e.target).checked) T.$('ros-d-open').checked = true;
    });
    return box;
  });
  body.appendChild(T.el('fieldset', null, T.el('legend', null, 'On the printout'),
    text('ros-d-who', 'Who\u2019s on', s.who, 120), text('ros-d-cue', 'Music', s.cue, 120),
    text('ros-d-notes', 'A note for the emcee', s.notes, 300)));
  body.appendChild(T.el('fieldset', null, T.el('legend', null, 'What Go does'),
    T.el('p', {class: 'hint'}, 'When it\u2019s time, every screen asks first. Nothing happens until someone presses Go.'),
    tick('ros-d-close', 'Close every mic first', acts.some(function (a) { return a.kind === 'mics-close' && !a.target; })),
    tick('ros-d-open', 'Open mics', !!open),
    whom.length ? T.el('div', {class: 'ros-people', role: 'group', 'aria-label': 'Whose mics open'}, ...personTicks) : null,
    text('ros-d-names', 'Other names', typed.join(', '), 200),
    text('ros-d-label', 'What the question says (optional)', open ? open.label : '', 120),
    ...ACTION_TICKS.map(function (a) { return tick('ros-d-' + a[0], a[1], has(a[0])); })));
  var form = T.$('ros-details-form');
  form.onsubmit = function (e) {
    e.preventDefault();
    // The event on screen now: a save may have come back since it opened.
    s = ev.segments[i];
    s.who = T.$('ros-d-who').value.trim();
    s.cue = T.$('ros-d-cue').value.trim();
    s.notes = T.$('ros-d-notes').value.replace(/\s+/g, ' ').trim();
    var next = [];
    if (T.$('ros-d-close').checked) next.push({kind: 'mics-close'});
    var picked = whom.filter(function (p, k) { return T.$('ros-d-person-' + k).checked; });
    T.$('ros-d-names').value.split(',').map(function (n) { return n.trim(); }).filter(Boolean).forEach(function (n) {
      if (!picked.some(function (c) { return sameName(c, n); })) picked.push(n);
    });
    if (T.$('ros-d-open').checked && picked.length) {
      var a = {kind: 'mics-open', target: picked.join(', ')};
      var label = T.$('ros-d-label').value.trim();
      if (label) a.label = label;
      next.push(a);
    }
    ACTION_TICKS.forEach(function (t) { if (T.$('ros-d-' + t[0]).checked) next.push({kind: t[0]}); });
    s.actions = next;
    T.closeDialog('ros-details');
    drawSegments();
    edited();
  };
  T.$('ros-details-cancel').onclick = function () { T.closeDialog('ros-details'); };
  T.openDialog('ros-details', 'ros-d-who');
}

// ---- Own templates ----

function drawOwn() {
  var own = templates().filter(function (t) { return t.own; });
  T.$('ros-own').hidden = !own.length;
  var ul = T.$('ros-own-list');
  ul.textContent = '';
  own.forEach(function (t) {
    var rename = T.el('button', {type: 'button', class: 'small edit', 'aria-label': 'Rename ' + t.name}, 'Rename');
    var drop = T.el('button', {type: 'button', class: 'danger small edit', 'aria-label': 'Delete ' + t.name}, 'Delete');
    rename.addEventListener('click', function () {
      var name = T.el('input', {type: 'text', id: 'ros-rename-name', maxlength: 60, autocomplete: 'off', value: t.name});
      T.ask('ros-rename', 'Rename ' + t.name, [T.el('div', {class: 'field'}, T.el('label', {for: name.id}, 'New name'), name)],
        'Rename').then(function (yes) {
        if (!yes || name.value === t.name) return;
        T.api('POST', '/api/event/template/rename', {id: t.id, name: name.value}).then(function (res) {
          if (!res.ok) { said('Not renamed: ' + res.error, true); return; }
          said('Renamed: ' + res.data.template.name);
          load(true);
        });
      });
    });
    drop.addEventListener('click', function () {
      T.ask('ros-drop', 'Delete ' + t.name + '?', ['Events started from it stay as they are.'], 'Delete', {danger: true})
        .then(function (yes) {
          if (!yes) return;
          T.api('POST', '/api/event/template/delete', {id: t.id}).then(function (res) {
            if (!res.ok) { said('Not deleted: ' + res.error, true); return; }
            said('Deleted: ' + t.name);
            load(true);
          });
        });
    });
    ul.appendChild(T.el('li', null, T.el('strong', null, t.name), T.el('span', {class: 'hint'}, evTemplateLine(t)), rename, drop));
  });
}

function keepAsTemplate() {
  flush().then(function () {
    if (!ev) return;
    var from = templates().filter(function (t) { return t.own && t.id === ev.template; })[0];
    var guess = from ? from.name : String(ev.title || '').replace(/,\s*[A-Z][a-z]{2} \d{1,2}$/, '');
    var name = T.el('input', {type: 'text', id: 'ros-keep-name', maxlength: 60, autocomplete: 'off', value: guess});
    T.ask('ros-keep-ask', 'Save as template', ['Start another event from this one on a new date. It keeps the segments and times,' +
      ' the roles with their people, the notes and the setup on stage.',
    T.el('div', {class: 'field'}, T.el('label', {for: name.id}, 'Template name'), name)], 'Save').then(function (yes) {
      if (yes) sendTemplate(name.value, false);
    });
  });
}

function sendTemplate(name, replace) {
  T.api('POST', '/api/event/template/save', {event_id: ev.id, name: name, replace: replace}).then(function (res) {
    if (res.status === 409 && res.data && res.data.current) {
      T.ask('ros-replace', 'Replace ' + res.data.current.name + '?',
        ['There\u2019s a template with that name already. This event takes its place.'], 'Replace').then(function (yes) {
        if (yes) sendTemplate(name, true);
      });
      return;
    }
    if (!res.ok) { said('Not saved: ' + res.error, true); return; }
    said('Saved: ' + res.data.template.name + '. Start from it with New event');
    load(true);
  });
}

// ---- The page's buttons ----

function wire() {
  T.$('ros-event').addEventListener('change', function () {
    var id = T.$('ros-event').value;
    flush().then(function () {
      remember(id);
      var e = events().filter(function (x) { return x.id === id; })[0];
      ev = e ? copy(e) : null;
      draw();
    });
  });
  T.$('ros-field-title').addEventListener('input', function () { ev.title = T.$('ros-field-title').value; edited(); });
  T.$('ros-field-date').addEventListener('change', function () { ev.date = T.$('ros-field-date').value; edited(); });
  T.$('ros-field-notes').addEventListener('input', function () { ev.notes = T.$('ros-field-notes').value; edited(); });
  T.$('ros-add-role').addEventListener('click', function () {
    var role = T.el('input', {type: 'text', id: 'ros-role-new', maxlength: 40, autocomplete: 'off'});
    T.ask('ros-role-ask', 'Add a role', [T.el('div', {class: 'field'}, T.el('label', {for: role.id}, 'Role'), role)], 'Add')
      .then(function (yes) {
        if (!yes || !role.value.trim()) return;
        ev.roles = list(ev.roles).concat([{role: role.value.trim(), name: ''}]);
        drawRoles();
        edited();
      });
  });
  T.$('ros-add-seg').addEventListener('click', function () {
    var segs = list(ev.segments);
    var last = segs.length ? evMinutes(segs[segs.length - 1].time) : NaN;
    var at = isNaN(last) ? 18 * 60 : Math.min(last + 15, 23 * 60 + 59);
    var hh = Math.floor(at / 60), mm = at % 60;
    ev.segments = segs.concat([{id: '', time: (hh < 10 ? '0' : '') + hh + ':' + (mm < 10 ? '0' : '') + mm,
      name: 'PA announcement', kind: 'announcement', actions: []}]);
    drawSegments();
    edited();
  });
  T.$('ros-delete').addEventListener('click', function () {
    T.ask('ros-delete-ask', 'Delete this event?', ['Its run of show goes. The setup on stage stays.'], 'Delete', {danger: true})
      .then(function (yes) {
        if (!yes) return;
        clearTimeout(timer);
        timer = 0;
        dirty = false;
        T.api('POST', '/api/event/delete', {id: ev.id}).then(function (res) {
          if (!res.ok) { said(res.error, true); return; }
          said('Deleted: ' + (ev.title || ev.date));
          remember('');
          load(true);
        });
      });
  });
  T.$('ros-new').addEventListener('click', function () {
    flush().then(function () {
      var box = T.$('ros-new-form');
      box.textContent = '';
      box.appendChild(planForm('ros-new-', function () { T.closeDialog('ros-new-dlg'); }));
      T.openDialog('ros-new-dlg');
    });
  });
  T.$('ros-new-cancel').addEventListener('click', function () { T.closeDialog('ros-new-dlg'); });
  T.$('ros-keep').addEventListener('click', keepAsTemplate);
  T.$('ros-print').addEventListener('click', function () {
    flush().then(function () {
      T.$('ros-paper').value = paper;
      T.openDialog('ros-print-dlg', 'ros-paper');
    });
  });
  T.$('ros-print-cancel').addEventListener('click', function () { T.closeDialog('ros-print-dlg'); });
  T.$('ros-print-form').addEventListener('submit', function (e) {
    e.preventDefault();
    paper = T.$('ros-paper').value;
    T.closeDialog('ros-print-dlg');
    T.printPDF('/api/event/print', {id: ev.id, paper: paper}, 'run of show.pdf', 'Couldn\u2019t print',
      function () { said('Downloaded the run of show'); });
  });
}

// The speech mics' people, from the live view the prompt bar reads.
document.addEventListener('eventlive', function (e) {
  var v = /** @type {CustomEvent} */ (e).detail || {};
  var seen = [];
  list(v.speech).forEach(function (m) {
    var who = String(m.who || m.label || '').trim();
    if (who && !seen.some(function (p) { return sameName(p, who); })) seen.push(who);
  });
  people = seen;
});

if (T.$('ros-segs')) {
  wire();
  load(true);
  T.whileShown(load, POLL_MS);
}
