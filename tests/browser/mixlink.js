// A volunteer's mix link (h.html) in a real browser on a phone's screen:
// starts tovanel-engine on the console simulator with a guitar, keys and
// a pastor's mic named on channels 1, 2 and 5, sets the group buses up
// through the engineer's routes (previewed, then applied), makes the
// volunteer's mix link and opens it as the phone would. The groups show with
// their chips, words and live meters; More on the talking moves that group's
// bus level into the house 3 dB, and the page lists it under what was done.
// The inside of the music folds out and stays open across a redraw. Less
// on the talking and Quieter on the master in turn while the first tap is
// on its way: each chip says where it goes and every tap counts. Each screen fits
// 390 px and passes axe-core. Run by run.sh:
//   node mixlink.js ENGINE TESTSERVER WORKDIR

'use strict';

const path = require('node:path');
const {workDir, log, run, onEngine, visible, expectText, waitFor, until, checkPage, post} = require('./harness');

async function getJSON(base, route) {
  const res = await fetch(new URL(route, base));
  if (res.status !== 200) throw new Error(`${route} answered ${res.status}: ${await res.text()}`);
  return res.json();
}

function talkingOf(view) {
  const g = (view.groups.groups || []).filter((x) => x.key === 'talking')[0];
  if (!g) throw new Error(`no talking group in ${JSON.stringify(view.groups)}`);
  return g;
}

async function setUp(base) {
  for (const [ch, name] of [[1, 'Guitar'], [2, 'Keys'], [5, 'Pastor']]) {
    await post(base, '/api/stage/apply', {path: `/ch/${ch}`, reason: `browser test: ${name} on channel ${ch}`,
      changes: [{path: `/ch/${ch}/name`, value: name}, {path: `/ch/${ch}/fdr`, value: 0},
        {path: `/ch/${ch}/main/1/on`, value: 1}, {path: `/ch/${ch}/main/1/lvl`, value: 0}]});
  }
  await post(base, '/api/stage/apply', {path: '/main/1', reason: 'browser test: the house at 0 dB',
    changes: [{path: '/main/1/fdr', value: 0}]});
  // The engine reads the channels' new names back from the console before
  // the set-up knows the music from the talking.
  const preview = await until(() => post(base, '/api/groups/setup', {}),
    (p) => p.plan && (p.plan.words || []).length === 2, 'a set-up of the music and the talking to preview');
  const done = await post(base, '/api/groups/setup', {expect: preview.plan.token});
  log(`group buses set up: ${done.entry.reason}`);
  // The engine hears the console's answer before the view shows the buses.
  return until(() => getJSON(base, '/api/groups'), (v) => v.set_up && talkingOf(v).lever.kind === 'bus',
    'the talking on a bus of its own after the set-up');
}

function groupOf(view, key) {
  const g = (view.groups.groups || []).filter((x) => x.key === key)[0];
  if (!g) throw new Error(`no ${key} group in ${JSON.stringify(view.groups)}`);
  return g;
}

// Less on the talking and Quieter on the master in turn while the first
// tap is on its way (the page's requests held until the test lets them
// go): each chip says where its taps go, and every tap of both moves its
// level, the master's two waiting taps as one request.
async function quickTaps(page, base, token) {
  const before = await getJSON(base, '/api/groups');
  let sent = 0;
  let open;
  const gate = new Promise((resolve) => { open = resolve; });
  await page.route(`**/api/h/${token}/do`, async (route) => {
    sent++;
    await gate;
    await route.continue();
  });
  for (let i = 0; i < 2; i++) {
    await page.getByRole('button', {name: 'Less Talking'}).click();
    await page.getByRole('button', {name: 'Quieter Master'}).click();
  }
  const main = page.locator('#ho');
  await expectText(main.locator('.ho-chip').nth(1), 'Going to −3 dB', "where the talking's taps take it");
  await expectText(main.locator('.ho-chip').nth(2), 'Going to −2 dB', "where the master's taps take it");
  await checkPage(page, 'the mix link with taps on their way');
  open();
  const after = await until(() => getJSON(base, '/api/groups'), (v) =>
    Math.abs(groupOf(v, 'talking').lever.level_db - (groupOf(before, 'talking').lever.level_db - 6)) < 0.05 &&
    Math.abs(v.groups.master.fader_db - (before.groups.master.fader_db - 4)) < 0.05,
  'the talking 6 dB and the master 4 dB down');
  await page.unrouteAll({behavior: 'wait'});
  if (sent !== 3) throw new Error(`four taps went as ${sent} requests`);
  const listed = after.links.filter((l) => l.token === token)[0];
  if (!listed || listed.entries.length !== 5) throw new Error(`the link's entries: ${JSON.stringify(listed && listed.entries)}`);
  await expectText(main.locator('.ho-chip').nth(1), /^−3 dB$/, "the talking's chip once answered");
  await expectText(main.locator('.ho-chip').nth(2), /^−2 dB$/, "the master's chip once answered");
  log('Less on the talking and Quieter on the master in turn: every tap counted, in three requests');
}

