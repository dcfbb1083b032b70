// The Band page in a real browser: starts tovanel-engine with a band of
// one singing guitarist and a playback rig, and checks what a sound tech
// would see and do: the roster, adding a player with its preview and
// undoing it, renaming a player with its preview and undoing it (her
// voice, "alto", which the editor doesn't offer, kept and shown through
// both), changing that voice and undoing it back to alto, the
// source editor's check while typing (a channel the console doesn't have),
// what was typed kept through another change's read of the band, its save
// refused as stale (Nora changed since), typing kept until Reload,
// saving a player's sources, the question before leaving unsaved changes,
// an edit typed before another band file with the same Nora went on stage
// refused in words that name where it would land, the typing kept,
// the page without a band file, kinds the editor doesn't offer (a tom
// shown and typed as one, a kind nobody knows said with what to pick), and
// a band whose names are long (a band
// and a player of one 60-letter word, a right-to-left name) at 390 px:
// every row's buttons inside the screen, each saying the whole name, and
// one of them pressed; a player's name typed past the engine's 40
// characters isn't taken. Run by run.sh:
//   node band.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, log, run, onEngine, visible, expectText, typeInto, waitFor, answer, checkPage} = require('./harness');

const BAND = `band: Duo
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Nora
    role: guitar
    sings: lead
    voice: alto
    position: {x_m: 0, y_m: 1.2}
    monitor: {type: iem, mix: Nora.IEM}
    sources:
      - {name: Nora.GTR, kind: instrument-mic, port: A.1, channel: 1}
      - {name: Nora.VOX, kind: vocal-mic, port: A.2, channel: 2, buses: [VOX.BGV]}
playback:
  position: {x_m: 3, y_m: 4}
  sources:
    - {name: TRK1, kind: playback, port: USB.1, channel: 30}
`;

