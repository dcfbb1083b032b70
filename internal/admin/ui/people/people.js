// Venues and people: picking or adding the venue in use (POST /api/venues,
// /api/venues/select, over the list of GET /api/floorplans), and everyone
// on stage with their mobile number and mix link (GET /api/stage/people):
// storing a number, making, replacing, naming and revoking a link, texting
// links (POST /api/stage/people/text); the texts sent (GET
// /api/stage/outbox); a musician looked up on the cloud service by number
// (GET /api/stage/musician) or texted an invitation to make a profile there
// (POST /api/stage/musician/invite).
import * as T from '../kit/index.js';

function problem(id, text) {
  T.setText(id, text || '');
  T.$(id).hidden = !text;
}

// The venue picked in the list since it was last drawn: a redraw that
// comes in later (after an add, on a slow link) keeps it, so "Use this
// venue" uses what the person chose and not the venue in use.
var picked = null;

function loadVenues() {
  return T.api('GET', '/api/floorplans').then(function (res) {
    var pick = T.$('pick-id');
    pick.textContent = '';
    if (!res.ok) { problem('venue-problem', res.error); return; }
    pick.appendChild(T.el('option', {value: ''}, '(none chosen)'));
    var shown = picked !== null && res.data.floorplans.some(function (v) { return v.id === picked; }) ?
      picked : res.data.current;
    res.data.floorplans.forEach(function (v) {
      pick.appendChild(T.el('option', {value: v.id, selected: v.id === shown}, v.name));
    });
  });
}

T.$('pick-id').addEventListener('change', function () { picked = T.$('pick-id').value; });

T.$('pick').addEventListener('submit', function (ev) {
  ev.preventDefault();
  T.api('POST', '/api/venues/select', {id: T.$('pick-id').value}).then(function (res) {
    if (!res.ok) { problem('venue-problem', res.error); return; }
    problem('venue-problem', null);
    picked = null;
    T.notice('Now at ' + res.data.venue.name + '.');
    loadVenues();
  });
});

T.$('venue-add').addEventListener('submit', function (ev) {
  ev.preventDefault();
  T.api('POST', '/api/venues', {name: T.$('venue-name').value, notes: T.$('venue-notes').value}).then(function (res) {
    if (!res.ok) { problem('venue-problem', res.error); return; }
    problem('venue-problem', null);
    T.$('venue-name').value = '';
    T.$('venue-notes').value = '';
    picked = null;
    T.notice('Now at ' + res.data.venue.name + '.');
    loadVenues();
  });
});

// Runs one change of a person and shows the list again; a refusal is
// shown as it came.
function change(path, body) {
  return T.api('POST', path, body).then(function (res) {
    if (!res.ok) { T.notice(res.error); return null; }
    T.notice(null);
    return loadPeople().then(function () { return res.data; });
  });
}

function linkCell(p) {
  if (!p.link) return T.el('td', {'data-f': 'link'}, p.has_mix ? 'none yet' : 'no monitor mix');
  var url = new URL(p.link, location.href).href;
  return T.el('td', {'data-f': 'link'}, T.el('a', {href: url, class: 'mix-link'}, url),
    T.el('span', {class: 'hint'}, ' until ' + T.time(p.expires) +
      (p.last_text ? ', texted ' + T.time(p.last_text) : '')));
}

function holderForm(p) {
  var input = T.el('input', {maxlength: 40, 'aria-label': 'Who holds ' + p.name + "'s link", autocomplete: 'off', placeholder: 'Who holds it'});
  return T.el('form', {class: 'form', onsubmit: function (ev) {
    ev.preventDefault();
    change('/api/stage/people/link', {name: p.name, holder: input.value}).then(function (data) {
      if (data) T.notice(data.holder ? p.name + "'s link is held by " + data.holder + '.' : p.name + "'s link has no holder now.");
    });
  }}, input, T.el('button', {type: 'submit'}, 'Name holder'));
}

// Texts the people named their links, based on this page's own address
// when phones can open it; says who got one and why the others did not.
function textLinks(names) {
  return T.api('POST', '/api/stage/people/text', {names: names, base: location.origin}).then(function (res) {
    T.$('reach').hidden = true;
    if (!res.ok) {
      if (res.data && res.data.phones_unreachable) {
        T.setText('reach-why', res.error);
        T.$('reach').hidden = false;
        return;
      }
      T.notice(res.error);
      return;
    }
    T.notice(res.data.results.map(function (r) {
      return r.name + ': ' + (r.error || 'texted');
    }).join('; ') || 'Nobody to text.');
    return loadPeople();
  });
}

var band = '';
var everyone = [];

T.$('text-all').addEventListener('click', function () {
  textLinks(everyone.filter(function (p) { return p.has_mix && p.phone; }).map(function (p) { return p.name; }));
});

