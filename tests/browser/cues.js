// The cue dialogs in a real browser: starts tovanel-engine on the console
// simulator with a band file in a fresh folder, waits for the first full
// read, and from the main page's Cues section makes a cue that mutes one
// source and sets another's level (two players' sources of one name told
// apart by who plays them), checks what it changes now, saves it,
// finds it in the library drawer, makes a song there, and reads a pasted
// rundown into drafts whose names and notes go in as text. The cue saved
// from another browser while the editor is open refuses the editor's next
// save, and its Reload opens theirs. Each dialog fits
// 390 px and passes axe-core. Run by run.sh:
//   node cues.js ENGINE TESTSERVER WORKDIR

'use strict';

const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, checkPage, answer} = require('./harness');

const BAND = `band: Duo
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
  - name: Ben
    role: keys
    position: {x_m: 2, y_m: 1, facing: 0}
    sources:
      - {name: Keys, kind: keys-di, port: LCL.2, channel: 2}
      - {name: Vox, kind: vocal-mic, port: LCL.3, channel: 3}
`;

async function cues(page, base) {
  // Channel 1 open, so muting it is a change the plan lists.
  const opened = await page.request.post(new URL('/api/stage/apply', base).href, {
    data: {path: '/ch/1', reason: 'browser test', changes: [{path: '/ch/1/mute', value: 0}]},
  });
  if (!opened.ok()) throw new Error(`unmuting channel 1: HTTP ${opened.status()} ${await opened.text()}`);
  const view = await (await page.request.get(new URL('/api/cues', base).href)).json();
  const label = (p) => (view.targets.find((t) => t.path === p) || {}).label;
  const vox = label('/ch/1'), keys = label('/ch/2');
  if (!vox || !keys) throw new Error(`channels 1 and 2 are no cue targets: ${JSON.stringify(view.targets.slice(0, 4))}`);
  log(`targets ${vox} and ${keys}`);

  await page.goto(new URL('/', base).href, {waitUntil: 'load', timeout: STEP_MS});
  const section = page.locator('#cues');
  await visible(section, 'the Cues section of the main page');

  // A cue: one source muted, another at -5 dB.
  await section.getByRole('button', {name: 'New cue'}).click();
  const editor = page.locator('dialog.cue-dialog[open]');
  await expectText(editor.locator('h2'), 'New cue', 'the editor');
  await editor.getByLabel('Name', {exact: true}).fill('Welcome');
  const chip = (name) => editor.locator('.cue-targets button.chip', {hasText: name}).first();
  // A search finds its match in a group drawn closed; the group stays open
  // once the search is cleared.
  const find = editor.getByLabel('Find a source, bus, mix or DCA');
  await find.fill(keys);
  await visible(chip(keys), `the search for ${keys} in the closed Sources`);
  await find.fill('');
  await visible(chip(vox), 'the Sources after the search');
  // Two players' Vox, told apart by who plays each.
  await expectText(editor.locator('.cue-targets'), `${vox} · Ana`, "Ana's vocal");
  await expectText(editor.locator('.cue-targets'), `${vox} · Ben`, "Ben's vocal");
  await chip(vox).click();
  await editor.getByRole('button', {name: 'Mute', exact: true}).click();
  await chip(keys).click();
  await editor.getByLabel('Level (dB)').fill('-5');
  await editor.getByRole('button', {name: 'Set the level'}).click();
  await expectText(editor.locator('.cue-tags'), `Mute ${vox}`, 'the mute tag');
  await expectText(editor.locator('.cue-tags'), `${keys} at -5 dB`, 'the level tag');

  await editor.getByRole('button', {name: 'Check what changes now'}).click();
  // The plan names strips as the console does.
  await expectText(editor.locator('.cue-preview'), ' at -5.0 dB', 'what changes now');
  const words = await editor.locator('.cue-preview p').first().textContent();
  if (!/^mute .+ and .+ at -5\.0 dB$/.test(words)) throw new Error(`the preview says ${JSON.stringify(words)}`);
  await expectText(editor.locator('.cue-preview li').first(), 'muted', 'the mute line');
  await checkPage(page, 'the cue editor');
  await editor.getByRole('button', {name: 'Save the cue'}).click();
  await expectText(editor.locator('.result'), 'Saved Welcome', 'the cue saved');

  // Another browser saves the cue with notes while this editor is open.
  const theirs = await page.evaluate(async () => {
    const read = await (await fetch('/api/cues')).json();
    const cue = read.library.cues.find((c) => c.name === 'Welcome');
    const res = await fetch('/api/cues/save', {method: 'POST', headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({cue: Object.assign({}, cue, {notes: 'From the other browser'}),
        version: read.cue_versions[cue.id]})});
    return res.status;
  });
  if (theirs !== 200) throw new Error(`the other browser's save answered ${theirs}`);
  await editor.getByRole('button', {name: 'Save the cue'}).click();
  await expectText(editor.locator('.result'), 'someone else changed this cue since you opened it', 'the stale save');
  await checkPage(page, 'the stale save');
  await editor.locator('.result').getByRole('button', {name: 'Reload'}).click();
  const reread = page.locator('dialog.cue-dialog[open]');
  await expectText(reread.locator('h2'), 'Edit the cue', 'the cue read again');
  await page.waitForFunction(() => [...document.querySelectorAll('dialog.cue-dialog[open] textarea')]
    .some((t) => t.value === 'From the other browser'), null, {timeout: STEP_MS});
  await reread.getByRole('button', {name: 'Close'}).click();
  log('a stale cue save refused and theirs read again');
  const saved = await (await page.request.get(new URL('/api/cues/search?q=welcome', base).href)).json();
  if (saved.cues.length !== 1 || JSON.stringify(saved.cues[0].mute) !== '["/ch/1"]' ||
      JSON.stringify(saved.cues[0].levels) !== '[{"path":"/ch/2","db":-5}]') {
    throw new Error(`the library holds ${JSON.stringify(saved.cues)}`);
  }
  log('a cue made, checked and saved');

  // The drawer finds it, and makes a song.
  await section.getByRole('button', {name: 'Cue library'}).click();
  const drawer = page.locator('dialog.cue-dialog[open]');
  await drawer.getByLabel('Search the library').fill('welc');
  await expectText(drawer.locator('.cue-list').last(), 'Welcome', 'the cue found');
  await drawer.getByLabel('Title').fill('Amazing Grace');
  await drawer.getByRole('button', {name: 'Make the song'}).click();
  await expectText(drawer, 'Amazing Grace: 6 cues', 'the song made');
  await drawer.getByLabel('Search the library').fill('grace');
  await expectText(drawer.locator('.cue-list').first(), 'Amazing Grace', 'the song among songs and groups');
  await checkPage(page, 'the cue library');
  // Deleting asks first, over the drawer, which stays open with its answer.
  await drawer.getByRole('button', {name: 'Delete Amazing Grace', exact: true}).click();
  await answer(page, 'Delete Amazing Grace?', 'Delete');
  await expectText(drawer.locator('p.result'), 'Deleted Amazing Grace', 'the song deleted');
  const left = await (await page.request.get(new URL('/api/cues/search?q=grace', base).href)).json();
  if ((left.groups || []).length) throw new Error(`the library still holds ${JSON.stringify(left.groups)}`);
  await drawer.getByRole('button', {name: 'Close'}).click();
  log('found in the drawer, a song made and deleted');

  // A pasted rundown read into drafts.
  await section.getByRole('button', {name: 'Read a rundown'}).click();
  const reader = page.locator('dialog.cue-dialog[open]');
  await expectText(reader, "A picture or a PDF needs the AI reader, which isn't set up yet.", 'no AI reader here');
  await reader.getByRole('button', {name: 'Read it'}).click();
  await expectText(reader.locator('.cue-warn'), "Choose the rundown's file, or paste its text", 'nothing to read');
  // The engine's refusal of a file it can't read, as a sentence.
  await reader.getByLabel("The rundown's file").setInputFiles({name: 'rundown.txt', mimeType: 'text/plain',
    buffer: Buffer.from([0x57, 0xff, 0xfe, 0x80, 0x41])});
  await reader.getByRole('button', {name: 'Read it'}).click();
  await expectText(reader.locator('.cue-warn .problem'), 'save the rundown as text or Word', 'the file refused');
  const refused = (await reader.locator('.cue-warn .problem').innerText()).trim();
  if (refused !== 'That file isn\'t text: save the rundown as text or Word, or paste it.') {
    throw new Error(`the refusal as the engine wrote it: ${JSON.stringify(refused)}`);
  }
  await reader.getByLabel("The rundown's file").setInputFiles([]);
  await reader.getByLabel('Or paste its text').fill('9:30 Welcome (the pastor)\n9:45 <b>Offering</b> (<i>ushers</i>)');
  await reader.getByRole('button', {name: 'Read it'}).click();
  await expectText(reader, '2 cues found', 'the drafts');
  await expectText(reader.locator('.cue-drafts'), '9:30 AM on the sheet', 'the sheet time');
  await expectText(reader.locator('.cue-drafts'), '<i>ushers</i>', 'the notes as text');
  if (await reader.locator('.cue-drafts i, .cue-drafts b').count()) throw new Error('a draft went in as HTML');
  if ((await reader.getByLabel('Name of draft 1').inputValue()) !== 'Welcome') throw new Error('the first draft');
  await checkPage(page, 'Read a rundown');
  await page.screenshot({path: path.join(workDir, 'cues.png'), fullPage: true});
  log('a pasted rundown read into drafts');
}

async function main() {
  // The save over another browser's cue is refused: its 409 is the point;
  // so is the 422 of a rundown's file that isn't text.
  const expectStatus = (r) => (r.status() === 409 && new URL(r.url()).pathname === '/api/cues/save') ||
    (r.status() === 422 && new URL(r.url()).pathname === '/api/services/import');
  const expectConsole = (text) => /status of (409|422)/.test(text);
  await onEngine({args: ['--read'], band: BAND, expectStatus, expectConsole}, async ({admin, page}) => {
    await cues(page, admin);
  });
}

run('webui_browser_cues', main);
