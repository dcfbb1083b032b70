// The one client of the web API: every request a page makes goes through
// here, and ends with the page.
import {el} from './dom.js';
import {notice, stale} from './notice.js';
import {phoneAway, phoneEnded} from './ended.js';

// What a page has under way with the engine ends with the page: when it is
// left, the page itself cancels its requests still in flight and closes its
// event streams, and a request ended so answers nothing (its promise never
// settles), so no code of a page that is going acts on an answer that won't
// come, or asks again in its place. That holds too where the browser has
// stopped a load just before the page hears it is left. A page the browser
// keeps whole for its back button keeps them.
var leaving = typeof AbortController === 'function' ? new AbortController() : null;
window.addEventListener('pagehide', function (e) { if (leaving && !e.persisted) leaving.abort(); });
function left() { return !!leaving && leaving.signal.aborted; }
function never() { return new Promise(function () {}); }

// fetch, ended with the page. A request sent with keepalive is the
// browser's to finish after the page is gone; a caller's own signal (a
// time limit) still ends its request too.
export function fetch(url, init) {
  if (!leaving || (init && init.keepalive)) return window.fetch(url, init);
  if (left()) return never();
  var opts = Object.assign({}, init);
  if (!opts.signal) opts.signal = leaving.signal;
  else if (typeof AbortSignal.any === 'function') opts.signal = AbortSignal.any([opts.signal, leaving.signal]);
  return window.fetch(url, opts).then(null, function (err) {
    if (left()) return never();
    throw err;
  });
}

// How long a page waits before it asks again for a stream the engine
// refused.
var STREAM_AGAIN_MS = 15000;

// An event stream at url, closed when the page is left. The browser opens
// a stream that broke again by itself, but gives up on one the engine
// answered with a refusal (it follows as many pages as it can, and says
// so): that one is asked for again after a while, with the page's
// listeners, so a page that came with a crowd gets its stream once there
// is room.
export function eventStream(url) {
  /** @type {Array<[string, (ev: MessageEvent) => void]>} */
  var listeners = [];
  var closed = false;
  var again = 0;
  /** @type {EventSource} */
  var es;
  function open() {
    var src = new EventSource(url);
    es = src;
    listeners.forEach(function (l) { src.addEventListener(l[0], l[1]); });
    src.addEventListener('error', function () {
      if (!closed) streamBroke();
      if (closed || src.readyState !== EventSource.CLOSED) return;
      again = setTimeout(open, STREAM_AGAIN_MS);
    });
  }
  open();
  var stream = {
    /** @param {string} type @param {(ev: MessageEvent) => void} fn */
    addEventListener: function (type, fn) {
      listeners.push([type, fn]);
      es.addEventListener(type, fn);
    },
    close: function () {
      closed = true;
      clearTimeout(again);
      es.close();
    }
  };
  if (leaving) leaving.signal.addEventListener('abort', stream.close, {once: true});
  return stream;
}

// Hands blob to the browser as a download named name; its temporary
// address is released after keepMs.
export function saveBlob(blob, name, keepMs) {
  var href = URL.createObjectURL(blob);
  var a = el('a', {href: href, download: name});
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(function () { URL.revokeObjectURL(href); }, keepMs);
}

// Asks the engine to print a sheet and hands the PDF to the browser as a
// download under the name the engine gave it (or name). fail is the
// sentence when the engine gives none; done(name) follows the download.
export function printPDF(url, body, name, fail, done) {
  fetch(apiPath(url), {method: 'POST', credentials: 'same-origin',
    headers: {'Content-Type': 'application/json', 'Accept': 'application/pdf, application/json'},
    body: JSON.stringify(body)}).then(function (res) {
    if (!res.ok) {
      return res.json().then(function (d) { notice(d.error || fail); }, function () { notice(fail); });
    }
    var cd = res.headers.get('Content-Disposition') || '';
    var m = /filename\*=utf-8''([^;]+)/i.exec(cd) || /filename="([^"]*)"/.exec(cd);
    if (m) name = m[0].indexOf('*=') > 0 ? decodeURIComponent(m[1]) : m[1];
    return res.blob().then(function (blob) {
      saveBlob(blob, name, 10000);
      done(name);
    });
  }, function () { notice('The engine cannot be reached.'); });
}

// A save refused because the list changed since the page read it: the
// engine's 409 with "stale".
export function isStale(res) { return res.status === 409 && !!(res.data && res.data.stale); }

