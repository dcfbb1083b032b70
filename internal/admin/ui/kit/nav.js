// The navigation every page shares.
import {el} from './dom.js';

// The pages the navigation offers, in groups, in its order. Each page
// holds an empty <nav aria-label="Pages"> that is filled from here, so
// adding a page is one line. Each group is a button that opens its
// links, so the groups fit one row beside the brand on a desk; on a
// phone the navigation is one button that opens the groups, each opening
// under its button. One group is open at a time; Escape, a click
// elsewhere or a link taken shuts it.
// A page with a table of editions as its third part is offered only in
// those editions, under that edition's name for it.
/** @type {Array<[string, Array<[string, string, Object<string, string>?]>]>} */
var groups = [
  ['Live', [
    // The home page: the console, the apps connected and what to do first.
    ['index.html', 'Home'],
    // The live page: the church's is Go Live.
    ['showcontrol.html', 'Show Control', {standard: 'Show Control', venue: 'Show Control', festival: 'Show Control',
      events: 'Show Control', theater: 'Show Control'}],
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
    ['patchbay.html', 'Patch Bay'],
    ['hookup.html', 'Hook-up'],
    ['power.html', 'Power']
  ]],
  ['Set-up', [
    ['setup.html', 'Set up'],
    ['discover.html', 'Read your setup'],
    ['console.html', 'Console set-up'],
    ['sourcetypes.html', 'Source types'],
    ['guides.html', 'Guides']
  ]],
  ['Console and apps', [
    ['virtual.html', 'Virtual WINGs'],
    ['planning.html', 'Planning'],
    ['chain.html', 'Signal chain'],
    ['consolevalues.html', 'Console values'],
    ['buttons.html', 'Buttons'],
    ['streamdeck.html', 'Stream Deck'],
    ['browserconsole.html', 'Browser console']
  ]],
  // Where the engine's own sentences send people: locks, backups, settings
  // and the ways to connect.
  ['Back Panel', [
    ['backpanel.html', 'Back Panel'],
    ['locks.html', 'Locks'],
    ['backups.html', 'Console backups'],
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
// monitor. Its group's button is marked too, and opens first on a phone.
export function fillPages() {
  var nav = document.querySelector('nav[aria-label="Pages"]');
  if (!nav) return;
  // Filled again (the edition came): what was open stays open, and the
  // focus stays on the button it was on.
  var open = nav.classList.contains('open');
  var shown = openGroup(nav);
  var active = document.activeElement;
  var focused = active && nav.contains(active) && active.tagName === 'BUTTON' ? active.id : '';
  var here = location.pathname.slice(location.pathname.lastIndexOf('/') + 1) || 'index.html';
  var current = '';
  var box = el('div', {class: 'nav-groups', id: 'nav-groups'});
  groups.forEach(function (g, i) {
    var pages = g[1].filter(function (p) {
      if (p[2] && !p[2][edition]) return false;
      return !phonePages || phonePages(g[0], p[0]);
    });
    if (!pages.length) return;
    var mine = false;
    var list = el('ul', {id: 'nav-list-' + i, 'aria-labelledby': 'nav-group-' + i});
    pages.forEach(function (p) {
      var name = p[2] ? p[2][edition] : p[1];
      if (p[0] === here) { current = name; mine = true; }
      list.appendChild(el('li', null, el('a', {href: p[0], 'aria-current': p[0] === here ? 'page' : null}, name)));
    });
    var head = el('button', {type: 'button', class: 'nav-head' + (mine ? ' here' : ''), id: 'nav-group-' + i,
      'aria-expanded': 'false', 'aria-controls': list.id}, g[0]);
    head.addEventListener('click', function () { showGroup(nav, head.getAttribute('aria-expanded') === 'true' ? '' : head.id); });
    box.appendChild(el('div', {class: 'nav-group' + (mine ? ' here' : '')}, head, list));
  });
  var toggle = el('button', {type: 'button', class: 'nav-toggle', id: 'nav-toggle', 'aria-expanded': open ? 'true' : 'false', 'aria-controls': 'nav-groups'},
    'Pages', current ? el('span', {class: 'nav-here'}, ' · ' + current) : null);
  toggle.addEventListener('click', function () {
    var on = toggle.getAttribute('aria-expanded') !== 'true';
    toggle.setAttribute('aria-expanded', on ? 'true' : 'false');
    nav.classList.toggle('open', on);
    // The page's own group opens with the menu, so its neighbours are a tap away.
    var mine = nav.querySelector('.nav-head.here');
    if (on && !openGroup(nav) && mine) showGroup(nav, mine.id);
  });
  nav.textContent = '';
  if (edition) nav.setAttribute('data-edition', edition);
  nav.appendChild(toggle);
  nav.appendChild(box);
  if (shown) showGroup(nav, shown);
  var back = focused && document.getElementById(focused);
  if (back) back.focus();
  if (!watched.has(nav)) {
    watched.add(nav);
    watchGroups(nav);
  }
}

// The id of the group button whose links show, or ''.
/** @param {Element} nav */
function openGroup(nav) {
  var b = nav.querySelector('.nav-head[aria-expanded="true"]');
  return b ? b.id : '';
}

// Shows the links of the group with button id (none for ''), shutting the rest.
/** @param {Element} nav @param {string} id */
function showGroup(nav, id) {
  Array.prototype.forEach.call(nav.querySelectorAll('.nav-head'), function (b) {
    var on = b.id === id;
    b.setAttribute('aria-expanded', on ? 'true' : 'false');
    b.parentElement.classList.toggle('open', on);
  });
}

// The navigations whose document listeners are on, so that a refill adds none.
var watched = new WeakSet();

// Escape shuts the open group and puts the focus back on its button; a
// click or the focus elsewhere on the page shuts it on a desk, where its
// links lie over the page. On a phone they push the page down, and stay.
/** @param {Element} nav */
function watchGroups(nav) {
  var over = function () { return getComputedStyle(nav.querySelector('.nav-toggle') || nav).display === 'none'; };
  document.addEventListener('keydown', function (e) {
    if (e.key !== 'Escape') return;
    var id = openGroup(nav);
    if (!id) return;
    // Asked before the links hide, which takes the focus off them.
    var inside = nav.contains(document.activeElement);
    showGroup(nav, '');
    var b = document.getElementById(id);
    if (b && inside) b.focus();
  });
  document.addEventListener('click', function (e) {
    if (over() && openGroup(nav) && !nav.contains(/** @type {Node} */ (e.target))) showGroup(nav, '');
  });
  document.addEventListener('focusin', function (e) {
    if (over() && openGroup(nav) && !nav.contains(/** @type {Node} */ (e.target))) showGroup(nav, '');
  });
  // A window turned from a phone's width to a desk's, or back: what was
  // open in one layout would lie over the page or push it down in the
  // other, so the menu and its groups shut.
  if (window.matchMedia) {
    window.matchMedia('(max-width: 760px)').addEventListener('change', function () {
      showGroup(nav, '');
      nav.classList.remove('open');
      var toggle = nav.querySelector('.nav-toggle');
      if (toggle) toggle.setAttribute('aria-expanded', 'false');
    });
  }
}
