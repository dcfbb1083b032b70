// The console values page: Tovanel's own copy of the console (GET
// /api/state) browsed under a path and searched by the words of its paths,
// each value as the console gave it, with when and by whom it changed; the
// copy's statistics in words; and "Read the console again" (POST
// /api/state/refresh) followed to its end. The read runs in the engine's
// background, so the page watches the statistics until the read it asked
// for has ended. The event stream says how far the whole console is read
// and whether the console answers, and brings the list up to date as the
// console changes. Every value and name the console holds goes into the
// page as text.
import * as T from '../kit/index.js';

// The list is read again on a timer and on every change: an answer to a
// read begun before the one shown is let go.
var reads = T.redraws();

var view = null;       // the last answer of GET /api/state
var off = false;       // the engine keeps no copy (404)
var failed = '';       // why the last read of the list failed, while it does
var ready = null;      // {complete, percent}: how far the whole console is read (the stream's console record)
var desk = null;       // the console as the engine last found it (the stream's status record)
// The read asked for here: the end of the last read before it, whether
// this page's request started it, and, once it ended, the statistics then.
/** @type {{before: string, started: boolean, ended: any} | null} */
var follow = null;
var asking = false;    // the request for a read is on its way
var timer = null;

// ---- Words ----

function grouped(n) { return Number(n || 0).toLocaleString('en-US'); }
function plural(n, one, many) { return grouped(n) + ' ' + (n === 1 ? one : many); }
function zero(iso) { return !iso || iso.indexOf('0001-01-01') === 0; }
function seconds(s) {
  s = Number(s) || 0;
  return s < 10 ? s.toFixed(1) + ' s' : T.duration(s);
}
// "in 9 min": how long until iso, by this computer's clock.
function until(iso) {
  var s = Math.round((Date.parse(iso) - Date.now()) / 1000);
  if (isNaN(s)) return '';
  if (s <= 0) return 'due now';
  if (s < 60) return 'in ' + s + ' s';
  if (s < 3600) return 'in ' + Math.round(s / 60) + ' min';
  return 'in ' + Math.round(s / 3600) + ' h';
}
function at(iso) {
  var when = T.ago(iso);
  return T.time(iso) + (when ? ' (' + when + ')' : '');
}

// What a value's source says to a person; a source the page doesn't know
// is printed as the engine wrote it.
var SOURCES = {
  dump: 'Read with the whole console',
  event: 'Changed at the console',
  reply: 'The console answered a read'
};
function by(e) {
  if (e.source === 'write') return e.user ? 'Written by ' + e.user : 'Written through Tovanel';
  return SOURCES[e.source] || e.source || '–';
}

// A value as the cache holds it: numbers as the engine wrote them, a text
// as it is (an empty one said so: an unnamed channel's name), none said so.
/** @returns {any} */
function plain(v) {
  if (v === null || v === undefined) return T.el('span', {class: 'muted'}, 'no value');
  if (typeof v === 'string') return v === '' ? T.el('span', {class: 'muted'}, 'empty') : v;
  if (typeof v === 'object') return JSON.stringify(v);
  return String(v);
}
// The console's own text first, with its units when it gives them, and
// the value as kept beside it when that reads otherwise.
function valueCell(e) {
  if (!e.display) return T.el('span', {class: 'cv-value'}, plain(e.value));
  var same = String(e.value) === e.display;
  return T.el('span', {class: 'cv-value'}, e.display,
    same ? null : T.el('span', {class: 'hint cv-raw'}, ' ', plain(e.value)));
}

// The path, its node a link that browses there.
function pathCell(path) {
  var cut = path.lastIndexOf('/');
  if (cut <= 0) return T.el('code', null, path);
  var node = path.slice(0, cut);
  return T.el('code', null, T.el('a', {href: link(node, ''), 'data-prefix': node}, node), path.slice(cut));
}

// ---- The search, kept in the page's address ----

