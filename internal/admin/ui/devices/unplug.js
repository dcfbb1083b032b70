// Unplugged boxes on every page: the engine's device watch keeps one waiting
// event per port (a box gone, the console cleaned up and the plan question
// waiting, a box back). This script asks for them, keeps one item of the
// attention strip per port, raises a toast for a box newly gone, and opens
// the three dialogs: the console clean-up, the plan question with the new
// layout, and putting a returned box's routing back. Box labels, people's
// names and the console's input names all come from outside: every one of
// them goes into the page as text, never as markup.
import * as T from '../kit/index.js';

var POLL_MS = 5000, RETRY_MS = 2000;

function list(v) { return Array.isArray(v) ? v : []; }
function boxesOf(ev) { var b = list(ev && ev.boxes); return b.length ? b.join(' and ') : 'it'; }
function query(params) {
  return Object.keys(params).filter(function (k) { return params[k] !== '' && params[k] !== undefined; })
    .map(function (k) { return encodeURIComponent(k) + '=' + encodeURIComponent(params[k]); }).join('&');
}

// ---- The attention strip: one item per key, under the header ----

function strip() {
  var box = T.$('attention');
  if (box) return box.querySelector('ul');
  var header = document.querySelector('header.top');
  if (!header) return null;
  box = T.el('section', {class: 'attention', id: 'attention', 'aria-label': 'Needs attention', hidden: true},
    T.el('ul'));
  var after = T.$('planning-strip') || T.$('virtual-banner') || header;
  after.parentNode.insertBefore(box, after.nextSibling);
  return box.querySelector('ul');
}
function showStrip() {
  var box = T.$('attention');
  if (box) box.hidden = box.querySelector('ul').children.length === 0;
}

// item: {level, urgent, icon, title, text, action: {label, run}, hide:
// {label, run}}. An urgent item is said at once to a screen reader and
// stands first; the icon is a short sign before the title.
export const attention = {
  set: function (key, item) {
    var ul = strip();
    if (!ul) return;
    var id = 'attention-' + key;
    var titleId = id + '-title';
    var li = T.el('li', {class: 'attention-item ' + (item.level || 'info') + (item.urgent ? ' urgent' : ''), id: id,
      'data-key': key, 'aria-labelledby': titleId, role: item.urgent ? 'alert' : null},
    item.icon ? T.el('span', {class: 'attention-icon', 'aria-hidden': 'true'}, item.icon) : null,
    T.el('div', {class: 'body'},
      T.el('strong', {id: titleId}, item.title || ''),
      item.text ? T.el('p', null, item.text) : null),
    T.el('div', {class: 'attention-actions'},
      item.action ? T.el('button', {type: 'button', class: 'small', onclick: item.action.run}, item.action.label) : null,
      item.hide ? T.el('button', {type: 'button', class: 'small quiet', onclick: item.hide.run}, item.hide.label) : null));
    var old = T.$(id);
    if (old && old.textContent === li.textContent && old.className === li.className) return;
    if (old) old.replaceWith(li);
    else if (item.urgent) ul.insertBefore(li, ul.firstChild);
    else ul.appendChild(li);
    showStrip();
  },
  clear: function (key) {
    var old = T.$('attention-' + key);
    if (old) old.remove();
    showStrip();
  },
  keys: function () {
    var ul = strip();
    return ul ? Array.prototype.map.call(ul.children, function (li) { return li.getAttribute('data-key'); }) : [];
  }
};

// ---- Toasts: short news at the foot of the page, with one action ----

function toasts() {
  var box = T.$('toasts');
  if (!box) {
    box = T.el('div', {class: 'toasts', id: 'toasts', role: 'status', 'aria-live': 'polite'});
    document.body.appendChild(box);
  }
  return box;
}
// opts: {bad, action: {label, run}, ms}.
export function toast(text, opts) {
  opts = opts || {};
  var box = toasts();
  var t = T.el('div', {class: 'toast' + (opts.bad ? ' bad' : '')}, T.el('span', null, text));
  var gone = function () { t.remove(); };
  if (opts.action) {
    t.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () { gone(); opts.action.run(); }},
      opts.action.label));
  }
  t.appendChild(T.el('button', {type: 'button', class: 'quiet', 'aria-label': 'Dismiss', onclick: gone}, '×'));
  box.appendChild(t);
  setTimeout(gone, opts.ms || (opts.action ? 15000 : 8000));
  return t;
}

