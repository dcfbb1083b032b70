// The floorplan editor in a real browser: starts tovanel-engine with its
// stage stores and a small band file in a fresh folder, loads floorplan.html
// in the system Chromium, headless, and edits the room as a sound tech
// would: uploads a photo (fetched again on a reload: 304), sets the scale and the layer over it, adds a stage
// box and places it, places the console and a player, marks an input
// wireless, adds a piece of gear, draws the stage area, fits the stage plot
// to it and takes that back, squares the photo up and puts the photo as
// taken back, and removes the photo; the room's cable runs are listed
// and drawn, the band's counted apart. venues.json and the band file on disk
// hold the result. Then the inputs follow by themselves: a second box on the
// far side, the bass player carried over to it, the page shows the bass's
// move; the same band saved again with the bass back on A and put on stage
// from bands.html shows it moved once more. A box removed asks first and
// its Undo puts the box and the bass back. No page error and no failed
// request. Run by run.sh:
//   node floorplan.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor, checkPage, clickPlan, png} = require('./harness');

const BAND = `band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    position: {x_m: 1, y_m: 1}
    sources: [{name: Vox, kind: vocal-mic, port: A.3, channel: 1}]
  - name: Ben
    role: bass
    position: {x_m: -2, y_m: 3}
    sources: [{name: Bass, kind: di, port: A.4, channel: 2}]
`;

async function tool(page, value) {
  await page.selectOption('#tool', value);
}

