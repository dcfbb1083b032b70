// Lengths in the rig's one unit, in a real browser: tovanel-engine on the
// console simulator with a band file and a room of its own, on a rig in
// feet (the default). On the floorplan a room typed as 33 x 47 ft is kept
// as 10.06 m and shown as 33 x 47 ft again; switched to metres the fields
// say 10.06 and 14.32 m, and setting the room then keeps it 10.06 m (the
// fields once kept "33.1" under metres and made the room 33.1 m); back in
// feet they say 33.0 and 47.0, a 3 ft slack reads 3, and a length typed and
// not set yet is converted both ways. The Stage page's gear dialog asks in
// feet, places a wedge typed in feet at feet x 0.3048 in the band file,
// and a renamed piece stays where it stood; its fixtures stop where the
// engine's rigs do. The set-up page sizes the stage in feet. On a rig in
// metres the set-up page and the gear dialog take 8.44 and 2.44 m, lengths
// worked out from feet that no step of 0.1 from their least reaches. Every page
// fits 390 px and 1440 px and passes axe-core in either unit. The metres
// are read back from the engine and the files, never worked out again.
// Run by run.sh:
//   node lengths.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {STEP_MS, log, run, onEngine, visible, expectText, waitFor, until, checkPage, post} = require('./harness');

const BAND = `band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    sources: [{name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}]
equipment:
  - id: e1
    name: Riser
    kind: riser
    item: drum-riser
    position: {x_m: -1.5, y_m: 4, facing: 0}
  - id: e2
    name: Wash
    kind: light
    item: tbar-stand
    position: {x_m: 3, y_m: 5, facing: 0}
    rig: {fixture: led-par, count: 4}
`;

// The plot gear as the band file holds it: id, name and place of each.
// The file keeps a place written in braces as it was written: a number ends
// at its comma there.
function gearInFile(stageDir) {
  const text = fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8');
  const at = text.indexOf('\nequipment:\n');
  if (at < 0) return [];
  const rest = text.slice(at + '\nequipment:\n'.length);
  const end = rest.search(/\n[a-z_]+:/);
  const block = end < 0 ? rest : rest.slice(0, end);
  return block.split(/\n?  - /).filter((p) => p.trim()).map((p) => ({
    id: (/(?:^|\n)\s*id: (\S+)/.exec(p) || [])[1] || '',
    name: ((/(?:^|\n)\s*name: ([^\n]+)/.exec(p) || [])[1] || '').replace(/^"|"$/g, ''),
    x: Number((/x_m: (-?[0-9.]+)/.exec(p) || [])[1]),
    y: Number((/y_m: (-?[0-9.]+)/.exec(p) || [])[1]),
  }));
}

async function getJSON(page, base, route) {
  const res = await page.request.get(new URL(route, base).href);
  if (!res.ok()) throw new Error(`${route} answered ${res.status()}`);
  return res.json();
}

// The room's size as the engine keeps it, in metres to the centimetre.
async function roomMetres(page, base) {
  const v = await getJSON(page, base, '/api/stage/floorplan');
  const f = v.floorplan;
  return [(v.meters_per_px * f.width).toFixed(2), (v.meters_per_px * f.height).toFixed(2)];
}

async function values(page, ids) {
  return page.evaluate((list) => list.map((id) => document.getElementById(id).value), ids);
}

async function switchUnits(page, units) {
  const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/stage/floorplan/units');
  const reread = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/stage/floorplan' && r.request().method() === 'GET');
  await page.selectOption('#units', units);
  if (!(await answered).ok()) throw new Error(`the switch to ${units} was refused`);
  await reread;
  const want = units === 'ft' ? 'Room width (ft)' : 'Room width (m)';
  await until(() => page.locator('label[for="size-w"]').innerText(), (t) => t === want, `the width in ${units}`);
}

