// The Planning page: rig profiles (captured from this console or a stock
// WING), the shows made from them, opening a show next to the live console
// in a window of its own, and, in that window, saving it, comparing it with
// the live console and closing it. The status comes from api/planning
// (relative, so a show's window asks its own server); while a capture or a
// comparison runs it is asked every second and the page is drawn again only
// when it changed. Every name is put in as text.
import * as T from '../kit/index.js';

var status = null, last = '', busy = false, timer = null;
var edition = 'standard', words = T.planningWords('standard');
var consoleName = '';
var BOXES = ['SD16', 'SD8', 'DL16', 'DL32', 'S16', 'S32'];
var MODELS = {'wing': 'WING', 'wing-rack': 'WING Rack', 'wing-compact': 'WING Compact'};
var WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
var MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

function cap(s) { return s.charAt(0).toUpperCase() + s.slice(1); }
function el() { return T.el.apply(null, arguments); }

function message(text, kind) {
  var box = T.$('pl-message');
  box.textContent = text || '';
  box.className = 'pl-message' + (kind ? ' ' + kind : '');
}

function zero(t) { return !t || t.indexOf('0001-01-01') === 0; }

function ymd(d) {
  var m = d.getMonth() + 1, day = d.getDate();
  return d.getFullYear() + '-' + (m < 10 ? '0' : '') + m + '-' + (day < 10 ? '0' : '') + day;
}
function parseDay(s) {
  var m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s || '');
  return m ? new Date(+m[1], +m[2] - 1, +m[3]) : null;
}

// The page the edition starts a show's window on.
function homePage() { return 'index.html'; }

function post(path, body, done) {
  if (busy) return;
  busy = true;
  T.api('POST', path, body).then(function (res) {
    busy = false;
    if (!res.ok) { message(res.error, 'error'); return; }
    done(res.data);
  });
}

// One question in the kit's dialog; ok(newWindow) runs on OK.
function ask(title, body, more, okLabel, offerWindow, ok) {
  var lines = [body];
  if (more) lines.push(T.el('p', {class: 'hint'}, more));
  var box = T.el('input', {type: 'checkbox', id: 'pl-ask-window', checked: true});
  if (offerWindow) {
    lines.push(T.el('label', {class: 'pl-check'}, box, ' Open it in a new window, and keep this one on the live console'));
  }
  T.ask('pl-ask', title, lines, okLabel, {cls: 'pl-dialog', buttons: 'pl-buttons', cancelFirst: true}).then(function (yes) {
    if (yes) ok(offerWindow && box.checked);
  });
}

// ---- Drawing ----

function banner(title, text) {
  return el('div', {class: 'pl-banner', role: 'alert'}, el('h3', null, title), text ? el('p', null, text) : null);
}

function listenerWords(l) {
  if (!l) {
    if (status.listeners > 0) return 'Every planning address is taken: WING Edit and OSC apps can’t reach this ' + words.noun + '.';
    return '';
  }
  if (l.error) return 'WING Edit: ' + l.address + ' isn’t one of this computer’s addresses (' + l.error + ').';
  var port = l.osc_port && l.osc_port !== 2223 ? ', OSC on port ' + l.osc_port : '';
  return 'WING Edit and OSC apps find it as “' + l.name + '” at ' + l.address + port + '.';
}

function savedWords(show) {
  if (!zero(show.saved)) return 'Saved ' + T.ago(show.saved) + (show.unsaved ? ' · changed since' : '');
  if (show.unsaved) return 'Not saved yet';
  return 'Saved · no changes yet';
}

function comparison(c) {
  if (!c) return null;
  var box = el('div', {class: 'pl-compare', id: 'pl-compare'});
  if (c.running) { box.appendChild(el('p', null, 'Comparing with the live console…')); return box; }
  if (c.error) { box.appendChild(el('p', {class: 'error'}, c.error)); return box; }
  var n = c.differences || 0;
  var fold = el('details', {id: 'pl-compare-fold'},
    el('summary', null, 'Compare with the live console: ' + n + ' difference' + (n === 1 ? '' : 's') + ' (' + T.ago(c.time) + ')'));
  var list = el('ul');
  (c.examples || []).forEach(function (x) { list.appendChild(el('li', null, x)); });
  fold.appendChild(list);
  fold.appendChild(el('p', {class: 'hint'}, 'Read-only: nothing is sent to the live console.'));
  box.appendChild(fold);
  return box;
}

