// The main page: the edition chooser and the live monitor.
import * as T from '../kit/index.js';
import * as editioncore from '../editions/core.js';
import * as monitor from './monitor.js';
import * as reachMod from '../console/reach.js';

// The Cues and People sections in the edition's words: serving is the
// church's.
function sectionWords(id) {
  var noun = T.planningWords(id).noun;
  T.setText('cues-hint', 'The cues ' + (noun === 'event' ? 'an event' : 'a ' + noun) +
    ' runs, kept in one library, and the rundowns they come from.');
  T.setText('people-hint', (id === 'church' ? 'The people who serve' : 'The people who work the ' + noun) +
    ': their numbers, email and photos, and a QR code that connects their phone. The band\'s players keep' +
    ' their numbers for mix links on the People page: a change in one doesn\'t reach the other.');
}
editioncore.editions.onChange(function (e) {
  T.setText('edition-name', e.name);
  sectionWords(e.id);
  editioncore.editions.drawHome(T.$('edition-home'));
});
editioncore.editions.attach(T.$('edition'));
monitor.monitor.start();

// Coming from the first-connect review: what was saved, shown once as
// the card "Your setup is in Tovanel".
var saved = null;
try {
  saved = JSON.parse(sessionStorage.getItem('tovanel.discovered') || 'null');
  sessionStorage.removeItem('tovanel.discovered');
} catch (e) { /* private mode, or not JSON: nothing to say */ }

function plural(n, one, many) { return n + ' ' + (n === 1 ? one : many); }

function showCard(st) {
  if (!saved) return;
  var people = saved.names || [];
  var words = [];
  if (people.length) {
    words.push(people.slice(0, 3).join(', ') + (people.length > 3 ? ' and ' + (people.length - 3) + ' more' : ''));
  }
  if (saved.groups && saved.groups.length) words.push(plural(saved.groups.length, 'group', 'groups') + ': ' + saved.groups.join(', '));
  words.push(plural(saved.boxes || 0, 'stage box', 'stage boxes') + ' found');
  T.setText('setup-card-found', words.join('. ') + '.');
  T.setText('setup-card-console', 'Your console is untouched' + (st && st.first_backup ? ' and backed up' : '') + '.');
  var list = T.$('setup-card-lines');
  list.textContent = '';
  (saved.lines || []).forEach(function (l) { list.appendChild(T.el('li', null, l)); });
  T.$('setup-card').hidden = false;
}
T.$('setup-card-next').addEventListener('click', function () { location.href = 'floorplan.html'; });
T.$('setup-card-done').addEventListener('click', function () { saved = null; T.$('setup-card').hidden = true; });

// The first-time checklist, while Tovanel holds nothing of its own for
// the console.
var backupWords = '';
function showSteps(st) {
  T.$('get-started').hidden = !st.untouched;
  if (!st.untouched) return;
  var words = backupWords;
  if (st.first_backup) words = 'Backed up: ' + T.backupFacts(st.first_backup);
  else if (st.backing_up) words = st.backing_up + '…';
  T.setText('step-backup-words', words || 'Keep a backup of the console as it is.');
  T.$('step-backup-now').hidden = !!st.first_backup || !!st.backing_up;
}
T.$('step-backup-now').addEventListener('click', function () {
  T.$('step-backup-now').disabled = true;
  T.api('POST', '/api/setup/first/backup', {}).then(function (res) {
    T.$('step-backup-now').disabled = false;
    backupWords = res.ok ? 'Backed up: ' + T.backupFacts(res.data) : "The backup didn't work: " + res.error;
    T.setText('step-backup-words', backupWords);
    if (res.ok) T.$('step-backup-now').hidden = true;
  });
});
T.$('step-read-now').addEventListener('click', function () { location.href = 'discover.html'; });
T.$('step-read-skip').addEventListener('click', function () {
  T.api('POST', '/api/discover/skip', {}).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    T.notice('Skipped for now. Read your setup any time from Get started.');
    T.$('get-started').hidden = true;
  });
});

// The first-connect state every 5 seconds while the page is shown. Its
// steps (a first backup, reading the setup) are the live console's: a
// show's window, whose show came ready from its rig profile, asks none.
var timer = null;
function first() {
  clearTimeout(timer);
  if (document.hidden || T.inShowWindow()) return;
  T.api('GET', '/api/setup/first').then(function (res) {
    if (res.ok) {
      reachMod.reachBanner(T.$('reach'), res.data.reach);
      showSteps(res.data);
      showCard(res.data);
    }
    timer = setTimeout(first, 5000);
  });
}
document.addEventListener('visibilitychange', function () { if (!document.hidden) first(); });
first();
