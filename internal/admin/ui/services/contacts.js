// The people who serve, wherever a page shows them: their contact details
// (GET and POST /api/services/contacts), their photos
// (/api/services/contacts/avatar), the edit dialog, and the one-time phone
// code made for a person (/api/services/contacts/qr) with its QR dialog and
// result. Names, roles, numbers and email addresses are typed by several
// people on phones and pages: they only ever reach the page as text.
import * as T from '../kit/index.js';
import * as unplug from '../devices/unplug.js';

var el = T.el;
var uid = 0;
function newId(what) { uid += 1; return 'ct-' + what + '-' + uid; }

function toast(text, bad) {
  if (unplug.toast) unplug.toast(text, {bad: !!bad});
  else T.notice(text);
}

// The contacts view; a failure counts as no contacts, no phones and no
// roles.
export function contactsLoad() {
  return T.api('GET', '/api/services/contacts').then(function (res) {
    if (res.ok && res.data) return res.data;
    return {contacts: {}, phones: false, phones_online: false, roles: [], code_minutes: 15,
      texting: '', texting_live: false};
  });
}

// The person's contact in the view, or null.
export function contactOf(view, name) {
  var want = String(name || '').trim().toLowerCase();
  var all = (view && view.contacts) || {};
  var found = null;
  Object.keys(all).forEach(function (k) {
    if (String(all[k].name || '').toLowerCase() === want) found = all[k];
  });
  return found;
}

// "+15415550123" as "(541) 555-0123"; any other number as stored.
export function phoneShown(number) {
  var m = /^\+1(\d{3})(\d{3})(\d{4})$/.exec(number || '');
  return m ? '(' + m[1] + ') ' + m[2] + '-' + m[3] : (number || '');
}

function initials(name) {
  var words = String(name || '').trim().split(/\s+/).filter(Boolean);
  if (!words.length) return '?';
  var first = Array.from(words[0])[0] || '';
  var last = words.length > 1 ? Array.from(words[words.length - 1])[0] || '' : '';
  return (first + last).toUpperCase();
}

// The person's photo, each stored photo at an address of its own, else
// their initials.
export function contactAvatar(name, contact) {
  if (contact && contact.avatar) {
    return el('img', {class: 'ct-avatar', alt: '', width: '40', height: '40',
      src: T.apiPath('/api/services/contacts/avatar?name=' + encodeURIComponent(contact.name || name) +
        '&v=' + encodeURIComponent(contact.avatar))});
  }
  return el('span', {class: 'ct-avatar ct-initials', 'aria-hidden': 'true'}, initials(name));
}

// "<number> · <email>", or that there is neither yet.
export function contactLine(contact) {
  var parts = [];
  if (contact && contact.phone) parts.push(phoneShown(contact.phone));
  if (contact && contact.email) parts.push(contact.email);
  return parts.length ? parts.join(' · ') : 'No number or email yet';
}

// A dialog of these pages, with a line under its title when sub is given.
function dialog(title, sub) {
  var dlg = T.dialog(title, 'cue-dialog ct-dialog');
  if (sub) dlg.appendChild(el('p', {class: 'hint'}, sub));
  return dlg;
}

function field(label, input, hint) {
  if (!input.id) input.id = newId('field');
  if (hint) {
    var note = el('p', {class: 'hint', id: newId('hint')}, hint);
    input.setAttribute('aria-describedby', note.id);
    return el('div', {class: 'field'}, el('label', {for: input.id}, label), input, note);
  }
  return el('div', {class: 'field'}, el('label', {for: input.id}, label), input);
}

// The picture as a 256-pixel square JPEG from its middle, as a data URL.
// The page's own rules let pictures in only as data URLs, so the file is
// read as one first.
function squarePhoto(file) {
  return new Promise(function (resolve, reject) {
    var unreadable = function () { reject(new Error('That file isn\'t a picture this browser can open.')); };
    var reader = new FileReader();
    reader.onerror = unreadable;
    reader.onload = function () {
      var img = new Image();
      img.onerror = unreadable;
      img.onload = function () {
        var side = Math.min(img.naturalWidth, img.naturalHeight);
        var canvas = document.createElement('canvas');
        canvas.width = 256;
        canvas.height = 256;
        canvas.getContext('2d').drawImage(img, (img.naturalWidth - side) / 2, (img.naturalHeight - side) / 2,
          side, side, 0, 0, 256, 256);
        resolve(canvas.toDataURL('image/jpeg', 0.85));
      };
      img.src = /** @type {string} */ (reader.result);
    };
    reader.readAsDataURL(file);
  });
}

