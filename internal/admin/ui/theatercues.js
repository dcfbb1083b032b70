// The theater's Cues page: the scenes, what the current and next scenes
// open and close (who is live, what is skipped, warnings, pack swaps, the
// cue), a drift warning whose button puts the current scene's mics back,
// the GO bar with Back, a jump confirmed from the scene's plan, and the
// cue log with Clear. The page asks the view again every few seconds, so
// a step from another device or an undo elsewhere shows here. Every name
// comes from the show or the band file and goes into the page as text.
import * as T from './kit/index.js';

/** @type {any} */
var view = null;
var keep = T.redraws();

function list(v) { return Array.isArray(v) ? v : []; }

function said(text, bad, entry) { T.said('th-said', text, bad, entry, function () { load(); }); }

// One plan as lines: the words, who is live, and what the operator must know.
function planLines(plan) {
  var lines = [plan.words];
  if (list(plan.live).length) lines.push('Live: ' + plan.live.join(', '));
  if (plan.cue) lines.push('Cue: ' + plan.cue);
  list(plan.swaps).forEach(function (s) { lines.push('Before this scene: ' + s); });
  list(plan.skipped).forEach(function (s) { lines.push('Left alone: ' + s); });
  list(plan.warnings).forEach(function (s) { lines.push('Warning: ' + s); });
  return lines;
}

function planBlock(plan) {
  return [T.el('h3', null, plan.scene.name),
    T.el('ul', {class: 'th-plan'}, ...planLines(plan).map(function (l) {
      return T.el('li', {class: l.indexOf('Warning: ') === 0 ? 'warn' : null}, l);
    }))];
}

function fill(id, nodes) {
  var box = T.$(id);
  box.replaceChildren.apply(box, nodes);
}

function sceneItem(s, i, show) {
  var here = s.id === show.at;
  return T.el('li', {class: here ? 'current' : null, 'aria-current': here ? 'step' : null},
    T.el('span', null, (i + 1) + '. ' + s.name),
    T.el('button', {type: 'button', class: 'small', 'aria-label': 'Jump to ' + s.name,
      onclick: function () { jump(s); }}, 'Jump'));
}

function logItem(row) {
  var how = row.how === 'back' ? 'Back to ' : row.how === 'jump' ? 'Jump to ' : 'GO: ';
  var who = row.who ? ' (' + row.who + ')' : '';
  var lasted = typeof row.lasted_s === 'number' ? ', ' + T.duration(row.lasted_s) : '';
  return T.el('li', null, T.hourMinute(row.at) + ' ' + how + row.name + who + lasted);
}

function draw(v) {
  view = v;
  var on = !!(v && v.enabled && v.show);
  ['th-gobar', 'th-scenes', 'th-log'].forEach(function (id) { T.$(id).hidden = !on; });
  if (!v || !v.enabled) {
    T.setText('th-status', 'The show needs the undo history, the state cache and the assistant (all on by default).');
    T.$('th-now').hidden = true;
    T.$('th-next').hidden = true;
    return;
  }
  if (!v.show) {
    T.setText('th-status', 'Choose the show\'s cast first: pick a setup on the Stage page.');
    T.$('th-now').hidden = true;
    T.$('th-next').hidden = true;
    return;
  }
  var show = v.show;
  var status = v.band + ': ' + show.scenes.length + (show.scenes.length === 1 ? ' scene' : ' scenes');
  if (v.problem) status += '. The band file didn\'t load: ' + v.problem;
  if (v.locked) status += '. The rack is locked.';
  T.setText('th-status', status);

  var cur = v.current;
  T.setText('th-where', cur ? 'Now: ' + cur.scene.name + (v.next ? '. GO goes to ' + v.next.scene.name + '.' : '. That was the last scene.')
    : (v.next ? 'Not started. GO goes to ' + v.next.scene.name + '.' : 'There are no scenes yet.'));
  T.$('th-go').disabled = !v.next;
  T.$('th-back').disabled = !v.prev;

  T.$('th-now').hidden = !cur;
  if (cur) {
    var drift = !!v.drift;
    var drifted = T.$('th-drift');
    drifted.hidden = !drift;
    drifted.textContent = drift ? 'The mics no longer match ' + cur.scene.name + ': ' + cur.words : '';
    T.$('th-putback').hidden = !drift;
    fill('th-current', planBlock(cur));
  }
  T.$('th-next').hidden = !v.next;
  if (v.next) fill('th-nextplan', planBlock(v.next));

  keep.draw(['th-scenelist'], function () {
    fill('th-scenelist', show.scenes.map(function (s, i) { return sceneItem(s, i, show); }));
  });
}

function drawLog(report) {
  var rows = list(report && report.rows);
  fill('th-logrows', rows.length ? rows.map(logItem) : [T.el('li', {class: 'hint'}, 'Nothing yet.')]);
  T.$('th-clear').disabled = rows.length === 0;
}

function load() {
  return keep.read(function () {
    return Promise.all([T.api('GET', '/api/theater'), T.api('GET', '/api/theater/log')]);
  }).then(function (both) {
    if (!both) return;
    var res = both[0];
    if (!res.ok) { T.setText('th-status', res.error); return; }
    draw(res.data);
    if (both[1].ok) drawLog(both[1].data.report);
  });
}

// One step: GO, Back, or a jump to a scene (the current one puts its mics back).
function step(body) {
  if (!view || !view.show) return Promise.resolve();
  var ask = Object.assign({at: view.show.at, rev: view.show.rev}, body);
  return T.api('POST', '/api/theater/go', ask).then(function (res) {
    if (res.ok) {
      var d = res.data;
      var text = d.plan.scene.name + ': ' + d.plan.words;
      if (d.warning) text += '. ' + d.warning;
      said(text, !!d.warning, d.entry || undefined);
    } else {
      said(res.error, true);
    }
    return load();
  });
}

function jump(s) {
  T.api('GET', '/api/theater/plan?to=' + encodeURIComponent(s.id)).then(function (res) {
    if (!res.ok) { said(res.error, true); return; }
    T.ask('th-jump', 'Jump to ' + s.name + '?', planLines(res.data.plan), 'Jump').then(function (yes) {
      if (yes) step({do: 'go', to: s.id});
    });
  });
}

T.$('th-go').addEventListener('click', function () { step({do: 'go'}); });
T.$('th-back').addEventListener('click', function () { step({do: 'back'}); });
T.$('th-putback').addEventListener('click', function () {
  if (view && view.current) step({do: 'go', to: view.current.scene.id});
});
T.$('th-clear').addEventListener('click', function () {
  T.ask('th-clearask', 'Clear the cue log?', ['Every line of tonight\'s log goes.'], 'Clear', {danger: true}).then(function (yes) {
    if (!yes) return;
    T.api('POST', '/api/theater/log', {}).then(function (res) {
      if (!res.ok) { said(res.error, true); return; }
      drawLog(res.data.report);
    });
  });
});

T.whileShown(load, 3000);
