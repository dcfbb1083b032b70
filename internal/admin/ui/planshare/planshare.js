// Plan shares (GET /api/plan-shares and the routes under it): the share
// sheet of the floorplan or the stage plot, the code of a share, "Shared
// with" (the shares made here) and "Shared with you" (the plans others share
// with this engine), and the read-only viewer of a received plan. The words
// and dates are word.js's.
//
// A page offers them with marked elements, which this script wires up:
//   <button data-ps-share="floorplan">   opens the share sheet of that kind
//   <button data-ps-drawer="">           opens the "Shared plans" drawer (of a kind, or all)
//   <section data-ps-card>               "Shared with you", shown once a plan is received
//   <div data-ps-made="stageplot">       "Shared with" of a kind, drawn in place
//   <div data-ps-got>                    "Shared with you", drawn in place
//   <div data-ps-from-shared>            "From a shared plan": the received floorplans
// A received plan's names, labels and rows come from another organisation:
// they only ever go into the page as text.
import * as T from '../kit/index.js';
import {button, buttons, close, closeButton, dialog, load, setEdition, view} from './core.js';
import {planShareSheet} from './share.js';
import {psSharedWithBody, psSharedWithYouBody} from './shared.js';

var drawnOnce = false;

// ---- The drawer and the marked places ----

export function sharedPlansDrawer(kind) {
  var id = 'ps-drawer';
  var body = dialog(id, 'Shared plans');
  var made = T.el('div'), mine = T.el('div');
  if (kind !== undefined) {
    body.appendChild(buttons(kind !== 'stageplot' ? button('Share the floorplan', function () { close(id); planShareSheet('floorplan'); }) : null,
      kind !== 'floorplan' ? button('Share the stage plot', function () { close(id); planShareSheet('stageplot'); }) : null));
  }
  body.appendChild(T.el('h3', null, 'Shared with'));
  body.appendChild(made);
  body.appendChild(T.el('h3', null, 'Shared with you'));
  body.appendChild(mine);
  body.appendChild(buttons(closeButton(id)));
  var draw = function () { psSharedWithBody(made, kind || ''); psSharedWithYouBody(mine); };
  made.appendChild(T.el('p', {class: 'hint', role: 'status'}, 'Reading the shares…'));
  var first = !drawnOnce;
  drawnOnce = true;
  load(first).then(draw);
  var dlg = T.$(id);
  var again = function () { if (dlg.open) draw(); };
  document.addEventListener('tovanel-plan-shares', again);
  dlg.addEventListener('close', function () { document.removeEventListener('tovanel-plan-shares', again); }, {once: true});
}

function fillMarked() {
  document.querySelectorAll('[data-ps-card]').forEach(function (/** @type {HTMLElement} */ card) {
    var n = ((view && view.received) || []).length;
    card.hidden = n === 0;
    var box = card.querySelector('[data-ps-card-body]');
    if (box && n) psSharedWithYouBody(box);
  });
  document.querySelectorAll('[data-ps-made]').forEach(function (box) { psSharedWithBody(box, box.getAttribute('data-ps-made')); });
  document.querySelectorAll('[data-ps-got]').forEach(function (box) { psSharedWithYouBody(box); });
  document.querySelectorAll('[data-ps-from-shared]').forEach(function (/** @type {HTMLElement} */ box) {
    var floors = ((view && view.received) || []).filter(function (r) { return r.share.kind === 'floorplan'; });
    box.hidden = !floors.length;
    var list = box.querySelector('[data-ps-from-shared-body]');
    if (list && floors.length) psSharedWithYouBody(list, 'floorplan');
  });
}

// Plan shares hold codes that open a plan: the phone gate keeps them from
// every phone, so a paired phone's copy of a page shows none of it.
var MARKED = '[data-ps-share], [data-ps-drawer], [data-ps-card], [data-ps-made], [data-ps-got], [data-ps-from-shared]';

function start() {
  if (T.phoneCopy()) {
    document.querySelectorAll(MARKED).forEach(function (/** @type {HTMLElement} */ n) { n.hidden = true; });
    return;
  }
  document.querySelectorAll('[data-ps-share]').forEach(function (b) {
    b.addEventListener('click', function () { planShareSheet(b.getAttribute('data-ps-share')); });
  });
  document.querySelectorAll('[data-ps-drawer]').forEach(function (b) {
    b.addEventListener('click', function () { sharedPlansDrawer(b.getAttribute('data-ps-drawer') || ''); });
  });
  document.addEventListener('tovanel-plan-shares', fillMarked);
  T.api('GET', 'api/edition').then(function (res) {
    if (res.ok && res.data) setEdition(res.data.edition);
  });
  var inPlace = document.querySelector('[data-ps-made], [data-ps-got]');
  if (inPlace) drawnOnce = true;
  if (document.querySelector('[data-ps-card], [data-ps-made], [data-ps-got], [data-ps-from-shared]')) {
    load(!!inPlace).then(fillMarked);
  }
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