function drawHere(box) {
  var show = status.show;
  var card = el('article', {class: 'card pl-card', id: 'pl-here-card', 'aria-labelledby': 'pl-here-title'},
    el('h3', {id: 'pl-here-title'}, 'Open now · the ' + words.noun + '’s own virtual WING'),
    el('p', null, el('strong', null, show.title)),
    el('p', {id: 'pl-saved'}, savedWords(show)),
    el('p', {class: 'hint'}, 'It saves by itself every ' + status.save_every_s + ' seconds and when it’s closed.'),
    show.profile_name ? el('p', {class: 'hint'}, 'From the rig profile ' + show.profile_name + '.') : null);
  var buttons = el('div', {class: 'pl-buttons'},
    el('button', {type: 'button', onclick: function () {
      post('api/planning/save', {}, function () { message('Saved', 'ok'); refresh(); });
    }}, 'Save now'),
    el('button', {type: 'button', class: 'small', onclick: function () {
      post('api/planning/compare', {}, function () { refresh(); });
    }}, 'Compare with the live console'),
    el('button', {type: 'button', class: 'small', onclick: function () {
      ask('Close this ' + words.noun + '?', 'It is saved first; its window goes back to the live console.', '', 'Close it', false, function () {
        post('api/planning/close', {id: show.id}, function () { location.href = T.planWindow().live + '#planning'; });
      });
    }}, 'Close this ' + words.noun),
    el('a', {class: 'button small', href: homePage()}, 'Plan ' + (show.template ? show.title : show.date)));
  card.appendChild(buttons);
  var apps = listenerWords(status.listener);
  if (apps) card.appendChild(el('p', {class: 'hint', id: 'pl-apps'}, apps));
  var cmp = comparison(status.compare);
  if (cmp) card.appendChild(cmp);
  box.appendChild(card);
}

function drawOpenList(box) {
  var sessions = status.sessions || [];
  if (!sessions.length || (status.mode === 'planning' && status.show)) return;
  var list = el('ul', {class: 'pl-rows', 'aria-labelledby': 'pl-open-title'});
  sessions.forEach(function (s) {
    var l = s.listener;
    list.appendChild(el('li', {class: 'pl-row pl-session'},
      el('div', {class: 'pl-body'},
        el('strong', null, s.title),
        el('div', {class: 'pl-facts hint'}, 'open ' + T.ago(s.since)),
        l && !l.error ? el('div', {class: 'pl-facts hint'}, 'WING Edit: “' + l.name + '” at ' + l.address) : null,
        el('div', {class: 'pl-buttons'},
          el('a', {class: 'button small', href: s.url + homePage(), target: '_blank'}, 'Go to it'),
          el('button', {type: 'button', class: 'small', onclick: function () {
            post('api/planning/close', {id: s.id}, function () { message('Closed ' + s.title, 'ok'); refresh(); });
          }}, 'Close')))));
  });
  box.appendChild(el('h3', {id: 'pl-open-title'}, 'Open now'));
  box.appendChild(list);
}

function profileFacts(p) {
  var facts = [MODELS[p.model] || p.model];
  if (p.source === 'console' && p.console) facts.push(p.console);
  if (p.band) facts.push((p.people || 0) + ' people, ' + (p.sources || 0) + ' sources');
  var boxes = (p.aes50 || []).filter(function (d) { return d.device; }).map(function (d) { return d.device + ' on AES50 ' + d.port; });
  facts.push(boxes.length ? boxes.join(', ') : 'no stage boxes reported');
  if (p.places) facts.push(p.places + (p.places === 1 ? ' floorplan' : ' floorplans'));
  if (p.drops) facts.push(p.drops + (p.drops === 1 ? ' drop point' : ' drop points'));
  facts.push(p.source === 'stock' ? 'stock' : 'captured ' + T.ago(p.created));
  return facts.join(' · ');
}

