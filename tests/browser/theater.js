// The theater's Cues page in a real browser: starts tovanel-engine on the
// console simulator in the theater edition, with a band file of three
// actors on radio mics (channels 1 to 3) and theater.json holding its show
// of three scenes. The page is reached from the navigation; GO opens the
// first scene's mic and closes the others on the console; a mic the scene
// closed, opened at the desk, shows as drift and its button puts it back;
// GO goes on to the second scene; undoing that step on the Recent changes
// page brings the show back to the first; a jump is confirmed from the
// scene's plan, and Back double-clicked steps once with its Undo; the cue
// log is cleared. The Stage manager card makes a
// link with its QR code; in a 390 px phone's window the link's page shows
// the scene on now and on standby, and its Back and GO step the show on
// the console, and a Back the console didn't confirm is said in the stage
// manager's words; the link taken back, the phone says so. Reloaded with the
// page's timers held still, the show, its GO bar and the card are drawn at
// once. Every page fits 390 px and passes axe-core. Run by run.sh:
//   node theater.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('fs');
const path = require('path');
const {STEP_MS, log, run, onEngine, expectText, visible, checkPage, oscMessage, sendOSC, askSim, until, navLink} = require('./harness');
const theaterShow = require('./theatershow');

const BAND = theaterShow.band('Into the <b>Woods</b>');
const show = () => theaterShow.show();

// A name the browser takes to loopback, so the engine offers phones an
// address and draws the stage manager link's QR code.
const HOST = 'tovanel.test';

async function mute(ready, ch) {
  const r = await askSim(ready.osc, `/ch/${ch}/mute`);
  return r.number !== null ? Math.round(r.number) : Number(r.text);
}

async function muted(ready, ch, want, what) {
  await until(() => mute(ready, ch), (m) => m === want, what);
}

