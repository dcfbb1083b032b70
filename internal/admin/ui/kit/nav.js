// The navigation every page shares.
import {el} from './dom.js';

// The pages the navigation offers, in groups, in its order. Each page
// holds an empty <nav aria-label="Pages"> that is filled from here, so
// adding a page is one line. On a wide screen every group shows its
// links, wrapping as the row fills; on a phone the navigation is one
// button that opens the groups.
// A page with a table of editions as its third part is offered only in
// those editions, under that edition's name for it.
/** @type {Array<[string, Array<[string, string, Object<string, string>?]>]>} */
var groups = [
  ['Live', [
    ['index.html', 'Monitor'],
    ['services.html', 'Service', {church: 'Service', standard: 'Set list'}],
    ['golive.html', 'Go Live', {church: 'Go Live', standard: 'Go Live'}],
    ['runofshow.html', 'Run of Show', {events: 'Run of Show'}],
    ['theatercues.html', 'Cues', {theater: 'Cues'}],
    ['cast.html', 'Cast', {theater: 'Cast'}],
    ['performances.html', 'Performances', {theater: 'Performances'}],
    ['miccheck.html', 'Mic Check', {events: 'Mic Check'}],
    ['eventlive.html', 'Live', {events: 'Live'}],
    ['stage.html', 'Stage'],
    ['linecheck.html', 'Line check'],
    ['strips.html', 'Channel strips'],
    ['monitors.html', 'Monitors'],
    ['packs.html', 'Monitor packs'],
    ['mixes.html', 'Mixes'],
    ['outputs.html', 'Outputs'],
    ['rooms.html', 'Rooms'],
    ['room.html', 'Room tuner'],
    ['ringout.html', 'Ring-out'],
    ['frontofhouse.html', 'Front of house'],
    ['lineup.html', 'Lineup', {venue: 'Tonight\'s lineup', festival: 'Stage schedule'}],
    ['changeover.html', 'Changeover', {venue: 'Changeover', festival: 'Changeover'}],
    ['talkback.html', 'Talkback', {festival: 'Talkback'}],
    ['macros.html', 'Macros'],
    ['tap.html', 'Tap tempo'],
    ['changes.html', 'Recent changes'],
    ['phones.html', 'Phones']
  ]],
  ['Stage and band', [
    ['band.html', 'Band'],
    ['bands.html', 'Bands'],
    ['people.html', 'People'],
    ['floorplans.html', 'Floorplans'],
    ['floorplan.html', 'Edit floorplan'],
    ['shares.html', 'Shared plans'],
    ['patchbay.html', 'Patch bay'],
    ['hookup.html', 'Hook-up'],
    ['power.html', 'Power']
  ]],
  ['Set-up', [
    ['setup.html', 'Set up'],
    ['discover.html', 'Read your setup'],
    ['console.html', 'Console set-up'],
    ['sourcetypes.html', 'Source types']
  ]],
  ['Console and apps', [
    ['backups.html', 'Console backups'],
    ['virtual.html', 'Virtual WINGs'],
    ['planning.html', 'Planning'],
    ['chain.html', 'Signal chain'],
    ['buttons.html', 'Buttons'],
    ['streamdeck.html', 'Stream Deck'],
    ['locks.html', 'Locks']
  ]],
  ['Admin', [
    ['settings.html', 'Settings'],
    ['updates.html', 'Updates'],
    ['cloud.html', 'Cloud'],
    ['policy.html', 'Access policy']
  ]]
];

// A crew phone's menu: the pages its role may use (phoneOnly below); null
// on the engine's own pages.
var phonePages = null;

// The edition in use ('' until the engine said): the pages of some
// editions wait for it.
var edition = '';
/** @param {string} id */
export function setNavEdition(id) { edition = id || ''; }

/**
 * Cuts the menu to what a crew phone's role may use.
 * @param {(group: string, page: string) => boolean} allowed
 */
export function setPhonePages(allowed) { phonePages = allowed; }

// The page's own link is marked by its file name; the folder itself is the
// monitor.
export function fillPages() {
  var nav = document.querySelector('nav[aria-label="Pages"]');
  if (!nav) return;
  // Filled again (the edition came): an open menu stays open.
  var open = nav.classList.contains('open');
  var focused = !!document.activeElement && document.activeElement.classList.contains('nav-toggle');
  var here = location.pathname.slice(location.pathname.lastIndexOf('/') + 1) || 'index.html';
  var current = '';
  var box = el('div', {class: 'nav-groups', id: 'nav-groups'});
  groups.forEach(function (g, i) {
    var pages = g[1].filter(function (p) {
      if (p[2] && !p[2][edition]) return false;
      return !phonePages || phonePages(g[0], p[0]);
    });
    if (!pages.length) return;
    var list = el('ul', {'aria-labelledby': 'nav-group-' + i});
    pages.forEach(function (p) {
      var name = p[2] ? p[2][edition] : p[1];
      if (p[0] === here) current = name;
      list.appendChild(el('li', null, el('a', {href: p[0], 'aria-current': p[0] === here ? 'page' : null}, name)));
    });
    box.appendChild(el('div', {class: 'nav-group'}, el('span', {class: 'nav-head', id: 'nav-group-' + i}, g[0]), list));
  });
  var toggle = el('button', {type: 'button', class: 'nav-toggle', 'aria-expanded': open ? 'true' : 'false', 'aria-controls': 'nav-groups'},
    'Pages', current ? el('span', {class: 'nav-here'}, ' · ' + current) : null);
  toggle.addEventListener('click', function () {
    var shown = toggle.getAttribute('aria-expanded') !== 'true';
    toggle.setAttribute('aria-expanded', shown ? 'true' : 'false');
    nav.classList.toggle('open', shown);
  });
  nav.textContent = '';
  if (edition) nav.setAttribute('data-edition', edition);
  nav.appendChild(toggle);
  nav.appendChild(box);
  if (focused) toggle.focus();
}
