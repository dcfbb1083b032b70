// The Go Live page: today's service as the server's clock sees it, the
// point due now with what Go would change, the next point, the rooms the
// service opened that are muted again, and the run with each step's
// summary and where the show stands. GO plays the next step, Back takes
// the one on now back, and Jump plays any step after asking with what it
// does; each answer is said with Undo, which takes the move back as one
// step, what it took back first included. The song's leads hand the lead to
// another singer; the Go panel's buttons each play their cue; the show log
// says when each cue came against the plan and how long it lasted. It
// draws each view the Go Live bar
// asks for, so the page and the bar never disagree. Every name comes from
// the plans or the console and goes into the page as text.
import * as T from '../kit/index.js';
import {barLines, moveWords, refresh, takingBack, undoMove, undoneWords} from './bar.js';
import {lasted, lateWords, logCounts} from './logwords.js';

// The edition's words; until it is known the page waits to draw, so a
// church never reads of a Set list page.
var words = null;
var shown = null;

function list(v) { return Array.isArray(v) ? v : []; }
function show(id, text) {
  var n = T.$(id);
  n.hidden = !text;
  T.setText(id, text || '');
}

function stateWords(v) {
  var st = v.state || {};
  if (st.finished) return 'finished';
  if (v.on_go) return 'running, on step ' + v.run.position + ' of ' + v.run.count;
  if (v.running) return 'running';
  return 'not started';
}

var panel = null;
var panelAsked = false;
var logCount = -1;

// Whether the last move went unanswered, the engine out of reach.
var unreached = false;
var LOG_HOW = /** @type {Record<string, string>} */ ({go: 'GO: ', back: 'Back to ', jump: 'Jump to '});

// was: the step on before the move, by name. A move that took a step back
// first (a Back, a jump to the step on now or before) says so, and its
// Undo puts that step back too, with the run and the show log.
function answered(res, was) {
  unreached = !res.ok && res.status === 0;
  if (!res.ok) {
    T.said('golive-said', res.error, true);
    return refresh();
  }
  var d = res.data || {};
  if (d.open_panel) openPanel();
  sayMove(d, moveWords(d, was));
  return refresh();
}

// A move with no answer (the engine gone while it was under way) may still
// have reached the console: the first view after the engine is back says
// where the run stands and, when a step's entry stands there, offers its
// Undo, in place of the error.
function sayUnreached(v) {
  unreached = false;
  var st = v.state || {};
  var now = v.run && v.run.current ? v.run.current.name : '';
  if (!now) {
    T.said('golive-said', '');
    return;
  }
  var log = list(st.log);
  var last = log[log.length - 1];
  var reason = last && last.entry === st.at_entry && LOG_HOW[last.how] ? LOG_HOW[last.how] + now : 'On now: ' + now;
  if (!st.at_entry) {
    T.said('golive-said', 'On now: ' + now);
    return;
  }
  sayMove({entry: {id: st.at_entry, reason: reason}, run: v.run, state: v.state}, {text: reason, move: reason, undo: true});
}

function sayMove(d, said) {
  T.said('golive-said', said.text, false, undefined, undefined, said.warning);
  if (said.undo && shown && shown.service) {
    var service = shown.service.id;
    var box = T.$('golive-said');
    box.appendChild(document.createTextNode(' '));
    box.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () {
      undoMove(service, d).then(function (u) {
        T.said('golive-said', undoneWords(u, said.move), !u.ok, undefined, undefined, u.ok && u.data && u.data.warning);
        refresh();
      });
    }}, 'Undo'));
  }
}

// A lead switch is said with the Undo of its own entry.
function switched(res) {
  if (!res.ok) {
    T.said('golive-said', res.error, true);
    return refresh();
  }
  var d = res.data || {};
  var now = (d.run && d.run.current && d.run.current.name) || 'the step';
  var text = d.entry ? d.entry.reason : 'Now on ' + now + ': nothing on the console changed';
  T.said('golive-said', text, false, d.entry, refresh, d.warning);
  return refresh();
}

// The move under way, null for none. A second press while one is under
// way (a double-click) is the same press: sent, it would be refused as
// another device's and its answer would replace this one's with its Undo.
/** @type {Promise<any> | null} */
var moving = null;

function move(how, to) {
  var v = shown;
  if (moving) return moving;
  if (!v || !v.service) return Promise.resolve();
  var was = (v.run && v.run.current && v.run.current.name) || '';
  holdMoves(true);
  moving = T.api('POST', 'api/golive/step', {service_id: v.service.id, do: how, to: to || '', at: (v.run && v.run.at) || ''})
    .then(function (res) {
      moving = null;
      holdMoves(false);
      return answered(res, was).then(function () { return res; });
    });
  return moving;
}

