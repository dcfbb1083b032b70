// The cheat sheet of one handoff link, to print or show: its QR code, its
// address, what the buttons do and when to press what, in the edition's
// words. Reads GET /api/handoff/link?token= and the phone-link check GET
// /api/phone-links, and draws GET /api/handoff/qr. Names, rooms and the
// link's sentences are people's text: they go in as text only.
import * as T from '../kit/index.js';
import * as edphone from '../editions/phone.js';
import * as phoneMod from '../phonepages/phone.js';

var params = new URLSearchParams(location.search);
var token = params.get('token') || '';
var pageBase = params.get('base') || location.origin;

function pad(n) { return n < 10 ? '0' + n : String(n); }
function hm(iso) {
  var d = new Date(iso);
  return isNaN(d.getTime()) ? '' : pad(d.getHours()) + ':' + pad(d.getMinutes());
}
function holding(tag, attrs, nodes) {
  var n = T.el(tag, attrs);
  nodes.forEach(function (c) { n.appendChild(c); });
  return n;
}
function and(list) {
  if (list.length < 2) return list.join('');
  return list.slice(0, -1).join(', ') + ' and ' + list[list.length - 1];
}

function fix(error) {
  return T.el('div', {class: 'pl-fix warn', role: 'alert'},
    T.el('h2', null, 'Phones can\'t reach this computer yet'),
    T.el('p', null, error || 'Phones can\'t reach this computer yet. Connecting Tovanel to the cloud service in its settings makes links work from anywhere.'));
}

// Title, introduction and tips of the link's kind.
function byKind(s, w) {
  var l = s.link, g = s.grant || {};
  var room = l.room || '';
  var band = s.band ? ' for ' + s.band : '';
  var ask = 'Anything else: find ' + (s.ask || w.lead) + '.';
  if (l.kind === 'room') {
    return {title: 'Not hearing the sound?',
      intro: 'Scan this with your phone\'s camera. If ' + room + ' is muted, it can turn the sound back on. It works only during the ' + w.plan + '.',
      tips: [l.pin ? 'It asks for the adult PIN.' : null, 'Still too quiet? Please find ' + w.usher + '.']};
  }
  if (l.kind === 'mix') {
    return {title: l.name + ': the mix',
      intro: 'Scan this with your phone\'s camera' + band + '. You get the music, the talking and the master' +
        (room ? ' of ' + room : '') + ', each with Less and More. Only that mix changes: the livestream and the musicians\' in-ears keep their own.',
      tips: ['Can\'t make out the words: press More on the talking. At its top, the music comes down instead, then makes room for the voices.',
        'The music drowns the room, or it\'s thin: Less or More on the music.',
        'Want more of one thing (the keys, a singer): open Inside the music.',
        'Everything too loud or too quiet: Quieter or Louder on the master.',
        'Squealing or howling: press Feedback! once.',
        'Pressed the wrong thing? Undo my last change puts it back.']};
  }
  if (l.kind === 'usher' || l.kind === 'stream') {
    var stream = l.kind === 'stream';
    var place = stream ? 'the livestream' : room;
    var can = ['volume'];
    if (g.mutes) can.push('mute');
    if (g.parts) can.push('balance');
    var tips = [stream ? 'People at home say it\'s too quiet or too loud: Quieter or Louder.'
      : 'Someone says it\'s too loud or too quiet: Quieter or Louder. Each tap is a small step, up to 6 dB either way.'];
    if (g.mutes) tips.push('To silence ' + place + ', hold Mute for a second. Letting go early does nothing. When it\'s silent, the page says so across the top: tap there to bring the sound back.');
    if (g.parts) tips.push(stream ? 'Can\'t make out the words at home: More on the speech, or Less on the music.' : 'Can\'t make out the words: More on the speech, or Less on the music.');
    else tips.push('Balance isn\'t available: ' + (stream ? 'it' : 'this room') + ' hears the main mix as one. ' + phoneMod.phoneAsk(s.ask, w.lead, 'its own balance'));
    tips.push('Pressed the wrong thing? Undo puts it back.', ask);
    return {title: l.name + ': ' + (stream ? 'the livestream' : room),
      intro: 'Scan this with your phone\'s camera. You get ' + place + '\'s ' + and(can) + ', and nothing else changes.', tips: tips};
  }
  if (l.kind === 'helper') {
    return {title: l.name + ': ' + room,
      intro: 'Scan this with your phone\'s camera. You get one control: ' + room + ' louder or quieter.',
      tips: ['Each tap is a small step. It stops 6 dB either way from where it started.', 'Undo my last change puts back your last tap.']};
  }
  return {title: l.name + ': you\'re on sound',
    intro: 'Scan this with your phone\'s camera' + band + '. The page has a few big buttons; everything else is locked.',
    tips: ['Someone says it\'s too loud at the back: press Quieter twice.',
      'Can\'t hear the speaker: press Louder, or Up on their mic.',
      'Squealing or howling: press Feedback! once.',
      'Anything else, or something feels wrong: press Call the band.',
      'Pressed the wrong thing? Undo my last change puts it back.']};
}

