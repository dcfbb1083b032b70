// A musician's own mix page (me.html) in a real browser on a phone's
// screen: starts tovanel-engine on the console simulator with a band whose
// singer hears an in-ear mix on matrix 2, puts Vox and Keys on channels 1
// and 2 (Vox in her mix at -10 dB, Keys not yet), makes her link on the
// People page and opens it as her phone would. + on Vox raises the send
// 3 dB as the console reads it back, Undo puts it back, MORE ME raises her
// own send through the rebalance and its Undo puts it back, "Talk to sound"
// shows on the engineer's main page as a request, and so do her own words
// typed there and kept while the page draws a change; a notice sent to her is
// drawn as text and dismissed; after a new link the
// old one's page says it doesn't work any more. Six quick Less taps while
// the first is on its way move the level by all six, shown on the way; two
// buttons tapped in turn both count; More at the top says so and journals
// nothing, and Less on her mix while it is off leaves it off. Each screen fits 390 px and passes axe-core. Run by run.sh:
//   node ownmix.js ENGINE TESTSERVER WORKDIR

'use strict';

const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, until, checkPage, post} = require('./harness');

// What she types to the sound tech in her own words.
const OWN_WORDS = 'Less guitar in my ears please';

const BAND = `band: Quartet
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana Lima
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    monitor: {type: iem, path: /mtx/2}
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
  - name: Ben
    role: keys
    position: {x_m: 2, y_m: 2, facing: 0}
    monitor: {type: wedge, path: /bus/4}
    sources:
      - {name: Keys, kind: keys-di, port: LCL.2, channel: 2}
`;

const NOTICE = 'Come to <b>side stage</b>';

// The handoff store with one notice for Ana, sent a minute ago.
function handoffs() {
  const at = new Date(Date.now() - 60000).toISOString();
  return JSON.stringify({links: {}, notices: [{id: 1, for: 'Ana Lima', kind: 'call', text: NOTICE, from: 'Jo', at}]});
}

async function mixOf(base, token) {
  const res = await fetch(new URL(`/api/me/${token}`, base));
  if (res.status !== 200) throw new Error(`the mix answered ${res.status}: ${await res.text()}`);
  return res.json();
}

function vox(view) {
  return (view.mix.sources || []).find((s) => s.to === '/ch/1');
}

async function setUp(base) {
  await post(base, '/api/stage/apply', {path: '/ch/1', reason: 'browser test: Vox in Ana\'s ears',
    changes: [{path: '/ch/1/name', value: 'Vox'}, {path: '/ch/1/send/MX2/on', value: 1},
      {path: '/ch/1/send/MX2/lvl', value: -10}, {path: '/mtx/2/name', value: 'Ana IEM'}]});
  await post(base, '/api/stage/apply', {path: '/ch/2', reason: 'browser test: Keys not yet',
    changes: [{path: '/ch/2/name', value: 'Keys'}, {path: '/ch/2/send/MX2/on', value: 0},
      {path: '/ch/2/send/MX2/lvl', value: -144}]});
}

