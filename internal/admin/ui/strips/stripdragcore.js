// Dragging a channel strip to a new place, as arithmetic: the gap under the
// pointer, where a drop lands, the new order, the keyboard's moves and the
// row's scrolling near its edges. Plain logic, no page: the Channel Strips
// page draws with it, and it runs in the browser on its own in its test.
//
// A gap is 0 to n (0 before the first strip, n after the last); a target
// is the place the strip ends up, 0 to n-1. The strip stays where it is
// while it is dragged; a drop line shows in a gap.
//
//   import * as stripdragcore from './stripdragcore.js';
//   var g = stripdragcore.stripGap(rects, event.clientX);       // rects: left and right of each strip
//   var t = stripdragcore.stripTarget(from, g);
//   ids = stripdragcore.stripOrder(ids, from, t);
//   row.scrollLeft += stripdragcore.stripEdgeScroll(event.clientX, box.left, box.width);
var ZONE = 56;       // px: the edge zone of a wide enough row
var MIN_ZONE = 16;   // px: the narrowest edge zone
var STEP = 24;       // px per frame at the very edge

function hold(v, n) {
  return Math.max(0, Math.min(n - 1, v));
}

// The gap under the pointer: the first strip, left to right, whose middle
// lies to the right of x gives its own index; past the last middle, n.
export function stripGap(rects, x) {
  for (var i = 0; i < rects.length; i++) {
    if ((rects[i].left + rects[i].right) / 2 > x) return i;
  }
  return rects.length;
}

// Where a strip at from ends up when dropped in gap: the two gaps beside
// it leave it where it is.
export function stripTarget(from, gap) {
  return gap > from ? gap - 1 : gap;
}

// The gap the drop line shows in for a target.
export function stripTargetGap(from, target) {
  return target > from ? target + 1 : target;
}

// A new list with the item at from put at target (held within the list);
// a from outside the list leaves the order as it is.
export function stripOrder(list, from, target) {
  var out = list.slice();
  if (!(from >= 0 && from < out.length) || Math.floor(from) !== from) return out;
  var item = out.splice(from, 1)[0];
  out.splice(hold(target, list.length), 0, item);
  return out;
}

// The target after a key: the arrows one place, Home and End the ends,
// held within 0 and n-1. Any other key: null, nothing to do.
export function stripKey(key, target, n) {
  var next;
  if (key === 'ArrowLeft') next = target - 1;
  else if (key === 'ArrowRight') next = target + 1;
  else if (key === 'Home') next = 0;
  else if (key === 'End') next = n - 1;
  else return null;
  return hold(next, n);
}

// How far the row scrolls this frame with the pointer at x: within an
// edge zone, up to STEP px in proportion to how deep the pointer is in
// it (negative toward the left edge), rounded up; elsewhere 0.
export function stripEdgeScroll(x, left, width) {
  var zone = width < 3 * ZONE ? Math.max(MIN_ZONE, width / 3) : ZONE;
  var right = left + width;
  var step = 0;
  if (x < left + zone) {
    step = -Math.ceil(STEP * Math.min(1, (left + zone - x) / zone));
  } else if (x > right - zone) {
    step = Math.ceil(STEP * Math.min(1, (x - (right - zone)) / zone));
  }
  return step === 0 ? 0 : step;
}