async function edit(page, base, stageDir) {
  await page.goto(new URL('floorplan.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  if ((await page.title()) !== 'Floorplan · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
  await visible(page.locator('#no-venue'), 'the page without a floorplan in use');

  // The floorplan in use comes from the library; the test adds it there.
  const added = (await fetch(new URL('api/floorplans', base), {
    method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify({name: 'Hall'}),
  })).status;
  if (added !== 200) throw new Error(`adding a floorplan answered ${added}`);
  await page.reload({waitUntil: 'load'});
  await expectText(page.locator('#venue-name'), 'Hall', 'the floorplan in use');

  await page.setInputFiles('#photo-file', {name: 'hall.png', mimeType: 'image/png', buffer: png(400, 300)});
  await visible(page.locator('#plan image'), 'the photo on the plan');
  await expectText(page.locator('#scale-words'), 'no scale yet', 'a photo without a scale');
  log('photo uploaded');
  // After a reload the photo is fetched again as a browser that keeps it
  // asks (If-Modified-Since), and the engine answers 304: it isn't sent
  // again. The harness routes every request to keep the page on the
  // engine, which turns Chromium's own cache off, so the test asks itself.
  const photoAgain = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/stage/floorplan/image');
  await page.reload({waitUntil: 'load'});
  const first = await photoAgain;
  await visible(page.locator('#plan image'), 'the photo on the plan after a reload');
  const modified = (await first.allHeaders())['last-modified'];
  if (first.status() !== 200 || !modified) throw new Error(`the photo answered ${first.status()}, Last-Modified ${modified}`);
  const second = await page.request.get(first.url(), {headers: {'If-Modified-Since': modified}});
  if (second.status() !== 304) throw new Error(`the photo's second fetch answered ${second.status()}, not 304`);
  if ((await second.body()).length) throw new Error('the 304 carried the photo');
  log('the photo answered 304 on its second fetch');

  await tool(page, 'scale');
  await clickPlan(page, 0.1, 0.5);
  await clickPlan(page, 0.9, 0.5);
  await page.fill('#scale-m', '12');
  await page.getByRole('button', {name: 'Set the scale'}).click();
  await expectText(page.locator('#scale-words'), 'scale set', 'the scale');
  await page.locator('#dim-opacity').evaluate((n) => { n.value = '0.4'; });
  await page.getByRole('button', {name: 'Set the layer'}).click();
  await visible(page.locator('#plan rect[fill-opacity="0.4"]'), 'the layer over the photo');
  log('scale and layer set');

  await page.fill('#drop-label', 'A1');
  await page.selectOption('#drop-model', 'SD16');
  await page.getByRole('button', {name: 'Add the box'}).click();
  await expectText(page.locator('#drops tbody tr'), 'A1', 'the stage box');
  await expectText(page.locator('#drops tbody tr'), '2 of 16', 'the sockets the band uses on A1');
  await page.getByRole('button', {name: 'Place A1'}).click();
  await clickPlan(page, 0.5, 0.3);
  await visible(page.locator('#plan .plan-drop'), 'the stage box on the plan');
  await page.getByRole('button', {name: 'Place the console'}).click();
  await clickPlan(page, 0.5, 0.9);
  await visible(page.locator('#plan .plan-console'), 'the console on the plan');
  // Its name whole inside its box, whatever the model.
  const fits = await page.evaluate(() => {
    const g = document.querySelector('#plan .plan-console');
    const box = g.querySelector('rect').getBBox(), name = g.querySelector('text').getBBox();
    return {inside: name.x >= box.x - 0.5 && name.x + name.width <= box.x + box.width + 0.5, name: g.textContent};
  });
  if (!fits.inside) throw new Error(`the console's name ${JSON.stringify(fits.name)} runs out of its box`);
  await page.getByRole('button', {name: 'Place Ana'}).click();
  await clickPlan(page, 0.3, 0.3);
  await expectText(page.locator('#plan .plan-player text'), 'Ana', 'the player on the plan');
  await expectText(page.locator('#cable-runs tbody tr').first(), 'AES50 A', 'the AES50 run to the box');
  await expectText(page.locator('#cable-runs tbody tr').first(), 'AES50 Cat 5e', 'its cable');
  // A straight run has no width or no height, so it counts as drawn once it is there.
  await page.locator('#plan .plan-cable-cat').first().waitFor({state: 'attached', timeout: STEP_MS})
    .catch(() => { throw new Error('the AES50 run on the plan: not drawn'); });
  await expectText(page.locator('#band-notice'), '1 cable run belongs to the band', 'the band\'s own run');
  if (await page.locator('#cable-runs tbody tr', {hasText: 'Ana'}).count()) throw new Error('the band\'s run is on the room\'s list');
  log('cable runs listed');
  await page.getByLabel('Ana Vox needs no cable').check();
  await waitFor(page, () => document.querySelector('[aria-label="Ana Vox needs no cable"]')?.checked, null, 'the wireless mark');
  await expectText(page.locator('#players label.input').filter({hasText: 'Vox'}), 'wireless', 'a mic that needs no cable, said as wireless');
  log('box, console and player placed');

  // The wireless mark is saved and the plan drawn again; a click on the plan
  // while it is being replaced would land on nothing.
  await page.waitForLoadState('networkidle', {timeout: STEP_MS});
  await tool(page, 'gear');
  await page.selectOption('#gear-kind', 'door');
  const door = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/stage/floorplan/items',
    {timeout: STEP_MS});
  await clickPlan(page, 0.05, 0.05);
  await door.catch(() => { throw new Error('the door: no save after the click on the plan'); });
  await expectText(page.locator('#items tbody tr'), 'Door', 'the gear');
  await tool(page, 'area');
  await clickPlan(page, 0.2, 0.1);
  await clickPlan(page, 0.8, 0.1);
  await clickPlan(page, 0.8, 0.45);
  await clickPlan(page, 0.2, 0.45);
  await page.getByRole('button', {name: 'Finish the stage area'}).click();
  await expectText(page.locator('#areas tbody tr'), 'Stage', 'the stage area');
  await page.getByRole('button', {name: 'Fit the stage plot to the stage area'}).click();
  await expectText(page.locator('#fit-result'), 'The stage plot is now', 'the fitted stage');
  await expectText(page.locator('#fit-result'), '(was 26.2 ft × 19.7 ft)', 'the size before');
  await page.locator('#fit-result').getByRole('button', {name: 'Undo'}).click();
  await page.locator('#fit-result').waitFor({state: 'hidden', timeout: STEP_MS});
  log('gear, stage area, and the stage plot fitted and put back');

  await tool(page, 'square');
  for (const [x, y] of [[0.3, 0.4], [0.7, 0.4], [0.7, 0.8], [0.3, 0.8]]) await clickPlan(page, x, y);
  await page.fill('#square-w', '4');
  await page.fill('#square-d', '3');
  await page.getByRole('button', {name: 'Square up the photo'}).click();
  await visible(page.getByRole('button', {name: 'Put the photo as taken back'}), 'the photo as taken kept');
  await page.screenshot({path: path.join(workDir, 'floorplan.png'), fullPage: true});
  await page.getByRole('button', {name: 'Put the photo as taken back'}).click();
  await page.getByRole('button', {name: 'Put the photo as taken back'}).waitFor({state: 'hidden', timeout: STEP_MS});
  log('squared up and put back');

  await page.getByRole('button', {name: 'Remove the photo'}).click();
  await page.locator('#plan image').waitFor({state: 'detached', timeout: STEP_MS});
  log('photo removed');

  // A plan without a photo is a room of a size: after a reload the form
  // shows that size and the units in use, not empty fields and metres.
  await page.fill('#size-w', '20');
  await page.fill('#size-d', '12.5');
  const sized = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/stage/floorplan/size');
  // The page reads the plan again after the change, then the band's cables:
  // the reload waits for the last.
  const reread = page.waitForEvent('requestfinished',
    (r) => new URL(r.url()).pathname === '/api/stage/cables' && r.method() === 'GET');
  await page.getByRole('button', {name: 'Set the room size'}).click();
  if (!(await sized).ok()) throw new Error('the room size was refused');
  await reread;
  await page.reload();
  await waitFor(page, () => document.getElementById('size-w').value === '20' && document.getElementById('size-d').value === '12.5',
    null, 'the room size in the form after a reload');
  const units = (await (await page.request.get(new URL('/api/units', page.url()).href)).json()).units;
  if ((await page.locator('#units').inputValue()) !== units) throw new Error(`the form says ${await page.locator('#units').inputValue()}, the engine ${units}`);
  await checkPage(page, 'the floorplan editor with its players');
  log('the room size and units shown after a reload');

  const file = JSON.parse(fs.readFileSync(path.join(stageDir, 'venues.json'), 'utf8'));
  const plan = file.venues[0].floorplan;
  const problems = [];
  if (plan.image) problems.push('the photo is still named');
  if (!plan.drops.length || !plan.drops[0].at) problems.push('the stage box is not placed');
  if (!plan.console || !plan.console.at) problems.push('the console is not placed');
  if (!(plan.items || []).some((it) => it.kind === 'door')) problems.push('no door');
  if (!(plan.areas || []).some((a) => a.kind === 'stage')) problems.push('no stage area');
  if (!plan.dim || plan.dim.opacity !== 0.4) problems.push(`dim ${JSON.stringify(plan.dim)}`);
  const band = fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8');
  if (!/wireless: true/.test(band)) problems.push('the band file has no wireless mark');
  if (!/width_m: 8\b/.test(band)) problems.push('the stage plot did not go back to 8 m');
  if (problems.length) throw new Error(`on disk: ${problems.join('; ')}`);
  log('venues.json and the band file hold the edits');
}

// The bass's move in an answer's assigned moves, or an error naming what came.
function bassMove(answer, what) {
  const moves = (answer.assigned && answer.assigned.moves) || [];
  const m = moves.find((x) => x.input === 'Bass');
  if (!m || !/^B\./.test(m.to)) throw new Error(`${what}: assigned ${JSON.stringify(answer.assigned)}`);
  return m;
}

async function quietAssignment(page, base, stageDir) {
  await page.goto(new URL('floorplan.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await page.getByRole('button', {name: 'Place Ben'}).click();
  await clickPlan(page, 0.45, 0.35);
  await expectText(page.locator('#plan .plan-player text'), 'Ben', 'Ben beside A1');
  await page.fill('#drop-label', 'B1');
  await page.selectOption('#drop-port', 'B');
  await page.selectOption('#drop-model', 'SD16');
  await page.getByRole('button', {name: 'Add the box'}).click();
  await expectText(page.locator('#drops tbody tr'), 'B1', 'the second box');
  await page.getByRole('button', {name: 'Place B1'}).click();
  await clickPlan(page, 0.95, 0.3);
  await waitFor(page, () => document.querySelectorAll('#plan .plan-drop').length === 2, null, 'both boxes on the plan');

  const placed = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/stage/floorplan/place');
  await page.getByRole('button', {name: 'Place Ben'}).click();
  await clickPlan(page, 0.95, 0.4);
  const moved = bassMove(await (await placed).json(), 'Ben carried to B1');
  await expectText(page.locator('#assigned-moves li'), moved.words, 'the bass\'s move on the page');
  // Put off the stage area, Ben stays where he was put, and the list says so.
  await expectText(page.locator('#players tbody tr', {hasText: 'Ben'}), 'off the stage', 'Ben listed off the stage');
  await expectText(page.locator('#players tbody tr', {hasText: 'Ana'}), 'Ana', 'Ana on the stage');
  if (await page.locator('#players tbody tr', {hasText: 'Ana'}).getByText('off the stage').count()) throw new Error('Ana is said to be off the stage');
  await checkPage(page, 'the floorplan with the inputs plugged in');
  log(`a player moved: ${moved.words}`);

  // The band saved again with the bass back on A, listed by the chooser
  // and put on stage.
  const again = path.join(stageDir, 'bands', 'trio', 'trio.yaml');
  const now = fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8');
  const before = now.replace(moved.to, moved.from);
  if (before === now) throw new Error(`the band file doesn't name ${moved.to}:\n${now}`);
  fs.mkdirSync(path.dirname(again), {recursive: true});
  fs.writeFileSync(again, before);
  // The floorplan page reads its views again after each change: they end
  // before the page is left.
  await page.waitForLoadState('networkidle', {timeout: STEP_MS});
  await page.goto(new URL('bands.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  const [chosen] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === '/api/stage/band'),
    (async () => {
      await page.locator(`#act-rows tr[data-path="${again}"]`).getByRole('button', {name: 'Put on stage: Trio'}).click();
      await page.getByRole('dialog', {name: 'Put Trio on stage?'}).getByRole('button', {name: 'Put it on stage'}).click();
    })(),
  ]);
  const answer = await chosen.json();
  if (answer.file !== again) throw new Error(`put on stage: ${JSON.stringify(answer)}`);
  const chosenMove = bassMove(answer, 'the band put on stage');
  await expectText(page.locator('#assigned-moves li'), chosenMove.words, 'the move on the band chooser');
  await checkPage(page, 'the band chooser with the inputs plugged in');
  log(`a band put on stage: ${chosenMove.words}`);
  return {file: again, bass: chosenMove.to};
}

// The socket the band file on disk gives the bass.
function bassPort(file) {
  const m = /Bass[\s\S]*?port: ([A-Z]+\.[0-9-]+)/.exec(fs.readFileSync(file, 'utf8'));
  return m ? m[1] : '';
}

// The boxes venues.json holds: id, label and place.
function boxesOnDisk(stageDir) {
  const plan = JSON.parse(fs.readFileSync(path.join(stageDir, 'venues.json'), 'utf8')).venues[0].floorplan;
  return JSON.stringify((plan.drops || []).map((d) => [d.id, d.label, d.port, d.chain, d.at]));
}

// A box taken off the plan asks first, naming the input it moves; Keep it
// changes nothing; Remove takes it off and moves the bass; Undo puts the
// box and the bass back as they were.
async function boxRemoval(page, base, stageDir, band) {
  await page.goto(new URL('floorplan.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#drops tbody'), 'B1', 'the second box listed');
  const boxes = boxesOnDisk(stageDir);
  if (bassPort(band.file) !== band.bass) throw new Error(`the bass is on ${bassPort(band.file)}, not ${band.bass}`);

  await page.getByRole('button', {name: 'Remove B1'}).click();
  const ask = page.locator('#box-remove');
  await visible(ask, 'the question before the box comes off');
  await expectText(page.locator('#box-remove-title'), 'Remove B1 (SD16) from the floorplan?', 'the question');
  await expectText(page.locator('#box-remove-body li'), 'Ben · Bass: B1', 'the bass named with where it goes');
  await checkPage(page, 'the question before a box comes off');
  await page.locator('#box-remove-cancel').click();
  await waitFor(page, () => !document.getElementById('box-remove'), null, 'the question gone after Keep it');
  await page.waitForLoadState('networkidle', {timeout: STEP_MS});
  if (boxesOnDisk(stageDir) !== boxes) throw new Error('Keep it changed the boxes');
  if (bassPort(band.file) !== band.bass) throw new Error('Keep it moved the bass');
  log('the question names the bass, and Keep it keeps the box');

  const removed = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/stage/floorplan/drop/remove' &&
    !new URL(r.url()).search);
  await page.getByRole('button', {name: 'Remove B1'}).click();
  await page.locator('#box-remove-ok').click();
  const answer = await (await removed).json();
  if (!answer.ok) throw new Error(`the removal: ${JSON.stringify(answer)}`);
  await expectText(page.locator('#notice'), 'Removed B1 (SD16).', 'the removal said');
  await waitFor(page, () => document.querySelectorAll('#plan .plan-drop').length === 1, null, 'one box left on the plan');
  const left = JSON.parse(boxesOnDisk(stageDir));
  if (left.length !== 1 || left[0][1] !== 'A1') throw new Error(`after the removal venues.json holds ${JSON.stringify(left)}`);
  const onA = bassPort(band.file);
  if (!/^A\./.test(onA)) throw new Error(`after the removal the bass is on ${onA}`);
  log(`B1 removed, the bass moved to ${onA}`);

  await page.locator('#notice').getByRole('button', {name: 'Undo'}).click();
  await expectText(page.locator('#notice'), 'B1 is back on the floorplan, and the inputs it had are plugged into it again.',
    'the undo said');
  await waitFor(page, () => document.querySelectorAll('#plan .plan-drop').length === 2, null, 'both boxes on the plan again');
  if (boxesOnDisk(stageDir) !== boxes) throw new Error(`after the undo venues.json holds ${boxesOnDisk(stageDir)}, not ${boxes}`);
  if (bassPort(band.file) !== band.bass) throw new Error(`after the undo the bass is on ${bassPort(band.file)}, not ${band.bass}`);
  await checkPage(page, 'the floorplan after the undo');
  log('the undo put B1 and the bass back');
}

async function main() {
  // The floorplan page reads its views again whenever the stage changes, the
  // band files seen on disk included: one such read can still be on its way
  // when the test leaves the page, and the browser cuts it. A read cut that
  // way loses nothing; any other failed request still fails the test.
  const cutRead = (r) => r.method() === 'GET' && r.failure()?.errorText === 'net::ERR_ABORTED' &&
    new URL(r.url()).pathname.startsWith('/api/stage/');
  await onEngine({stage: true, band: BAND, expectFailed: cutRead}, async ({admin, page, stageDir}) => {
    await edit(page, admin, stageDir);
    const band = await quietAssignment(page, admin, stageDir);
    await boxRemoval(page, admin, stageDir, band);
  });
}

run('webui_browser_floorplan', main);
