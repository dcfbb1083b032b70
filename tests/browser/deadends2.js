// More pages that led nowhere or said the wrong words, in a real browser on
// tovanel-engine and the console simulator, each read after its action and
// checked at 390 and 1440 px with axe-core: the Run of Show's head right
// after the first segment was started with Go, ahead of its time; the room
// tuner's refusal as a sentence; the floorplan's fields in the units
// chosen, and its lists and Read your setup's inputs with every action in
// reach on a phone, no table to scroll sideways; Power's split onto one
// circuit said in the singular; a stage box unplugged that nothing on the
// console points at, said so. Run by run.sh:
//   node deadends2.js ENGINE TESTSERVER WORKDIR

'use strict';

// The device watch's grace, short for the test: it must be in the
// environment before the harness copies it for the engine.
process.env.TOVANEL_DEVICE_GRACE = '1s';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const {STEP_MS, log, run, onEngine, liveAtNoon, visible, expectText, until, checkPage, oscMessage, sendOSC, post, DUO,
  TRIO} = require('./harness');

// An OSC message whose arguments are all texts.
function oscTexts(address, ...texts) {
  const pad = (t) => {
    const b = Buffer.from(t + '\0', 'utf8');
    return Buffer.concat([b, Buffer.alloc((4 - (b.length % 4)) % 4)]);
  };
  return Buffer.concat([pad(address), pad(',' + 's'.repeat(texts.length)), ...texts.map(pad)]);
}

async function get(page, base, route) {
  return (await page.request.get(new URL(route, base).href)).json();
}

// Every element matching selector ends inside a phone's screen.
async function inReach(page, selector, what) {
  await page.setViewportSize({width: 390, height: 844});
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const out = await page.locator(selector).evaluateAll((els) => els.filter((e) => e.getBoundingClientRect().width > 0)
    .map((e) => ({right: e.getBoundingClientRect().right, text: e.textContent || e.getAttribute('aria-label') || ''})));
  if (!out.length) throw new Error(`no ${what} to reach`);
  const far = out.filter((o) => o.right > 390.5);
  if (far.length) throw new Error(`${what} past a phone's screen: ${JSON.stringify(far.slice(0, 3))}`);
  await page.setViewportSize({width: 1440, height: 900});
}

