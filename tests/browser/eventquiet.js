// A Run of Show GO the console took without answering, in a real browser on
// tovanel-engine and the console simulator: the harness's relay lets the
// GO's writes through and holds every read-back until the engine has
// answered the page. The page says the segment as sent, never as done,
// with the warning beside it; the simulator, once it answers again, holds
// the lectern open. Fits 390 px and passes axe-core. Run by run.sh:
//   node eventquiet.js ENGINE TESTSERVER WORKDIR
'use strict';
const {STEP_MS, log, run, onEngine, visible, expectText, until, checkPage, askSim, quietThrough, oscMessage, sendOSC} = require('./harness');

const GALA = `band: Gala
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Host
    sources:
      - {name: HOST LECTERN, kind: vocal-mic, port: LCL.1, channel: 1, stand: lectern}
playback:
  sources:
    - {name: Walk-in, kind: playback, channel: 5}
`;

async function json(page, base, route) {
  return (await page.request.get(new URL(route, base).href)).json();
}
async function post(page, base, route, body) {
  const res = await page.request.post(new URL(route, base).href, {data: body});
  if (!res.ok()) throw new Error(`${route}: HTTP ${res.status()} ${await res.text()}`);
  return res.json();
}

async function main() {
  await onEngine({args: ['--read'], band: GALA, config: ['ui:', '  edition: events'], quietAfterAWrite: true},
    async ({base, page, sim}) => {
      const {osc} = await sim.ready;
      await page.setViewportSize({width: 390, height: 844});
      // The lectern closed, so the welcome has something to open.
      await sendOSC(osc, [oscMessage('/ch/1/mute', 1)]);
      await until(() => json(page, base, '/api/event/live'), (l) => l.speech && l.speech[0] && !l.speech[0].open,
        'the lectern closed');
      const today = (await json(page, base, '/api/event')).today;
      await post(page, base, '/api/event', {date: today, title: 'Gala', segments: [
        {time: '00:00', name: 'Welcome', kind: 'welcome', actions: [{kind: 'mics-open', target: 'Host'}]},
      ]});
      await page.goto(new URL('runofshow.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
      const go = page.locator('#ros-segs button[data-go="0"]');
      await visible(go, 'the segment\u2019s Go');
      await go.click();
      const dlg = page.locator('dialog#ros-go[open]');
      await expectText(dlg, 'Welcome', 'the Go dialog');
      const got = await quietThrough(page, sim, 'POST', '/api/event/go',
        () => dlg.getByRole('button', {name: 'Go', exact: true}).click());
      if (!got.wrote) throw new Error('the GO wrote nothing to the console');
      if (!got.body || !got.body.warning) throw new Error(`the GO answered ${JSON.stringify(got.body)}, not unconfirmed`);
      const result = page.locator('#ros-result');
      await expectText(result, 'Sent: Welcome (', 'the GO said as sent');
      if ((await result.textContent()).includes('Done:')) throw new Error('a GO the console didn\u2019t confirm said as done');
      await checkPage(page, 'the Run of Show page after a GO not confirmed');
      await until(async () => (await askSim(osc, '/ch/1/mute')), (v) => v && Number(v.number ?? v.text) === 0,
        'the lectern open on the console');
      log('a Run of Show GO the console didn\u2019t confirm is said as sent');
    });
}

run('webui_browser_eventquiet', main);
