// What the plan-share modules share (planshare.js, which wires the pages'
// marked places, and share.js, shared.js and view.js): the view of the
// shares read from the engine, the edition's words, the gear catalogue,
// the dialogs and buttons, and the registration a share needs first.
import * as T from '../kit/index.js';
import * as planshareword from './word.js';
import * as registerMod from '../cloud/register.js';

// ---- The view ----

export var W = planshareword.shareWords;
export var SVG = 'http://www.w3.org/2000/svg';
export var view = null;
export var edition = W.edition('standard');
export function setEdition(id) { edition = W.edition(id); }
export var gear = null;

export function redrawAll() { document.dispatchEvent(new CustomEvent('tovanel-plan-shares')); }

export function load(refresh) {
  return T.api('GET', 'api/plan-shares' + (refresh ? '?refresh=1' : '')).then(function (res) {
    if (res.ok) view = res.data;
    return res;
  });
}

export function showMode() {
  return T.api('GET', 'api/show').then(function (res) { return !!(res.ok && res.data && res.data.on); });
}

export function catalogue() {
  if (gear) return Promise.resolve(gear);
  return T.fetch('floorgear.json', {credentials: 'same-origin'}).then(function (r) { return r.json(); }).then(function (cat) {
    gear = {};
    (cat.items || []).forEach(function (it) { gear[it.id] = it; });
    return gear;
  }, function () { gear = {}; return gear; });
}

// ---- Dialogs ----

// A sheet of the kit's for each use; its body is emptied for each opening.
export function dialog(id, title) { return T.sheet(id, title, 'ps-dialog'); }

export function close(id) { T.closeSheet(id); }

export function buttons() {
  var box = T.el('div', {class: 'ps-buttons'});
  for (var i = 0; i < arguments.length; i++) if (arguments[i]) box.appendChild(arguments[i]);
  return box;
}

export function button(text, run, cls, label) {
  return T.el('button', {type: 'button', class: cls || 'small', 'aria-label': label || null, onclick: run}, text);
}

export function closeButton(id) { return button('Close', function () { close(id); }, 'small quiet'); }

// Asks before something is done, in the kit's dialog: resolves true for yes.
export function confirmIt(title, lines, yes) {
  return T.ask('ps-ask', title, lines, yes, {danger: true, cls: 'ps-dialog', buttons: 'ps-buttons'});
}

export function badgeOf(share, received) {
  var b = W.badge(share, received);
  return {node: T.el('span', {class: 'badge ' + b.tone}, b.text), explain: b.explain};
}

// ---- Registration ----

// Holds the registration box and asks the view again every 3 s until
// sharing works, then goes on; resolves false when closed first.
export function psRegisterFirst() {
  return new Promise(function (resolve) {
    var body = dialog('ps-register', 'Register this mixer');
    body.appendChild(T.el('p', null, (view && view.note) || 'Register this mixer to share plans.'));
    var place = body.appendChild(T.el('div', {class: 'ps-register-box'}));
    var box = registerMod.registerBox(function () { return place; }, {id: 'ps-reg', heading: false,
      changed: function (v) { if (v.state === 'registered') check(); }});
    var dlg = T.$('ps-register');
    var timer = null;
    var done = false;
    var finish = function (ok) {
      if (done) return;
      done = true;
      clearInterval(timer);
      box.stop();
      dlg.onclose = null;
      close('ps-register');
      resolve(ok);
    };
    function check() {
      load(false).then(function () { if (view && view.available) finish(true); });
    }
    dlg.onclose = function () { finish(false); };
    body.appendChild(buttons(button('Close', function () { finish(false); }, 'small quiet')));
    box.read();
    timer = setInterval(check, 3000);
  });
}
