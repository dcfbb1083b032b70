// The Settings page's Privacy section (settings.js makes its place): the
// choice about error reports and anonymous usage statistics
// (GET and POST /api/privacy), what each kind of report carries, what waits
// to be sent and the log of what went, newest first, asked again every few
// seconds while the page is shown. Results and payloads come from outside
// and go in as text.
import * as T from '../kit/index.js';

var KINDS = {install: 'Install report', ping: 'Daily counts', error: 'Error report'};
var view = null;    // the last answer of GET /api/privacy
var timer = null;
var busy = false;   // a choice on its way
var choices = T.moves(); // the choice as clicked outranks a view asked before its answer

function section() { return T.$('privacy'); }

function sentItem(s) {
  var payload = s.payload === null || s.payload === undefined ? '' : JSON.stringify(s.payload, null, 2);
  return T.el('li', null,
    T.el('time', {datetime: s.at}, T.time(s.at)), ' ',
    T.el('span', {class: 'what'}, KINDS[s.kind] || s.kind), ' ',
    T.el('span', {class: 'verdict'}, s.result),
    T.el('details', {class: 'payload'}, T.el('summary', null, 'What was sent'), T.el('pre', null, payload)));
}

// The section's body from the view; the choice keeps its place so the
// keyboard's focus stays on it.
function draw() {
  var node = section();
  if (!node) return;
  var v = view;
  node.hidden = !v || !v.enabled;
  if (node.hidden) return;
  var body = T.$('privacy-body');
  if (!body) {
    body = T.el('div', {id: 'privacy-body', class: 'stack'},
      T.el('p', {class: 'hint'}, 'Tovanel can send error reports and anonymous usage statistics to Tovanel Cloud. Nothing leaves this computer until you say yes, and you can stop at any time.'),
      T.el('ul', {class: 'plain privacy-kinds'},
        T.el('li', null, T.el('strong', null, 'Once: '), 'an install report with a random install id, the version and edition of Tovanel, the console\'s model and firmware, and the computer\'s system.'),
        T.el('li', null, T.el('strong', null, 'Once a day: '), 'counts, such as the channels in use, the phones paired and the pages opened.'),
        T.el('li', null, T.el('strong', null, 'When something goes wrong: '), 'what failed and where, with names, addresses, e-mail addresses and phone numbers taken out.')),
      T.el('div', {class: 'field switch'}, T.el('label', {for: 'privacy-on'},
        T.el('input', {type: 'checkbox', id: 'privacy-on', onchange: choose}), ' ',
        'Help us improve the app by reporting errors and anonymous usage statistics')),
      T.el('p', {class: 'problem', id: 'privacy-never', hidden: true}, 'This copy of Tovanel never sends'),
      T.el('p', {class: 'hint', id: 'privacy-waiting'}),
      T.el('p', {class: 'hint', id: 'privacy-id', hidden: true}),
      T.el('h3', {id: 'privacy-sent-title'}, 'Sent'),
      T.el('ol', {class: 'plain privacy-sent', id: 'privacy-sent', 'aria-labelledby': 'privacy-sent-title'}),
      T.el('p', {class: 'empty', id: 'privacy-none'}, 'Nothing has been sent.'));
    node.appendChild(body);
  }
  var box = T.$('privacy-on');
  box.checked = !!v.on;
  box.disabled = busy;
  T.$('privacy-never').hidden = v.sending !== false;
  T.setText('privacy-waiting', v.waiting ? 'Waiting to be sent: ' + v.waiting : 'Nothing is waiting to be sent.');
  T.$('privacy-id').hidden = !v.install_id;
  T.setText('privacy-id', v.install_id ? 'Install id: ' + v.install_id : '');
  var list = T.$('privacy-sent');
  list.textContent = '';
  (v.sent || []).forEach(function (s) { list.appendChild(sentItem(s)); });
  list.hidden = !(v.sent || []).length;
  T.$('privacy-none').hidden = !list.hidden;
}

// Opened as "#privacy" (the app's "See what's sent…"), the section takes
// the focus once it is there.
function openIfAsked() {
  var node = section();
  if (!node || node.hidden || !/^#(settings\/)?privacy$/.test(location.hash)) return;
  node.scrollIntoView();
  node.focus({preventScroll: true});
}

function take(res) {
  if (!res.ok) return false;
  var first = !view;
  view = res.data;
  draw();
  if (first) openIfAsked();
  return true;
}

function choose() {
  var on = T.$('privacy-on').checked;
  // The box follows the click until the engine's answer says otherwise.
  view.on = on;
  busy = true;
  draw();
  var move = choices.move();
  T.api('POST', 'api/privacy', {on: on}).then(function (res) {
    if (!choices.answered(move)) return;
    busy = false;
    if (!take(res)) { T.notice(res.error); draw(); }
  });
}

function poll() {
  clearTimeout(timer);
  if (document.hidden) return;
  var asOf = choices.asOf();
  T.api('GET', 'api/privacy').then(function (res) {
    if (choices.shows(asOf)) take(res);
    timer = setTimeout(poll, 5000);
  });
}

export const privacy = {
  // settings.js drew the page again: the section is new and empty.
  redraw: function () {
    draw();
    openIfAsked();
  }
};

document.addEventListener('visibilitychange', function () { if (!document.hidden) poll(); });
window.addEventListener('hashchange', openIfAsked);
document.addEventListener('DOMContentLoaded', poll);
