// The theater's editing pages in a real browser: starts tovanel-engine on
// the console simulator in the theater edition, with a band file of three
// actors on radio mics and theater.json holding a show of three scenes and
// one dress rehearsal. A second tab opens the Cues page's scene editor
// first. The Cast page, reached from the navigation, saves each actor's
// character, mic and pack; the scene editor renames a scene, adds a mic
// worn by another actor and a new scene; the second tab's save of what it
// read before is answered 409 with the show as it is now, and theater.json
// keeps the first tab's scenes. With the rack locked from Recent changes,
// the Performances page ticks a check (kept) while its list's save is
// refused. The cue sheet is printed on A4 and read with pdfinfo and
// pdftotext. Each page fits 390 px and passes axe-core. Run by run.sh:
//   node theateredit.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {execFileSync} = require('node:child_process');
const {workDir, STEP_MS, log, run, onEngine, expectText, visible, checkPage, until, navLink} = require('./harness');
const theaterShow = require('./theatershow');

const BAND = theaterShow.band('Into the Woods');
const show = () => theaterShow.show([{id: 'r1', kind: 'dress', label: 'Dress rehearsal', checks: {}}]);

// The refusals the test asks for: the second tab's stale save and the
// list saved with the rack locked.
function expectStatus(r) {
  const p = new URL(r.url()).pathname;
  return r.status() === 409 && (p === '/api/theater/scenes' || p === '/api/theater/runs');
}

async function byNav(page, admin, name, file) {
  await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
  const link = await navLink(page, name);
  await expectText(link.locator('xpath=ancestor::div[contains(@class, "nav-group")]').locator('.nav-head'), 'Live', `${name} in the Live group`);
  await link.click();
  await page.waitForURL(new RegExp(file.replace('.', '\\.') + '$'), {timeout: STEP_MS});
  if ((await page.title()) !== `${name} · Tovanel`) throw new Error(`title ${JSON.stringify(await page.title())}`);
}

function stored(stageDir) {
  const doc = JSON.parse(fs.readFileSync(path.join(stageDir, 'theater.json'), 'utf8'));
  return doc.shows[path.join(stageDir, 'band.yaml')];
}