async function floorplan(page, base, stageDir) {
  await post(base, '/api/floorplans', {name: 'Hall'});
  await page.goto(new URL('floorplan.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#venue-name'), 'Hall', 'the floorplan in use');
  await until(() => page.locator('#units').inputValue(), (v) => v === 'ft', 'the rig in feet');
  await until(() => page.locator('label[for="size-w"]').innerText(), (t) => t === 'Room width (ft)', 'the width in feet');

  // A room of 33 x 47 ft and a slack of 3 ft, typed in feet.
  await page.fill('#size-w', '33');
  await page.fill('#size-d', '47');
  const sized = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/stage/floorplan/size');
  await page.getByRole('button', {name: 'Set the room size'}).click();
  if (!(await sized).ok()) throw new Error('the room size was refused');
  const kept = await roomMetres(page, base);
  if (kept.join() !== '10.06,14.32') throw new Error(`33 x 47 ft kept as ${kept.join(' x ')} m`);
  await page.fill('#slack-ends', '3');
  await page.fill('#slack-stand', '0');
  const slacked = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/stage/floorplan/slack');
  await page.getByRole('button', {name: 'Set the slack'}).click();
  if (!(await slacked).ok()) throw new Error('the slack was refused');
  const slack = (await getJSON(page, base, '/api/stage/floorplan')).floorplan.slack;
  if (slack.ends !== 0.91) throw new Error(`3 ft of slack kept as ${slack.ends} m`);
  await page.reload({waitUntil: 'load'});
  await waitFor(page, () => document.getElementById('size-w').value === '33' && document.getElementById('size-d').value === '47' &&
    document.getElementById('slack-ends').value === '3', null, '33 x 47 ft and 3 ft of slack after a reload');
  log('33 x 47 ft kept as 10.06 x 14.32 m and shown as typed');

  // A length typed and not set yet goes with the switch, converted.
  await page.fill('#scale-m', '10');
  await switchUnits(page, 'm');
  let shown = await values(page, ['size-w', 'size-d', 'slack-ends', 'scale-m']);
  if (shown.join() !== '10.06,14.32,0.91,3.05') throw new Error(`in metres the fields say ${shown.join(', ')}`);
  const units = (await getJSON(page, base, '/api/units')).units;
  if (units !== 'm') throw new Error(`the rig's units are ${units}`);
  const labels = await page.locator('main label').allInnerTexts();
  const feet = labels.filter((t) => /\(ft\)/.test(t));
  if (feet.length) throw new Error(`fields still in feet: ${feet.join(', ')}`);
  // Setting the room as the fields show it keeps it as it was.
  const again = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/stage/floorplan/size');
  await page.getByRole('button', {name: 'Set the room size'}).click();
  if (!(await again).ok()) throw new Error('the room size was refused in metres');
  const still = await roomMetres(page, base);
  if (still.join() !== '10.06,14.32') throw new Error(`set in metres, the room became ${still.join(' x ')} m`);
  const stored = JSON.parse(fs.readFileSync(path.join(stageDir, 'venues.json'), 'utf8')).venues[0].floorplan;
  if (stored.scale.meters !== 10.06) throw new Error(`venues.json keeps the room ${stored.scale.meters} m wide`);
  await checkPage(page, 'the floorplan in metres');
  log('switched to metres: 10.06 x 14.32 m, and setting it keeps 10.06 m');

  await switchUnits(page, 'ft');
  shown = await values(page, ['size-w', 'size-d', 'slack-ends', 'scale-m']);
  const tenths = shown.slice(0, 2).map((v) => Number(v).toFixed(1));
  if (tenths.join() !== '33.0,47.0' || shown[2] !== '3' || shown[3] !== '10') {
    throw new Error(`back in feet the fields say ${shown.join(', ')}`);
  }
  const back = await roomMetres(page, base);
  if (back.join() !== '10.06,14.32') throw new Error(`after the switch back the room is ${back.join(' x ')} m`);
  await checkPage(page, 'the floorplan in feet');
  log('back in feet: 33.0 x 47.0 ft, 3 ft of slack');
}

