// The Monitors page: everyone on stage with what they hear and how far
// their mix link got (GET /api/stage/people/monitors, read every 10 s while
// shown and at once after a change here), the room mixes shared as a
// group's monitor, a monitor given to someone without one (previewed with
// GET /api/stage/people/give, applied with POST, undone through the
// journal), a person's link as a full-screen QR code with its actions,
// the monitor cards (POST /api/stage/people/cards), and More me / Less me
// on a live mix. Names come from the band file and the console: they go
// into the page as text only.
import * as T from '../kit/index.js';
import * as moncore from './moncore.js';
import * as monitorcore from './monitorcore.js';
import * as phonesreach from '../cloud/phonesreach.js';

// The view is read again on a timer: an answer to a read begun before
// the one shown is let go.
var reads = T.redraws();

var shown = '';
var give = null;   // {row, kind, plan} while the give dialog is open
var share = null;  // the row whose link is shown

function origin() { return location.origin; }

function anyOpen() {
  return Array.prototype.some.call(document.querySelectorAll('dialog'), function (d) { return d.open; });
}

function result(words, entryId, warning) {
  moncore.mon.result('mo-result', words, entryId, function () { load(true); }, warning);
}

// ---- The rows ----

function rowItem(r) {
  var st = monitorcore.monitors.status(r, Date.now());
  var facts = [r.role, r.mix, r.holder ? 'held by ' + r.holder : ''].filter(Boolean).join(' · ');
  var acts = T.el('div', {class: 'mo-acts'});
  if (!r.type) {
    acts.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () { openGive(r); }},
      'Give ' + r.name + ' a monitor'));
  } else if (r.has_mix) {
    acts.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () { openShare(r); }},
      'Share', T.el('span', {class: 'sr'}, ' ' + r.name + '’s mix')));
    acts.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () { step(r, true); }},
      'More me', T.el('span', {class: 'sr'}, ' for ' + r.name)));
    acts.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () { step(r, false); }},
      'Less me', T.el('span', {class: 'sr'}, ' for ' + r.name)));
    acts.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () { openMore(r); }},
      'More of…', T.el('span', {class: 'sr'}, ' in ' + r.name + '’s mix')));
  } else {
    acts.appendChild(T.el('a', {href: 'packs.html', class: 'small'}, 'Set up ' + r.name + '’s mix'));
  }
  return T.el('li', {'data-name': r.name},
    T.el('div', {class: 'mo-who'}, T.el('strong', null, r.name), facts ? T.el('div', {class: 'hint'}, facts) : null),
    T.el('span', {class: 'mo-state'}, T.el('span', {class: 'mo-light ' + st.light, 'aria-hidden': 'true'}),
      T.el('span', null, st.words)),
    acts);
}

function render(d) {
  T.setText('mo-band', d.band || '');
  T.$('mo-reading').hidden = !d.reading;
  var parts = monitorcore.monitors.split(d.rows, []);
  var list = T.$('mo-rows');
  list.textContent = '';
  parts.shown.forEach(function (r) { list.appendChild(rowItem(r)); });
  var folded = T.$('mo-folded');
  folded.textContent = '';
  parts.folded.forEach(function (r) { folded.appendChild(rowItem(r)); });
  T.$('mo-fold').hidden = parts.folded.length === 0;
  T.setText('mo-fold-title', parts.folded.length === 1 ? '1 source without a monitor'
    : parts.folded.length + ' sources without a monitor');
  T.$('mo-empty').hidden = d.rows.length > 0;
  T.setText('mo-summary', (d.free === 1 ? '1 monitor mix is free' : d.free + ' monitor mixes are free') +
    (d.texting_live ? '' : ' · texts: ' + d.texting));

  var feeds = T.$('mo-feeds');
  feeds.textContent = '';
  d.feeds.forEach(function (f) {
    var who = f.links.map(function (l) { return l.name; }).join(', ');
    feeds.appendChild(T.el('li', null, T.el('strong', null, f.name), ' ',
      T.el('span', {class: 'hint'}, who ? 'led by ' + who : 'no leader’s link yet')));
  });
  T.$('mo-feeds-panel').hidden = d.feeds.length === 0;
}

function load(force) {
  return reads.read(function () { return T.api('GET', '/api/stage/people/monitors'); }).then(function (res) {
    if (!res) return;
    if (!res.ok) { T.notice(res.error); return; }
    var key = monitorcore.monitors.key(res.data);
    if (!force && (key === shown || anyOpen())) return;
    shown = key;
    render(res.data);
  });
}

