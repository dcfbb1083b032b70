// The Line check page: every input channel by channel with what to play,
// its gain and 48 V, marked heard or skipped as the crew goes
// (GET /api/stage/linecheck, POST mark and reset); auto gain switched on
// and off on this device, one input's gain set from the peak measured on
// the console's meters while it plays (/api/stage/meters/stream; typed in
// on a console without meters), and Undo all (/api/stage/linecheck/autogain
// and /gain); the soundcheck's
// problems, happy players and the show snapshot (/api/stage/soundcheck);
// one channel's treatment, its preset chosen by name from those of the
// channel's own source type (the line check's presets), previewed, applied
// and saved as a preset (/api/stage/treatment and /save); and the starting
// treatments previewed and applied (/api/stage/treatment/all).
import * as T from '../kit/index.js';

var autogain = {on: false, changes: []};
var settingGains = false;  // a press on this device, never remembered
var metersLive = false;    // the console's meters arrive: peaks are measured, not typed
var startPlan = null;

// How long a measure listens to the input: a phrase sung or played loud.
var MEASURE_MS = 4000;
// Below this nothing was played into the input.
var HEARD_DB = -60;
var measuring = null;  // {id, stream, timer} of the measure under way

function gainsWord(n) { return n === 1 ? 'gain' : 'gains'; }
function db(v) { return (Math.round(v * 10) / 10).toFixed(1); }

function state(it) {
  var bits = [];
  if (it.heard) bits.push('heard');
  if (it.skipped) bits.push('skipped');
  if (it.gain_set) bits.push('gain set');
  if (it.phantom && !it.phantom_on) bits.push('needs 48 V');
  if (!it.patched) bits.push('not patched');
  return bits.join(', ');
}

function itemRow(it) {
  var peak = T.el('input', {type: 'number', step: '0.1', min: '-60', max: '6', 'aria-label': 'Peak of ' + it.name,
    class: 'peak', placeholder: 'dBFS'});
  var gainCell = T.el('td', null, it.gain_db === undefined ? '—' : db(it.gain_db) + ' dB');
  var actions = T.el('td', {class: 'actions'},
    T.el('button', {type: 'button', class: 'quiet', 'aria-label': 'Heard ' + it.name,
      onclick: function () { mark(it, 'heard'); }}, 'Heard'),
    ' ',
    T.el('button', {type: 'button', class: 'quiet', 'aria-label': 'Skip ' + it.name,
      onclick: function () { mark(it, 'skipped'); }}, 'Skip'),
    ' ',
    T.el('button', {type: 'button', class: 'quiet', 'aria-label': 'Reset ' + it.name,
      onclick: function () { mark(it, 'reset'); }}, 'Reset'));
  if (settingGains && it.gain_path && metersLive && it.channel >= 1 && it.channel <= 40) {
    actions.appendChild(T.el('span', null, ' ',
      T.el('button', {type: 'button', 'aria-label': 'Measure ' + it.name,
        onclick: function () { measure(it); }}, measuring && measuring.id === it.id ? 'Listening…' : 'Measure')));
  } else if (settingGains && it.gain_path) {
    actions.appendChild(T.el('span', null, ' ', peak, ' ',
      T.el('button', {type: 'button', 'aria-label': 'Set gain of ' + it.name,
        onclick: function () { setGain(it, peak.value); }}, 'Set gain')));
  }
  return T.el('tr', {'data-id': it.id},
    T.el('td', null, String(it.channel)),
    T.el('td', null, it.name, T.el('span', {class: 'hint'}, ' ' + it.who + ' · ' + it.plug),
      it.mismatch ? T.el('p', {class: 'problems'}, it.mismatch) : null),
    T.el('td', null, it.hint),
    gainCell,
    T.el('td', {class: 'state'}, state(it)),
    actions);
}

function showAutoGain(a) {
  autogain = a;
  T.$('ag-switch').textContent = settingGains ? 'Stop setting gains' : 'Set gains for me';
  T.setText('ag-words', settingGains ? 'Setting each gain as it’s heard (peaks near −12 dBFS)' : 'Gains stay as they are');
  var n = a.changes.length;
  T.$('ag-changes').hidden = n === 0;
  T.setText('ag-count', n + ' ' + gainsWord(n) + ' changed');
}

// ---- One channel's treatment ----

var treatment = null;  // the plan shown, with the request that made it
var presets = {};      // channel path → {type, type_name, presets: [{id, name}]}

function fillChannels(items) {
  var select = T.$('ct-channel');
  var chosen = select.value;
  select.textContent = '';
  items.forEach(function (it) {
    var opt = T.el('option', {value: '/ch/' + it.channel}, 'Ch ' + it.channel + ' ' + it.name);
    if (opt.value === chosen) opt.selected = true;
    select.appendChild(opt);
  });
}

