// The House locks card of the Changeover page in a real browser:
// tovanel-engine on the console simulator in the venue edition, with the
// PA on two WING outputs, a lectern, a host's mic and a band's channel
// named on the console the way an app on the network names them. The card
// ticks what looks like the house's; the crew locks it, the lock store
// holds those locks with the house's reason and the night's log says so;
// Undo takes them back. The page fits a 390 px phone and a
// 1440 px desk without sideways scroll and passes axe-core.
// Run by run.sh:
//   node houselocks.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, onEngine, visible, expectText, until, checkPage, oscMessage, sendOSC, DUO} =
  require('./harness');

async function locks(page) {
  return page.evaluate(async () => (await fetch('/api/house/locks')).json());
}

async function main() {
  await onEngine({
    args: ['--read'],
    band: DUO,
    config: ['ui:', '  edition: venue'],
  }, async ({admin, ready, page}) => {
    await page.goto(new URL('changeover.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    // No acts yet: the engine's refusal is a sentence, its lineup a link
    // to where acts are added.
    const head = page.locator('#co-head p');
    await expectText(head, 'to change over to', 'the changeover without acts');
    const said = (await head.innerText()).trim();
    if (said !== 'There\'s no act to change over to: add one to the lineup.') throw new Error(`without acts: ${JSON.stringify(said)}`);
    const lead = head.getByRole('link', {name: 'lineup'});
    if ((await lead.getAttribute('href')) !== 'lineup.html') throw new Error('the refusal leads nowhere');
    await sendOSC(ready.osc, [
      oscMessage('/ch/30/name', 'Lectern'),
      oscMessage('/ch/31/name', 'Host'),
      oscMessage('/ch/32/name', 'Keys'),
      oscMessage('/io/out/LCL/7/grp', 'MAIN'),
      oscMessage('/io/out/LCL/7/in', 1),
      oscMessage('/io/out/LCL/8/grp', 'MAIN'),
      oscMessage('/io/out/LCL/8/in', 2),
    ]);
    const named = await until(() => locks(page),
      (v) => ['in:/ch/30', 'in:/ch/31', 'in:/ch/32', 'out:LCL.7', 'out:LCL.8']
        .every((id) => v.candidates.some((c) => c.id === id)), 'the named house on the console');
    const guessed = named.candidates.filter((c) => c.guess && !c.locked);
    log(`candidates: ${named.candidates.length}, guessed: ${guessed.map((c) => c.id).join(' ')}`);
    for (const id of ['in:/ch/30', 'in:/ch/31', 'out:LCL.7', 'out:LCL.8']) {
      if (!guessed.some((c) => c.id === id)) throw new Error(`${id} is not guessed as the house's`);
    }
    if (guessed.some((c) => c.id === 'in:/ch/32')) throw new Error('the keys are guessed as the house\'s');
    const before = named.locks;

    // Read again, now the console has its names.
    await page.reload({waitUntil: 'load', timeout: STEP_MS});
    const card = page.locator('section[aria-labelledby="hl-title"]');
    await visible(card.locator('li[data-id="in:/ch/30"]'), 'the lectern on the card');
    await expectText(card.locator('h3'), 'Outputs', 'the outputs heading');
    await expectText(card.locator('li[data-id="out:LCL.7"]'), 'PA left', 'the PA in words');
    if (!(await card.locator('input[data-id="in:/ch/30"]').isChecked())) throw new Error('the lectern is not ticked');
    if (await card.locator('input[data-id="in:/ch/32"]').isChecked()) throw new Error('the keys are ticked');
    await checkPage(page, 'the house locks card');

    const want = new Set();
    for (const c of guessed) for (const l of c.locks) want.add(l.target + ' ' + (l.dir || ''));
    const button = card.getByRole('button', {name: `Lock the house (${want.size} locks)`});
    await visible(button, 'the lock button with its count');
    await button.click();
    await expectText(page.locator('#hl-result'), `House locked: ${want.size} locks`, 'the locks added');
    await expectText(page.locator('#hl-result li'), 'Lectern: channel 30', 'the lectern\'s line');
    await visible(card.locator('li[data-id="in:/ch/30"] .hl-locked'), 'the lectern marked locked');
    // Its lock is released on the Locks page, which the card leads to; with
    // nothing left ticked the button counts no locks.
    const unlock = card.locator('li[data-id="in:/ch/30"] a');
    await expectText(unlock, 'Unlock on the Locks page', 'the way to release the lectern');
    if ((await unlock.getAttribute('href')) !== 'locks.html') throw new Error(`unlock leads to ${await unlock.getAttribute('href')}`);
    const none = (await card.locator('#hl-lock').textContent()).trim();
    if (none !== 'Lock the house') throw new Error(`the button with nothing ticked reads ${JSON.stringify(none)}`);
    const after = await locks(page);
    if (after.locks !== before + want.size) throw new Error(`locks ${before} → ${after.locks}, added ${want.size}`);
    if (after.house_locks < want.size) throw new Error(`house_locks ${after.house_locks}`);
    // What the lock store holds, in the crew's name and the house's words.
    const held = await page.evaluate(async () => (await fetch('/api/locks')).json());
    const lectern = held.locks.find((l) => l.target === '/ch/30');
    if (!lectern || !lectern.reason.startsWith('House: ')) throw new Error(`lectern lock ${JSON.stringify(lectern)}`);
    await expectText(page.locator('#co-log'), 'House locked: ', 'the night\'s log line');
    await checkPage(page, 'the house locked');

    await page.locator('#hl-result').getByRole('button', {name: 'Undo'}).click();
    await expectText(page.locator('#hl-result'), `Undone: ${want.size} locks taken back`, 'the undo');
    const undone = await until(() => locks(page), (v) => v.locks === before, 'the locks taken back');
    if (undone.candidates.find((c) => c.id === 'in:/ch/30').locked) throw new Error('the lectern is still locked');
    await visible(card.getByRole('button', {name: `Lock the house (${want.size} locks)`}), 'the count again');
    await checkPage(page, 'the house locks undone');
  });
}

run('webui_browser_houselocks', main);
