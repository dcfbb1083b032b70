// The stage page's band-file edits beside the input list: taking one input
// out with what goes with it (POST /api/stage/source/remove, previewed
// first) and putting it back (POST /api/stage/source/restore), adding a
// playback channel on a free input (GET /api/stage/playback/inputs, POST
// /api/stage/playback) and the venue's own mics (GET and POST
// /api/stage/venue). None of these changes the console; the library cues
// that use a removed input's channel leave it and get it back with Undo.
import * as T from '../kit/index.js';

var main = T.$('main');
// Only a page with the part to draw in starts it.
if (main) start(main);

function start(main) {
  // A pick list is held to the panel's width, so one long name can't push
  // the page and its buttons sideways: the list cuts what it shows, and
  // its title and each option keep the whole name.
  function field(label, control) {
    if (control.tagName === 'SELECT') {
      control.addEventListener('change', function () { titled(control); });
      return T.el('div', {class: 'field sl-pick'}, T.el('label', {for: control.id}, label), control);
    }
    return T.el('div', {class: 'field'}, T.el('label', {for: control.id}, label), control);
  }
  function titled(select) {
    var o = select.selectedOptions[0];
    select.title = o ? o.textContent || '' : '';
  }
  function check(label, box) {
    return T.el('div', {class: 'field'}, T.el('label', null, box, ' ', label));
  }
  function options(select, list) {
    select.textContent = '';
    list.forEach(function (o) { select.appendChild(T.el('option', {value: o[0]}, o[1])); });
    titled(select);
  }
  function lines(list, items) {
    list.textContent = '';
    items.forEach(function (t) { list.appendChild(T.el('li', null, t)); });
  }

  // ---- Take an input out ----

  var outWhich = T.el('select', {id: 'out-which'});
  var outCheck = T.el('button', {type: 'button', id: 'out-check'}, 'What goes with it?');
  var outWhat = T.el('ul', {id: 'out-what'});
  var outGo = T.el('button', {type: 'button', id: 'out-go', hidden: true}, 'Take it out');
  var outPanel = T.el('section', {class: 'panel', id: 'take-out', 'aria-labelledby': 'out-title',
    'data-call': 'POST /api/stage/source/remove'},
    T.el('div', {class: 'panel-head'}, T.el('h2', {id: 'out-title'}, 'Take an input out')),
    T.el('p', {class: 'hint'}, 'Its gear, its place in the groups and what else only it needed go with it. The console stays as it is.'),
    T.el('div', {class: 'form'}, field('Input', outWhich), T.el('div', {class: 'field'}, outCheck)),
    outWhat,
    T.el('div', {class: 'form'}, outGo));

  function chosen() {
    var v = outWhich.value;
    if (!v) return null;
    var at = v.indexOf('\n');
    return {musician: v.slice(0, at), source: v.slice(at + 1)};
  }

  // cues: the library cues that use the input's channel, which the removal
  // rewrites without it (and the undo puts back).
  function effects(r, cues) {
    var out = [];
    if (r.gear) out.push('Off the stage plot: ' + r.gear.join(', ') + '.');
    if (r.buses) out.push('It leaves the groups ' + r.buses.join(', ') + '.');
    if (r.dropped) out.push('Nothing else feeds ' + r.dropped.join(', ') + ', so ' + (r.dropped.length > 1 ? 'they go' : 'it goes') + ' too.');
    if (r.no_mic) out.push(r.musician + ' has no vocal mic left, so they no longer sing.');
    if ('lead' in r) out.push(r.lead ? 'The lead vocal moves to ' + r.lead + '.' : 'Nobody is the lead vocal any more.');
    if (r.last_playback) out.push('It was the last playback channel: the playback rig leaves the stage plot.');
    if (r.console) out.push('Console channel ' + r.console.channel + ' (' + r.console.name + ') still takes its input; change it on the console if you need to.');
    (cues || []).forEach(function (c) {
      var where = c.in && c.in.length ? '; it runs in ' + c.in.join('; ') : '';
      out.push('The cue ' + c.name + ' (' + c.does.join(', ') + ') leaves it out from now on' + where + '.');
    });
    if (!out.length) out.push('Nothing else goes with it.');
    return out;
  }

  // "the cue Band in", "the cues Band in, Outro"; "" for none.
  function cueNames(list) {
    if (!list || !list.length) return '';
    return (list.length === 1 ? 'the cue ' : 'the cues ') + list.map(function (c) { return c.name; }).join(', ');
  }

  function fillInputs() {
    return T.api('GET', '/api/stage').then(function (res) {
      if (!res.ok) return;
      var list = [];
      var all = res.data.musicians.filter(function (m) { return !m.nobody; });
      if (res.data.playback) all.push(res.data.playback);
      all.forEach(function (m) {
        m.inputs.forEach(function (input) { list.push([m.name + '\n' + input.name, m.name + ' – ' + input.name]); });
      });
      var was = outWhich.value;
      options(outWhich, list);
      if (was) outWhich.value = was;
      titled(outWhich);
      outPanel.hidden = !list.length;
    });
  }

  outWhich.addEventListener('change', function () { outWhat.textContent = ''; outGo.hidden = true; });
  outCheck.addEventListener('click', function () {
    var c = chosen();
    if (!c) return;
    T.api('POST', '/api/stage/source/remove?preview=1', c).then(function (res) {
      if (!res.ok) { T.notice(res.error); return; }
      lines(outWhat, effects(res.data.removed, res.data.cues));
      outGo.hidden = false;
    });
  });
  outGo.addEventListener('click', function () {
    var c = chosen();
    if (!c) return;
    T.api('POST', '/api/stage/source/remove', c).then(function (res) {
      if (!res.ok) { T.notice(res.error); return; }
      var r = res.data.removed;
      outWhat.textContent = '';
      outGo.hidden = true;
      var inCues = cueNames(r.undo && r.undo.cues);
      T.notice(r.source + ' is out of the band file' + (inCues ? ' and out of ' + inCues : '') + '.',
        {label: 'Undo', run: function () { restore(r); }});
      refresh();
    });
  });

  function restore(r) {
    T.api('POST', '/api/stage/source/restore', r.undo).then(function (res) {
      if (!res.ok) { T.notice(res.error); return; }
      var back = r.undo && r.undo.cues ? r.undo.cues : [];
      T.notice(r.source + ' is back' + (back.length ? ', and ' + cueNames(back) + (back.length === 1 ? ' has' : ' have') +
        ' it again' : '') + '.');
      refresh();
    });
  }

  // ---- A playback channel ----

  var pbName = T.el('input', {id: 'pb-name', maxlength: '24', autocomplete: 'off', placeholder: 'CLICK, TRACKS…'});
  var pbStereo = T.el('input', {type: 'checkbox', id: 'pb-stereo'});
  var pbPort = T.el('select', {id: 'pb-port'});
  var pbSaid = T.el('p', {class: 'hint', id: 'pb-said', role: 'status'});
  var pbGo = T.el('button', {type: 'submit', id: 'pb-go'}, 'Add the channel');
  var pbForm = T.el('form', {class: 'form', id: 'pb-form', novalidate: true},
    field('Name', pbName), check('Left and right', pbStereo), field('Input', pbPort),
    T.el('div', {class: 'field'}, pbGo));
  var pbPanel = T.el('section', {class: 'panel', id: 'playback-add', 'aria-labelledby': 'pb-title',
    'data-call': 'POST /api/stage/playback'},
    T.el('div', {class: 'panel-head'}, T.el('h2', {id: 'pb-title'}, 'Add a playback channel')),
    pbForm, pbSaid);

  // Only the newest answer counts: an older one may come back last.
  var portsAsked = 0;
  function fillPorts() {
    var asked = ++portsAsked;
    return T.api('GET', '/api/stage/playback/inputs' + (pbStereo.checked ? '?stereo=1' : '')).then(function (res) {
      if (asked !== portsAsked) return;
      if (!res.ok) { pbSaid.textContent = res.error; return; }
      options(pbPort, res.data.inputs.map(function (i) { return [i.port, i.port]; }));
    });
  }
  function pbRequest() { return {name: pbName.value, stereo: pbStereo.checked, port: pbPort.value}; }
  function said(a) {
    return a.sources.map(function (s) { return s.name + ' on channel ' + s.channel + ', ' + s.port; }).join('; ');
  }
  var pbTimer = null;
  function pbPreview() {
    clearTimeout(pbTimer);
    pbTimer = setTimeout(function () {
      if (!pbName.value.trim()) { pbSaid.textContent = ''; return; }
      T.api('POST', '/api/stage/playback?preview=1', pbRequest()).then(function (res) {
        pbSaid.textContent = res.ok ? said(res.data.added) : res.error;
      });
    }, 250);
  }
  pbName.addEventListener('input', pbPreview);
  pbPort.addEventListener('change', pbPreview);
  pbStereo.addEventListener('change', function () { fillPorts().then(pbPreview); });
  pbForm.addEventListener('submit', function (e) {
    e.preventDefault();
    clearTimeout(pbTimer);
    T.api('POST', '/api/stage/playback', pbRequest()).then(function (res) {
      if (!res.ok) { pbSaid.textContent = res.error; return; }
      pbSaid.textContent = 'Added: ' + said(res.data.added) + '.';
      pbName.value = '';
      refresh();
    });
  });

  // ---- Venue mics ----

  var vRoom = T.el('select', {id: 'venue-room'});
  options(vRoom, [['', 'No room mic'], ['ringout', 'For ringing out the room'], ['rta', 'For the analyser only']]);
  var vInstalled = T.el('input', {type: 'checkbox', id: 'venue-installed'});
  var vTalk = T.el('select', {id: 'venue-talkback'});
  options(vTalk, [['', 'No talkback'], ['mic', 'A mic with its own switch'], ['console', "The console's talkback input"]]);
  var vMD = T.el('input', {type: 'checkbox', id: 'venue-md'});
  var vSwitched = T.el('input', {type: 'checkbox', id: 'venue-md-switched'});
  var vCrowd = T.el('input', {type: 'checkbox', id: 'venue-md-crowd'});
  var vNotes = T.el('ul', {id: 'venue-notes'});
  var vForm = T.el('form', {class: 'form', id: 'venue-form', novalidate: true},
    field('Room mic', vRoom), check("The venue's own, installed", vInstalled), field('Talkback', vTalk),
    check('An MD mic on stage', vMD), check('It has a switch', vSwitched), check('Also a crowd mic in the in-ears', vCrowd),
    T.el('div', {class: 'field'}, T.el('button', {type: 'submit', id: 'venue-save'}, 'Save the venue mics')));
  var vPanel = T.el('section', {class: 'panel', id: 'venue-mics', 'aria-labelledby': 'venue-title',
    'data-call': 'POST /api/stage/venue'},
    T.el('div', {class: 'panel-head'}, T.el('h2', {id: 'venue-title'}, 'Venue mics')),
    T.el('p', {class: 'hint'}, 'Mics of the people running the show: never in the house.'),
    vForm, vNotes);

  function fillVenue() {
    return T.api('GET', '/api/stage/venue').then(function (res) {
      if (!res.ok) return;
      var v = res.data.venue || {};
      vRoom.value = v.room_mic ? v.room_mic.use : '';
      vInstalled.checked = !!(v.room_mic && v.room_mic.installed);
      vTalk.value = v.talkback ? v.talkback.switch : '';
      vMD.checked = !!v.md_mic;
      vSwitched.checked = !!(v.md_mic && v.md_mic.switched);
      vCrowd.checked = !!(v.md_mic && v.md_mic.crowd);
      titled(vRoom);
      titled(vTalk);
    });
  }
  vForm.addEventListener('submit', function (e) {
    e.preventDefault();
    T.api('POST', '/api/stage/venue', {
      room: vRoom.value, room_installed: vInstalled.checked, talkback: vTalk.value,
      md: vMD.checked, md_switched: vSwitched.checked, md_crowd: vCrowd.checked,
    }).then(function (res) {
      if (!res.ok) { lines(vNotes, [res.error]); return; }
      lines(vNotes, res.data.result.notes.length ? res.data.result.notes : ['Saved.']);
      refresh();
    });
  });

  function refresh() {
    return Promise.all([fillInputs(), fillPorts(), fillVenue()]);
  }

  main.appendChild(outPanel);
  main.appendChild(pbPanel);
  main.appendChild(vPanel);
  refresh();
}
