// The theater's Cues page: the scenes, what the current and next scenes
// open and close (who is live, what is skipped, warnings, pack swaps, the
// cue), a drift warning whose button puts the current scene's mics back,
// the GO bar with Back, a jump confirmed from the scene's plan, and the
// cue log with Clear; the scene editor, whose list is saved whole with the
// revision it was read at (a save after another device's is refused and
// said, the edit kept on the page until Reload); and the printed cue
// sheet. The page asks the view again every few seconds, so a step from
// another device or an undo elsewhere shows here; the editor's list is its
// own until it is saved. Every name comes from the show or the band file
// and goes into the page as text.
import * as T from '../kit/index.js';

/** @type {any} */
var view = null;
var keep = T.redraws();

function list(v) { return Array.isArray(v) ? v : []; }

function said(text, bad, entry, warning) { T.said('th-said', text, bad, entry, function () { load(); }, warning); }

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
  ['th-gobar', 'th-scenes', 'th-log', 'th-print'].forEach(function (id) { T.$(id).hidden = !on; });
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
  T.$('th-go').disabled = !v.next || stepping !== null;
  T.$('th-back').disabled = !v.prev || stepping !== null;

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

// The step under way, null for none: a second press while one is under
// way (a double-click) is the same press, not one refused as another
// device's whose answer would replace this one's with its Undo.
/** @type {Promise<any> | null} */
var stepping = null;

