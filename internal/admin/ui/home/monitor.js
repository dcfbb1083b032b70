// The live monitor: the console, the sessions, the events and the OSC log,
// all from the event stream GET /api/events. The stream sends the whole
// status every second, so a page that missed something catches up by itself.
import * as T from '../kit/index.js';
import * as alertsMod from './alerts.js';

var MAX_LINES = 200;
var oscPaused = false;

// ---- The console and the totals ----

function renderConsole(c) {
  if (!c) return;
  var badge = T.$('console-badge');
  badge.textContent = c.reachable ? 'Online' : (c.last_check && c.last_check.indexOf('0001') !== 0 ? 'Offline' : 'Checking…');
  badge.className = 'badge ' + (c.reachable ? 'ok' : 'bad');
  T.setText('console-what', [c.name, c.model].filter(Boolean).join(' · '));
  T.setText('console-host', c.host || '–');
  T.setText('console-rtt', c.reachable && c.rtt_ms ? c.rtt_ms.toFixed(1) + ' ms' : '–');
  T.setText('console-firmware', c.firmware || '–');
  T.setText('console-check', T.time(c.last_check));
  var err = T.$('console-error');
  err.hidden = !c.error;
  err.textContent = c.error || '';
}

function renderCache(rec) {
  if (!rec) return;
  var ready = rec.ready || {};
  var text = ready.complete ? 'All read' : 'Reading… ' + (ready.percent || 0) + '%';
  if (typeof rec.changes === 'number') text += ' · ' + rec.changes + (rec.changes === 1 ? ' change' : ' changes') + ' since';
  T.setText('console-cache', text);
}

function renderTotals(st) {
  var p = st.proxy || {}, t = st.totals || {};
  T.setText('proxy-name', [p.name, p.version].filter(Boolean).join(' '));
  T.setText('proxy-uptime', T.duration(p.uptime_sec));
  T.setText('totals-sessions', String(t.sessions || 0));
  T.setText('totals-refused', String(t.refused || 0));
  T.setText('totals-bytes', '↑ ' + T.bytes(t.bytes_up) + ' · ↓ ' + T.bytes(t.bytes_down));
}

function renderListeners(list) {
  var ul = T.$('listeners');
  var key = JSON.stringify(list || []);
  if (ul.dataset.key === key) return;
  ul.dataset.key = key;
  ul.textContent = '';
  (list || []).forEach(function (l) {
    ul.appendChild(T.el('li', null, T.el('strong', null, l.name), ' ', l.address || '',
      l.role ? T.el('span', {class: 'tag'}, l.role) : null));
  });
  if (!ul.firstChild) ul.appendChild(T.el('li', {class: 'empty'}, 'None'));
}

function renderBlocked(list) {
  var ul = T.$('blocked');
  var key = JSON.stringify(list || []);
  if (ul.dataset.key === key) return;
  ul.dataset.key = key;
  ul.textContent = '';
  (list || []).forEach(function (addr) {
    ul.appendChild(T.el('li', null, T.el('code', null, addr), ' ',
      T.el('button', {type: 'button', class: 'small', 'data-call': 'POST /api/clients/unblock', onclick: function () { unblock(addr); }}, 'Unblock')));
  });
  if (!ul.firstChild) ul.appendChild(T.el('li', {class: 'empty'}, 'None'));
}

// ---- Sessions: rows kept by key, so buttons keep their focus ----

function sessionKey(s) { return s.listener + '#' + s.id; }

function sessionRow(s) {
  var tr = T.el('tr', {'data-key': sessionKey(s)},
    T.el('td', {'data-f': 'listener'}), T.el('td', {'data-f': 'client'}), T.el('td', {'data-f': 'user'}),
    T.el('td', {'data-f': 'start'}), T.el('td', {'data-f': 'up', class: 'num'}), T.el('td', {'data-f': 'down', class: 'num'}),
    T.el('td', {class: 'actions'},
      T.el('button', {type: 'button', class: 'small', 'data-call': 'POST /api/sessions/disconnect', onclick: function () { disconnect(s); }, 'aria-label': 'Disconnect ' + s.client}, 'Disconnect'),
      T.el('button', {type: 'button', class: 'small danger', 'data-call': 'POST /api/clients/block', onclick: function () { block(s.client); }, 'aria-label': 'Block ' + s.client}, 'Block')));
  return tr;
}

function fill(tr, s) {
  var cells = {
    listener: s.listener,
    client: s.client,
    user: s.user || '',
    start: T.time(s.start),
    up: T.bytes(s.bytes_up) + (T.rate(s.rate_up_bps) ? ' · ' + T.rate(s.rate_up_bps) : ''),
    down: T.bytes(s.bytes_down) + (T.rate(s.rate_down_bps) ? ' · ' + T.rate(s.rate_down_bps) : '')
  };
  Array.prototype.forEach.call(tr.querySelectorAll('td[data-f]'), function (td) {
    var v = cells[td.getAttribute('data-f')];
    if (td.textContent !== v) td.textContent = v;
  });
}

