// The Updates page: what is installed and what the feed offers, its
// release notes, a check now, whether and when an install happens by
// itself, the install record, the recent events and the preferences.
// "Update now" asks first with what stops for a minute; when something
// runs or is due the engine asks again (409 ask) and the page puts that
// question in the danger style before it sends confirm. Release notes come
// from the feed: only the engine's rendering of a note's body (html) goes
// in as HTML; every other text goes in as text.
import * as T from '../kit/index.js';
import {quietTimeWords} from './words.js';

var ORDER = ['safety', 'new', 'improved', 'fixed'];
var view = null;
var waiting = null;  // the version an install was started for

function when(iso) {
  if (!iso) return '';
  var d = new Date(iso);
  if (isNaN(d.getTime())) return '';
  return d.toLocaleString(undefined, {weekday: 'short', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit'});
}

function notes(v) {
  var box = T.$('up-notes');
  box.textContent = '';
  var items = v.notes || [];
  T.$('up-no-notes').hidden = items.length > 0;
  var names = v.kinds || {};
  var groups = ORDER.map(function (k) { return {kind: k, title: names[k] || k, items: []}; });
  var other = {kind: '', title: 'Other changes', items: []};
  items.forEach(function (it) {
    var g = groups[ORDER.indexOf(it.kind)] || other;
    g.items.push(it);
  });
  groups.concat([other]).forEach(function (g) {
    if (!g.items.length) return;
    var list = T.el('ul', {class: 'up-items'});
    g.items.forEach(function (it) {
      var body = T.el('div', {class: 'up-note-body'});
      // The engine's own rendering of the note's Markdown: only its safe
      // tags and https links.
      body.innerHTML = it.html || '';
      list.appendChild(T.el('li', {class: 'up-note'}, T.el('strong', null, it.title || ''),
        it.version ? T.el('span', {class: 'hint'}, ' · ' + it.version) : null, body));
    });
    box.appendChild(T.el('section', {class: 'up-kind', 'data-kind': g.kind},
      T.el('h3', null, g.title), list));
  });
}

function decision(v) {
  var d = v.decision || {};
  var reasons = (d.blocks || []).map(function (b) { return b.text; });
  var why = reasons.length ? ' Held back: ' + reasons.join('; ') + '.' : '';
  var text = '';
  if (!v.available && v.last_error) {
    // A failed check knows nothing newer: it can't say this copy is up to date.
    text = 'Couldn’t check for updates, so a newer version may be out. Try again with Check now.';
  } else if (!v.available) {
    text = 'Tovanel is up to date.';
  } else if (d.action === 'install') {
    text = 'Installing ' + v.latest + ' by itself now.';
  } else if (d.action === 'wait') {
    if (v.install && (v.install.state === 'pending' || v.install.state === 'installing')) text = 'Installing ' + v.install.version + '…';
    else if (d.at) text = 'Waiting to install ' + v.latest + ' by itself until ' + when(d.at) + '.' + why;
    else text = 'Waiting to install ' + v.latest + ' by itself: there is no quiet moment in the next week.' + why;
  } else if (!v.can_install) {
    // No Update now to choose: the reason and the download are said below.
    text = v.latest + ' is out.' + why;
  } else if (d.action === 'notify') {
    if (!v.prefs || !v.prefs.auto) text = 'Automatic installs are off: ' + v.latest + ' waits for you to choose Update now.' + why;
    else text = v.latest + ' waits for you to choose Update now.' + why;
  }
  T.setText('up-decision', text);
  T.setText('up-window', quietTimeWords(v));
}

function record(v) {
  var p = T.$('up-record');
  var r = v.install;
  if (!r) {
    p.className = 'empty';
    p.textContent = 'No update has been installed yet.';
    return;
  }
  var states = {pending: 'Waiting to install', installing: 'Installing', installed: 'Installed',
    failed: 'Didn\'t install', rolled_back: 'Went back from'};
  p.className = '';
  p.textContent = (states[r.state] || r.state) + ' ' + r.version + (r.from ? ' (from ' + r.from + ')' : '') +
    (r.manual ? ', chosen with Update now' : '') + (r.updated ? ' · ' + when(r.updated) : '') +
    (r.message ? '. ' + r.message : '');
}

function events(v) {
  var list = T.$('up-log');
  list.textContent = '';
  var log = v.log || [];
  T.$('up-no-log').hidden = log.length > 0;
  log.forEach(function (e) {
    list.appendChild(T.el('li', null, T.el('time', {datetime: e.at}, T.time(e.at)), e.text));
  });
}

function show(v) {
  view = v;
  if (v.enabled === false) {
    T.setText('up-current', '–');
    T.setText('up-decision', 'Updates are switched off in this copy of Tovanel.');
    T.$('up-check').disabled = true;
    T.$('up-auto').disabled = true;
    T.$('up-daily').disabled = true;
    return;
  }
  T.setText('up-current', v.current || '–');
  T.setText('up-latest', v.latest ? v.latest + (v.published ? ' · ' + v.published : '') : v.last_error ? 'Not known: the check failed' : '–');
  T.setText('up-channel', v.channel || 'stable');
  T.setText('up-checked', v.last_check ? T.time(v.last_check) : 'Not yet');
  T.setText('up-check-error', v.last_error ? 'The last check failed: ' + v.last_error : '');
  T.setText('up-summary', v.available ? (v.summary || '') : '');
  T.setText('up-why', v.available && !v.can_install ? v.why_not || '' : '');
  T.$('up-now').hidden = !(v.available && v.can_install);
  var dl = T.$('up-download');
  dl.hidden = !(v.available && !v.can_install && v.download);
  if (v.download) dl.href = v.download;
  decision(v);
  notes(v);
  record(v);
  events(v);
  T.$('up-auto').checked = !!(v.prefs && v.prefs.auto);
  // A copy updated by hand (neither the package's helper nor the Mac app
  // installs it) never installs by itself: the choice isn't offered.
  T.$('up-auto').closest('p').hidden = !v.mode;
  T.$('up-daily').checked = !!(v.prefs && v.prefs.check);
}

function load() {
  return T.api('GET', 'api/updates').then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    show(res.data);
  });
}

