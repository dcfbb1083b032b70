// The Run of Show page in a real browser: tovanel-engine on the console
// simulator in the events edition with the Duo on stage. The events home on
// the main page leads to the page (also in the navigation's Live group) and
// its Vezu Zazor tile to the room tuner;
// today's event is planned from the built-in wedding (its setup offer
// answered Not now), a segment is renamed and saved 700 ms after the edit
// (an edit made while a save is under way goes with the next one, and a
// segment moved by its time comes back in time order);
// a second tab saves the event, and the first tab's next save is refused
// with the second tab's version put on screen. The event is kept as a
// template (the name taken: the replace question answered yes), a new
// event is started from it with the Trio on stage, and its setup put back
// on stage from bands/my-templates; the run of show is downloaded and read
// with pdftotext; a segment's details lower the music; in show mode the
// plan is read-only and the print stays; the template is renamed and
// deleted (its band file stays) and the second event deleted; today's cue
// report says nothing has run, then names the segment started. Each screen
// fits 390 px and passes axe-core, and every segment's time reads whole, AM
// or PM too, at 390 and 1440 px.
// Run by run.sh:
//   node runofshow.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {execFileSync} = require('node:child_process');
const {workDir, STEP_MS, log, run, onEngine, visible, expectText, until, checkPage, DUO, TRIO} = require('./harness');

async function json(page, base, route) {
  return (await page.request.get(new URL(route, base).href)).json();
}
async function post(page, base, route, body) {
  const res = await page.request.post(new URL(route, base).href, {data: body});
  if (!res.ok()) throw new Error(`${route}: HTTP ${res.status()} ${await res.text()}`);
  return res.json();
}
// Every segment's time reads whole, its AM or PM too, where the field cut
// it at its edge ("08:30 A"). The time's parts are drawn inside the field,
// out of reach of its scrollWidth: the field is measured against a copy
// of itself left at the width its whole time needs.
async function timesWhole(page, what) {
  const cut = await page.locator('.ros-seg-row input[type="time"]').evaluateAll((els) => els.map((e) => {
    const free = /** @type {HTMLInputElement} */ (e.cloneNode());
    free.removeAttribute('id');
    free.style.width = 'max-content';
    free.style.flex = 'none';
    e.parentNode.appendChild(free);
    const needs = free.getBoundingClientRect().width;
    free.remove();
    const has = e.getBoundingClientRect().width;
    return has + 0.5 < needs ? `${e.id} ${has} < ${needs}` : '';
  }).filter(Boolean));
  if (cut.length) throw new Error(`${what}, a segment's time is cut off: ${cut.join(', ')}`);
  log(`${what}, every segment's time reads whole`);
}
async function answerDialog(page, id, button) {
  const dlg = page.locator(`dialog#${id}[open]`);
  await visible(dlg, `the dialog ${id}`);
  await dlg.getByRole('button', {name: button, exact: true}).click();
}

