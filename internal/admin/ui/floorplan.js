// The floorplan editor of the place in use: the room's photo (or a plain
// plan of a given size) with its scale and dimming layer, the stage boxes,
// the console, the players, the gear, the walls and the stage area, the
// cables drawn between gear, the cable slack and the room's cable sheet
// (GET /api/stage/floorplan and the routes under it), and the band's own
// cables and stage boxes (GET /api/stage/cables). A click on the plan
// does what the tool chooser says; every change is sent at once and the
// view is read again.
(function (T) {
  'use strict';

  var SVG = 'http://www.w3.org/2000/svg';
  var view = null;
  var gear = {items: [], byId: {}};
  var marks = [];       // points of the tool in progress: scale, area, wall, square or cable
  var cableFrom = '';   // the piece of gear the cable being drawn starts at
  var chosenDrop = '';  // the stage box the next click places
  var chosenPlayer = '';

  function fp() { return (view && view.floorplan) || {}; }

  function svgEl(tag, attrs, text) {
    var n = document.createElementNS(SVG, tag);
    Object.keys(attrs || {}).forEach(function (k) { n.setAttribute(k, attrs[k]); });
    if (text) n.textContent = text;
    return n;
  }

  // The plan's drawing size: 1000 wide, the photo's or the room's proportions.
  function planSize() {
    var f = fp();
    var h = f.width && f.height ? 1000 * f.height / f.width : 700;
    return {w: 1000, h: Math.round(h)};
  }

  // Runs one change; a refusal shows the engine's sentence. Resolves to the
  // answer's data, or null.
  // The lists the page replaces whole, by route, and the key of their
  // version in the view.
  var LISTS = {'/api/stage/floorplan/items': 'items', '/api/stage/floorplan/areas': 'areas',
    '/api/stage/floorplan/cables': 'cables'};

  // The body with the version of the list it replaces, as the view read it.
  function versioned(path, body) {
    var key = LISTS[path];
    if (!key || !view || !view.versions) return body;
    return Object.assign({}, body, {version: view.versions[key]});
  }

  function change(path, body) {
    return T.api('POST', path, versioned(path, body)).then(function (res) {
      if (T.isStale(res)) {
        T.stale(res.error, load);
        return null;
      }
      if (!res.ok) {
        T.notice(res.error);
        return null;
      }
      T.notice(null);
      // The routes that move a box, a player or the console say what the
      // engine plugged in by itself on the way.
      if (res.data && 'assigned' in res.data) T.showAssigned(T.$('assigned-moves'), res.data.assigned);
      return load().then(function () { return res.data; });
    });
  }

  function hint(text) { T.setText('tool-hint', text || ''); }

  function round4(v) { return Math.round(v * 10000) / 10000; }

  // ---- Drawing the plan ----

  function drawPlan() {
    var svg = T.$('plan');
    var size = planSize();
    svg.setAttribute('viewBox', '0 0 ' + size.w + ' ' + size.h);
    svg.textContent = '';
    var f = fp();
    svg.appendChild(svgEl('rect', {x: 0, y: 0, width: size.w, height: size.h, class: 'plan-ground'}));
    if (f.image) {
      svg.appendChild(svgEl('image', {href: T.apiPath('/api/stage/floorplan/image?v=' + encodeURIComponent(f.updated || '')),
        x: 0, y: 0, width: size.w, height: size.h, preserveAspectRatio: 'none', class: 'plan-photo'}));
    }
    if (f.dim && f.dim.opacity > 0) {
      var layer = svgEl('rect', {x: 0, y: 0, width: size.w, height: size.h, fill: f.dim.color === 'white' ? '#fff' : '#000'});
      layer.setAttribute('fill-opacity', String(f.dim.opacity));
      svg.appendChild(layer);
    }
    var at = function (p) { return {x: p.x * size.w, y: p.y * size.h}; };
    (f.areas || []).forEach(function (a) {
      var pts = a.points.map(function (p) { var q = at(p); return q.x + ',' + q.y; }).join(' ');
      svg.appendChild(svgEl(a.kind === 'wall' ? 'polyline' : 'polygon', {points: pts, class: 'plan-area plan-' + a.kind}));
    });
    (f.items || []).forEach(function (it) {
      var q = at(it.at);
      var g = svgEl('g', {class: 'plan-item', 'data-id': it.id, transform: 'translate(' + q.x + ' ' + q.y + ') rotate(' + (it.angle || 0) + ')'});
      g.appendChild(svgEl('rect', {x: -12, y: -8, width: 24, height: 16, rx: 2}));
      g.appendChild(svgEl('text', {y: 22, 'text-anchor': 'middle'}, it.label || (gear.byId[it.kind] || {}).name || it.kind));
      svg.appendChild(g);
    });
    ((view.cables && view.cables.runs) || []).forEach(function (r) {
      if (!r.path || r.path.length < 2) return;
      var pts = r.path.map(function (p) { var q = at(p); return q.x + ',' + q.y; }).join(' ');
      svg.appendChild(svgEl('polyline', {points: pts, class: 'plan-cable plan-cable-' + r.kind, 'data-key': r.key || r.id || ''}));
    });
    (view.drops || []).forEach(function (d) {
      if (!d.at) return;
      var q = at(d.at);
      var g = svgEl('g', {class: 'plan-drop', 'data-id': d.id});
      g.appendChild(svgEl('rect', {x: q.x - 14, y: q.y - 10, width: 28, height: 20, rx: 3}));
      g.appendChild(svgEl('text', {x: q.x, y: q.y + 5, 'text-anchor': 'middle'}, d.label));
      svg.appendChild(g);
    });
    if (f.console && f.console.at) {
      var c = at(f.console.at);
      var g = svgEl('g', {class: 'plan-console'});
      g.appendChild(svgEl('rect', {x: c.x - 22, y: c.y - 12, width: 44, height: 24, rx: 3}));
      g.appendChild(svgEl('text', {x: c.x, y: c.y + 5, 'text-anchor': 'middle'}, (view.console && view.console.model_name) || 'Console'));
      svg.appendChild(g);
    }
    (view.players || []).forEach(function (p) {
      if (!p.at) return;
      var q = at(p.at);
      var g = svgEl('g', {class: 'plan-player'});
      g.appendChild(svgEl('circle', {cx: q.x, cy: q.y, r: 10}));
      g.appendChild(svgEl('text', {x: q.x, y: q.y - 14, 'text-anchor': 'middle'}, p.name));
      svg.appendChild(g);
    });
    marks.forEach(function (m) {
      var q = at(m);
      svg.appendChild(svgEl('circle', {cx: q.x, cy: q.y, r: 6, class: 'plan-mark'}));
    });
  }

  // ---- Lists ----

  function renderDrops() {
    var body = document.querySelector('#drops tbody');
    body.textContent = '';
    view.drops.forEach(function (d) {
      body.appendChild(T.el('tr', {'data-id': d.id},
        T.el('td', null, d.label + ' ', T.el('span', {class: 'muted'}, d.model)),
        T.el('td', null, d.port + ' · ' + d.chain),
        T.el('td', null, d.used + ' of ' + d.sockets,
          d.state ? T.el('span', {class: 'muted', title: d.words || ''}, ' · ' + d.state) : null,
          d.mismatch ? T.el('span', {class: 'problems'}, ' ' + d.mismatch) : null),
        T.el('td', {class: 'actions'},
          T.el('button', {type: 'button', class: 'small', 'aria-label': 'Place ' + d.label, onclick: function () {
            chosenDrop = d.id;
            setTool('drop');
          }}, 'Place'),
          T.el('button', {type: 'button', class: 'small danger', 'aria-label': 'Remove ' + d.label, onclick: function () {
            change('/api/stage/floorplan/drop/remove', {id: d.id});
          }}, 'Remove'))));
    });
    var models = T.$('drop-model');
    if (!models.options.length) view.models.forEach(function (m) { models.appendChild(T.el('option', {value: m}, m)); });
    var consoles = T.$('console-model');
    if (!consoles.options.length) view.console_models.forEach(function (m) { consoles.appendChild(T.el('option', {value: m.id}, m.name)); });
    if (view.console) {
      consoles.value = view.console.model;
      var placed = fp().console && fp().console.at;
      T.setText('console-words', view.console.model_name + (placed ? ' is on the plan' : ' is not on the plan yet') +
        ' · ' + view.console.groups.map(function (g) { return g.port + ' ' + g.used + ' of ' + g.sockets; }).join(', '));
    }
  }

  // What the console sees against the plan, the band file's boxes against
  // the room's, shared sockets and the channels waiting to be re-patched.
  function renderBoxes() {
    T.$('box-mismatch').hidden = !view.mismatch;
    T.setText('box-mismatch', view.mismatch ? view.mismatch.words : '');
    T.$('box-sync').hidden = !view.sync;
    var lines = T.$('box-sync-lines');
    lines.textContent = '';
    (view.sync ? view.sync.lines : []).forEach(function (l) { lines.appendChild(T.el('li', null, l)); });
    var notes = [];
    view.conflicts.forEach(function (c) {
      notes.push(c.words + ': ' + c.sources.map(function (x) { return x.name; }).join(' and '));
    });
    if (view.repatch > 0) notes.push(view.repatch + (view.repatch === 1 ? ' channel needs' : ' channels need') + ' re-patching on the console.');
    var ul = T.$('box-notes');
    ul.textContent = '';
    notes.forEach(function (n) { ul.appendChild(T.el('li', null, n)); });
  }

  function renderPlayers() {
    var body = document.querySelector('#players tbody');
    body.textContent = '';
    view.players.forEach(function (p) {
      var inputs = T.el('td', null);
      p.inputs.forEach(function (inp) {
        var box = T.el('input', {type: 'checkbox', checked: !!inp.wireless, 'aria-label': p.name + ' ' + inp.name + ' wireless', onchange: function () {
          change('/api/stage/floorplan/wireless', {player: p.name, input: inp.name, wireless: box.checked});
        }});
        var where = inp.cabled === 'drop' || inp.cabled === 'console' ? inp.plug :
          inp.suggest ? 'plug into ' + inp.suggest : inp.cabled === 'place-wing' ? 'place the console' : '';
        inputs.appendChild(T.el('label', {class: 'input', 'data-cabled': inp.cabled || ''}, box,
          ' ' + inp.name + (inp.port ? ' (' + inp.port + ')' : ''),
          where ? T.el('span', {class: 'muted'}, ' ' + where) : null, ' '));
      });
      body.appendChild(T.el('tr', null, T.el('td', null, p.name + ' ', T.el('span', {class: 'muted'}, p.role)), inputs,
        T.el('td', {class: 'actions'},
          T.el('button', {type: 'button', class: 'small', 'aria-label': 'Place ' + p.name, onclick: function () {
            chosenPlayer = p.name;
            setTool('player');
          }}, 'Place'),
          p.at ? T.el('button', {type: 'button', class: 'small', 'aria-label': 'Take off: ' + p.name, onclick: function () {
            change('/api/stage/floorplan/place', {player: p.name, at: null});
          }}, 'Take off') : null)));
    });
    T.$('players-empty').hidden = view.players.length > 0;
  }

  function renderItems() {
    var body = document.querySelector('#items tbody');
    body.textContent = '';
    var items = fp().items || [];
    items.forEach(function (it, i) {
      var name = it.label || (gear.byId[it.kind] || {}).name || it.kind;
      var link = it.box ? 'stage box' : it.console ? 'console' : it.room ? 'room ' + it.room : it.source ? it.source : '';
      body.appendChild(T.el('tr', {'data-id': it.id}, T.el('td', null, name), T.el('td', null, link),
        T.el('td', {class: 'actions'}, T.el('button', {type: 'button', class: 'small danger', 'aria-label': 'Remove ' + name, onclick: function () {
          var rest = items.slice(0, i).concat(items.slice(i + 1));
          change('/api/stage/floorplan/items', {items: rest});
        }}, 'Remove'))));
    });
    var areas = fp().areas || [];
    var abody = document.querySelector('#areas tbody');
    abody.textContent = '';
    areas.forEach(function (a, i) {
      var name = a.label || (a.kind === 'stage' ? 'Stage area' : a.kind === 'wall' ? 'Wall' : a.kind);
      abody.appendChild(T.el('tr', null, T.el('td', null, name), T.el('td', null, String(a.points.length)),
        T.el('td', {class: 'actions'}, T.el('button', {type: 'button', class: 'small danger', 'aria-label': 'Remove ' + name, onclick: function () {
          change('/api/stage/floorplan/areas', {areas: areas.slice(0, i).concat(areas.slice(i + 1))});
        }}, 'Remove'))));
    });
  }

  // The room's cable runs with the stock cable to pull for each, and a
  // word about the band's own runs, which the band pulls itself.
  function renderCables() {
    var list = view.cables || {runs: [], totals: []};
    T.setText('cable-note', !list.runs.length ? 'No cables between the venue\'s gear on the floorplan yet.'
      : (list.scaled ? '' : 'Set a scale to see lengths.'));
    var n = view.band_runs || 0;
    T.$('band-notice').hidden = !view.band_notice;
    T.setText('band-notice-words', view.band_notice ? n + (n === 1 ? ' cable run belongs' : ' cable runs belong') +
      ' to the band: they are left off this list and pulled from the band\'s own cables (Band cables below).' : '');
    runRows(list, 'cable-totals', '#cable-runs tbody');
  }

  // A cable list's totals and runs into the list and table given.
  function runRows(list, totalsId, bodySel) {
    var totals = T.$(totalsId);
    totals.textContent = '';
    list.totals.forEach(function (t) { totals.appendChild(T.el('li', null, t.count + ' × ' + t.stock + ' ' + t.type)); });
    var body = document.querySelector(bodySel);
    body.textContent = '';
    list.runs.forEach(function (r) {
      var cable = (r.count > 1 ? r.count + ' × ' : '') + r.type + (r.words ? ' · ' + r.words : '');
      var row = T.el('tr', null,
        T.el('td', null, r.from), T.el('td', null, r.to), T.el('td', null, cable), T.el('td', null, r.stock || '–'));
      body.appendChild(row);
      if (r.warn) body.appendChild(T.el('tr', {class: 'warn'}, T.el('td', {colspan: '4'}, r.warn)));
    });
  }

  // ---- The band's own cables and boxes (GET /api/stage/cables) ----

  var band = null;

  var bandWhy = {
    'no-room': 'No floorplan in use: the band\'s cables are measured on the room\'s floorplan.',
    'no-plan': 'This floorplan has nothing drawn yet.',
    'no-boxes': 'Place the stage boxes on the floorplan to see the lengths.'
  };

  function bandResult(text) {
    T.$('band-result').hidden = !text;
    T.setText('band-result', text || '');
  }

  function renderBand() {
    var list = band.cables || {runs: [], totals: []};
    T.setText('band-cables-note', bandWhy[band.why] || (!list.runs.length ? 'No band cables yet.'
      : (list.scaled ? '' : 'Set a scale to see lengths.')));
    runRows(list, 'band-cable-totals', '#band-cable-runs tbody');
    var boxes = band.boxes || [];
    T.$('band-boxes-empty').hidden = boxes.length > 0;
    var body = document.querySelector('#band-boxes tbody');
    body.textContent = '';
    var brought = [];
    boxes.forEach(function (b) {
      var name = b.label || (b.port + b.chain);
      var box = T.el('input', {type: 'checkbox', 'aria-label': 'We bring ' + name, checked: !!b.brought, onchange: function (ev) {
        var on = ev.target.checked;
        bandChange('/api/stage/boxes/brought', {port: b.port, chain: b.chain, brought: on}).then(function (data) {
          if (data) bandResult(name + (on ? ': the band brings it.' : ': the venue\'s box.'));
        });
      }});
      var where = !b.brought ? '–' : (b.at ? b.at.x_m + ' m across, ' + b.at.y_m + ' m in' : 'not placed yet');
      body.appendChild(T.el('tr', null, T.el('td', null, name + (b.model ? ' · ' + b.model : '')),
        T.el('td', null, b.port + ' · ' + b.chain), T.el('td', null, box), T.el('td', null, where)));
      if (b.brought) brought.push(b);
    });
    var pick = T.$('band-place-box');
    var was = pick.value;
    pick.textContent = '';
    brought.forEach(function (b) {
      pick.appendChild(T.el('option', {value: b.port + ':' + b.chain}, b.label || (b.port + b.chain)));
    });
    if (was) pick.value = was;
    T.$('band-place-form').hidden = !brought.length;
  }

  function loadBand() {
    return T.api('GET', '/api/stage/cables').then(function (res) {
      if (!res.ok) { T.setText('band-cables-note', res.error); return; }
      band = res.data;
      renderBand();
    });
  }

  // A change of the band's boxes: the engine's sentence on a refusal, else
  // both views read again.
  function bandChange(path, body) {
    return T.api('POST', path, body).then(function (res) {
      if (!res.ok) {
        T.notice(res.error);
        return load().then(function () { return null; });
      }
      T.notice(null);
      return load().then(function () { return res.data; });
    });
  }

  T.$('band-place-form').addEventListener('submit', function (ev) {
    ev.preventDefault();
    var v = T.$('band-place-box').value.split(':');
    var x = parseFloat(T.$('band-place-x').value);
    var y = parseFloat(T.$('band-place-y').value);
    if (!v[0] || isNaN(x) || isNaN(y)) { T.notice('Choose a box and where it stands, in metres.'); return; }
    var name = T.$('band-place-box').selectedOptions[0].textContent;
    bandChange('/api/stage/boxes/place', {port: v[0], chain: parseInt(v[1], 10), x_m: x, y_m: y}).then(function (data) {
      if (data) bandResult(name + ' is on the stage plot.');
    });
  });

  T.$('band-notice-seen').addEventListener('click', function () {
    change('/api/stage/floorplan/seen', {notice: 'band-cables'});
  });

  T.$('cable-print-form').addEventListener('submit', function (ev) {
    ev.preventDefault();
    T.printPDF('/api/stage/floorplan/cables/print', {paper: T.$('cable-paper').value}, 'cables.pdf',
      'The cable sheet could not be printed.', function (name) {
        T.$('cable-result').hidden = false;
        T.setText('cable-result', 'Printed ' + name + '.');
      });
  });

  T.$('band-print-form').addEventListener('submit', function (ev) {
    ev.preventDefault();
    T.printPDF('/api/stage/cables/print', {paper: T.$('band-paper').value}, 'cables.pdf',
      'The pull sheet could not be printed.', function (name) { bandResult('Printed ' + name + '.'); });
  });

  function render() {
    var has = !!view.venue;
    T.$('no-venue').hidden = has;
    T.$('editor').hidden = !has;
    if (!has) return;
    var f = fp();
    T.setText('venue-name', view.venue.name);
    T.setText('scale-words', view.meters_per_px ? 'scale set' : (f.image ? 'no scale yet' : ''));
    T.$('photo-restore').hidden = !f.square;
    if (f.dim) { T.$('dim-color').value = f.dim.color; T.$('dim-opacity').value = f.dim.opacity; }
    if (f.slack) { T.$('slack-ends').value = f.slack.ends; T.$('slack-stand').value = f.slack.stand; }
    T.$('size-form').hidden = !!f.image;
    // A plan without a photo is a room of a size: the form shows it, in
    // metres as the engine keeps it, unless someone is typing there.
    if (!f.image && view.meters_per_px && f.width && f.height) {
      ['size-w', 'size-d'].forEach(function (id) {
        var n = T.$(id);
        if (document.activeElement !== n) n.value = String(Math.round(view.meters_per_px * (id === 'size-w' ? f.width : f.height) * 10) / 10);
      });
    }
    drawPlan();
    renderBoxes();
    renderDrops();
    renderPlayers();
    renderItems();
    renderCables();
  }

  T.$('box-sync-apply').addEventListener('click', function () { change('/api/stage/boxes/sync', {}); });

  function load() {
    return T.api('GET', '/api/stage/floorplan').then(function (res) {
      if (!res.ok) { T.notice(res.error); return; }
      view = res.data;
      render();
      // Not waited for: what follows a change (the tool put back) waits
      // for the plan only, so a click made meanwhile keeps its tool.
      if (view.venue) loadBand();
    });
  }

  // ---- Tools ----

  var hints = {
    '': '',
    scale: 'Click the two ends of something you know the length of, then give the length.',
    drop: 'Click where the stage box stands.',
    console: 'Click where the console stands.',
    player: 'Click where the player stands.',
    gear: 'Click where the gear goes.',
    area: 'Click the corners of the stage area, then finish it.',
    wall: 'Click along the wall, then finish it.',
    cable: 'Click the piece of gear the cable starts at, then the one it goes to.',
    square: 'Click the four corners of a rectangle on the floor, in order around it.',
  };

  function setTool(tool) {
    T.$('tool').value = tool;
    marks = [];
    cableFrom = '';
    T.$('area-done').hidden = tool !== 'area' && tool !== 'wall';
    T.setText('area-done', tool === 'wall' ? 'Finish the wall' : 'Finish the stage area');
    hint(hints[tool] + (tool === 'drop' && !chosenDrop ? ' Choose a box with Place first.' : '') +
      (tool === 'player' && !chosenPlayer ? ' Choose a player with Place first.' : ''));
    if (view) drawPlan();
  }

  function pointOf(ev) {
    var svg = T.$('plan');
    var r = svg.getBoundingClientRect();
    return {x: round4(Math.min(1, Math.max(0, (ev.clientX - r.left) / r.width))),
      y: round4(Math.min(1, Math.max(0, (ev.clientY - r.top) / r.height)))};
  }

  function onPlanClick(ev) {
    var p = pointOf(ev);
    var tool = T.$('tool').value;
    if (tool === 'drop' && chosenDrop) {
      var d = view.drops.filter(function (x) { return x.id === chosenDrop; })[0];
      if (!d) return;
      var req = {id: d.id, label: d.label, port: d.port, chain: d.chain, model: d.model, first: d.first, last: d.last,
        where: d.where, at: p, use: d.use, out_first: d.out_first};
      change('/api/stage/floorplan/drop', req).then(function () { setTool(''); });
    } else if (tool === 'console') {
      change('/api/stage/floorplan/console', {model: T.$('console-model').value, at: p}).then(function () { setTool(''); });
    } else if (tool === 'player' && chosenPlayer) {
      change('/api/stage/floorplan/place', {player: chosenPlayer, at: p}).then(function () { setTool(''); });
    } else if (tool === 'gear') {
      var items = (fp().items || []).slice();
      items.push({id: '', kind: T.$('gear-kind').value, at: p});
      change('/api/stage/floorplan/items', {items: items});
    } else if (tool === 'cable') {
      drawCable(p);
    } else if (tool === 'scale' || tool === 'area' || tool === 'wall' || tool === 'square') {
      var max = tool === 'scale' ? 2 : tool === 'square' ? 4 : 200;
      if (marks.length >= max) marks = [];
      marks.push(p);
      drawPlan();
      hint(hints[tool] + ' ' + marks.length + ' marked.');
    }
  }

  // The piece of gear nearest the click, when the click is on or beside it.
  function gearAt(p) {
    var size = planSize(), best = null, bestD = 30;
    (fp().items || []).forEach(function (it) {
      var d = Math.hypot((it.at.x - p.x) * size.w, (it.at.y - p.y) * size.h);
      if (d < bestD) { best = it; bestD = d; }
    });
    return best;
  }

  // The first click picks the cable's start, the second its end, which
  // sends the whole list of drawn cables with the new one.
  function drawCable(p) {
    var it = gearAt(p);
    if (!it) { hint(hints.cable + ' Click on a piece of gear.'); return; }
    if (!cableFrom || cableFrom === it.id) {
      cableFrom = it.id;
      marks = [it.at];
      drawPlan();
      hint('Now click the piece of gear the cable goes to.');
      return;
    }
    var cables = (fp().cables || []).concat([{id: '', kind: T.$('cable-kind').value, from: cableFrom, to: it.id}]);
    change('/api/stage/floorplan/cables', {cables: cables}).then(function (d) { if (d) setTool(''); });
  }

  function finishArea() {
    var wall = T.$('tool').value === 'wall';
    if (marks.length < (wall ? 2 : 3)) {
      T.notice(wall ? 'a wall goes between two points at least' : 'an area has three corners at least');
      return;
    }
    var areas = (fp().areas || []).filter(function (a) { return wall || a.kind !== 'stage'; });
    areas.push(wall ? {id: '', kind: 'wall', points: marks.slice()} : {id: '', kind: 'stage', points: marks.slice(), label: 'Stage'});
    change('/api/stage/floorplan/areas', {areas: areas}).then(function (d) { if (d) setTool(''); });
  }

  // ---- Squaring up the photo ----

  // The 3 × 3 projective map taking the four points src to dst.
  function homography(src, dst) {
    var a = [], b = [];
    for (var i = 0; i < 4; i++) {
      var x = src[i].x, y = src[i].y, u = dst[i].x, v = dst[i].y;
      a.push([x, y, 1, 0, 0, 0, -u * x, -u * y]); b.push(u);
      a.push([0, 0, 0, x, y, 1, -v * x, -v * y]); b.push(v);
    }
    for (var c = 0; c < 8; c++) {
      var p = c;
      for (var r = c + 1; r < 8; r++) if (Math.abs(a[r][c]) > Math.abs(a[p][c])) p = r;
      var t = a[c]; a[c] = a[p]; a[p] = t; t = b[c]; b[c] = b[p]; b[p] = t;
      if (Math.abs(a[c][c]) < 1e-12) return null;
      for (r = 0; r < 8; r++) {
        if (r === c) continue;
        var f = a[r][c] / a[c][c];
        for (var k = c; k < 8; k++) a[r][k] -= f * a[c][k];
        b[r] -= f * b[c];
      }
    }
    var h = b.map(function (v, i) { return v / a[i][i]; });
    h.push(1);
    return h;
  }

  function apply(h, p) {
    var w = h[6] * p.x + h[7] * p.y + h[8];
    return {x: (h[0] * p.x + h[1] * p.y + h[2]) / w, y: (h[3] * p.x + h[4] * p.y + h[5]) / w};
  }

  function loadImage(src) {
    return new Promise(function (resolve, reject) {
      var img = new Image();
      img.onload = function () { resolve(img); };
      img.onerror = function () { reject(new Error('the photo did not load')); };
      img.src = src;
    });
  }

  // Redraws the photo as seen from straight above, from the square the
  // engine stored; then the plan's gear and areas follow the same map and
  // the scale is set from the rectangle's first side.
  function squareUp(sq) {
    var f = fp();
    return loadImage(T.apiPath('/api/stage/floorplan/image/original?v=' + Date.now())).then(function (img) {
      var W = img.naturalWidth, H = img.naturalHeight;
      var px = sq.corners.map(function (c) { return {x: c.x * W, y: c.y * H}; });
      var side = Math.max(Math.hypot(px[1].x - px[0].x, px[1].y - px[0].y), 1);
      var rect = [{x: 0, y: 0}, {x: side, y: 0}, {x: side, y: side * sq.d / sq.w}, {x: 0, y: side * sq.d / sq.w}];
      var h = homography(px, rect);
      if (!h) throw new Error('mark four corners of a real rectangle');
      // The photo's corners set the new picture's frame, kept near the rectangle.
      var ends = [{x: 0, y: 0}, {x: W, y: 0}, {x: W, y: H}, {x: 0, y: H}].map(function (p) { return apply(h, p); });
      var lim = side * 4;
      var minX = Math.max(-lim, Math.min.apply(null, ends.map(function (p) { return p.x; })));
      var maxX = Math.min(side + lim, Math.max.apply(null, ends.map(function (p) { return p.x; })));
      var minY = Math.max(-lim, Math.min.apply(null, ends.map(function (p) { return p.y; })));
      var maxY = Math.min(side + lim, Math.max.apply(null, ends.map(function (p) { return p.y; })));
      var k = Math.min(1600 / Math.max(maxX - minX, maxY - minY), 4);
      var ow = Math.max(16, Math.round((maxX - minX) * k)), oh = Math.max(16, Math.round((maxY - minY) * k));
      var inv = homography(rect, px);
      var from = document.createElement('canvas');
      from.width = W; from.height = H;
      from.getContext('2d').drawImage(img, 0, 0);
      var src = from.getContext('2d').getImageData(0, 0, W, H).data;
      var out = document.createElement('canvas');
      out.width = ow; out.height = oh;
      var ctx = out.getContext('2d');
      var dst = ctx.createImageData(ow, oh);
      for (var y = 0; y < oh; y++) {
        for (var x = 0; x < ow; x++) {
          var s = apply(inv, {x: minX + x / k, y: minY + y / k});
          var sx = Math.floor(s.x), sy = Math.floor(s.y), o = (y * ow + x) * 4;
          if (sx < 0 || sy < 0 || sx >= W || sy >= H) { dst.data[o + 3] = 0; continue; }
          var i = (sy * W + sx) * 4;
          dst.data[o] = src[i]; dst.data[o + 1] = src[i + 1]; dst.data[o + 2] = src[i + 2]; dst.data[o + 3] = 255;
        }
      }
      ctx.putImageData(dst, 0, 0);
      var move = function (p) {
        var q = apply(h, {x: p.x * W, y: p.y * H});
        return {x: round4(Math.min(1, Math.max(0, (q.x - minX) / (maxX - minX)))),
          y: round4(Math.min(1, Math.max(0, (q.y - minY) / (maxY - minY))))};
      };
      var items = (f.items || []).map(function (it) { var c = Object.assign({}, it); c.at = move(it.at); return c; });
      var areas = (f.areas || []).map(function (a) { var c = Object.assign({}, a); c.points = a.points.map(move); return c; });
      var cables = (f.cables || []).map(function (k) { var c = Object.assign({}, k); c.bends = (k.bends || []).map(move); return c; });
      var a = move(sq.corners[0]), b = move(sq.corners[1]);
      return T.api('POST', '/api/stage/floorplan/image', {venue: '', data: out.toDataURL('image/png'), squared: true})
        .then(function (res) {
          if (!res.ok) throw new Error(res.error);
          return T.api('POST', '/api/stage/floorplan/items', versioned('/api/stage/floorplan/items', {items: items}));
        })
        .then(function () { return areas.length ? T.api('POST', '/api/stage/floorplan/areas', versioned('/api/stage/floorplan/areas', {areas: areas})) : null; })
        .then(function () { return cables.length ? T.api('POST', '/api/stage/floorplan/cables', versioned('/api/stage/floorplan/cables', {cables: cables})) : null; })
        .then(function () {
          // Players and rooms one after the other, each where it stood on the photo.
          var steps = [];
          (view.players || []).forEach(function (pl) {
            if (pl.at) steps.push(['/api/stage/floorplan/place', {player: pl.name, at: move(pl.at)}]);
          });
          (view.rooms || []).forEach(function (r) {
            if (r.at || (r.speakers || []).length) {
              steps.push(['/api/stage/floorplan/room', {mix: r.mix, at: r.at ? move(r.at) : undefined,
                speakers: (r.speakers || []).map(move)}]);
            }
          });
          return steps.reduce(function (chain, step) {
            return chain.then(function () { return T.api('POST', step[0], step[1]); });
          }, Promise.resolve());
        })
        .then(function () { return T.api('POST', '/api/stage/floorplan/scale', {a: a, b: b, meters: sq.w}); });
    });
  }

  // ---- Forms ----

  function num(id) { return parseFloat(T.$(id).value); }

  function wire() {
    T.$('tool').addEventListener('change', function () { setTool(T.$('tool').value); });
    T.$('plan').addEventListener('click', onPlanClick);
    T.$('area-done').addEventListener('click', finishArea);

    T.$('photo-file').addEventListener('change', function () {
      var file = T.$('photo-file').files[0];
      if (!file) return;
      var reader = new FileReader();
      reader.onload = function () {
        change('/api/stage/floorplan/image', {venue: '', data: reader.result}).then(function () { T.$('photo-file').value = ''; });
      };
      reader.readAsDataURL(file);
    });
    T.$('photo-remove').addEventListener('click', function () { change('/api/stage/floorplan/image/remove', {venue: ''}); });
    T.$('photo-restore').addEventListener('click', function () { change('/api/stage/floorplan/image/original/restore', {}); });

    T.$('dim-form').addEventListener('submit', function (ev) {
      ev.preventDefault();
      change('/api/stage/floorplan/dim', {color: T.$('dim-color').value, opacity: num('dim-opacity')});
    });
    T.$('size-form').addEventListener('submit', function (ev) {
      ev.preventDefault();
      change('/api/stage/floorplan/size', {w: num('size-w'), d: num('size-d')});
    });
    T.$('scale-form').addEventListener('submit', function (ev) {
      ev.preventDefault();
      if (T.$('tool').value !== 'scale' || marks.length !== 2) {
        T.notice('Mark the two ends on the plan first (a click on the plan marks the two ends of a known length).');
        return;
      }
      change('/api/stage/floorplan/scale', {a: marks[0], b: marks[1], meters: num('scale-m')}).then(function (d) { if (d) setTool(''); });
    });
    T.api('GET', '/api/units').then(function (res) {
      if (res.ok && res.data && res.data.units) T.$('units').value = res.data.units === 'ft' ? 'ft' : 'm';
    });
    T.$('units').addEventListener('change', function () { change('/api/stage/floorplan/units', {units: T.$('units').value}); });
    T.$('square-form').addEventListener('submit', function (ev) {
      ev.preventDefault();
      if (T.$('tool').value !== 'square' || marks.length !== 4) {
        T.notice('Mark the four corners on the plan first.');
        return;
      }
      var corners = marks.slice();
      // Squaring a squared photo starts from the photo as taken.
      var start = fp().square ? T.api('POST', '/api/stage/floorplan/image/original/restore', {}) : Promise.resolve({ok: true});
      start.then(function (res) {
        if (!res.ok) throw new Error(res.error);
        return T.api('POST', '/api/stage/floorplan/square', {corners: corners, w: num('square-w'), d: num('square-d')});
      }).then(function (res) {
        if (!res.ok) throw new Error(res.error);
        return squareUp(res.data.square);
      }).then(function () { setTool(''); T.notice(null); return load(); }, function (err) { T.notice(err.message); load(); });
    });

    T.$('drop-form').addEventListener('submit', function (ev) {
      ev.preventDefault();
      change('/api/stage/floorplan/drop', {label: T.$('drop-label').value, port: T.$('drop-port').value,
        chain: parseInt(T.$('drop-chain').value, 10), model: T.$('drop-model').value,
        first: parseInt(T.$('drop-first').value, 10), last: parseInt(T.$('drop-last').value, 10)})
        .then(function (d) { if (d) T.$('drop-label').value = ''; });
    });
    T.$('console-place').addEventListener('click', function () { setTool('console'); });
    T.$('console-remove').addEventListener('click', function () { change('/api/stage/floorplan/console/remove', {}); });
    T.$('slack-form').addEventListener('submit', function (ev) {
      ev.preventDefault();
      change('/api/stage/floorplan/slack', {ends: num('slack-ends') || 0, stand: num('slack-stand') || 0});
    });
    T.$('fit').addEventListener('click', function () {
      change('/api/stage/fit-room', {}).then(function (d) {
        if (!d) return;
        var box = T.$('fit-result');
        box.textContent = '';
        box.appendChild(T.el('span', null, 'The stage plot is now ' + d.stage.width_m + ' × ' + d.stage.depth_m + ' m (was ' +
          d.was.width_m + ' × ' + d.was.depth_m + ' m). '));
        box.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () {
          change('/api/stage/fit-room', {width_m: d.was.width_m, depth_m: d.was.depth_m}).then(function (u) { if (u) box.hidden = true; });
        }}, 'Undo'));
        box.hidden = false;
      });
    });
  }

  function loadGear() {
    return T.fetch('floorgear.json', {credentials: 'same-origin'}).then(function (r) { return r.json(); }).then(function (cat) {
      var select = T.$('gear-kind');
      var groups = {};
      cat.groups.forEach(function (g) {
        groups[g[0]] = T.el('optgroup', {label: g[1]});
        select.appendChild(groups[g[0]]);
      });
      cat.items.forEach(function (it) {
        gear.byId[it.id] = it;
        if (it.plot && !it.both) return;  // stage-plot gear only
        groups[it.group].appendChild(T.el('option', {value: it.id}, it.name));
      });
    }, function () { T.notice('The gear list did not load.'); });
  }

  // A box unplugged or back (unplug.js): the plan drawn again with what is
  // connected now.
  window.addEventListener('tovanel:devices', function (ev) { if (ev.detail.redraw) load(); });

  wire();
  loadGear().then(load);
})(window.Tovanel = window.Tovanel || {});