async function cues(page, admin) {
  await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
  await (await navLink(page, 'Cues')).click();
  await page.waitForURL(/theatercues\.html$/, {timeout: STEP_MS});
  if ((await page.title()) !== 'Cues · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
}

async function main() {
  await onEngine({args: ['--read'], stage: true, band: BAND, hostName: HOST, config: ['ui:', '  edition: theater'],
    quietAfterAWrite: true},
    async ({base, browser, page, ready, stageDir, sim}) => {
      const admin = base.href;
      const key = path.join(stageDir, 'band.yaml');
      fs.writeFileSync(path.join(stageDir, 'theater.json'), JSON.stringify({shows: {[key]: show()}}));
      await sendOSC(ready.osc, [1, 2, 3].map((ch) => oscMessage(`/ch/${ch}/mute`, 0)));

      await cues(page, admin);
      await expectText(page.locator('#th-status'), 'Into the <b>Woods</b>: 3 scenes', 'the band and its scenes');
      if (await page.locator('#th-status b').count()) throw new Error('the band name went in as HTML');
      await expectText(page.locator('#th-where'), 'Not started. GO goes to Prologue.', 'where the show stands');
      await expectText(page.locator('#th-nextplan'), 'Close Sam and Kim', 'what GO will do');
      log('the page is reached from the navigation');

      await page.locator('#th-go').click();
      await expectText(page.locator('#th-said'), 'Prologue: Close Sam and Kim', 'the first GO');
      await expectText(page.locator('#th-where'), 'Now: Prologue. GO goes to Woods.', 'the show at the first scene');
      await expectText(page.locator('#th-current'), 'Live: Ada', 'who is live');
      await muted(ready, 2, 1, 'Sam closed on the console');
      await muted(ready, 3, 1, 'Kim closed on the console');
      await muted(ready, 1, 0, 'Ada open on the console');
      log('GO: the first scene');

      // Sam opened at the desk: the scene has drifted.
      await sendOSC(ready.osc, [oscMessage('/ch/2/mute', 0)]);
      await expectText(page.locator('#th-drift'), 'The mics no longer match Prologue: Close Sam', 'the drift');
      await checkPage(page, 'the Cues page with drift');
      await page.locator('#th-putback').click();
      await muted(ready, 2, 1, 'Sam put back');
      await until(() => page.locator('#th-drift').isHidden(), (h) => h, 'the drift gone');
      log('the drifted mic put back');

      await page.locator('#th-go').click();
      await expectText(page.locator('#th-where'), 'Now: Woods. GO goes to Tower.', 'the second scene');
      await muted(ready, 2, 0, 'Sam opened for Woods');
      await expectText(page.locator('#th-logrows'), 'GO: Woods', 'the cue log');
      log('GO: the second scene');

      // Undone on Recent changes: the show follows back.
      await (await navLink(page, 'Recent changes')).click();
      await page.waitForURL(/changes\.html$/, {timeout: STEP_MS});
      const first = page.locator('#changes > li').first();
      await expectText(first, 'Cues: GO Woods', 'the step as the newest change');
      await first.getByRole('button', {name: /^Undo change/}).click();
      await expectText(page.locator('#changes-result'), 'Undone', 'the undo done');
      await muted(ready, 2, 1, 'Sam closed again by the undo');
      await cues(page, admin);
      await expectText(page.locator('#th-where'), 'Now: Prologue. GO goes to Woods.', 'the show followed the undo');
      log('the undone step followed');

      // A jump, confirmed from the scene's plan.
      await page.getByRole('button', {name: 'Jump to Tower'}).click();
      const dlg = page.locator('dialog#th-jump');
      await visible(dlg, 'the jump question');
      await expectText(dlg, 'Open Kim; close Ada', 'the jump\'s plan');
      await checkPage(page, 'the jump question');
      await dlg.getByRole('button', {name: 'Jump'}).click();
      await expectText(page.locator('#th-where'), 'Now: Tower. That was the last scene.', 'the jump done');
      await muted(ready, 3, 0, 'Kim opened for Tower');
      await expectText(page.locator('#th-logrows'), 'Jump to Tower', 'the jump logged');
      await checkPage(page, 'the Cues page at the last scene');

      // Back double-clicked: one step, said with its Undo, not refused as
      // another device's.
      await page.locator('#th-back').dblclick();
      await expectText(page.locator('#th-where'), 'Now: Woods. GO goes to Tower.', 'Back once');
      await muted(ready, 2, 0, 'Sam open for Woods again');
      await page.waitForLoadState('networkidle');
      const back = await page.locator('#th-said').innerText();
      if (!back.startsWith('Woods') || /another device/i.test(back)) throw new Error(`a double-click's answer: ${JSON.stringify(back)}`);
      if (!(await page.locator('#th-said').getByRole('button', {name: 'Undo'}).count())) {
        throw new Error('a double-click\'s answer lost its Undo');
      }
      await expectText(page.locator('#th-where'), 'Now: Woods. GO goes to Tower.', 'still one step back');
      log('Back double-clicked steps once');
      await page.locator('#th-go').click();
      await expectText(page.locator('#th-where'), 'Now: Tower. That was the last scene.', 'GO to the last scene again');

      await page.locator('#th-clear').click();
      const clear = page.locator('dialog#th-clearask');
      await visible(clear, 'the clear question');
      await clear.getByRole('button', {name: 'Clear'}).click();
      await expectText(page.locator('#th-logrows'), 'Nothing yet.', 'the log cleared');
      log('a jump and the log cleared');

      // The stage manager's link, made on the card.
      const card = page.locator('#th-sm');
      await visible(card, 'the Stage manager card');
      await card.getByLabel('Who calls the show').fill('Jordan <i>Lee</i>');
      await card.getByRole('button', {name: 'Make the link'}).click();
      await expectText(card, 'Jordan <i>Lee</i> calls the show: GO and Back. Scan it, or send the link.', 'the link made');
      const qr = card.locator('#th-smqr');
      await until(() => qr.evaluate((img) => img.complete && img.naturalWidth), (w) => w > 0, 'the QR code loaded');
      await visible(card.getByRole('button', {name: 'Copy the link'}), 'the copy button');
      await checkPage(page, 'the Cues page with the stage manager link');
      const held = await page.evaluate(async () => (await fetch('/api/theater')).json());
      const where = held.handoff.path;
      if (!/^\/h\/[A-Za-z0-9_-]{22}\/cues$/.test(where)) throw new Error(`the link's path ${where}`);
      await expectText(card.locator('#th-smaddress'), `http://${HOST}:`, 'the address on the card');
      log('the stage manager link made');

      const phone = await browser.newPage({viewport: {width: 390, height: 844}});
      try {
        await phone.goto(new URL(where, admin).href, {waitUntil: 'load', timeout: STEP_MS});
        const main = phone.locator('#sm');
        await expectText(main, 'Hi Jordan: you’re calling the show', 'the greeting');
        await expectText(main, 'Scene 3 of 3', 'the show at its last scene');
        await expectText(phone.locator('#sm-now'), 'Tower', 'the scene on now');
        await expectText(phone.locator('#sm-next'), 'Nothing after this', 'no standby at the end');
        if (!(await phone.locator('#sm-go').isDisabled())) throw new Error('GO offered at the last scene');
        if (await main.locator('b').count()) throw new Error('the band name went in as HTML');
        await checkPage(phone, 'the stage manager page at the last scene');

        await phone.locator('#sm-back').click();
        await expectText(phone.locator('#toast'), 'Back to Woods', 'Back said');
        await muted(ready, 3, 1, 'Kim closed by the phone');
        await muted(ready, 2, 0, 'Sam open for Woods');
        await expectText(main, 'Scene 2 of 3', 'back on the second scene');
        await expectText(phone.locator('#sm-next'), 'Tower', 'Tower on standby');

        await phone.locator('#sm-go').click();
        await expectText(phone.locator('#toast'), 'GO: Tower', 'GO said');
        await muted(ready, 3, 0, 'Kim opened by the phone');
        await expectText(main, 'Scene 3 of 3', 'at the last scene again');
        await checkPage(phone, 'the stage manager page after GO');
        const kept = JSON.parse(fs.readFileSync(path.join(stageDir, 'theater.json'), 'utf8')).shows[key];
        if (kept.at !== 's3') throw new Error(`theater.json at ${kept.at}`);
        const recent = await page.evaluate(async () => (await fetch('/api/changes/recent?limit=2')).json());
        if (recent.entries[0].reason !== 'Handoff, Jordan <i>Lee</i>: GO Tower') {
          throw new Error(`the newest change ${JSON.stringify(recent.entries[0].reason)}`);
        }
        log('Back and GO from the phone');

        // A Back the console takes without answering: the phone says so in
        // the stage manager's words, without the history's entry, and whom
        // to tell.
        const wrote = sim.quiet.arm();
        try {
          await phone.locator('#sm-back').click();
          await expectText(phone.locator('#toast'), 'Back to Woods', 'the quiet Back said');
          if (!(await wrote)) throw new Error('the quiet Back wrote nothing to the console');
          const toast = await phone.locator('#toast').innerText();
          if (!toast.includes('tell the sound engineer') || /entry|history/.test(toast)) {
            throw new Error(`the phone's words for a Back not confirmed: ${JSON.stringify(toast)}`);
          }
          await checkPage(phone, 'the stage manager page after a Back not confirmed');
        } finally {
          sim.quiet.answer();
        }
        await muted(ready, 3, 1, 'Kim closed by the quiet Back');
        await phone.locator('#sm-go').click();
        await expectText(phone.locator('#toast'), 'GO: Tower', 'GO once the console answers');
        await expectText(main, 'Scene 3 of 3', 'at the last scene once more');
        log('a Back the console didn\'t confirm, said on the phone');

        // Taken back from the card; the phone hears it on its next read.
        await card.getByRole('button', {name: 'Take it back'}).click();
        await expectText(page.locator('#th-smsaid'), 'The link doesn’t work any more', 'the link taken back');
        await visible(card.getByRole('button', {name: 'Make the link'}), 'the card ready again');
        await expectText(main, 'This link doesn\'t work any more', 'the phone told the link is gone');
        await checkPage(phone, 'the phone with the link gone');
        log('the link taken back');
      } finally {
        await phone.close();
      }

      // Read at once: with the page's timers held still, a reload draws the
      // show with its GO bar and the Stage manager card straight away.
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 1000);
      await page.reload({waitUntil: 'load', timeout: STEP_MS});
      await expectText(page.locator('#th-status'), 'Into the <b>Woods</b>: 3 scenes', 'the show read at once');
      await visible(page.locator('#th-gobar').getByRole('button', {name: 'Back'}), 'the GO bar at once');
      await expectText(page.locator('#th-where'), 'Now: Tower. That was the last scene.', 'where the show stands at once');
      await visible(card.getByRole('button', {name: 'Make the link'}), 'the Stage manager card at once');
      log('the page read at once');
    });
}

run('webui_browser_theater', main);
