// The Power page: what each wall circuit of the place will carry against
// its breaker (GET /api/power), the circuit plan edited or split over the
// circuits (POST /api/power/plan, /api/power/split), the answer about what a
// label says (POST /api/power/answer) with what the gear is from the power
// library, the mains region, the lighting presets and rigs, and the sheet
// to print (GET /api/power/sheet). Every change answers what it
// replaced; the notice's Undo posts that back.
import * as T from '../kit/index.js';

var view = null;

function watts(n) { return Math.round(Number(n) || 0).toLocaleString('en-US') + ' W'; }
function amps(n) { return (Math.round((Number(n) || 0) * 10) / 10) + ' A'; }

// Offers the undo of a change that went through: run posts the value the
// change replaced.
function offerUndo(text, run) {
  T.notice(text, {label: 'Undo', run: function () {
    T.notice(null);
    run().then(function (res) {
      if (res.stale) return;
      if (!res.ok) { T.notice(res.error); return; }
      if (res.data && res.data.view) show(res.data.view); else load();
      T.notice('Undone.');
    });
  }});
}

function planCopy() { return JSON.parse(JSON.stringify(view.plan)); }

// The whole plan, with the version of the plan this page shows: a plan
// changed by someone else since is refused, and the page offers Reload.
function postPlan(plan) {
  return T.saveList('/api/power/plan', {plan: plan}, view ? view.plan_version : undefined, load);
}

// Sends the edited plan; the one it replaced is the undo.
function savePlan(plan, words) {
  postPlan(plan).then(function (res) {
    if (res.stale) return;
    if (!res.ok) { T.notice(res.error); return; }
    show(res.data.view);
    var before = res.data.before;
    offerUndo(words, function () { return postPlan(before); });
  });
}

function breakerSelect(id, value, label) {
  var s = T.el('select', {id: id, 'aria-label': label});
  view.region.breakers.forEach(function (b) {
    var o = T.el('option', {value: String(b)}, b + ' A');
    if (b === value) o.selected = true;
    s.appendChild(o);
  });
  return s;
}

function circuitNode(c, i) {
  var loads = T.el('ul', {class: 'plain'});
  c.loads.forEach(function (l) { loads.appendChild(T.el('li', null, l.name + ' · ' + l.label)); });
  if (!c.loads.length) loads.appendChild(T.el('li', {class: 'hint'}, 'Nothing on it yet.'));
  var breaker = breakerSelect('breaker-' + c.id, c.breaker, 'Breaker of ' + c.name);
  breaker.addEventListener('change', function () {
    var plan = planCopy();
    plan.circuits[i].breaker = Number(breaker.value);
    savePlan(plan, c.name + ' is on a ' + breaker.value + ' A breaker now.');
  });
  var remove = T.el('button', {type: 'button', class: 'small quiet', 'aria-label': 'Remove ' + c.name,
    onclick: function () {
      var plan = planCopy();
      plan.circuits.splice(i, 1);
      Object.keys(plan.assign).forEach(function (k) { if (plan.assign[k] === c.id) delete plan.assign[k]; });
      savePlan(plan, c.name + ' was removed.');
    }}, 'Remove');
  return T.el('div', {class: 'card circuit', 'data-circuit': c.id},
    T.el('h3', null, c.name, c.where ? T.el('span', {class: 'tag'}, c.where) : null),
    T.el('p', {class: 'state'}, amps(c.typical_a) + ' typical, ' + amps(c.peak_a) + ' at peak, of ' +
      amps(c.limit_a) + ' for a whole show'),
    T.el('p', {class: 'status-' + (c.status || 'empty')}, c.words),
    // A line of its own: the engine's comparison as a sentence.
    c.comparable ? T.el('p', {class: 'hint'}, T.sentence(c.comparable)) : null,
    c.suggest ? T.el('p', {class: 'problem'}, c.suggest.text) : null,
    loads,
    T.el('div', {class: 'tools'}, breaker, remove));
}

function loadRow(l) {
  var pick = T.el('select', {'aria-label': 'Circuit for ' + l.name});
  pick.appendChild(T.el('option', {value: ''}, 'On no circuit'));
  view.plan.circuits.forEach(function (c) {
    var o = T.el('option', {value: c.id}, c.name);
    if (view.plan.assign[l.key] === c.id) o.selected = true;
    pick.appendChild(o);
  });
  pick.disabled = l.bus || view.plan.circuits.length === 0;
  pick.addEventListener('change', function () {
    var plan = planCopy();
    if (pick.value) plan.assign[l.key] = pick.value; else delete plan.assign[l.key];
    savePlan(plan, l.name + (pick.value ? ' is on ' + pick.options[pick.selectedIndex].text + ' now.' : ' is on no circuit now.'));
  });
  return T.el('tr', {'data-load': l.key},
    T.el('td', null, l.name, l.who ? T.el('span', {class: 'hint'}, ' ' + l.who) : null,
      l.ask ? T.el('span', {class: 'tag'}, 'a guess') : null),
    T.el('td', null, l.label),
    T.el('td', null, l.bus ? 'Powered over its cable' : pick));
}