function drawProfiles() {
  var list = T.$('pl-profiles');
  list.textContent = '';
  var c = status.capture || {};
  var cap = T.$('pl-capture');
  cap.textContent = '';
  if (c.running) {
    cap.appendChild(banner('Capturing ' + c.name + '…', (c.paths || 0) + ' settings read. It only reads; nothing on the console changes. A real WING takes a minute or two.'));
  } else if (c.error) {
    cap.appendChild(banner('Capturing ' + c.name + ' didn’t work', c.error));
  }
  var profiles = status.profiles || [];
  T.$('pl-profile-buttons').hidden = !profiles.length;
  if (!profiles.length) {
    list.appendChild(el('li', {class: 'pl-row'}, el('div', {class: 'pl-body'},
      el('strong', null, 'Start with this console'),
      el('div', {class: 'pl-buttons'},
        el('button', {type: 'button', onclick: captureDialog}, 'Capture this console as a rig profile'),
        el('button', {type: 'button', class: 'small', onclick: stockDialog}, 'Start from a stock WING')))));
    return;
  }
  profiles.forEach(function (p) {
    list.appendChild(el('li', {class: 'pl-row pl-profile'}, el('div', {class: 'pl-body'},
      el('strong', null, p.name),
      el('div', {class: 'pl-facts hint'}, profileFacts(p)),
      el('div', {class: 'pl-buttons'},
        el('button', {type: 'button', class: 'small', onclick: function () { showDialog('profile:' + p.id, ''); }}, 'New ' + words.noun),
        el('button', {type: 'button', class: 'small', 'aria-label': 'Delete ' + p.name, onclick: function () {
          ask('Delete ' + p.name + '?', 'The ' + words.plural + ' made from it stay.', '', 'Delete', false, function () {
            post('api/planning/profiles/delete', {id: p.id}, function () { message('Deleted ' + p.name, 'ok'); refresh(); });
          });
        }}, 'Delete')))));
  });
}

function tile(s) {
  if (s.template) return el('div', {class: 'pl-tile', 'aria-hidden': 'true'}, el('strong', null, '☆'), 'template');
  var d = parseDay(s.date);
  if (!d) return el('div', {class: 'pl-tile', 'aria-hidden': 'true'}, '–');
  return el('div', {class: 'pl-tile', 'aria-hidden': 'true'}, WEEKDAYS[d.getDay()], el('strong', null, MONTHS[d.getMonth()] + ' ' + d.getDate()));
}

function openShow(s) {
  var win = T.planWindow();
  ask('Open ' + s.title + '?', 'It opens on its own virtual WING.', 'Personal mix links and handoff links stay with the live console.', 'Open', !win, function (newWindow) {
    var tab = newWindow ? window.open('', '_blank') : null;
    post('api/planning/open', {id: s.id}, function (d) {
      var url = (win ? win.live : '') + d.url + homePage();
      if (tab) { tab.location.href = url; refresh(); } else location.href = url;
    });
  });
}

function showRow(s) {
  var here = status.show && status.show.id === s.id;
  var facts = [s.template ? 'template' : s.date];
  if (s.profile_name || s.from) facts.push('from ' + (s.profile_name || s.from));
  if (!zero(s.saved)) facts.push('saved ' + T.ago(s.saved));
  var actions = el('div', {class: 'pl-buttons'});
  if (here) actions.appendChild(el('a', {class: 'button small', href: homePage()}, 'Open here'));
  else if (s.open) actions.appendChild(el('a', {class: 'button small', href: (T.planWindow() ? T.planWindow().live : '') + s.url + homePage(), target: '_blank'}, 'Go to it'));
  else if (status.can_switch || T.planWindow()) actions.appendChild(el('button', {type: 'button', class: 'small', onclick: function () { openShow(s); }}, 'Open'));
  actions.appendChild(el('button', {type: 'button', class: 'small', onclick: function () { showDialog('show:' + s.id, s.name); }}, 'Copy'));
  if (!s.open) {
    actions.appendChild(el('button', {type: 'button', class: 'small', 'aria-label': 'Delete ' + s.title, onclick: function () {
      ask('Delete ' + s.title + '?', 'Its console, band file and plans go with it.', '', 'Delete', false, function () {
        post('api/planning/shows/delete', {id: s.id}, function () { message('Deleted ' + s.title, 'ok'); refresh(); });
      });
    }}, 'Delete'));
  }
  return el('li', {class: 'pl-row pl-show'}, tile(s), el('div', {class: 'pl-body'},
    el('strong', null, s.title), el('div', {class: 'pl-facts hint'}, facts.join(' · ')), actions));
}

