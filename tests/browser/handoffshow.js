// A show handed to a phone works all night, in a real browser on a 390 px
// phone against tovanel-engine on the console simulator (a duo on the
// console's own inputs with its sound tech on the mains, meters on). The show is handed off
// with two channels and the main; the rack locks. On the volunteer's
// phone: a channel's Louder moves it against the other, in Val's name, and
// the rack stays locked; Call the band reaches the band file's tech (no
// one was chosen); Mute all mics leaves a notice in the engineer's Handed
// off block. With the console stopped the page says at its top that the
// mixer isn't answering, a tap says so too, and both go once the console is
// back. A switch to a virtual console names Val's phone and her hand-off
// before it asks to go on, and one asked without a yes restarts nothing.
// Taken back, the notice leaves the block; with no tech in the band file
// a new hand-off offers no Call the band. Each phone screen passes
// axe-core. Run by run.sh:
//   node handoffshow.js ENGINE TESTSERVER WORKDIR

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {log, run, onEngine, until, expectText, checkPage, post, simNumber, LCL_DUO} = require('./harness');

const TECH = 'tech:\n  name: Sam\n  hears: main\n';

async function getJSON(base, route) {
  const res = await fetch(new URL(route, base));
  return res.json();
}

async function postJSON(base, route, body) {
  const res = await fetch(new URL(route, base), {method: 'POST', headers: {'Content-Type': 'application/json'},
    body: JSON.stringify(body)});
  return {status: res.status, data: await res.json()};
}

// The phone's toast once it says something.
async function toast(phone, what) {
  await phone.waitForFunction(() => (document.querySelector('#toast').textContent || '').trim() !== '', null,
    {timeout: 60_000});
  const said = (await phone.locator('#toast').textContent()).trim();
  log(`${what}: ${said}`);
  return said;
}