// ---- The waiting events ----

var events = [], live = '', polls = 0, announced = {}, drawn = null;

// What the strip, the toast and the pages' own lists say of an event.
function words(ev, liveWhy) {
  var w = {};
  if (ev.step === 'ask') {
    w.level = 'warning';
    w.title = 'Remove ' + boxesOf(ev) + ' from the plan too?';
    w.text = 'The console\'s cleaned up. Take it out of the plan and move its people to free sockets, or keep it there as not connected.';
    w.action = liveWhy ? '' : 'Choose…';
  } else if (ev.step === 'back') {
    w.level = 'info';
    w.title = ev.words || '';
    w.text = liveWhy ? liveWhy + ': put its routing back after the show.'
      : 'Put back what it had on the console: its channels, outputs, gains and names.';
    w.action = liveWhy ? '' : 'Put its routing back…';
  } else if (ev.changes === 0) {
    // Nothing on the console points at it: nothing to clean up there.
    w.level = 'warning';
    w.title = ev.words || '';
    w.text = 'Nothing on the console points at it. Note it as gone, then choose whether the plan keeps it.';
    w.action = liveWhy ? '' : 'Note it as gone…';
  } else if (ev.points === false) {
    // Nothing takes it: only its sockets' own settings would go back.
    w.level = 'warning';
    w.title = ev.words || '';
    w.text = liveWhy ? liveWhy + ': Tovanel offers the cleanup after the show.'
      : 'Nothing on the console takes it: only its sockets\' settings (gain, 48V, names) go back to the console\'s own. Clean up, with a preview and one Undo.';
    w.action = liveWhy ? '' : 'Clean up…';
  } else {
    w.level = 'warning';
    w.title = ev.words || '';
    w.text = liveWhy ? liveWhy + ': Tovanel offers the cleanup after the show.'
      : 'Its channels and outputs still point at it on the console. Clean up, with a preview and one Undo.';
    w.action = liveWhy ? '' : 'Clean up…';
  }
  return w;
}

function open(ev) {
  if (ev.step === 'ask') askDialog(ev);
  else if (ev.step === 'back') restoreDialog(ev.port);
  else cleanupDialog(ev.port, [], []);
}

function dismiss(port) {
  T.api('POST', '/api/stage/devices/dismiss', {port: port}).then(function (res) {
    if (!res.ok) toast(res.error, {bad: true});
    poll();
  });
}

function keyOf(ev) { return ev.port + '\n' + ev.step + '\n' + ev.since; }

function take(data) {
  var first = polls === 0;
  polls++;
  events = list(data.events);
  live = data.live || '';
  var ports = {};
  events.forEach(function (ev) {
    ports['unplug-' + ev.port] = true;
    var w = words(ev, live);
    attention.set('unplug-' + ev.port, {
      level: w.level, title: w.title, text: w.text,
      action: w.action ? {label: w.action, run: function () { open(ev); }} : null,
      hide: {label: 'Not now', run: function () { dismiss(ev.port); }}
    });
    var key = keyOf(ev);
    if (!announced[key]) {
      announced[key] = true;
      if (!first && ev.step === 'clean') {
        toast(w.title, {action: w.action ? {label: w.action.replace(/…$/, ''), run: function () { open(ev); }} : null});
      }
    }
  });
  attention.keys().forEach(function (k) {
    if (k && k.indexOf('unplug-') === 0 && !ports[k]) attention.clear(k);
  });
  var now = JSON.stringify({events: events, live: live});
  if (now !== drawn) {
    drawn = now;
    // The first answer only fills the pages' lists: they drew their
    // views from the console as it was a moment ago already.
    window.dispatchEvent(new CustomEvent('tovanel:devices', {detail: {events: events, live: live, redraw: !first}}));
  }
}