// GO and Back can't be pressed while a move is under way; after it, they
// are as the view drew them.
function holdMoves(on) {
  if (on) {
    T.$('golive-go').disabled = true;
    T.$('golive-back').disabled = true;
  } else if (shown) {
    drawGo(shown);
  }
}

function switchLead(l) {
  if (!shown || !shown.service) return;
  T.api('POST', 'api/golive/lead', {service_id: shown.service.id, path: l.path}).then(switched);
}

function drawLeads(v) {
  var box = T.$('golive-leads');
  var leads = list(v.run && v.run.leads);
  box.hidden = leads.length === 0;
  var text = leads.map(function (l) { return l.label + (l.on ? '*' : ''); }).join('\n');
  if (box.dataset.text === text) return;
  box.dataset.text = text;
  box.replaceChildren.apply(box, leads.map(function (l) {
    return T.el('button', {type: 'button', class: 'small' + (l.on ? '' : ' quiet'), 'aria-pressed': l.on ? 'true' : 'false',
      onclick: function () { if (!l.on) switchLead(l); }}, l.label);
  }));
}

// ---- The Go panel ----

function openPanel() {
  var box = T.$('golive-panel');
  if (box.hidden) return;
  box.scrollIntoView({block: 'nearest'});
  var first = box.querySelector('button');
  if (first) first.focus();
}

function press(b, lead) {
  if (!panel || !panel.service) return;
  var body = {service_id: panel.service.id, id: b.id};
  if (lead) body.lead = lead;
  T.api('POST', 'api/golive/press', body).then(function (res) {
    if (!res.ok) { T.said('golive-panel-said', res.error, true); return; }
    var d = res.data || {};
    var text = d.entry ? d.entry.reason : b.label + ': nothing on the console changed';
    T.said('golive-panel-said', text, false, d.entry, refresh, d.warning);
    refresh();
  });
}

var KINDS = [['speaker', 'A speaker'], ['song', 'A song'], ['band', 'The band'], ['shutdown', 'Shut down'], ['cue', 'A cue']];
var edits = 0;

function labelled(label, input) {
  edits += 1;
  input.id = 'golive-edit-' + edits;
  return T.el('div', {class: 'field'}, T.el('label', {for: input.id}, label), input);
}

function options(select, pairs, chosen) {
  pairs.forEach(function (p) {
    var o = T.el('option', {value: p[0]}, p[1]);
    if (chosen.indexOf(p[0]) >= 0) o.selected = true;
    select.appendChild(o);
  });
  return select;
}

