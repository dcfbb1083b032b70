// The events edition: its id, the look of the web application, its home
// on the main page, its words and its pages.
import {editions} from './core.js';
import * as T from '../kit/index.js';
import {ev12, evDay, evUpcoming} from '../events/evcore.js';

// The Run of Show unit's light: the next event's day and first time.
function runOfShowLight() {
  return T.api('GET', '/api/event').then(function (res) {
    if (!res.ok) return null;
    /** @type {any} */
    var next = evUpcoming(res.data.view.events || [], res.data.today);
    if (!next) return {text: 'Nothing planned', state: 'off'};
    var day = next.date === res.data.today ? 'Today' : evDay(next.date);
    var first = (next.segments || [])[0];
    return {text: first ? day + ' · ' + ev12(first.time) : day, state: 'on'};
  });
}

// The Live unit's light: every mic muted, the music down, or as set.
function liveLight() {
  return T.api('GET', '/api/event/live').then(function (res) {
    if (!res.ok) return null;
    if (res.data.muted_all) return {text: 'Every mic is muted', state: 'bad'};
    if (res.data.ducking) return {text: 'Music down', state: 'on'};
    return {text: 'As set', state: 'off'};
  });
}

// The Mic Check unit's light: how many inputs answered, done when all did.
function micCheckLight() {
  return T.api('GET', '/api/event/check').then(function (res) {
    if (!res.ok) return {text: 'Waiting for a setup', state: 'off'};
    var d = res.data;
    return {text: d.heard + '/' + d.total + ' checked', state: d.total && d.heard === d.total ? 'done' : 'on'};
  });
}

editions.register({
  id: 'events', theme: 'champagne',
  phone: {lead: 'the sound tech', usher: 'an usher', a: 'a helper', mixes: 'Helper mixes', away: 'Stepping away?', plan: 'event', showPage: 'Show Control'},
  home: {
    heading: 'This event',
    // The venue's name first, once the stage says it.
    title: function () {
      return T.api('GET', '/api/stage').then(function (res) {
        var venue = res.ok && res.data && res.data.venue;
        return venue ? venue + ' · This event' : 'This event';
      });
    },
    rows: [
      {name: 'Event to event', units: [
        {name: 'Planning', job: 'The event, on its own copy of the console', href: 'planning.html'},
        {name: 'Run of Show', job: 'The segments, who\u2019s speaking, and when', href: 'runofshow.html', light: runOfShowLight},
        {name: 'Setup', job: 'Who\u2019s speaking and what plays', href: 'band.html'},
        {name: 'Mic Check', job: 'Walk to each mic alone: it listens and sets the level', href: 'miccheck.html', light: micCheckLight},
        {name: 'Live', job: 'Speech mics, talk over music, mute all', href: 'eventlive.html', light: liveLight}
      ]},
      {name: 'Sound system', hint: 'Once per room; open again when something changes.', units: [
        {name: 'Stage', href: 'stage.html'}, {name: 'Patch Bay', href: 'patchbay.html'},
        {name: 'Channel Strips', href: 'strips.html'}, {name: 'Outputs', href: 'outputs.html'},
        {name: 'Mixes', href: 'mixes.html'}, {name: 'Rooms', href: 'rooms.html'},
        {name: 'Vezu Zazor', href: 'room.html'}, {name: 'Ring-out', href: 'ringout.html'}, {name: 'Wireless check', href: 'linecheck.html'},
        {name: 'Monitors', href: 'monitors.html'}, {name: 'Show Control', href: 'showcontrol.html'},
        {name: 'Macros', href: 'macros.html'}
      ]}
    ]
  },
  words: {
    'No band yet': 'No setup yet', 'Waiting for a band': 'Waiting for a setup', 'Load-in': 'Setup',
    'Patch Bay': 'Wiring', 'Channel Strips': 'Channels', 'Setlist': 'Run of show', 'Songs': 'Segments',
    'Song': 'Segment', 'In the PA': 'In the house', 'the PA': 'the house'
  },
  picker: {label: 'Setups', templatesOnly: true, kinds: ['All', 'Events', 'Speech & corporate', 'Music']},
  place: {word: 'venue', rooms: ['Overflow room', 'Lobby', 'Cocktail area', 'Breakout room', 'Green room', 'Patio']},
  crew: {a: 'a helper', mixes: 'Helper mixes', lead: 'the sound tech'},
  plan: 'event',
  pages: [
    {href: 'runofshow.html', name: 'Run of Show', job: 'Each segment at its time. When one comes, every screen asks before anything changes.'},
    {href: 'miccheck.html', name: 'Mic Check', job: 'Walk to each mic on your own. It listens, sets the level, and moves on by itself.'},
    {href: 'eventlive.html', name: 'Live', job: 'Speech mics, the music under speech, mute all and the panel\u2019s auto-mix.'}
  ]
});
