// The mock cloud service's own pages in a real browser on a phone's
// screen, and the engine holding its link by polling: starts
// `tovanel-engine cloudmock -block-websockets` on loopback and
// tovanel-engine on the console simulator with its cloud.url pointing at
// the mock. A mixer's registration is approved on the approval page, and
// the mixer's floorplan shared as a page opens at its link; a musician
// makes a profile at /join with the code from the mock's texts outbox, and
// the engine finds it by number (GET /api/stage/musician); a show link
// opened at the mock's public address reaches the engine over the polling
// link and Louder moves the main fader 2 dB. Each page fits 390 px and
// passes axe-core.
// Run by run.sh:
//   node cloudmock.js ENGINE TESTSERVER WORKDIR

'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const {log, run, onEngine, freeTcpPort, stopProcess, visible, expectText, checkPage, post, keepOnEngine, rigOf,
  onCloudMock, startCloudMock, linkPublished} = require('./harness');

const KEY = 'k-browser-cloudmock';
const SHOW = `${rigOf(KEY)}-pollShowToken0123456789`;
const PHONE = '+4712345678';

// A registration as the engine asks for one, with a key of its own.
async function register(mock) {
  const {publicKey, privateKey} = crypto.generateKeyPairSync('ed25519');
  const raw = publicKey.export({format: 'der', type: 'spki'}).subarray(-32);
  const res = await fetch(new URL('/api/mixers/register', mock), {method: 'POST',
    headers: {'Authorization': `Bearer ${KEY}`, 'Content-Type': 'application/json'},
    body: JSON.stringify({name: 'FOH', model: 'WING', serial: 'S-100', version: 'test',
      public_key: raw.toString('base64url')})});
  if (res.status !== 200) throw new Error(`register answered ${res.status}`);
  return {...(await res.json()), privateKey};
}

// A JSON POST to the mock; its answer, which must be 200.
async function mockPost(mock, route, body, token) {
  const res = await fetch(new URL(route, mock), {method: 'POST',
    headers: {'Content-Type': 'application/json', ...(token ? {'Authorization': `Bearer ${token}`} : {})},
    body: JSON.stringify(body)});
  if (res.status !== 200) throw new Error(`${route} answered ${res.status}: ${await res.text()}`);
  return res.json();
}

// The approved mixer signs in with its key, as the engine's client does.
async function signIn(mock, mixer, privateKey) {
  const {nonce} = await mockPost(mock, '/api/mixers/challenge', {mixer});
  const signature = crypto.sign(null, Buffer.from(`tovanel mixer sign-in\n${mixer}\n${nonce}`), privateKey)
    .toString('base64url');
  return (await mockPost(mock, '/api/mixers/session', {mixer, nonce, signature})).token;
}

// A one-pixel PNG, the floorplan's photo.
const PIXEL = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