function renderSessions(list) {
  list = list || [];
  var tbody = /** @type {HTMLTableSectionElement} */ (document.querySelector('#sessions tbody'));
  var rows = {};
  Array.prototype.forEach.call(tbody.rows, function (tr) { rows[tr.getAttribute('data-key')] = tr; });
  var before = null;
  for (var i = list.length - 1; i >= 0; i--) {
    var s = list[i], k = sessionKey(s);
    var tr = rows[k] || sessionRow(s);
    delete rows[k];
    fill(tr, s);
    if (tr.nextSibling !== before || tr.parentNode !== tbody) tbody.insertBefore(tr, before);
    before = tr;
  }
  Object.keys(rows).forEach(function (k) { rows[k].remove(); });
  T.setText('sessions-count', String(list.length));
  T.$('sessions-empty').hidden = list.length > 0;
}

// ---- Events and OSC messages: newest on top, a bounded list ----

function prepend(listId, emptyId, li) {
  var ol = T.$(listId);
  ol.insertBefore(li, ol.firstChild);
  while (ol.children.length > MAX_LINES) ol.lastChild.remove();
  T.$(emptyId).hidden = true;
}

var eventWords = {
  session_started: 'An app connected', session_ended: 'An app left', session_refused: 'An app was turned away',
  client_blocked: 'Address blocked', client_unblocked: 'Address let in again', console_up: 'Console online',
  console_down: 'Console offline', osc_denied: 'A message was refused', subscription_ok: 'Following the console\'s changes',
  subscription_stale: 'The console stopped sending its changes', osc_skipped: 'Messages left out of this list',
  events_skipped: 'Events left out of this list', logs_stopped: 'The logs stopped', logs_resumed: 'The logs go on again'
};

function addEvent(ev) {
  var bad = /refused|down|denied|stale|blocked|stopped/.test(ev.type);
  prepend('events', 'events-empty', T.el('li', {class: bad ? 'bad' : ''},
    T.el('time', {datetime: ev.time}, T.time(ev.time)),
    T.el('span', {class: 'what'}, eventWords[ev.type] || ev.type),
    T.el('span', {class: 'where'}, [ev.listener, ev.client, ev.user].filter(Boolean).join(' · ')),
    ev.detail ? T.el('span', {class: 'detail'}, ev.detail) : null));
}

var dirWords = {up: 'To the console', down: 'To the app', local: 'Answered by the engine'};

function addOSC(m) {
  if (oscPaused) return;
  var verdict = m.allowed ? (m.clamped ? 'clamped' : '') : 'refused';
  prepend('osc', 'osc-empty', T.el('li', {class: m.allowed ? '' : 'bad'},
    T.el('time', {datetime: m.time}, T.time(m.time)),
    T.el('span', {class: 'dir', title: dirWords[m.dir] || m.dir}, m.dir === 'down' ? '←' : m.dir === 'local' ? '↺' : '→'),
    T.el('code', {class: 'addr'}, m.address || '(' + m.size + ' bytes)'),
    m.args ? T.el('code', {class: 'args'}, m.args) : null,
    T.el('span', {class: 'where'}, [m.listener, m.client, m.user].filter(Boolean).join(' · ')),
    verdict ? T.el('span', {class: 'verdict'}, verdict + (m.reason ? ': ' + m.reason : '')) : null));
}

// ---- Actions ----

function disconnect(s) {
  T.api('POST', '/api/sessions/disconnect', {listener: s.listener, id: s.id}).then(function (res) {
    if (!res.ok) T.notice(res.error);
  });
}

function block(client) {
  T.api('POST', '/api/clients/block', {client: client}).then(function (res) {
    if (!res.ok) T.notice(res.error);
  });
}

function unblock(client) {
  T.api('POST', '/api/clients/unblock', {client: client}).then(function (res) {
    if (!res.ok) T.notice(res.error);
  });
}

// ---- The stream ----

function read(fn) {
  return function (e) {
    var data;
    try { data = JSON.parse(e.data); } catch (err) { return; }
    fn(data);
  };
}

export const monitor = {
  start: function () {
    var link = T.$('link');
    var pause = T.$('osc-pause');
    pause.addEventListener('click', function () {
      oscPaused = !oscPaused;
      pause.setAttribute('aria-pressed', String(oscPaused));
      pause.textContent = oscPaused ? 'Resume' : 'Pause';
    });
    var es = T.eventStream(T.apiPath('/api/events'));
    es.addEventListener('open', function () {
      link.textContent = 'Live';
      link.className = 'link ok';
    });
    es.addEventListener('error', function () {
      link.textContent = 'Reconnecting…';
      link.className = 'link bad';
    });
    es.addEventListener('status', read(function (st) {
      renderConsole(st.console);
      renderTotals(st);
      renderListeners(st.listeners);
      renderBlocked(st.blocked);
      renderSessions(st.sessions);
    }));
    es.addEventListener('event', read(addEvent));
    es.addEventListener('osc', read(addOSC));
    es.addEventListener('console', read(renderCache));
    es.addEventListener('alerts', read(alertsMod.alerts.render));
    return es;
  }
};
