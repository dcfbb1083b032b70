// The band's routing and the solo switch in a real browser: starts
// tovanel-engine on the console simulator with a band file of a sax player
// and the boost bus (bus 5, named BOOST on the simulator), waits for the
// first full read, and in the system Chromium, headless: opens the Band page
// from the navigation, adds the horn section from the routing card's
// templates, opens the HORNS bus's guide from the card and comes back, takes
// the bus out again; then opens the sax's channel card on the Stage page and
// switches its solo through the boost on and off, the simulator's send
// following. Both pages fit a 390 px phone and pass axe-core. Run by run.sh:
//   node routing.js ENGINE TESTSERVER WORKDIR

'use strict';

const {STEP_MS, log, run, onEngine, visible, expectText, waitFor, checkPage, oscMessage, sendOSC, navLink} = require('./harness');

const BAND = `band: Brass
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Joe
    role: sax
    position: {x_m: 2, y_m: 1, facing: 0}
    sources:
      - {name: Joe.Sax, kind: instrument-mic, port: LCL.7, channel: 7}
mix:
  boost: {bus: BOOST, solos: ['*.SAX*']}
`;

async function soloPreview(page) {
  return page.evaluate(async () => (await fetch('/api/stage/solo?preview=1', {method: 'POST',
    headers: {'Content-Type': 'application/json'}, body: JSON.stringify({path: '/ch/7', on: true})})).json());
}

async function main() {
  await onEngine({args: ['--read'], stage: true, band: BAND}, async ({admin, page, ready}) => {
    await sendOSC(ready.osc, [
      oscMessage('/bus/5/name', 'BOOST'),
      oscMessage('/ch/7/name', 'Sax'),
      oscMessage('/ch/7/send/5/lvl', -6),
      oscMessage('/ch/7/send/5/on', 0),
    ]);
    await page.goto(new URL('index.html', admin).href, {waitUntil: 'load', timeout: STEP_MS});
    await (await navLink(page, 'Band')).click();
    await page.waitForURL(/band\.html$/, {timeout: STEP_MS});
    await visible(page.locator('#routing'), 'the routing card');
    await expectText(page.locator('#routing-boost'), 'BOOST', 'the boost on the card');
    await checkPage(page, 'Band with its routing');

    await page.getByRole('button', {name: 'Add Horn section and horn solos'}).click();
    await expectText(page.locator('#routing-result'), 'Horn section and horn solos is in the band file.', 'the template added');
    const horns = page.locator('#routing-buses li[data-bus="HORNS"]');
    await expectText(horns, 'fed by Joe.Sax', 'the HORNS bus and what feeds it');
    log('the horn section added');
    await horns.getByRole('link', {name: 'Read the guide: HORNS'}).click();
    await page.waitForURL(/\/guides\/horn-section-and-solos$/, {timeout: STEP_MS});
    if ((await page.title()) !== 'A horn section, and horn solos · Tovanel guide') {
      throw new Error(`the guide's title: ${JSON.stringify(await page.title())}`);
    }
    await visible(page.locator('a[href="boost-bus"]'), 'the link to the boost guide');
    log('the horn guide opened from the card');
    await page.goBack();
    await page.waitForURL(/band\.html$/, {timeout: STEP_MS});
    await page.locator('#routing-buses li[data-bus="HORNS"]').getByRole('button', {name: 'Take out HORNS'}).click();
    await expectText(page.locator('#routing-result'), 'HORNS is out of the band file.', 'the bus taken out');
    await visible(page.locator('#routing-none'), 'no buses left');

    await (await navLink(page, 'Stage')).click();
    await page.waitForURL(/stage\.html$/, {timeout: STEP_MS});
    await page.getByRole('button', {name: /^Open channel 7/}).click();
    await visible(page.locator('#card-solo-box'), 'the solo switch');
    await page.getByLabel('Solo through the boost bus').check();
    await expectText(page.locator('#card-solo-words'), 'solo boost on for /ch/7', 'the solo on');
    if (!(await soloPreview(page)).unchanged) throw new Error('the send to the boost is not on');
    log('the solo on');
    await checkPage(page, 'Stage with the solo switch');
    await page.getByLabel('Solo through the boost bus').uncheck();
    await expectText(page.locator('#card-solo-words'), 'solo boost off for /ch/7', 'the solo off');
    if ((await soloPreview(page)).unchanged) throw new Error('the send to the boost is still on');
    log('the solo off');
  });
}

run('webui_browser_routing', main);
