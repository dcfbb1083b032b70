// The floorplan editor's lists beside the plan: what is on it, with the
// cable slack and the room's cable sheet.
import * as T from '../kit/index.js';
import {change, edit, fp, gear, load, view} from './core.js';
import {setTool} from './tools.js';
import * as cabling from '../patch/cabling.js';
import {mismatchWords} from '../patch/consoleboxes.js';
import {conflictSentence} from '../patch/sockets.js';

// ---- Lists ----

export function renderDrops() {
  var body = document.querySelector('#drops tbody');
  body.textContent = '';
  view.drops.forEach(function (d) {
    body.appendChild(T.el('tr', {'data-id': d.id},
      T.el('td', null, d.label + ' ', T.el('span', {class: 'muted'}, d.model)),
      T.el('td', null, d.port + ' · ' + d.chain),
      T.el('td', null, d.used + ' of ' + d.sockets,
        d.state ? T.el('span', {class: 'muted', title: d.words || ''}, ' · ' + d.state) : null,
        d.mismatch ? T.el('span', {class: 'problems'}, ' ' + d.mismatch) : null),
      T.el('td', {class: 'actions'},
        T.el('button', {type: 'button', class: 'small', 'aria-label': 'Place ' + d.label, onclick: function () {
          edit.chosenDrop = d.id;
          setTool('drop');
        }}, 'Place'),
        T.el('button', {type: 'button', class: 'small danger', 'aria-label': 'Remove ' + d.label, onclick: function () {
          removeBox(d);
        }}, 'Remove'))));
  });
  var models = T.$('drop-model');
  if (!models.options.length) view.models.forEach(function (m) { models.appendChild(T.el('option', {value: m}, m)); });
  var consoles = T.$('console-model');
  if (!consoles.options.length) view.console_models.forEach(function (m) { consoles.appendChild(T.el('option', {value: m.id}, m.name)); });
  if (view.console) {
    consoles.value = view.console.model;
    var placed = fp().console && fp().console.at;
    T.setText('console-words', view.console.model_name + (placed ? ' is on the plan' : ' is not on the plan yet') +
      ' · ' + view.console.groups.map(function (g) { return g.port + ' ' + g.used + ' of ' + g.sockets; }).join(', '));
  }
}

// A box comes off the plan only once the person has read what that
// changes; the notice then offers the Undo that puts the box and every
// input it moved back.
function removeBox(d) {
  T.api('POST', '/api/stage/floorplan/drop/remove?preview=1', {id: d.id}).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    var q = res.data.removal;
    T.ask('box-remove', q.question, q.lines, 'Remove', {list: true, danger: true, cancel: 'Keep it'}).then(function (yes) {
      if (!yes) return;
      change('/api/stage/floorplan/drop/remove', {id: d.id, token: q.token}).then(function (done) {
        if (!done) return;
        T.notice(done.words, {label: 'Undo', run: function () {
          T.api('POST', '/api/stage/floorplan/drop/undo', {undo: done.undo}).then(function (u) {
            T.notice(u.ok ? u.data.words : u.error);
            if (!u.ok) return;
            T.$('assigned-moves').hidden = true;
            load();
          });
        }});
      });
    });
  });
}

// What the console sees against the plan, the band file's boxes against
// the room's, shared sockets and the channels waiting to be re-patched.
export function renderBoxes() {
  T.$('box-mismatch').hidden = !view.mismatch;
  T.$('box-use-row').hidden = !view.mismatch;
  T.setText('box-mismatch', view.mismatch ? mismatchWords(view.mismatch) : '');
  T.$('box-sync').hidden = !view.sync;
  var lines = T.$('box-sync-lines');
  lines.textContent = '';
  (view.sync ? view.sync.lines : []).forEach(function (l) { lines.appendChild(T.el('li', null, l)); });
  var notes = [];
  view.conflicts.forEach(function (c) { notes.push(conflictSentence(c)); });
  if (view.repatch > 0) notes.push(view.repatch + (view.repatch === 1 ? ' channel needs' : ' channels need') + ' re-patching on the console.');
  var ul = T.$('box-notes');
  ul.textContent = '';
  notes.forEach(function (n) { ul.appendChild(T.el('li', null, n)); });
  // The plan for those channels, asked only when the person wants it.
  var row = T.$('repatch-row');
  row.hidden = !(view.repatch > 0);
  if (!view.repatch) T.$('repatch-offer').textContent = '';
}

T.$('repatch-show').addEventListener('click', function () { cabling.repatchOffer(T.$('repatch-offer')); });