function drawShows() {
  var shows = status.shows || [];
  var upcoming = shows.filter(function (s) { return !s.template && !s.past; });
  var templates = shows.filter(function (s) { return s.template; });
  var past = shows.filter(function (s) { return !s.template && s.past; });
  upcoming.sort(function (a, b) { return a.date < b.date ? -1 : a.date > b.date ? 1 : 0; });
  past.sort(function (a, b) { return a.date < b.date ? 1 : a.date > b.date ? -1 : 0; });
  function fill(id, list) {
    var ul = T.$(id);
    ul.textContent = '';
    list.forEach(function (s) { ul.appendChild(showRow(s)); });
  }
  fill('pl-upcoming', upcoming);
  if (!upcoming.length) T.$('pl-upcoming').appendChild(el('li', {class: 'empty'}, 'Nothing planned yet.'));
  fill('pl-templates', templates);
  T.$('pl-templates').hidden = T.$('pl-templates-title').hidden = !templates.length;
  fill('pl-past', past);
  T.$('pl-past-box').hidden = !past.length;
  T.setText('pl-past-title', 'Past ' + words.plural + ' (' + past.length + ')');
}

function draw() {
  var banners = T.$('pl-banners'), here = T.$('pl-here'), open = T.$('pl-open');
  banners.textContent = here.textContent = open.textContent = '';
  T.setText('pl-title', edition === 'church' ? 'Try changes ahead' : 'Planning');
  T.setText('pl-upcoming-title', 'Upcoming ' + words.plural);
  T.setText('pl-new-button', 'New ' + words.noun);
  var ready = status.available;
  T.$('pl-profiles-panel').hidden = T.$('pl-shows-panel').hidden = !ready;
  if (!ready) {
    banners.appendChild(el('article', {class: 'card pl-card'}, el('h3', null, 'Planning isn’t available here'), el('p', null, status.reason || '')));
    return;
  }
  if (status.error) banners.appendChild(banner('Something didn’t work', status.error));
  if (!status.can_switch) banners.appendChild(banner(cap(words.plural) + ' can be planned, not opened', status.reason || ''));
  if (status.mode === 'planning' && status.show) drawHere(here);
  drawOpenList(open);
  drawProfiles();
  drawShows();
}

// Asks for the status; draws only when it changed, and asks again in a
// second while a capture or a comparison runs.
function refresh() {
  clearTimeout(timer);
  T.api('GET', 'api/planning').then(function (res) {
    if (T.planWindow()) T.planningStrip(res);
    if (!res.ok) {
      if (!status) {
        T.$('pl-banners').textContent = '';
        T.$('pl-banners').appendChild(el('article', {class: 'card pl-card'}, el('h3', null, 'Planning isn’t available'), el('p', null, res.error)));
      }
      return;
    }
    var text = JSON.stringify(res.data);
    status = res.data;
    if (text !== last) { last = text; draw(); }
    var c = status.capture || {}, cmp = status.compare || {};
    if (c.running || cmp.running) timer = setTimeout(refresh, 1000);
  });
}

// ---- The dialogs ----

function option(value, label, selected) {
  return el('option', {value: value, selected: selected || null}, label);
}

