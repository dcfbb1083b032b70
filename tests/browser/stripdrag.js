// The strip drag's arithmetic (internal/admin/ui/strips/stripdragcore.js) in a
// real browser: the script as tovanel-engine serves it, loaded into one of
// its pages in the system Chromium, headless, and run over a table of
// pointer positions, drops, keys and edge scrolls. Run by run.sh:
//   node stripdrag.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, onEngine} = require('./harness');

// Four strips 100 px wide from x = 0: middles at 50, 150, 250, 350.
const RECTS = [0, 100, 200, 300].map((left) => ({left, right: left + 100}));

const CASES = [
  // The gap under the pointer.
  ['gap before the first middle', 'stripGap', [RECTS, 10], 0],
  ['gap on a middle is past it', 'stripGap', [RECTS, 150], 2],
  ['gap just before a middle', 'stripGap', [RECTS, 149.5], 1],
  ['gap past the last middle', 'stripGap', [RECTS, 351], 4],
  ['gap far left', 'stripGap', [RECTS, -500], 0],
  ['gap of no strips', 'stripGap', [[], 10], 0],
  // Where a drop lands, and the line for a target.
  ['the gap before it leaves it', 'stripTarget', [1, 1], 1],
  ['the gap after it leaves it', 'stripTarget', [1, 2], 1],
  ['dropped to the right', 'stripTarget', [0, 4], 3],
  ['dropped to the left', 'stripTarget', [3, 0], 0],
  ['line for a target to the right', 'stripTargetGap', [0, 3], 4],
  ['line for a target to the left', 'stripTargetGap', [3, 1], 1],
  ['line for its own place', 'stripTargetGap', [2, 2], 2],
  // The new order.
  ['first to last', 'stripOrder', [['a', 'b', 'c', 'd'], 0, 3], ['b', 'c', 'd', 'a']],
  ['last to first', 'stripOrder', [['a', 'b', 'c', 'd'], 3, 0], ['d', 'a', 'b', 'c']],
  ['swap the first two', 'stripOrder', [['a', 'b', 'c'], 0, 1], ['b', 'a', 'c']],
  ['a target past the end is held', 'stripOrder', [['a', 'b', 'c'], 0, 9], ['b', 'c', 'a']],
  ['a target below 0 is held', 'stripOrder', [['a', 'b', 'c'], 2, -4], ['c', 'a', 'b']],
  ['a from outside the list', 'stripOrder', [['a', 'b', 'c'], 3, 0], ['a', 'b', 'c']],
  ['a from below 0', 'stripOrder', [['a', 'b', 'c'], -1, 0], ['a', 'b', 'c']],
  // The keyboard.
  ['left arrow', 'stripKey', ['ArrowLeft', 2, 4], 1],
  ['left arrow at the first place', 'stripKey', ['ArrowLeft', 0, 4], 0],
  ['right arrow at the last place', 'stripKey', ['ArrowRight', 3, 4], 3],
  ['Home', 'stripKey', ['Home', 2, 4], 0],
  ['End', 'stripKey', ['End', 0, 4], 3],
  ['another key does nothing', 'stripKey', ['Enter', 2, 4], null],
  // Scrolling near the edges of a row 400 px wide at x = 100.
  ['in the middle', 'stripEdgeScroll', [300, 100, 400], 0],
  ['on the zone line', 'stripEdgeScroll', [156, 100, 400], 0],
  ['just inside the left zone', 'stripEdgeScroll', [155, 100, 400], -1],
  ['halfway into the left zone', 'stripEdgeScroll', [128, 100, 400], -12],
  ['at the left edge', 'stripEdgeScroll', [100, 100, 400], -24],
  ['beyond the left edge', 'stripEdgeScroll', [20, 100, 400], -24],
  ['halfway into the right zone', 'stripEdgeScroll', [472, 100, 400], 12],
  ['at the right edge', 'stripEdgeScroll', [500, 100, 400], 24],
  // A row narrower than three zones: a third of it (90 px wide: 30 px).
  ['narrow row, a third of the way in', 'stripEdgeScroll', [20, 0, 90], -8],
  ['narrow row, outside both zones', 'stripEdgeScroll', [45, 0, 90], 0],
  ['narrow row, right zone', 'stripEdgeScroll', [75, 0, 90], 12],
  // A very narrow row keeps zones of 16 px.
  ['tiny row, left zone', 'stripEdgeScroll', [8, 0, 30], -12],
];

async function main() {
  await onEngine({}, async ({admin, page}) => {
    await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    const results = await page.evaluate(async (cases) => {
      // The module at the address the page's own imports name: the scripts' version with it.
      const v = new URL(document.querySelector('script[type="module"]').src).search;
      const core = await import(new URL('strips/stripdragcore.js' + v, location.href).href);
      return cases.map(([what, fn, args]) => {
        const got = core[fn](...args);
        return [what, got === undefined ? 'undefined' : got];
      });
    }, CASES);
    const failed = [];
    results.forEach(([what, got], i) => {
      const want = CASES[i][3];
      if (JSON.stringify(got) !== JSON.stringify(want)) {
        failed.push(`${what}: ${JSON.stringify(got)}, not ${JSON.stringify(want)}`);
      }
    });
    if (failed.length) throw new Error(failed.join('\n'));
    log(`${CASES.length} cases`);
  });
}

run('webui_browser_stripdrag', main);