run('webui_browser_handoffshow', async () => {
  const away = "The mixer isn\u2019t answering. Your buttons will work again when it\u2019s back.";
  // Once the console has been stopped the engineer's page reads answers of
  // 503 (the console away, then read again): those only.
  let stopped = false;
  const opts = {band: LCL_DUO + TECH, args: ['--read'],
    expectStatus: (r) => stopped && r.status() === 503,
    expectConsole: (text) => stopped && /status of 503/.test(text)};
  await onEngine(opts, async ({admin, base, browser, page, ready, sim, stageDir}) => {
    await post(admin, '/api/stage/apply', {path: '/main/1', reason: 'browser test: mains at 0 dB',
      changes: [{path: '/main/1/fdr', value: 0}]});
    let choices = await getJSON(admin, '/api/handoff');
    if (choices.channels.length < 2) throw new Error(`only ${choices.channels.length} channels offered`);
    // The two channels named and up where a show has them, so one moves
    // against the other and the bass passes sound to the mains.
    for (const [c, name] of [[choices.channels[0], 'Vox'], [choices.channels[1], 'Bass']]) {
      await post(admin, '/api/stage/apply', {path: c.path, reason: 'browser test: a channel up',
        changes: [{path: `${c.path}/name`, value: name}, {path: `${c.path}/fdr`, value: -10}]});
    }
    choices = await until(() => getJSON(admin, '/api/handoff'),
      (d) => d.channels.slice(0, 2).every((c) => Math.abs(c.fader_db + 10) < 0.05), 'the channels at -10 dB');
    const [one, two] = choices.channels;
    const made = await postJSON(admin, '/api/handoff', {volunteer: 'Val', main: true, channels: [one.path, two.path]});
    if (made.status !== 200 || !made.data.locked) throw new Error(`the hand-off answered ${JSON.stringify(made)}`);
    const token = made.data.link.token;

    const phone = await browser.newPage();
    try {
      await phone.setViewportSize({width: 390, height: 844});
      await phone.goto(new URL(`/h/${token}`, base).href, {waitUntil: 'load'});
      await expectText(phone.locator('#ho'), "Hi Val: you're on sound", 'the phone page');
      await checkPage(phone, 'the volunteer\'s page');

      // ---- A channel's Louder under the rack lock ----
      const fader = `${one.path}/fdr`;
      const before = await simNumber(ready.osc, fader);
      await phone.locator('section.ho-card', {hasText: 'Channels'}).getByRole('button', {name: 'Louder'}).first().click();
      const said = await toast(phone, 'a channel up under the rack lock');
      if (/locked|balance anyway/.test(said)) throw new Error(`the tap was refused: ${said}`);
      const after = await simNumber(ready.osc, fader);
      if (!(after > before + 0.5)) throw new Error(`${fader} on the console went from ${before} to ${after}`);
      const state = await getJSON(admin, `/api/h/${token}`);
      if (!state.mine.length || !state.mine[0].reason.includes(one.label)) {
        throw new Error(`the journal holds no change of Val's: ${JSON.stringify(state.mine)}`);
      }
      if (!(await getJSON(admin, '/api/show')).on) throw new Error('the rack was unlocked by the tap');
      log(`${one.label} moved in Val's name; the rack stays locked`);

      // ---- Call the band: the band file's tech ----
      await phone.getByRole('button', {name: 'Call the band'}).click();
      await expectText(phone.locator('#toast'), 'The band has been called: Sam sees it on the Phones page.',
        'Call the band reaching the band file\'s tech');
      await phone.getByRole('button', {name: 'Lift the cover: Mute all mics'}).click();
      await phone.getByRole('button', {name: 'Mute all mics', exact: true}).click();
      await expectText(phone.locator('#toast'), 'All mics muted', 'the mics muted');
      await page.goto(new URL('phones.html', base).href, {waitUntil: 'load'});
      await expectText(page.locator('#pl-block'), 'Val muted all the mics.', 'the notice in the Handed off block');

      // ---- A switch names who it cuts off ----
      await postJSON(admin, '/api/show', {on: false});
      const practice = await postJSON(admin, '/api/virtual/new', {from: 'blank', name: 'Practice', model: 'wing'});
      if (practice.status !== 200) throw new Error(`making a virtual console answered ${JSON.stringify(practice)}`);
      await until(() => getJSON(admin, '/api/phones/now'), (d) => d.mains.passing, 'sound passing the mains');
      const asked = await postJSON(admin, '/api/virtual/switch', {id: practice.data.id});
      if (asked.status !== 409 || !asked.data.ask) throw new Error(`a switch without a yes answered ${JSON.stringify(asked)}`);
      const words = asked.data.cut_off.words;
      for (const w of ["Cut off while Tovanel restarts: Val's phone.", 'Handed off now: Val (volunteer).']) {
        if (!words.some((x) => x.startsWith(w))) throw new Error(`the switch's question says ${JSON.stringify(words)}`);
      }
      if (!words.some((x) => /^Sound is passing Main 1 now \(\u2212?\d+ dB\)\.$/.test(x))) {
        throw new Error(`the mains pass sound, and the question doesn't say: ${JSON.stringify(words)}`);
      }
      await page.goto(new URL('virtual.html', base).href, {waitUntil: 'load'});
      await page.getByRole('button', {name: 'Switch to it'}).click();
      const dlg = page.locator('#vw-dialog');
      // The level the mains pass moves from one reading to the next.
      for (const w of words) {
        const pattern = w.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace(/\u2212?\d+ dB/, '\u2212?\\d+ dB');
        await expectText(dlg, new RegExp(pattern), 'the switch\'s question');
      }
      await dlg.getByRole('button', {name: 'Cancel'}).click();
      if ((await getJSON(admin, '/api/virtual')).active) throw new Error('a switch went on without a yes');
      log(`the switch asked first: ${words.join(' | ')}`);

      // ---- The mixer away, then back ----
      stopped = true;
      process.kill(sim.child.pid, 'SIGSTOP');
      try {
        await expectText(phone.locator('#ho-away'), away, 'the top line while the mixer is away');
        const box = await phone.locator('#ho-away').boundingBox();
        if (!box || box.y > 200) throw new Error(`the mixer-away line is not at the top: ${JSON.stringify(box)}`);
        await checkPage(phone, 'the phone while the mixer is away');
        await phone.getByRole('button', {name: 'Louder'}).first().click();
        await expectText(phone.locator('#toast'), "The mixer isn't answering", 'a tap while the mixer is away');
      } finally {
        process.kill(sim.child.pid, 'SIGCONT');
      }
      await phone.locator('#ho-away').waitFor({state: 'detached', timeout: 60_000});
      await phone.waitForFunction(() => !/answering/.test(document.querySelector('#toast').textContent || ''), null,
        {timeout: 60_000});
      await expectText(phone.locator('#ho'), 'Changes go straight to the mixer.', 'the page with the mixer back');
      await until(() => getJSON(admin, `/api/h/${token}`), (d) => d.console.reachable && !d.console.reading,
        'the console back and read');
      log('the mixer away said at the top, and gone once it is back');

      // ---- Taken back: the notice goes; no tech: no Call the band ----
      // A tap's toast, then the link taken back: the phone's closed screen
      // keeps no word of the link's.
      await phone.getByRole('button', {name: 'Louder'}).first().click();
      await phone.waitForFunction(() => {
        const t = (document.querySelector('#toast').textContent || '').trim();
        return t !== '' && !/answering/.test(t);
      }, null, {timeout: 60_000});
      if ((await postJSON(admin, '/api/handoff/takeback', {})).status !== 200) throw new Error('the take-back failed');
      await expectText(phone.locator('#ho h1'), "This link doesn't work any more", 'the taken-back link on the phone');
      const left = (await phone.locator('#toast').textContent()).trim();
      if (left) throw new Error(`the taken-back link's toast is still shown: ${JSON.stringify(left)}`);
      await page.goto(new URL('phones.html', base).href, {waitUntil: 'load'});
      await expectText(page.locator('#pl-block'), 'Hand off', 'the block after the take-back');
      if (await page.locator('#pl-block').getByText('Val muted all the mics.').count()) {
        throw new Error('the taken-back link\'s notice is still in the block');
      }
      fs.writeFileSync(path.join(stageDir, 'band.yaml'), LCL_DUO);
      await until(() => getJSON(admin, '/api/handoff'), (d) => !d.tech, 'the band file without its tech');
      const next = await postJSON(admin, '/api/handoff', {volunteer: 'Wes', main: true});
      await phone.goto(new URL(`/h/${next.data.link.token}`, base).href, {waitUntil: 'load'});
      await expectText(phone.locator('#ho'), "Hi Wes: you're on sound", 'the next hand-off');
      if (await phone.getByRole('button', {name: 'Call the band'}).count()) {
        throw new Error('Call the band offered with nobody to call');
      }
      log('taken back, the notice left the block; with no tech there is no Call the band');
    } finally {
      await phone.close();
    }
  });
});