// The edit dialog of one person. opts: role (their role, shown under the
// name), phone and email (typed before, when the dialog opens again),
// done(contact) after a save.
export function contactEdit(name, opts) {
  opts = opts || {};
  contactsLoad().then(function (view) {
    var card = contactOf(view, name) || {name: name};
    var dlg = dialog(name, opts.role || null);
    var photoBox = el('div', {class: 'ct-photo'});
    var picker = el('input', {type: 'file', accept: 'image/*', hidden: true, id: newId('file'),
      'aria-label': 'A photo of ' + name});
    function drawPhoto() {
      photoBox.textContent = '';
      photoBox.appendChild(contactAvatar(name, card));
      photoBox.appendChild(el('button', {type: 'button', class: 'small', onclick: function () { picker.click(); }},
        card.avatar ? 'Change the photo' : 'Add a photo'));
      if (card.avatar) {
        photoBox.appendChild(el('button', {type: 'button', class: 'small quiet', onclick: function () {
          sendPhoto({name: name});
        }}, 'Take the photo off'));
      }
    }
    function sendPhoto(body) {
      T.api('POST', '/api/services/contacts/avatar', body).then(function (res) {
        if (!res.ok) { toast(res.error, true); return; }
        card.avatar = res.data.contact.avatar || '';
        drawPhoto();
      });
    }
    picker.addEventListener('change', function () {
      var file = picker.files && picker.files[0];
      picker.value = '';
      if (!file) return;
      squarePhoto(file).then(function (data) { sendPhoto({name: name, data: data}); },
        function (err) { toast(err.message, true); });
    });
    drawPhoto();
    var phone = el('input', {type: 'tel', maxlength: '24', autocomplete: 'off'});
    phone.value = opts.phone !== undefined ? opts.phone : phoneShown(card.phone);
    var email = el('input', {type: 'email', maxlength: '120', autocomplete: 'off'});
    email.value = opts.email !== undefined ? opts.email : (card.email || '');
    var save = el('button', {type: 'button'}, 'Save');
    save.addEventListener('click', function () {
      var typed = {role: opts.role, phone: phone.value, email: email.value, done: opts.done};
      dlg.close();
      // With the version of the details this dialog showed: details saved
      // by someone else since are refused, and Reload opens them.
      var version = card.version || view.new_version;
      T.saveList('/api/services/contacts', {name: name, phone: phone.value, email: email.value}, version, function () {
        contactEdit(name, {role: opts.role, done: opts.done});
      }).then(function (res) {
        if (res.stale) return;
        if (!res.ok) {
          toast(res.error, true);
          contactEdit(name, typed);
          return;
        }
        toast(name + '\'s details saved');
        if (opts.done) opts.done(res.data.contact);
      });
    });
    dlg.appendChild(photoBox);
    dlg.appendChild(picker);
    dlg.appendChild(field('Mobile number', phone, 'For their QR code by text, once texting is live'));
    dlg.appendChild(field('Email', email));
    dlg.appendChild(el('p', {class: 'tools'}, save,
      el('button', {type: 'button', class: 'quiet', onclick: function () { dlg.close(); }}, 'Cancel')));
  });
}

// ---- The phone code of one person ----

/** @type {Intl.DateTimeFormatOptions} */
var DAY = {weekday: 'long', month: 'long', day: 'numeric'};
function today() {
  var d = new Date();
  return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0');
}
function dayWords(ymd) {
  var p = ymd.split('-').map(Number);
  return new Date(p[0], p[1] - 1, p[2]).toLocaleDateString('en-US', DAY);
}

function offline(name, view) {
  var reach = view.phones_reach || {};
  var dlg = dialog('Phones can\'t reach this computer yet');
  dlg.appendChild(el('p', null, name + '\'s code signs their phone in through the cloud service, even on this ' +
    'building\'s network, unlike a monitor mix link. Connect Tovanel to the cloud service first.'));
  if (reach.level === 'problem' && reach.message) dlg.appendChild(el('p', {class: 'warn'}, reach.message));
  dlg.appendChild(el('p', {class: 'tools'}, el('button', {type: 'button', onclick: function () {
    location.href = 'index.html' + (reach.fix || '#settings/cloud');
  }}, 'Open the cloud settings')));
}

// The QR dialog of one person. who: name, role (their role in the
// service), date (the service's "YYYY-MM-DD", when there is one).
export function contactQR(who) {
  var name = who.name;
  contactsLoad().then(function (view) {
    if (!view.phones) {
      toast('Connecting phones needs the AI assistant\'s change history: turn it on in Settings', true);
      return;
    }
    if (!view.phones_online) { offline(name, view); return; }
    var q = '/api/services/contacts/qr?role=' + encodeURIComponent(who.role || '') + '&name=' + encodeURIComponent(name);
    T.api('GET', q).then(function (res) {
      var s = res.ok ? res.data : {role: 'readonly'};
      codeDialog(who, view, s);
    });
  });
}

