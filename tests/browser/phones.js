// The Phones page (phones.html) and the cheat sheet (sheet.html) in a real
// browser: starts tovanel-engine on the console simulator with the Trio
// band, reached under a name phones could open (tovanel.test, mapped to
// loopback in the browser). From the navigation: Hand off with two
// channels and a number (the dialog promising the rack's lock only where
// the engine takes it, the text kept in the outbox and said so), the rack
// locked and the link's QR image loaded; a page on a
// phone's screen opens the address and taps Louder; Take back, then Undo
// all puts the main fader back. The link's cheat sheet shows its tips, an
// unknown token's says "No cheat sheet". With the mains at minus infinity
// the hand-off dialog says the volunteer can't bring them up and offers
// where they start, which the link keeps; with show mode's file unwritable
// then, that hand-off's link dialog says the rack isn't locked and what to
// do, where the first one's says it is, and a hand-off in show mode with
// the file unwritable says the rack is locked. With a vocal, a bass and a
// pastor's mic named, the volunteer-mix block steps the master, sets the
// group buses up and undoes that, gives a friend the mix and shares an
// out-of-date link again (the old one stopped once the new one is shown),
// then sets the group buses up under that live link (named in the preview
// and the dialog, marked after with Share again) and shares it again;
// the rooms on a phone give an usher the lobby, whose cheat sheet shows an
// usher's tips, and stop it, give someone its level and stop that, turn the
// room QR pages on and make and stop the lobby's, and hand the livestream
// to someone off-site and stop that; the lobby's own balance opens the
// Rooms page's set-up under its name. Each screen fits 390 px and passes
// axe-core. Run by run.sh:
//   node phones.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {workDir, log, run, onEngine, visible, expectText, waitFor, until, checkPage, post, oscMessage, sendOSC, TRIO, navLink} =
  require('./harness');

const HOST = 'tovanel.test';

async function getJSON(admin, route) {
  const res = await fetch(new URL(route, admin));
  return res.json();
}