// The presets of the chosen channel's own source type, by name; the one
// chosen stays chosen while the channel has it (or want, once saved).
function fillPresets(want) {
  var select = T.$('ct-preset');
  var chosen = want || select.value;
  var own = presets[T.$('ct-channel').value];
  select.textContent = '';
  ((own && own.presets) || [{id: 'default', name: 'Default'}]).forEach(function (p) {
    select.appendChild(T.el('option', {value: p.id, selected: p.id === chosen}, p.name));
  });
}

// The plan is asked for with the type whose presets the page offered, so
// the preset chosen is one of that type's.
function treatmentRequest() {
  var own = presets[T.$('ct-channel').value];
  return {path: T.$('ct-channel').value, type: own ? own.type : '', preset: T.$('ct-preset').value || 'default',
    keep_narrow: T.$('ct-keep').checked};
}

function showTreatment(plan, req) {
  treatment = {plan: plan, req: req};
  T.setText('ct-words', plan.name + ': ' + plan.type_name + ', ' + plan.preset.name.toLowerCase() + ' (' +
    (plan.level_db === 0 ? 'about the same level' : 'about ' + (plan.level_db > 0 ? '+' : '−') + Math.abs(plan.level_db) + ' dB') + ')' +
    (plan.locked ? ' · locked: ' + plan.locked : ''));
  var lines = T.$('ct-lines');
  lines.textContent = '';
  plan.lines.forEach(function (l) { lines.appendChild(T.el('li', null, l)); });
  var warnings = T.$('ct-warnings');
  warnings.textContent = '';
  (plan.warnings || []).concat(plan.level_note ? [plan.level_note] : []).forEach(function (w) {
    warnings.appendChild(T.el('li', null, w));
  });
  T.$('ct-apply').hidden = plan.changes === 0;
  T.$('ct-plan').hidden = false;
}

// A made change's words in the box id, with what the console or the disk
// left unsure of it beside them (warning: it is made all the same).
function made(id, text, warning) {
  T.setText(id, text);
  var w = T.unsure(warning);
  if (w) T.$(id).appendChild(w);
}

function previewTreatment(ev) {
  ev.preventDefault();
  var req = treatmentRequest();
  T.api('POST', '/api/stage/treatment', req).then(function (res) {
    if (!res.ok) { T.setText('ct-result', res.error); return; }
    T.setText('ct-result', res.data.plan.changes === 0 ? 'The channel has this treatment already.' : '');
    showTreatment(res.data.plan, req);
  });
}

function applyTreatment(confirmed) {
  if (!treatment) return;
  var body = Object.assign({}, treatment.req, {confirmed: !!confirmed});
  T.applyPlan('/api/stage/treatment', body, treatment.plan.token).then(function (res) {
    if (res.locked) {
      T.notice('The rack is locked.', {label: 'Change it anyway', run: function () { T.notice(null); applyTreatment(true); }});
      return;
    }
    if (res.replan) { showTreatment(res.replan, treatment.req); T.setText('ct-result', res.error); return; }
    if (!res.ok) { T.setText('ct-result', res.error); return; }
    T.$('ct-plan').hidden = true;
    made('ct-result', res.data.entry ? 'Applied: ' + res.data.entry.reason : 'Nothing to change.', res.data.warning);
  });
}

function savePreset(ev) {
  ev.preventDefault();
  T.api('POST', '/api/stage/treatment/save', {path: T.$('ct-channel').value, type: '', name: T.$('ct-name').value,
    default: false}).then(function (res) {
    T.setText('ct-result', res.ok ? 'Saved as a ' + res.data.type.name + ' preset: ' + res.data.preset.name : res.error);
    // The new preset joins the choice, chosen.
    if (res.ok) load().then(function () { fillPresets(res.data.preset.id); });
  });
}

// Inputs the band has but no console channel carries yet are not "no
// inputs": the way on is the console's set-up.
function showOffConsole(lc) {
  var off = lc.off_console || 0;
  var box = T.$('lc-empty');
  box.textContent = '';
  box.hidden = lc.items.length > 0 && off === 0;
  if (off === 0) {
    box.textContent = 'No inputs in the band file yet.';
    return;
  }
  var inputs = off + ' input' + (off === 1 ? '' : 's');
  box.append(lc.items.length ? 'The band has ' + inputs + ' more that the console doesn\'t carry yet: '
    : 'The band has ' + inputs + ', but the console isn\'t set up for the band yet: ',
  T.el('a', {href: 'console.html'}, 'Set up the console'), ', then check them here.');
}

function show(lc, choices) {
  presets = choices || {};
  var body = T.$('lc-items');
  body.textContent = '';
  lc.items.forEach(function (it) { body.appendChild(itemRow(it)); });
  showOffConsole(lc);
  fillChannels(lc.items);
  fillPresets();
  T.setText('lc-count', lc.heard + ' of ' + lc.total + ' heard, ' + lc.gain_set + ' gains set');
  if (settingGains && !lc.autogain.on) settingGains = false;
  showAutoGain(lc.autogain);
}