function codeDialog(who, view, s) {
  var name = who.name;
  var roles = view.roles || [];
  var ids = roles.map(function (r) { return r.id; });
  var chosen = ids.indexOf(s.role) >= 0 ? s.role : (ids.indexOf('readonly') >= 0 ? 'readonly' : ids[0]);
  var dlg = dialog('QR code for ' + name, who.role || null);
  var group = newId('role');
  var set = el('fieldset', null, el('legend', null, 'What their phone can do'));
  roles.forEach(function (r) {
    var id = newId('r');
    var off = r.id === 'band' && !!s.band_off;
    var input = el('input', {type: 'radio', name: group, id: id, value: r.id,
      checked: r.id === chosen && !off ? 'checked' : null, disabled: off ? 'disabled' : null});
    var note = null;
    if (r.id === 'band') {
      note = off ? el('span', {class: 'hint'}, name + ' has no monitor mix of their own yet')
        : (s.mixes && s.mixes.length ? el('span', {class: 'hint'}, name + '\'s mix: ' + s.mixes.join(', ')) : null);
    }
    set.appendChild(el('div', {class: 'ct-role'}, input, ' ',
      el('label', {for: id}, el('strong', null, r.label), ' ', r.can),
      r.live ? el('p', {class: r.room ? 'hint warn' : 'hint'}, r.live) : null, note));
  });
  dlg.appendChild(set);

  var card = contactOf(view, name);
  var textBox = null;
  if (card && card.phone) {
    textBox = el('input', {type: 'checkbox', id: newId('text')});
    dlg.appendChild(el('p', null, textBox, ' ', el('label', {for: textBox.id}, 'Also text it to ' + phoneShown(card.phone))));
  } else {
    var off = el('input', {type: 'checkbox', id: newId('text'), disabled: 'disabled'});
    dlg.appendChild(el('p', null, off, ' ', el('label', {for: off.id}, 'Text it: add ' + name + '\'s mobile number first'), ' ',
      el('button', {type: 'button', class: 'small', onclick: function () {
        dlg.close();
        contactEdit(name, {role: who.role, done: function () { contactQR(who); }});
      }}, 'Add their number')));
  }

  var minutes = view.code_minutes || 15;
  var onDay = null;
  if (who.date && who.date > today()) {
    var when = newId('when');
    onDay = el('input', {type: 'radio', name: when, id: newId('day'), checked: 'checked'});
    var now = el('input', {type: 'radio', name: when, id: newId('now')});
    dlg.appendChild(el('fieldset', null, el('legend', null, 'When it works'),
      el('div', {class: 'ct-role'}, onDay, ' ', el('label', {for: onDay.id}, 'On ' + dayWords(who.date)),
        el('p', {class: 'hint'}, 'Any time that day, once. Send it now; it opens on the day.')),
      el('div', {class: 'ct-role'}, now, ' ', el('label', {for: now.id}, 'Now'),
        el('p', {class: 'hint'}, 'It must be scanned within ' + minutes + ' minutes.'))));
  } else {
    dlg.appendChild(el('p', {class: 'hint'}, 'Make it on the morning of the service: it must be scanned within ' +
      minutes + ' minutes.'));
  }
  dlg.appendChild(el('p', {class: 'hint'}, view.texting || ''));

  var make = el('button', {type: 'button'}, 'Make the QR code');
  make.addEventListener('click', function () {
    var picked = set.querySelector('input[type=radio]:checked');
    var body = {name: name, role: picked ? picked.value : '', for: who.role || '', text: !!(textBox && textBox.checked)};
    if (onDay && onDay.checked) body.day = who.date;
    T.api('POST', '/api/services/contacts/qr', body).then(function (res) {
      if (!res.ok) { toast(res.error, true); return; }
      dlg.close();
      resultDialog(name, card, body.text, res.data);
    });
  });
  dlg.appendChild(el('p', {class: 'tools'}, make,
    el('button', {type: 'button', class: 'quiet', onclick: function () { dlg.close(); }}, 'Cancel')));
}