function link(prefix, q) {
  var p = new URLSearchParams();
  if (prefix) p.set('prefix', prefix);
  if (q) p.set('q', q);
  var s = p.toString();
  return location.pathname.slice(location.pathname.lastIndexOf('/') + 1) + (s ? '?' + s : '');
}
// Paths begin with "/": a prefix typed without it means the same.
function prefixOf(text) {
  var t = String(text || '').trim();
  return t && t.charAt(0) !== '/' ? '/' + t : t;
}
function search() {
  return {prefix: prefixOf(T.$('cv-prefix').value), q: T.$('cv-q').value.trim(), limit: T.$('cv-limit').value};
}
function fromAddress() {
  var p = new URLSearchParams(location.search);
  T.$('cv-prefix').value = p.get('prefix') || '';
  T.$('cv-q').value = p.get('q') || '';
}
// The search as the page's address, so that a reload or a link keeps it
// and Back goes to the one before.
function toAddress(push) {
  var s = search();
  var p = new URLSearchParams(location.search);
  if (s.prefix === (p.get('prefix') || '') && s.q === (p.get('q') || '')) return;
  if (push) history.pushState(null, '', link(s.prefix, s.q));
  else history.replaceState(null, '', link(s.prefix, s.q));
}
function browse(prefix, q) {
  T.$('cv-prefix').value = prefix;
  T.$('cv-q').value = q;
  toAddress(true);
  load();
}

// ---- Reading ----

var loading = null;
function load() {
  var s = search();
  var p = new URLSearchParams();
  if (s.prefix) p.set('prefix', s.prefix);
  if (s.q) p.set('q', s.q);
  p.set('limit', s.limit);
  var asked = s;
  loading = reads.read(function () { return T.api('GET', '/api/state?' + p.toString()); }).then(function (res) {
    if (!res) return;
    if (res.status === 404) {
      off = true;
      view = null;
    } else if (!res.ok) {
      failed = res.error;
    } else {
      off = false;
      failed = '';
      view = res.data;
      view.asked = asked;
    }
    render();
  });
  return loading;
}

// The statistics alone (one value listed), read again often while a read
// runs or one asked for here hasn't ended, and now and then otherwise, for
// the next read's time and the counters. The list is read again when the
// console changed (the stream) and when a read ended.
function stats() {
  if (!view) return load();
  return reads.read(function () { return T.api('GET', '/api/state?limit=1'); }).then(function (res) {
    if (!res) return null;
    if (!res.ok || !res.data || !view) return load();
    var was = view.stats || {};
    view.stats = res.data.stats;
    failed = '';
    // What the poll says is drawn at once; the list follows when a read
    // began or ended.
    render();
    if (was.reading !== view.stats.reading || was.last_read !== view.stats.last_read) return load();
    return null;
  });
}
function next() {
  clearTimeout(timer);
  var s = view && view.stats;
  var busy = (follow && !follow.ended) || (s && s.reading) || !whole(s);
  timer = setTimeout(function () {
    if (document.visibilityState !== 'visible') { next(); return; }
    stats().then(next, next);
  }, busy ? 700 : 5000);
}

// ---- Drawing ----

// Whether the whole console is read: the stream says so, or the statistics
// show a full read that ended clean (the stream, reconnecting after a
// restart, may say it later than the poll).
function whole(s) {
  if (!ready) return !!s && s.values > 0 && !zero(s.last_read);
  return ready.complete || (!!s && !s.reading && !zero(s.last_read) && s.values > 0 && !s.read_errors && !s.last_error);
}

function render() {
  renderPlain();
  renderStats();
  renderProgress();
  renderList();
  T.$('cv-read').disabled = off || asking;
}

