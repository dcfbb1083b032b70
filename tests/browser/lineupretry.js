// Two screens on one night's lineup, their reads every 10 s running: the
// one at the desk renames an act and moves its set time while a phone has
// the act's sheet open with new notes typed. The phone's Save is refused,
// and its sheet shows what the desk saved beside what was typed, even once
// its own read has brought the new version; its second Save keeps the
// desk's name and time and adds the notes, where it saved its stale copy
// of the act over the desk's. Likewise the night: the phone's place against
// the desk's date, refused once with the desk's words shown, then saved on
// the version just shown, where "Save the night" was refused for ever.
// What the engine stores is read after each save; the phone's page fits 390
// px and passes axe-core with the refusal in view.
// Run by run.sh:
//   node lineupretry.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, run, onEngine, visible, expectText, until, checkPage, DUO} = require('./harness');

const ACT = 'c3c3c3c3c3';
const LINEUP = JSON.stringify({
  date: '2026-05-01',
  place: 'The Cellar',
  acts: [
    {id: 'a1a1a1a1a1', name: 'Juniper Lane', band: 'band.yaml', start: '20:00'},
    {id: ACT, name: 'Support act', start: '21:30', notes: 'own backline'},
  ],
  current: 'a1a1a1a1a1',
  log: [],
  version: 1,
});

async function stored(page) {
  return page.evaluate(async () => (await (await fetch('/api/changeover')).json()).lineup);
}

run('webui_browser_lineupretry', async () => {
  const opts = {band: DUO, args: ['--read'], files: {'lineup.json': LINEUP}, config: ['ui:', '  edition: venue'],
    // The refusals are what this test makes.
    expectStatus: (r) => r.status() === 409 && /\/api\/lineup\/(act|day)$/.test(r.url())};
  return onEngine(opts, async ({admin, browser, page}) => {
    const url = new URL('lineup.html', admin).href;
    const phone = await browser.newPage();
    await phone.setViewportSize({width: 390, height: 844});
    await phone.goto(url, {waitUntil: 'load', timeout: STEP_MS});
    await page.goto(url, {waitUntil: 'load', timeout: STEP_MS});
    const act = (p) => p.locator(`#lu-acts li[data-id="${ACT}"]`);
    await visible(act(phone), 'the act on the phone');
    await visible(act(page), 'the act at the desk');

    // The phone opens the act's sheet and types its notes.
    await act(phone).getByRole('button', {name: 'Edit: Support act'}).click();
    const sheet = phone.locator('#lu-edit');
    await phone.locator('#lu-e-notes').fill('from the phone');

    // The desk renames it and moves its set.
    await act(page).getByRole('button', {name: 'Edit: Support act'}).click();
    await page.locator('#lu-e-name').fill('Trio');
    await page.locator('#lu-e-start').fill('22:00');
    await page.locator('#lu-edit').getByRole('button', {name: 'Save', exact: true}).click();
    await expectText(page.locator('#lu-said'), 'Saved: Trio', 'the desk\'s save');

    // The phone's own read of the night comes round and shows the new name
    // behind its sheet.
    await expectText(act(phone).locator('h3'), 'Trio', 'the phone\'s read of the desk\'s save');

    await sheet.getByRole('button', {name: 'Save', exact: true}).click();
    const reason = sheet.getByRole('alert');
    await expectText(reason, 'Not saved: The lineup was changed on another screen', 'the refusal in the sheet');
    await expectText(reason.locator('li'), 'Name: Trio', 'the desk\'s name beside what was typed');
    await expectText(reason.locator('li'), 'Set time: 22:00', 'the desk\'s set time');
    const fields = await phone.evaluate(() => ({
      name: document.getElementById('lu-e-name').value,
      start: document.getElementById('lu-e-start').value,
      notes: document.getElementById('lu-e-notes').value,
    }));
    if (fields.name !== 'Trio' || fields.start !== '22:00' || fields.notes !== 'from the phone') {
      throw new Error(`the sheet after the refusal: ${JSON.stringify(fields)}`);
    }
    let now = (await stored(page)).acts.find((a) => a.id === ACT);
    if (now.notes !== 'own backline') throw new Error(`the refused save went through: ${JSON.stringify(now)}`);
    await checkPage(phone, 'the refused edit on a phone');

    await sheet.getByRole('button', {name: 'Save', exact: true}).click();
    await expectText(phone.locator('#lu-said'), 'Saved: Trio', 'the phone\'s second save');
    now = (await stored(page)).acts.find((a) => a.id === ACT);
    if (now.name !== 'Trio' || now.start !== '22:00' || now.notes !== 'from the phone') {
      throw new Error(`the act after the second save: ${JSON.stringify(now)}`);
    }

    // The night: the phone types a place, the desk saves a date.
    await phone.locator('#lu-place').fill('Upstairs');
    await page.locator('#lu-date').fill('2026-05-02');
    await page.getByRole('button', {name: 'Save the night'}).click();
    await expectText(page.locator('#lu-said'), 'The night is saved.', 'the desk\'s night');
    // The phone's read brings the desk's date; its typed place stays.
    await until(() => phone.locator('#lu-date').inputValue(), (v) => v === '2026-05-02', 'the phone\'s read of the date');
    await phone.getByRole('button', {name: 'Save the night'}).click();
    await expectText(phone.locator('#lu-said'), 'Not saved: ', 'the night\'s refusal');
    await expectText(phone.locator('#lu-said'), 'date 2026-05-02, place The Cellar', 'the desk\'s night beside it');
    if (await phone.locator('#lu-place').inputValue() !== 'Upstairs') throw new Error('the typed place went');
    await checkPage(phone, 'the refused night on a phone');
    await phone.getByRole('button', {name: 'Save the night'}).click();
    await expectText(phone.locator('#lu-said'), 'The night is saved.', 'the phone\'s night saved again');
    const night = await stored(page);
    if (night.date !== '2026-05-02' || night.place !== 'Upstairs') {
      throw new Error(`the night after the second save: ${night.date} at ${night.place}`);
    }
    await phone.close();
  });
});
