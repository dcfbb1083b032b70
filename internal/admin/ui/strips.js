// The Channel Strips page: one strip per line-check input in the line
// check's order, with the console channel it lands on, its colour, its
// source type and the preset its settings match now, and why its fader is
// locked (GET /api/stage/strips, read again every 5 seconds while the page
// is shown). The page changes nothing.
(function (T) {
  'use strict';

  var last = '';

  function presetName(types, s) {
    if (!s.preset) return '';
    var t = types[s.type];
    if (s.preset === 'default') return 'default for ' + (s.type_name || s.type).toLowerCase();
    var found = t && (t.presets || []).filter(function (p) { return p.id === s.preset; })[0];
    return found ? found.name : s.preset;
  }

  function fader(s) {
    if (s.locked) return 'locked: ' + s.locked;
    if (!s.channel) return '';
    var ch = s.channel;
    var db = typeof ch.fader_db === 'number' ? ch.fader_db.toFixed(1) + ' dB' : '';
    return [db, ch.muted ? 'muted' : ''].filter(Boolean).join(' · ');
  }

  function render(d) {
    T.setText('cs-band', d.band || '');
    T.setText('cs-count', d.total ? d.heard + ' of ' + d.total + ' heard · ' + d.gain_set + ' gains set' : '');
    T.$('cs-reading').hidden = !d.reading;
    var body = document.querySelector('#cs-strips tbody');
    body.textContent = '';
    d.strips.forEach(function (s) {
      var it = s.input;
      // Through the element's style object: the page's policy refuses style attributes.
      var swatch = T.el('span', {class: 'swatch', 'aria-hidden': 'true'});
      if (s.color_hex) swatch.style.backgroundColor = s.color_hex;
      body.appendChild(T.el('tr', {'data-id': it.id},
        T.el('td', null, it.channel > 0 ? String(it.channel) : '–'),
        T.el('td', null, swatch, ' ', T.el('strong', null, it.name), ' ', T.el('span', {class: 'hint'}, it.port || '')),
        T.el('td', null, it.who || ''),
        T.el('td', null, s.type_name || ''),
        T.el('td', {class: 'preset'}, presetName(d.types || {}, s)),
        T.el('td', null, fader(s))));
    });
    T.$('cs-empty').hidden = d.strips.length > 0;
  }

  function load() {
    return T.api('GET', '/api/stage/strips').then(function (res) {
      if (!res.ok) { T.notice(res.error); return; }
      T.notice(null);
      var text = JSON.stringify(res.data);
      if (text === last) return;
      last = text;
      render(res.data);
    });
  }

  load();
  setInterval(function () { if (!document.hidden) load(); }, 5000);
})(window.Tovanel = window.Tovanel || {});
