// The Go Live page open while the engine is killed and started again, in a
// real browser: on a service whose song mutes channel 5, GO onto the song,
// then the engine is stopped and killed under the next GO, which the page
// says can't reach it. Once the engine is back on the same address, the
// page's next good answer takes the error away and says where the run
// stands with the song's Undo, which opens channel 5 again on the
// simulator. The page fits 390 px and passes axe-core after the restart.
// Run by run.sh:
//   node golivekill.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, now, liveAtNoon, onEngine, startEngine, expectText, until, checkPage, oscMessage, sendOSC,
  simNumber} = require('./harness');

const BAND = `band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
`;

function today() {
  const d = now();
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

function files(date = today()) {
  const point = (id, time, name, kind, items = []) => ({id, time, name, kind, actions: [], items});
  const service = {
    id: date, date, title: 'Evening show', sermon: '', notes: '', roles: [], panel: [], rev: 1,
    updated: '2026-01-01T00:00:00Z',
    timeline: [
      point('p1', '00:00', 'Doors', 'rehearsal', [{id: 'i1', name: 'Hymn', cue: 'c1'}]),
      point('p2', '23:59', 'Goodbye', 'end'),
    ],
  };
  return {
    'services.json': JSON.stringify({services: [service], library: {cues: [{id: 'c1', name: 'Hymn', mute: ['/ch/5']}], groups: []}}),
    'golive.json': JSON.stringify({states: {[date]: {done_points: []}}}),
  };
}

// While the engine is away, the page's reads fail: expected, not faults.
const away = {
  expectFailed: (r) => /ERR_CONNECTION_REFUSED|ERR_EMPTY_RESPONSE|ERR_CONNECTION_RESET|ERR_FAILED/.test(r.failure()?.errorText || ''),
  expectConsole: (text) => /Failed to load resource|ERR_CONNECTION|Failed to fetch/.test(text),
};

async function main() {
  await onEngine({args: ['--read'], stage: true, band: BAND, files: files(), fixedAdmin: true, ...away},
    async ({admin, page, ready, engine, stageDir}) => {
      await sendOSC(ready.osc, [oscMessage('/ch/5/mute', 0)]);
      await page.goto(new URL('golive.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
      const go = page.locator('#golive-go');
      const said = page.locator('#golive-said');
      await expectText(go, 'GO: Doors', 'GO over Doors');
      await go.click();
      await expectText(go, 'GO: Hymn', 'GO over Hymn');
      await go.click();
      await expectText(page.locator('#golive-on'), 'On now: Hymn', 'the run on Hymn');
      await until(() => simNumber(ready.osc, '/ch/5/mute'), (v) => v === 1, 'channel 5 muted by Hymn');

      // The engine stopped before it reads the next GO, then killed: the
      // GO has no answer.
      process.kill(engine.child.pid, 'SIGSTOP');
      await go.click();
      process.kill(engine.child.pid, 'SIGKILL');
      await engine.exited;
      await expectText(said, 'The engine cannot be reached.', 'the GO without an answer');

      // Started again on the same folder and address; the harness stops it
      // at the end as the engine.
      const again = startEngine(stageDir);
      Object.assign(engine, again);
      await again.ready;
      await again.waitFor(/msg="state: read complete"/, 120_000);
      await expectText(page.locator('#golive-on'), 'On now: Hymn', 'the run on Hymn after the restart');
      await until(async () => (await said.textContent()) || '', (t) => !t.includes('cannot be reached'),
        'the error gone at the next good answer');
      const undo = said.getByRole('button', {name: 'Undo'});
      await undo.waitFor({state: 'visible', timeout: STEP_MS});
      await checkPage(page, 'the Go Live page after the engine came back');
      await undo.click();
      await until(() => simNumber(ready.osc, '/ch/5/mute'), (v) => v === 0, 'channel 5 open again by the Undo');
      await expectText(page.locator('#golive-on'), 'On now: Doors', 'the run back on Doors');
      log('the page open through an engine kill drops its error and offers the step\'s Undo');
      await page.waitForLoadState('networkidle');
    });
}

run('webui_browser_golivekill', async () => {
  liveAtNoon();
  return main();
});
