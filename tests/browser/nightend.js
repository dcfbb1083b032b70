// Links and codes made in the night's last hour, in a real browser on a
// phone's screen: tovanel-engine on the console simulator lives at 3:52 AM
// (the test clock, TOVANEL_TEST_NOW), eight minutes before the night ends.
// A volunteer's hand-off, the stage manager's Go link, the theater's stage
// manager link and a phone's code for tonight (claimed at the cloud mock's
// page, as a phone scans it) are each made then, and each runs to the next
// night's end, 12 hours on, as a pairing code does: its page says the time
// it stops (never 4:00 AM, never "tonight"), on a 390 px screen, each of
// the engine's pages passing axe-core. Run by run.sh:
//   node nightend.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const {log, run, liveAt, onEngine, expectText, checkPage, post, until, freeTcpPort, startCloudMock, stopProcess,
  launchBrowser, TRIO} = require('./harness');

const KEY = 'k-browser-nightend';

const HOUR = 3600_000;

// The time as the pages write it ("3:52 PM"), in this machine's zone, which
// the engine and the browser share.
function hourMinute(iso) {
  const d = new Date(iso);
  const h = d.getHours() % 12 || 12;
  return `${h}:${String(d.getMinutes()).padStart(2, '0')} ${d.getHours() < 12 ? 'AM' : 'PM'}`;
}

// Made a few seconds after 3:52 on the engine's clock: 12 hours on, not 4:00.
function twelveHoursOn(what, made, end) {
  const at = new Date(end).getTime();
  if (at < made.getTime() + 12 * HOUR || at > made.getTime() + 12 * HOUR + 5 * 60_000) {
    throw new Error(`${what} made at ${made.toISOString()} ends at ${end}, not 12 hours on`);
  }
}

run('webui_browser_nightend', async () => {
  const made = liveAt(3, 52);
  const port = await freeTcpPort();
  // Phones open the mock under a name of its own (mapped to loopback in
  // their browser).
  const mock = `http://phones.test:${port}`;
  const service = startCloudMock(port, KEY, 'webui_browser_nightend.cloudmock.log', ['-public', mock]);
  try {
    await service.ready;
    const opts = {stage: true, band: TRIO, args: ['--read'],
      config: ['cloud:', `  url: ws://127.0.0.1:${port}/connect`, `  key: ${KEY}`]};
    return await onEngine(opts, async ({admin, base, page}) => nightsEnd(made, mock, admin, base, page));
  } finally {
    await stopProcess(service);
    fs.rmSync(service.dir, {recursive: true, force: true});
  }
});

async function nightsEnd(made, mock, admin, base, page) {
  // Each kind of link: how it is made (its record in the answer), the
  // phone's page and the sentence there that says when it stops.
  const stops = (t) => `This link can only GO and go Back. It stops working at ${t}.`;
  const kinds = [
    {what: "a volunteer's hand-off",
      make: async () => (await post(admin, 'api/handoff', {volunteer: 'Val', main: true, main_start: 0})).link,
      page: (l) => `h/${l.token}`, line: '.ho-line', says: (t) => `This link works until ${t}.`},
    {what: "the stage manager's Go link",
      make: async () => (await post(admin, 'api/golive/handoff', {name: 'Sam'})).handoff,
      page: (l) => l.path.slice(1), line: '#sm-limits', says: stops},
    {what: "the theater's stage manager link",
      make: async () => (await post(admin, 'api/theater/handoff', {name: 'Jo'})).handoff,
      page: (l) => l.path.slice(1), line: '#sm-limits', says: stops},
  ];
  await page.setViewportSize({width: 390, height: 844});
  for (const k of kinds) {
    const link = await k.make();
    twelveHoursOn(k.what, made, link.expires);
    await page.goto(new URL(k.page(link), base).href, {waitUntil: 'load'});
    await expectText(page.locator(k.line), k.says(hourMinute(link.expires)), `${k.what}'s page`);
    await checkPage(page, `${k.what}'s page`);
    log(`${k.what} made at 3:52 AM works until ${hourMinute(link.expires)}`);
  }

  // A phone's code for tonight, scanned at once: the claim page says when
  // the phone stops working.
  await until(() => fetch(new URL('api/pair', admin)).then((res) => res.json(), () => ({})),
    (v) => v.cloud && v.cloud.connected === true, 'the engine linked to the cloud mock');
  const code = (await post(admin, 'api/pair', {role: 'readonly'})).code;
  twelveHoursOn("a phone's code for tonight", made, code.until);
  const phone = await launchBrowser({hostName: 'phones.test'});
  try {
    await phone.page.setViewportSize({width: 390, height: 844});
    await phone.page.goto(code.url, {waitUntil: 'load'});
    await expectText(phone.page.locator('main p'), `Until ${hourMinute(code.until)}.`, 'the code\'s claim page');
  } finally {
    await phone.close();
  }
  log(`a phone's code for tonight made at 3:52 AM runs until ${hourMinute(code.until)}`);
}