async function main() {
  await onEngine({
    band: DUO,
    files: {'trio.yaml': TRIO},
    config: ['ui:', '  edition: events'],
    // The refused stale save and the template name taken are answers the page reads.
    expectStatus: (r) => r.status() === 409 && /\/api\/event(\/template\/save)?$/.test(new URL(r.url()).pathname),
    expectConsole: (t) => /status of 409/.test(t),
  }, async ({base, browser, page, stageDir}) => {
    // The events home on the main page leads to the page.
    await page.goto(new URL('index.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
    const home = page.locator('#edition-home');
    await expectText(home, 'Event to event', 'the events home');
    await expectText(page.locator('#home-title'), 'This event', 'the home\u2019s title');
    await expectText(home, 'Wiring', 'the edition\u2019s word for the Patch Bay');
    await expectText(home.locator('.home-unit', {hasText: 'Run of Show'}), 'Nothing planned', 'the Run of Show light');
    await checkPage(page, 'the events home');
    const tuner = home.locator('.home-unit', {hasText: 'Vezu Zazor'}).getByRole('link', {name: 'Vezu Zazor'});
    if ((await tuner.getAttribute('href')) !== 'room.html') throw new Error('the Vezu Zazor tile leads nowhere');
    const inNav = page.locator('nav .nav-group').filter({has: page.locator('.nav-head', {hasText: /^Live$/})}).locator('a', {hasText: /^Run of Show$/});
    if ((await inNav.count()) !== 1) throw new Error('no Run of Show in the Live group');
    await home.getByRole('link', {name: 'Run of Show'}).click();
    await page.waitForURL(/runofshow\.html$/, {timeout: STEP_MS});
    if ((await page.title()) !== 'Run of Show · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);

    // The shared page logic, as a table.
    const got = await page.evaluate(async () => {
      const m = await import('./events/evcore.js');
      const segs = [{id: 's1', time: '18:00'}, {id: 's2', time: '18:30'}, {id: 's3', time: '19:00'}, {id: 's4', time: '20:00'}];
      const at = m.evMinutes('18:40');
      return {
        minutes: [m.evMinutes('00:00'), m.evMinutes('23:59'), m.evMinutes('24:00'), m.evMinutes('7:05')],
        twelve: [m.ev12('18:45'), m.ev12('00:05'), m.ev12('12:00'), m.ev12('soon')],
        wait: [m.evIn('18:40', at), m.evIn('18:45', at), m.evIn('20:00', at), m.evIn('20:40', at)],
        states: segs.map((_, i) => m.evSegmentState(segs, i, ['s1'], at)),
        actions: [m.evActionText({kind: 'mics-close'}), m.evActionText({kind: 'mics-open', target: 'Couple'}),
          m.evActionText({kind: 'music-down'})],
        info: m.evSegmentInfo({who: 'The couple', cue: 'Canon in D', notes: 'Slowly'}),
        lines: [m.evTemplateLine({segments: [{time: '16:00'}], setup_name: 'Duo'}), m.evTemplateLine({segments: []})],
      };
    });
    const want = {
      minutes: [0, 1439, null, null],
      twelve: ['6:45 PM', '12:05 AM', '12:00 PM', 'soon'],
      wait: ['now', 'in 5 min', 'in 1 h 20 min', 'in 2 h'],
      states: ['done', 'now', 'next', 'later'],
      actions: ['Close every mic', 'Open mics: Couple', 'Music down'],
      info: 'On: The couple · Music: Canon in D · Slowly',
      lines: ['1 segment from 4:00 PM · Setup: Duo', 'No segments yet'],
    };
    if (JSON.stringify(got) !== JSON.stringify(want)) throw new Error(`the shared page logic: ${JSON.stringify(got)}`);

    // Today's event from the built-in wedding; its setup isn't wanted now.
    const planCard = page.locator('#ros-plan');
    await expectText(planCard, 'Plan the event', 'the empty page');
    await checkPage(page, 'the Run of Show page, nothing planned');
    await planCard.getByLabel(/^Wedding/).check();
    await planCard.getByRole('button', {name: 'Plan it'}).click();
    await answerDialog(page, 'ros-use', 'Not now');
    await expectText(page.locator('#ros-result'), ': planned', 'the event planned');
    let view = await json(page, base, '/api/event');
    const today = view.today;
    const planned = view.view.events[0];
    if (planned.date !== today || planned.template !== 'wedding') throw new Error(`planned ${JSON.stringify(planned)}`);
    // The head card names the first segment still to come by the clock, or
    // says the last has begun: what it says moves with the time of day, so
    // it is checked against the plan at the page's minute (or the next one,
    // should the minute turn while it draws).
    const said = (at) => {
      const coming = planned.segments.find((s) => {
        const [h, m] = s.time.split(':').map(Number);
        return h * 60 + m > at;
      });
      return coming ? `Next: ${coming.name} at ` : 'That\u2019s the last segment.';
    };
    const minute = await page.evaluate(() => {
      const d = new Date();
      return d.getHours() * 60 + d.getMinutes();
    });
    await until(() => page.locator('#ros-head').innerText(), (t) => t.includes(said(minute)) || t.includes(said(minute + 1)),
      'the head card of today');
    log(`planned ${planned.id} with ${planned.segments.length} segments`);

    // A segment renamed: saved by itself shortly after.
    const seg = page.locator('#ros-seg-name-0');
    await seg.fill('Guests arrive');
    await page.locator('#ros-title').click();
    view = await until(() => json(page, base, '/api/event'),
      (v) => v.view.events[0].segments[0].name === 'Guests arrive', 'the renamed segment saved');
    // An edit while that save is still under way goes with the next save, on
    // the revision the first one got: the first save is held on its way, a
    // second segment renamed and written (the print writes pending edits
    // first), then both let through.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/event', async (route) => {
      if (route.request().method() === 'POST') await held;
      await route.continue();
    });
    const first = page.waitForRequest((r) => r.method() === 'POST' && new URL(r.url()).pathname === '/api/event');
    await seg.fill('Guests arrive early');
    await first;
    await page.locator('#ros-seg-name-1').fill('Processional in');
    await page.getByRole('button', {name: 'Print the run of show'}).click();
    release();
    await visible(page.locator('dialog#ros-print-dlg[open]'), 'the print dialog after both saves');
    await page.locator('#ros-print-cancel').click();
    await page.unroute('**/api/event');
    view = await json(page, base, '/api/event');
    const names = view.view.events[0].segments.slice(0, 2).map((s) => s.name);
    if (names.join('|') !== 'Guests arrive early|Processional in') throw new Error(`the store holds ${JSON.stringify(names)}`);
    if (await page.locator('#notice').isVisible()) throw new Error(`a notice: ${await page.locator('#notice').textContent()}`);
    // A segment moved later by its time comes back in time order, and the
    // rows follow it: the next edit reaches the segment it was typed into.
    const count = view.view.events[0].segments.length;
    await page.locator('#ros-seg-time-0').fill('23:30');
    await page.locator('#ros-title').click();
    await until(() => page.locator(`#ros-seg-name-${count - 1}`).inputValue(), (v) => v === 'Guests arrive early',
      'the moved segment drawn last');
    await page.locator('#ros-seg-name-0').fill('Processional');
    await page.locator('#ros-title').click();
    view = await until(() => json(page, base, '/api/event'), (v) => v.view.events[0].segments[0].name === 'Processional',
      'the edit after the move saved');
    const last = view.view.events[0].segments[count - 1];
    if (last.name !== 'Guests arrive early' || last.time !== '23:30') throw new Error(`last ${JSON.stringify(last)}`);
    const rev = view.view.events[0].rev;
    await checkPage(page, 'a planned event');
    await page.setViewportSize({width: 390, height: 844});
    await timesWhole(page, 'at 390 px');
    await page.screenshot({path: path.join(workDir, 'runofshow.png'), fullPage: true});
    await page.setViewportSize({width: 1440, height: 900});
    await timesWhole(page, 'at 1440 px');

    // A second tab saves the event; the first tab's save is refused with
    // theirs. The first tab is being edited meanwhile, so no read of its
    // own brings theirs first.
    await page.locator('#ros-field-notes').focus();
    const second = await browser.newPage();
    await second.goto(new URL('runofshow.html', base).href, {waitUntil: 'load', timeout: STEP_MS});
    await second.locator('#ros-field-title').fill('Smith / Jones wedding');
    await until(() => json(page, base, '/api/event'), (v) => v.view.events[0].rev === rev + 1, 'the second tab saved');
    await second.close();
    await page.locator('#ros-field-notes').fill('Lost edit');
    await expectText(page.locator('#notice'), 'It was changed on another device: here it is as it is now', 'the stale save');
    await until(() => page.locator('#ros-field-title').inputValue(), (t) => t === 'Smith / Jones wedding',
      'their title on screen');
    view = await json(page, base, '/api/event');
    if (view.view.events[0].notes === 'Lost edit' || view.view.events[0].title !== 'Smith / Jones wedding') {
      throw new Error(`the stale save reached the store: ${JSON.stringify(view.view.events[0])}`);
    }
    log('a stale save refused and the other tab\u2019s event shown');

    // Kept as a template, twice: the second time the name is taken.
    for (const replace of [false, true]) {
      await page.getByRole('button', {name: 'Save as template'}).click();
      const ask = page.locator('dialog#ros-keep-ask[open]');
      await ask.getByLabel('Template name').fill('Smith wedding');
      await ask.getByRole('button', {name: 'Save', exact: true}).click();
      if (replace) await answerDialog(page, 'ros-replace', 'Replace');
      await expectText(page.locator('#ros-result'), 'Saved: Smith wedding. Start from it with New event', 'the template saved');
    }
    view = await json(page, base, '/api/event');
    const own = view.view.templates.filter((t) => t.own);
    if (own.length !== 1 || own[0].id !== 'my-smith-wedding' || own[0].setup_name !== 'Duo') {
      throw new Error(`own templates ${JSON.stringify(own)}`);
    }
    await expectText(page.locator('#ros-own'), 'Setup: Duo', 'Your templates');

    // Another band on stage; an event tomorrow from the template puts its setup back.
    await post(page, base, '/api/stage/band', {file: path.join(stageDir, 'trio.yaml')});
    await page.reload({waitUntil: 'load'});
    await page.getByRole('button', {name: 'New event'}).click();
    const dlg = page.locator('dialog#ros-new-dlg[open]');
    await dlg.getByLabel(/^Smith wedding/).check();
    const next = new Date(`${today}T12:00:00`);
    next.setDate(next.getDate() + 1);
    const tomorrow = `${next.getFullYear()}-${String(next.getMonth() + 1).padStart(2, '0')}-${String(next.getDate()).padStart(2, '0')}`;
    await dlg.getByLabel('Date').fill(tomorrow);
    await dlg.getByRole('button', {name: 'Plan it'}).click();
    await answerDialog(page, 'ros-use', 'Use it');
    await expectText(page.locator('#ros-result'), 'Duo is on stage: next, plug in on the Patch Bay', 'the setup on stage');
    const file = path.join(stageDir, 'bands', 'my-templates', `my-smith-wedding-${tomorrow}.yaml`);
    if (!fs.existsSync(file)) throw new Error(`no ${file}`);
    view = await json(page, base, '/api/event');
    if (view.setup !== 'Duo') throw new Error(`on stage: ${view.setup}`);
    await expectText(page.locator('#ros-head'), 'Coming up', 'tomorrow\u2019s head card');
    await checkPage(page, 'an event from an own template');

    // Today's event printed.
    await page.locator('#ros-event').selectOption(planned.id);
    await page.getByRole('button', {name: 'Print the run of show'}).click();
    await page.locator('#ros-paper').selectOption('a4');
    const [download] = await Promise.all([
      page.waitForEvent('download', {timeout: STEP_MS}),
      page.getByRole('button', {name: 'Download PDF'}).click(),
    ]);
    const name = download.suggestedFilename();
    if (name !== 'Smith - Jones wedding run of show.pdf') throw new Error(`download named ${JSON.stringify(name)}`);
    const pdf = path.join(workDir, 'runofshow.pdf');
    await download.saveAs(pdf);
    const info = execFileSync('pdfinfo', [pdf], {encoding: 'utf8'});
    if (!/\(A4\)/m.test(info)) throw new Error(`not A4:\n${info}`);
    const text = execFileSync('pdftotext', [pdf, '-'], {encoding: 'utf8'}).replace(/\s+/g, ' ');
    for (const want of ['Smith / Jones wedding', 'Guests arrive early', 'Duo']) {
      if (!text.includes(want)) throw new Error(`the sheet lacks ${want}:\n${text}`);
    }
    await expectText(page.locator('#ros-result'), 'Downloaded the run of show', 'the download said');
    await checkPage(page, 'after the print');
    // A segment's details: who is on and the music lowered when it comes.
    await page.getByRole('button', {name: 'Details of Processional'}).click();
    const details = page.locator('dialog#ros-details[open]');
    await details.getByLabel('Who\u2019s on').fill('The bridal party');
    await details.getByLabel('Lower the music').check();
    await checkPage(page, 'a segment\u2019s details');
    await details.getByRole('button', {name: 'Done'}).click();
    await expectText(page.locator('#ros-segs > li').first(), 'Music down', 'the action\u2019s badge');
    await expectText(page.locator('#ros-segs > li').first(), 'On: The bridal party', 'the line under the segment');
    view = await until(() => json(page, base, '/api/event'),
      (v) => v.view.events.find((e) => e.id === planned.id).segments[0].who === 'The bridal party', 'the details saved');
    const kinds = view.view.events.find((e) => e.id === planned.id).segments[0].actions.map((a) => a.kind);
    if (!kinds.includes('music-down')) throw new Error(`the actions ${JSON.stringify(kinds)}`);

    // Show mode: the plan read-only, the print still there.
    await post(page, base, '/api/show', {on: true});
    await page.reload({waitUntil: 'load'});
    await visible(page.locator('#ros-locked'), 'the rack-locked banner');
    await expectText(page.locator('#ros-locked'), 'The run of show is read-only until it\'s unlocked. Go still works.',
      'the banner\u2019s words');
    for (const id of ['#ros-field-title', '#ros-seg-name-0', '#ros-add-seg', '#ros-delete', '#ros-new', '#ros-keep']) {
      if (!(await page.locator(id).isDisabled())) throw new Error(`${id} is not disabled in show mode`);
    }
    if (await page.locator('#ros-print').isDisabled()) throw new Error('the print is disabled in show mode');
    await checkPage(page, 'the run of show in show mode');
    await post(page, base, '/api/show', {on: false});

    // The template renamed and deleted, and tomorrow's event deleted.
    await page.reload({waitUntil: 'load'});
    await page.getByRole('button', {name: 'Rename Smith wedding'}).click();
    await page.locator('dialog#ros-rename[open]').getByLabel('New name').fill('Smith and Jones');
    await page.locator('dialog#ros-rename[open]').getByRole('button', {name: 'Rename', exact: true}).click();
    await expectText(page.locator('#ros-result'), 'Renamed: Smith and Jones', 'the rename');
    await page.getByRole('button', {name: 'Delete Smith and Jones'}).click();
    await answerDialog(page, 'ros-drop', 'Delete');
    await expectText(page.locator('#ros-result'), 'Deleted: Smith and Jones', 'the template deleted');
    if (!fs.existsSync(file)) throw new Error('the template\u2019s band file went with it');
    await page.locator('#ros-event').selectOption(`${tomorrow}`);
    await page.getByRole('button', {name: 'Delete this event'}).click();
    await answerDialog(page, 'ros-delete-ask', 'Delete');
    view = await until(() => json(page, base, '/api/event'), (v) => v.view.events.length === 1, 'tomorrow\u2019s event deleted');
    if (view.view.templates.some((t) => t.own)) throw new Error('an own template is left');

    // The cue report of today's event: empty, then the segment started.
    await expectText(page.locator('#ros-report-counts'), 'Nothing has run yet.', 'the empty cue report');
    const today2 = view.view.events[0];
    const started = today2.segments[0];
    await post(page, base, '/api/event/go', {event_id: today2.id, segment_id: started.id, rev: today2.rev});
    await page.reload({waitUntil: 'load'});
    await expectText(page.locator('#ros-report-counts'), '1 cue: ', 'the cue report');
    await expectText(page.locator('#ros-report-rows li').first(), `${started.name} · planned `,
      'the started segment in the report');
    const report = await json(page, base, `/api/event/log?event=${encodeURIComponent(today2.id)}`);
    const r = report.report;
    if (r.rows.length !== 1 || r.rows[0].name !== started.name || r.anchors !== 1 ||
        !(await page.locator('#ros-report-counts').textContent()).endsWith(`${r.on_time} on time, ${r.late} late, ${r.early} early`)) {
      throw new Error(`the cue report holds ${JSON.stringify(report)}`);
    }
    await checkPage(page, 'the cue report');
    log('the cue report of the day');

    // Names typed in stay text.
    if (await page.locator('#main b').count()) throw new Error('a name became HTML');
  });
}

run('webui_browser_runofshow', main);