function row(p) {
  var phone = T.el('input', {value: p.phone, 'aria-label': 'Mobile number of ' + p.name, autocomplete: 'off', inputmode: 'tel'});
  var phoneForm = T.el('form', {class: 'form', onsubmit: function (ev) {
    ev.preventDefault();
    change('/api/stage/people/phone', {name: p.name, phone: phone.value});
  }}, phone, T.el('button', {type: 'submit', 'aria-label': 'Save the number of ' + p.name}, 'Save'));
  var act = T.el('td', null);
  if (p.has_mix) {
    act.appendChild(T.el('button', {type: 'button', 'aria-label': (p.link ? 'Replace link of ' : 'Make link for ') + p.name,
      onclick: function () { change('/api/stage/people/link', {name: p.name, new: !!p.link}); }}, p.link ? 'Replace link' : 'Make link'));
  }
  if (p.has_mix && p.phone) {
    act.appendChild(T.el('button', {type: 'button', 'aria-label': 'Text link to ' + p.name,
      onclick: function () { textLinks([p.name]); }}, 'Text link'));
  }
  if (p.link) {
    act.appendChild(T.el('button', {type: 'button', class: 'quiet', 'aria-label': 'Revoke link of ' + p.name,
      onclick: function () { change('/api/stage/people/revoke', {name: p.name}); }}, 'Revoke'));
    act.appendChild(holderForm(p));
  }
  var name = T.el('td', {'data-f': 'name'}, T.el('span', {class: 'p-name'}, p.name),
    T.el('span', {class: 'tag'}, p.role || 'on stage'));
  return T.el('tr', {'data-name': p.name}, name, T.el('td', {'data-f': 'phone'}, phoneForm), linkCell(p), act);
}

function loadPeople() {
  return T.api('GET', '/api/stage/people').then(function (res) {
    var body = document.querySelector('#people tbody');
    body.textContent = '';
    if (!res.ok) { T.notice(res.error); return; }
    band = res.data.band || '';
    everyone = res.data.people;
    T.setText('band', res.data.band || 'the band');
    T.setText('texting', res.data.texting);
    res.data.people.forEach(function (p) { body.appendChild(row(p)); });
    T.$('nobody').hidden = res.data.people.length > 0;
    return loadOutbox();
  });
}

function loadOutbox() {
  return T.api('GET', '/api/stage/outbox').then(function (res) {
    var list = T.$('outbox');
    list.textContent = '';
    if (!res.ok) { T.notice(res.error); return; }
    T.setText('outbox-source', res.data.source ? 'Through ' + res.data.source + '.' : 'Texting isn\'t set up.');
    res.data.messages.forEach(function (m) {
      list.appendChild(T.el('li', null, T.time(m.at) + ' to ' + (m.name || m.to) + ': ' + m.body + ' (' + m.status + ')'));
    });
    if (!res.data.messages.length) list.appendChild(T.el('li', null, 'No texts yet.'));
  });
}

// ---- Finding a musician ----

var looked = '';  // the number last looked up, as typed

function findProblem(text) {
  problem('find-problem', text);
}

function showFound(data) {
  var prof = data.profile, pl = data.player;
  T.setText('found-name', prof.name);
  T.setText('found-city', prof.city || '');
  var rig = T.$('found-rig');
  rig.textContent = '';
  (prof.rigs || []).forEach(function (r) {
    rig.appendChild(T.el('option', {value: r.id}, r.name));
  });
  var list = T.$('found-player');
  list.textContent = '';
  var parts = (pl.instruments || []).map(function (i) { return i.id; });
  list.appendChild(T.el('li', {'data-f': 'instruments'}, 'Plays: ' + (parts.join(', ') || 'nothing listed')));
  if (pl.sings) list.appendChild(T.el('li', {'data-f': 'sings'}, 'Sings ' + pl.sings + (pl.mic ? ' into ' + pl.mic : '')));
  list.appendChild(T.el('li', {'data-f': 'monitor'}, 'Monitors: ' + (pl.monitor || 'none')));
  (pl.notes || []).forEach(function (n) { list.appendChild(T.el('li', null, n)); });
  list.appendChild(T.el('li', {'data-f': 'phone'}, 'Mobile: ' + pl.phone));
  T.$('found').hidden = false;
}

function lookUp(rig) {
  var q = '?phone=' + encodeURIComponent(looked) + (rig ? '&rig=' + encodeURIComponent(rig) : '');
  return T.api('GET', '/api/stage/musician' + q).then(function (res) {
    T.$('invite').hidden = true;
    if (!res.ok) {
      T.$('found').hidden = true;
      findProblem(res.error);
      // Somebody the service does not know can be asked to join it.
      T.$('invite').hidden = res.status !== 404;
      return;
    }
    findProblem(null);
    showFound(res.data);
    if (rig) T.$('found-rig').value = rig;
  });
}

T.$('find').addEventListener('submit', function (ev) {
  ev.preventDefault();
  looked = T.$('find-phone').value;
  lookUp('');
});

T.$('found-rig').addEventListener('change', function () { lookUp(T.$('found-rig').value); });

T.$('invite').addEventListener('click', function () {
  T.api('POST', '/api/stage/musician/invite', {phone: looked, band: band}).then(function (res) {
    if (!res.ok) { findProblem(res.error); return; }
    findProblem(null);
    T.$('invite').hidden = true;
    T.notice('Invitation texted to ' + res.data.receipt.to + '.');
    loadOutbox();
  });
});

loadVenues();
loadPeople();