// ---- More me, Less me ----

function askLocked(text) {
  return T.ask('mo-ask', 'The rack is locked', [text + '.', 'What they hear changes at once.'], 'Change it anyway',
    {cls: 'mo-dialog', danger: true});
}

function step(r, up) {
  moncore.mon.step(r.name, up, 'monitors', askLocked).then(function (res) {
    if (!res) return;
    if (!res.ok) { T.notice(res.error); return; }
    T.notice(null);
    result(moncore.mon.stepWords(r.name, res.data), res.data.entry, res.data.warning);
  });
}

// ---- More of another source in someone's mix ----

// The sources of the person's mix other than their own, each a step up
// (POST /api/stage/rebalance/mix with the source as the target), asked
// about again while the rack is locked.
function openMore(r) {
  T.api('GET', '/api/stage/mix?musician=' + encodeURIComponent(r.name)).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    var others = (res.data.sources || []).filter(function (s) { return !s.own; });
    T.setText('mo-more-title', 'More of someone else in ' + r.name + '’s mix');
    var list = T.$('mo-more-list');
    list.textContent = '';
    others.forEach(function (s) {
      var name = s.label || s.owner || s.to;
      list.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () {
        T.closeDialog('mo-more');
        moreOf(r, s.to, name, false);
      }}, 'More of ' + name));
    });
    T.$('mo-more-empty').hidden = others.length > 0;
    T.openDialog('mo-more');
  });
}

function moreOf(r, target, name, confirmed) {
  var body = {musician: r.name, target: target, delta_db: 3, from: 'monitors', confirmed: confirmed};
  T.api('POST', '/api/stage/rebalance/mix', body).then(function (res) {
    if (res.status === 409 && res.data && res.data.show_mode && !confirmed) {
      askLocked(res.error).then(function (yes) { if (yes) moreOf(r, target, name, true); });
      return;
    }
    if (!res.ok) { T.notice('Couldn’t change ' + r.name + '’s mix: ' + res.error); return; }
    T.notice(null);
    result(res.data.entry ? res.data.words : r.name + ': ' + res.data.words, res.data.entry, res.data.warning);
  });
}

// ---- Giving a monitor ----

function lines(id, items) {
  var ul = T.$(id);
  ul.textContent = '';
  (items || []).forEach(function (l) { ul.appendChild(T.el('li', null, l)); });
}

function showPlan(p) {
  give.plan = p;
  lines('mo-give-lines', p ? p.lines : []);
  lines('mo-give-warnings', p ? p.warnings : []);
  T.$('mo-give-go').disabled = !p;
}

function preview() {
  var g = give;
  showPlan(null);
  T.$('mo-give-problem').hidden = true;
  var q = '?name=' + encodeURIComponent(g.row.name) + '&type=' + encodeURIComponent(g.kind);
  T.api('GET', '/api/stage/people/give' + q).then(function (res) {
    if (give !== g) return;
    if (!res.ok) {
      T.setText('mo-give-problem', res.error);
      T.$('mo-give-problem').hidden = false;
      return;
    }
    showPlan(res.data);
  });
}

function openGive(r) {
  give = {row: r, kind: '', plan: null};
  T.setText('mo-give-title', 'Give ' + r.name + ' a monitor');
  var box = T.$('mo-give-kinds');
  box.textContent = '';
  monitorcore.monitors.kinds(r).forEach(function (k, i) {
    var input = T.el('input', {type: 'radio', name: 'mo-kind', value: k[0], id: 'mo-kind-' + k[0], checked: i === 0});
    input.addEventListener('change', function () { give.kind = k[0]; preview(); });
    box.appendChild(T.el('div', {class: 'field switch'}, T.el('label', {for: input.id}, input, ' ' + k[1])));
  });
  give.kind = monitorcore.monitors.kinds(r)[0][0];
  T.openDialog('mo-give');
  preview();
}

T.$('mo-give-go').addEventListener('click', function () {
  if (!give || !give.plan) return;
  var g = give;
  var body = {name: g.row.name, type: g.kind, path: g.plan.path};
  T.applyCounted('/api/stage/people/give', body, g.plan).then(function (res) {
    if (res.replan) {
      T.setText('mo-give-problem', res.error);
      T.$('mo-give-problem').hidden = false;
      showPlan(res.replan);
      return;
    }
    if (!res.ok) {
      T.setText('mo-give-problem', res.error);
      T.$('mo-give-problem').hidden = false;
      return;
    }
    T.closeDialog('mo-give');
    var e = res.data.entry;
    result(e ? e.reason : 'Nothing to change.', e && e.id, res.data.warning);
    load(true);
  });
});
T.$('mo-more-cancel').addEventListener('click', function () { T.closeDialog('mo-more'); });
T.$('mo-give-cancel').addEventListener('click', function () { T.closeDialog('mo-give'); });
T.$('mo-give').addEventListener('close', function () { give = null; });

