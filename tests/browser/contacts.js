// The people who serve, on the main page in a real browser: the engine on
// the console simulator with the Trio band, linked to `tovanel-engine
// cloudmock` on loopback, whose relay gives phones a base under a name of
// its own (phones.test: the links are read, never opened). From the
// navigation's main page: a person added with their number and a photo
// picked from a file, their one-time phone code made for now and texted to
// the outbox; the result shows the QR code and the link, and says the text
// went to the outbox because texting isn't live yet. Details saved from
// another browser while the dialog is open refuse this one's save, and
// Reload opens them. Each screen fits
// 390 px and passes axe-core. Run by run.sh:
//   node contacts.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, log, run, onEngine, freeTcpPort, stopProcess, visible, expectText, waitFor, until, checkPage, TRIO,
  liveAtNoon, startCloudMock, navLink} = require('./harness');

const KEY = 'k-browser-contacts';
// A one-pixel PNG: the edit dialog makes it a 256-pixel square JPEG.
const PICTURE = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

run('webui_browser_contacts', async () => {
  // The engines live at noon, so the night a code runs to is the same
  // whatever hour the test runs at.
  liveAtNoon();
  const port = await freeTcpPort();
  const service = startCloudMock(port, KEY, 'contacts.cloudmock.log', ['-public', `http://phones.test:${port}`]);
  try {
    await service.ready;
    // The save over another browser's details is refused: its 409 is the point.
    const opts = {band: TRIO, args: ['--read'],
      expectStatus: (r) => r.status() === 409 && new URL(r.url()).pathname === '/api/services/contacts',
      expectConsole: (text) => /status of 409/.test(text),
      config: ['cloud:', `  url: ws://127.0.0.1:${port}/connect`, `  key: ${KEY}`]};
    return await onEngine(opts, async ({base, page}) => {
      await until(() => fetch(new URL('/api/services/contacts', base)).then((r) => r.json(), () => ({})),
        (v) => v.phones_online === true, 'phones reaching the engine through the cloud mock');
      await page.goto(new URL('changes.html', base).href, {waitUntil: 'load'});
      await (await navLink(page, 'Home')).click();
      await page.waitForURL(/index\.html$/);
      const people = page.locator('#people');
      await expectText(people, 'No one yet.', 'the People section');
      await checkPage(page, 'the People section');

      await people.getByLabel('Name').fill('Nora Lee');
      await people.getByRole('button', {name: 'Add a person'}).click();
      const edit = page.locator('dialog.ct-dialog');
      await expectText(edit.locator('h2'), 'Nora Lee', 'the edit dialog');
      await checkPage(page, 'the edit dialog');
      await edit.locator('input[type=file]').setInputFiles({name: 'nora.png', mimeType: 'image/png', buffer: PICTURE});
      await visible(edit.getByRole('button', {name: 'Change the photo'}), 'the photo kept');
      await visible(edit.getByRole('button', {name: 'Take the photo off'}), 'the photo kept');
      await edit.getByLabel('Mobile number').fill('541 555 0123');
      await edit.getByLabel('Email').fill('nora@example.org');
      await edit.getByRole('button', {name: 'Save'}).click();
      await expectText(page.locator('.toasts'), "Nora Lee's details saved", 'the save said');
      await expectText(people, '(541) 555-0123 · nora@example.org', 'the number and email listed');
      await waitFor(page, () => {
        const img = document.querySelector('#people img.ct-avatar');
        return img && img.complete && img.naturalWidth === 256 && img.naturalHeight === 256;
      }, null, 'the photo as a 256-pixel square');
      await checkPage(page, 'the person listed');
      log('Nora Lee added with a number, an email and a photo');

      await people.getByRole('button', {name: 'Details for Nora Lee'}).click();
      const details = page.locator('dialog.ct-dialog');
      await expectText(details.locator('h2'), 'Nora Lee', 'the details dialog');
      const theirs = await page.evaluate(async () => {
        const read = await (await fetch('/api/services/contacts')).json();
        const res = await fetch('/api/services/contacts', {method: 'POST', headers: {'Content-Type': 'application/json'},
          body: JSON.stringify({name: 'Nora Lee', phone: '541 555 0123', email: 'nora.lee@example.org',
            version: read.contacts['nora lee'].version})});
        return res.status;
      });
      if (theirs !== 200) throw new Error(`the other browser's save answered ${theirs}`);
      await details.getByLabel('Email').fill('lee@example.org');
      await details.getByRole('button', {name: 'Save'}).click();
      await expectText(page.locator('#notice'),
        'someone else changed these contact details since you opened them: reload to see theirs', 'the stale save');
      await checkPage(page, 'the stale save');
      await page.locator('#notice').getByRole('button', {name: 'Reload'}).click();
      const reread = page.locator('dialog.ct-dialog');
      await expectText(reread.locator('h2'), 'Nora Lee', 'the details read again');
      await waitFor(page, () => {
        const email = [...document.querySelectorAll('dialog.ct-dialog input')].find((i) => i.type === 'email');
        return email && email.value === 'nora.lee@example.org';
      }, null, 'their email after Reload');
      await reread.getByRole('button', {name: 'Close', exact: true}).first().click();
      log('a stale save of the details refused and theirs read again');

      await people.getByRole('button', {name: 'QR code for Nora Lee'}).click();
      const qr = page.locator('dialog.ct-dialog');
      await expectText(qr.locator('h2'), 'QR code for Nora Lee', 'the QR dialog');
      if (!(await qr.getByRole('radio', {name: /Read-only/}).isChecked())) throw new Error('read-only is not preselected');
      if (!(await qr.getByRole('radio', {name: /Band member/}).isDisabled())) throw new Error('a band phone offered without a mix');
      await expectText(qr, 'Nora Lee has no monitor mix of their own yet', 'why there is no band phone');
      await expectText(qr, "Texting isn't live yet", 'the texting words');
      await checkPage(page, 'the QR dialog');
      await qr.getByRole('radio', {name: /Volunteer/}).check();
      await qr.getByLabel('Also text it to (541) 555-0123').check();
      await qr.getByRole('button', {name: 'Make the QR code'}).click();

      const result = page.locator('dialog.ct-dialog');
      await expectText(result.locator('h2'), 'Scan to connect: Nora Lee', 'the result');
      await waitFor(page, () => {
        const img = document.querySelector('dialog.ct-dialog img.ct-qr');
        return img && img.complete && img.naturalWidth > 200;
      }, null, 'the QR image loaded');
      const link = await result.getByLabel('Their link').inputValue();
      if (!new RegExp(`^http://phones\\.test:${port}/p/\\S+$`).test(link)) throw new Error(`the link is ${link}`);
      await expectText(result, 'Volunteer. Scan with their phone', 'what the code does');
      await expectText(result.locator('.warn'), "Texting isn't live yet: a text goes to Tovanel's outbox, not to their phone.",
        'the outbox warning');
      await checkPage(page, 'the result');
      await page.screenshot({path: path.join(workDir, 'contacts-result.png'), fullPage: true});

      const {messages} = await (await fetch(new URL('/api/stage/outbox', base))).json();
      const text = messages[0] || {};
      if (text.to !== '+15415550123' || !text.body.startsWith('Tovanel: hi Nora, here\'s your link to volunteer.') ||
        !text.body.endsWith(link)) {
        throw new Error(`the outbox holds ${JSON.stringify(text)}`);
      }
      log(`code made and texted to the outbox: ${link}`);
    });
  } finally {
    const end = await stopProcess(service);
    fs.rmSync(service.dir, {recursive: true, force: true});
    if (end && end.code !== 0 && end.sig !== 'SIGTERM') log(`the cloud mock ended with code ${end.code}`);
  }
});