// What a person must know before the values: no copy kept, the console not
// read in full yet, or not answering now.
function renderPlain() {
  var box = T.$('cv-plain');
  var say = plainWords();
  box.textContent = '';
  box.hidden = !say;
  if (!say) return;
  say.forEach(function (part) { box.appendChild(typeof part === 'string' ? T.places(part) : part); });
}
function plainWords() {
  if (off) {
    return ['Tovanel keeps no copy of the console: it is switched off in ',
      T.el('a', {href: 'settings.html#state'}, 'Settings'), ' (Tovanel\'s copy of the console, state.enabled). ' +
      'Switch it on there to see the console\'s values here.'];
  }
  if (failed) return [failed + (view ? ' What shows here is from before.' : '')];
  var s = view ? view.stats : null;
  if (!s) return null;
  var away = !!desk && !desk.reachable && !zero(desk.last_check);
  // The engine's own words for why, as it says them on Home.
  var why = away && desk.error ? ' (' + desk.error + ')' : '';
  var settings = T.el('a', {href: 'settings.html#console'}, 'Settings → Console');
  if (!whole(s)) {
    if (away) {
      return ['The console isn\'t answering' + why + ', so Tovanel hasn\'t read all of it yet.' +
        ' Tovanel keeps trying by itself' + (zero(s.next_read) ? '' : ', next at ' + T.time(s.next_read)) +
        '. The console\'s address is under ', settings, '.'];
    }
    if (s.reading) return ['Until Tovanel has read the whole console, only the values read so far show here.'];
    return ['Tovanel hasn\'t read the whole console yet' + (zero(s.next_read) ? '' : ': it tries again at ' + T.time(s.next_read)) +
      '. Until then, only the values it has heard of show here.'];
  }
  if (away) {
    return ['The console isn\'t answering' + why + '. What shows here is what Tovanel last had from it' +
      (zero(s.last_read) ? '' : ' (read in full at ' + T.time(s.last_read) + ')') +
      ': the console may hold other values now. The console\'s address is under ', settings, '.'];
  }
  return null;
}

function renderStats() {
  var s = view && view.stats;
  T.$('cv-stats').hidden = !s;
  if (!s) return;
  T.setText('cv-values', grouped(s.values));
  T.setText('cv-reading', s.reading ? 'Yes' : 'No');
  // A read the console answered nothing of is no full read: the values
  // shown are still the earlier reads'.
  T.setText('cv-last', zero(s.last_read) ? 'Not yet' : s.read_values === 0 ?
    at(s.last_read) + ': the console didn\'t answer, so nothing was read' :
    at(s.last_read) + ', in ' + seconds(s.read_sec) + ' with ' + plural(s.read_requests, 'request', 'requests'));
  T.setText('cv-errors', problems(s));
  T.setText('cv-next', zero(s.next_read) ? (s.reading ? 'After this one' : 'Only when asked') :
    T.time(s.next_read) + ' (' + until(s.next_read) + ')');
  T.setText('cv-events', grouped(s.events));
  T.setText('cv-writes', grouped(s.writes));
}
// The last read's problems: the paths that failed, or why it failed whole.
function problems(s) {
  if (zero(s.last_read)) return '–';
  if (nothingRead(s)) return 'The console didn\'t answer (' + s.last_error + ')';
  if (s.read_errors > 0) {
    return plural(s.read_errors, 'path', 'paths') + ' couldn\'t be read' + (s.last_error ? ': ' + s.last_error : '');
  }
  if (s.last_error) return 'The read failed: ' + s.last_error;
  return 'None';
}