// ---- Sharing a link ----

function said(text) { T.setText('mo-share-said', text || ''); }

function showLink(link, expires, holder) {
  var url = origin() + link;
  T.setText('mo-share-url', url);
  T.$('mo-share-qr').src = 'api/stage/people/qr?name=' + encodeURIComponent(share.name) +
    '&base=' + encodeURIComponent(origin()) + '&t=' + encodeURIComponent(link);
  T.$('mo-share-qr').alt = 'QR code of ' + share.name + '’s mix link';
  T.setText('mo-share-until', expires ? 'Works until ' + new Date(expires).toLocaleTimeString([], {hour: 'numeric', minute: '2-digit'}) : '');
  T.$('mo-share-holder').value = holder || '';
  share.link = link;
}

function makeLink(extra) {
  var body = Object.assign({name: share.name}, extra || {});
  return T.api('POST', '/api/stage/people/link', body).then(function (res) {
    if (!res.ok) { said(res.error); return; }
    showLink(res.data.link, res.data.expires, res.data.holder);
    load(true);
  });
}

function openShare(r) {
  share = {name: r.name, link: ''};
  T.setText('mo-share-title', r.name);
  T.setText('mo-share-mix', [r.mix, r.group ? 'one mix for the group' : ''].filter(Boolean).join(' · '));
  said('');
  T.$('mo-share-qr').removeAttribute('src');
  T.openDialog('mo-share');
  if (r.link) showLink(r.link, r.expires, r.holder);
  else makeLink();
}

T.$('mo-share-send').addEventListener('click', function () {
  var url = origin() + share.link;
  if (navigator.share) {
    navigator.share({title: share.name + '’s mix', url: url}).catch(function () {});
  } else {
    said('This browser can’t share: copy the link instead.');
  }
});
T.$('mo-share-copy').addEventListener('click', function () {
  var url = origin() + share.link;
  if (navigator.clipboard) {
    navigator.clipboard.writeText(url).then(function () { said('Copied.'); }, function () { said(url); });
  } else {
    said(url);
  }
});
T.$('mo-share-text').addEventListener('click', function () {
  T.api('POST', '/api/stage/people/text', {names: [share.name], base: origin()}).then(function (res) {
    if (!res.ok) { said(res.error); return; }
    var r = (res.data.results || [])[0] || {};
    said(r.error ? r.error : 'Texted.');
    load(true);
  });
});
T.$('mo-share-new').addEventListener('click', function () {
  makeLink({new: true}).then(function () { said('A new link: the old one no longer opens.'); });
});
T.$('mo-share-holder-form').addEventListener('submit', function (ev) {
  ev.preventDefault();
  makeLink({holder: T.$('mo-share-holder').value}).then(function () { said('Saved.'); });
});
T.$('mo-share-stop').addEventListener('click', function () {
  T.api('POST', '/api/stage/people/revoke', {name: share.name}).then(function (res) {
    if (!res.ok) { said(res.error); return; }
    T.closeDialog('mo-share');
    result(share.name + '’s link is stopped.');
    load(true);
  });
});
T.$('mo-share-close').addEventListener('click', function () { T.closeDialog('mo-share'); });

// ---- Cards ----

T.$('mo-print').addEventListener('click', function () {
  var paper = /^en-US|^en-CA|^es-MX/.test(navigator.language || '') ? 'letter' : 'a4';
  T.printPDF('/api/stage/people/cards', {paper: paper, base: origin()}, 'monitor cards.pdf',
    'The monitor cards couldn’t be printed.', function (name) { result('Printed: ' + name); load(true); });
});

// The console's change events ask for a fresh view at once.
if (window.EventSource) {
  var events = T.eventStream(T.apiPath('/api/events'));
  var pending = null;
  events.addEventListener('console', function () {
    if (pending) return;
    pending = setTimeout(function () { pending = null; load(false); }, 250);
  });
}

phonesreach.phonesReach(T.$('mo-reach'), false, 'h2');
load(true);
T.whileShown(function () { return load(false); }, 10000);