async function main() {
  const expectConsole = (text) => /status of 409/.test(text);
  await onEngine({args: ['--read'], stage: true, band: BAND, expectStatus, expectConsole, config: ['ui:', '  edition: theater']},
    async ({admin, browser, page, stageDir}) => {
      fs.writeFileSync(path.join(stageDir, 'theater.json'), JSON.stringify({shows: {[path.join(stageDir, 'band.yaml')]: show()}}));

      // The second tab reads the show at revision 1 and opens its editor.
      const other = await browser.newPage();
      await other.goto(new URL('theatercues.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
      await expectText(other.locator('#th-status'), 'Into the Woods: 3 scenes', 'the second tab\'s show');
      await other.locator('#th-edit').click();
      await visible(other.locator('dialog#th-editor'), 'the second tab\'s editor');
      await other.locator('#ed-1-name').fill('Deep woods');

      // The cast.
      await byNav(page, admin, 'Cast', 'cast.html');
      const ada = page.locator('fieldset.th-actor').filter({hasText: 'Ada'});
      await visible(ada, 'Ada\'s row');
      await ada.getByLabel('Character').fill('Baker\'s Wife');
      await ada.getByLabel('Mic').selectOption('lav');
      await ada.getByLabel('Pack').fill('4');
      await page.locator('fieldset.th-actor').filter({hasText: 'Kim'}).getByLabel('Character').fill('Witch');
      await checkPage(page, 'the Cast page');
      await page.getByRole('button', {name: 'Save the cast'}).click();
      await expectText(page.locator('#cast-said'), 'Saved the cast.', 'the cast saved');
      let now = stored(stageDir);
      if (now.rev !== 2 || now.cast.Ada.character !== 'Baker\'s Wife' || now.cast.Ada.mic !== 'lav' || now.cast.Ada.pack !== '4' ||
        now.cast.Kim.character !== 'Witch' || now.cast.Sam.pack !== '2') {
        throw new Error(`theater.json after the cast: ${JSON.stringify(now)}`);
      }
      log('the cast saved');

      // The scenes.
      await byNav(page, admin, 'Cues', 'theatercues.html');
      await page.getByRole('button', {name: 'Edit the scenes'}).click();
      const ed = page.locator('dialog#th-editor');
      await visible(ed, 'the scene editor');
      await ed.locator('#ed-2-name').fill('The Tower');
      await ed.getByRole('button', {name: 'Add a mic to 1. Prologue'}).click();
      await ed.locator('#ed-0-mic-1').selectOption('/ch/2');
      await ed.locator('#ed-0-mic-1-who').selectOption('Kim');
      await ed.getByRole('button', {name: 'Add a scene'}).click();
      await ed.locator('#ed-3-name').fill('Finale');
      await ed.locator('#ed-3-notes').fill('Everyone on stage');
      await ed.getByRole('button', {name: 'Add a mic to 4. Scene 4'}).click();
      await checkPage(page, 'the scene editor');
      await ed.getByRole('button', {name: 'Save the scenes'}).click();
      await expectText(page.locator('#th-said'), 'Saved 4 scenes.', 'the scenes saved');
      await expectText(page.locator('#th-scenelist'), '3. The Tower', 'the renamed scene listed');
      now = stored(stageDir);
      const names = now.scenes.map((s) => s.name).join(', ');
      if (now.rev !== 3 || names !== 'Prologue, Woods, The Tower, Finale' || JSON.stringify(now.scenes[0].mics) !==
        JSON.stringify([{mic: '/ch/1'}, {mic: '/ch/2', actor: 'Kim'}]) || now.scenes[3].notes !== 'Everyone on stage' ||
        now.scenes[3].mics.length !== 1 || !now.scenes[3].id) {
        throw new Error(`theater.json after the scenes: ${JSON.stringify(now.scenes)}`);
      }
      log('the scenes saved');

      // The second tab's save, from revision 1: refused with the show as it is.
      const [answer] = await Promise.all([
        other.waitForResponse((r) => new URL(r.url()).pathname === '/api/theater/scenes', {timeout: STEP_MS}),
        other.locator('dialog#th-editor').getByRole('button', {name: 'Save the scenes'}).click(),
      ]);
      const refused = await answer.json();
      if (answer.status() !== 409 || !refused.current || refused.current.rev !== 3 || refused.current.scenes.length !== 4) {
        throw new Error(`the second tab's save answered ${answer.status()} ${JSON.stringify(refused)}`);
      }
      await expectText(other.locator('#th-editsaid'), 'Not saved: the show was changed on another device: here it is as it is now',
        'the second tab told');
      if (await other.locator('#ed-1-name').inputValue() !== 'Deep woods') throw new Error('the second tab\'s edit was dropped');
      if (stored(stageDir).scenes.map((s) => s.name).join(', ') !== names) throw new Error('the stale save reached theater.json');
      await other.close();
      log('the second tab\'s stale save refused with the current show');

      // The rack locked: a tick is kept, the list isn't.
      await page.goto(new URL('changes.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
      await page.getByRole('button', {name: 'Lock the rack'}).click();
      await expectText(page.locator('#show-words'), 'Show mode: the rack is locked', 'the rack locked');
      await byNav(page, admin, 'Performances', 'performances.html');
      await expectText(page.locator('#runs-status'), 'The rack is locked', 'the lock said');
      const dress = page.locator('fieldset.th-run').filter({hasText: 'Dress rehearsal'});
      await visible(dress, 'the dress rehearsal');
      const battery = dress.getByRole('checkbox', {name: /batter/i});
      await battery.check();
      await expectText(page.locator('#runs-said'), 'Ticked: ', 'the tick kept');
      now = stored(stageDir);
      if (now.rev !== 4 || now.runs[0].checks.battery !== true) throw new Error(`theater.json after the tick: ${JSON.stringify(now.runs)}`);
      await checkPage(page, 'the Performances page');
      await page.getByRole('button', {name: 'Add a rehearsal or performance'}).click();
      await page.locator('#run-1-label').fill('Opening night');
      await page.getByRole('button', {name: 'Save the list'}).click();
      await expectText(page.locator('#runs-said'), 'Not saved: ', 'the list refused while locked');
      if (stored(stageDir).runs.length !== 1) throw new Error('a list saved with the rack locked');
      log('a check ticked with the rack locked, the list refused');
      await page.goto(new URL('changes.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
      await page.getByRole('button', {name: 'Unlock'}).click();
      await expectText(page.locator('#show-words'), 'The rack is not locked: ', 'the rack unlocked');

      // The printed cue sheet.
      await byNav(page, admin, 'Cues', 'theatercues.html');
      await visible(page.locator('#th-print'), 'the print');
      await page.selectOption('#th-paper', 'a4');
      const [download] = await Promise.all([
        page.waitForEvent('download', {timeout: STEP_MS}),
        page.getByRole('button', {name: 'Print the cue sheet'}).click(),
      ]);
      const name = download.suggestedFilename();
      if (name !== 'Into the Woods cue sheet.pdf') throw new Error(`download named ${JSON.stringify(name)}`);
      const file = path.join(workDir, 'theateredit-cuesheet.pdf');
      await download.saveAs(file);
      await expectText(page.locator('#th-printsaid'), 'Downloaded Into the Woods cue sheet.pdf.', 'the print said');
      const info = execFileSync('pdfinfo', [file], {encoding: 'utf8'});
      if (!/^Page size:.*\(A4\)$/m.test(info)) throw new Error(`pdfinfo:\n${info}`);
      const text = execFileSync('pdftotext', [file, '-'], {encoding: 'utf8'}).replace(/\s+/g, ' ');
      for (const want of ['Into the Woods', 'Prologue', 'The Tower', 'Finale', 'Everyone on stage', 'Baker\'s Wife', 'Witch']) {
        if (!text.includes(want)) throw new Error(`${want} not on the sheet:\n${text}`);
      }
      await checkPage(page, 'the Cues page with the print');
      await until(async () => stored(stageDir).rev, (r) => r === 4, 'printing changes no revision');
      log('the cue sheet printed and read');
    });
}

run('webui_browser_theateredit', main);
