// The band chooser in a real browser: starts tovanel-engine on the
// console simulator with its stage stores in a fresh folder and no band
// file, loads bands.html in the system Chromium, headless, and works it as
// a person would: a draft from the console put on stage, a band built from
// two players (the preview's counts first), the same name built again
// refused and then replaced, a second band built and the first one put
// back on stage from the list (asked first, naming both band files; Cancel
// leaves the second on stage); then the talent library: a line-up put on
// stage as it is (and its saved copy the second time), a line-up's players
// taken into the builder and built under a name of the band's own, and a
// saved act offered to the library. No page error, no failed request but
// the one refusal. Then, on an engine started with its configuration named
// relative to its folder, each band is listed once and a broken band file
// with its first problem. Run by run.sh:
//   node bands.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor, until, checkPage} = require('./harness');

// The talent library on the page: the built-in catalogue, through every
// one of its routes.
async function fromTheLibrary(page, admin, stageDir) {
  await visible(page.locator('#lib-form'), 'the library picker');
  await page.locator('#lib-entry').selectOption('visiting-band');
  await expectText(page.locator('#lib-about'), '4 players', 'what the line-up holds');
  await page.getByLabel('Drums').selectOption('stereo');
  await page.getByRole('button', {name: 'Put it on stage'}).click();
  const visiting = path.join(stageDir, 'bands', 'visiting-band', 'visiting-band-drums-lr.yaml');
  await expectText(page.locator('#notice'), `From the library and on stage: ${visiting}`, 'the line-up on stage');
  await expectText(page.locator('#current'), `On stage: ${visiting}`, 'the line-up listed on stage');
  await page.getByRole('button', {name: 'Put it on stage'}).click();
  await expectText(page.locator('#notice'), `Your saved copy is on stage: ${visiting}`, 'the saved copy reused');
  log('a line-up on stage, then its saved copy');

  await page.locator('#lib-entry').selectOption('worship-band');
  await page.getByRole('button', {name: 'Edit in the band builder'}).click();
  await expectText(page.locator('#notice'), 'In the band builder: Worship band, 6 players.', 'the line-up in the builder');
  const leader = page.getByRole('textbox', {name: 'Name of player 1'});
  if ((await leader.inputValue()) !== 'Worship leader') throw new Error(`player 1: ${await leader.inputValue()}`);
  await leader.fill('Grace');
  await page.locator('#build-band').fill('Grace Band');
  await page.getByRole('button', {name: 'Build and put on stage'}).click();
  const grace = path.join(stageDir, 'bands', 'grace-band', 'grace-band.yaml');
  await expectText(page.locator('#notice'), `Built and on stage: ${grace}`, 'the line-up built');
  const bands = await (await page.request.get(new URL('/api/stage/bands', admin).href)).json();
  const built = bands.candidates.find((c) => c.path === grace);
  if (!built || built.musicians !== 6 || bands.current !== grace) throw new Error(`built: ${JSON.stringify(bands)}`);
  const text = fs.readFileSync(grace, 'utf8');
  if (!/name: Grace\n/.test(text) || !/acoustic/.test(text)) throw new Error(`the built band file:\n${text}`);
  log('a line-up built from the builder');

  await page.locator('#offer-file').selectOption(grace);
  await page.getByLabel('Note for the reviewers').fill('Our Sunday band');
  await page.getByRole('button', {name: 'Offer it'}).click();
  await expectText(page.locator('#notice'), 'Offered to the library: Grace Band, waiting for review.', 'the offer');
  await expectText(page.locator('#offers li'), 'Grace Band: waiting for review', 'the offer listed');
  const library = await (await page.request.get(new URL('/api/library', admin).href)).json();
  const sent = library.submissions[0].submission;
  if (sent.file !== grace || sent.note !== 'Our Sunday band' || sent.by !== 'admin') throw new Error(`sent: ${JSON.stringify(sent)}`);
  log('a saved act offered to the library');
  await checkPage(page, 'the band chooser');
}

