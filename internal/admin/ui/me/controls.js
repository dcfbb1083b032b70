// The controls of a musician's own mix page: a channel's row with − and +
// and a slider, a channel that could be added, and whether a slider is
// held now (the page does not redraw under a finger). Labels go in as text.
import * as T from '../kit/index.js';

var el = T.el;
var held = 0;
var rows = 0;

export const controls = {};
controls.held = function () { return held > 0; };

function dB(v) {
  if (typeof v !== 'number' || v <= -144) return 'Off';
  var n = Math.round(v);
  return (n > 0 ? '+' : n < 0 ? '−' : '') + Math.abs(n) + ' dB';
}
controls.dB = dB;

// A row for one sound: its name, its level, − and + (dir −1 and 1 to
// onStep) and a slider from −90 to +10 dB (the level let go to onSlide).
// going: where taps not yet answered take the level (none: nothing on its
// way); path: the level's, which the chip carries for the page to update.
controls.row = function (name, level, on, onStep, onSlide, going, path) {
  rows++;
  var id = 'me-slider-' + rows;
  var shown = typeof going === 'number' ? going : on ? level : -144;
  var value = el('span', {class: 'ho-chip me-level', 'data-level': path || ''},
    typeof going === 'number' ? 'Going to ' + dB(going) : dB(shown));
  var slider = el('input', {id: id, type: 'range', min: -90, max: 10, step: 1, class: 'me-slider'});
  slider.value = String(typeof shown === 'number' && shown > -90 ? Math.round(shown) : -90);
  var grabbed = false;
  function grab() { if (!grabbed) { grabbed = true; held++; } }
  function letGo() { if (grabbed) { grabbed = false; held = Math.max(0, held - 1); } }
  slider.addEventListener('pointerdown', grab);
  slider.addEventListener('touchstart', grab, {passive: true});
  slider.addEventListener('keydown', grab);
  slider.addEventListener('input', function () { grab(); value.textContent = dB(Number(slider.value)); });
  slider.addEventListener('change', function () { letGo(); onSlide(Number(slider.value)); });
  ['pointerup', 'pointercancel', 'touchend', 'blur'].forEach(function (ev) { slider.addEventListener(ev, letGo); });
  var row = el('div', {class: 'me-row'},
    el('div', {class: 'ho-levelrow'}, el('label', {class: 'ho-label', for: id}, name), value),
    el('div', {class: 'ho-pair'},
      el('button', {type: 'button', class: 'ho-big me-less', 'aria-label': 'Less ' + name, onclick: function () { onStep(-1); }}, '−'),
      el('button', {type: 'button', class: 'ho-big me-more', 'aria-label': 'More ' + name, onclick: function () { onStep(1); }}, '+')),
    slider);
  return row;
};

// A channel the person could add to their mix.
controls.addRow = function (name, onAdd) {
  return el('div', {class: 'ho-levelrow me-other'}, el('span', {class: 'ho-label'}, name),
    el('button', {type: 'button', class: 'ho-outline me-add', 'aria-label': 'Add ' + name, onclick: onAdd}, 'Add'));
};