// A read under way, and the end of the one asked for here.
function renderProgress() {
  var s = view && view.stats;
  if (follow && !follow.ended && s && !s.reading && s.last_read !== follow.before) {
    follow.ended = s;
  }
  var running = !!s && (s.reading || (!!follow && !follow.ended));
  var box = T.$('cv-progress-box');
  box.hidden = !running;
  if (running) {
    var line;
    if (follow && !follow.ended) {
      line = follow.started ? 'Reading the console again…' : 'A read of the console was already running: following it to its end…';
    } else if (ready && !whole(s)) {
      line = 'Reading the whole console: ' + ready.percent + '%…';
    } else {
      line = 'Tovanel is reading the whole console…';
    }
    if (s && !zero(s.last_read) && s.read_sec > 0) line += ' The last full read took ' + seconds(s.read_sec) + '.';
    T.setText('cv-progress', line);
    var bar = T.$('cv-bar');
    // How far is known only of a read that makes the console whole.
    if (ready && !whole(s)) bar.value = ready.percent;
    else bar.removeAttribute('value');
  }
  var done = T.$('cv-done');
  var said = follow && follow.ended ? doneWords(follow.ended, follow.started) : '';
  done.hidden = !said;
  T.setText('cv-done', said);
  done.className = 'cv-done' + (follow && follow.ended && (follow.ended.read_errors > 0 || follow.ended.last_error) ? ' bad' : ' ok');
}
// A read that ended without one value of the console: the console didn't
// answer it (the copy's own count holds what earlier reads kept).
function nothingRead(s) {
  var got = s.read_values === undefined ? s.values : s.read_values;
  return got === 0 && (s.read_errors > 0 || !!s.last_error);
}
function doneWords(s, started) {
  var head = (started ? 'Read the console again' : 'The read that was running ended') + ' at ' + T.time(s.last_read);
  if (nothingRead(s)) {
    // The engine's own words for why, as health says them, when it has them.
    var check = 'check that the console is on, and that its address under Settings → Console is right';
    var said = desk && !desk.reachable && desk.error ? desk.error : '';
    var why = !said ? check : /\bcheck\b/.test(said) ? said : said + ': ' + check;
    return head + ', but the console didn\'t answer, so nothing was read: ' + why + '.' + again(s);
  }
  if (s.last_error && !s.read_errors) return head + ', but it failed: ' + s.last_error + '.' + again(s);
  if (s.read_errors > 0) {
    return head + ' in ' + seconds(s.read_sec) + ', but ' + plural(s.read_errors, 'path', 'paths') +
      ' couldn\'t be read: ' + s.last_error + '.' + again(s);
  }
  return head + ', in ' + seconds(s.read_sec) + ': Tovanel holds ' + plural(s.values, 'value', 'values') + '.';
}
function again(s) { return zero(s.next_read) ? '' : ' Tovanel tries again at ' + T.time(s.next_read) + '.'; }

function renderList() {
  var table = T.$('cv-table');
  var body = T.$('cv-rows');
  var where = T.$('cv-where');
  if (!view) {
    table.hidden = true;
    where.textContent = '';
    T.setText('cv-count', '');
    return;
  }
  var asked = view.asked || {prefix: '', q: ''};
  renderWhere(where, asked.prefix);
  var list = view.values || [];
  T.setText('cv-count', countWords(view.total, list.length, asked));
  table.hidden = list.length === 0;
  // Read again every moment while the console is read: the rows are drawn
  // anew only when they changed.
  var key = JSON.stringify(list);
  if (key === drawn) return;
  drawn = key;
  var rows = document.createDocumentFragment();
  list.forEach(function (e) {
    rows.appendChild(T.el('tr', null,
      T.el('th', {scope: 'row'}, pathCell(e.path)),
      T.el('td', null, valueCell(e)),
      T.el('td', null, T.el('time', {datetime: e.updated}, T.time(e.updated))),
      T.el('td', null, by(e)),
      T.el('td', null, zero(e.confirmed) ? '–' : T.el('time', {datetime: e.confirmed}, T.time(e.confirmed)))));
  });
  body.textContent = '';
  body.appendChild(rows);
}
var drawn = '';
// Where the list is in the console: each level above a link that goes there.
function renderWhere(box, prefix) {
  box.textContent = '';
  var trimmed = String(prefix || '').replace(/\/+$/, '');
  if (!trimmed) return;
  box.appendChild(document.createTextNode('Under '));
  box.appendChild(T.el('a', {href: link('', ''), 'data-prefix': ''}, 'the whole console'));
  var parts = trimmed.split('/').filter(Boolean);
  parts.forEach(function (part, i) {
    var path = '/' + parts.slice(0, i + 1).join('/');
    box.appendChild(document.createTextNode(' › '));
    box.appendChild(i === parts.length - 1 ? T.el('code', null, path) : T.el('a', {href: link(path, ''), 'data-prefix': path}, path));
  });
}
function countWords(total, shown, asked) {
  var where = (asked.prefix ? ' under ' + asked.prefix : '') + (asked.q ? ' with "' + asked.q + '" in the path' : '');
  if (!total) return view && view.stats && view.stats.values === 0 ? 'No values yet.' : 'No value' + where + '.';
  if (shown < total) {
    return 'Showing the first ' + grouped(shown) + ' of ' + plural(total, 'value', 'values') + where +
      ': narrow the search, or show more.';
  }
  return (total === 1 ? 'The one value' : 'All ' + plural(total, 'value', 'values')) + where + '.';
}

