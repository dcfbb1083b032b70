// The share sheet of a floorplan or stage plot, and the code of a share
// with its QR code.
import * as T from '../kit/index.js';
import {W, button, buttons, close, closeButton, dialog, edition, load, psRegisterFirst, redrawAll, view} from './core.js';

// ---- The share sheet ----

export function planShareSheet(kind) {
  return load(false).then(function (res) {
    if (!res.ok) { T.notice(res.error); return null; }
    if (!view.available && view.register) {
      return psRegisterFirst().then(function (ok) { return ok ? sheet(kind) : null; });
    }
    return sheet(kind);
  });
}

function sheet(kind) {
  var id = 'ps-sheet';
  var body = dialog(id, kind === 'stageplot' ? 'Share the stage plot' : 'Share the floorplan');
  if (!view.available) {
    body.appendChild(T.el('p', null, view.note || "Sharing isn't available here."));
    body.appendChild(buttons(closeButton(id)));
    return null;
  }
  var today = W.ymd(new Date());
  var form = T.el('form', {novalidate: true});
  var label = T.el('input', {type: 'text', id: 'ps-label', maxlength: 80, autocomplete: 'off', placeholder: edition.example});
  form.appendChild(T.el('div', {class: 'field'}, T.el('label', {for: 'ps-label'}, 'Who is it for? (optional)'), label));
  var events = view.events || [];
  var pick = null;
  if (events.length) {
    pick = T.el('select', {id: 'ps-event'}, T.el('option', {value: ''}, 'No ' + edition.one + ' linked'));
    events.forEach(function (e, i) { pick.appendChild(T.el('option', {value: String(i)}, W.eventLabel(e))); });
    form.appendChild(T.el('div', {class: 'field'}, T.el('label', {for: 'ps-event'}, 'The ' + edition.one), pick));
  }
  var ends = T.el('input', {type: 'date', id: 'ps-ends', min: W.earliestEnd(today), value: W.defaultEnd('', today), required: true});
  var touched = false;
  ends.addEventListener('input', function () { touched = true; });
  if (pick) {
    pick.addEventListener('change', function () {
      if (touched) return;
      var e = events[+pick.value];
      ends.value = W.defaultEnd(pick.value === '' ? '' : e.date, today);
    });
  }
  form.appendChild(T.el('div', {class: 'field'}, T.el('label', {for: 'ps-ends'}, 'Shared until'), ends));
  if (kind === 'stageplot') {
    form.appendChild(T.el('fieldset', null, T.el('legend', null, 'Who uses it?'),
      T.el('label', null, T.el('input', {type: 'radio', name: 'ps-how', value: 'org', checked: true}), ' A Tovanel user'),
      T.el('br'),
      T.el('label', null, T.el('input', {type: 'radio', name: 'ps-how', value: 'page'}), ' A venue without Tovanel')));
  }
  // What the cleaned copy keeps back, said before anything is sent.
  form.appendChild(T.el('p', {class: 'hint', id: 'ps-kept'},
    'Phone numbers, emails, this computer\'s network and the console\'s settings stay here.'));
  var said = T.el('p', {class: 'hint', role: 'status'});
  form.appendChild(said);
  var go = T.el('button', {type: 'submit'}, 'Share');
  form.appendChild(buttons(go, button('Cancel', function () { close(id); }, 'small quiet')));
  body.appendChild(form);
  form.addEventListener('submit', function (ev) {
    ev.preventDefault();
    if (!ends.value || ends.value < W.earliestEnd(today)) { said.textContent = 'Choose an end date from tomorrow on.'; return; }
    var how = form.querySelector('input[name="ps-how"]:checked');
    var e = pick && pick.value !== '' ? events[+pick.value] : null;
    var req = {kind: kind, how: how ? how.value : 'org', label: label.value.trim().slice(0, 80),
      event: e ? e.title : '', event_date: e ? e.date : '', ends: W.endOfDay(ends.value)};
    said.textContent = 'Sharing…';
    go.disabled = true;
    T.api('POST', 'api/plan-shares', req).then(function (res) {
      go.disabled = false;
      if (!res.ok) {
        said.textContent = res.error;
        if (res.data && res.data.register) {
          close(id);
          psRegisterFirst().then(function (ok) { if (ok) sheet(kind); });
        }
        return;
      }
      close(id);
      psShowCode(res.data);
      load(false).then(redrawAll);
    });
  });
  label.focus();
  return null;
}

// ---- The code ----

// made: {share, code, url} as make and again answer them.
export function psShowCode(made) {
  var s = made.share || {};
  // A share for one organisation may come with its accept link alone.
  var link = made.url || made.accept_url || '';
  var id = 'ps-code';
  var body = dialog(id, 'Scan to get the ' + W.kindWord(s.kind));
  body.appendChild(T.el('img', {class: 'ps-qr', width: 232, height: 232, alt: 'QR code of the share link',
    src: 'api/plan-shares/qr?id=' + encodeURIComponent(s.id) + '&t=' + Date.now()}));
  body.appendChild(T.el('p', {class: 'ps-link'}, T.el('a', {href: link, target: '_blank', rel: 'noopener'}, link)));
  var said = T.el('span', {class: 'hint', role: 'status'});
  var copy = button('Copy link', function () {
    var done = function () { said.textContent = ' Copied.'; };
    if (navigator.clipboard) navigator.clipboard.writeText(link).then(done, function () { said.textContent = ' Copy it from above.'; });
  });
  var share = navigator.share ? button('Share…', function () {
    navigator.share({title: s.title, url: link}).catch(function () {});
  }) : null;
  body.appendChild(buttons(copy, share, said));
  body.appendChild(T.el('p', {class: 'ps-line'}, (s.label ? s.label + ' · ' : '') + 'until ' + W.shortTime(s.ends)));
  body.appendChild(buttons(closeButton(id)));
}