// One question at a time; one asked meanwhile (after a change the page
// made) follows the answer, so the strip shows the change.
var asking = null, again = false;
function poll() {
  if (asking) {
    again = true;
    return asking;
  }
  asking = T.api('GET', '/api/stage/devices').then(function (res) {
    asking = null;
    if (res.ok && res.data) take(res.data);
    if (again) {
      again = false;
      return poll();
    }
  });
  return asking;
}

// A page's own list of the waiting events (the Patch Bay's, Stage's),
// with the strip's words and actions.
function listInto(node, evs, liveWhy) {
  if (!node) return;
  node.textContent = '';
  list(evs).forEach(function (ev) {
    var w = words(ev, liveWhy);
    node.appendChild(T.el('li', {class: 'unplug-event ' + w.level},
      T.el('strong', null, w.title), ' ', T.el('span', null, w.text), ' ',
      w.action ? T.el('button', {type: 'button', class: 'small', onclick: function () { open(ev); }}, w.action) : null));
  });
  node.hidden = node.children.length === 0;
}

// The devices' steps take their preview's token as token, and a stale one
// is answered with the step's fresh preview under its own name.
function devicesRoute(step) { return {as: 'token', fresh: step}; }

// ---- Undo, for every step ----

function undo(id) {
  T.api('POST', '/api/stage/devices/undo', {undo: id}).then(function (res) {
    toast(res.ok ? madeWords('Put back', res.data) : res.error, {bad: !res.ok});
    poll();
  });
}
// A change the console took but didn't confirm is made all the same: its
// warning goes beside the words through the kit, so it goes once the
// console has answered for the change.
function madeWords(text, data) {
  var w = T.unsure(data && data.warning);
  return w ? T.el('span', null, /[.!?\u2026:]$/.test(text) ? text : text + '.', w) : text;
}
function undoAction(id) {
  return id ? {label: 'Undo', run: function () { undo(id); }} : null;
}

// ---- The dialog the three steps share ----

// The kit's sheet, with a row of buttons under its body.
var dlg = null, opened = 0;
function dialog(title) {
  var made = !dlg;
  var b = T.sheet('unplug-dialog', title, 'unplug-dialog');
  if (made) {
    dlg = T.$('unplug-dialog');
    b.className = 'unplug-body';
    dlg.appendChild(T.el('div', {id: 'unplug-buttons', class: 'unplug-buttons'}));
    dlg.addEventListener('close', function () {
      opened++;
      document.body.appendChild(toasts());
    });
  }
  opened++;
  // Behind a modal dialog the page is inert: the toasts (an Undo among
  // them) stay within reach on top of it.
  dlg.insertBefore(toasts(), dlg.firstChild);
  T.$('unplug-buttons').textContent = '';
  return opened;
}
function still(mine) { return dlg && dlg.open && mine === opened; }
function close() { T.closeSheet('unplug-dialog'); }
function body() { return T.$('unplug-dialog-body'); }
function button(label, run, primary) {
  var b = T.el('button', {type: 'button', class: primary ? null : 'small', onclick: run}, label);
  T.$('unplug-buttons').appendChild(b);
  return b;
}
function section(head, lines) {
  var s = T.el('section', {class: 'unplug-part'}, T.el('h3', null, head));
  var ul = T.el('ul');
  lines.forEach(function (l) { ul.appendChild(T.el('li', null, l)); });
  s.appendChild(ul);
  return s;
}
function para(text, cls) { return text ? T.el('p', {class: cls || null}, text) : null; }
function add() {
  var b = body();
  for (var i = 0; i < arguments.length; i++) if (arguments[i]) b.appendChild(arguments[i]);
}

// Loads a preview into the open dialog: a failure shows its sentence and
// keeps apply off; while the console is still being read it asks again.
function preview(mine, url, key, draw, apply) {
  T.api('GET', url).then(function (res) {
    if (!still(mine)) return;
    if (!res.ok || !res.data || !res.data[key]) {
      add(para(res.error, 'problem'));
      if (apply) apply.disabled = true;
      if (res.data && res.data.reading) {
        setTimeout(function () { if (still(mine)) preview(mine, url, key, draw, apply); }, RETRY_MS);
      }
      return;
    }
    draw(res.data[key], res.data.live || '');
  });
}