async function stagePage(page, base, stageDir) {
  await page.goto(new URL('stage.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#pg-unit'), 'feet', 'the plot gear in feet');
  const rows = page.locator('#pg-rows tr');
  // 1.5 m stage right, 4 m back, as the band file says.
  await expectText(rows.first(), '4.9 ft stage right, 13.1 ft back', 'the riser in feet');

  await page.getByRole('button', {name: 'Add gear'}).click();
  const sheet = page.getByRole('dialog', {name: 'Add gear to the stage plot'});
  await visible(sheet, 'the add-gear sheet');
  await sheet.getByLabel('What').selectOption('wedge');
  await sheet.getByLabel('Name (the kind’s when left empty)').fill('Wedge Ana');
  await sheet.getByLabel('Across (ft, stage left is +)').fill('5');
  await sheet.getByLabel('Back from the front edge (ft)').fill('3');
  await checkPage(page, 'the gear dialog in feet');
  await sheet.getByRole('button', {name: 'Add it'}).click();
  await expectText(rows.nth(2), '5 ft stage left, 3 ft back', 'the wedge in feet');
  const wedge = gearInFile(stageDir).find((g) => g.name === 'Wedge Ana');
  if (!wedge || wedge.x !== 1.52 || wedge.y !== 0.91) throw new Error(`the band file holds the wedge at ${JSON.stringify(wedge)}`);

  // Renamed, the riser keeps its place: 4.9 ft shown is not 1.49 m.
  await page.getByRole('button', {name: 'Edit Riser'}).click();
  const edit = page.getByRole('dialog', {name: 'Edit Riser'});
  if ((await edit.getByLabel('Across (ft, stage left is +)').inputValue()) !== '-4.9') throw new Error('the riser is not shown in feet');
  await edit.getByLabel('Name').fill('Drum riser');
  await edit.getByRole('button', {name: 'Save'}).click();
  await expectText(page.locator('#pg-result'), 'Changed Drum riser', 'the riser renamed');
  const riser = gearInFile(stageDir).find((g) => g.name === 'Drum riser');
  if (!riser || riser.x !== -1.5 || riser.y !== 4) throw new Error(`the renamed riser stands at ${JSON.stringify(riser)}`);

  // The dialog's fixtures stop where the engine's rigs do.
  await page.getByRole('button', {name: 'Edit Wash'}).click();
  const wash = page.getByRole('dialog', {name: 'Edit Wash'});
  const most = Number(await wash.getByLabel('How many').getAttribute('max'));
  await wash.getByRole('button', {name: 'Cancel'}).click();
  const view = await getJSON(page, base, '/api/stage');
  const at = view.equipment.findIndex((g) => g.name === 'Wash');
  const rig = (count) => post(base, '/api/stage/plotgear', {op: 'set', id: view.equipment[at].id, index: at,
    rig: {fixture: 'led-par', count}}).then(() => '', (err) => err.message);
  if (await rig(most)) throw new Error(`the engine refused the dialog's ${most} fixtures`);
  const over = await rig(most + 1);
  if (!/a rig holds up to 24 fixtures/.test(over)) throw new Error(`${most + 1} fixtures: ${over || 'taken'}`);
  await checkPage(page, 'the Stage page in feet');
  log(`the gear dialog in feet; the wedge at ${wedge.x} x ${wedge.y} m; rigs of up to ${most} fixtures`);
}

