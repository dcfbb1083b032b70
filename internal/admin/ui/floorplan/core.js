// What the floorplan editor's modules share (floorplan.js, the page, and
// its parts band.js, draw.js, lists.js and tools.js): the view read from
// the engine, the gear catalogue, what the tool in progress has marked,
// the plan's size and drawing helpers, and one change sent with the view
// read again. Reading the view again is the band card's load (band.js),
// handed in by the page (loadWith), so the tools reach it without
// importing the card that imports them.
import * as T from '../kit/index.js';
import * as assign from '../patch/assign.js';

var SVG = 'http://www.w3.org/2000/svg';
export var view = null;
export function setView(v) { view = v; }
export var gear = {items: [], byId: {}};
// What the tool in progress has marked, and what the next click places: one
// record, since the tools' modules change it.
export var edit = {
  marks: [], // points of the tool in progress: scale, area, wall, square or cable
  cableFrom: '', // the piece of gear the cable being drawn starts at
  chosenDrop: '', // the stage box the next click places
  chosenPlayer: '',
};

export function fp() { return (view && view.floorplan) || {}; }

export function svgEl(tag, attrs, text) {
  var n = document.createElementNS(SVG, tag);
  Object.keys(attrs || {}).forEach(function (k) { n.setAttribute(k, attrs[k]); });
  if (text) n.textContent = text;
  return n;
}

// The plan's drawing size: 1000 wide, the photo's or the room's proportions.
export function planSize() {
  var f = fp();
  var h = f.width && f.height ? 1000 * f.height / f.width : 700;
  return {w: 1000, h: Math.round(h)};
}

// Runs one change; a refusal shows the engine's sentence. Resolves to the
// answer's data, or null.
// The lists the page replaces whole, by route, and the key of their
// version in the view.
var LISTS = {'/api/stage/floorplan/items': 'items', '/api/stage/floorplan/areas': 'areas',
  '/api/stage/floorplan/cables': 'cables'};

// The version of the list a path replaces, as the view read it.
export function versionOf(path) {
  var key = LISTS[path];
  return key && view && view.versions ? view.versions[key] : undefined;
}

export function change(path, body) {
  return T.saveList(path, body, versionOf(path), load).then(function (res) {
    if (res.stale) return null;
    if (!res.ok) {
      T.notice(res.error);
      return null;
    }
    T.notice(null);
    // The routes that move a box, a player or the console say what the
    // engine plugged in by itself on the way.
    if (res.data && 'assigned' in res.data) assign.showAssigned(T.$('assigned-moves'), res.data.assigned);
    return load().then(function () { return res.data; });
  });
}

export function hint(text) { T.setText('tool-hint', text || ''); }

export function round4(v) { return Math.round(v * 10000) / 10000; }

// ---- Reading the view again ----

var loader = function () { return Promise.resolve(); };
export function loadWith(fn) { loader = fn; }
export function load() { return loader(); }
