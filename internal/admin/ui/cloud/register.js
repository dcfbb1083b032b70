// The registration box: this mixer's registration with the cloud service
// (GET /api/register), its start (POST /api/register/start), the waiting
// code with its QR code, a countdown and the approval page, its cancel
// (POST /api/register/cancel), and who it is registered to. Read again
// every 3 s while a code waits, every 30 s otherwise (5 s while the console
// isn't known yet). Every text from the view goes in as text. One box sits
// in the Settings page's Cloud section (settings.js makes its place); the
// plan-share dialog holds one of its own (planshare.js).
import * as T from '../kit/index.js';

function left(iso) {
  var s = Math.max(0, Math.round((new Date(iso).getTime() - Date.now()) / 1000));
  var m = Math.floor(s / 60);
  s %= 60;
  return m + ':' + (s < 10 ? '0' : '') + s;
}

// A box drawn into place() (an element, or null while there is none yet).
// opts: id, the prefix of its elements' ids; heading, false when what
// holds it has a title of its own; changed(view), after each answer.
// Returns {read, redraw, stop}.
export function registerBox(place, opts) {
  var P = opts.id;
  var view = null;   // the last answer of GET /api/register
  var said = '';     // the last start's refusal
  var busy = false;  // a start or cancel on its way
  var timer = null;
  var tick = null;
  var drawn = '';    // what the box shows now, so an unchanged view keeps it
  var stopped = false;

  function schedule() {
    clearTimeout(timer);
    var v = view || {};
    var ms = v.state === 'waiting' ? 3000 : v.state === 'registered' ? 30000 : v.ready ? 30000 : 5000;
    if (v.off || stopped) return;
    timer = setTimeout(read, ms);
  }

  function answered(res) {
    if (stopped) return;
    if (res.ok) view = res.data;
    draw();
    schedule();
    if (res.ok && opts.changed) opts.changed(view);
  }

  function read() {
    T.api('GET', 'api/register').then(answered);
  }

  function act(route) {
    if (busy) return;
    busy = true;
    said = '';
    draw();
    T.api('POST', route, {}).then(function (res) {
      busy = false;
      if (!res.ok) said = res.error;
      answered(res);
    });
  }

  function consoleLine(c) {
    if (!c || !(c.name || c.model || c.serial)) return null;
    var parts = [c.name, c.model, c.serial ? 'serial ' + c.serial : ''].filter(function (p) { return p; });
    return T.el('p', {class: 'hint', id: P + '-console'}, 'Console: ' + parts.join(' · '));
  }

  function waiting(v) {
    var body = [
      T.el('p', null, 'Open the approval page on a phone or computer, sign in and approve this code:'),
      T.el('div', {class: 'reg-code-row'},
        T.el('img', {class: 'reg-qr', src: 'api/register/qr?c=' + encodeURIComponent(v.code), width: 176, height: 176,
          alt: 'QR code of the approval page with the code'}),
        T.el('p', {class: 'reg-code', id: P + '-code'}, v.code)),
      T.el('p', {class: 'hint', id: P + '-left', role: 'timer'}, 'The code runs out in ' + left(v.expires)),
      T.el('div', {class: 'tools'},
        T.el('button', {type: 'button', id: P + '-open', onclick: function () { window.open(v.url_complete, '_blank', 'noopener'); }},
          'Open the approval page'),
        T.el('button', {type: 'button', class: 'small', id: P + '-cancel', disabled: busy,
          onclick: function () { act('api/register/cancel'); }}, 'Cancel'))];
    clearInterval(tick);
    tick = setInterval(function () {
      if (!view || view.state !== 'waiting' || stopped) { clearInterval(tick); return; }
      T.setText(P + '-left', 'The code runs out in ' + left(view.expires));
    }, 1000);
    return body;
  }

  function registered(v) {
    var id = v.identity;
    return [
      T.el('p', {id: P + '-who'}, 'Registered to ' + (id.org_name || id.org) + ' as ' + (id.name || id.mixer) + '.'),
      id.expires ? T.el('p', {class: 'hint'}, 'Its certificate is good until ' + T.time(id.expires) + '.') : null,
      T.el('div', {class: 'tools'},
        T.el('button', {type: 'button', class: 'small', id: P + '-again', disabled: busy, onclick: function () {
          T.ask(P + '-ask', 'Register this mixer again?', ['It gets a new key, and the approval starts over.'], 'Register again')
            .then(function (yes) { if (yes) act('api/register/start'); });
        }}, 'Register again…'))];
  }

  function notYet(v) {
    var out = [T.el('p', {class: 'hint'}, 'Register this mixer so phone links work from anywhere: you approve a short code on the cloud service\'s page.')];
    out.push(consoleLine(v.console));
    if (v.state === 'failed' && v.error) {
      out.push(T.el('p', {class: 'problem', id: P + '-failed'}, v.ended ? 'This mixer\'s registration ended: ' + v.error : v.error));
    }
    if (v.old_key && !v.identity) {
      out.push(T.el('p', {class: 'hint', id: P + '-old-key'}, 'A cloud key is set by hand (cloud.key). It keeps working; once this mixer is registered it uses its own key instead.'));
    }
    var tools = T.el('div', {class: 'tools'},
      T.el('button', {type: 'button', id: P + '-start', disabled: busy || !v.ready,
        'aria-describedby': v.ready ? null : P + '-not-ready', onclick: function () { act('api/register/start'); }}, 'Register'));
    out.push(tools);
    if (!v.ready) {
      out.push(T.el('p', {class: 'hint', id: P + '-not-ready'}, 'Connect to the console first: registering needs its serial number.'));
      out.push(T.el('div', {class: 'tools'}, T.el('button', {type: 'button', class: 'small', onclick: function () { location.href = 'setup.html'; }},
        'Set up the console')));
    }
    return out;
  }

  function draw() {
    var at = place();
    if (!at || stopped) return;
    var box = T.$(P + '-box');
    if (!box) {
      box = T.el('div', {class: 'reg-box', id: P + '-box', role: 'group', 'aria-labelledby': opts.heading === false ? null : P + '-title',
        'aria-label': opts.heading === false ? 'Register this mixer' : null});
      at.appendChild(box);
    }
    var v = view;
    box.hidden = !v || v.off === true;
    if (box.hidden) return;
    var now = JSON.stringify([v, said, busy]);
    if (now === drawn && box.firstChild) return;
    drawn = now;
    var parts = v.state === 'waiting' && v.code ? waiting(v) : v.state === 'registered' && v.identity ? registered(v) : notYet(v);
    box.textContent = '';
    if (opts.heading !== false) box.appendChild(T.el('h3', {id: P + '-title'}, 'Register this mixer'));
    parts.forEach(function (p) { if (p) box.appendChild(p); });
    if (said) box.appendChild(T.el('p', {class: 'problem', id: P + '-said', role: 'alert'}, said));
  }

  function stop() {
    stopped = true;
    clearTimeout(timer);
    clearInterval(tick);
  }

  return {read: read, redraw: function () { drawn = ''; draw(); }, stop: stop};
}

// The Settings page's box, in the place its Cloud section makes; it reads
// once that section is drawn.
var settings = null;
export const register = {redraw: function () {
  if (!settings) {
    settings = registerBox(function () { return T.$('cloud-boxes'); }, {id: 'reg'});
    settings.read();
  }
  settings.redraw();
}};
