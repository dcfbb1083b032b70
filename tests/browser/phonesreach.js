// How phones reach the engine, in a real browser, inside a network
// namespace of the test's own: a private address (10.77.0.2) on an
// interface of its own stands for the venue's Wi-Fi, so the phone-only
// listener has an address phones could open and nothing leaves the
// machine. The engine starts with its phone-only listener waiting at the
// gate (no mark file yet). The Phones page, from the navigation, shows
// "Phones from anywhere" with its badge and fits 390 px with nothing for
// axe-core; a show handed off has no address phones can open, so the link
// dialog offers "Let phones on this Wi-Fi open it"; its button starts the
// listener, the toast says so and the dialog shows the link on the
// listener. A page on a phone's screen opens that link there, while the
// listener answers 404 for /api/settings. Settings → the cloud service
// shows the same box. Run by run.sh:
//   node phonesreach.js ENGINE TESTSERVER WORKDIR

'use strict';

const {spawnSync} = require('node:child_process');

const PRIVATE = '10.77.0.2';

// Once, outside: the same script again inside a fresh network namespace
// with loopback and the private address up. 77 (skipped) when this machine
// allows no namespace.
if (!process.env.TOVANEL_IN_NETNS) {
  const setup = [
    'ip link set lo up',
    // A dummy interface where the kernel has one, else an empty bridge: both
    // are up with nothing behind them.
    '{ ip link add tv0 type dummy 2>/dev/null || ip link add tv0 type bridge; }',
    `ip addr add ${PRIVATE}/24 dev tv0`,
    'ip link set tv0 up',
    'exec "$@"',
  ].join(' && ');
  const root = typeof process.getuid === 'function' && process.getuid() === 0;
  const probe = spawnSync('unshare', [...(root ? [] : ['--map-root-user']), '--net', 'true']);
  if (probe.status !== 0) {
    console.log('webui_browser_phonesreach: skipped: no network namespace can be made here');
    process.exit(77);
  }
  const inside = spawnSync('unshare', [...(root ? [] : ['--map-root-user']), '--net', 'sh', '-c', setup, 'sh',
    process.execPath, ...process.argv.slice(1)], {stdio: 'inherit', env: {...process.env, TOVANEL_IN_NETNS: '1'}});
  process.exit(inside.status === null ? 1 : inside.status);
}

const {log, run, onEngine, visible, expectText, checkPage, freeTcpPort, TRIO, navLink} = require('./harness');

async function handOff(page, base) {
  await page.goto(new URL('changes.html', base).href, {waitUntil: 'load'});
  await (await navLink(page, 'Phones')).click();
  await page.waitForURL(/phones\.html$/);
  const reach = page.locator('#pr-reach');
  await expectText(reach.locator('h2'), 'Phones from anywhere', 'the reach box');
  await expectText(reach.locator('.badge'), 'Warning', 'its badge');
  await expectText(reach, 'Not registered yet', 'its summary');
  await expectText(reach, "Phones can't reach this computer yet. Register this mixer with tovanel.app", 'its message');
  await visible(reach.getByRole('button', {name: 'Open Settings → tovanel.app'}), 'the settings button');
  await checkPage(page, 'the Phones page with the reach box');

  await page.getByRole('button', {name: 'Hand off…'}).click();
  const dlg = page.locator('#pl-dialog');
  await visible(dlg.getByLabel('Their name'), 'the hand-off dialog');
  await dlg.getByLabel('Their name').fill('Ana Lee');
  await dlg.locator('fieldset').nth(1).getByRole('checkbox').nth(0).check();
  await dlg.getByRole('button', {name: 'Hand off', exact: true}).click();
  await expectText(dlg.locator('h3'), 'Let phones on this Wi-Fi open it', 'the prompt');
  await expectText(dlg, 'click Allow (Allow access, on Windows)', 'its explanation');
  await checkPage(page, 'the prompt');
  await dlg.getByRole('button', {name: 'Allow phones on this Wi-Fi'}).click();
  await expectText(page.locator('#pl-status'), 'Phones on this Wi-Fi can open their links now', 'the toast');
  await visible(dlg.locator('img.pl-qr'), 'the QR code on the listener');
  const address = (await page.locator('#pl-address').textContent()).trim();
  if (!address.startsWith(`http://${PRIVATE}:`) || !address.includes('/h/')) {
    throw new Error(`the link's address is ${address}`);
  }
  log(`the listener is up; the link is ${address}`);
  return address;
}

async function onAPhone(browser, address) {
  const phone = await browser.newPage();
  try {
    await phone.setViewportSize({width: 390, height: 844});
    await phone.goto(address, {waitUntil: 'load'});
    await expectText(phone.locator('#ho'), "Hi Ana: you're on sound", 'the phone page on the listener');
    await checkPage(phone, 'the link page on the listener');
    const settings = await phone.evaluate(async () => {
      const res = await fetch('/api/settings');
      return {status: res.status, body: await res.text()};
    });
    if (settings.status !== 404 || settings.body !== '404 page not found\n') {
      throw new Error(`/api/settings on the listener: ${JSON.stringify(settings)}`);
    }
  } finally {
    await phone.close();
  }
  log('a phone opened the link on the listener; /api/settings is not there');
}

// With the phones' listener up, links go out there: the reach box no
// longer says phones can't reach this computer.
async function reachWithListener(page, base) {
  await page.goto(new URL('phones.html', base).href, {waitUntil: 'load'});
  const reach = page.locator('#pr-reach');
  await expectText(reach, 'Phones on this network can open links, but not from anywhere.', 'the reach box with the listener');
  if (await reach.getByText("Phones can't reach this computer yet").count()) throw new Error('the reach box still says phones can\'t reach it');
  if (await reach.locator('.badge.bad').count()) throw new Error('the reach box still warns');
  log('with the listener up, the reach box says phones on this network can open links');
}

async function settingsBox(page, base) {
  await page.goto(new URL('settings.html#cloud', base).href, {waitUntil: 'load'});
  const box = page.locator('#cloud-reach');
  await expectText(box.locator('h3'), 'Phones from anywhere', 'the cloud section\'s box');
  await expectText(box, 'Not registered yet', 'its summary');
  if (await box.getByText('For the venue\'s IT: ').count()) throw new Error('the IT note in the settings');
  await checkPage(page, 'Settings with the reach box');
  log('the cloud settings show the box');
}

// The Phones page reads its blocks' views every few seconds: one such read
// can still be on its way when the test leaves the page, and the browser
// cuts it, losing nothing.
const PHONES_READS = ['/api/handoff', '/api/groups', '/api/stage/rooms', '/api/phone-links', '/api/pair'];
const cutRead = (r) => r.method() === 'GET' && r.failure()?.errorText === 'net::ERR_ABORTED' &&
  PHONES_READS.includes(new URL(r.url()).pathname);

run('webui_browser_phonesreach', async () => {
  const port = await freeTcpPort();
  await onEngine({
    band: TRIO,
    args: ['--read'],
    config: ['phones:', '  local: true', `  listen: 0.0.0.0:${port}`],
    expectFailed: cutRead,
  }, async ({base, browser, page}) => {
    const address = await handOff(page, base);
    await onAPhone(browser, address);
    await reachWithListener(page, base);
    await settingsBox(page, base);
  });
});