// A paired phone's own copy of these pages at the rig's own address lives
// under the phone's path, and so do the calls and event streams of its
// pages: an absolute API path becomes one under the page's own.
var PHONE_COPY = /^\/phone\/[A-Za-z0-9_-]{12}\//.test(location.pathname);
// A show's own window (its pages under "plan/<show id>/") calls the show's
// own server the same way: an absolute path there would reach the live
// console, and an Undo of a rehearsed GO would take back the live
// journal's entry of that number.
var SHOW_WINDOW = /\/plan\/[a-z0-9][a-z0-9-]*\/[^/]*$/.test(location.pathname);
// A paired phone's own copy of the pages: what only the engineer reads or
// sends (the contacts, the pages' reports) is left out there, as the phone
// gate refuses it.
export function phoneCopy() { return PHONE_COPY; }
export function apiPath(path) { return (PHONE_COPY || SHOW_WINDOW) && path.charAt(0) === '/' ? path.slice(1) : path; }
// What belongs to the engine as a whole, not to the show (its updates,
// what's new in it, this browser's pairing, the counts the pages send), a
// show's window asks of the live console's own server by its whole
// address: the show's server has none of it, and a closed show's window
// still asks it. Elsewhere the path as it is.
var LIVE = SHOW_WINDOW ? /^(.*\/)plan\/[a-z0-9][a-z0-9-]*\/[^/]*$/.exec(location.pathname)[1] : '';
export function liveAPI(path) {
  return LIVE ? new URL(LIVE + path.replace(/^\//, ''), location.href).href : path;
}
// A show's window: its pages under "plan/<show id>/".
export function inShowWindow() { return SHOW_WINDOW; }
// The pages' own links to the engine's downloads and guides go the same way,
// each keeping the call it makes (data-call), which the phone's gate is
// asked about before the link is offered (shell.js).
if (PHONE_COPY) {
  Array.prototype.forEach.call(document.querySelectorAll('a[href^="/api/"], a[href^="/guides/"]'), function (a) {
    var href = a.getAttribute('href') || '';
    if (!a.hasAttribute('data-call')) a.setAttribute('data-call', 'GET ' + href.split(/[?#]/)[0]);
    a.setAttribute('href', apiPath(href));
  });
}

// A paired phone whose rig is away is told so by the relay (503 with
// "offline"), where a session that is over is 401 "ended": the session
// still holds. Its page says it waits, asks every 2 s, and loads itself
// again once the rig answers, so everything on it is the rig's again.
var AWAY_LOOK_MS = 2000;
var waiting = false;
function offline(res, data) { return res.status === 503 && !!data && typeof data === 'object' && data.offline === true; }
function rigAway(words) {
  if (waiting || !PHONE_COPY) return;
  waiting = true;
  phoneAway(words);
  function look() {
    setTimeout(function () {
      fetch(apiPath('/api/pair/me'), {headers: {'Accept': 'application/json'}, credentials: 'same-origin', cache: 'no-store'})
        .then(function (res) {
          if (res.status !== 503) { location.reload(); return; }
          return res.json().then(function (d) {
            if (offline(res, d)) look(); else location.reload();
          }, look);
        }, look);
    }, AWAY_LOOK_MS);
  }
  look();
}
// An event stream of a phone's page that broke may be its rig going away:
// a look at the phone's own record says (rigAway) without waiting for the
// page's next call.
function streamBroke() {
  if (!PHONE_COPY || waiting) return;
  fetch(apiPath('/api/pair/me'), {headers: {'Accept': 'application/json'}, credentials: 'same-origin', cache: 'no-store'})
    .then(function (res) {
      if (res.status !== 503) return;
      return res.json().then(function (d) { if (offline(res, d)) rigAway(d.error); }, function () {});
    }, function () {});
}

// Calls the web API. Resolves to {ok, status, data, error}: data is the
// JSON answer; error a sentence for people (the server's own when it gave
// one). A lost login or the throttle shows a notice of its own.
export function api(method, path, body) {
  path = apiPath(path);
  var init = {method: method, headers: {'Accept': 'application/json'}, credentials: 'same-origin'};
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  return fetch(path, init).then(function (res) {
    var type = res.headers.get('Content-Type') || '';
    var read = type.indexOf('application/json') === 0 ? res.json() : res.text();
    return read.then(function (data) {
      var out = {ok: res.ok, status: res.status, data: data, error: ''};
      if (!res.ok) {
        if (data && typeof data === 'object' && data.error) out.error = data.error;
        else if (typeof data === 'string' && data.trim()) out.error = data.trim();
        else out.error = 'The engine answered ' + res.status + '.';
        // A crew phone that was cut off has no login to renew; one whose
        // rig is away waits for it.
        if (res.status === 401 && data && data.ended === true) phoneEnded();
        else if (offline(res, data)) rigAway(out.error);
        else if (res.status === 401) notice('Your login is no longer accepted. Reload the page to sign in again.', {label: 'Reload', run: function () { location.reload(); }});
        if (res.status === 429) notice(out.error);
      }
      return out;
    });
  }, function () {
    return {ok: false, status: 0, data: null, error: 'The engine cannot be reached.'};
  }).then(null, function (err) {
    // An answer cut short as the page is left is read no further.
    if (left()) return never();
    throw err;
  });
}

/**
 * Saves a list that replaces the engine's whole list, with the version the
 * page read it at: a save after someone else's is refused by the engine
 * (409 with "stale"), never lost silently. That refusal is said here, with
 * Reload (reload, or the page read again); the answer then has stale set,
 * and the edit on the page is not sent again by itself.
 * @param {string} path
 * @param {object} body
 * @param {any} version
 * @param {() => void} [reload]
 * @returns {Promise<{ok: boolean, status: number, data: any, error: string, stale?: boolean}>}
 */
export function saveList(path, body, version, reload) {
  return api('POST', path, Object.assign({}, body, {version: version})).then(function (res) {
    if (isStale(res)) {
      stale(res.error, reload);
      res.stale = true;
    }
    return res;
  });
}

// Who a restart of the engine would cut off now, as sentences for a
// question (GET /api/phones/now: the phones connected, the hand-offs, sound
// on the mains): a page that restarts the engine reads them out before it
// asks to go on. None when nobody would be, or the engine can't say.
/** @returns {Promise<string[]>} */
export function cutOffWords() {
  return api('GET', liveAPI('api/phones/now')).then(function (res) {
    return res.ok && res.data && Array.isArray(res.data.words) ? res.data.words : [];
  });
}

// A restart's 409 asking first: its sentences, or null for any other answer.
/** @returns {string[] | null} */
export function cutOffAsked(res) {
  var d = res && res.status === 409 && res.data && typeof res.data === 'object' ? res.data : null;
  return d && d.ask && d.cut_off && Array.isArray(d.cut_off.words) ? d.cut_off.words : null;
}
