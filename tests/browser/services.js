// The Service page in a real browser: tovanel-engine on the console
// simulator with a band file in a fresh folder, in the church edition. From
// the navigation: a service planned on a date of next year (the year
// written) from the Sunday timeline, its people filled and saved, a save
// after another browser's refused with theirs kept, a pasted rundown's
// drafts added after a chosen time point (one linked to the library cue of
// its name) and, left to itself, before the service's end point, the plan kept as a template and a second service started
// from it, a name remembered for a role and forgotten, and the first
// service deleted. The Gig Edition offers the page as its Set list; the
// events edition doesn't offer it, and its main page speaks of events. On the main page a rundown's drafts go
// into the cue library, and a reading that hangs is cancelled. From the
// Service page's cue library drawer a cue and a song are added after a
// chosen time point, the song's cues in order as one run; an add after
// another browser's save is refused with theirs kept. Each screen
// fits 390 px and passes axe-core. Run by run.sh:
//   node services.js ENGINE TESTSERVER WORKDIR

'use strict';

const path = require('node:path');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, waitFor, until, checkPage, answer, DUO, navLink} =
  require('./harness');

async function json(page, base, route) {
  return (await page.request.get(new URL(route, base).href)).json();
}

async function post(page, base, route, body) {
  const res = await page.request.post(new URL(route, base).href, {data: body});
  if (!res.ok()) throw new Error(`${route}: HTTP ${res.status()} ${await res.text()}`);
  return res.json();
}

async function navLinks(page) {
  return page.locator('nav[aria-label="Pages"] a').allTextContents();
}

