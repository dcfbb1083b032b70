// "Saved versions and files" for one kind of plan: the floorplan in use
// ("floorplan", routes under /api/stage/floorplan) or the band's stage plot
// ("stageplot", under /api/stage/plotfile). Named versions kept on the
// engine, a .json download and an import. A load and an import are looked
// at first (what would change) and made only when confirmed; before one is
// made the page downloads the plan as it is, which the Undo puts back.
//
//   import * as planfiles from './planfiles.js';
//   planfiles.planFiles(document.getElementById('pf'), 'floorplan', {changed: reload});
import * as T from '../kit/index.js';

var KINDS = {
  floorplan: {base: '/api/stage/floorplan', noun: 'floorplan', example: 'Sunday layout'},
  stageplot: {base: '/api/stage/plotfile', noun: 'stage plot', example: 'Christmas'}
};

function ago(iso) {
  var t = new Date(iso).getTime();
  if (isNaN(t)) return '';
  var s = Math.max(0, Math.round((Date.now() - t) / 1000));
  if (s < 60) return 'just now';
  if (s < 3600) return Math.floor(s / 60) + ' min ago';
  if (s < 86400) return Math.floor(s / 3600) + ' h ago';
  var d = Math.floor(s / 86400);
  return d === 1 ? 'yesterday' : d + ' days ago';
}

// The name between the double quotes of Content-Disposition.
function downloadName(res, noun) {
  var m = /filename="([^"]*)"/.exec(res.headers.get('Content-Disposition') || '');
  return m && m[1] ? m[1] : noun + '.json';
}

// Fetches the plan as it is: {ok, text, name} or {ok: false, error}.
function fetchExport(kind) {
  var k = KINDS[kind];
  return T.fetch(T.apiPath(k.base + '/export'), {credentials: 'same-origin'}).then(function (res) {
    return res.text().then(function (text) {
      if (res.ok) return {ok: true, text: text, name: downloadName(res, k.noun)};
      var error = text.trim();
      try { error = JSON.parse(text).error || error; } catch (e) { /* plain text */ }
      return {ok: false, error: error || 'The engine answered ' + res.status + '.'};
    });
  }, function () { return {ok: false, error: 'The engine cannot be reached.'}; });
}

function save(text, name) {
  var url = URL.createObjectURL(new Blob([text], {type: 'application/json'}));
  var a = T.el('a', {href: url, download: name, hidden: true});
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(function () { URL.revokeObjectURL(url); }, 1000);
}

export const planFileSave = save;
export const planFileDownloadName = downloadName;

