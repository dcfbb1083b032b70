// Lead alerts: people on phones asking for the person mixing. The event
// stream sends the open alerts ("alerts" frames); "Got it" acknowledges one.
import * as T from '../kit/index.js';

var shownRev = -1;

function render(view) {
  if (!view || typeof view.rev !== 'number' || view.rev === shownRev) return;
  shownRev = view.rev;
  var box = T.$('alerts'), list = T.$('alert-list');
  if (!box || !list) return;
  var alerts = view.alerts || [];
  list.textContent = '';
  alerts.slice().reverse().forEach(function (a) {
    var request = a.kind === 'talk';
    var titleId = 'alert-' + a.id;
    list.appendChild(T.el('li', {class: 'alert ' + (request ? 'request' : 'problem'), 'aria-labelledby': titleId},
      T.el('span', {class: 'icon', 'aria-hidden': 'true'}),
      T.el('div', {class: 'body'},
        T.el('h3', {id: titleId}, a.title || 'Alert'),
        T.el('p', {class: 'what'}, a.what || ''),
        T.el('p', {class: 'who'}, [a.who, a.where].filter(Boolean).join(' · ') + (a.at ? ' · ' + T.time(a.at) : ''))),
      T.el('button', {type: 'button', 'data-call': 'POST /api/alerts/ack', onclick: function () { ack(a.id); }}, 'Got it')));
  });
  box.hidden = alerts.length === 0;
}

function ack(id) {
  T.api('POST', '/api/alerts/ack', {id: id}).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    render(res.data);
  });
}

export const alerts = {render: render, ack: ack};