// A wedding planned for today, its first segment started with Go before
// its time: the head says it is on now and what comes next.
async function runOfShow({base, page}) {
  const view = await get(page, base, '/api/event');
  const template = view.view.templates.find((t) => !t.own);
  if (!template) throw new Error('no built-in template');
  await post(base, '/api/event/new', {date: view.today, template: template.id});
  const planned = await until(() => get(page, base, '/api/event'), (v) => v.view.events.length === 1, 'the event');
  const ev = planned.view.events[0];
  const segs = ev.segments;
  const nowMin = Number(planned.now.slice(11, 13)) * 60 + Number(planned.now.slice(14, 16));
  const first = segs[0];
  if (Number(first.time.slice(0, 2)) * 60 + Number(first.time.slice(3, 5)) <= nowMin) {
    throw new Error(`the first segment (${first.time}) is due already at ${planned.now}`);
  }
  const started = await page.request.post(new URL('/api/event/go', base).href,
    {data: {event_id: ev.id, segment_id: first.id, rev: ev.rev}});
  if (!started.ok()) throw new Error(`Go: HTTP ${started.status()} ${await started.text()}`);
  await page.goto(new URL('runofshow.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  const head = page.locator('#ros-head');
  await expectText(head.locator('h2'), `Now: ${first.name}`, 'the segment under way');
  await expectText(head, `Next: ${segs[1].name} at `, 'the next segment');
  const text = await head.innerText();
  if (/Before the first segment|That\u2019s the last segment/.test(text)) throw new Error(`the head says ${text}`);
  await visible(head.getByRole('button', {name: 'Run it again'}), 'Run it again');
  await checkPage(page, 'the Run of Show after its first Go');
  log(`Run of Show: ${first.name} on now, ${segs[1].name} next`);
}

// Without the console's meters the tuner can't hear the room: Start says
// so as a sentence, where it once showed the engine's own lower-case words.
async function roomTuner({base, page}) {
  await page.goto(new URL('room.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await page.getByText('An audience', {exact: true}).click();
  await page.locator('#rt-venue-name').fill('Hall');
  await page.locator('#rt-venue-name').press('Enter');
  await until(() => page.locator('#rt-start').isDisabled(), (off) => !off, 'Start the tuner enabled');
  await page.locator('#rt-start').click();
  const toast = page.locator('.toast');
  await expectText(toast, 'Tuning needs the console\'s meters (meters.enabled).', 'the refusal');
  const why = (await toast.first().innerText()).trim();
  if (!/^[A-Z]/.test(why)) throw new Error(`the refusal isn't a sentence: ${JSON.stringify(why)}`);
  await checkPage(page, 'the room tuner refused');
  log(`the room tuner says: ${why}`);
}

async function floorplan({base, page}) {
  await post(base, '/api/units', {units: 'ft'});
  await post(base, '/api/floorplans', {name: 'Hall'});
  await page.goto(new URL('floorplan.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#venue-name'), 'Hall', 'the floorplan in use');
  await until(() => page.locator('#units').inputValue(), (v) => v === 'ft', 'the units chosen');
  await until(() => page.locator('label[for="size-w"]').innerText(), (t) => t === 'Room width (ft)', 'the width in feet');
  const labels = await page.locator('main label').allInnerTexts();
  const metres = labels.filter((t) => /\(m\)/.test(t));
  if (metres.length) throw new Error(`fields still in metres: ${metres.join(', ')}`);
  await visible(page.locator('#players tbody tr'), 'the players');
  await inReach(page, '#players td.actions button', 'the players\' Cables, Place and Take off');
  await checkPage(page, 'the floorplan in feet');
  log('the floorplan: lengths in feet, every player\'s action in reach on a phone');
}

async function readSetup({base, page, ready}) {
  await sendOSC(ready.osc, [oscMessage('/ch/1/name', 'Vox'), oscMessage('/ch/2/name', 'Bass')]);
  await page.goto(new URL('discover.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await page.getByRole('button', {name: 'Yes, read my setup'}).click();
  await visible(page.locator('#sources tr[data-key]'), 'the inputs read');
  await inReach(page, '#sources td.actions input[type="checkbox"]', 'each input\'s Leave out');
  await checkPage(page, 'Read your setup');
  log('Read your setup: each Leave out in reach on a phone');
}

async function power({base, page}) {
  await page.goto(new URL('power.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await page.getByRole('button', {name: 'Split the loads over circuits'}).click();
  await visible(page.locator('#circuits .circuit'), 'the circuits after the split');
  const n = await page.locator('#circuits .circuit').count();
  const said = await page.locator('#notice').innerText();
  if (/\b1 circuits\b/.test(said)) throw new Error(`the notice says ${said}`);
  if (n === 1 && !said.includes('The loads are all on one circuit.')) throw new Error(`one circuit, said ${said}`);
  // A hint on a line of its own is a sentence.
  for (const hint of await page.locator('#circuits .circuit > p.hint').allInnerTexts()) {
    if (!/^[A-Z]/.test(hint.trim())) throw new Error(`a hint starts in lower case: ${hint}`);
  }
  await checkPage(page, 'the split plan');
  log(`Power: split onto ${n} circuit${n === 1 ? '' : 's'}, said ${JSON.stringify(said)}`);
}

// One player, one load: a split makes one circuit.
const SOLO = `band: Solo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    power: [{outlets: 1, watts: 200}]
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
`;

// Two boxes on AES50 A, the band's kick on the console's own input: the
// SD8 unplugged leaves nothing pointing at it.
const BOXES = `band: Kit
stage: {width_m: 6, depth_m: 4}
stage_boxes:
  - {name: Stage, port: A, chain: 1, model: SD16}
  - {name: Drums, port: A, chain: 2, model: SD8}
musicians:
  - name: Dee
    position: {x_m: 0, y_m: 2, facing: 0}
    sources:
      - {name: Kick, kind: instrument-mic, port: LCL.1, channel: 1}
`;

async function unplugged({base, page, sim}) {
  const simAt = (await sim.ready).osc;
  const plan = await get(page, base, '/api/stage/devices');
  if (plan.events) throw new Error(`events before anything was unplugged: ${JSON.stringify(plan.events)}`);
  await page.goto(new URL('patchbay.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await sendOSC(simAt, oscTexts('/$sim/unplug', 'A', '2'));
  const strip = page.locator('#attention-unplug-A');
  await expectText(strip, 'Drums (SD8) isn\'t connected to AES50 A.', 'the strip');
  const events = await get(page, base, '/api/stage/devices');
  const changes = events.events[0].changes;
  const text = await strip.innerText();
  if (changes === 0) {
    await expectText(strip, 'Nothing on the console points at it.', 'the strip with nothing to clean up');
    if (text.includes('still point at it')) throw new Error(`the strip says ${text}`);
  } else if (!text.includes('still point at it')) {
    throw new Error(`${changes} changes to clean up, but the strip says ${text}`);
  }
  await checkPage(page, 'the Patch Bay with the strip');
  log(`unplugged with ${changes} changes to clean up: ${text.replace(/\s+/g, ' ').slice(0, 120)}`);
  if (changes !== 0) throw new Error(`the clean-up of a box nothing points at plans ${changes} changes`);
}

async function main() {
  liveAtNoon();
  // A segment's Go writes the console: it waits for the first full read.
  await onEngine({args: ['--read'], band: DUO, config: ['ui:', '  edition: events']}, runOfShow);
  await onEngine({band: DUO, meters: false,
    expectStatus: (r) => r.status() >= 400 && new URL(r.url()).pathname === '/api/room/start',
    expectConsole: (text) => /status of 4\d\d/.test(text)}, roomTuner);
  await onEngine({band: TRIO}, floorplan);
  await onEngine({args: ['--read']}, readSetup);
  await onEngine({band: SOLO}, power);
  const own = fs.mkdtempSync(path.join(os.tmpdir(), 'tovanel-deadends-'));
  const values = path.join(own, 'values.json');
  fs.writeFileSync(values, JSON.stringify({'/ch/1/in/conn/grp': 'LCL', '/ch/1/in/conn/in': 1}));
  try {
    await onEngine({args: ['--read'], band: BOXES, simArgs: ['-aes50', 'A=SD16,SD8', '-values', values]}, unplugged);
  } finally {
    fs.rmSync(own, {recursive: true, force: true});
  }
}

run('webui_browser_deadends2', main);