run('webui_browser_mixlink', () => onEngine({args: ['--read']}, async ({base, page}) => {
  await page.setViewportSize({width: 390, height: 844});
  const before = await setUp(base);
  const made = await post(base, '/api/handoff/mix', {name: 'Ana Lee', groups: ['music', 'talking', 'master'],
    parts: true, carve: true});
  const token = made.link.token;
  if (!(made.link.can || []).some((s) => s.startsWith('Talking: more or less, 3 dB a tap'))) {
    throw new Error(`the link's sentences: ${JSON.stringify(made.link.can)}`);
  }

  await page.goto(new URL(`/h/${token}`, base).href, {waitUntil: 'load'});
  const main = page.locator('#ho');
  await expectText(main.locator('h1'), 'Hi Ana', 'the greeting');
  await expectText(main, 'music, the talking and the master. Each tap keeps the balance inside each group.', 'the line');
  await expectText(main.locator('.ho-label'), 'Talking', 'the talking row');
  await expectText(main.locator('.ho-label'), 'Music', 'the music row');
  await expectText(main, 'Pastor', "the talking's channels");
  await expectText(main.locator('.ho-chip'), 'Where it started', 'the chips');
  await expectText(main, 'Each tap moves a group 3 dB, the master 2 dB. At the top, the rest comes down instead, and the music makes room for the voices.', 'the steps');
  await waitFor(page, () => {
    const m = document.querySelector('[data-meter="talking"]');
    return m && !m.hidden && m.firstChild.style.width !== '';
  }, null, 'the talking meter live');
  log('the groups with their chips and live meters');
  await checkPage(page, 'the mix link');

  await page.getByRole('button', {name: 'More Talking'}).click();
  await expectText(page.locator('#toast'), 'Talking', 'the tap said');
  const said = await page.locator('#toast').textContent();
  await expectText(main.locator('.ho-mine li'), said, 'the move listed');
  await expectText(main.locator('.ho-chip').nth(1), '+3 dB', "the talking's chip");
  const after = await getJSON(base, '/api/groups');
  const moved = talkingOf(after).lever.level_db - talkingOf(before).lever.level_db;
  if (Math.abs(moved - 3) > 0.05) throw new Error(`the talking bus moved ${moved} dB into the house`);
  const listed = after.links.filter((l) => l.token === token)[0];
  if (!listed || listed.entries.length !== 1 || listed.entries[0].reason !== `Mix, Ana Lee: ${said}`) {
    throw new Error(`the engineer's view of the link: ${JSON.stringify(listed)}`);
  }
  log(`More on the talking: ${said}`);

  const now = await getJSON(base, `/api/h/${token}`);
  if (!(now.groups[0].members || []).length) throw new Error(`the music has no parts to hand over: ${JSON.stringify(now.groups)}`);
  const inside = page.locator('summary', {hasText: 'Inside the music'});
  await inside.click();
  const part = page.locator('details.ho-inside button', {hasText: 'More'}).first();
  await visible(part, 'a part inside the music');
  await page.getByRole('button', {name: 'Louder Master'}).click();
  await expectText(page.locator('#toast'), 'Master 2 dB louder', 'the master tap');
  await visible(page.locator('details.ho-inside button', {hasText: 'More'}).first(), 'the fold-out open after the redraw');
  await checkPage(page, 'the mix link, the music open');
  await page.screenshot({path: path.join(workDir, 'mixlink.png'), fullPage: true});
  log('the inside of the music stays open');
  await quickTaps(page, base, token);
}));
