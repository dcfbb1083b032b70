// The festival's On stage card on Show Control, under the page's head:
// Hold to talk (POST /api/stage/mics/talk) and Announce (POST
// /api/stage/mics/announce), there only while a talkback or an
// announcement mic is chosen on the Talkback page. The mics are read (GET
// /api/stage/mics) each time the page is shown, and after an action the
// card is drawn from the answer's state. Until talkback is set up the card
// says Talk would reach the house and leads to the set-up. The engine's
// lines go in as text.
import * as T from '../kit/index.js';

/**
 * The card in the section given, its parts made here.
 * @param {HTMLElement} section
 */
export function onStage(section) {
  var talkKey = T.el('button', {type: 'button', id: 'os-talk', 'aria-pressed': 'false', disabled: true}, 'Hold to talk');
  var annKey = T.el('button', {type: 'button', id: 'os-announce', 'aria-pressed': 'false', disabled: true}, 'Announce');
  var words = T.el('p', {id: 'os-words', class: 'hint'});
  section.append(T.el('h2', {id: 'os-title'}, 'On stage'),
    T.el('div', {class: 'form'}, talkKey, annKey), words,
    T.el('div', {class: 'result', id: 'os-result', role: 'status'}),
    T.el('p', {class: 'hint'}, 'The mics are chosen on ', T.el('a', {href: 'talkback.html'}, 'Talkback'), '.'));
  section.setAttribute('aria-labelledby', 'os-title');
  section.hidden = true;

  var view = null;
  var reads = T.redraws();
  var held = false;    // the Talk key is held down now
  var talking = null;  // a Talk request under way

  function draw(s) {
    view = s;
    var m = s.mics || {};
    section.hidden = !m.talkback && !m.announce;
    talkKey.textContent = s.talking ? 'Talking to the stage' : 'Hold to talk';
    talkKey.setAttribute('aria-pressed', s.talking ? 'true' : 'false');
    talkKey.disabled = !m.talkback;
    annKey.textContent = s.announcing ? 'End announcement' : 'Announce';
    annKey.setAttribute('aria-pressed', s.announcing ? 'true' : 'false');
    annKey.disabled = !m.announce;
    words.textContent = '';
    words.append(T.places(talkWords(s)), m.announce ? (m.talkback ? ' ' : '') +
      'Announce brings the mic up and the music down ' + m.duck_db + ' dB.' : '');
  }

  // What Talk does now, as the engine's state says: until the set-up is done
  // the card says so and leads to it, for a mic still on a main, or sent
  // into a mix the house hears, would open in the house (and Talk is
  // refused then). The engine names each way in.
  function talkWords(s) {
    var m = s.mics || {};
    if (!m.talkback) return '';
    var house = s.house || [];
    if (house.length) {
      var mains = 'main' + (house.length === 1 ? ' ' : 's ') +
        (house.length < 2 ? house.join('') : house.slice(0, -1).join(', ') + ' and ' + house[house.length - 1]);
      var ways = s.ways || ('the talkback mic reaches ' + mains);
      // Opened on the desk, it is in the house already.
      if (s.talking) return 'The talkback mic is open and the house hears it: ' + ways + '. Set up talkback on the Talkback page first.';
      return 'Talk would reach the house: ' + ways + '. Set up talkback on the Talkback page first.';
    }
    if (!s.set_up) return 'Talk stays off the house, but talkback isn\u2019t set up yet: do it on the Talkback page.';
    if (!s.mixes) return 'Talk stays off the house, but no mix is known as a monitor mix: the band file\u2019s monitors say which mixes are.';
    return 'Talk reaches the ' + s.mixes + ' monitor mix' + (s.mixes === 1 ? '' : 'es') + ', never the house.';
  }

  function load() {
    return reads.read(function () { return T.api('GET', '/api/stage/mics'); }).then(function (res) {
      if (!res) return;
      // No festival mics on this rig (no stage service): no card.
      if (!res.ok) { section.hidden = true; return; }
      draw(res.data);
    });
  }

  // Held or let go: sends only what differs from what the card shows, and a
  // let-go that came while the press was on its way follows it.
  function talk(on) {
    held = on;
    if (talking || !view) return;
    if (on === !!view.talking) return;
    talking = T.api('POST', '/api/stage/mics/talk', {on: on}).then(function (res) {
      talking = null;
      if (!res.ok) {
        held = false;
        T.said('os-result', res.error, true);
        load();
        return;
      }
      // Made but unsure: the mic is as pressed, and the card says what to check.
      if (res.data.warning) T.said('os-result', on ? 'Talkback on' : 'Talkback off', false, undefined, undefined, res.data.warning);
      else T.said('os-result', '');
      draw(res.data.state);
      if (held !== !!res.data.state.talking) talk(held);
    });
  }

  function announce() {
    if (!view) return;
    annKey.disabled = true;
    T.api('POST', '/api/stage/mics/announce', {on: !view.announcing}).then(function (res) {
      if (!res.ok) {
        T.said('os-result', res.error, true);
        load();
        return;
      }
      draw(res.data.state);
      var lines = res.data.lines || [];
      var words = lines.length ? lines.join(' \u00b7 ') : '';
      if (!words && res.data.warning) words = res.data.state && res.data.state.announcing ? 'Announcement on' : 'Announcement over';
      T.said('os-result', words, false, res.data.entry || undefined, load, res.data.warning);
    });
  }

  talkKey.addEventListener('pointerdown', function (e) {
    if (e.button !== 0) return;
    talk(true);
  });
  ['pointerup', 'pointerleave', 'pointercancel'].forEach(function (ev) {
    talkKey.addEventListener(ev, function () { if (held) talk(false); });
  });
  talkKey.addEventListener('keydown', function (e) {
    if (e.key !== ' ' && e.key !== 'Enter') return;
    e.preventDefault();
    if (!e.repeat) talk(true);
  });
  talkKey.addEventListener('keyup', function (e) {
    if (e.key !== ' ' && e.key !== 'Enter') return;
    e.preventDefault();
    talk(false);
  });
  talkKey.addEventListener('blur', function () { if (held) talk(false); });
  annKey.addEventListener('click', announce);
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible') load();
  });
  load();
  return {reload: load};
}