// The panel's editor: each button's label, kind, channels to open, a
// song's lead and a macro; saved whole with the revision it was read at.
function editPanel() {
  if (!panel || !panel.service) return;
  var draft = JSON.parse(JSON.stringify(list(panel.service.panel)));
  var rev = panel.service.rev;
  var body = T.sheet('golive-panel-edit', 'Edit the Go panel', 'cue-dialog');
  var rows = T.el('div');
  var channels = list(panel.channels).map(function (c) { return [c.path, c.label]; });
  var vocals = list(panel.channels).filter(function (c) { return c.vocal; }).map(function (c) { return [c.path, c.label]; });
  var cues = [['', 'No macro']].concat(list(panel.cues).map(function (c) { return [c.id, c.name]; }));
  var add = T.el('button', {type: 'button', class: 'small'}, 'Add a button');
  function draw() {
    rows.replaceChildren();
    draft.forEach(function (b, k) {
      var name = T.el('input', {type: 'text', maxlength: 30, autocomplete: 'off', value: b.label || ''});
      name.addEventListener('input', function () { b.label = name.value; });
      var kind = options(T.el('select'), KINDS, [b.kind || 'cue']);
      kind.addEventListener('change', function () { b.kind = kind.value; draw(); });
      var open = options(T.el('select', {multiple: true, size: 4}), channels, list(b.unmute));
      open.addEventListener('change', function () {
        b.unmute = Array.prototype.filter.call(open.options, function (o) { return o.selected; }).map(function (o) { return o.value; });
      });
      var macro = options(T.el('select'), cues, list(b.macros).slice(0, 1));
      macro.addEventListener('change', function () { b.macros = macro.value ? [macro.value] : []; });
      var set = T.el('fieldset', {class: 'golive-edit-button'}, T.el('legend', null, 'Button ' + (k + 1)),
        labelled('Label', name), labelled('Kind', kind), labelled('Unmute', open), labelled('Macro', macro));
      if (b.kind === 'song') {
        var lead = options(T.el('select'), [['', 'No lead']].concat(vocals), [b.lead || '']);
        lead.addEventListener('change', function () { b.lead = lead.value; });
        set.appendChild(labelled('Lead', lead));
      }
      set.appendChild(T.el('button', {type: 'button', class: 'small quiet', onclick: function () {
        draft.splice(k, 1);
        draw();
      }}, 'Remove button ' + (k + 1)));
      rows.appendChild(set);
    });
    add.disabled = draft.length >= (panel.max || 8);
  }
  add.addEventListener('click', function () {
    draft.push({label: '', kind: 'speaker', unmute: []});
    draw();
  });
  var inTemplate = T.el('input', {type: 'checkbox'});
  var result = T.el('p', {class: 'result', role: 'status'});
  var save = T.el('button', {type: 'button'}, 'Save the panel');
  save.addEventListener('click', function () {
    result.textContent = 'Saving…';
    T.api('POST', 'api/golive/panel', {service_id: panel.service.id, rev: rev, buttons: draft, template: inTemplate.checked})
      .then(function (res) {
        if (res.status === 409 && res.data && res.data.current) {
          result.textContent = 'Couldn’t save the panel: ' + res.error + ' ';
          result.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () {
            loadPanel().then(editPanel);
          }}, 'Reload'));
          return;
        }
        if (!res.ok) { result.textContent = 'Couldn’t save the panel: ' + res.error; return; }
        rev = res.data.service.rev;
        result.textContent = 'Saved';
        loadPanel();
      });
  });
  draw();
  body.append(rows, T.el('p', {class: 'tools'}, add));
  if (panel.template) {
    body.appendChild(T.el('p', null, T.el('label', null, inTemplate, ' Also keep these buttons in the template ' + panel.template)));
  }
  body.append(T.el('p', {class: 'tools'}, save,
    T.el('button', {type: 'button', class: 'quiet', onclick: function () { T.closeSheet('golive-panel-edit'); }}, 'Close')),
  result);
}

function loadPanel() {
  return T.api('GET', 'api/golive/panel').then(function (res) {
    if (!res.ok || !res.data) return;
    panel = res.data;
    var buttons = list(panel.service && panel.service.panel);
    var box = T.$('golive-panel-buttons');
    var all = [];
    buttons.forEach(function (b) {
      all.push(T.el('button', {type: 'button', class: 'golive-panel-button ' + (b.kind || 'cue'),
        onclick: function () { press(b); }}, b.label));
      // A song's other leads, each its own press.
      if (b.kind === 'song') {
        list(b.leads).forEach(function (l) {
          all.push(T.el('button', {type: 'button', class: 'small quiet golive-panel-lead',
            onclick: function () { press(b, l.path); }}, b.label + ' with ' + l.label));
        });
      }
    });
    box.replaceChildren.apply(box, all);
    T.$('golive-panel').hidden = !panel.service;
  });
}

// ---- The show log ----

function logLine(row, last) {
  var at = new Date(row.at);
  var parts = [at.toLocaleTimeString([], {hour: '2-digit', minute: '2-digit', second: '2-digit'}), row.name];
  if (row.how === 'jump') parts.push('jumped');
  if (row.how === 'back') parts.push('back');
  if (row.how === 'undo') parts.push('back by Undo');
  if (row.who) parts.push(row.who);
  var late = lateWords(row.late_s);
  if (late) parts.push(late);
  parts.push(last ? 'now' : (row.lasted_s !== undefined ? 'lasted ' + lasted(row.lasted_s) : ''));
  return T.el('li', null, parts.filter(Boolean).join(' · '));
}

function loadLog() {
  return T.api('GET', 'api/golive/log').then(function (res) {
    if (!res.ok || !res.data) return;
    var r = res.data.report || {};
    var rows = list(r.rows);
    T.$('golive-log-box').hidden = !res.data.service;
    T.setText('golive-log-counts', logCounts(r));
    var ol = T.$('golive-log');
    ol.replaceChildren.apply(ol, rows.map(function (row, k) { return logLine(row, k === rows.length - 1); }));
  });
}