async function services(page, base) {
  const year = new Date().getFullYear() + 1;
  await post(page, base, '/api/edition', {edition: 'church'});
  // A library cue the rundown's second line is named after.
  await post(page, base, '/api/cues/save', {cue: {name: 'Offering', mute: ['/ch/2']}});

  await page.goto(new URL('changes.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await (await navLink(page, 'Service')).click();
  await page.waitForURL(/services\.html$/);
  await expectText(page.locator('#plans-none'), 'Nothing planned yet.', 'the empty page');
  await checkPage(page, 'the Service page, empty');

  // A service next year, from the Sunday timeline.
  await page.getByLabel('Date').fill(`${year}-01-05`);
  await page.getByLabel('Start from').selectOption({label: 'The Sunday timeline'});
  // The cue library held back until a name is typed: its late answer
  // must leave what was typed in place.
  let releaseCues;
  const cuesHeld = new Promise((r) => { releaseCues = r; });
  await page.route('**/api/cues', async (route) => { await cuesHeld; await route.continue(); });
  await page.getByRole('button', {name: 'Plan it'}).click();
  await expectText(page.locator('#plans'), `Jan 5, ${year}`, 'the plan with its year');
  await visible(page.locator('#plan'), 'the plan');
  let view = await json(page, base, '/api/services');
  if (view.services.length !== 1 || view.services[0].date !== `${year}-01-05`) {
    throw new Error(`the plans hold ${JSON.stringify(view.services.map((s) => s.date))}`);
  }
  const first = view.services[0];
  const points = first.timeline.length;
  if (points < 2 || (await page.locator('#order > li').count()) !== points) {
    throw new Error(`the running order shows ${await page.locator('#order > li').count()} of ${points} time points`);
  }
  log(`planned ${first.id} with ${points} time points`);

  // Its people: the first role filled.
  const role = first.roles[0].role;
  await page.locator('#roles').getByLabel(role, {exact: true}).fill('Nora Lee');
  const cues = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/cues', {timeout: STEP_MS});
  releaseCues();
  await cues;
  await page.unroute('**/api/cues');
  await page.getByRole('button', {name: 'Save the people'}).click();
  await expectText(page.locator('#plan-result'), 'Saved the people', 'the people saved');
  view = await json(page, base, '/api/services');
  if (view.services[0].roles[0].name !== 'Nora Lee') throw new Error(`the roles hold ${JSON.stringify(view.services[0].roles)}`);
  if (!(view.people[role] || []).includes('Nora Lee')) throw new Error(`${role} remembers ${JSON.stringify(view.people[role])}`);
  await expectText(page.locator('#people'), 'Nora Lee', 'the name remembered for the role');
  await checkPage(page, 'a planned service');

  // Another browser saves the service; this page's next save is refused.
  const theirs = Object.assign({}, view.services[0], {notes: 'From the other browser'});
  await post(page, base, '/api/services', theirs);
  await page.locator('#roles').getByLabel(role, {exact: true}).fill('Sam Ortiz');
  await page.getByRole('button', {name: 'Save the people'}).click();
  await expectText(page.locator('#notice'), 'this service was changed on another device', 'the stale save');
  view = await json(page, base, '/api/services');
  if (view.services[0].notes !== 'From the other browser' || view.services[0].roles[0].name !== 'Nora Lee') {
    throw new Error(`the stale save reached the plans: ${JSON.stringify(view.services[0])}`);
  }
  await page.locator('#notice').getByRole('button', {name: 'Reload'}).click();
  await waitFor(page, (r) => document.getElementById('role-0').value === r, 'Nora Lee', 'theirs read again');
  log('a stale save refused and theirs read again');

  // A pasted rundown's drafts after the second time point.
  const after = view.services[0].timeline[1];
  await page.getByRole('button', {name: 'Read a rundown'}).click();
  const reader = page.locator('dialog.cue-dialog[open]');
  await reader.getByLabel('Or paste its text').fill('Welcome (the pastor)\nOffering');
  await reader.getByLabel('Add the cues after').selectOption(after.id);
  await reader.getByRole('button', {name: 'Read it'}).click();
  await expectText(reader, '2 cues found', 'the drafts');
  await checkPage(page, 'the rundown read on the Service page');
  await reader.getByRole('button', {name: 'Add 2 cues'}).click();
  await expectText(page.locator('#plan-result'), 'Added 2 cues after', 'the drafts added');
  view = await json(page, base, '/api/services');
  const lib = (await json(page, base, '/api/cues')).library.cues;
  const offering = lib.find((c) => c.name === 'Offering');
  const items = view.services[0].timeline.find((p) => p.id === after.id).items;
  if (items.length !== 2 || items[0].name !== 'Welcome' || items[0].notes !== 'the pastor' ||
      items[1].name !== 'Offering' || items[1].cue !== offering.id) {
    throw new Error(`the time point holds ${JSON.stringify(items)}`);
  }
  await expectText(page.locator('#order'), 'cue: mute', 'the linked cue in the running order');
  await waitFor(page, () => !document.getElementById('order').textContent.includes('/ch/2'), null,
    'the cue in the words of its source, not its path');
  log('a rundown added to the running order');

  // Left to itself the reader adds after the last point before the
  // service's end, so a new cue plays before the service ends.
  const end = view.services[0].timeline.findIndex((p) => p.kind === 'end');
  if (end < 1) throw new Error(`the timeline has no end point after another: ${JSON.stringify(view.services[0].timeline)}`);
  const before = view.services[0].timeline[end - 1];
  const endItems = view.services[0].timeline[end].items.length;
  const beforeItems = before.items.length;
  await page.getByRole('button', {name: 'Read a rundown'}).click();
  await reader.getByLabel('Or paste its text').fill('Closing prayer');
  await reader.getByRole('button', {name: 'Read it'}).click();
  await expectText(reader, '1 cue found', 'the draft');
  await reader.getByRole('button', {name: 'Add 1 cue'}).click();
  await expectText(page.locator('#plan-result'), `Added 1 cue after ${before.name}`, 'the draft added before the end');
  view = await json(page, base, '/api/services');
  const landed = view.services[0].timeline.find((p) => p.id === before.id).items;
  if (landed.length !== beforeItems + 1 || landed[landed.length - 1].name !== 'Closing prayer' ||
      view.services[0].timeline[end].items.length !== endItems) {
    throw new Error(`the draft went elsewhere: ${JSON.stringify(view.services[0].timeline)}`);
  }
  log('a draft added before the end point by default');

  // Kept as a template, and a second service from it.
  await page.getByLabel('Template name').fill('Sunday morning');
  await page.getByRole('button', {name: 'Save as a template'}).click();
  await expectText(page.locator('#profiles'), 'Sunday morning', 'the template');
  await page.getByLabel('Date').fill(`${year}-01-12`);
  await page.getByLabel('Start from').selectOption({label: 'Template: Sunday morning'});
  await page.getByRole('button', {name: 'Plan it'}).click();
  await expectText(page.locator('#plans'), `Jan 12, ${year}`, 'the second plan');
  view = await json(page, base, '/api/services');
  const second = view.services.find((s) => s.date === `${year}-01-12`);
  if (!second || !second.profile || second.timeline.find((p) => p.id === after.id).items.length !== 2) {
    throw new Error(`the second plan is ${JSON.stringify(second)}`);
  }
  log('a template kept and a service started from it');

  // A name remembered for a role, and forgotten.
  await page.getByLabel('Role', {exact: true}).fill('Reader');
  await page.getByLabel('Name', {exact: true}).fill('Sam Ortiz');
  await page.getByRole('button', {name: 'Remember them'}).click();
  await expectText(page.locator('#people'), 'Sam Ortiz', 'the name remembered');
  if (!((await json(page, base, '/api/services')).people.Reader || []).includes('Sam Ortiz')) throw new Error('Reader forgot Sam');
  await page.getByRole('button', {name: 'Forget Sam Ortiz as Reader'}).click();
  await until(() => json(page, base, '/api/services'), (v) => !(v.people.Reader || []).length, 'Sam forgotten');
  await checkPage(page, 'two services and a template');

  // The first service deleted, asked first.
  await page.locator('#plans').getByRole('button', {name: `Jan 5, ${year}`}).click();
  await page.getByRole('button', {name: 'Delete this service'}).click();
  await answer(page, `Delete ${first.title}?`, 'Delete');
  await expectText(page.locator('#plan-result'), 'Deleted', 'the service deleted');
  view = await json(page, base, '/api/services');
  if (view.services.length !== 1 || view.services[0].date !== `${year}-01-12`) {
    throw new Error(`after the delete the plans hold ${JSON.stringify(view.services.map((s) => s.date))}`);
  }
  await page.screenshot({path: path.join(workDir, 'services.png'), fullPage: true});
  log('the first service deleted');

  // The kit's times keep the year of another year.
  const times = await page.evaluate(async (y) => {
    const v = new URL(document.querySelector('script[type="module"]').src).search;
    const T = await import(new URL('kit/index.js' + v, location.href).href);
    return [T.time(`${y}-12-28T12:47:00`), T.time(new Date(new Date().getFullYear(), 0, 1, 9, 5).toISOString())];
  }, year);
  if (times[0] !== `Dec 28, ${year} 12:47` || (new Date().getMonth() > 0 && !/^Jan 1 09:05$/.test(times[1]))) {
    throw new Error(`the kit writes ${JSON.stringify(times)}`);
  }

  // The Gig Edition names it the Set list; the events edition has none.
  await post(page, base, '/api/edition', {edition: 'standard'});
  await page.reload({waitUntil: 'load'});
  await until(() => navLinks(page), (l) => l.includes('Set list'), 'the Set list in the navigation');
  await expectText(page.locator('#plans-title'), 'Shows', 'the page in show words');
  await post(page, base, '/api/edition', {edition: 'events'});
  await page.goto(new URL('changes.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await page.locator('nav[aria-label="Pages"][data-edition="events"] a').first().waitFor({state: 'attached', timeout: STEP_MS});
  const links = await navLinks(page);
  if (links.includes('Service') || links.includes('Set list')) throw new Error(`the events edition offers ${links}`);
  // The main page speaks of events, not of serving.
  await page.goto(new URL('/', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await expectText(page.locator('#cues-hint'), 'The cues an event runs', 'the Cues section in event words');
  await expectText(page.locator('#people-hint'), 'The people who work the event:', 'the People section in event words');
  await expectText(page.locator('#people-hint'), 'on the People page: a change in one doesn\'t reach the other.',
    'where the band\'s numbers live');
  await post(page, base, '/api/edition', {edition: 'church'});
  log('the page named per edition');

  // On the main page a rundown's drafts go into the cue library.
  await page.goto(new URL('/', base).href, {waitUntil: 'load', timeout: STEP_MS});
  await page.locator('#cues').getByRole('button', {name: 'Read a rundown'}).click();
  const main = page.locator('dialog.cue-dialog[open]');
  await main.getByLabel('Or paste its text').fill('Benediction\nOffering');
  await main.getByRole('button', {name: 'Read it'}).click();
  await main.getByRole('button', {name: 'Add 2 cues to the library'}).click();
  await expectText(main.locator('p.result'), 'Added 1 cue to the library; 1 already there.', 'the drafts in the library');
  const names = (await json(page, base, '/api/cues')).library.cues.map((c) => c.name).sort();
  if (JSON.stringify(names) !== '["Benediction","Offering"]') throw new Error(`the library holds ${names}`);

  // A reading that hangs is cancelled from the dialog.
  let held = null;
  await page.route('**/api/services/import', (route) => {
    if (route.request().method() !== 'POST') return route.continue();
    held = route;  // never answered
  });
  await main.getByLabel('Or paste its text').fill('Amen');
  await main.getByRole('button', {name: 'Read it'}).click();
  await expectText(main, 'Reading…', 'the reading under way');
  await main.getByRole('button', {name: 'Cancel'}).click();
  await expectText(main.locator('.cue-warn'), 'Stopped reading.', 'the reading cancelled');
  if (!(await main.getByRole('button', {name: 'Read it'}).isEnabled())) throw new Error('Read it stays off');
  await checkPage(page, 'a reading cancelled');
  if (held) await held.abort().catch(() => {});
  await page.unroute('**/api/services/import');
  log('drafts into the library, and a hanging reading cancelled');
}

// The cue library drawer of the running order: songs and groups first,
// then cues, each added after the time point chosen.
async function drawer(page, base) {
  const song = await post(page, base, '/api/cues/groups', {song: 'Amazing Grace', parts: ['verse 1', 'chorus']});
  await page.goto(new URL('services.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
  let view = await json(page, base, '/api/services');
  const plan = view.services[0];
  const point = plan.timeline[0];
  const before = (point.items || []).length;
  await visible(page.locator('#order > li').first(), 'the running order');
  await page.getByRole('button', {name: 'Cue library'}).click();
  const lib = page.locator('dialog.cue-drawer[open]');
  await expectText(lib.locator('.cue-list').first(), 'Amazing Grace', 'the song among songs and groups');
  const heads = await lib.locator('h3').allTextContents();
  if (JSON.stringify(heads) !== '["Songs and groups","Cues"]') throw new Error(`the drawer's sections are ${heads}`);
  await lib.getByLabel('Add after').selectOption(point.id);
  await checkPage(page, 'the cue library drawer on the Service page');
  await lib.getByRole('button', {name: 'Add Offering', exact: true}).click();
  await expectText(lib.locator('p.result'), 'Added Offering after', 'the cue added');
  await lib.getByRole('button', {name: 'Add Amazing Grace', exact: true}).click();
  await expectText(lib.locator('p.result'), 'Added Amazing Grace after', 'the song added');
  view = await json(page, base, '/api/services');
  const cues = (await json(page, base, '/api/cues')).library.cues;
  const named = (id) => (cues.find((c) => c.id === id) || {}).name;
  const items = view.services[0].timeline.find((p) => p.id === point.id).items.slice(before);
  const offering = cues.find((c) => c.name === 'Offering');
  if (items.length !== 3 || items[0].cue !== offering.id || items[0].group ||
      items.slice(1).some((it, i) => it.cue !== song.group.cues[i] || it.name !== named(it.cue) ||
        it.group !== song.group.id || !it.run) || items[1].run !== items[2].run) {
    throw new Error(`after the adds the time point holds ${JSON.stringify(items)}`);
  }
  await expectText(page.locator('#order'), 'Amazing Grace', 'the song in the running order');
  log('a cue and a song added from the drawer');

  // Another browser's save first: the drawer's add is refused, theirs kept.
  await post(page, base, '/api/services', Object.assign({}, view.services[0], {notes: 'Theirs again'}));
  await lib.getByRole('button', {name: 'Add Offering', exact: true}).click();
  await expectText(page.locator('#notice'), 'this service was changed on another device', 'the stale add');
  await checkPage(page, 'the stale add from the drawer');
  view = await json(page, base, '/api/services');
  const kept = view.services[0];
  if (kept.notes !== 'Theirs again' || kept.timeline.find((p) => p.id === point.id).items.length !== before + 3) {
    throw new Error(`the stale add reached the plan: ${JSON.stringify(kept)}`);
  }
  await lib.getByRole('button', {name: 'Close'}).click();
  log('a stale add from the drawer refused');
}

async function main() {
  const expectStatus = (r) => r.status() === 409 && new URL(r.url()).pathname === '/api/services';
  const expectConsole = (text) => /status of 409/.test(text);
  const expectFailed = (r) => new URL(r.url()).pathname === '/api/services/import';
  await onEngine({band: DUO, expectStatus, expectConsole, expectFailed}, async ({base, page}) => {
    await services(page, base);
    await drawer(page, base);
  });
}

run('webui_browser_services', main);