function draw(s, check) {
  var main = T.$('sheet');
  main.textContent = '';
  var w = edphone.phoneWords(s.edition);
  var l = s.link;
  var k = byKind(s, w);
  var address = check.ok ? check.base + l.link : '';
  var actions = T.el('div', {class: 'sheet-actions'},
    T.el('button', {type: 'button', class: 'small', onclick: function () { window.print(); }}, 'Print this sheet'));
  if (address && navigator.share) {
    actions.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () {
      navigator.share({title: k.title, url: location.href}).catch(function () {});
    }}, 'Share this sheet'));
  }
  main.appendChild(actions);
  main.appendChild(T.el('p', {class: 'sheet-band'}, s.band ? s.band + ' · Tovanel' : 'Tovanel'));
  main.appendChild(T.el('h1', null, k.title));
  main.appendChild(T.el('p', null, k.intro));
  if (check.ok) {
    var img = T.el('img', {class: 'sheet-qr', width: '264', height: '264', alt: 'QR code of the link',
      src: T.apiPath('/api/handoff/qr?token=' + encodeURIComponent(l.token) + '&base=' + encodeURIComponent(pageBase))});
    img.addEventListener('error', function () {
      T.api('GET', img.getAttribute('src')).then(function (res) { img.replaceWith(fix(res.error)); });
    });
    main.appendChild(img);
    main.appendChild(T.el('p', {class: 'sheet-address'}, T.el('code', null, address)));
  } else {
    main.appendChild(fix(check.error));
  }
  if (l.kind !== 'room') {
    main.appendChild(T.el('h2', null, 'What the buttons do'));
    main.appendChild(holding('ul', null, (l.can || []).map(function (c) { return T.el('li', null, c); })));
  }
  main.appendChild(T.el('h2', null, l.kind === 'show' ? 'When to press what' : 'Good to know'));
  main.appendChild(holding('ul', {class: 'sheet-tips'}, k.tips.filter(Boolean).map(function (t) { return T.el('li', null, t); })));
  if (l.expires) main.appendChild(T.el('p', null, 'The link works until ' + hm(l.expires) + '.'));
}

function none(error) {
  var main = T.$('sheet');
  main.textContent = '';
  main.appendChild(T.el('h1', null, 'No cheat sheet'));
  main.appendChild(T.el('p', null, error));
  // Links are made on the Phones page and the Rooms page, in every edition.
  main.appendChild(T.el('p', null, 'Make the link again on the Phones page or the Rooms page.'));
}

document.addEventListener('DOMContentLoaded', function () {
  T.api('GET', '/api/handoff/link?token=' + encodeURIComponent(token)).then(function (res) {
    if (!res.ok) { none(res.error); return; }
    var s = res.data;
    T.api('GET', '/api/phone-links?base=' + encodeURIComponent(pageBase) + '&token=' + encodeURIComponent(token)).then(function (c) {
      draw(s, c.ok ? c.data : {ok: false, error: c.error});
    });
  });
});
