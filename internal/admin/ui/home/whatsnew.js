// The main page's What's new panel: the release notes since the version this
// browser last saw (kept in its local storage), newest first, each item
// under its kind, worded for the edition (GET /api/whatsnew). It opens by
// itself when there is something newer than that version, and on
// "#whatsnew" (the app's menu) also when there is not: then with the
// current release. "Got it" keeps the current version as seen. A browser
// that never saw a version takes the current one as seen without asking:
// everything is new to it, so nothing is. Notes' titles and summaries go in
// as text; only an item's html, which the engine renders safe, as HTML.
import * as T from '../kit/index.js';

var KEY = 'tovanel.seen-version';
var current = '';

function seen() {
  try { return localStorage.getItem(KEY) || ''; } catch (e) { return ''; }
}
function keep(version) {
  try { localStorage.setItem(KEY, version); } catch (e) { /* private mode: asked again next time */ }
}

function ask(since) {
  return T.api('GET', T.liveAPI('api/whatsnew?since=' + encodeURIComponent(since)));
}

function releaseNode(r, d) {
  var head = 'Tovanel ' + r.version + (r.title ? ': ' + r.title : '');
  var node = T.el('article', {class: 'whatsnew-release', 'aria-label': head},
    T.el('h3', null, head),
    r.date ? T.el('p', {class: 'hint'}, T.el('time', {datetime: r.date}, r.date)) : null,
    r.summary ? T.el('p', null, r.summary) : null);
  (d.order || []).forEach(function (kind) {
    var items = (r.items || []).filter(function (it) { return it.kind === kind; });
    if (!items.length) return;
    var list = T.el('ul', {class: 'whatsnew-items'});
    items.forEach(function (it) {
      var body = T.el('div');
      body.innerHTML = it.html || '';
      list.appendChild(T.el('li', null, T.el('strong', null, it.title), body));
    });
    node.appendChild(T.el('h4', null, (d.kinds && d.kinds[kind]) || kind));
    node.appendChild(list);
  });
  return node;
}

function show(d, releases, focus) {
  var box = T.$('whatsnew-releases');
  box.textContent = '';
  releases.forEach(function (r) { box.appendChild(releaseNode(r, d)); });
  var panel = T.$('whatsnew');
  panel.hidden = false;
  if (focus) {
    panel.scrollIntoView();
    panel.focus({preventScroll: true});
  }
}

// Whether "#whatsnew" asks for the panel now. The fragment has done its
// work then: a reload shows the page as it is, and the next ask is a change
// of the fragment again.
function takeAsked() {
  if (location.hash !== '#whatsnew') return false;
  if (window.history && history.replaceState) history.replaceState(null, '', location.pathname + location.search);
  return true;
}

function load(asked) {
  var was = seen();
  ask(was).then(function (res) {
    if (!res.ok) return;
    var d = res.data;
    current = d.current;
    var list = d.releases || [];
    if (!was && !asked) { keep(current); return; }
    if (list.length) { show(d, list, asked); return; }
    if (!asked) return;
    ask('').then(function (all) {
      if (all.ok) show(all.data, (all.data.releases || []).slice(0, 1), true);
    });
  });
}

function start() {
  var panel = T.$('whatsnew');
  if (!panel) return;
  load(takeAsked());
  // The app's menu asks again on a page that is here already: only the
  // fragment changes.
  window.addEventListener('hashchange', function () {
    if (takeAsked()) load(true);
  });
  T.$('whatsnew-done').addEventListener('click', function () {
    if (current) keep(current);
    panel.hidden = true;
  });
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
