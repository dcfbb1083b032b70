// The Locks page: the locks with what each covers and why (GET
// /api/locks), the changes made at the desk to locked things, the
// protection from other apps, unlocking behind a covered switch and the
// form that locks something. Console names, reasons and who locked a thing
// go into the page as text.
import * as T from '../kit/index.js';

var MAX_DESK = 12;
var HINTS = {in: 'LCL.17, A.1-8', out: 'LCL.3, AUX.7', strip: '/ch/40, /mtx/3, /bus/9'};

var view = null;
var showMode = false;  // learned from a show_mode refusal

function message(text, kind) {
  var box = T.$('lk-message');
  box.textContent = '';
  if (text) box.appendChild(T.el('div', {class: kind || ''}, text));
}

function refused(res) {
  if (res.data && res.data.show_mode) { showMode = true; render(); }
  message(res.error, 'bad');
}

function shown(value, display) {
  if (display) return display;
  if (value === null || value === undefined) return '–';
  return String(value);
}

// A change in words ("Lead · Fader: −10 dB → −3 dB"), else the label
// and the values.
function changeLine(c) {
  return (c.words || ((c.label || c.path) + ': ' + shown(c.before, c.before_display) + ' → ' +
    shown(c.after, c.after_display))) + ' (' + c.lock + ')';
}

var APP = ' (app)';

// The apps among a change's makers ("desk, 10.0.0.7 (app)"), by name.
function appsOf(source) {
  return String(source || '').split(', ').filter(function (w) { return w.endsWith(APP); })
    .map(function (w) { return w.slice(0, -APP.length); });
}

function renderDesk() {
  var box = T.$('lk-desk');
  box.textContent = '';
  var all = ((view && view.desk) || []).slice(0, MAX_DESK);
  if (!all.length) return;
  // What apps sent through Tovanel is theirs, not the desk's: they can be
  // stopped with the switch below.
  var desk = all.filter(function (c) { return !appsOf(c.source).length; });
  var apps = all.filter(function (c) { return appsOf(c.source).length > 0; });
  var card = T.el('div', {class: 'lk-desk', role: 'alert'});
  if (desk.length) {
    card.appendChild(T.el('h3', null, 'Changed at the desk'));
    card.appendChild(T.el('ul', null, ...desk.map(function (c) { return T.el('li', null, changeLine(c)); })));
  }
  if (apps.length) {
    card.appendChild(T.el('h3', null, 'Changed by apps through Tovanel'));
    card.appendChild(T.el('ul', null, ...apps.map(function (c) {
      var who = appsOf(c.source);
      if (String(c.source).split(', ').indexOf('desk') >= 0) who.push('the desk');
      return T.el('li', null, changeLine(c) + ' · ' + who.join(', '));
    })));
  }
  box.appendChild(card);
}

function ask(lock, done) {
  T.ask('lk-dialog', 'Unlock ' + lock.what + '?',
    ['It was locked because: ' + lock.reason + '. Tovanel may change it again once it is unlocked.'], 'Unlock',
    {cls: 'lk-dialog', buttons: 'lk-buttons', cancelFirst: true}).then(done);
}

function unlock(lock, sw) {
  ask(lock, function (yes) {
    if (!yes) { sw.checked = true; return; }
    T.api('POST', '/api/locks/remove', {id: lock.id}).then(function (res) {
      if (!res.ok) { sw.checked = true; refused(res); return; }
      message('Unlocked: ' + lock.what, 'ok');
      load();
    });
  });
}

function row(lock) {
  var facts = [lock.reason];
  if (lock.by) facts.push('locked by ' + lock.by);
  var when = T.ago(lock.at);
  if (when) facts.push(when);
  var li = T.el('li', {class: 'lk-row', 'data-id': lock.id},
    T.el('div', {class: 'lk-what'}, T.el('strong', null, lock.what), T.el('span', {class: 'hint'}, facts.join(' · '))));
  if (showMode) {
    li.appendChild(T.el('span', {class: 'badge'}, 'Rack locked'));
    return li;
  }
  var id = 'lk-sw-' + lock.id;
  var sw = T.el('input', {type: 'checkbox', role: 'switch', id: id, checked: true});
  sw.addEventListener('change', function () { if (!sw.checked) unlock(lock, sw); });
  li.appendChild(T.el('div', {class: 'lk-cover'}, sw, T.el('label', {for: id}, 'Locked', T.el('span', {class: 'sr'}, ': ' + lock.what))));
  return li;
}

function render() {
  renderDesk();
  var sw = T.$('lk-protect');
  sw.checked = !!(view && view.protect_apps);
  var list = T.$('lk-list');
  list.textContent = '';
  var locks = (view && view.locks) || [];
  if (!locks.length) { list.appendChild(T.el('li', {class: 'empty'}, 'Nothing is locked')); return; }
  locks.forEach(function (l) { list.appendChild(row(l)); });
}

function load() {
  return T.api('GET', '/api/locks').then(function (res) {
    if (!res.ok) { message(res.error, 'bad'); return; }
    view = res.data;
    render();
  });
}

function kind() { return /** @type {HTMLInputElement} */ (document.querySelector('input[name="lk-kind"]:checked')).value; }

function kindChanged() {
  var k = kind();
  T.$('lk-target').placeholder = HINTS[k];
  T.$('lk-channel-box').hidden = k !== 'in';
}

document.querySelectorAll('input[name="lk-kind"]').forEach(function (r) { r.addEventListener('change', kindChanged); });
kindChanged();

T.$('lk-protect').addEventListener('change', function () {
  var sw = this, on = sw.checked;
  T.api('POST', '/api/locks/protect', {on: on}).then(function (res) {
    if (!res.ok) { sw.checked = !on; refused(res); return; }
    if (view) view.protect_apps = res.data.protect_apps;
    message('');
  });
});

T.$('lk-form').addEventListener('submit', function (e) {
  e.preventDefault();
  var k = kind();
  var body = {
    target: T.$('lk-target').value.trim(),
    dir: k === 'strip' ? '' : k,
    channel: k === 'in' && T.$('lk-channel').checked,
    reason: T.$('lk-reason').value.trim()
  };
  T.api('POST', '/api/locks/add', body).then(function (res) {
    if (!res.ok) { refused(res); return; }
    message('Locked: ' + res.data.lock.what, 'ok');
    T.$('lk-target').value = '';
    T.$('lk-reason').value = '';
    load();
  });
});

document.addEventListener('visibilitychange', function () { if (!document.hidden) load(); });
load();
