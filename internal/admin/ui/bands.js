// The band chooser: the band files found (GET /api/stage/bands) with the
// one on stage marked, putting one on stage (POST /api/stage/band), a
// draft from what the console holds (POST /api/stage/draft) and the band
// builder (POST /api/stage/build, with preview=1 for the counts). A build
// whose name is taken offers to replace the saved one.
(function (T) {
  'use strict';

  var INSTRUMENTS = [
    ['vocals', 'Singer'], ['guitar', 'Electric guitar'], ['acoustic-guitar', 'Acoustic guitar'], ['bass', 'Bass'],
    ['keys', 'Keyboard'], ['piano', 'Piano'], ['organ', 'Organ'], ['drums', 'Drums'], ['percussion', 'Percussion'],
    ['tracks', 'Playback tracks'], ['sax', 'Sax'], ['trumpet', 'Trumpet'], ['trombone', 'Trombone'],
    ['fiddle', 'Fiddle'], ['cello', 'Cello']
  ];

  function plural(n, one, many) { return n + ' ' + (n === 1 ? one : many); }

  function onStage(res, what) {
    if (!res.ok) { T.notice(res.error); return false; }
    T.notice(what);
    load();
    return true;
  }

  function choose(path) {
    T.api('POST', '/api/stage/band', {file: path}).then(function (res) {
      onStage(res, 'On stage now: ' + path);
    });
  }

  function load() {
    return T.api('GET', '/api/stage/bands').then(function (res) {
      if (!res.ok) { T.notice(res.error); return; }
      var d = res.data;
      T.setText('current', d.current ? 'On stage: ' + d.current : 'No band file is on stage yet.');
      T.setText('act-count', String(d.candidates.length));
      T.$('no-acts').hidden = d.candidates.length > 0;
      T.$('acts').hidden = d.candidates.length === 0;
      var rows = T.$('act-rows');
      rows.textContent = '';
      d.candidates.forEach(function (c) {
        rows.appendChild(T.el('tr', {'data-path': c.path, 'aria-current': c.current ? 'true' : null},
          T.el('th', {scope: 'row'}, c.band),
          T.el('td', null, String(c.musicians)),
          T.el('td', null, c.saved ? T.time(c.saved) : ''),
          T.el('td', {class: 'hint'}, c.path),
          T.el('td', null, c.current ? T.el('span', null, 'On stage')
            : T.el('button', {type: 'button', 'aria-label': 'Put on stage: ' + c.band, onclick: function () { choose(c.path); }}, 'Put on stage'))));
      });
    });
  }

  function addPlayer() {
    var rows = T.$('player-rows');
    var n = rows.children.length + 1;
    var select = T.el('select', {'aria-label': 'What player ' + n + ' plays'});
    INSTRUMENTS.forEach(function (i) { select.appendChild(T.el('option', {value: i[0]}, i[1])); });
    var sings = T.el('select', {'aria-label': 'How player ' + n + ' sings'},
      T.el('option', {value: ''}, "Doesn't sing"), T.el('option', {value: 'lead'}, 'Lead'), T.el('option', {value: 'backing'}, 'Backing'));
    var row = T.el('tr', null,
      T.el('td', null, T.el('input', {type: 'text', maxlength: 40, 'aria-label': 'Name of player ' + n})),
      T.el('td', null, select), T.el('td', null, sings),
      T.el('td', null, T.el('button', {type: 'button', class: 'quiet', onclick: function () { row.remove(); }}, 'Remove')));
    rows.appendChild(row);
  }

  function request(replace) {
    var players = [];
    Array.prototype.forEach.call(T.$('player-rows').children, function (row) {
      var f = row.querySelectorAll('input, select');
      var id = f[1].value;
      var p = {name: f[0].value, instruments: id === 'vocals' ? [] : [{id: id}], sings: f[2].value};
      if (id === 'vocals' && !p.sings) p.sings = 'lead';
      players.push(p);
    });
    var routing = [];
    Array.prototype.forEach.call(T.$('routing').querySelectorAll('input:checked'), function (c) { routing.push(c.value); });
    return {band: T.$('build-band').value, players: players, inputs: T.$('build-inputs').value, replace: !!replace, routing: routing};
  }

  function preview() {
    T.api('POST', '/api/stage/build?preview=1', request(false)).then(function (res) {
      if (!res.ok) { T.notice(res.error); return; }
      var b = res.data.built;
      T.setText('build-preview', plural(b.channels, 'channel', 'channels') + ' on ' + plural(b.inputs, 'input', 'inputs') +
        (b.exists ? ' · a band of that name is saved already' : ''));
    });
  }

  function build(replace) {
    T.api('POST', '/api/stage/build', request(replace)).then(function (res) {
      if (res.status === 409) {
        T.notice(res.error, {label: 'Replace it', run: function () { build(true); }});
        return;
      }
      if (res.ok) onStage(res, 'Built and on stage: ' + res.data.built.path);
      else T.notice(res.error);
    });
  }

  document.addEventListener('DOMContentLoaded', function () {
    T.$('draft-form').addEventListener('submit', function (e) {
      e.preventDefault();
      T.api('POST', '/api/stage/draft', {name: T.$('draft-name').value}).then(function (res) {
        if (onStage(res, res.ok ? 'Drafted and on stage: ' + res.data.file : '')) T.$('draft-name').value = '';
      });
    });
    T.$('add-player').addEventListener('click', addPlayer);
    T.$('preview').addEventListener('click', preview);
    T.$('build-form').addEventListener('submit', function (e) { e.preventDefault(); build(false); });
    addPlayer();
    load();
  });
})(window.Tovanel = window.Tovanel || {});