function showAsk(v) {
  var sel = T.$('ask-load');
  var keep = sel.value;
  sel.textContent = '';
  var loads = v.asked.length ? v.asked : v.loads.filter(function (l) { return !l.bus; });
  loads.forEach(function (l) { sel.appendChild(T.el('option', {value: l.key}, l.name + ' (' + l.label + ')')); });
  if (keep) sel.value = keep;
  T.$('ask-panel').hidden = loads.length === 0;
}

function showLights(v) {
  var rigs = T.$('rigs');
  rigs.textContent = '';
  v.rigs.forEach(function (r) {
    var count = T.el('input', {type: 'number', min: '0', max: '48', step: '1',
      id: 'rig-' + r.key, 'aria-label': 'Fixtures on ' + r.name});
    var load = v.loads.find(function (l) { return l.key === r.key; });
    count.value = String(load && load.rig ? (parseInt(load.rig, 10) || 0) : 0);
    var save = T.el('button', {type: 'button', class: 'small', onclick: function () {
      var body = {key: r.key, rig: {fixture: 'led-par', count: Number(count.value) || 0}};
      T.api('POST', '/api/power/rig', body).then(function (res) {
        if (!res.ok) { T.notice(res.error); return; }
        show(res.data.view);
        var before = res.data.before;
        offerUndo(r.name + ' carries ' + body.rig.count + ' fixtures now.', function () {
          return T.api('POST', '/api/power/rig', {key: r.key, rig: before});
        });
      });
    }}, 'Set');
    rigs.appendChild(T.el('div', {class: 'card', 'data-rig': r.key},
      T.el('h3', null, r.name), T.el('p', null, r.label), T.el('div', {class: 'tools'}, count, save)));
  });
}

function showSheet(s) {
  var body = T.$('sheet-body');
  body.textContent = '';
  body.appendChild(T.el('h3', null, s.title));
  body.appendChild(T.el('p', null, 'Outlets at ' + s.volts + ' V · ' + watts(s.total_w) + ' typical in all (' + amps(s.total_a) + ')'));
  var rows = T.el('tbody');
  s.rows.forEach(function (r) {
    rows.appendChild(T.el('tr', null,
      T.el('th', {scope: 'row'}, r.name, r.where ? T.el('span', {class: 'hint'}, ' ' + r.where) : null),
      T.el('td', null, r.breaker + ' A'),
      T.el('td', null, amps(r.typical_a) + ' / ' + amps(r.peak_a)),
      T.el('td', null, r.status, r.test ? T.el('span', {class: 'hint'}, ' ' + r.test) : null)));
  });
  body.appendChild(T.el('div', {class: 'scroll'}, T.el('table', null,
    T.el('thead', null, T.el('tr', null, T.el('th', {scope: 'col'}, 'Circuit'), T.el('th', {scope: 'col'}, 'Breaker'),
      T.el('th', {scope: 'col'}, 'Typical / peak'), T.el('th', {scope: 'col'}, 'State'))),
    rows)));
  var guide = T.el('ul');
  s.guide.forEach(function (g) { guide.appendChild(T.el('li', null, g)); });
  body.appendChild(guide);
  body.appendChild(T.el('p', {class: 'hint'}, s.safety));
}

function show(v) {
  view = v;
  var region = T.$('region');
  region.textContent = '';
  v.regions.forEach(function (r) {
    var o = T.el('option', {value: r.id}, r.name);
    if (r.id === v.region.id) o.selected = true;
    region.appendChild(o);
  });
  T.setText('teach', v.teach);
  var b = v.board;
  T.setText('totals', watts(b.typical_w) + ' typical, ' + watts(b.peak_w) + ' at peak (' + amps(b.typical_a) +
    ' / ' + amps(b.peak_a) + ' at ' + v.region.volts + ' V)' + (b.ask ? ' · ' + b.ask + ' still a guess' : ''));
  T.setText('circuits-words', v.words.circuits + ': confirm them ' + v.words.arrive + '.');
  var circuits = T.$('circuits');
  circuits.textContent = '';
  var cards = T.el('div', {class: 'cards'});
  b.circuits.forEach(function (c, i) { cards.appendChild(circuitNode(c, i)); });
  circuits.appendChild(cards);
  if (!b.circuits.length) circuits.appendChild(T.el('p', {class: 'empty'}, 'No circuits yet: add one, or split the loads over circuits.'));
  var nb = T.$('new-breaker');
  var keep = nb.value;
  nb.textContent = '';
  v.region.breakers.forEach(function (x) { nb.appendChild(T.el('option', {value: String(x)}, x + ' A')); });
  nb.value = keep && v.region.breakers.indexOf(Number(keep)) >= 0 ? keep : String(v.region.default);
  var loads = T.$('loads');
  loads.textContent = '';
  v.loads.forEach(function (l) { loads.appendChild(loadRow(l)); });
  showAsk(v);
  showLights(v);
  showSheet(v.sheet);
}

