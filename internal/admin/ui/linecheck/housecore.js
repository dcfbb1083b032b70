// What house music's rows on Line check and its decks on Show Control
// share: their words and which of the three cues are missing.

export var CUE_NAMES = ['Walk-in music', 'Band on', 'Walk-out music'];

// The card's transport state in words.
export var STATES = {PLAY: 'Playing', PPAUSE: 'Paused', STOP: 'Stopped', REC: 'Recording'};

export function changesWords(n) { return n + (n === 1 ? ' change' : ' changes'); }

// SD card 2's badge.
export function badge(sd) {
  if (sd === 'READY') return 'SD card ready';
  if (sd === 'NONE') return 'No SD card';
  return 'SD card: ' + sd;
}

// Whether the engine could store the cues and one of the three is missing.
export function cuesMissing(p) {
  return !!p.can_cues && CUE_NAMES.some(function (n) { return !(p.cues || {})[n]; });
}

// Whether one of the three cues is missing, whatever the engine can store.
export function anyCueMissing(p) {
  return CUE_NAMES.some(function (n) { return !(p.cues || {})[n]; });
}

// Where house music is set up: the line check's page.
export var SETUP_PAGE = {name: 'Line check', href: 'linecheck.html'};