function load() {
  return T.api('GET', '/api/stage/linecheck').then(function (res) {
    if (!res.ok) { T.failOrOffer(res, T.$('first-read')); return; }
    metersLive = !!res.data.meters;
    show(res.data.linecheck, res.data.presets);
  });
}

function stopMeasuring() {
  if (!measuring) return;
  clearTimeout(measuring.timer);
  measuring.stream.close();
  measuring = null;
}

// Listens to the input's channel on the console's meters while the player
// plays, then sets its gain from the loudest level it reached.
function measure(it) {
  stopMeasuring();
  var loudest = -Infinity;
  var stream = T.eventStream(T.apiPath('/api/stage/meters/stream?ch=' + it.channel));
  stream.addEventListener('meters', function (e) {
    var frame = JSON.parse(e.data);
    var v = frame.live && frame.ch ? frame.ch[String(it.channel)] : null;
    if (v && typeof v[0] === 'number') loudest = Math.max(loudest, v[0]);
  });
  measuring = {id: it.id, stream: stream, timer: setTimeout(function () {
    stopMeasuring();
    if (!(loudest > HEARD_DB)) {
      T.setText('lc-result', 'Nothing was heard on channel ' + it.channel + ' (' + it.name + '): play it, then Measure again.');
      load();
      return;
    }
    setGain(it, String(loudest));
  }, MEASURE_MS)};
  T.setText('lc-result', 'Listening to ' + it.name + ' on channel ' + it.channel + ': play it as loud as in the show…');
  load();
}

function mark(it, st) {
  T.api('POST', '/api/stage/linecheck/mark', {id: it.id, state: st}).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    load();
  });
}

function afterGain() {
  return T.api('GET', '/api/stage/linecheck/autogain').then(function (res) {
    if (res.ok && !res.data.autogain.on) settingGains = false;
    return load();
  });
}

function setGain(it, value) {
  var peak = Math.round(parseFloat(value) * 10) / 10;
  if (isNaN(peak)) { T.notice('Type the peak the input reached, in dBFS.'); return; }
  T.api('POST', '/api/stage/linecheck/gain', {id: it.id, peak_db: peak}).then(function (res) {
    if (res.ok) made('lc-result', res.data.result.message, res.data.warning);
    else T.setText('lc-result', res.error);
    afterGain();
  });
}

// The auto gain's questions, in the kit's dialog: its words, the list of
// gains, a last line, and the go-ahead in the danger style.
function askGains(title, text, items, foot, go) {
  var lines = [T.el('p', null, text)];
  if (items.length) lines.push(T.el('ul', null, ...items.map(function (t) { return T.el('li', null, t); })));
  if (foot) lines.push(T.el('p', null, foot));
  return T.ask('ag-ask', title, lines, go, {danger: true});
}

function askLive(data, send) {
  var n = (data.channels || []).length;
  askGains('Set gains during the service?', data.live + '. Changing a gain changes what the room, the stream and the in-ears hear. ' +
    (n ? 'It may change the gain of:' : 'Every input already has its gain set.'), data.channels || [],
  'Each change can be undone, and Undo all puts every one back.', n ? 'Set ' + n + ' ' + gainsWord(n) : 'Set gains')
    .then(function (yes) { if (yes) send(true); });
}

function startGains() {
  var send = function (confirm) {
    T.api('POST', '/api/stage/linecheck/autogain', {do: 'start', confirm: confirm, who: ''}).then(function (res) {
      if (res.status === 409 && res.data && res.data.live) { askLive(res.data, send); return; }
      if (!res.ok) { T.notice('Couldn’t start setting gains: ' + res.error); return; }
      settingGains = true;
      load();
    });
  };
  send(false);
}

function stopGains() {
  settingGains = false;
  stopMeasuring();
  return T.api('POST', '/api/stage/linecheck/autogain', {do: 'stop'}).then(function () { return load(); });
}

function undoAll() {
  var changes = autogain.changes.slice();
  stopGains().then(function () {
    var n = changes.length;
    var items = changes.map(function (c) {
      return 'Channel ' + c.channel + ', ' + c.name + ': ' + db(c.from_db) + ' → ' + db(c.to_db) + ' dB';
    });
    askGains('Put back ' + n + ' ' + gainsWord(n) + '?', 'Auto gain has stopped. Every gain goes back to what it was before Set gains for me:',
      items, '', 'Undo all').then(function (yes) {
      if (!yes) return;
      T.api('POST', '/api/stage/linecheck/autogain', {do: 'undo'}).then(function (res) {
        if (!res.ok) { T.setText('lc-result', 'Couldn’t put them back: ' + res.error); return; }
        made('lc-result', res.data.count + ' ' + gainsWord(res.data.count) + ' put back', res.data.warning);
        load();
      });
    });
  });
}