function impactPart(impact) {
  var mixes = list(impact).slice();
  var s = T.el('section', {class: 'unplug-part'}, T.el('h3', null, 'What the mixes hear'));
  if (!mixes.length) {
    s.appendChild(T.el('p', null, 'No main or monitor mix hears anything different.'));
    return s;
  }
  mixes = mixes.filter(function (m) { return m.louder; }).concat(mixes.filter(function (m) { return !m.louder; }));
  mixes.forEach(function (m) {
    var head = T.el('p', {class: 'unplug-mix' + (m.louder ? ' louder' : '')},
      m.louder ? T.el('span', {class: 'unplug-warn', 'aria-label': 'Louder', role: 'img'}, '⚠') : null,
      m.louder ? ' ' : null, (m.mix || '') + ' · ' + (m.words || ''));
    var ul = T.el('ul');
    list(m.lines).forEach(function (l) {
      var level = l.before === l.after ? l.after + ', as before' : l.before + ' → ' + l.after;
      ul.appendChild(T.el('li', null, l.who + ': ' + level + ' (' + l.words + ')'));
    });
    s.appendChild(head);
    s.appendChild(ul);
  });
  return s;
}

// The 48V ticks: never ticked unless the person ticks one; a change
// reloads the preview with the ticked sockets.
function phantomPart(lines, ticked, reload) {
  lines = list(lines);
  if (!lines.length) return null;
  var fs = T.el('fieldset', {class: 'unplug-phantom'}, T.el('legend', null, '48V stays off unless you tick it'),
    T.el('p', {class: 'hint'}, 'Turn it on only once you\'ve checked what\'s plugged in: 48V into a line-level source can thump.'));
  lines.forEach(function (p) {
    var box = T.el('input', {type: 'checkbox', value: p.port});
    box.checked = ticked.indexOf(p.port) >= 0;
    box.addEventListener('change', function () {
      var now = ticked.filter(function (x) { return x !== p.port; });
      if (box.checked) now.push(p.port);
      reload(now);
    });
    fs.appendChild(T.el('label', {class: 'unplug-tick'}, box, ' Turn 48V back on: ' + p.words));
  });
  return fs;
}

function changes(n) { return n + ' change' + (n === 1 ? '' : 's'); }

// "A2 (SD16) isn't connected to AES50 A." → "A2 (SD16)".
function cut(words) {
  var w = words || '';
  var at = [w.indexOf('isn\'t connected'), w.indexOf('aren\'t connected')].filter(function (i) { return i >= 0; });
  return at.length ? w.slice(0, Math.min.apply(null, at)).trim() : w;
}

// ---- "Clean up the console?" ----

function cleanupDialog(port, gone, phantom) {
  var mine = dialog('Clean up the console?');
  var apply = button('Clean up the console', null, true);
  apply.disabled = true;
  button('Cancel', close);
  preview(mine, '/api/stage/devices/cleanup?' + query({port: port, gone: gone.join(','), phantom: phantom.join(',')}),
    'cleanup', function (plan, liveWhy) { drawCleanup(mine, port, gone, phantom, plan, liveWhy, apply); }, apply);
}