export function renderPlayers() {
  var body = document.querySelector('#players tbody');
  body.textContent = '';
  view.players.forEach(function (p) {
    var inputs = T.el('td', null);
    p.inputs.forEach(function (inp) {
      // One switch for both kinds of input that need no cable run: said
      // as installed (wired at the console for good) or as wireless.
      var box = T.el('input', {type: 'checkbox', checked: !!inp.wireless, 'aria-label': p.name + ' ' + inp.name + ' needs no cable', onchange: function () {
        change('/api/stage/floorplan/wireless', {player: p.name, input: inp.name, wireless: box.checked});
      }});
      var where = inp.cabled === 'drop' || inp.cabled === 'console' ? inp.plug :
        inp.suggest ? 'plug into ' + cabling.dropName(view, inp.suggest) : inp.cabled === 'place-wing' ? 'place the console' : '';
      inputs.appendChild(T.el('label', {class: 'input', 'data-cabled': inp.cabled || ''}, box,
        ' ' + inp.name + (inp.port ? ' (' + inp.port + ')' : ''),
        inp.wireless ? T.el('span', {class: 'tag'}, inp.installed ? 'installed' : 'wireless') : null,
        where ? T.el('span', {class: 'muted'}, ' ' + where) : null, ' '));
    });
    body.appendChild(T.el('tr', null, T.el('td', null, p.name + ' ', T.el('span', {class: 'muted'}, p.role),
      p.off_stage ? T.el('span', {class: 'tag'}, 'off the stage') : null), inputs,
      T.el('td', {class: 'actions'},
        p.inputs.length ? T.el('button', {type: 'button', class: 'small', 'aria-label': 'Cables for ' + p.name, onclick: function () {
          cabling.cablePanel(T.$('player-cables'), view, p.name, load);
        }}, 'Cables') : null,
        T.el('button', {type: 'button', class: 'small', 'aria-label': 'Place ' + p.name, onclick: function () {
          edit.chosenPlayer = p.name;
          setTool('player');
        }}, 'Place'),
        p.at ? T.el('button', {type: 'button', class: 'small', 'aria-label': 'Take off: ' + p.name, onclick: function () {
          change('/api/stage/floorplan/place', {player: p.name, at: null});
        }}, 'Take off') : null)));
  });
  T.$('players-empty').hidden = view.players.length > 0;
  cabling.refreshPanel(view);
}

export function renderItems() {
  var body = document.querySelector('#items tbody');
  body.textContent = '';
  var items = fp().items || [];
  items.forEach(function (it, i) {
    var name = it.label || (gear.byId[it.kind] || {}).name || it.kind;
    var link = it.box ? 'stage box' : it.console ? 'console' : it.room ? 'room ' + it.room : it.source ? it.source : '';
    body.appendChild(T.el('tr', {'data-id': it.id}, T.el('td', null, name), T.el('td', null, link),
      T.el('td', {class: 'actions'}, T.el('button', {type: 'button', class: 'small danger', 'aria-label': 'Remove ' + name, onclick: function () {
        var rest = items.slice(0, i).concat(items.slice(i + 1));
        change('/api/stage/floorplan/items', {items: rest});
      }}, 'Remove'))));
  });
  var areas = fp().areas || [];
  var abody = document.querySelector('#areas tbody');
  abody.textContent = '';
  areas.forEach(function (a, i) {
    var name = a.label || (a.kind === 'stage' ? 'Stage area' : a.kind === 'wall' ? 'Wall' : a.kind);
    abody.appendChild(T.el('tr', null, T.el('td', null, name), T.el('td', null, String(a.points.length)),
      T.el('td', {class: 'actions'}, T.el('button', {type: 'button', class: 'small danger', 'aria-label': 'Remove ' + name, onclick: function () {
        change('/api/stage/floorplan/areas', {areas: areas.slice(0, i).concat(areas.slice(i + 1))});
      }}, 'Remove'))));
  });
}

// The room's cable runs with the stock cable to pull for each, and a
// word about the band's own runs, which the band pulls itself.
export function renderCables() {
  var list = view.cables || {runs: [], totals: []};
  T.setText('cable-note', !list.runs.length ? 'No cables between the venue\'s gear on the floorplan yet.'
    : (list.scaled ? '' : 'Set a scale to see lengths.'));
  var n = view.band_runs || 0;
  T.$('band-notice').hidden = !view.band_notice;
  T.setText('band-notice-words', view.band_notice ? n + (n === 1 ? ' cable run belongs' : ' cable runs belong') +
    ' to the band: they are left off this list and pulled from the band\'s own cables (Band cables below).' : '');
  runRows(list, 'cable-totals', '#cable-runs tbody');
}

// A cable list's totals and runs into the list and table given.
export function runRows(list, totalsId, bodySel) {
  var totals = T.$(totalsId);
  totals.textContent = '';
  list.totals.forEach(function (t) { totals.appendChild(T.el('li', null, t.count + ' × ' + t.stock + ' ' + t.type)); });
  var body = document.querySelector(bodySel);
  body.textContent = '';
  list.runs.forEach(function (r) {
    var cable = (r.count > 1 ? r.count + ' × ' : '') + r.type + (r.words ? ' · ' + r.words : '');
    var row = T.el('tr', null,
      T.el('td', null, r.from), T.el('td', null, r.to), T.el('td', null, cable), T.el('td', null, r.stock || '–'));
    body.appendChild(row);
    if (r.warn) body.appendChild(T.el('tr', {class: 'warn'}, T.el('td', {colspan: '4'}, r.warn)));
  });
}
