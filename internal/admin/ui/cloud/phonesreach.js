// The "Phones from anywhere" box of the Phones page and of Settings → the
// cloud service: whether phones reach this computer, why not in words, the
// fix, and "The rig's own address" with the download of its program. Reads
// GET /api/phone-links every 10 s (every 2 s while the program downloads)
// and posts POST /api/tunnel/download. The engine's texts go into the page
// as text only.
import * as T from '../kit/index.js';

// The cloud service's web address, as the engine's texts name it.
var WEB = 'tovanel.app';
var BADGES = {ok: 'OK', info: 'Note', warning: 'Warning', problem: 'Problem'};

function badge(level) {
  var cls = level === 'ok' ? 'badge ok' : level === 'problem' || level === 'warning' ? 'badge bad' : 'badge';
  return T.el('span', {class: cls}, BADGES[level] || 'Note');
}

function tunnelLevel(t) {
  if (t.up) return 'ok';
  return t.missing || t.error ? 'warning' : 'info';
}

function tunnelBox(t, redraw, level) {
  var box = T.el('div', {class: 'pr-tunnel'},
    T.el(level, null, 'The rig\'s own address ', badge(tunnelLevel(t))),
    T.el('p', null, t.message));
  if (t.missing && t.downloading) {
    box.appendChild(T.el('p', {role: 'status'}, 'Downloading cloudflared ' + t.version + ' (' + t.size + ')\u2026'));
  } else if (t.missing && t.can_download) {
    var said = T.el('p', {class: 'result', role: 'status'});
    box.appendChild(T.el('p', null, T.el('button', {type: 'button', onclick: function () {
      T.api('POST', '/api/tunnel/download', {}).then(function (res) {
        if (!res.ok) { said.textContent = res.error; return; }
        redraw();
      });
    }}, 'Download cloudflared (' + t.size + ')')));
    box.appendChild(T.el('p', {class: 'hint'}, 'Version ' + t.version + ', from Cloudflare; Tovanel checks it before it\'s used.'));
    box.appendChild(said);
  } else if (t.missing) {
    box.appendChild(T.el('p', null, 'Install cloudflared from Cloudflare on this computer, then Tovanel finds it by itself.'));
  }
  if (t.download_error) box.appendChild(T.el('p', {class: 'error'}, 'The download didn\'t work: ' + t.download_error));
  if (t.downloaded && !t.up) box.appendChild(T.el('p', null, 'cloudflared is downloaded: the rig\'s own address starts in a moment.'));
  return box;
}

// Fills box with the phones' reach and keeps it fresh while box is on the
// page. settings: the box sits in the cloud service's own settings, which
// need no way there and no note for the venue's IT. level: the heading
// level of the box's title ('h2' or 'h3').
export function phonesReach(box, settings, level) {
  level = level || 'h3';
  var sub = level === 'h2' ? 'h3' : 'h4';
  var timer = null;
  var shown = '';

  function draw(c) {
    var r = c.reach || {};
    var key = JSON.stringify([r, c.tunnel, (c.local || {}).warning]);
    if (key === shown) return;
    shown = key;
    box.textContent = '';
    box.appendChild(T.el(level, {id: box.id + '-title'}, r.title || 'Phones from anywhere', ' ', badge(r.level)));
    box.appendChild(T.el('p', {class: 'pr-summary'}, T.el('strong', null, r.summary || '')));
    if (r.message) box.appendChild(T.el('p', null, r.message));
    if (!r.ok && r.error) box.appendChild(T.el('p', {class: 'hint'}, 'Last error: ' + r.error));
    if (!settings && r.it_note) box.appendChild(T.el('p', {class: 'hint'}, 'For the venue\'s IT: ' + r.it_note));
    if (!settings && r.fix) {
      box.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () { location.href = 'index.html' + r.fix; }},
        'Open Settings \u2192 ' + WEB));
    }
    var warning = (c.local || {}).warning;
    if (warning) {
      box.appendChild(T.el('p', {class: 'chip warn', title: warning}, 'No phone on this Wi-Fi has reached Tovanel yet.'));
      box.appendChild(T.el('p', {class: 'hint'}, warning));
    }
    if (c.tunnel) box.appendChild(tunnelBox(c.tunnel, load, sub));
  }

  function load() {
    clearTimeout(timer);
    if (!document.body.contains(box)) return;
    T.api('GET', '/api/phone-links?base=' + encodeURIComponent(location.origin)).then(function (res) {
      if (res.ok) draw(res.data);
      var fast = res.ok && res.data.tunnel && res.data.tunnel.downloading;
      timer = setTimeout(load, fast ? 2000 : 10000);
    });
  }
  // The box may be put on the page only after this call.
  setTimeout(load, 0);
}

document.addEventListener('DOMContentLoaded', function () {
  var box = T.$('pr-reach');
  if (box) phonesReach(box, false, 'h2');
});
