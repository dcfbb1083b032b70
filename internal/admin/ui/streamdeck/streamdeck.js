// The Stream Deck page: which listener Companion sends its OSC to, what the
// page file will hold row by row (/api/streamdeck), the download of the
// file (/api/streamdeck/companion) and the guide. Every name is put in as
// text.
import * as T from '../kit/index.js';

// A read begun before the one shown (the listener changed) is let go.
var reads = T.redraws();
var view = null;
var chosen = '';

function message(text, bad) {
  var box = T.$('sd-message');
  box.replaceChildren();
  if (text) box.append(T.el('div', {class: bad ? 'bad' : ''}, text));
}

function query() { return chosen ? '?listener=' + encodeURIComponent(chosen) : ''; }

function names(list, none) { return list.length ? list.join(', ') : none; }

function row(title, words, hint) {
  var li = T.el('li', {}, T.el('strong', {}, title), ': ', words);
  if (hint) li.append(T.el('span', {class: 'hint'}, hint));
  return li;
}

function draw() {
  var v = view;
  var select = T.$('sd-listener');
  select.replaceChildren();
  v.listeners.forEach(function (l) {
    var o = T.el('option', {value: l.name}, l.name + (l.address ? ' (' + l.address + ')' : ''));
    select.append(o);
  });
  if (!chosen && v.listeners.length) {
    var first = v.listeners.find(function (l) { return l.address; });
    chosen = first ? first.name : '';
  }
  select.value = chosen;
  select.disabled = !v.listeners.length;
  T.$('sd-aim').textContent = v.osc_host
    ? 'The buttons send OSC to ' + v.osc_host + ' on port ' + v.osc_port + ', and call Tovanel at ' + v.http + '.'
    : 'No listener to send to: add one under Settings, so the Stream Deck has somewhere to send.';

  var goTo = v.go_live ? 'today\u2019s service under Go Live' : 'the macro cue list';
  var top = ['GO and Back step ' + goTo];
  if (v.countdown) top.push('the countdown');
  if (v.house) top.push('Walk-in, Band on, Walk-out, House play and House stop');
  var bottom = v.timeline.slice(0, v.tempo ? 6 : 8);
  var rows = [
    row('Row 1', top.join('; '), v.house ? '' : 'House music on SD card 2 isn\u2019t set up, so its buttons are left off.'),
    row('Row 2', names(v.cues.slice(0, 8), 'no cues'), v.cues.length > 8 ? 'Only the first 8 cues fit.' : 'One button per cue, in cue-list order.'),
    row('Row 3', names(v.leads.slice(0, 8).map(function (l) { return 'Lead ' + l.name; }), 'no singers'),
      'One button per singer\u2019s vocal input in the band.'),
    row('Row 4', names(bottom.concat(v.tempo ? ['Tap tempo'] : [], v.tempo && v.go_live ? ['Song start'] : []), 'nothing'),
      v.timeline.length ? '' : 'Today\u2019s Go panel buttons join this row when Go Live runs a service.')
  ];
  T.$('sd-rows').replaceChildren.apply(T.$('sd-rows'), rows);
  T.$('sd-download').disabled = !v.osc_host;
}

function load() {
  reads.read(function () { return T.api('GET', 'api/streamdeck' + query()); }).then(function (res) {
    if (!res) return;
    if (!res.ok) { message(res.error, true); return; }
    view = res.data;
    draw();
  });
}

function download() {
  var button = T.$('sd-download');
  button.disabled = true;
  T.fetch(T.apiPath('api/streamdeck/companion' + query()), {credentials: 'same-origin'}).then(function (res) {
    if (!res.ok) {
      return res.json().then(function (d) { return d.error; }, function () { return 'The engine answered ' + res.status + '.'; })
        .then(function (why) { message(why, true); button.disabled = false; });
    }
    return res.blob().then(function (blob) {
      T.saveBlob(blob, 'tovanel.companionconfig', 60000);
      message('Downloaded tovanel.companionconfig: import it into Companion onto an empty page.', false);
      button.disabled = false;
    });
  }, function () { message('The engine cannot be reached.', true); button.disabled = false; });
}

T.$('sd-listener').addEventListener('change', function (e) {
  chosen = e.target.value;
  load();
});
T.$('sd-download').addEventListener('click', download);
load();
