// The first-connect page in a real browser: starts tovanel-engine on
// the console simulator with its stage stores and a band file in a fresh
// folder, waits for the first full read, loads discover.html in the system
// Chromium, headless, and reads it as a person setting up would: the
// question first, with the console backed up by itself and the backup kept
// in the console's record, then "Yes, read my setup" and the
// summary of what was read, one row per named source (the channels with
// neither a name nor a signal left out, and the notes saying how many), the rooms with the mains first, the save button's
// counts following a source left out, "Read again" asking the engine for a
// fresh read, a person renamed and a source left out in the body "Save"
// sends (refused in words without a venue), "Not now" kept in the
// console's record and back to Home, and at last the save itself (the page
// opened again): the band file written, put on stage and its summary handed
// to Home, whose card "Your setup is in Tovanel" says what was found; at
// last the simulator stopped, Home's banner says the console isn't
// answering, and a change asked of it says so and that nothing changed.
// Then the simulator's own console, no channel named: nobody to save is
// said before any save, and keeping the unnamed channels gets the save
// through. No page error, no failed request but the one refusal. Run by
// run.sh:
//   node discover.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor, until, checkPage, stopProcess, oscMessage,
  sendOSC} = require('./harness');

const BAND = `band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
`;

const UNNAMED = /^\s*(ch|chan|channel|aux|in|input|mic)\s*\.?\s*\d+\s*$/i;