function resultDialog(name, card, texted, a) {
  var code = a.code || {};
  var dlg = dialog('Scan to connect: ' + name);
  dlg.appendChild(el('img', {class: 'ct-qr', width: '240', height: '240', alt: 'QR code of ' + name + '\'s link',
    src: T.apiPath('/api/pair/qr?code=' + encodeURIComponent(code.code || ''))}));
  if (code.url) {
    var link = el('input', {type: 'text', readonly: 'readonly', id: newId('link'), value: code.url});
    dlg.appendChild(field('Their link', link));
    dlg.appendChild(el('p', {class: 'tools'}, el('button', {type: 'button', class: 'small', onclick: function () {
      var done = function () { toast('Link copied'); };
      if (navigator.clipboard) navigator.clipboard.writeText(code.url).then(done, function () { link.select(); });
      else link.select();
    }}, 'Copy link')));
  }
  var label = code.role_label || code.role || '';
  if (code.from) {
    dlg.appendChild(el('p', null, label + '. It works once, any time on ' +
      new Date(code.from).toLocaleDateString('en-US', DAY) + '.'));
  } else {
    var by = new Date(code.expires).toLocaleTimeString('en-US', {hour: 'numeric', minute: '2-digit'});
    dlg.appendChild(el('p', null, label + '. Scan with their phone\'s camera, or open the link, by ' + by + '. It works once.'));
  }
  if (texted) {
    if (a.receipt && a.texting_live) {
      dlg.appendChild(el('p', {class: 'ok'}, 'Texted to ' + phoneShown(a.receipt.to || (card && card.phone)) + '.'));
    } else if (a.receipt) {
      // The texting words say the text stayed in the outbox, and what to do.
      dlg.appendChild(el('p', {class: 'warn'}, a.texting || 'The text went to Tovanel\'s outbox, not to their phone.'));
    } else {
      dlg.appendChild(el('p', {class: 'warn'}, 'Not texted: ' + (a.text_error || '') +
        '. Show them this code, or copy the link and send it yourself.'));
    }
  }
}

// Every contact, sorted by name, for a list that fills in a person:
// pick(contact) runs on the one chosen.
export function contactPicker(title, pick) {
  contactsLoad().then(function (view) {
    var all = Object.keys(view.contacts || {}).map(function (k) { return view.contacts[k]; });
    all.sort(function (a, b) { return String(a.name).localeCompare(String(b.name)); });
    var dlg = dialog(title);
    if (!all.length) { dlg.appendChild(el('p', {class: 'empty'}, 'No people with details yet.')); return; }
    var list = el('ul', {class: 'ct-list'});
    all.forEach(function (c) {
      list.appendChild(el('li', null, el('button', {type: 'button', class: 'quiet ct-pick', onclick: function () {
        dlg.close();
        pick(c);
      }}, contactAvatar(c.name, c), ' ', c.name, c.phone ? el('span', {class: 'hint'}, ' ' + phoneShown(c.phone)) : null)));
    });
    dlg.appendChild(list);
  });
}

// ---- The main page's People section, until the services page has its
// people list ----

function drawPeople(box, view) {
  var list = T.$('people-list');
  list.textContent = '';
  var all = Object.keys(view.contacts || {}).map(function (k) { return view.contacts[k]; });
  all.sort(function (a, b) { return String(a.name).localeCompare(String(b.name)); });
  if (!all.length) list.appendChild(el('li', {class: 'empty'}, 'No one yet.'));
  all.forEach(function (c) {
    list.appendChild(el('li', {class: 'ct-person'}, contactAvatar(c.name, c),
      el('div', {class: 'ct-who'}, el('strong', null, c.name), el('span', {class: 'hint'}, contactLine(c))),
      el('span', {class: 'ct-buttons'},
        el('button', {type: 'button', class: 'small', 'aria-label': 'Details for ' + c.name, onclick: function () {
          contactEdit(c.name, {done: refresh});
        }}, 'Details'),
        el('button', {type: 'button', class: 'small', 'aria-label': 'QR code for ' + c.name, onclick: function () {
          contactQR({name: c.name, role: ''});
        }}, 'QR code'))));
  });
  box.hidden = false;
}

function refresh() {
  var box = T.$('people');
  if (!box) return;
  T.api('GET', '/api/services/contacts').then(function (res) {
    if (res.ok) drawPeople(box, res.data);
  });
}

document.addEventListener('DOMContentLoaded', function () {
  var box = T.$('people');
  // The people's numbers are the engineer's: a paired phone is never given
  // them, so its copy of the page doesn't ask.
  if (!box || T.phoneCopy()) return;
  T.$('people-add').addEventListener('submit', function (e) {
    e.preventDefault();
    var input = T.$('people-name');
    var name = input.value.trim();
    if (!name) { toast('Give a name', true); return; }
    input.value = '';
    contactEdit(name, {done: refresh});
  });
  refresh();
});
