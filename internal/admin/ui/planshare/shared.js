// "Shared with" (the shares made here) and "Shared with you" (the plans
// others share with this engine).
import * as T from '../kit/index.js';
import {W, badgeOf, button, buttons, close, confirmIt, dialog, load, psRegisterFirst, redrawAll, view} from './core.js';
import {psShowCode} from './share.js';
import {psOpenShared} from './view.js';

// ---- Shared with ----

function act(path, body, then) {
  return T.api('POST', path, body).then(function (res) {
    if (!res.ok) {
      T.notice(res.error);
      if (res.data && res.data.register) psRegisterFirst();
      return null;
    }
    T.notice(null);
    if (then) then(res.data);
    return load(false).then(redrawAll);
  });
}

function extend(s) {
  var id = 'ps-extend';
  var body = dialog(id, 'Shared until');
  var today = W.ymd(new Date());
  var current = new Date(s.ends);
  var input = T.el('input', {type: 'date', id: 'ps-extend-date', min: W.earliestEnd(today),
    value: isNaN(current.getTime()) ? W.defaultEnd('', today) : W.ymd(current)});
  var said = T.el('p', {class: 'hint', role: 'status'});
  var form = T.el('form', {novalidate: true},
    T.el('div', {class: 'field'}, T.el('label', {for: 'ps-extend-date'}, 'The new end date'), input), said,
    buttons(T.el('button', {type: 'submit'}, 'Save'), button('Cancel', function () { close(id); }, 'small quiet')));
  body.appendChild(form);
  form.addEventListener('submit', function (ev) {
    ev.preventDefault();
    if (!input.value || input.value < W.earliestEnd(today)) { said.textContent = 'Choose an end date from tomorrow on.'; return; }
    act('api/plan-shares/extend', {id: s.id, ends: W.endOfDay(input.value)}, function () { close(id); });
  });
}

function madeRow(s) {
  var b = badgeOf(s, false);
  var a = W.rowActions(s);
  var name = W.planName(s);
  return T.el('li', {class: 'ps-row', 'data-share': s.id},
    T.el('div', null, T.el('span', {class: 'ps-title'}, name), ' ', b.node),
    T.el('p', {class: 'ps-line'}, W.rowLine(s)),
    b.explain ? T.el('p', {class: 'ps-line'}, b.explain) : null,
    buttons(
      a.qr ? button('Show QR', function () {
        psShowCode({share: s, code: s.code.code, url: s.code.url, accept_url: s.code.accept_url});
      }, 'small', 'Show QR of ' + name) : null,
      a.extend ? button('Extend', function () { extend(s); }, 'small', 'Extend ' + name) : null,
      a.revoke ? button('Revoke', function () {
        confirmIt('Stop sharing ' + name + '?', ['They keep the last version they got.'], 'Revoke').then(function (yes) {
          if (yes) act('api/plan-shares/revoke', {id: s.id});
        });
      }, 'small danger', 'Revoke ' + name) : null,
      a.again ? button('Share again', function () {
        act('api/plan-shares/again', {id: s.id}, function (made) { psShowCode(made); });
      }, 'small', 'Share again: ' + name) : null));
}

export function psSharedWithBody(box, kind) {
  box.textContent = '';
  if (!view) return;
  if (view.register) {
    box.appendChild(T.el('p', {class: 'notice'}, T.el('span', null, view.note || ''),
      button('Register', function () { psRegisterFirst().then(redrawAll); })));
  }
  if (view.error) box.appendChild(T.el('p', {class: 'ps-error'}, view.error));
  if (view.waiting && view.waiting.length) {
    box.appendChild(T.el('p', {class: 'hint'}, view.waiting.length === 1 ? 'One update waits to go to the cloud service.' :
      view.waiting.length + ' updates wait to go to the cloud service.'));
  }
  var rows = W.madeRows(view.made, kind);
  if (!rows.length) {
    box.appendChild(T.el('p', {class: 'empty'}, 'Not shared with anyone yet.'));
    return;
  }
  var list = T.el('ul', {class: 'ps-rows'});
  rows.forEach(function (s) { list.appendChild(madeRow(s)); });
  box.appendChild(list);
}

// ---- Shared with you ----

export function psSharedWithYouBody(box, only) {
  box.textContent = '';
  var got = ((view && view.received) || []).filter(function (r) { return !only || r.share.kind === only; });
  if (!got.length) {
    box.appendChild(T.el('p', {class: 'empty'}, "Nothing is shared with you yet. When another organization shares a floorplan or stage plot with you, it's here, and it works without internet."));
    return;
  }
  var list = T.el('ul', {class: 'ps-rows'});
  got.forEach(function (r) {
    var s = r.share;
    var b = badgeOf(s, true);
    var name = W.planName(s);
    list.appendChild(T.el('li', {class: 'ps-row', 'data-received': s.id},
      T.el('div', null, T.el('span', {class: 'ps-title'}, name), ' ', b.node,
        W.showsChanges(r, false) ? T.el('span', {class: 'badge warn'}, 'Updated') : null),
      T.el('p', {class: 'ps-line'}, W.receivedLine(r)),
      buttons(button('Open', function () { psOpenShared(s.id); }, 'small', 'Open ' + name))));
  });
  box.appendChild(list);
}
