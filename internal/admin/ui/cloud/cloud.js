// The Cloud page: the connection test (POST /api/cloud/test) and its
// report, one row per check with its state and sentence. Every text from
// the report is put in as text.
import * as T from '../kit/index.js';

var STATES = {ok: 'OK', info: 'Note', problem: 'Problem', skipped: 'Not tested'};

function row(c) {
  var state = STATES[c.state] || c.state;
  var li = T.el('li', {class: 'cl-check cl-' + c.state, 'data-id': c.id},
    T.el('span', {class: 'cl-state'}, state),
    T.el('strong', {class: 'cl-name'}, c.title),
    T.el('span', {class: 'cl-message'}, c.message));
  if (c.detail) li.appendChild(T.el('span', {class: 'cl-detail hint'}, c.detail));
  if (c.ms) li.appendChild(T.el('span', {class: 'cl-ms hint'}, c.ms + ' ms'));
  return li;
}

function show(rep) {
  T.$('cl-summary').textContent = rep.summary;
  T.$('cl-summary').className = 'cl-summary ' + (rep.ok ? 'ok' : 'problem');
  var list = T.$('cl-checks');
  list.textContent = '';
  (rep.checks || []).forEach(function (c) { list.appendChild(row(c)); });
  var note = rep.note || '';
  if (rep.proxy) note += ' · through the proxy ' + rep.proxy + (rep.proxy_from ? ' (' + rep.proxy_from + ')' : '');
  if (rep.at) note += ' · ' + T.time(rep.at);
  T.$('cl-note').textContent = note;
}

function test() {
  var button = T.$('cl-test');
  button.disabled = true;
  T.$('cl-summary').className = 'cl-summary';
  T.$('cl-summary').textContent = 'Testing… this takes up to 40 seconds.';
  T.$('cl-checks').textContent = '';
  T.api('POST', '/api/cloud/test', {}).then(function (res) {
    button.disabled = false;
    if (!res.ok) {
      T.$('cl-summary').className = 'cl-summary problem';
      T.$('cl-summary').textContent = res.error;
      return;
    }
    show(res.data);
  });
}

document.addEventListener('DOMContentLoaded', function () {
  T.$('cl-test').addEventListener('click', test);
});
