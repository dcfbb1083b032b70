// A Run of Show GO the console took without answering, in a real browser on
// tovanel-engine and the console simulator: the harness's relay lets the
// GO's writes through and holds every read-back until the engine has
// answered the page, and the simulator is held still (SIGSTOP) from the
// GO's first write. The page says the segment as sent, never as done, with
// the warning beside it, and keeps saying so while the console is still;
// let go (SIGCONT), the console answers for the GO and the same words turn
// to done with no warning and no press, and the simulator holds the
// lectern open. Undone and walked again, the welcome's GO from the prompt
// bar, with the console still the same way, is said as sent with the
// warning too. Fits 390 px and passes axe-core. Run by run.sh:
//   node eventquiet.js ENGINE TESTSERVER WORKDIR
'use strict';
const {STEP_MS, log, run, onEngine, visible, expectText, waitFor, until, checkPage, askSim, quietThrough, stillFromTheWrite,
  nextConfirmAsk, oscMessage, sendOSC} = require('./harness');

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
      const made = (await post(page, base, '/api/event', {date: today, title: 'Gala', segments: [
        {time: '00:00', name: 'Welcome', kind: 'welcome', actions: [{kind: 'mics-open', target: 'Host'}]},
      ]})).event;
      await page.goto(new URL('runofshow.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
      const go = page.locator('#ros-segs button[data-go="0"]');
      await visible(go, 'the segment\u2019s Go');
      await go.click();
      const dlg = page.locator('dialog#ros-go[open]');
      await expectText(dlg, 'Welcome', 'the Go dialog');
      // Still from the GO's first write: the write lands, and nothing of
      // the console answers until it is let go.
      const held = stillFromTheWrite(sim);
      const result = page.locator('#ros-result');
      try {
        const got = await quietThrough(page, sim, 'POST', '/api/event/go',
          () => dlg.getByRole('button', {name: 'Go', exact: true}).click());
        if (!got.wrote) throw new Error('the GO wrote nothing to the console');
        if (!got.body || !got.body.warning) throw new Error(`the GO answered ${JSON.stringify(got.body)}, not unconfirmed`);
        if (!held.still()) throw new Error('the simulator wasn\u2019t held at the GO\u2019s write');
        await expectText(result, 'Sent: Welcome (', 'the GO said as sent');
        if ((await result.textContent()).includes('Done:')) throw new Error('a GO the console didn\u2019t confirm said as done');
        await checkPage(page, 'the Run of Show page after a GO not confirmed');
        // Asked while the console is still: not confirmed, and the page
        // keeps saying so.
        const early = await nextConfirmAsk(page);
        if (early.confirmed !== false || Number(early.id) !== Number(got.body.entry.id)) {
          throw new Error(`asked with the console still, the engine said ${JSON.stringify(early)}`);
        }
        await expectText(result, 'Sent: Welcome (', 'the GO said as sent while the console is still');
        if (!(await result.locator('.made-warning').count())) throw new Error('the warning went with the console still');
        log(`a Run of Show GO the console didn\u2019t confirm is said as sent: entry ${early.id}`);
      } finally {
        held.letGo();
      }
      // Let go, the console answers for the GO: the same box says it done,
      // the warning gone, its Undo kept, with nobody pressing anything.
      await expectText(result, 'Done: Welcome (1 setting, one Undo)', 'the GO said as done once the console answered');
      await waitFor(page, () => !document.querySelector('#ros-result .made-warning'), null,
        'the warning gone once the console answered');
      const words = (await result.textContent()).replace(/\s+/g, ' ');
      if (words.includes('Sent:') || /confirmed/.test(words)) throw new Error(`the box still says ${JSON.stringify(words)}`);
      await visible(result.getByRole('button', {name: 'Undo'}), 'the GO\u2019s Undo once done');
      await checkPage(page, 'the Run of Show page once the console confirmed the GO');
      await until(async () => (await askSim(osc, '/ch/1/mute')), (v) => v && Number(v.number ?? v.text) === 0,
        'the lectern open on the console');
      log('the GO said as done once the console answered for it');

      // Taken back and walked again, the welcome is due on the prompt bar
      // of any page: its GO with the console still is sent too, never done,
      // with the warning beside it.
      await result.getByRole('button', {name: 'Undo'}).click();
      await expectText(result, 'Undone', 'the GO undone');
      await until(async () => (await askSim(osc, '/ch/1/mute')), (v) => v && Number(v.number ?? v.text) === 1,
        'the lectern closed again by the Undo');
      await post(page, base, '/api/event/reset', {id: made.id});
      await page.goto(new URL('changes.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
      const bar = page.locator('#ev-bar');
      await expectText(bar, 'Welcome', 'the welcome due on the prompt bar');
      const toasts = page.locator('#toasts');
      const again = stillFromTheWrite(sim);
      try {
        const got = await quietThrough(page, sim, 'POST', '/api/event/go',
          () => bar.getByRole('button', {name: 'Go', exact: true}).click());
        if (!got.wrote || !got.body || !got.body.warning) {
          throw new Error(`the bar's GO answered ${JSON.stringify(got.body)}, not unconfirmed`);
        }
        if (!again.still()) throw new Error('the simulator wasn\u2019t held at the bar GO\u2019s write');
        await expectText(toasts, 'Sent: Welcome (1 setting, one Undo).', 'the bar\u2019s GO said as sent');
        if (!(await toasts.locator('.made-warning').count())) throw new Error('the bar\u2019s GO said without its warning');
        if ((await toasts.textContent()).includes('Done: Welcome')) {
          throw new Error('a bar GO the console didn\u2019t confirm said as done');
        }
        await checkPage(page, 'the prompt bar\u2019s GO not confirmed');
      } finally {
        again.letGo();
      }
      await until(async () => (await askSim(osc, '/ch/1/mute')), (v) => v && Number(v.number ?? v.text) === 0,
        'the lectern open again by the bar\u2019s GO');
      log('the prompt bar\u2019s GO the console didn\u2019t confirm is said as sent');
    });
}

run('webui_browser_eventquiet', main);
