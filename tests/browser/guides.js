// The built-in guides in a real browser (tests/browser/guides.js): every
// guide the engine lists, and a band's own guide beside its band file,
// opened as its page at 390 px and 1440 px: the page bar is its header, its
// "Tovanel guide" leading back to the list of guides, and the guide its main
// part, it fits the screen and axe-core finds nothing
// (landmarks and regions among its rules). Run by run.sh:
//   node guides.js ENGINE TESTSERVER WORKDIR

'use strict';

const {log, run, onEngine, checkPage, expectText, visible, DUO} = require('./harness');

const NOTES = `# Load-in notes

Nora's pedalboard needs a **DI** and power at the front.

| Input | Where |
|---|---|
| Nora.GTR | A.1 |

1. Wedges first.
2. Then the in-ears.
`;

run('webui_browser_guides', () => onEngine({band: DUO, files: {'notes.md': NOTES}}, async ({admin, page}) => {
  const {guides} = await (await fetch(new URL('api/guides', admin))).json();
  if (!guides || guides.length < 2) throw new Error(`the guides listed: ${JSON.stringify(guides)}`);
  const pages = [...guides.map((g) => `guides/${g.name}`), 'guides/band/notes.md'];
  for (const p of pages) {
    await page.goto(new URL(p, admin).href);
    await expectText(page.locator('header'), 'Print it', `${p}: the page bar as its header`);
    // The bar's way back to the list of guides, from a built-in guide and
    // from a band's alike.
    const href = await page.locator('header').getByRole('link', {name: 'Tovanel guide', exact: true})
      .evaluate((a) => a.href);
    if (href !== new URL('guides.html', admin).href) throw new Error(`${p}: Tovanel guide leads to ${href}`);
    await visible(page.locator('main > h1'), `${p}: the guide's title in its main part`);
    await checkPage(page, p);
  }
  log(`${pages.length} guides checked`);
}));