// One step: GO, Back, or a jump to a scene (the current one puts its mics back).
function step(body) {
  if (stepping) return stepping;
  if (!view || !view.show) return Promise.resolve();
  var ask = Object.assign({at: view.show.at, rev: view.show.rev}, body);
  T.$('th-go').disabled = true;
  T.$('th-back').disabled = true;
  stepping = T.api('POST', '/api/theater/go', ask).then(function (res) {
    stepping = null;
    if (view) {
      T.$('th-go').disabled = !view.next;
      T.$('th-back').disabled = !view.prev;
    }
    if (res.ok) {
      var d = res.data;
      var text = d.plan.scene.name + ': ' + d.plan.words;
      // Made, though the console may not have confirmed it: said beside it.
      said(text, false, d.entry || undefined, d.warning);
    } else {
      said(res.error, true);
    }
    return load();
  });
  return stepping;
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

// ---- The scene editor ----

/** @type {Array<any>} */
var draft = [];
var draftRev = 0;

function editSaid(text, bad) {
  var box = T.$('th-editsaid');
  if (!box) return;
  box.hidden = !text;
  box.className = 'result' + (bad ? ' bad' : ' ok');
  box.textContent = text || '';
}

function option(value, label, chosen) {
  return T.el('option', {value: value, selected: value === chosen ? '' : null}, label);
}

function micLine(scene, m, i, k) {
  var id = 'ed-' + i + '-mic-' + k;
  var mics = list(view.cast && view.cast.mics);
  var known = mics.some(function (x) { return x.path === m.mic; });
  var mic = T.el('select', {id: id, onchange: function () { m.mic = mic.value; }},
    ...mics.map(function (x) { return option(x.path, x.label || x.path, m.mic); }),
    known || !m.mic ? null : option(m.mic, m.mic, m.mic));
  var actors = list(view.cast && view.cast.actors);
  var who = T.el('select', {id: id + '-who', onchange: function () { m.actor = who.value; }},
    option('', 'Its usual wearer', m.actor || ''),
    ...actors.map(function (a) { return option(a.name, a.name, m.actor || ''); }));
  return T.el('li', {class: 'form'},
    T.el('div', {class: 'field'}, T.el('label', {for: id}, 'Mic ' + (k + 1)), mic),
    T.el('div', {class: 'field'}, T.el('label', {for: id + '-who'}, 'Worn by'), who),
    T.el('div', {class: 'field'}, T.el('button', {type: 'button', class: 'small quiet', onclick: function () {
      scene.mics.splice(k, 1);
      drawDraft();
    }}, 'Remove mic ' + (k + 1) + ' of ' + (scene.name || 'scene ' + (i + 1)))));
}

function sceneBox(s, i) {
  var id = 'ed-' + i;
  var title = (i + 1) + '. ' + (s.name || 'Scene ' + (i + 1));
  var name = T.el('input', {id: id + '-name', maxlength: '80', autocomplete: 'off', value: s.name || '',
    oninput: function () { s.name = name.value; }});
  var cue = T.el('select', {id: id + '-cue', onchange: function () { s.cue = cue.value; }},
    option('', 'No cue', s.cue || ''),
    ...list(view.cues).map(function (c) { return option(c.id, c.name, s.cue || ''); }),
    s.cue && !list(view.cues).some(function (c) { return c.id === s.cue; }) ? option(s.cue, 'A cue that is gone', s.cue) : null);
  var notes = T.el('textarea', {id: id + '-notes', maxlength: '2000', rows: '2', oninput: function () { s.notes = notes.value; }});
  notes.value = s.notes || '';
  var free = list(view.cast && view.cast.mics).filter(function (x) {
    return !s.mics.some(function (m) { return m.mic === x.path; });
  });
  function move(by) {
    draft.splice(i, 1);
    draft.splice(i + by, 0, s);
    drawDraft();
  }
  return T.el('fieldset', {class: 'th-scene'},
    T.el('legend', null, title),
    T.el('div', {class: 'form'},
      T.el('div', {class: 'field wide'}, T.el('label', {for: id + '-name'}, 'Name'), name),
      T.el('div', {class: 'field'}, T.el('label', {for: id + '-cue'}, 'Cue'), cue)),
    T.el('div', {class: 'field'}, T.el('label', {for: id + '-notes'}, 'Notes'), notes),
    T.el('ul', {class: 'th-lines', 'aria-label': 'Mics in ' + title}, ...s.mics.map(function (m, k) { return micLine(s, m, i, k); })),
    T.el('p', {class: 'tools th-tools'},
      T.el('button', {type: 'button', class: 'small', disabled: free.length && s.mics.length < 64 ? null : '', onclick: function () {
        s.mics.push({mic: free[0].path, actor: ''});
        drawDraft();
      }}, 'Add a mic to ' + title),
      T.el('button', {type: 'button', class: 'small quiet', disabled: i === 0 ? '' : null, onclick: function () { move(-1); }}, 'Move ' + title + ' up'),
      T.el('button', {type: 'button', class: 'small quiet', disabled: i === draft.length - 1 ? '' : null, onclick: function () { move(1); }}, 'Move ' + title + ' down'),
      T.el('button', {type: 'button', class: 'small quiet', onclick: function () {
        draft.splice(i, 1);
        drawDraft();
      }}, 'Remove ' + title)));
}

function drawDraft() {
  var box = T.$('th-editrows');
  box.replaceChildren.apply(box, draft.length ? draft.map(sceneBox) : [T.el('p', {class: 'hint'}, 'No scenes yet.')]);
  T.$('th-editadd').disabled = draft.length >= 300;
}

function saveDraft() {
  editSaid('Saving…', false);
  T.api('POST', '/api/theater/scenes', {rev: draftRev, scenes: draft}).then(function (res) {
    if (res.status === 409 && res.data && res.data.current) {
      // Another device saved first: this list stays here until Reload.
      editSaid('Not saved: ' + res.error, true);
      T.stale(res.error, function () { openEditor(res.data.current); });
      return;
    }
    if (!res.ok) { editSaid('Not saved: ' + res.error, true); return; }
    T.closeSheet('th-editor');
    said('Saved ' + res.data.show.scenes.length + (res.data.show.scenes.length === 1 ? ' scene.' : ' scenes.'), false);
    load();
  });
}

function openEditor(show) {
  if (!view) return;
  show = show || view.show;
  if (!show) return;
  draftRev = show.rev;
  draft = list(show.scenes).map(function (s) {
    return {id: s.id, name: s.name, cue: s.cue || '', notes: s.notes || '',
      mics: list(s.mics).map(function (m) { return {mic: m.mic, actor: m.actor || ''}; })};
  });
  var body = T.sheet('th-editor', 'Edit the scenes', 'th-editor');
  body.append(
    T.el('p', {class: 'hint'}, 'Each scene opens its mics and closes the rest. Save to keep the whole list.'),
    T.el('div', {id: 'th-editrows'}),
    T.el('p', {class: 'tools th-tools'},
      T.el('button', {type: 'button', id: 'th-editadd', onclick: function () {
        draft.push({id: '', name: '', cue: '', notes: '', mics: []});
        drawDraft();
        T.$('ed-' + (draft.length - 1) + '-name').focus();
      }}, 'Add a scene'),
      T.el('button', {type: 'button', class: 'primary', id: 'th-editsave', onclick: saveDraft}, 'Save the scenes'),
      T.el('button', {type: 'button', class: 'quiet', onclick: function () { T.closeSheet('th-editor'); }}, 'Close')),
    T.el('div', {id: 'th-editsaid', class: 'result', role: 'status', hidden: ''}));
  drawDraft();
}

T.$('th-edit').addEventListener('click', function () { openEditor(null); });

// ---- The printed cue sheet ----

T.$('th-printform').addEventListener('submit', function (e) {
  e.preventDefault();
  var box = T.$('th-printsaid');
  T.printPDF('/api/theater/print', {paper: T.$('th-paper').value}, 'cue sheet.pdf', 'Couldn\'t print the cue sheet.', function (name) {
    box.hidden = false;
    box.className = 'result ok';
    box.textContent = 'Downloaded ' + name + '.';
  });
});

// Read at once, then every few seconds while shown.
load().then(function () { T.whileShown(load, 3000); });