export function planFiles(box, kind, opts) {
  var k = KINDS[kind];
  opts = opts || {};
  var locked = false;

  var status = T.el('p', {class: 'hint', role: 'status'});
  var list = T.el('ul', {class: 'pf-list'});
  var look = T.el('div', {class: 'pf-look', hidden: true});
  var name = T.el('input', {maxlength: 60, placeholder: k.example, 'aria-label': 'Name of this version', autocomplete: 'off'});
  var dialog = T.el('dialog', {class: 'pf-dialog', 'aria-label': 'Save this version'},
    T.el('form', {method: 'dialog', class: 'form', onsubmit: function (ev) {
      ev.preventDefault();
      T.closeDialog(dialog);
      keep(name.value);
    }}, T.el('div', {class: 'field wide'}, T.el('label', null, 'Name of this version'), name),
      T.el('button', {type: 'submit'}, 'Save'),
      T.el('button', {type: 'button', class: 'quiet', onclick: function () { T.closeDialog(dialog); }}, 'Cancel')));
  var picker = T.el('input', {type: 'file', accept: 'application/json,.json', hidden: true,
    'aria-label': 'A .json file to import', onchange: function () { pick(picker); }});
  var saveBtn = T.el('button', {type: 'button', onclick: function () { name.value = ''; T.openDialog(dialog, name); }}, 'Save this version…');
  var importBtn = T.el('button', {type: 'button', onclick: function () { picker.click(); }}, 'Import a .json file…');
  var exportBtn = T.el('button', {type: 'button', class: 'quiet', onclick: exportFile}, 'Export a .json file');

  box.textContent = '';
  box.appendChild(T.el('div', {class: 'tools'}, saveBtn, exportBtn, importBtn, picker));
  box.appendChild(status);
  box.appendChild(look);
  box.appendChild(list);
  box.appendChild(dialog);

  function say(text) { status.textContent = text || ''; }

  // A 409 with show_mode: the changing controls go until the page is loaded again.
  function refused(res) {
    if (res.data && res.data.show_mode) { locked = true; controls(); }
    say(res.error);
  }

  function controls() {
    saveBtn.hidden = locked;
    importBtn.hidden = locked;
    list.querySelectorAll('[data-change]').forEach(function (b) { b.hidden = locked; });
  }

  function keep(value) {
    T.api('POST', k.base + '/versions', {name: value}).then(function (res) {
      if (!res.ok) { refused(res); return; }
      say('Saved "' + res.data.version.name + '"');
      load();
    });
  }

  function exportFile() {
    fetchExport(kind).then(function (got) {
      if (!got.ok) { say(got.error); return; }
      save(got.text, got.name);
      say('');
    });
  }

  function pick(input) {
    var f = input.files && input.files[0];
    input.value = '';
    if (!f) return;
    f.text().then(function (text) {
      var file = null;
      try { file = JSON.parse(text); } catch (e) { file = null; }
      if (!file || typeof file !== 'object' || Array.isArray(file)) {
        say("That file isn't a " + k.noun + ' exported from Tovanel');
        return;
      }
      twoStep('Imported ' + (f.name || ''), k.base + '/import', {file: file});
    });
  }

  // Looks first; the same request with apply once confirmed.
  function twoStep(done, path, body) {
    body.apply = false;
    T.api('POST', path, body).then(function (res) {
      if (!res.ok) { refused(res); return; }
      var p = res.data.preview || {};
      look.textContent = '';
      var lines = T.el('ul', null);
      (p.lines || []).forEach(function (l) { lines.appendChild(T.el('li', null, l)); });
      look.appendChild(T.el('p', null, p.room ? 'From ' + p.room + ':' : 'What changes:'));
      look.appendChild(lines);
      if (p.unlinked && p.unlinked.length) {
        var more = T.el('ul', null);
        p.unlinked.forEach(function (l) { more.appendChild(T.el('li', null, l)); });
        look.appendChild(T.el('details', null, T.el('summary', null, 'Not linked yet (' + p.unlinked.length + ')'), more));
      }
      look.appendChild(T.el('div', {class: 'tools'},
        T.el('button', {type: 'button', onclick: function () { apply(done, path, body); }}, 'Apply'),
        T.el('button', {type: 'button', class: 'quiet', onclick: function () { look.hidden = true; }}, 'Cancel')));
      look.hidden = false;
      say('');
    });
  }

  function apply(done, path, body) {
    look.hidden = true;
    fetchExport(kind).then(function (before) {
      body.apply = true;
      return T.api('POST', path, body).then(function (res) {
        if (!res.ok) { refused(res); return; }
        say('');
        var undo = null;
        if (before.ok) {
          undo = {label: 'Undo', run: function () {
            T.api('POST', k.base + '/import', {file: JSON.parse(before.text), apply: true}).then(function (r) {
              T.notice(r.ok ? 'Put back' : r.error);
              if (r.ok && opts.changed) opts.changed();
            });
          }};
        }
        T.notice(done, undo);
        if (opts.changed) opts.changed();
        load();
      });
    });
  }

  function row(v) {
    var confirmBox = T.el('span', {hidden: true},
      'Delete "' + v.name + '"? ',
      T.el('button', {type: 'button', onclick: function () {
        T.api('POST', k.base + '/versions/delete', {id: v.id}).then(function (res) {
          if (!res.ok) { refused(res); return; }
          load();
        });
      }}, 'Delete'),
      T.el('button', {type: 'button', class: 'quiet', onclick: function () { confirmBox.hidden = true; }}, 'Keep'));
    return T.el('li', {'data-id': v.id},
      T.el('span', {class: 'pf-name'}, v.name),
      T.el('span', {class: 'hint'}, ' ' + ago(v.saved) + ' · ' + v.items + (v.items === 1 ? ' piece of gear' : ' pieces of gear') + ' '),
      T.el('button', {type: 'button', 'data-change': '', 'aria-label': 'Load ' + v.name,
        onclick: function () { twoStep('Loaded ' + v.name, k.base + '/versions/load', {id: v.id}); }}, 'Load'),
      T.el('button', {type: 'button', class: 'quiet', 'data-change': '', 'aria-label': 'Delete ' + v.name,
        onclick: function () { confirmBox.hidden = false; }}, 'Delete'),
      confirmBox);
  }

  function load() {
    return T.api('GET', k.base + '/versions').then(function (res) {
      var versions = res.ok ? res.data.versions : [];
      list.textContent = '';
      if (!versions.length) list.appendChild(T.el('li', {class: 'empty'}, 'No saved versions yet.'));
      versions.forEach(function (v) { list.appendChild(row(v)); });
      controls();
    });
  }

  load();
  return {reload: load};
}