function check() {
  var b = T.$('up-check');
  b.disabled = true;
  T.setText('up-decision', 'Checking for updates…');
  T.api('POST', 'api/updates/check', {}).then(function (res) {
    b.disabled = false;
    if (!res.ok) { T.notice(res.error); return; }
    show(res.data);
  });
}

function prefs() {
  // A box the page hides sends nothing: its choice isn't the person's here.
  var body = {check: T.$('up-daily').checked};
  if (!T.$('up-auto').closest('p').hidden) body.auto = T.$('up-auto').checked;
  T.api('POST', 'api/updates/settings', body).then(function (res) {
    // A refused pair leaves both as they were: the boxes show them again.
    if (!res.ok) { T.notice(res.error); load(); return; }
    show(res.data);
    T.setText('up-prefs-note', 'Saved.');
  });
}

// A modal question: its title, its lines, the answer that goes on.
function ask(id, title, intro, lines, yes, danger, done) {
  T.confirm({id: id, title: title, intro: intro, lines: lines, list: true, ok: yes, danger: danger,
    cls: 'up-dialog', buttons: 'up-buttons'}).then(function (go) { if (go) done(); });
}

// After an install was handed over the engine restarts as the new
// version: its health record says which one runs.
function awaitVersion(version) {
  waiting = version;
  T.setText('up-decision', 'Installing ' + version + '… this page follows when Tovanel is back.');
  var tries = 0;
  (function poll() {
    if (waiting !== version) return;
    tries++;
    T.api('GET', 'api/health').then(function (res) {
      var now = res.ok && res.data ? res.data.version : '';
      if (now && now === version) {
        waiting = null;
        T.notice('Tovanel ' + version + ' is installed.');
        load();
        return;
      }
      // Away from this computer the health record doesn't answer: the
      // update view says which version runs.
      if (!res.ok && res.status !== 0 && tries % 5 === 0) {
        T.api('GET', 'api/updates').then(function (u) {
          if (u.ok && u.data && u.data.current && u.data.current === version) {
            waiting = null;
            T.notice('Tovanel ' + version + ' is installed.');
            show(u.data);
          }
        });
      }
      setTimeout(poll, 3000);
    });
  })();
}

function install(confirm) {
  T.api('POST', 'api/updates/install', {confirm: confirm}).then(function (res) {
    if (res.status === 409 && res.data && res.data.ask) {
      var blocks = res.data.blocks || [];
      var live = blocks.some(function (b) { return b.code === 'live'; });
      var lines = blocks.filter(function (b) { return !(live && b.code === 'soon'); }).map(function (b) { return b.text; });
      lines = lines.concat(T.cutOffAsked(res) || []);
      ask('up-ask-during', res.data.title, null, lines, 'Update anyway', true, function () { install(true); });
      return;
    }
    if (!res.ok) { T.notice(res.error); return; }
    show(res.data);
    var r = res.data.install;
    if (r && (r.state === 'pending' || r.state === 'installing')) awaitVersion(r.version);
  });
}

function updateNow() {
  if (!view) return;
  ask('up-ask', 'Update to Tovanel ' + view.latest + ' now?', 'While Tovanel updates:', view.drops || [],
    'Update now', false, function () { install(false); });
}

document.addEventListener('DOMContentLoaded', function () {
  T.$('up-check').addEventListener('click', check);
  T.$('up-now').addEventListener('click', updateNow);
  T.$('up-auto').addEventListener('change', prefs);
  T.$('up-daily').addEventListener('change', prefs);
  load();
});