async function main() {
  let taken = 0;
  const opts = {
    args: ['--read'],
    stage: true,
    expectConsole: (text) => /status of 409/.test(text),
    expectStatus: (r) => r.status() === 409 && new URL(r.url()).pathname === '/api/stage/build' && ++taken === 1,
  };
  await onEngine(opts, async ({admin, page, stageDir}) => {
    await page.goto(new URL('bands.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    if ((await page.title()) !== 'Band · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
    await visible(page.locator('#no-acts'), 'the empty list');
    await expectText(page.locator('#current'), 'No band file is on stage yet.', 'nothing on stage');

    await page.locator('#draft-name').fill('  Rock & Roll ');
    await page.getByRole('button', {name: 'Draft it'}).click();
    const drafted = path.join(stageDir, 'bands', 'rock-roll', 'rock-roll.yaml');
    await expectText(page.locator('#notice'), `Drafted and on stage: ${drafted}`, 'the draft');
    await expectText(page.locator('#current'), drafted, 'the draft on stage');
    log('drafted from the console');

    await page.locator('#build-band').fill('Duo');
    await page.getByRole('textbox', {name: 'Name of player 1'}).fill('Ana');
    await page.getByRole('combobox', {name: 'What player 1 plays'}).selectOption('bass');
    await page.getByRole('button', {name: 'Add a player'}).click();
    await page.getByRole('textbox', {name: 'Name of player 2'}).fill('Ben');
    await page.getByRole('combobox', {name: 'What player 2 plays'}).selectOption('vocals');
    await page.getByRole('button', {name: 'Preview'}).click();
    await expectText(page.locator('#build-preview'), '2 channels on 2 inputs', 'the preview counts');
    await page.getByRole('button', {name: 'Build and put on stage'}).click();
    const duo = path.join(stageDir, 'bands', 'duo', 'duo.yaml');
    await expectText(page.locator('#notice'), `Built and on stage: ${duo}`, 'the build');
    await waitFor(page, (p) => !!document.querySelector(`#act-rows tr[data-path="${p}"][aria-current]`), duo, 'Duo listed on stage');

    await page.getByRole('button', {name: 'Build and put on stage'}).click();
    await expectText(page.locator('#notice'), `a band with that name exists: ${duo}`, 'the name taken');
    await page.getByRole('button', {name: 'Replace it'}).click();
    await expectText(page.locator('#notice'), `Built and on stage: ${duo}`, 'the replacement');
    if (taken !== 1) throw new Error(`${taken} refusals of the build, not 1`);
    log('built, refused by name, replaced');

    await page.locator('#build-band').fill('Trio');
    await page.getByRole('button', {name: 'Build and put on stage'}).click();
    const trio = path.join(stageDir, 'bands', 'trio', 'trio.yaml');
    await expectText(page.locator('#notice'), `Built and on stage: ${trio}`, 'the second build');
    // Putting a listed band on stage asks first, naming the band taken off
    // and the one put on; Cancel leaves Trio there.
    const question = page.getByRole('dialog', {name: 'Put Duo on stage?'});
    await page.getByRole('button', {name: 'Put on stage: Duo'}).click();
    await expectText(question, `Trio (${trio}) is on stage now; after this it is Duo (${duo}), and the band pages edit that one.`,
      'the question naming both band files');
    await checkPage(page, 'the question before a band goes on stage');
    await question.getByRole('button', {name: 'Cancel'}).click();
    await question.waitFor({state: 'detached', timeout: STEP_MS});
    const kept = await (await page.request.get(new URL('/api/stage/bands', admin).href)).json();
    if (kept.current !== trio) throw new Error(`a cancelled question put ${kept.current} on stage`);
    await page.getByRole('button', {name: 'Put on stage: Duo'}).click();
    await question.getByRole('button', {name: 'Put it on stage'}).click();
    await expectText(page.locator('#current'), `On stage: ${duo}`, 'Duo back on stage');
    const bands = await (await page.request.get(new URL('/api/stage/bands', admin).href)).json();
    if (bands.current !== duo) throw new Error(`on stage: ${JSON.stringify(bands.current)}`);
    log(`acts: ${bands.candidates.map((c) => c.band).join(', ')}`);
    await fromTheLibrary(page, admin, stageDir);
    // Copies of one act, one under another name and one under the same name
    // in another folder, each get a button a screen reader tells apart.
    const trioCopy = path.join(stageDir, 'bands', 'trio-2.yaml');
    const trioAgain = path.join(stageDir, 'bands', 'again', 'trio.yaml');
    fs.copyFileSync(trio, trioCopy);
    fs.mkdirSync(path.dirname(trioAgain), {recursive: true});
    fs.copyFileSync(trio, trioAgain);
    await page.reload({waitUntil: 'load', timeout: STEP_MS});
    await page.locator(`#act-rows tr[data-path="${trioAgain}"]`).waitFor({timeout: STEP_MS});
    const names = await page.locator('#act-rows button').evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-label')));
    const trios = names.filter((n) => n && n.startsWith('Put on stage: Trio'));
    if (trios.length !== 3 || new Set(trios).size !== trios.length) {
      throw new Error(`the copies of Trio are named ${JSON.stringify(trios)}`);
    }
    await page.screenshot({path: path.join(workDir, 'bands.png'), fullPage: true});
  });
}

// The engine started in its folder with its configuration named as
// "config.yaml", as a person starting it there would: the folders it
// searches reach a band both as "./bands/..." and as "bands/...", and each
// band is listed once, the one on stage marked; a band file that doesn't
// load is listed with its first problem, and can't be put on stage.
async function relativeFolders() {
  const broken = 'band: Broken\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n  - name: Ana\n    rol: vocals\n';
  const opts = {args: ['--read'], stage: true, relativeConfig: true, files: {'bands/broken/broken.yaml': broken}};
  await onEngine(opts, async ({admin, page}) => {
    await page.goto(new URL('bands.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await page.locator('#build-band').fill('Piano Man');
    await page.getByRole('textbox', {name: 'Name of player 1'}).fill('Ana');
    await page.getByRole('combobox', {name: 'What player 1 plays'}).selectOption('piano');
    await page.getByRole('button', {name: 'Build and put on stage'}).click();
    const piano = 'bands/piano-man/piano-man.yaml';
    await expectText(page.locator('#notice'), `Built and on stage: ${piano}`, 'the build');
    await until(() => page.request.get(new URL('/api/stage/bands', admin).href).then((r) => r.json()),
      (v) => v.candidates.length === 2, 'the band built and the broken band file listed');
    await waitFor(page, () => document.querySelectorAll('#act-rows tr').length === 2, null, 'two band files listed');
    const rows = await page.locator('#act-rows tr').evaluateAll((trs) => trs.map((tr) => ({path: tr.dataset.path,
      current: tr.getAttribute('aria-current') === 'true', text: tr.textContent,
      put: !!tr.querySelector('button')})));
    const on = rows.filter((r) => r.path === piano);
    if (on.length !== 1 || !on[0].current) throw new Error(`the band built listed ${JSON.stringify(rows)}`);
    const bad = rows.find((r) => r.path === 'bands/broken/broken.yaml');
    if (!bad || bad.put || !/rol/.test(bad.text) || !bad.text.includes('Doesn’t load')) {
      throw new Error(`the broken band file listed as ${JSON.stringify(bad)}`);
    }
    const bands = await (await page.request.get(new URL('/api/stage/bands', admin).href)).json();
    const paths = bands.candidates.map((c) => c.path);
    if (new Set(paths).size !== paths.length || bands.current !== piano) throw new Error(`bands: ${JSON.stringify(bands)}`);
    const refused = await page.request.post(new URL('/api/stage/band', admin).href, {data: {file: 'bands/broken/broken.yaml'}});
    if (refused.status() === 200) throw new Error('the broken band file went on stage');
    await checkPage(page, 'the band chooser with a broken band file');
    log(`listed once each: ${paths.join(', ')}; the broken one says: ${bad.text}`);
  });
}

run('webui_browser_bands', async () => {
  await main();
  await relativeFolders();
});