async function makeLink(page, admin) {
  await page.goto(new URL('people.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
  await page.getByRole('button', {name: 'Make link for Ana Lima'}).click();
  const link = page.locator('tr[data-name="Ana Lima"] a.mix-link');
  await visible(link, 'the mix link');
  const href = await link.getAttribute('href');
  const token = href.split('/m/')[1];
  if (!token) throw new Error(`link ${href}`);
  log(`link made on the People page: ${href}`);
  return token;
}

async function onThePhone(page, base, token) {
  await page.setViewportSize({width: 390, height: 844});
  await page.goto(new URL(`/m/${token}`, base).href, {waitUntil: 'load'});
  if ((await page.title()) !== 'My mix · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
  const main = page.locator('#me');
  await expectText(main.locator('h1'), 'Ana Lima', 'her name');
  await expectText(main, 'Quartet', 'the band');
  await expectText(main.locator('h2'), 'Talk to sound', 'the talk card');
  await visible(page.getByRole('button', {name: 'Add Keys'}), 'Keys to add');
  // Only named or claimed channels are offered, not every patched input.
  const spare = await page.getByRole('button', {name: /^Add (ch|aux)\d+$/i}).count();
  if (spare) throw new Error(`${spare} unnamed channels offered to add`);
  await expectText(main, 'Changes go straight to the mixer. This link works until', 'the link\'s end');
  await checkPage(page, 'the mix page');

  // A notice sent to her, drawn as text and dismissed with OK.
  const notice = main.locator('.me-notice');
  await expectText(notice, NOTICE, 'the notice as text');
  if (await main.locator('b').count()) throw new Error('the notice went in as HTML');
  await notice.getByRole('button', {name: `OK: ${NOTICE}`}).click();
  await page.waitForFunction(() => !document.querySelector('.me-notice'), null, {timeout: STEP_MS});
  log('the notice shown as text and dismissed');

  const before = vox(await mixOf(base, token));
  if (!before || Math.round(before.level_db) !== -10) throw new Error(`Vox starts at ${JSON.stringify(before)}`);
  await page.getByRole('button', {name: 'More Vox', exact: true}).click();
  await expectText(page.locator('#toast'), 'Vox up 3 dB', 'the tap said');
  await until(() => mixOf(base, token), (v) => Math.round(vox(v).level_db) === -7, 'Vox 3 dB up on the console');
  log('+ raised Vox 3 dB in her mix');

  await page.getByRole('button', {name: 'Undo: Vox up 3 dB'}).click();
  await expectText(page.locator('#toast'), 'Undid: Vox up 3 dB', 'the undo said');
  await until(() => mixOf(base, token), (v) => Math.round(vox(v).level_db) === -10, 'Vox back at -10 dB');
  log('Undo put it back');

  // MORE ME: her own channel against the band, through the rebalance; the
  // moved send's level before it is what the page's Undo sends back.
  const pack = main.locator('.me-pack');
  await visible(pack.getByRole('button', {name: 'LESS ME'}), 'LESS ME');
  await pack.getByRole('button', {name: 'MORE ME'}).click();
  await expectText(page.locator('#toast'), 'More me: up 3.0 dB', 'MORE ME said');
  await until(() => mixOf(base, token), (v) => Math.round(vox(v).level_db) === -7, 'her own send 3 dB up on the console');
  log('MORE ME raised her own send 3 dB');
  await checkPage(page, 'the mix page after MORE ME');

  await page.getByRole('button', {name: 'Undo: More me: up 3.0 dB'}).click();
  await expectText(page.locator('#toast'), 'Undid: More me: up 3.0 dB', 'the undo of MORE ME said');
  await until(() => mixOf(base, token), (v) => Math.round(vox(v).level_db) === -10, 'her own send back at -10 dB');
  log('its Undo put her send back');

  // Her monitor by the word she says, not the band file's type.
  await visible(page.getByRole('button', {name: 'Feedback in my in-ears', exact: true}), 'the ready ask about feedback');
  await page.getByRole('button', {name: 'It\'s too loud'}).click();
  await expectText(page.locator('#me-said'), 'Sent: the sound tech sees it now', 'the request sent');
  const askedAt = Date.now();

  // Her own words, typed and left while the page draws a change anew:
  // they are still in the field, and Send to sound sends them.
  const words = page.getByLabel('Or say it in your words');
  await words.fill(OWN_WORDS);
  await page.evaluate(() => {
    document.activeElement.blur();
    window.redrawn = new Promise((resolve) => {
      new MutationObserver((_, seen) => { seen.disconnect(); resolve(); })
        .observe(document.getElementById('me'), {childList: true});
    });
  });
  await post(base, '/api/stage/apply', {path: '/ch/1', reason: 'browser test: Vox a little down',
    changes: [{path: '/ch/1/send/MX2/lvl', value: -11}]});
  await page.evaluate(() => window.redrawn);
  if ((await words.inputValue()) !== OWN_WORDS) throw new Error(`the redraw left her words as ${JSON.stringify(await words.inputValue())}`);
  // The engine takes one ask in ten seconds from a link: "It's too loud"
  // has had its ten before this one goes.
  await page.waitForTimeout(10000 - (Date.now() - askedAt) + 500);
  await page.getByRole('button', {name: 'Send to sound'}).click();
  await expectText(page.locator('#me-said'), 'Sent: the sound tech sees it now', 'her own words sent');
  if ((await words.inputValue()) !== '') throw new Error('her words stayed in the field after they were sent');
  log('her own words kept through a redraw and sent');
  await page.screenshot({path: path.join(workDir, 'ownmix.png'), fullPage: true});
}

async function engineerSees(page, admin) {
  await page.setViewportSize({width: 1280, height: 900});
  await page.goto(new URL('/', admin).href, {waitUntil: 'load'});
  const alert = page.locator('#alert-list li');
  await expectText(alert, 'It\'s too loud', 'the request on the main page');
  await expectText(alert, 'Ana Lima · on their phone', 'who asked');
  await visible(page.locator('#alert-list li', {hasText: OWN_WORDS}), 'her own words on the main page');
  log('"Talk to sound" shows as a lead alert');
}

// The chip of a row of her mix: its level, or where taps on their way
// take it.
function chipOf(page, name) {
  return page.locator('.me-row', {has: page.locator('label', {hasText: new RegExp(`^${name}$`)})}).locator('.me-level');
}

// The entries her phone made, newest first.
async function phoneEntries(base) {
  const res = await fetch(new URL('/api/changes/recent?limit=100', base));
  const recent = await res.json();
  return (recent.entries || []).filter((e) => String(e.reason).startsWith('Ana Lima\'s own mix, from their phone: '));
}

// Holds every change the page sends until the test lets them go, so taps
// are made while one is on its way; counts them.
async function holdSets(page, token) {
  const held = {sent: 0, go: null};
  let open;
  const gate = new Promise((resolve) => { open = resolve; });
  held.go = open;
  await page.route(`**/api/me/${token}/set`, async (route) => {
    held.sent++;
    await gate;
    await route.continue();
  });
  return held;
}

async function levelTo(page, base, token, changes, shown) {
  await post(base, '/api/stage/apply', {path: '/ch/1', reason: 'browser test: levels for quick taps', changes});
  for (const [name, words] of shown) await expectText(chipOf(page, name), words, `${name} at ${words} on the page`);
}

// Quick taps, each counted once: six Less Vox while the first is on its way
// move Vox 18 dB, shown on the way; two buttons tapped in turn both count;
// at the top More says so and the journal gets nothing.
async function quickTaps(page, base, token, expected) {
  await page.setViewportSize({width: 390, height: 844});
  await page.goto(new URL(`/m/${token}`, base).href, {waitUntil: 'load'});
  await levelTo(page, base, token, [{path: '/ch/1/send/MX2/lvl', value: -4}], [['Vox', /^−4 dB$/]]);
  const before = (await phoneEntries(base)).length;
  let held = await holdSets(page, token);
  for (let i = 0; i < 6; i++) await page.getByRole('button', {name: 'Less Vox', exact: true}).click();
  await expectText(chipOf(page, 'Vox'), 'Going to −22 dB', 'where the six taps take Vox');
  await checkPage(page, 'the mix page with taps on their way');
  held.go();
  await until(() => mixOf(base, token), (v) => Math.round(vox(v).level_db) === -22, 'Vox 18 dB down on the console');
  await expectText(chipOf(page, 'Vox'), /^−22 dB$/, 'Vox where the console has it');
  const entries = await phoneEntries(base);
  const six = entries.slice(0, entries.length - before);
  if (held.sent !== 2 || six.length !== 2) throw new Error(`six taps went as ${held.sent} requests, ${JSON.stringify(six.map((e) => e.reason))}`);
  await visible(page.getByRole('button', {name: 'Undo: Vox down 15 dB'}), 'the five summed taps to undo');
  await page.unrouteAll({behavior: 'wait'});
  log('six quick taps moved Vox 18 dB, in two requests');

  // Two buttons in turn: each counted.
  await levelTo(page, base, token, [{path: '/ch/2/send/MX2/on', value: 1}, {path: '/ch/2/send/MX2/lvl', value: -20}],
    [['Keys', /^−20 dB$/]]);
  held = await holdSets(page, token);
  for (let i = 0; i < 3; i++) {
    await page.getByRole('button', {name: 'More Vox', exact: true}).click();
    await page.getByRole('button', {name: 'Less Keys', exact: true}).click();
  }
  await expectText(chipOf(page, 'Vox'), 'Going to −13 dB', 'where Vox goes');
  await expectText(chipOf(page, 'Keys'), 'Going to −29 dB', 'where Keys goes');
  held.go();
  await until(() => mixOf(base, token), (v) => {
    const keys = (v.mix.sources || []).find((x) => x.to === '/ch/2');
    return Math.round(vox(v).level_db) === -13 && keys && Math.round(keys.level_db) === -29;
  }, 'Vox 9 dB up and Keys 9 dB down on the console');
  await page.unrouteAll({behavior: 'wait'});
  log('More Vox and Less Keys in turn: every tap of both counted');

  // At the top: said, and nothing journalled.
  await levelTo(page, base, token, [{path: '/ch/1/send/MX2/lvl', value: 10}], [['Vox', /^\+10 dB$/]]);
  expected.add(`/api/me/${token}/set 409`);
  const top = (await phoneEntries(base)).length;
  for (let i = 0; i < 3; i++) {
    await page.getByRole('button', {name: 'More Vox', exact: true}).click();
  }
  await expectText(page.locator('#toast'), 'That\'s as loud as it goes from here.', 'the taps at the top said');
  await expectText(chipOf(page, 'Vox'), /^\+10 dB$/, 'Vox at the top once the taps are answered');
  if ((await phoneEntries(base)).length !== top) throw new Error('a tap at the top made a journal entry');
  const at = vox(await mixOf(base, token));
  if (Math.round(at.level_db) !== 10) throw new Error(`Vox at ${at.level_db} after the taps at the top`);
  if (await page.locator('#toast.bad').count()) throw new Error('the top was said as a failure');
  await checkPage(page, 'the mix page at the top');
  log('More at the top says so and journals nothing');

  // Less on her whole mix while it is off leaves it off: from the −30 dB a
  // More starts at, it came up.
  await post(base, '/api/stage/apply', {path: '/mtx/2', reason: 'browser test: her mix off',
    changes: [{path: '/mtx/2/fdr', value: -144}]});
  await expectText(chipOf(page, 'Ana IEM'), /^Off$/, 'her mix off on the page');
  const off = (await phoneEntries(base)).length;
  await page.getByRole('button', {name: 'Less Ana IEM', exact: true}).click();
  await expectText(page.locator('#toast'), 'That\'s as quiet as it goes from here.', 'Less on an off mix said');
  await expectText(chipOf(page, 'Ana IEM'), /^Off$/, 'her mix still off once answered');
  const mix = (await mixOf(base, token)).mix;
  if (mix.level_db > -144 || (await phoneEntries(base)).length !== off) {
    throw new Error(`Less on her mix off left it at ${mix.level_db} dB`);
  }
  log('Less on her mix while it is off leaves it off');
}

async function oldLinkEnded(page, base, token, expected) {
  const made = await post(base, '/api/stage/people/link', {name: 'Ana Lima', new: true});
  if (made.link === `/m/${token}`) throw new Error('the link was not replaced');
  expected.add(`/api/me/${token} 404`);
  expected.add(`/api/me/${token}/direct 404`);
  await page.setViewportSize({width: 390, height: 844});
  await page.goto(new URL(`/m/${token}`, base).href, {waitUntil: 'load'});
  const main = page.locator('#me');
  await expectText(main.locator('h1'), 'This mix link doesn\u2019t work any more', 'the ended screen');
  await expectText(main, 'this mix link has expired or been replaced.', 'why');
  await checkPage(page, 'the ended mix page');
  log('the old link says it doesn\'t work any more');
}

async function main() {
  const expected = new Set();
  const opts = {
    band: BAND,
    files: {'handoffs.json': handoffs()},
    args: ['--read'],
    expectConsole: (text) => /status of 40[49]/.test(text),
    expectStatus: (r) => {
      const p = new URL(r.url()).pathname;
      return expected.has(`${p} ${r.status()}`);
    },
  };
  await onEngine(opts, async ({admin, base, page}) => {
    await setUp(base);
    const token = await makeLink(page, admin);
    await onThePhone(page, base, token);
    await engineerSees(page, admin);
    await quickTaps(page, base, token, expected);
    await oldLinkEnded(page, base, token, expected);
  });
}

run('webui_browser_ownmix', main);