function drawCleanup(mine, port, gone, phantom, plan, liveWhy, apply) {
  add(para(plan.words, 'unplug-words'));
  if (liveWhy) add(para(liveWhy + ': the cleanup waits for the show to end.', 'unplug-live'));
  if (list(plan.now).length) add(section('Right now', list(plan.now)));
  var choices = list(plan.shift && plan.shift.choices);
  if (choices.length > 1) {
    var label = function (set) {
      return list(set).map(function (b) { return typeof b === 'string' ? b : b.label; });
    };
    var sel = T.el('select', {id: 'unplug-choice'});
    choices.forEach(function (set, i) {
      var text = label(set).join(' and ');
      var o = T.el('option', {value: String(i)}, text);
      if (gone.length && label(set).join('\n') === gone.join('\n')) o.selected = true;
      sel.appendChild(o);
    });
    if (!gone.length) sel.value = String(choices.length - 1);
    sel.addEventListener('change', function () {
      cleanupDialog(port, label(choices[Number(sel.value)]), phantom);
    });
    add(T.el('p', {class: 'unplug-choice'},
      T.el('label', {for: 'unplug-choice'}, 'Which one did you unplug? The console can\'t tell boxes of one model apart.'),
      ' ', sel));
  }
  var lines = list(plan.lines).length ? list(plan.lines) : ['Nothing on the console takes it.'];
  var part = section('What changes on the console', lines);
  list(plan.reset).forEach(function (r) { part.appendChild(T.el('p', null, r)); });
  add(part, impactPart(plan.impact),
    phantomPart(plan.phantom, phantom, function (now) { cleanupDialog(port, gone, now); }));
  list(plan.notes).forEach(function (n) { add(para(n, 'hint')); });
  add(para(plan.count ? changes(plan.count) + ' on the console, with one Undo.' : 'Nothing changes on the console.',
    'unplug-count'));
  if (!plan.count) apply.textContent = 'Note it as gone';
  apply.disabled = !!liveWhy || !plan.token;
  apply.onclick = function () {
    apply.disabled = true;
    T.applyPlan('/api/stage/devices/cleanup', {port: port, gone: gone, phantom: phantom}, plan.token, devicesRoute('cleanup'))
      .then(function (res) {
        if (!res.ok) {
          toast(res.error, {bad: true});
          poll();
          // A stale preview: the plan as it stands now, for another look.
          if (res.replan && still(mine)) cleanupDialog(port, gone, phantom);
          else if (still(mine)) apply.disabled = false;
          return;
        }
        close();
        toast(madeWords('Cleaned up the console: ' + cut(res.data.cleanup && res.data.cleanup.words), res.data),
          {action: undoAction(res.data.undo)});
        poll().then(function () {
          if (res.data.next && res.data.next.step === 'ask') askDialog(res.data.next);
        });
      });
  };
}

// ---- "Remove <boxes> from the plan too?" ----

function askDialog(ev) {
  var boxes = boxesOf(ev);
  dialog('Remove ' + boxes + ' from the plan too?');
  add(para('Remove: Tovanel suggests a free socket for each input and monitor that was on ' + boxes +
    ', nearest its player, for you to check before anything changes.'),
  para('Keep: the plan keeps ' + boxes + ' and its people. Stage, the wiring, the Patch Bay and the hook-up list show it as not connected, and when it\'s plugged in again Tovanel offers to put its routing back.'));
  button('Remove from the plan', function () { layoutDialog(ev, false, []); }, true);
  button('Keep it in the plan', function () { keep(ev); });
  button('Not now', close);
}

function keep(ev) {
  T.api('POST', '/api/stage/devices/keep', {port: ev.port}).then(function (res) {
    if (!res.ok) { toast(res.error, {bad: true}); poll(); return; }
    close();
    var k = res.data.keep || {};
    toast(k.words || '', {action: undoAction(k.undo)});
    poll();
  });
}

// People with an item left without a socket come first.
function shortFirst(people) {
  var short = function (p) { return list(p.items).some(function (i) { return i.short; }); };
  people = list(people);
  return people.filter(short).concat(people.filter(function (p) { return !short(p); }));
}

function shortSentence(short) {
  var items = list(short).map(function (s) {
    return (s.who + '\'s ' + String(s.what || '').toLowerCase()).replace(/s's /g, 's\' ');
  });
  if (!items.length) return '';
  var last = items.pop();
  return 'No free socket left for ' + (items.length ? items.join(', ') + ' and ' + last : last) + '.';
}