function load() {
  return T.api('GET', '/api/power').then(function (res) {
    if (!res.ok) {
      T.$('no-power').hidden = false;
      T.setText('no-power', res.error);
      return;
    }
    T.$('no-power').hidden = true;
    show(res.data.view);
  });
}

function loadPresets() {
  T.api('GET', '/api/power/presets').then(function (res) {
    if (!res.ok) return;
    var list = T.$('presets');
    list.textContent = '';
    res.data.presets.forEach(function (p) {
      list.appendChild(T.el('li', {'data-preset': p.id}, T.el('strong', null, p.name), ' ',
        T.el('span', {class: 'hint'}, p.sub), ' ',
        T.el('button', {type: 'button', class: 'small', 'aria-label': 'Add ' + p.name, onclick: function () {
          T.api('POST', '/api/power/preset', {id: p.id}).then(function (r) {
            if (!r.ok) { T.notice(r.error); return; }
            load();
            var ids = r.data.ids;
            offerUndo(p.name + ' is on the stage plot.', function () {
              return T.api('POST', '/api/power/preset', {undo: ids});
            });
          });
        }}, 'Add')));
    });
  });
}

T.$('region').addEventListener('change', function () {
  var was = view ? view.region.id : '';
  var to = T.$('region').value;
  T.api('POST', '/api/power/region', {region: to}).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    load();
    offerUndo('Counting at ' + res.data.region.volts + ' V: ' + res.data.region.name + '.', function () {
      return T.api('POST', '/api/power/region', {region: was});
    });
  });
});

T.$('split').addEventListener('click', function () {
  T.api('POST', '/api/power/split', {}).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    show(res.data.view);
    var before = res.data.before;
    var n = res.data.view.plan.circuits.length;
    offerUndo(n === 1 ? 'The loads are all on one circuit.' : 'The loads are split over ' + n + ' circuits.', function () {
      return postPlan(before);
    });
  });
});

T.$('add-circuit').addEventListener('submit', function (ev) {
  ev.preventDefault();
  var plan = planCopy();
  var name = T.$('new-name').value.trim();
  plan.circuits.push({id: '', name: name, where: T.$('new-where').value.trim(), breaker: Number(T.$('new-breaker').value)});
  T.$('new-name').value = '';
  T.$('new-where').value = '';
  savePlan(plan, (name || 'A circuit') + ' was added.');
});

T.$('ask-form').addEventListener('submit', function (ev) {
  ev.preventDefault();
  var key = T.$('ask-load').value;
  var from = T.$('ask-from').value;
  var n = Number(T.$('ask-number').value) || 0;
  var answer = {from: from};
  if (from === 'amps') answer.amps = n; else if (from === 'label' || from === 'meter') answer.watts = n;
  if (T.$('ask-kind').value) answer.kind = T.$('ask-kind').value;
  T.api('POST', '/api/power/answer', {key: key, answer: answer}).then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    show(res.data.view);
    var before = res.data.before;
    offerUndo('The answer is saved.', function () {
      return T.api('POST', '/api/power/answer', {key: key, undo: true, restore: before});
    });
  });
});

// The sheet as the venue gets it, read fresh before it prints.
T.$('print').addEventListener('click', function () {
  T.api('GET', '/api/power/sheet').then(function (res) {
    if (!res.ok) { T.notice(res.error); return; }
    showSheet(res.data.power);
    window.print();
  });
});

// The gear power library's entries, for what a piece of gear is.
function loadLibrary() {
  T.api('GET', '/api/power/library').then(function (res) {
    if (!res.ok) return;
    var sel = T.$('ask-kind');
    res.data.entries.forEach(function (e) { sel.appendChild(T.el('option', {value: e.id}, e.name)); });
  });
}

document.body.classList.add('power-page');
load();
loadPresets();
loadLibrary();