async function roster(page, stageDir) {
  const players = page.locator('#players tbody');
  await expectText(players, 'Nora', 'the roster');

  await page.getByLabel('Plays').selectOption('bass');
  await expectText(page.locator('#add-preview'), 'Adds Bassist (channel ', 'the add preview');
  await expectText(page.locator('#add-preview'), 'Bassist.BASS on A.3', 'the new input on the next free socket');
  if (fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8').includes('Bassist')) {
    throw new Error('the preview saved the player');
  }
  await page.getByRole('button', {name: 'Add to the band'}).click();
  await expectText(page.locator('#notice'), 'Added Bassist', 'the add message');
  await visible(players.locator('tr[data-name="Bassist"]'), 'the new player');
  await page.locator('#notice').getByRole('button', {name: 'Undo'}).click();
  await expectText(page.locator('#notice'), 'Took Bassist off again.', 'the undo message');
  await waitFor(page, () => !document.querySelector('#players tr[data-name="Bassist"]'), null, 'the player gone');
  log('a player added with its preview, and taken off again');

  await page.getByRole('button', {name: 'Edit Nora'}).click();
  await page.locator('#edit-name').fill('Petra Diaz');
  await expectText(page.locator('#edit-preview'), 'Renamed from Nora to Petra Diaz', 'the edit preview');
  await expectText(page.locator('#edit-preview'), 'Nora.GTR becomes Petra.GTR', 'the names that follow');
  await page.locator('#edit-save').click();
  await visible(players.locator('tr[data-name="Petra Diaz"]'), 'the renamed player');
  await page.locator('#notice').getByRole('button', {name: 'Undo'}).click();
  await visible(players.locator('tr[data-name="Nora"]'), 'the name put back');
  const yaml = fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8');
  if (!yaml.includes('Nora.GTR') || yaml.includes('Petra')) throw new Error(`undo left ${yaml}`);
  if (!yaml.includes('voice: alto')) throw new Error(`the rename and its undo lost her voice: ${yaml}`);
  log('a player renamed with its preview, and put back, her voice kept');

  // A voice the editor doesn't list is a choice of its own, chosen; a
  // change of it is undone back to it.
  await page.getByRole('button', {name: 'Edit Nora'}).click();
  const voice = page.locator('#edit-voice');
  if ((await voice.inputValue()) !== 'alto') throw new Error(`the voice shown: ${await voice.inputValue()}`);
  const shown = await voice.evaluate((pick) => pick.options[pick.selectedIndex].textContent);
  if (shown !== 'alto (as the band file says)') throw new Error(`the kept voice reads ${JSON.stringify(shown)}`);
  await checkPage(page, 'the player editor with a voice of its own');
  await voice.selectOption('female');
  await expectText(page.locator('#edit-preview'), 'Voice: female', 'the voice change previewed');
  await page.locator('#edit-save').click();
  await expectText(page.locator('#notice'), 'Voice: female', 'the voice saved');
  if (!fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8').includes('voice: female')) throw new Error('female not saved');
  await page.locator('#notice').getByRole('button', {name: 'Undo'}).click();
  await expectText(page.locator('#notice'), 'Put back: Voice: alto', 'the voice put back');
  const back = fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8');
  if (!back.includes('voice: alto')) throw new Error(`the undo left ${back}`);
  log('her voice changed and undone back to alto');
}

// A player's name fields take as many characters as the engine keeps in a
// name: what is typed past that isn't taken, and what is taken passes the
// engine's check, in the add's preview and the edit's alike.
async function nameLimits(page) {
  const most = 'Bartholomew'.repeat(4).slice(0, 40);
  const fields = [
    {field: '#add-name', preview: '#add-preview', said: `Adds ${most} (channel `,
      open: () => page.getByLabel('Plays').selectOption('bass'), close: () => page.locator('#add-name').fill('')},
    {field: '#edit-name', preview: '#edit-preview', said: `Renamed from Nora to ${most}`,
      open: () => page.getByRole('button', {name: 'Edit Nora'}).click(), close: () => page.locator('#edit-cancel').click()},
  ];
  for (const f of fields) {
    await f.open();
    await typeInto(page.locator(f.field), most + 'son');
    const taken = await page.locator(f.field).inputValue();
    if (taken !== most) throw new Error(`${f.field} took ${taken.length} characters: ${JSON.stringify(taken)}`);
    await expectText(page.locator(f.preview), f.said, `the preview of a name of ${most.length} characters`);
    await f.close();
  }
  log('the name fields take the 40 characters the engine keeps, and no more');
}

async function sources(page, stageDir) {
  // The roster's last Undo reads the band again while its notice shows:
  // the source editor is met on the page read afresh.
  await page.reload();
  await expectText(page.locator('#sources-title'), 'Duo: sources and monitors', 'the editor title');
  await visible(page.getByRole('tab', {name: 'Playback'}), 'the playback tab');
  const channel = page.getByLabel('Source 1 channel');
  await channel.fill('41');
  await expectText(page.locator('#problems'), 'Nora / Nora.GTR: channel 41: the WING has channels 1 to 40', 'the problem');
  await expectText(page.locator('#bar-words'), '1 thing to fix first', 'the bar');
  if (!(await page.locator('#save').isDisabled())) throw new Error('Save is enabled with a problem');

  // Another change on the page reads the band again: what was typed stays.
  const read = page.waitForResponse((r) => r.url().endsWith('/api/band/edit'));
  await page.getByLabel('Colour of Nora').selectOption('pink');
  await read;
  await waitFor(page, () => document.querySelector('#players tr[data-name="Nora"] select').value === 'pink', null,
    'the roster read again');
  if ((await channel.inputValue()) !== '41') throw new Error(`the typed channel after a read: ${await channel.inputValue()}`);
  await expectText(page.locator('#problems'), 'channel 41: the WING has channels 1 to 40', 'the problem kept');

  await channel.fill('5');
  await expectText(page.locator('#bar-words'), "Nora's changes are ready", 'the bar when ready');
  await waitFor(page, () => !document.getElementById('save').disabled, null, 'Save enabled');
  // Nora changed since her sources were read: the save is refused, the
  // typing kept on the page until Reload reads her as she is now.
  await page.locator('#save').click();
  await expectText(page.locator('#notice'), 'changed since', 'the stale save refused');
  if ((await channel.inputValue()) !== '5') throw new Error(`the typed channel after the refusal: ${await channel.inputValue()}`);
  if (/channel: 5\b/.test(fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8'))) {
    throw new Error('the stale save wrote the band file');
  }
  await page.locator('#notice').getByRole('button', {name: 'Reload'}).click();
  await waitFor(page, () => document.querySelector('[aria-label="Source 1 channel"]').value !== '5', null,
    'Nora as she is now after Reload');
  await channel.fill('5');
  await waitFor(page, () => !document.getElementById('save').disabled, null, 'Save enabled after Reload');
  await page.locator('#save').click();
  await expectText(page.locator('#notice'), "Saved Nora's sources and monitor", 'the saved message');
  await waitFor(page, () => document.getElementById('bar-words').textContent === '', null, 'the bar cleared');
  const yaml = fs.readFileSync(path.join(stageDir, 'band.yaml'), 'utf8');
  if (!/name: Nora\.GTR[\s\S]*channel: 5/.test(yaml)) throw new Error(`saved file: ${yaml}`);
  log('a problem shown while typing, then the sources saved');

  await page.getByLabel('Source 1 socket').fill('A.7');
  const chosen = () => page.evaluate(() => document.querySelector('[role=tab][aria-selected=true]').textContent);
  // Asked first: kept on the unsaved tab for a no, left for a yes.
  await page.getByRole('tab', {name: 'Playback'}).click();
  await answer(page, 'Leave without saving?', 'Cancel');
  if ((await chosen()) === 'Playback') throw new Error('a no to the question left the unsaved tab');
  if ((await page.getByLabel('Source 1 socket').inputValue()) !== 'A.7') throw new Error('the unsaved edit went on a no');
  await page.getByRole('tab', {name: 'Playback'}).click();
  await answer(page, 'Leave without saving?', 'Leave without saving');
  await waitFor(page, () => document.querySelector('[role=tab][aria-selected=true]').textContent === 'Playback', null,
    'the playback tab chosen');
  await visible(page.getByRole('button', {name: 'Add a channel'}), 'the playback form');
  log('leaving unsaved changes asks first');
}

// One word of 60 letters, as a band or a player may be called, and a name
// written right to left.
const LONG_BAND = 'Thelonious'.repeat(6);
const LONG_PLAYER = 'Maximiliano'.repeat(6).slice(0, 60);
const RTL_PLAYER = 'נועה ' + 'אלמוגרוזנבלום'.repeat(5).slice(0, 55);
const LONG_NAMES = `band: ${LONG_BAND}
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: ${LONG_PLAYER}
    role: guitar
    position: {x_m: -1, y_m: 1.2}
    monitor: {type: wedge, mix: Max.WDG}
    sources:
      - {name: Max.GTR, kind: instrument-mic, port: A.1, channel: 1}
  - name: "${RTL_PLAYER}"
    role: vocals
    sings: lead
    position: {x_m: 1, y_m: 1.2}
    monitor: {type: iem, mix: Noa.IEM}
    sources:
      - {name: Noa.VOX, kind: vocal-mic, port: A.2, channel: 2}
`;

// Every button, field and tab of the rows (and boxes) the selector names
// that is out of reach: past the screen's edges, or cut off by a box
// around it that hides or scrolls what overflows.
function outOfReach(selector) {
  const out = [];
  const room = document.documentElement.clientWidth;
  for (const row of document.querySelectorAll(selector)) {
    for (const c of row.querySelectorAll('button, a, input, select')) {
      const r = c.getBoundingClientRect();
      if (!r.width) continue;
      const name = (c.getAttribute('aria-label') || c.textContent || c.tagName).trim();
      if (r.left < 0 || r.right > room + 0.5) {
        out.push(`${name} at ${Math.round(r.left)}–${Math.round(r.right)} px`);
        continue;
      }
      for (let box = c.parentElement; box && box !== document.body; box = box.parentElement) {
        const s = getComputedStyle(box);
        if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
        const b = box.getBoundingClientRect();
        if (r.left < b.left - 0.5 || r.right > b.right + 0.5) {
          out.push(`${name} cut off by ${box.tagName.toLowerCase()}${box.id ? '#' + box.id : ''}`);
          break;
        }
      }
    }
  }
  return out;
}

async function longNames(page) {
  await page.setViewportSize({width: 390, height: 844});
  await expectText(page.locator('#sources-title'), LONG_BAND, 'the long band name');
  const out = await page.evaluate(outOfReach, '#players tbody tr, #tabs, #form');
  if (out.length) throw new Error(`out of reach at 390 px: ${out.join('; ')}`);
  for (const name of [LONG_PLAYER, RTL_PLAYER]) {
    // The whole name is the button's, however much of it shows.
    for (const words of [`Edit ${name}`, `Take ${name} off`]) {
      const button = page.getByRole('button', {name: words, exact: true});
      await visible(button, words);
      if ((await button.getAttribute('title')) !== words) throw new Error(`${words}: its title reads ${await button.getAttribute('title')}`);
    }
    await visible(page.getByRole('tab', {name, exact: true}), `the tab of ${name}`);
  }
  await checkPage(page, 'the Band page with long names');

  await page.getByRole('button', {name: `Take ${RTL_PLAYER} off`, exact: true}).click();
  await answer(page, `Take ${RTL_PLAYER} and their inputs off the band?`, 'Cancel');
  await page.getByRole('button', {name: `Edit ${LONG_PLAYER}`, exact: true}).click();
  await expectText(page.locator('#edit-title'), `Edit ${LONG_PLAYER}`, 'the editor of the long name');
  // The name the band file holds is theirs: an edit of it changes nothing
  // until something is changed.
  await expectText(page.locator('#edit-preview'), 'Nothing changes.', 'the preview of the long name');
  await checkPage(page, 'the player editor of a long name');
  log('long names: every row\'s buttons inside 390 px, each with the whole name');
}

// A copy of the band, with the same Nora, goes on stage while her edit is
// typed: the save is refused, saying where it would land, and neither
// band file gets it.
async function switched(page, stageDir) {
  await page.getByRole('tab', {name: 'Nora'}).click();
  const channel = page.getByLabel('Source 1 channel');
  await channel.fill('6');
  await waitFor(page, () => !document.getElementById('save').disabled, null, 'Save enabled');
  const band = path.join(stageDir, 'band.yaml'), copy = path.join(stageDir, 'copy.yaml');
  fs.copyFileSync(band, copy);
  const chosen = await page.request.post(new URL('/api/stage/band', page.url()).href, {data: {file: copy}});
  if (!chosen.ok()) throw new Error(`choosing the copy answered ${chosen.status()}: ${await chosen.text()}`);
  await page.locator('#save').click();
  await expectText(page.locator('#notice'), "Nora's sources and monitor weren't saved: the band in use changed since this page read them", 'the save refused');
  await expectText(page.locator('#notice'), 'copy.yaml', 'where it would land');
  if ((await channel.inputValue()) !== '6') throw new Error(`the typed channel after the refusal: ${await channel.inputValue()}`);
  for (const f of [band, copy]) {
    if (/channel: 6\b/.test(fs.readFileSync(f, 'utf8'))) throw new Error(`the refused save wrote ${path.basename(f)}`);
  }
  log('an edit typed before another band went on stage refused, kept on the page');
}

// Kinds the source editor doesn't offer, as a band file may hold them: a
// drum's "tom" is shown as the file says and typed a tom, whatever the
// source's name; a kind nobody knows is said, with what to pick, until a
// kind is picked.
const KINDS = `band: Kit
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Cleo
    role: drums
    position: {x_m: 0, y_m: 4}
    sources:
      - {name: Vocal Tom, kind: tom, port: A.1, channel: 4}
      - {name: Shaker, kind: xyz, port: A.2, channel: 5}
`;

async function kinds(page) {
  await page.setViewportSize({width: 390, height: 844});
  await expectText(page.locator('#sources-title'), 'Kit: sources and monitors', 'the editor title');
  const cards = [
    {label: 'Source 1', kind: 'tom', worked: 'Worked out: Toms'},
    {label: 'Source 2', kind: 'xyz', worked: null},
  ];
  for (const c of cards) {
    const pick = page.getByLabel(`${c.label} kind`);
    if ((await pick.inputValue()) !== c.kind) throw new Error(`${c.label}'s kind reads ${await pick.inputValue()}`);
    const shown = await pick.evaluate((p) => p.options[p.selectedIndex].textContent);
    if (shown !== `${c.kind} (as the band file says)`) throw new Error(`${c.label}'s kind shows ${JSON.stringify(shown)}`);
    if (c.worked) await expectText(page.getByRole('group', {name: c.label}), c.worked, `${c.label} typed by its kind`);
  }
  const said = page.locator('#kind-said-source-2');
  await expectText(said, 'kind "xyz" isn\'t one Tovanel knows: pick one of vocal-mic, instrument-mic, di, e-drum, ' +
    'keyboard, modeler, playback, room-mic, or none to type it by its name', 'the unknown kind said');
  if (!(await page.locator('#kind-said-source-1').isHidden())) throw new Error('the tom is said to be unknown');
  const out = await page.evaluate(outOfReach, '#form');
  if (out.length) throw new Error(`out of reach at 390 px: ${out.join('; ')}`);
  await checkPage(page, 'the source editor with kinds it does not offer');

  await page.getByLabel('Source 2 kind').selectOption('instrument-mic');
  await waitFor(page, () => document.getElementById('kind-said-source-2').hidden, null, 'the words gone once picked');
  log('a tom shown as the band file says and typed a tom; a kind nobody knows said with what to pick');
}

async function main() {
  // The one refusal is the stale save of Nora's sources, which the page says.
  await onEngine({stage: true, band: BAND,
    expectStatus: (r) => r.status() === 409 && r.url().endsWith('/api/band/sources'),
    expectConsole: (text) => text.includes('status of 409')}, async ({base, page, stageDir}) => {
    await page.goto(new URL('band.html', base).href);
    await roster(page, stageDir);
    await nameLimits(page);
    await sources(page, stageDir);
    await switched(page, stageDir);
    await page.screenshot({path: path.join(workDir, 'band.png'), fullPage: true});
  });
  await onEngine({stage: true, band: LONG_NAMES}, async ({base, page}) => {
    await page.goto(new URL('band.html', base).href);
    await longNames(page);
  });
  await onEngine({stage: true, band: KINDS}, async ({base, page}) => {
    await page.goto(new URL('band.html', base).href);
    await kinds(page);
  });
  await onEngine({stage: true, expectStatus: (r) => r.status() === 404 && r.url().endsWith('/api/band/edit'),
    expectConsole: (text) => text.includes('status of 404')},
    async ({base, page}) => {
      await page.goto(new URL('band.html', base).href);
      await expectText(page.locator('#nothing'), 'No band yet', 'the empty page');
      await expectText(page.locator('#nothing'), "Choose who's on stage, and their sources and monitors appear here.",
        'why');
      log('no band file: the page says so');
    });
}

run('webui_browser_band', main);
