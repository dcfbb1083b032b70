// The stage-box routes from a page of the engine in a real browser: starts
// tovanel-engine with its stage stores and a band file (one SD16 on
// AES50 A) in a fresh folder, waits for the full read of the simulator
// (which reports nothing on its AES50 ports), loads floorplans.html in the
// system Chromium, headless, and from that page asks what a patch-bay page
// asks: a StageConnect switch kept with the room (and one refused with the
// engine's sentence), "Use what the console sees" as a preview (the plan's
// SD16 is simply not connected, so there is nothing to take over), and an
// undo token nobody was given. venues.json holds the switch. No page error,
// no failed request but the expected refusals. Run by run.sh:
//   node stageboxes.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {STEP_MS, log, run, onEngine} = require('./harness');

// A POST from the page itself; its status and JSON answer.
async function post(page, url, body) {
  return page.evaluate(async ({url, body}) => {
    const r = await fetch(url, {method: 'POST', headers: {'Content-Type': 'application/json'}, body});
    return {status: r.status, json: await r.json()};
  }, {url, body: JSON.stringify(body)});
}

function expectAnswer(got, status, check, what) {
  if (got.status !== status) throw new Error(`${what}: status ${got.status}, ${JSON.stringify(got.json)}`);
  for (const [k, v] of Object.entries(check)) {
    if (JSON.stringify(got.json[k]) !== JSON.stringify(v)) {
      throw new Error(`${what}: ${k} is ${JSON.stringify(got.json[k])}, not ${JSON.stringify(v)}`);
    }
  }
}

async function main() {
  const expected = new Map([
    ['/api/stage/sc/switches 422', 1], ['/api/stage/boxes/console 422', 1], ['/api/stage/boxes/console/undo 422', 1],
  ]);
  const opts = {
    args: ['--read'],
    stage: true,
    band: 'band: Test Band\nstage: {width_m: 6, depth_m: 4}\nstage_boxes:\n  - {name: Left, port: A, chain: 1, model: SD16}\n',
    // The browser reports the refusals the test asks for as failed loads.
    expectConsole: (text) => /status of 422/.test(text),
    expectStatus: (r) => {
      const key = `${new URL(r.url()).pathname} ${r.status()}`;
      if (!(expected.get(key) > 0)) return false;
      expected.set(key, expected.get(key) - 1);
      return true;
    },
  };
  await onEngine(opts, async ({admin, page, problems, stageDir}) => {
    await page.goto(new URL('floorplans.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});

    expectAnswer(await post(page, '/api/venues', {name: 'Main Hall'}), 200, {ok: true}, 'the venue');
    expectAnswer(await post(page, '/api/stage/sc/switches', {place: 2, key: 'sync', value: 'MASTER'}), 200,
      {ok: true, where: 'Main Hall'}, 'a switch');
    expectAnswer(await post(page, '/api/stage/sc/switches', {place: 2, key: 'mode', value: 'shared'}), 422,
      {error: 'its mode switch is one of INDIVIDUAL, SHARED'}, 'a setting in lower case');
    log('switch kept, and a wrong setting refused');

    expectAnswer(await post(page, '/api/stage/boxes/console?preview=1', {}), 422,
      {error: 'the boxes already match what the console sees'}, 'the preview');
    expectAnswer(await post(page, '/api/stage/boxes/console/undo', {undo: 'boxes-1'}), 422,
      {error: 'there\'s nothing to put back: the change was made before Tovanel last started, or it was already put back'},
      'an unknown undo token');
    log('boxes compared with a fresh read of the simulator');

    const file = JSON.parse(fs.readFileSync(path.join(stageDir, 'venues.json'), 'utf8'));
    const venue = file.venues.find((v) => v.name === 'Main Hall');
    const sw = venue && venue.floorplan && venue.floorplan.sc_switches;
    if (JSON.stringify(sw) !== JSON.stringify({2: {sync: 'MASTER'}})) {
      throw new Error(`venues.json holds the switches ${JSON.stringify(sw)}`);
    }
    for (const [key, left] of expected) if (left > 0) problems.push(`no ${key} seen`);
  });
}

run('webui_browser_stageboxes', main);