function jump(s) {
  var back = shown && shown.run && shown.run.current && shown.run.current.index >= s.index;
  T.ask('golive-jump', 'Jump to ' + s.name + '?', [s.summary || 'nothing changes'], 'Jump', {
    intro: 'This plays the step out of turn' +
      (back ? ', after taking back ' + (takingBack(shown, s.id) || 'the step on now') + ':' : ':'),
  }).then(function (yes) { if (yes) move('jump', s.id); });
}

function stepItem(s, v) {
  var run = v.run || {};
  var here = run.current && run.current.index === s.index;
  var when = s.kind === 'anchor' ? (s.time ? s.time + ' ' : '') : '';
  return T.el('li', {class: 'golive-step ' + s.kind + (here ? ' current' : '') + (s.done ? ' done' : ''),
    'aria-current': here ? 'step' : null},
  T.el('span', {class: 'golive-step-name'}, when + s.name),
  s.group ? T.el('span', {class: 'golive-step-group'}, ' · ' + s.group) : null,
  s.done ? T.el('span', {class: 'golive-step-done'}, ' · done') : null,
  T.el('span', {class: 'golive-step-summary'}, s.summary),
  T.el('button', {type: 'button', class: 'small quiet golive-jump', 'aria-label': 'Jump to ' + s.name,
    onclick: function () { jump(s); }}, 'Jump'));
}

function drawGo(v) {
  var run = v.run || {};
  var box = T.$('golive-go-bar');
  box.hidden = !v.service || !run.count;
  if (box.hidden) return;
  T.setText('golive-on', run.current ? 'On now: ' + run.current.name + ' (' + run.position + ' of ' + run.count + ')'
    : 'Not on a step yet.');
  var go = T.$('golive-go');
  go.textContent = run.next ? 'GO: ' + run.next.name : 'GO';
  go.disabled = !run.next || moving !== null;
  T.$('golive-back').disabled = !run.prev || moving !== null;
}

function draw(v) {
  if (!v) return;
  shown = v;
  if (!words) return;
  if (!v.enabled) {
    show('golive-service', 'Go Live needs the service plans, kept next to the undo history.');
    return;
  }
  var lines = barLines(v);
  var byKey = {};
  lines.forEach(function (l) { byKey[l.key] = l.text; });
  if (!v.service) {
    show('golive-service', 'There\'s no ' + words.noun + ' planned for today: plan one on the ' + words.page + ' page.');
    show('golive-upcoming', byKey.upcoming || '');
    show('golive-due', '');
    show('golive-next', '');
    show('golive-rooms', '');
    T.$('golive-run').hidden = true;
    T.$('golive-go-bar').hidden = true;
    return;
  }
  if (unreached) sayUnreached(v);
  drawGo(v);
  drawLeads(v);
  // Read once there is a service, and again until the console's first full
  // read lets it answer.
  if (!panel && !panelAsked) {
    panelAsked = true;
    loadPanel().then(function () { panelAsked = false; });
  }
  var count = (v.run && v.run.log) || 0;
  if (count !== logCount) {
    logCount = count;
    loadLog();
  }
  show('golive-service', v.service.title + ', ' + T.dayWords(v.service.date) + ': ' + stateWords(v) + '.');
  show('golive-upcoming', '');
  show('golive-due', byKey.due || '');
  show('golive-next', v.next ? 'Next time point: ' + v.next.name + ' at ' + v.next.time : '');
  show('golive-rooms', [byKey.console, byKey.rooms].filter(Boolean).join(' '));
  var steps = list(v.run && v.run.steps).map(function (s) { return stepItem(s, v); });
  var ol = T.$('golive-steps');
  var text = steps.map(function (li) { return li.textContent + (li.getAttribute('aria-current') || ''); }).join('\n');
  if (ol.dataset.text !== text) {
    ol.replaceChildren.apply(ol, steps);
    ol.dataset.text = text;
  }
  T.$('golive-run').hidden = steps.length === 0;
}

T.$('golive-panel-edit-open').addEventListener('click', editPanel);
T.$('golive-go').addEventListener('click', function () { move('go'); });
T.$('golive-back').addEventListener('click', function () { move('back'); });
document.addEventListener('golive', function (e) { draw(/** @type {CustomEvent} */ (e).detail); });
T.api('GET', 'api/edition').then(function (res) {
  var id = res.ok && res.data ? res.data.edition : 'standard';
  words = {noun: T.planningWords(id).noun, page: id === 'church' ? 'Service' : 'Set list'};
  T.setText('today-title', id === 'church' ? 'Today\'s service' : 'Today\'s show');
  if (shown) draw(shown);
});