function layoutDialog(ev, leave, phantom) {
  var boxes = boxesOf(ev);
  var mine = dialog('The plan without ' + boxes);
  var apply = button('Apply to the plan and the console', null, true);
  apply.disabled = true;
  button('Keep it in the plan instead', function () { askDialog(ev); });
  preview(mine, '/api/stage/devices/layout?' + query({port: ev.port, leave: leave ? '1' : '', phantom: phantom.join(',')}),
    'layout', function (lay, liveWhy) {
      add(para(lay.words, 'unplug-words'));
      if (list(lay.boxes).length) add(section('The boxes', list(lay.boxes)));
      if (list(lay.short).length) {
        var toggle = T.el('button', {type: 'button', class: 'small', 'aria-pressed': leave ? 'true' : 'false',
          onclick: function () { layoutDialog(ev, !leave, phantom); }},
        leave ? 'They stay in the plan unplugged' : 'Leave them unplugged for now');
        add(T.el('div', {class: 'unplug-live', role: 'group', 'aria-label': 'No free socket'},
          T.el('p', null, shortSentence(lay.short)),
          T.el('p', null, leave ? 'They stay in the plan with no socket: plug them in when there\'s room, and assign the inputs again.'
            : 'Leave them unplugged for now, keep the box in the plan instead, or add a stage box and assign the inputs again.'),
          T.el('p', null, toggle, ' ', T.el('a', {href: 'stage.html'}, 'Add a stage box on Stage'))));
      }
      var cards = T.el('div', {class: 'unplug-people'});
      shortFirst(lay.people).forEach(function (p) {
        var ul = T.el('ul');
        list(p.items).forEach(function (i) {
          ul.appendChild(T.el('li', {class: i.short ? 'short' : null},
            (i.what || '') + (i.phantom ? ' (needs 48V)' : '') + ' ' + (i.before || '') + ' → ' + (i.after || ''),
            i.short ? T.el('span', {class: 'unplug-short'}, ' (no socket)') : null));
        });
        cards.appendChild(T.el('section', {class: 'unplug-person'}, T.el('h3', null, p.name || ''), ul));
      });
      add(cards, phantomPart(lay.phantom, phantom, function (now) { layoutDialog(ev, leave, now); }),
        section('What changes on the console (' + (lay.count || 0) + ')', list(lay.lines)));
      if (lay.token) add(impactPart(lay.impact));
      add(para('Your plan (the stage plot, the wiring, the hook-up list and the monitors) and the console change together, with one Undo.', 'unplug-count'));
      apply.disabled = !!liveWhy || !lay.token;
      apply.onclick = function () {
        apply.disabled = true;
        T.applyPlan('/api/stage/devices/remove', {port: ev.port, leave: leave, phantom: phantom}, lay.token, devicesRoute('layout'))
          .then(function (res) {
            if (!res.ok) {
              toast(res.error, {bad: true});
              poll();
              if (res.replan && still(mine)) layoutDialog(ev, leave, phantom);
              else if (still(mine)) apply.disabled = false;
              return;
            }
            close();
            toast(madeWords(boxes + ' is out of the plan, and its people have new sockets', res.data),
              {action: undoAction(res.data.undo)});
            poll();
          });
      };
    }, apply);
}

// ---- "Put its routing back?" ----

function restoreDialog(port, phantom) {
  phantom = phantom || [];
  var mine = dialog('Put its routing back?');
  var apply = button('Put it back', null, true);
  apply.disabled = true;
  button('Cancel', close);
  preview(mine, '/api/stage/devices/restore?' + query({port: port, phantom: phantom.join(',')}), 'restore',
    function (plan, liveWhy) {
      add(para(plan.words, 'unplug-words'));
      if (list(plan.boxes).length) add(section('The boxes', list(plan.boxes)));
      add(section('What comes back on the console', list(plan.lines)), impactPart(plan.impact),
        phantomPart(plan.phantom, phantom, function (now) { restoreDialog(port, now); }));
      apply.disabled = !!liveWhy || !plan.token;
      apply.onclick = function () {
        apply.disabled = true;
        T.applyPlan('/api/stage/devices/restore', {port: port, phantom: phantom}, plan.token, devicesRoute('restore'))
          .then(function (res) {
            if (!res.ok) {
              toast(res.error, {bad: true});
              poll();
              if (res.replan && still(mine)) restoreDialog(port, phantom);
              else if (still(mine)) apply.disabled = false;
              return;
            }
            close();
            toast(madeWords('Its routing is back', res.data), {action: undoAction(res.data.undo)});
            poll();
          });
      };
    }, apply);
}

export const unplug = {words: words, listInto: listInto, open: open, poll: poll,
  events: function () { return {events: events, live: live}; }};

function start() {
  poll();
  setInterval(function () { if (document.visibilityState === 'visible') poll(); }, POLL_MS);
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible') poll();
  });
}
if (document.readyState === 'complete') start();
else window.addEventListener('load', start);