async function handOff(page, base, admin) {
  await post(admin, '/api/stage/apply', {path: '/main/1', reason: 'browser test: mains at 0 dB',
    changes: [{path: '/main/1/fdr', value: 0}]});
  await page.goto(new URL('changes.html', base).href, {waitUntil: 'load'});
  await (await navLink(page, 'Phones')).click();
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
  // The dialog promises the lock only where the engine can take it: show
  // mode needs the macros.
  const show = await getJSON(admin, '/api/show');
  await expectText(dlg.locator('#pl-locks'), show.available ? 'The rack locks: nothing else can be changed.'
    : 'The rack stays open', 'what the dialog says of the rack');
  await dlg.getByLabel('Their name').fill('Ana Lee');
  await dlg.getByLabel('Mobile (optional)').fill('+44 7700 900123');
  await boxes.nth(0).check();
  await boxes.nth(1).check();
  await dlg.getByRole('button', {name: 'Hand off', exact: true}).click();

  // Read once the hand-off has answered.
  await expectText(page.locator('#pl-status'), 'Handed off', 'handed off');
  if (show.available) {
    await expectText(page.locator('#pl-status'), 'Handed off: the rack is locked', 'the rack locked');
    const now = await getJSON(admin, '/api/show');
    if (!now.on) throw new Error(`the rack is not locked: ${JSON.stringify(now)}`);
  }
  // The text goes to the outbox the People page texts through, and the
  // page says it reached no phone.
  await expectText(page.locator('#pl-status'), "The text went to Tovanel's outbox, not to Ana Lee's phone",
    'the text kept in the outbox');
  const kept = await getJSON(admin, '/api/stage/outbox');
  if (!kept.messages.length || kept.messages[0].to !== '+447700900123' ||
      !kept.messages[0].body.startsWith("Tovanel: hi Ana, here's the show.")) {
    throw new Error(`the outbox holds ${JSON.stringify(kept.messages)}`);
  }
  await expectText(page.locator('#pl-dialog-title'), "Ana Lee's link", 'the link dialog');
  // The dialog over the status line says what the hand-off did to the rack.
  if (show.available) {
    await expectText(dlg.locator('#pl-rack'), 'The rack is locked: nothing else can be changed.', 'the lock in the link dialog');
  }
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

async function mainsOff(page, base, admin, stageDir) {
  await post(admin, '/api/stage/apply', {path: '/main/1', reason: 'browser test: mains off',
    changes: [{path: '/main/1/fdr', value: -144}]});
  await until(() => getJSON(admin, '/api/handoff'), (d) => d.main && d.main.off === true, 'the mains at minus infinity');
  await page.goto(new URL('phones.html', base).href, {waitUntil: 'load'});
  await page.getByRole('button', {name: 'Hand off…'}).click();
  const dlg = page.locator('#pl-dialog');
  await expectText(dlg.locator('#pl-main-off'), 'is at \u2212\u221e: from there, the volunteer can\'t bring it up.',
    'the mains off words');
  const start = dlg.getByLabel('Where their Louder and Quieter start');
  if ((await start.inputValue()) !== '-10') throw new Error(`the starting level offered is ${await start.inputValue()}`);
  await checkPage(page, 'the hand-off dialog with the mains off');
  await dlg.getByLabel('Their name').fill('Bo Day');
  await start.selectOption('-5');
  // Show mode's file can't be written this time (a folder where its
  // replacement goes): the link is made, the rack stays open, and the link
  // dialog says so where the hand-off dialog said a hand-off locks it.
  const blocked = path.join(stageDir, 'macros.json.tmp');
  fs.mkdirSync(blocked);
  await dlg.getByRole('button', {name: 'Hand off', exact: true}).click();
  await expectText(page.locator('#pl-dialog-title'), "Bo Day's link", 'the link dialog from the mains off');
  // Why, in words that say what to do: no path of the engine's, no system words.
  await expectText(dlg.locator('#pl-rack'), 'The rack isn\'t locked: Show mode couldn\'t be saved, as macros.json in ' +
    'the data folder can\'t be written: check that folder\'s disk and permissions, then turn Lock the rack on in ' +
    'Show Control', 'the lock that failed in the link dialog');
  const said = await dlg.locator('#pl-rack').textContent();
  for (const raw of ['locked: nothing else', stageDir, 'file exists', 'is a directory', '.tmp']) {
    if (said.includes(raw)) throw new Error(`the link dialog's rack says ${JSON.stringify(said)}`);
  }
  if ((await getJSON(admin, '/api/show')).on) throw new Error('show mode is on though its file couldn\'t be written');
  await checkPage(page, 'the link dialog with the rack open');
  fs.rmdirSync(blocked);
  const links = JSON.parse(fs.readFileSync(path.join(stageDir, 'handoffs.json'), 'utf8')).links;
  const bo = Object.values(links).find((l) => l.name === 'Bo Day');
  const main = bo && (bo.grant.levels || []).find((l) => l.path === '/main/1/fdr');
  if (!main || main.base !== -5) throw new Error(`the link's main level: ${JSON.stringify(bo && bo.grant)}`);
  await page.locator('#pl-dialog').getByRole('button', {name: 'Close'}).click();
  await page.getByRole('button', {name: 'Take back'}).click();
  await visible(page.getByRole('button', {name: 'Hand off…'}), 'Hand off… after the mains off');
  // As after the first take back: show mode stays on until the engineer ends it.
  await post(admin, '/api/show', {on: false});
  // A rack locked before stays locked when the hand-off's save of the lock
  // fails, and the dialog says so, where the answer called it open.
  await post(admin, '/api/show', {on: true});
  fs.mkdirSync(blocked);
  await page.getByRole('button', {name: 'Hand off…'}).click();
  await dlg.getByLabel('Their name').fill('Cy Ray');
  await dlg.getByRole('button', {name: 'Hand off', exact: true}).click();
  await expectText(page.locator('#pl-dialog-title'), "Cy Ray's link", 'the link dialog in show mode');
  await expectText(dlg.locator('#pl-rack'), 'The rack is locked: nothing else can be changed.',
    'a rack locked before in the link dialog');
  fs.rmdirSync(blocked);
  if (!(await getJSON(admin, '/api/show')).on) throw new Error('show mode went off');
  await page.locator('#pl-dialog').getByRole('button', {name: 'Close'}).click();
  await page.getByRole('button', {name: 'Take back'}).click();
  await visible(page.getByRole('button', {name: 'Hand off…'}), 'Hand off… after the hand-off in show mode');
  await post(admin, '/api/show', {on: false});
  await post(admin, '/api/stage/apply', {path: '/main/1', reason: 'browser test: mains back',
    changes: [{path: '/main/1/fdr', value: 0}]});
  log('from the mains off, the link starts where the engineer chose');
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
  await expectText(page.locator('#sheet'), 'Make the link again on the Phones page or the Rooms page.',
    'where links are made');
  await checkPage(page, 'no cheat sheet');
  log('the cheat sheets');
}

async function qrLoaded(page, what) {
  await waitFor(page, () => {
    const img = document.querySelector('img.pl-qr');
    return img && img.complete && img.naturalWidth > 100;
  }, null, what);
}

// A link made before the groups were buses has no mix in its grant: the
// store reads its file again once it is replaced on disk.
function retire(stageDir, name) {
  const file = path.join(stageDir, 'handoffs.json');
  const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
  const link = Object.values(doc.links).find((l) => l.name === name && l.kind === 'mix');
  if (!link) throw new Error(`no mix link of ${name} in ${file}`);
  delete link.grant.mix;
  fs.writeFileSync(`${file}.new`, JSON.stringify(doc), {mode: 0o600});
  fs.renameSync(`${file}.new`, file);
  return link.token;
}

// The band's vocal and bass, and a pastor's mic beside them, named and
// heard in the house: the groups view then knows the music from the
// talking.
async function nameChannels(admin) {
  for (const [ch, name] of [[1, 'Vox'], [2, 'Bass'], [5, 'Pastor']]) {
    await post(admin, '/api/stage/apply', {path: `/ch/${ch}`, reason: `browser test: ${name} on channel ${ch}`,
      changes: [{path: `/ch/${ch}/name`, value: name}, {path: `/ch/${ch}/fdr`, value: 0},
        {path: `/ch/${ch}/main/1/on`, value: 1}, {path: `/ch/${ch}/main/1/lvl`, value: 0}]});
  }
  // The engine reads the channels' new names back from the console before
  // the groups view sorts them.
  await until(() => getJSON(admin, '/api/groups'), (v) => {
    const keys = ((v.groups || {}).groups || []).map((g) => g.key);
    return keys.includes('music') && keys.includes('talking');
  }, 'the music and the talking in the groups view');
}

async function volunteerMix(page, base, admin, stageDir) {
  await nameChannels(admin);
  await page.goto(new URL('phones.html', base).href, {waitUntil: 'load'});
  const block = page.locator('#vm-section');
  await expectText(page.locator('#vm-title'), 'Mixes for a friend', 'the volunteer-mix block');
  await expectText(block.locator('h3'), 'Talking', "the talking's row");
  const before = await getJSON(admin, '/api/handoff');
  await block.getByRole('button', {name: 'Louder 2 dB, Master'}).click();
  await expectText(page.locator('#pl-status'), 'Master', 'the master step said');
  await until(() => getJSON(admin, '/api/handoff'), (v) => Math.abs(v.main.fader_db - before.main.fader_db - 2) < 0.05,
    'the house 2 dB louder');
  await checkPage(page, 'the volunteer-mix block');

  await block.getByRole('button', {name: 'Set up the group buses…'}).click();
  await expectText(page.locator('#pl-dialog-title'), 'Set up the group buses', 'the set-up dialog');
  await checkPage(page, 'the set-up dialog');
  await page.locator('#pl-dialog').getByRole('button', {name: 'Set up', exact: true}).click();
  await expectText(page.locator('#pl-status'), 'Undo takes it back.', 'the set-up said');
  await until(() => getJSON(admin, '/api/groups'), (v) => !!v.set_up, 'the group buses set up');
  await block.getByRole('button', {name: 'Undo', exact: true}).click();
  await expectText(page.locator('#pl-status'), 'The group buses are undone', 'the set-up undone');
  await until(() => getJSON(admin, '/api/groups'), (v) => !v.set_up, 'the group buses undone');
  log('the master stepped; the group buses set up and undone');

  await block.getByRole('button', {name: 'Give a friend at FOH the mix…'}).click();
  const dlg = page.locator('#pl-dialog');
  await expectText(page.locator('#pl-dialog-title'), 'Give a friend at FOH the mix', 'the give-the-mix dialog');
  await checkPage(page, 'the give-the-mix dialog');
  await dlg.getByLabel('Their name').fill('Bo Park');
  await dlg.getByRole('button', {name: 'Make the link'}).click();
  await expectText(page.locator('#pl-dialog-title'), 'Bo Park: the mix on their phone', 'the mix link dialog');
  await qrLoaded(page, 'the mix link QR image loaded');
  await dlg.getByRole('button', {name: 'Close'}).click();
  await expectText(block.locator('.vm-link'), 'Master as set', "the link's row");
  log('gave Bo Park the mix');

  const old = retire(stageDir, 'Bo Park');
  await expectText(block.locator('.vm-link'), "Bo Park's link is out of date: it can't move the mix any more.", 'the old link');
  await checkPage(page, 'an out-of-date link');
  await block.getByRole('button', {name: 'Share again'}).click();
  await expectText(page.locator('#pl-dialog-title'), 'Bo Park: the mix on their phone', 'the new link dialog');
  await qrLoaded(page, 'the new link QR image loaded');
  await dlg.getByRole('button', {name: 'Close'}).click();
  const now = await until(() => getJSON(admin, '/api/groups'),
    (v) => v.links.length === 1 && !v.links[0].retired && v.links[0].token !== old, 'only the new link left');
  await expectText(block.locator('.vm-link'), 'Master as set', "the new link's row");
  log(`shared again: ${now.links[0].token}`);

  // The group buses set up under a live link: the preview names it, the
  // set-up says to share it again, and its row offers that.
  const breaks = "Bo Park's link stops moving the mix once the group buses are set up: share it again after, with Share again below.";
  await expectText(block, breaks, 'the link the set-up leaves behind');
  await checkPage(page, 'a set-up that leaves a link behind');
  await block.getByRole('button', {name: 'Set up the group buses…'}).click();
  await expectText(page.locator('#pl-dialog'), breaks, 'the set-up dialog naming the link');
  await checkPage(page, 'the set-up dialog naming the link');
  await page.locator('#pl-dialog').getByRole('button', {name: 'Set up', exact: true}).click();
  await expectText(page.locator('#pl-status'), 'Share again for Bo Park: their link moves the old levels.', 'the set-up said');
  await until(() => getJSON(admin, '/api/groups'), (v) => v.links.length === 1 && v.links[0].out_of_date,
    'the link out of date');
  await expectText(block.locator('.vm-link'), "Bo Park's link is out of date: it can't move the mix any more.", 'the link left behind');
  await checkPage(page, 'a link the set-up left behind');
  await block.getByRole('button', {name: 'Share again'}).click();
  await expectText(page.locator('#pl-dialog-title'), 'Bo Park: the mix on their phone', 'the link shared again');
  await dlg.getByRole('button', {name: 'Close'}).click();
  await until(() => getJSON(admin, '/api/groups'), (v) => v.links.length === 1 && !v.links[0].out_of_date,
    'the new link moves the group buses');
  await expectText(block.locator('.vm-link'), 'Master as set', "the row of the link on the group buses");
  log('the group buses set up under a live link, shared again');
}

// The links of the lobby and the livestream, each made from its own button
// in its frame and stopped again.
const ROOM_LINKS = [
  {kind: 'usher', frame: 'Lobby', button: 'Give a staff member this room', asks: 'Lobby for a staff member',
    name: 'Cy Dale', made: 'Cy Dale: Lobby on their phone', row: 'Cy Dale (staff member)',
    stopped: "Stopped Cy Dale (staff member)'s link"},
  {kind: 'helper', frame: 'Lobby', button: 'Give someone its level', asks: "Lobby on someone's phone",
    name: 'Di Fox', made: 'Di Fox: Lobby on their phone', row: 'Di Fox', stopped: "Stopped Di Fox's link"},
  {kind: 'room', frame: 'Lobby', button: 'QR code for Lobby…', asks: 'QR code for Lobby', make: 'Make the QR code',
    made: 'Lobby: QR code', row: 'QR page', stopped: 'Stopped the QR page'},
  {kind: 'stream', frame: 'Livestream', button: 'Hand the stream to someone off-site',
    asks: 'The livestream, for someone off-site', name: 'Ed Gray', made: 'Ed Gray: the livestream',
    row: 'Ed Gray (livestream)', stopped: "Stopped Ed Gray (livestream)'s link"},
];

async function roomLink(page, admin, frame, t) {
  const dlg = page.locator('#pl-dialog');
  await frame.getByRole('button', {name: t.button}).click();
  await expectText(page.locator('#pl-dialog-title'), t.asks, `the ${t.kind} dialog`);
  await checkPage(page, `the ${t.kind} dialog`);
  if (t.name) await dlg.getByLabel('Their name').fill(t.name);
  await dlg.getByRole('button', {name: t.make || 'Make the link'}).click();
  await expectText(page.locator('#pl-dialog-title'), t.made, `the ${t.kind} link dialog`);
  await qrLoaded(page, `the ${t.kind} link's QR image loaded`);
  await dlg.getByRole('button', {name: 'Close'}).click();
  await expectText(frame.locator('li'), t.row, `the ${t.kind} link's row`);
  const link = (await getJSON(admin, '/api/handoff')).helpers.find((l) => l.kind === t.kind);
  if (!link || (t.name && link.name !== t.name)) throw new Error(`no ${t.kind} link among the links`);
  return link;
}

async function usherSheet(page, base, link) {
  await page.goto(new URL(`sheet.html?token=${link.token}&base=${encodeURIComponent(base.origin)}`, base).href, {waitUntil: 'load'});
  await expectText(page.locator('#sheet h1'), 'Cy Dale: Lobby', "the usher's sheet");
  await expectText(page.locator('#sheet li'), "Someone says it's too loud or too quiet: Quieter or Louder.", "an usher's tip");
  await expectText(page.locator('#sheet li'), 'To silence Lobby, hold Mute for a second.', 'the mute tip');
  await checkPage(page, "the usher's cheat sheet");
  await page.goto(new URL('phones.html', base).href, {waitUntil: 'load'});
}

async function usher(page, base, admin, ready) {
  await sendOSC(ready.osc, [
    oscMessage('/mtx/3/name', 'Lobby'),
    oscMessage('/mtx/3/fdr', -6),
    oscMessage('/main/1/send/MX3/on', 1),
    oscMessage('/main/1/send/MX3/lvl', -4),
    oscMessage('/mtx/4/name', 'Stream'),
    oscMessage('/mtx/4/fdr', -6),
    oscMessage('/main/1/send/MX4/on', 1),
    oscMessage('/main/1/send/MX4/lvl', -4),
  ]);
  // A mix named Stream is taken for the livestream.
  const view = await until(() => getJSON(admin, '/api/stage/rooms'),
    (v) => (v.rooms || []).some((r) => r.name === 'Lobby') && (v.stream || []).some((r) => r.path === '/mtx/4'),
    'the lobby and the livestream on the console');
  // A named room output is a space of its own until the place keeps one
  // holding it.
  if (!(view.spaces || []).some((f) => f.name === 'Lobby')) {
    await post(admin, '/api/stage/rooms/space', {name: 'Lobby', outputs: ['/mtx/3']});
  }
  await page.goto(new URL('phones.html', base).href, {waitUntil: 'load'});
  const rooms = page.locator('#rp-section');
  await expectText(rooms.locator('h3'), 'Lobby', "the lobby's frame");
  // The main room's frame lists the mix links with their own Stop.
  const lobby = rooms.locator('section[aria-label="Lobby"]');
  await checkPage(page, 'the rooms on a phone');

  for (const t of ROOM_LINKS) {
    if (t.kind === 'room') {
      await lobby.getByRole('button', {name: 'Turn on'}).click();
      await expectText(page.locator('#pl-status'), 'Room QR pages are on', 'the room QR pages on');
    }
    const frame = rooms.locator(`section[aria-label="${t.frame}"]`);
    const link = await roomLink(page, admin, frame, t);
    if (t.kind === 'usher') await usherSheet(page, base, link);
    await frame.getByRole('button', {name: 'Stop'}).click();
    await expectText(page.locator('#pl-status'), t.stopped, `the ${t.kind} link stopped`);
    await until(() => getJSON(admin, '/api/handoff'), (v) => !v.helpers.length, 'no room links left');
    log(`the ${t.kind} link made and stopped`);
  }

  // The lobby hears the main mix as one: its own balance is set up on the
  // Rooms page, under its name.
  await expectText(lobby, "Balance isn't available: this room hears the main mix as one.", 'no balance');
  await lobby.getByRole('link', {name: 'Give it its own balance'}).click();
  await page.waitForURL(/rooms\.html#own=Lobby$/);
  await waitFor(page, () => document.getElementById('setup-name').value === 'Lobby', null, "the set-up under the lobby's name");
  await checkPage(page, 'the Rooms page set up for the lobby');
  log('the lobby set up on the Rooms page');
}

// The Phones page reads its blocks' views every few seconds: one such read
// can still be on its way when the test leaves the page, and the browser
// cuts it. A read cut that way loses nothing; any other failed request still
// fails the test.
const PHONES_READS = ['/api/handoff', '/api/groups', '/api/stage/rooms', '/api/phone-links'];
const cutRead = (r) => r.method() === 'GET' && r.failure()?.errorText === 'net::ERR_ABORTED' &&
  PHONES_READS.includes(new URL(r.url()).pathname);

run('webui_browser_phones', () => onEngine({
  band: TRIO,
  args: ['--read'],
  hostName: HOST,
  expectStatus: (r) => r.status() === 404 && r.url().includes('/api/handoff/link?token=nope'),
  expectConsole: (text) => /status of 404/.test(text),
  expectFailed: cutRead,
}, async ({admin, base, browser, page, ready, stageDir}) => {
  await page.setViewportSize({width: 1440, height: 900});
  const address = await handOff(page, base, admin);
  await phoneTaps(browser, address);
  const token = await takeBack(page, admin);
  // Taking the show back leaves show mode on: the engineer ends it before
  // setting up a volunteer mix, which changes the console's set-up.
  await post(admin, '/api/show', {on: false});
  await sheets(page, base, token);
  await mainsOff(page, base, admin, stageDir);
  await page.setViewportSize({width: 390, height: 844});
  await volunteerMix(page, base, admin, stageDir);
  await usher(page, base, admin, ready);
}));