async function setupPage(page, base) {
  await page.goto(new URL('setup.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await until(() => page.locator('label[for="su-width"]').innerText(), (t) => t === 'Width (ft)', 'the stage width in feet');
  await waitFor(page, () => document.getElementById('su-width').value === '26.2' && document.getElementById('su-depth').value === '19.7',
    null, 'the 8 x 6 m stage in feet');
  await page.getByLabel('Width (ft)').fill('25');
  await page.getByRole('button', {name: 'Set the size'}).click();
  await expectText(page.locator('#su-sized'), 'The stage is 25 x 19.7 ft now (it was 26.2 x 19.7 ft).', 'the size set in feet');
  const st = await getJSON(page, base, '/api/setup/status');
  if (st.stage.width_m !== 7.62 || st.stage.depth_m !== 6) throw new Error(`the stage became ${st.stage.width_m} x ${st.stage.depth_m} m`);
  await checkPage(page, 'the set-up page in feet');
  log('the set-up page sizes the stage in feet');

  // On a rig in metres the field takes what it shows at any precision the
  // page keeps: 8.44 m (a length worked out from feet) is no step of 0.1
  // from the field's least, 2, and the browser refused to send it.
  await post(base, '/api/stage/floorplan/units', {units: 'm'});
  await page.goto(new URL('setup.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await until(() => page.locator('label[for="su-width"]').innerText(), (t) => t === 'Width (m)', 'the stage width in metres');
  await page.getByLabel('Width (m)').fill('8.44');
  if (!(await page.locator('#su-width').evaluate((n) => /** @type {HTMLInputElement} */ (n).checkValidity()))) {
    throw new Error('the width field refuses 8.44 m');
  }
  await page.getByRole('button', {name: 'Set the size'}).click();
  await expectText(page.locator('#su-sized'), 'The stage is 8.44 x 6 m now (it was 7.62 x 6 m).', 'the size set in metres');
  const inM = await getJSON(page, base, '/api/setup/status');
  if (inM.stage.width_m !== 8.44) throw new Error(`the stage became ${inM.stage.width_m} m wide`);
  await checkPage(page, 'the set-up page in metres');
  log('the set-up page takes 8.44 m');
}

// On a rig in metres the gear dialog takes what the page shows: 2.44 m is
// no step of 0.1 from the least across (half the 8.44 m stage, -4.22) nor
// from 0 back, and the browser refused to send the riser there.
async function stageInMetres(page, base, stageDir) {
  await page.goto(new URL('stage.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#pg-unit'), 'metres', 'the plot gear in metres');
  await page.getByRole('button', {name: 'Edit Drum riser'}).click();
  const edit = page.getByRole('dialog', {name: 'Edit Drum riser'});
  await visible(edit, 'the riser dialog in metres');
  const across = edit.getByLabel('Across (m, stage left is +)');
  const back = edit.getByLabel('Back from the front edge (m)');
  await across.fill('2.44');
  await back.fill('2.44');
  for (const [what, field] of [['across', across], ['back', back]]) {
    if (!(await field.evaluate((n) => /** @type {HTMLInputElement} */ (n).checkValidity()))) {
      throw new Error(`the gear dialog refuses 2.44 m ${what}`);
    }
  }
  await checkPage(page, 'the gear dialog in metres');
  await edit.getByRole('button', {name: 'Save'}).click();
  await expectText(page.locator('#pg-result'), 'Changed Drum riser', 'the riser moved in metres');
  const riser = gearInFile(stageDir).find((g) => g.name === 'Drum riser');
  if (!riser || riser.x !== 2.44 || riser.y !== 2.44) throw new Error(`moved to 2.44 x 2.44 m, the riser stands at ${JSON.stringify(riser)}`);
  log('the gear dialog takes 2.44 m');
}

async function main() {
  // The engine's refusal of one fixture too many, asked by the test itself.
  const refused = (r) => r.status() === 422 && new URL(r.url()).pathname === '/api/stage/plotgear';
  await onEngine({stage: true, band: BAND, expectStatus: refused}, async ({admin, page, stageDir}) => {
    await floorplan(page, admin, stageDir);
    await stagePage(page, admin, stageDir);
    await setupPage(page, admin);
    await stageInMetres(page, admin, stageDir);
  });
}

run('webui_browser_lengths', main);
