// The first-connect state and the calm offer to read the setup from the
// console while nothing is set up yet.
import {api} from './api.js';
import {notice} from './notice.js';

// The first-connect state, asked at most once every 4 seconds however
// many parts of a page want it.
var firstAsked = 0, firstAnswer = null;
export function setupFirst() {
  if (!firstAnswer || Date.now() - firstAsked >= 4000) {
    firstAsked = Date.now();
    firstAnswer = api('GET', '/api/setup/first');
  }
  return firstAnswer;
}
// Shows box, a calm offer to read the setup from the console, while
// nothing is set up yet (no band file at all), instead of an error.
export function offerFirstRead(box) {
  if (!box) return;
  setupFirst().then(function (res) { box.hidden = !(res.ok && res.data.no_band); });
}
// A page's own answer that failed: while nothing is set up yet, that
// offer in box and no error; otherwise the error as a notice.
export function failOrOffer(res, box) {
  setupFirst().then(function (first) {
    var none = first.ok && first.data.no_band;
    if (box) box.hidden = !none;
    if (!none) notice(res.error);
  });
}
