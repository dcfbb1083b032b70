// The show both theater browser tests start from: a band file of three
// actors on radio mics (channels 1 to 3, packs 1 to 3) and theater.json's
// show of three scenes, the second sharing the first's mic.

'use strict';

// The band's title is the caller's, so one test can check that a title
// holding markup is shown as written.
function band(title) {
  return `band: ${title}
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ada
    role: vocals
    sources:
      - {name: Ada, kind: vocal-mic, mic: wireless headset, port: LCL.1, channel: 1}
  - name: Sam
    role: vocals
    sources:
      - {name: Sam, kind: vocal-mic, mic: wireless headset, port: LCL.2, channel: 2}
  - name: Kim
    role: vocals
    sources:
      - {name: Kim, kind: vocal-mic, mic: wireless lav, port: LCL.3, channel: 3}
`;
}

function show(runs = []) {
  const scene = (id, name, mics) => ({id, name, mics: mics.map((m) => ({mic: m}))});
  return {
    rev: 1, at: '', runs,
    cast: {Ada: {pack: '1'}, Sam: {pack: '2'}, Kim: {pack: '3'}},
    scenes: [scene('s1', 'Prologue', ['/ch/1']), scene('s2', 'Woods', ['/ch/1', '/ch/2']), scene('s3', 'Tower', ['/ch/3'])],
  };
}

module.exports = {band, show};
