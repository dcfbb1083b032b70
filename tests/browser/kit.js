// The pages' kit (internal/admin/ui/kit) in a real browser, on a page of
// tovanel-engine itself: the question dialog every page asks with has its
// title as its accessible name, keeps the focus inside while it is open
// (the page behind it takes none), passes axe-core's checks at 390 px,
// closes with Escape as a "no" and gives the focus back to the button that
// opened it, and answers "yes" from its own button; a question with a field
// goes ahead on Enter in it, and one with a tick box to tick first only
// once it is ticked; the page's scripts are
// modules of one kit, so a page holds one copy of it and no global. Run by
// run.sh:
//   node kit.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, onEngine, visible, waitFor, checkPage} = require('./harness');

async function main() {
  await onEngine({}, async ({admin, page}) => {
    await page.goto(new URL('changes.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await page.locator('nav[aria-label="Pages"] a[aria-current="page"]').waitFor({state: 'attached', timeout: STEP_MS});
    if (await page.evaluate(() => 'Tovanel' in window)) throw new Error('the pages still have a global');

    // A button of the page opens the question; the answer lands on window.
    await page.evaluate(async () => {
      // The module at the address the page's own imports name: the scripts' version with it.
      const v = new URL(document.querySelector('script[type="module"]').src).search;
      const T = await import(new URL('kit/index.js' + v, location.href).href);
      const opener = T.el('button', {type: 'button', id: 'kit-open', onclick: () => {
        window.answer = undefined;
        T.confirm({id: 'kit-ask', title: 'Take it back?', intro: 'What goes back:', lines: ['the fader', 'the mute'],
          list: true, ok: 'Take it back', danger: true}).then((yes) => { window.answer = yes; });
      }}, 'Ask');
      document.querySelector('main').prepend(opener);
      const field = T.el('input', {type: 'text', id: 'kit-name'});
      const named = T.el('button', {type: 'button', id: 'kit-named', onclick: () => {
        window.answer = undefined;
        field.value = '';
        T.confirm({id: 'kit-gated', title: 'Name it?', lines: [T.el('label', null, 'Name ', field)], ok: 'Save',
          gate: 'I know what this does'}).then((yes) => { window.answer = yes ? field.value : false; });
      }}, 'Name');
      document.querySelector('main').prepend(named);
    });
    const opener = page.locator('#kit-open');

    // ---- Its name, the focus kept inside, Escape ----
    await opener.click();
    const dlg = page.getByRole('dialog', {name: 'Take it back?'});
    await visible(dlg, 'the question by its name');
    if ((await dlg.locator('li').count()) !== 2) throw new Error('the lines are no list of two');
    await checkPage(page, 'the question');
    const inside = await page.evaluate(() => {
      const d = document.getElementById('kit-ask');
      // A control of the navigation that shows (a group's button on a desk,
      // the Pages button on a phone): one the focus could go to.
      const outside = [...document.querySelectorAll('nav[aria-label="Pages"] button')].find((b) => b.offsetParent);
      outside.focus();
      return {kept: d.contains(document.activeElement)};
    });
    if (!inside.kept) throw new Error('the page behind the question took the focus');
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('Tab');
      const where = await page.evaluate(() => {
        const a = document.activeElement;
        const d = document.getElementById('kit-ask');
        return {inDialog: !!(d && d.contains(a)), tag: a ? a.tagName : '', id: a ? a.id : ''};
      });
      // Between the last button and the first the browser's own frame may
      // hold the focus (the body then); never an element of the page behind.
      if (!where.inDialog && where.tag !== 'BODY') throw new Error(`Tab left the question for ${where.tag}#${where.id}`);
    }
    await page.keyboard.press('Escape');
    await waitFor(page, () => window.answer === false, null, 'Escape answers no');
    if (await page.locator('#kit-ask').count()) throw new Error('the question stayed in the page');
    if (await page.evaluate(() => document.activeElement && document.activeElement.id) !== 'kit-open') {
      throw new Error('the focus did not go back to the button that asked');
    }
    log('named, the focus kept inside, Escape is no and the focus goes back');

    // ---- Yes, and Cancel ----
    await opener.click();
    await dlg.getByRole('button', {name: 'Take it back'}).click();
    await waitFor(page, () => window.answer === true, null, 'its button answers yes');
    await opener.click();
    await dlg.getByRole('button', {name: 'Cancel'}).click();
    await waitFor(page, () => window.answer === false, null, 'Cancel answers no');
    if (await page.locator('dialog').count()) throw new Error('a dialog stayed after its answer');
    log('yes and Cancel answered, the dialog gone each time');

    // ---- A field and a tick box ----
    await page.locator('#kit-named').click();
    const gated = page.getByRole('dialog', {name: 'Name it?'});
    await visible(gated, 'the question with a field');
    const save = gated.getByRole('button', {name: 'Save'});
    if (!(await save.isDisabled())) throw new Error('Save works before the box is ticked');
    await gated.getByLabel('Name').fill('Sunday');
    await page.keyboard.press('Enter');
    await visible(gated, 'the question kept open by Enter before the tick');
    if (await page.evaluate(() => window.answer !== undefined)) throw new Error('Enter answered before the tick');
    await gated.getByLabel('I know what this does').check();
    await checkPage(page, 'the question with a tick box');
    await gated.getByLabel('Name').press('Enter');
    await waitFor(page, () => window.answer === 'Sunday', null, 'Enter in the field goes ahead with its text');
    if (await page.locator('dialog').count()) throw new Error('the question stayed after Enter');
    log('Enter in a field goes ahead, and only once the box is ticked');
  });
}

run('webui_browser_kit', main);