run('webui_browser_cloudmock', async () => {
  const port = await freeTcpPort();
  const mock = new URL(`http://127.0.0.1:${port}/`);
  const service = startCloudMock(port, KEY, 'cloudmock.log', ['-block-websockets']);
  const data = service.data;
  try {
    await service.ready;
    return await onEngine(onCloudMock(port, KEY, SHOW), async ({base, page, problems}) => {
      // The phone talks to the mock alone, never to the engine.
      await page.unroute('**/*');
      await keepOnEngine(page, mock, problems, 'the cloud service');
      await page.setViewportSize({width: 390, height: 844});

      // The approval page, clicked through.
      const reg = await register(mock);
      await page.goto(reg.url_complete, {waitUntil: 'load'});
      await expectText(page.locator('h1'), 'Approve this mixer', 'the approval page');
      await expectText(page.locator('main'), reg.code, 'the code on the page');
      await checkPage(page, 'the approval page');
      await page.getByRole('button', {name: 'Approve'}).click();
      await expectText(page.locator('h1'), 'Approved', 'the page after Approve');
      await checkPage(page, 'the approved page');
      const polled = await fetch(new URL('/api/mixers/register/poll', mock), {method: 'POST',
        body: JSON.stringify({device_code: reg.device_code})});
      const identity = (await polled.json()).identity;
      if (polled.status !== 200 || identity.serial !== 'S-100') throw new Error(`the poll answered ${polled.status}`);
      log(`approved: ${identity.name} with ${identity.org_name}`);

      // The mixer shares its floorplan as a page: anyone with the link sees it.
      const token = await signIn(mock, identity.mixer, reg.privateKey);
      const sent = await mockPost(mock, '/api/plans', {kind: 'floorplan', source: 'room-1',
        plan: {name: 'Main hall', photo: {type: 'image/png', data: PIXEL}}}, token);
      const shared = await mockPost(mock, `/api/plans/${sent.plan.id}/shares`, {how: 'page', label: 'Friday'}, token);
      await page.goto(shared.url, {waitUntil: 'load'});
      await expectText(page.locator('h1'), 'Main hall', 'the shared page');
      await visible(page.getByRole('img', {name: "The floorplan's photo"}), 'the photo');
      await checkPage(page, 'the shared floorplan page');

      // /join end to end with the code from the texts outbox.
      await page.goto(new URL('/join', mock).href, {waitUntil: 'load'});
      await checkPage(page, 'the join page');
      await page.getByLabel('Your name').fill('Ann Lee');
      await page.getByLabel('Mobile number').fill('+47 12 34 56 78');
      await page.getByLabel('What you play').fill('Guitar');
      await page.getByRole('button', {name: 'Text me a code'}).click();
      await expectText(page.locator('#said'), `A code is on its way to ${PHONE}.`, 'the code was sent');
      const outbox = fs.readFileSync(path.join(data, 'texts-outbox.jsonl'), 'utf8').trim().split('\n');
      const text = JSON.parse(outbox[outbox.length - 1]);
      const code = /code is (\d{6})/.exec(text.body)[1];
      await page.getByLabel('The code in the text').fill(code);
      await page.getByRole('button', {name: 'Make my profile'}).click();
      await expectText(page.locator('#said'), `Your profile is made: bands find you as Ann Lee by ${PHONE}.`,
        'the profile was made');
      await checkPage(page, 'the join page, done');
      const mode = fs.statSync(path.join(data, 'musicians.json')).mode & 0o777;
      if (mode !== 0o600) throw new Error(`musicians.json has mode ${mode.toString(8)}`);
      const found = await fetch(new URL(`/api/stage/musician?phone=${encodeURIComponent(PHONE)}`, base));
      const profile = await found.json();
      if (found.status !== 200 || profile.profile.name !== 'Ann Lee') {
        throw new Error(`the engine's look-up answered ${found.status}: ${JSON.stringify(profile)}`);
      }
      log('the engine found the new profile by its number');

      // The show link at the mock's public address, over the polling link.
      await linkPublished(mock, SHOW);
      // With upgrades turned away, only the polling link can have brought it.
      await post(base, '/api/stage/apply', {path: '/main/1', reason: 'browser test: mains at 0 dB',
        changes: [{path: '/main/1/fdr', value: 0}]});
      await page.goto(new URL(`/h/${SHOW}`, mock).href, {waitUntil: 'load'});
      await expectText(page.locator('#ho'), "Hi Ana: you're on sound", 'the greeting');
      await checkPage(page, 'the show link over the polling link');
      await page.getByRole('button', {name: 'Louder'}).click();
      await expectText(page.locator('#toast'), 'Overall volume 2 dB louder', 'the tap said');
      const moved = await (await fetch(new URL(`/api/h/${SHOW}`, base))).json();
      if (moved.levels[0].offset_db !== 2) throw new Error(`the main fader is at ${moved.levels[0].offset_db} dB`);
      log('Louder over the polling link moved the main fader 2 dB');
    });
  } finally {
    const end = await stopProcess(service);
    fs.rmSync(service.dir, {recursive: true, force: true});
    if (end && end.code !== 0 && end.sig !== 'SIGTERM') log(`the cloud mock ended with code ${end.code}`);
  }
});