// ---- Soundcheck ----

function loadSoundcheck() {
  return T.api('GET', '/api/stage/soundcheck').then(function (res) {
    if (!res.ok) { T.failOrOffer(res, T.$('first-read')); return; }
    var v = res.data;
    var problems = T.$('sc-problems');
    problems.textContent = '';
    v.problems.forEach(function (p) {
      problems.appendChild(T.el('li', {class: p.severity}, 'Ch ' + p.channel + ' ' + p.name + ' (' + p.who + '): ' + p.message));
    });
    T.$('sc-clean').hidden = v.problems.length > 0;
    var players = T.$('sc-players');
    players.textContent = '';
    v.players.forEach(function (name) {
      var box = T.el('input', {type: 'checkbox', checked: !!v.happy[name],
        onchange: function () { happy(name, box.checked); }});
      players.appendChild(T.el('li', null, T.el('label', null, box, ' ' + name)));
    });
  });
}

function happy(name, on) {
  T.api('POST', '/api/stage/soundcheck/happy', {player: name, happy: on}).then(function (res) {
    if (!res.ok) T.notice(res.error);
    loadSoundcheck();
  });
}

function saveShow(ev) {
  ev.preventDefault();
  T.api('POST', '/api/stage/soundcheck/save', {note: T.$('sc-note').value}).then(function (res) {
    T.setText('sc-saved', res.ok ? 'Saved as ' + res.data.snapshot : res.error);
  });
}

// ---- Starting treatments ----

function showPlan(plan) {
  startPlan = plan;
  var lines = T.$('tr-lines');
  lines.textContent = '';
  plan.channels.forEach(function (c) {
    var each = T.el('ul');
    c.lines.forEach(function (l) { each.appendChild(T.el('li', null, l)); });
    lines.appendChild(T.el('li', null, 'Ch ' + c.channel + ' ' + c.name + ': ' + c.type_name + ', ' + c.preset.toLowerCase(), each));
  });
  var skipped = T.$('tr-skipped');
  skipped.textContent = '';
  plan.skipped.forEach(function (s) { skipped.appendChild(T.el('li', null, 'Ch ' + s.channel + ' ' + s.name + ': ' + s.why)); });
  T.$('tr-apply').hidden = plan.changes === 0;
  T.$('tr-plan').hidden = false;
  T.setText('tr-result', plan.changes === 0 ? 'Every channel has its treatment or was left alone.' : plan.changes + ' settings to change');
}

function previewStart() {
  T.api('POST', '/api/stage/treatment/all', {}).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    showPlan(res.data.plan);
  });
}

function applyStart(confirmed) {
  if (!startPlan) return;
  T.applyPlan('/api/stage/treatment/all', {confirmed: !!confirmed}, startPlan.token).then(function (res) {
    if (res.locked) {
      T.notice('The rack is locked.', {label: 'Change it anyway', run: function () { T.notice(null); applyStart(true); }});
      return;
    }
    if (res.replan) { showPlan(res.replan); T.notice(res.error); return; }
    if (!res.ok) { T.notice(res.error); return; }
    T.$('tr-plan').hidden = true;
    made('tr-result', res.data.entry ? 'Applied: ' + res.data.entry.reason : 'Nothing to change.', res.data.warning);
  });
}

document.addEventListener('DOMContentLoaded', function () {
  T.$('lc-reset').addEventListener('click', function () {
    T.api('POST', '/api/stage/linecheck/reset', {}).then(function () { load(); });
  });
  T.$('ag-switch').addEventListener('click', function () { if (settingGains) stopGains(); else startGains(); });
  T.$('ag-undo').addEventListener('click', undoAll);
  T.$('sc-save').addEventListener('submit', saveShow);
  T.$('tr-preview').addEventListener('click', previewStart);
  T.$('ct-form').addEventListener('submit', previewTreatment);
  T.$('ct-channel').addEventListener('change', function () { fillPresets(); });
  T.$('ct-apply').addEventListener('click', function () { applyTreatment(false); });
  T.$('ct-save').addEventListener('submit', savePreset);
  T.$('tr-apply').addEventListener('click', function () { applyStart(false); });
  // Leaving the line check switches auto gain off.
  window.addEventListener('pagehide', function () {
    stopMeasuring();
    if (!settingGains) return;
    T.fetch(T.apiPath('/api/stage/linecheck/autogain'), {method: 'POST', keepalive: true, credentials: 'same-origin',
      headers: {'Content-Type': 'application/json'}, body: JSON.stringify({do: 'stop'})});
  });
  load();
  loadSoundcheck();
});