async function main() {
  let unsaved = 0;
  let leaving = false;
  const opts = {
    // Leaving for Home cuts what the page still had on the way (it is left
    // twice: put off, then saved).
    expectFailed: (r) => leaving && r.failure()?.errorText === 'net::ERR_ABORTED',
    args: ['--read'],
    stage: true,
    band: BAND,
    expectConsole: (text) => /status of 422/.test(text),
    expectStatus: (r) => r.status() === 422 && new URL(r.url()).pathname === '/api/discover/save' && ++unsaved === 1,
  };
  await onEngine(opts, async ({admin, page, stageDir, sim}) => {
    // A singer's channel named on the console, through the engine's one
    // change road.
    for (const [ch, name] of [[2, 'Tobi Vox'], [3, 'Kick']]) {
      const named = await page.request.post(new URL('/api/stage/apply', admin).href, {
        data: {path: `/ch/${ch}`, reason: 'browser test', changes: [{path: `/ch/${ch}/name`, value: name}]},
      });
      if (!named.ok()) throw new Error(`naming channel ${ch}: HTTP ${named.status()} ${await named.text()}`);
    }
    await page.goto(new URL('discover.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    if ((await page.title()) !== 'Read your setup · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
    // Asked first, and backed up before anything is read.
    const first = await (await page.request.get(new URL('/api/setup/first', admin).href)).json();
    await visible(page.locator('#ask'), 'the question');
    await expectText(page.locator('#ask-title'),
      `Is it OK if we read your current setup${first.console ? ' from ' + first.console : ''}?`, 'the question');
    await expectText(page.locator('#backup-line'), 'Backed up and checked: ', 'the backup done by itself');
    await expectText(page.locator('#backup-line'), 'It can be put back in one step from Backups.', 'the way back');
    const backed = await (await page.request.get(new URL('/api/setup/first', admin).href)).json();
    if (!backed.first_backup || !/^Before reading your setup, /.test(backed.first_backup.name)) {
      throw new Error(`first connect's backup ${JSON.stringify(backed)}`);
    }
    const kept = JSON.parse(fs.readFileSync(path.join(stageDir, 'consoles.json'), 'utf8'));
    if (!Object.values(kept).some((r) => r.backup === backed.first_backup.id)) {
      throw new Error(`the console's record doesn't name the backup: ${JSON.stringify(kept)}`);
    }
    log(`backed up by itself: ${backed.first_backup.name}`);
    await checkPage(page, 'the question');
    if (await page.locator('#found').isVisible()) throw new Error('the review shows before the question is answered');
    await page.getByRole('button', {name: 'Yes, read my setup'}).click();
    const found = await (await page.request.get(new URL('/api/discover', admin).href)).json();
    if (found.reading) throw new Error('the console is still being read after --read');
    await visible(page.locator('#summary'), 'the summary');
    await expectText(page.locator('#summary-words'), 'Read from', 'the summary words');
    await expectText(page.locator('#summary-words'), `${found.mixes.length} mix`, 'the mix count');

    // The channels with neither a name nor a signal (the simulator's unnamed
    // inputs only hiss) are not drafted, and the notes say how many.
    if (found.sources.some((s) => UNNAMED.test(s.name) || !s.name)) throw new Error(`unnamed sources: ${JSON.stringify(found.sources)}`);
    const left = found.notes.find((n) => / with no name and no signal are left out: name them on the console, or play them, to take them along\.$/.test(n));
    if (!left) throw new Error(`notes: ${JSON.stringify(found.notes)}`);
    await expectText(page.locator('#notes'), left, 'how many were left out, said');
    const listed = found.sources.filter((s) => s.person || (s.name && !UNNAMED.test(s.name)));
    await waitFor(page, (n) => document.querySelectorAll('#sources tr[data-key]').length === n, listed.length,
      `${listed.length} source rows`);
    if (listed.length < found.sources.length) await expectText(page.locator('#unnamed'), 'no name', 'the folded line');
    await expectText(page.locator('#rooms li').first(), found.rooms[0].name, 'the main room first');
    log(`${found.sources.length} sources (${listed.length} named), ${found.mixes.length} mixes, ${found.rooms.length} rooms`);

    const tobi = found.sources.find((s) => s.key === 'ch.2');
    if (!tobi || tobi.person !== 'Tobi') throw new Error(`channel 2 is ${JSON.stringify(tobi)}`);
    const before = await page.locator('#save').textContent();
    if (!/^Save 1 person, /.test(before)) throw new Error(`the save button says ${JSON.stringify(before)}`);
    const other = page.locator('#sources tr[data-key]:not([data-key="ch.2"])').first();
    const otherKey = await other.getAttribute('data-key');
    await other.locator('input[type=checkbox]').check();
    await waitFor(page, (b) => document.getElementById('save').textContent !== b, before, 'the counts after leaving a source out');
    log(`${before} → ${await page.locator('#save').textContent()}`);
    await page.getByRole('textbox', {name: 'Name of Tobi'}).fill('Tobias');
    await page.getByRole('textbox', {name: 'Name of Tobi'}).press('Tab');
    // With no venue named the page asks for it at its field, in the
    // engine's words, and sends nothing.
    await page.locator('#band-name').fill('Grace Chapel');
    await page.locator('#venue-name').fill('');
    let saves = 0;
    const counted = (r) => { if (new URL(r.url()).pathname === '/api/discover/save') saves++; };
    page.on('request', counted);
    await page.locator('#save').click();
    await expectText(page.locator('#venue-problem'), found.venue_needed, 'the venue asked for at its field');
    if (found.venue_needed !== "Where is this? Type the venue's name, then save.") throw new Error(`venue_needed ${found.venue_needed}`);
    if ((await page.locator('#venue-name').getAttribute('aria-invalid')) !== 'true') throw new Error('the venue field not marked');
    if (!(await page.locator('#venue-name').evaluate((n) => n.required))) throw new Error('the venue field not required');
    if (saves !== 0) throw new Error('a save without a venue was sent');
    await page.locator('#venue-name').fill('The Hall');
    await waitFor(page, () => document.getElementById('venue-problem').hidden, null, 'the problem gone once typed');
    // What the save sends, held on its way so nothing is written yet.
    const hold = (route) => route.fulfill({status: 422, contentType: 'application/json', body: JSON.stringify({error: 'held by the test'})});
    await page.route('**/api/discover/save', hold);
    const sent = page.waitForRequest((r) => new URL(r.url()).pathname === '/api/discover/save');
    await page.locator('#save').click();
    const body = (await sent).postDataJSON();
    if (body.rename.Tobi !== 'Tobias') throw new Error(`rename ${JSON.stringify(body.rename)}`);
    if (!body.sources.some((s) => s.key === otherKey && s.skip)) throw new Error(`sources ${JSON.stringify(body.sources)}`);
    if (body.our_colors !== false) throw new Error('our_colors should be false by default');
    await expectText(page.locator('#notice'), 'held by the test', 'a refusal shown');
    await page.unroute('**/api/discover/save', hold);
    page.off('request', counted);
    if (unsaved !== 1) throw new Error(`${unsaved} refusals of the save, not 1`);
    log('the venue asked for before a save; the save sends the rename and the source left out');
    const asked = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/discover/read');
    await page.getByRole('button', {name: 'Read again'}).click();
    const answer = await asked;
    if (!answer.ok()) throw new Error(`read again: HTTP ${answer.status()}`);
    await expectText(page.locator('#reading'), 'Reading the console again', 'the reading line');
    await waitFor(page, () => document.getElementById('reading').hidden, null, 'the page read again');
    await expectText(page.locator('#summary-words'), 'Read from', 'the summary after reading again');
    log(`read again: ${JSON.stringify(await answer.json())}`);

    await page.screenshot({path: path.join(workDir, 'discover.png'), fullPage: true});
    // Put off: the console's record keeps when, and the page goes Home.
    leaving = true;
    await page.getByRole('button', {name: 'Not now'}).click();
    await expectText(page.locator('#notice'), 'Skipped for now. Read your setup any time from Get started on Home.',
      'the skip');
    await page.waitForURL((u) => u.pathname.endsWith('/index.html'), {timeout: STEP_MS});
    const records = JSON.parse(fs.readFileSync(path.join(stageDir, 'consoles.json'), 'utf8'));
    if (!Object.values(records).some((r) => r.skipped)) throw new Error(`console records ${JSON.stringify(records)}`);
    log('put off, and kept in the console\'s record');

    // Saved for real: the band file is written into the stage folder's
    // bands, put on stage, and the summary handed to Home.
    await page.goto(new URL('discover.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    // Put off is not read: asked again, and the backup is still there.
    await expectText(page.locator('#backup-line'), 'Backed up and checked: ', 'the backup kept');
    await page.getByRole('button', {name: 'Yes, read my setup'}).click();
    await visible(page.locator('#summary'), 'the summary again');
    leaving = false;
    await page.locator('#band-name').fill('Grace Chapel');
    await page.locator('#venue-name').fill('The Hall');
    // The answer is read on its way to the page, which leaves for Home as
    // soon as it has it.
    let answer2 = null;
    await page.route('**/api/discover/save', async (route) => {
      const got = await route.fetch();
      answer2 = {status: got.status(), body: await got.json()};
      await route.fulfill({response: got});
    });
    leaving = true;  // for Home, once saved
    await page.locator('#save').click();
    await page.waitForURL((u) => u.pathname.endsWith('/index.html'), {timeout: STEP_MS});
    if (!answer2 || answer2.status !== 200) throw new Error(`save: ${JSON.stringify(answer2)}`);
    // Home says what was saved, once: the summary handed over is used up.
    const summary = answer2.body.saved || {};
    await visible(page.locator('#setup-card'), 'the card on Home');
    await expectText(page.locator('#setup-card-title'), 'Your setup is in Tovanel', 'the card');
    await expectText(page.locator('#setup-card-found'), 'Tobi', 'the person read');
    await expectText(page.locator('#setup-card-console'), 'Your console is untouched and backed up.', 'the console');
    await expectText(page.locator('#setup-card-lines li').first(), (summary.lines || [])[0], 'the saved summary');
    await checkPage(page, 'Home with the card');
    if (await page.evaluate(() => sessionStorage.getItem('tovanel.discovered')) !== null) {
      throw new Error('the summary is still waiting after Home showed it');
    }
    if (!/grace-chapel\/grace-chapel\.yaml$/.test(summary.file || '')) throw new Error(`saved ${JSON.stringify(summary)}`);
    if (!/^Grace Chapel: 1 person and \d+ sources?, from the console's channels$/.test(summary.lines[0])) {
      throw new Error(`first line ${JSON.stringify(summary.lines[0])}`);
    }
    if (summary.venue !== 'The Hall') throw new Error(`venue ${JSON.stringify(summary.venue)}`);
    const bands = await (await page.request.get(new URL('/api/stage/bands', admin).href)).json();
    if (bands.current !== summary.file) throw new Error(`on stage: ${JSON.stringify(bands.current)}`);
    if (!bands.candidates.some((c) => c.path === summary.file && c.current)) {
      throw new Error(`saved acts: ${JSON.stringify(bands.candidates)}`);
    }
    log(`saved: ${summary.lines.join(' | ')}`);

    // The console gone: Home's banner says so in words within a probe or two.
    await page.getByRole('button', {name: 'Done'}).click();
    await stopProcess(sim);
    await visible(page.locator('#reach'), 'the reach banner');
    await expectText(page.locator('#reach h2'), 'Console: Not answering', 'the banner');
    await expectText(page.locator('#reach .reach-message'), "Not connected: ", 'the sentence');
    await expectText(page.locator('#reach .reach-message'), "isn't answering. Check it's switched on", 'the sentence');
    await visible(page.getByRole('button', {name: 'Find the WING again'}), 'the way to find it');
    await checkPage(page, 'Home with the banner');
    log(`banner: ${await page.locator('#reach .reach-message').textContent()}`);
    // A change asked of the stopped console says it isn't answering and
    // that nothing was changed, never the client's words.
    const quiet = await page.request.post(new URL('/api/stage/apply', admin).href, {
      data: {path: '/ch/2', reason: 'browser test', changes: [{path: '/ch/2/fdr', value: -5}]},
    });
    const said = await quiet.json().catch(() => ({}));
    if (quiet.ok() || !/the console isn't answering, so nothing was changed/.test(said.error || '') || /no reply/.test(said.error || '')) {
      throw new Error(`a change on the stopped console answered ${quiet.status()} ${JSON.stringify(said)}`);
    }
    log(`a change on the stopped console: ${said.error}`);
  });
}

// The console as the simulator starts: 48 channels without a name, its USB
// inputs taken for playback, and one input that plays with a default name
// (IN 5) the only thing heard. The page says before any save that there is
// nobody to save, with the ways on; keeping the unnamed channel that plays
// lets the save through.
async function nobodyYet() {
  let leaving = false;
  const opts = {
    expectFailed: (r) => leaving && r.failure()?.errorText === 'net::ERR_ABORTED',
    args: ['--read'],
    stage: true,
    band: BAND,
  };
  await onEngine(opts, async ({admin, page, ready}) => {
    await sendOSC(ready.osc, [oscMessage('/io/in/LCL/5/name', 'IN 5')]);
    await until(() => page.request.get(new URL('/api/stage/meters', admin).href).then((r) => r.json()),
      (m) => m.live && m.channels && m.channels[4].i > -60, 'channel 5 heard on the meters');
    await page.goto(new URL('discover.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await page.getByRole('button', {name: 'Yes, read my setup'}).click();
    await visible(page.locator('#summary'), 'the summary');
    const found = await (await page.request.get(new URL('/api/discover', admin).href)).json();
    if (!found.sources.some((s) => s.key === 'ch.5')) throw new Error(`channel 5 not read: ${JSON.stringify(found.sources)}`);
    if (found.people.some((p) => p.kind === 'person')) throw new Error(`people on a fresh console: ${JSON.stringify(found.people)}`);
    await visible(page.locator('#nobody'), 'nobody to save, said before saving');
    await expectText(page.locator('#nobody-words'), "There's nobody to save yet", 'the words');
    if (!(await page.locator('#save').isDisabled())) throw new Error('Save offered with nobody to save');
    await visible(page.getByRole('link', {name: 'Choose a band from the talent library'}), 'the way to the library');
    await checkPage(page, 'the review with nobody to save');
    await page.getByRole('button', {name: 'Keep the channels without a name'}).click();
    await waitFor(page, () => !document.getElementById('save').disabled, null, 'Save offered');
    if (await page.locator('#nobody').isVisible()) throw new Error('nobody to save still said');
    await page.locator('#venue-name').fill('The Hall');
    let answer = null;
    await page.route('**/api/discover/save', async (route) => {
      const got = await route.fetch();
      answer = {status: got.status(), body: await got.json()};
      await route.fulfill({response: got});
    });
    leaving = true;
    await page.locator('#save').click();
    await page.waitForURL((u) => u.pathname.endsWith('/index.html'), {timeout: STEP_MS});
    if (!answer || answer.status !== 200) throw new Error(`save: ${JSON.stringify(answer)}`);
    log(`nobody to save said first; kept and saved: ${(answer.body.saved.lines || []).join(' | ')}`);
  });
}

run('webui_browser_discover', async () => {
  await main();
  await nobodyYet();
});