// ---- Read the console again ----

function readAgain() {
  var button = T.$('cv-read');
  asking = true;
  button.disabled = true;
  // The end of the last read as the engine has it now: the read asked for
  // has ended once the engine says another one did.
  T.api('GET', '/api/state?limit=1').then(function (before) {
    var stats = before.ok && before.data && before.data.stats ? before.data.stats : view && view.stats;
    var last = stats ? stats.last_read : '';
    return T.api('POST', '/api/state/refresh', {}).then(function (res) {
      asking = false;
      button.disabled = off;
      if (res.status === 404) {
        off = true;
        view = null;
        render();
        return;
      }
      if (!res.ok) { T.notice(res.error); return; }
      follow = {before: last, started: !!(res.data && res.data.started), ended: null};
      renderProgress();
      load().then(next, next);
    });
  });
}

// ---- The stream ----

function watch() {
  var es = T.eventStream(T.apiPath('/api/events'));
  var asked = false;
  // A change of the console brings the list up to date; many in a row
  // make one read.
  function changed() {
    if (asked) return;
    asked = true;
    // After the read before, whether it was answered or not.
    var after = function () {
      asked = false;
      load();
    };
    (loading || Promise.resolve()).then(after, after);
  }
  es.addEventListener('console', function (e) {
    var rec;
    try { rec = JSON.parse(e.data); } catch (err) { return; }
    var was = ready;
    ready = rec.ready || null;
    if (!was || !ready || was.complete !== ready.complete || was.percent !== ready.percent) {
      renderPlain();
      renderProgress();
    }
    changed();
  });
  es.addEventListener('status', function (e) {
    var st;
    try { st = JSON.parse(e.data); } catch (err) { return; }
    var was = desk;
    desk = st.console || null;
    if (!was || !desk || was.reachable !== desk.reachable || was.error !== desk.error) renderPlain();
  });
}

document.addEventListener('DOMContentLoaded', function () {
  fromAddress();
  T.$('cv-read').addEventListener('click', readAgain);
  var typing = null;
  ['cv-prefix', 'cv-q'].forEach(function (id) {
    T.$(id).addEventListener('input', function () {
      clearTimeout(typing);
      typing = setTimeout(function () { toAddress(false); load(); }, 250);
    });
  });
  T.$('cv-limit').addEventListener('change', function () { load(); });
  T.$('cv-find').addEventListener('submit', function (e) {
    e.preventDefault();
    clearTimeout(typing);
    toAddress(true);
    load();
  });
  T.$('cv-all').addEventListener('click', function () { browse('', ''); });
  // The links of the list and of where it is browse without leaving the page.
  document.querySelector('main').addEventListener('click', function (e) {
    var a = /** @type {Element} */ (e.target).closest('a[data-prefix]');
    if (!a || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    e.preventDefault();
    browse(a.getAttribute('data-prefix') || '', '');
  });
  window.addEventListener('popstate', function () { fromAddress(); load(); });
  watch();
  load().then(next, next);
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible') load();
  });
});
