// The Phones page (phones.html) and the cheat sheet (sheet.html) in a real
// browser: starts tovanel-engine on the console simulator with the Trio
// band, reached under a name phones could open (tovanel.test, mapped to
// loopback in the browser). From the navigation: Hand off with two
// channels, the rack locked and the link's QR image loaded; a page on a
// phone's screen opens the address and taps Louder; Take back, then Undo
// all puts the main fader back. The link's cheat sheet shows its tips, an
// unknown token's says "No cheat sheet". Each screen fits 390 px and passes
// axe-core. Run by run.sh:
//   node phones.js ENGINE TESTSERVER WORKDIR

'use strict';

const path = require('node:path');
const {workDir, log, run, onEngine, visible, expectText, waitFor, checkPage, post, TRIO} = require('./harness');

const HOST = 'tovanel.test';

async function getJSON(admin, route) {
  const res = await fetch(new URL(route, admin));
  return res.json();
}

async function handOff(page, base, admin) {
  await post(admin, '/api/stage/apply', {path: '/main/1', reason: 'browser test: mains at 0 dB',
    changes: [{path: '/main/1/fdr', value: 0}]});
  await page.goto(new URL('changes.html', base).href, {waitUntil: 'load'});
  await page.locator('nav[aria-label="Pages"]').getByRole('link', {name: 'Phones'}).click();
  await page.waitForURL(/phones\.html$/);
  if ((await page.title()) !== 'Phones · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
  await expectText(page.locator('main'), 'Give a friend at FOH a few big buttons on their phone.', 'the hand-off block');
  await checkPage(page, 'the Phones page');

  await page.getByRole('button', {name: 'Hand off…'}).click();
  const dlg = page.locator('#pl-dialog');
  await visible(dlg.getByLabel('Their name'), 'the hand-off dialog');
  const boxes = dlg.locator('fieldset').nth(1).getByRole('checkbox');
  if ((await boxes.count()) < 2) throw new Error(`only ${await boxes.count()} channels offered`);
  for (let i = 0; i < await boxes.count(); i++) {
    if (await boxes.nth(i).isChecked()) throw new Error('a channel box starts checked');
  }
  await checkPage(page, 'the hand-off dialog');
  await dlg.getByLabel('Their name').fill('Ana Lee');
  await boxes.nth(0).check();
  await boxes.nth(1).check();
  await dlg.getByRole('button', {name: 'Hand off', exact: true}).click();

  // The rack locks where there is one: show mode needs the macros.
  const show = await getJSON(admin, '/api/show');
  if (show.available) {
    await expectText(page.locator('#pl-status'), 'Handed off: the rack is locked', 'the rack locked');
    if (!show.on) throw new Error(`the rack is not locked: ${JSON.stringify(show)}`);
  } else {
    await expectText(page.locator('#pl-status'), 'Handed off', 'handed off without a rack to lock');
  }
  await expectText(page.locator('#pl-dialog-title'), "Ana Lee's link", 'the link dialog');
  const qr = dlg.locator('img.pl-qr');
  await visible(qr, 'the QR image');
  await waitFor(page, () => {
    const img = document.querySelector('img.pl-qr');
    return img && img.complete && img.naturalWidth > 100;
  }, null, 'the QR image loaded');
  const address = (await page.locator('#pl-address').textContent()).trim();
  if (!address.startsWith(`${base.origin}/h/`)) throw new Error(`the link's address is ${address}`);
  await checkPage(page, 'the link dialog');
  log(`handed off; the link is ${address}`);
  return address;
}

async function phoneTaps(browser, address) {
  const phone = await browser.newPage();
  try {
    await phone.setViewportSize({width: 390, height: 844});
    await phone.goto(address, {waitUntil: 'load'});
    await expectText(phone.locator('#ho'), "Hi Ana: you're on sound", 'the phone page');
    await phone.getByRole('button', {name: 'Louder'}).first().click();
    await expectText(phone.locator('#toast'), '2 dB louder', 'the tap said');
  } finally {
    await phone.close();
  }
  log('the phone tapped Louder');
}

async function takeBack(page, admin) {
  await page.locator('#pl-dialog').getByRole('button', {name: 'Close'}).click();
  await expectText(page.locator('#pl-title'), 'Handed off', 'the live link');
  const moved = await getJSON(admin, '/api/handoff');
  if (Math.abs(moved.main.fader_db - 2) > 0.05) throw new Error(`the main fader is at ${moved.main.fader_db} dB`);
  await expectText(page.locator('#pl-block li'), '2 dB louder', 'the change listed');
  await page.getByRole('button', {name: 'Take back'}).click();
  await expectText(page.locator('#pl-dialog-title'), "Ana Lee's changes", 'the undo-or-keep dialog');
  await checkPage(page, 'the undo-or-keep dialog');
  await page.getByRole('button', {name: 'Undo all'}).click();
  await expectText(page.locator('#pl-status'), "Undid 1 of Ana Lee's changes", 'the undo said');
  const back = await getJSON(admin, '/api/handoff');
  if (Math.abs(back.main.fader_db) > 0.05) throw new Error(`after the undo the main fader is at ${back.main.fader_db} dB`);
  await visible(page.getByRole('button', {name: 'Hand off…'}), 'Hand off… again');
  log('taken back and undone');
  return back.last.token;
}

async function sheets(page, base, token) {
  await page.goto(new URL(`sheet.html?token=${token}&base=${encodeURIComponent(base.origin)}`, base).href, {waitUntil: 'load'});
  if ((await page.title()) !== 'Cheat sheet · Tovanel') throw new Error(`title ${JSON.stringify(await page.title())}`);
  const sheet = page.locator('#sheet');
  await expectText(sheet.locator('h1'), "Ana Lee: you're on sound", 'the sheet title');
  await expectText(sheet.locator('h2'), 'When to press what', 'the tips heading');
  await expectText(sheet.locator('li'), 'Squealing or howling: press Feedback! once.', 'a tip');
  await expectText(sheet.locator('li'), 'Feedback! takes the mains down 6 dB at once', 'what the buttons do');
  await waitFor(page, () => {
    const img = document.querySelector('img.sheet-qr');
    return img && img.complete && img.naturalWidth > 100;
  }, null, 'the sheet QR image loaded');
  await checkPage(page, 'the cheat sheet');
  await page.screenshot({path: path.join(workDir, 'phones-sheet.png'), fullPage: true});

  await page.goto(new URL('sheet.html?token=nope', base).href, {waitUntil: 'load'});
  await expectText(page.locator('#sheet h1'), 'No cheat sheet', 'an unknown link');
  await expectText(page.locator('#sheet'), 'no such link', 'the refusal');
  await checkPage(page, 'no cheat sheet');
  log('the cheat sheets');
}

run('webui_browser_phones', () => onEngine({
  band: TRIO,
  args: ['--read'],
  hostName: HOST,
  expectStatus: (r) => r.status() === 404 && r.url().includes('/api/handoff/link?token=nope'),
  expectConsole: (text) => /status of 404/.test(text),
}, async ({admin, base, browser, page}) => {
  await page.setViewportSize({width: 1440, height: 900});
  const address = await handOff(page, base, admin);
  await phoneTaps(browser, address);
  const token = await takeBack(page, admin);
  await sheets(page, base, token);
}));