function showDialog(from, name) {
  var sel = T.$('pl-show-from');
  sel.textContent = '';
  var groups = [['Rig profiles', (status.profiles || []).map(function (p) { return ['profile:' + p.id, p.name]; })],
    ['Templates', (status.shows || []).filter(function (s) { return s.template; }).map(function (s) { return ['show:' + s.id, s.title]; })],
    ['Copy a ' + words.noun, (status.shows || []).filter(function (s) { return !s.template; }).map(function (s) { return ['show:' + s.id, s.title]; })]];
  groups.forEach(function (g) {
    if (!g[1].length) return;
    var og = el('optgroup', {label: g[0]});
    g[1].forEach(function (o) { og.appendChild(option(o[0], o[1], o[0] === from)); });
    sel.appendChild(og);
  });
  var d = new Date();
  if (words.noun === 'service') d.setDate(d.getDate() + (7 - d.getDay()));
  else d.setDate(d.getDate() + 1);
  T.$('pl-show-name').value = name || (words.noun === 'service' ? 'Sunday Worship' : '');
  T.$('pl-show-date').value = ymd(d);
  T.$('pl-show-template').checked = false;
  T.setText('pl-show-dialog-title', 'New ' + words.noun);
  T.setText('pl-show-template-words', 'Make it a template to copy other ' + words.plural + ' from');
  var dlg = T.$('pl-show-dialog');
  T.$('pl-show-cancel').onclick = function () { T.closeDialog(dlg); };
  T.$('pl-show-form').onsubmit = function (e) {
    e.preventDefault();
    var pick = sel.value.split(':');
    var body = {name: T.$('pl-show-name').value, date: T.$('pl-show-date').value, from: pick[0], source: pick.slice(1).join(':'),
      template: T.$('pl-show-template').checked};
    T.closeDialog(dlg);
    post('api/planning/shows', body, function (d) { message('Made ' + d.show.name, 'ok'); refresh(); });
  };
  T.openDialog(dlg, 'pl-show-name');
}

function profileDialog(stock) {
  T.setText('pl-profile-dialog-title', stock ? 'Stock WING' : 'Capture this console');
  T.$('pl-profile-dialog-body').textContent = stock ? 'A factory-fresh WING with the stage boxes you choose.'
    : 'Every setting, its stage boxes, the floorplans and the band in use are copied. It only reads; nothing on the console changes.';
  T.$('pl-stock-box').hidden = !stock;
  T.$('pl-profile-ok').textContent = stock ? 'Make it' : 'Capture';
  T.$('pl-profile-name').value = stock ? 'Stock WING Rack' : consoleName;
  T.$('pl-stock-model').value = 'wing-rack';
  Array.prototype.forEach.call(document.querySelectorAll('.pl-box'), function (s) { s.value = ''; });
  var dlg = T.$('pl-profile-dialog');
  T.$('pl-profile-cancel').onclick = function () { T.closeDialog(dlg); };
  T.$('pl-profile-form').onsubmit = function (e) {
    e.preventDefault();
    var body = {name: T.$('pl-profile-name').value, from: stock ? 'stock' : 'console'};
    if (stock) {
      body.model = T.$('pl-stock-model').value;
      body.boxes = {};
      Array.prototype.forEach.call(document.querySelectorAll('.pl-box'), function (s) {
        if (s.value) body.boxes[s.getAttribute('data-port')] = s.value;
      });
    }
    T.closeDialog(dlg);
    post('api/planning/profiles', body, function (d) {
      message(d.profile ? 'Made ' + d.profile.name : '', 'ok');
      refresh();
    });
  };
  T.openDialog(dlg, 'pl-profile-name');
}
function captureDialog() { profileDialog(false); }
function stockDialog() { profileDialog(true); }

function start() {
  Array.prototype.forEach.call(document.querySelectorAll('.pl-box'), function (s) {
    s.appendChild(option('', 'none'));
    BOXES.forEach(function (b) { s.appendChild(option(b, b)); });
  });
  T.$('pl-capture-button').addEventListener('click', captureDialog);
  T.$('pl-stock-button').addEventListener('click', stockDialog);
  T.$('pl-new-button').addEventListener('click', function () { if (status) showDialog('', ''); });
  T.api('GET', 'api/status').then(function (res) {
    if (res.ok && res.data && res.data.console) consoleName = res.data.console.name || '';
  });
  T.api('GET', 'api/edition').then(function (res) {
    if (res.ok) { edition = res.data.edition; words = T.planningWords(edition); }
    last = '';
    refresh();
  });
}
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
