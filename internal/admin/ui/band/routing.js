// The Band page's routing card: the band's own buses with what feeds them,
// the boost bus and its solos, and the routing templates (GET
// /api/stage/routing). A template adds its bus to the band file (POST
// /api/stage/routing/template) and a bus is taken out again (POST
// /api/stage/routing/remove); neither touches the console. Every bus, the
// boost and each template link to their guide: a guide ending in ".md" is
// the band's own file beside its band file (/guides/band/...), any other a
// built-in guide (/guides/<name>).
import * as T from '../kit/index.js';

function guideHref(guide) {
  if (/\.md$/.test(guide)) {
    return T.apiPath('/guides/band/' + guide.split('/').map(encodeURIComponent).join('/'));
  }
  return T.apiPath('/guides/' + encodeURIComponent(guide));
}

function guideLink(guide, about) {
  if (!guide) return null;
  return T.el('a', {href: guideHref(guide), 'aria-label': 'Read the guide: ' + about}, 'Read the guide');
}

function said(words) {
  var box = T.$('routing-result');
  box.textContent = '';
  box.className = 'result ok';
  box.appendChild(T.el('span', null, words));
  box.hidden = false;
}

function change(route, body, words) {
  T.api('POST', route, body).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    T.notice(null);
    said(words);
    show(res.data.routing);
  });
}

function show(v) {
  T.$('routing').hidden = false;
  var why = T.$('routing-why');
  why.hidden = !v.why;
  why.textContent = '';
  if (v.why) why.append(v.why, ' ', guideLink(v.guide, 'the band\'s routing') || '');
  var fed = v.fed || {};
  var buses = T.$('routing-buses');
  buses.textContent = '';
  v.buses.forEach(function (b) {
    var from = fed[b.name] || [];
    buses.appendChild(T.el('li', {'data-bus': b.name},
      T.el('strong', null, b.name), ' ',
      T.el('span', {class: 'hint'}, [b.purpose, from.length ? 'fed by ' + from.join(', ') : 'nothing feeds it yet'].filter(Boolean).join(' · ')), ' ',
      guideLink(b.guide, b.name), ' ',
      T.el('button', {type: 'button', class: 'small', 'aria-label': 'Take out ' + b.name,
        onclick: function () { change('/api/stage/routing/remove', {name: b.name}, b.name + ' is out of the band file.'); }}, 'Take out')));
  });
  T.$('routing-none').hidden = v.buses.length > 0;
  var boost = T.$('routing-boost');
  boost.hidden = !v.boost;
  boost.textContent = '';
  if (v.boost) {
    boost.append('The boost bus ', T.el('strong', null, v.boost.bus), ' lifts by ' + v.boost.db + ' dB' +
      ((v.boost.solos || []).length ? ', with the solos of ' + v.boost.solos.join(', ') : '') + '. ');
    var link = guideLink(v.boost.guide || 'boost-bus', 'the boost bus');
    if (link) boost.appendChild(link);
  }
  var list = T.$('routing-templates');
  list.textContent = '';
  (v.templates || []).forEach(function (t) {
    var item = T.el('li', {'data-template': t.id},
      T.el('strong', null, t.label), ' ', T.el('span', {class: 'hint'}, t.what), ' ',
      guideLink(t.guide, t.label), ' ',
      T.el('button', {type: 'button', class: 'small', 'aria-label': 'Add ' + t.label,
        onclick: function () { change('/api/stage/routing/template', {id: t.id}, t.label + ' is in the band file.'); }}, 'Add'));
    // Before it is added: what its bus would take, or why it would take nothing.
    if (t.note) item.appendChild(T.el('p', {class: 'hint', 'data-note': ''}, t.note));
    else if ((t.feeds || []).length) item.appendChild(T.el('p', {class: 'hint'}, 'Takes ' + t.feeds.join(', ') + '.'));
    list.appendChild(item);
  });
}

// Called by the Band page once a band file is in use.
export function loadRouting() {
  return T.api('GET', '/api/stage/routing').then(function (res) {
    if (res.ok) show(res.data);
    else T.notice(res.error);
  });
}
