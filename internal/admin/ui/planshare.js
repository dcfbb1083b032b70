// Plan shares (GET /api/plan-shares and the routes under it): the share
// sheet of the floorplan or the stage plot, the code of a share, "Shared
// with" (the shares made here) and "Shared with you" (the plans others share
// with this engine), and the read-only viewer of a received plan. The words
// and dates are planshareword.js's.
//
// A page offers them with marked elements, which this script wires up:
//   <button data-ps-share="floorplan">   opens the share sheet of that kind
//   <button data-ps-drawer="">           opens the "Shared plans" drawer (of a kind, or all)
//   <section data-ps-card>               "Shared with you", shown once a plan is received
//   <div data-ps-made="stageplot">       "Shared with" of a kind, drawn in place
//   <div data-ps-got>                    "Shared with you", drawn in place
//   <div data-ps-from-shared>            "From a shared plan": the received floorplans
// A received plan's names, labels and rows come from another organisation:
// they only ever go into the page as text.
(function (T) {
  'use strict';

  var W = T.shareWords;
  var SVG = 'http://www.w3.org/2000/svg';
  var view = null;
  var edition = W.edition('standard');
  var drawnOnce = false;
  var gear = null;

  function redrawAll() { document.dispatchEvent(new CustomEvent('tovanel-plan-shares')); }

  function load(refresh) {
    return T.api('GET', 'api/plan-shares' + (refresh ? '?refresh=1' : '')).then(function (res) {
      if (res.ok) view = res.data;
      return res;
    });
  }

  function showMode() {
    return T.api('GET', 'api/show').then(function (res) { return !!(res.ok && res.data && res.data.on); });
  }

  function catalogue() {
    if (gear) return Promise.resolve(gear);
    return T.fetch('floorgear.json', {credentials: 'same-origin'}).then(function (r) { return r.json(); }).then(function (cat) {
      gear = {};
      (cat.items || []).forEach(function (it) { gear[it.id] = it; });
      return gear;
    }, function () { gear = {}; return gear; });
  }

  // ---- Dialogs ----

  // A dialog of its own for each use, made once; its body is emptied for
  // each opening.
  function dialog(id, title) {
    var dlg = T.$(id);
    if (!dlg) {
      dlg = T.el('dialog', {id: id, class: 'ps-dialog', 'aria-labelledby': id + '-title'},
        T.el('h2', {id: id + '-title'}), T.el('div', {id: id + '-body'}));
      document.body.appendChild(dlg);
    }
    T.setText(id + '-title', title);
    T.$(id + '-body').textContent = '';
    if (!dlg.open) dlg.showModal();
    return T.$(id + '-body');
  }

  function close(id) {
    var dlg = T.$(id);
    if (dlg && dlg.open) dlg.close();
  }

  function buttons() {
    var box = T.el('div', {class: 'ps-buttons'});
    for (var i = 0; i < arguments.length; i++) if (arguments[i]) box.appendChild(arguments[i]);
    return box;
  }

  function button(text, run, cls, label) {
    return T.el('button', {type: 'button', class: cls || 'small', 'aria-label': label || null, onclick: run}, text);
  }

  function closeButton(id) { return button('Close', function () { close(id); }, 'small quiet'); }

  // Asks before something is done: resolves true for yes.
  function confirmIt(title, lines, yes) {
    return new Promise(function (resolve) {
      var body = dialog('ps-ask', title);
      lines.forEach(function (l) { body.appendChild(T.el('p', null, l)); });
      var dlg = T.$('ps-ask');
      var done = function (ok) { dlg.onclose = null; close('ps-ask'); resolve(ok); };
      dlg.onclose = function () { done(false); };
      body.appendChild(buttons(button(yes, function () { done(true); }, 'small danger'),
        button('Cancel', function () { done(false); }, 'small quiet')));
    });
  }

  function badgeOf(share, received) {
    var b = W.badge(share, received);
    return {node: T.el('span', {class: 'badge ' + b.tone}, b.text), explain: b.explain};
  }

  // ---- Registration ----

  // Holds the registration box and asks the view again every 3 s until
  // sharing works, then goes on; resolves false when closed first.
  T.psRegisterFirst = function () {
    return new Promise(function (resolve) {
      var body = dialog('ps-register', 'Register this mixer');
      body.appendChild(T.el('p', null, (view && view.note) || 'Register this mixer to share plans.'));
      var place = body.appendChild(T.el('div', {class: 'ps-register-box'}));
      var box = T.registerBox(function () { return place; }, {id: 'ps-reg', heading: false,
        changed: function (v) { if (v.state === 'registered') check(); }});
      var dlg = T.$('ps-register');
      var timer = null;
      var done = false;
      var finish = function (ok) {
        if (done) return;
        done = true;
        clearInterval(timer);
        box.stop();
        dlg.onclose = null;
        close('ps-register');
        resolve(ok);
      };
      function check() {
        load(false).then(function () { if (view && view.available) finish(true); });
      }
      dlg.onclose = function () { finish(false); };
      body.appendChild(buttons(button('Close', function () { finish(false); }, 'small quiet')));
      box.read();
      timer = setInterval(check, 3000);
    });
  };

  // ---- The share sheet ----

  T.planShareSheet = function (kind) {
    return load(false).then(function (res) {
      if (!res.ok) { T.notice(res.error); return null; }
      if (!view.available && view.register) {
        return T.psRegisterFirst().then(function (ok) { return ok ? sheet(kind) : null; });
      }
      return sheet(kind);
    });
  };

  function sheet(kind) {
    var id = 'ps-sheet';
    var body = dialog(id, kind === 'stageplot' ? 'Share the stage plot' : 'Share the floorplan');
    if (!view.available) {
      body.appendChild(T.el('p', null, view.note || "Sharing isn't available here."));
      body.appendChild(buttons(closeButton(id)));
      return null;
    }
    var today = W.ymd(new Date());
    var form = T.el('form', {novalidate: true});
    var label = T.el('input', {type: 'text', id: 'ps-label', maxlength: 80, autocomplete: 'off', placeholder: edition.example});
    form.appendChild(T.el('div', {class: 'field'}, T.el('label', {for: 'ps-label'}, 'Who is it for? (optional)'), label));
    var events = view.events || [];
    var pick = null;
    if (events.length) {
      pick = T.el('select', {id: 'ps-event'}, T.el('option', {value: ''}, 'No ' + edition.one + ' linked'));
      events.forEach(function (e, i) { pick.appendChild(T.el('option', {value: String(i)}, W.eventLabel(e))); });
      form.appendChild(T.el('div', {class: 'field'}, T.el('label', {for: 'ps-event'}, 'The ' + edition.one), pick));
    }
    var ends = T.el('input', {type: 'date', id: 'ps-ends', min: W.earliestEnd(today), value: W.defaultEnd('', today), required: true});
    var touched = false;
    ends.addEventListener('input', function () { touched = true; });
    if (pick) {
      pick.addEventListener('change', function () {
        if (touched) return;
        var e = events[+pick.value];
        ends.value = W.defaultEnd(pick.value === '' ? '' : e.date, today);
      });
    }
    form.appendChild(T.el('div', {class: 'field'}, T.el('label', {for: 'ps-ends'}, 'Shared until'), ends));
    if (kind === 'stageplot') {
      form.appendChild(T.el('fieldset', null, T.el('legend', null, 'Who uses it?'),
        T.el('label', null, T.el('input', {type: 'radio', name: 'ps-how', value: 'org', checked: true}), ' A Tovanel user'),
        T.el('br'),
        T.el('label', null, T.el('input', {type: 'radio', name: 'ps-how', value: 'page'}), ' A venue without Tovanel')));
    }
    var said = T.el('p', {class: 'hint', role: 'status'});
    form.appendChild(said);
    var go = T.el('button', {type: 'submit'}, 'Share');
    form.appendChild(buttons(go, button('Cancel', function () { close(id); }, 'small quiet')));
    body.appendChild(form);
    form.addEventListener('submit', function (ev) {
      ev.preventDefault();
      if (!ends.value || ends.value < W.earliestEnd(today)) { said.textContent = 'Choose an end date from tomorrow on.'; return; }
      var how = form.querySelector('input[name="ps-how"]:checked');
      var e = pick && pick.value !== '' ? events[+pick.value] : null;
      var req = {kind: kind, how: how ? how.value : 'org', label: label.value.trim().slice(0, 80),
        event: e ? e.title : '', event_date: e ? e.date : '', ends: W.endOfDay(ends.value)};
      said.textContent = 'Sharing…';
      go.disabled = true;
      T.api('POST', 'api/plan-shares', req).then(function (res) {
        go.disabled = false;
        if (!res.ok) {
          said.textContent = res.error;
          if (res.data && res.data.register) {
            close(id);
            T.psRegisterFirst().then(function (ok) { if (ok) sheet(kind); });
          }
          return;
        }
        close(id);
        T.psShowCode(res.data);
        load(false).then(redrawAll);
      });
    });
    label.focus();
    return null;
  }

  // ---- The code ----

  // made: {share, code, url} as make and again answer them.
  T.psShowCode = function (made) {
    var s = made.share || {};
    // A share for one organisation may come with its accept link alone.
    var link = made.url || made.accept_url || '';
    var id = 'ps-code';
    var body = dialog(id, 'Scan to get the ' + W.kindWord(s.kind));
    body.appendChild(T.el('img', {class: 'ps-qr', width: 232, height: 232, alt: 'QR code of the share link',
      src: 'api/plan-shares/qr?id=' + encodeURIComponent(s.id) + '&t=' + Date.now()}));
    body.appendChild(T.el('p', {class: 'ps-link'}, T.el('a', {href: link, target: '_blank', rel: 'noopener'}, link)));
    var said = T.el('span', {class: 'hint', role: 'status'});
    var copy = button('Copy link', function () {
      var done = function () { said.textContent = ' Copied.'; };
      if (navigator.clipboard) navigator.clipboard.writeText(link).then(done, function () { said.textContent = ' Copy it from above.'; });
    });
    var share = navigator.share ? button('Share…', function () {
      navigator.share({title: s.title, url: link}).catch(function () {});
    }) : null;
    body.appendChild(buttons(copy, share, said));
    body.appendChild(T.el('p', {class: 'ps-line'}, (s.label ? s.label + ' · ' : '') + 'until ' + W.shortTime(s.ends)));
    body.appendChild(buttons(closeButton(id)));
  };

  // ---- Shared with ----

  function act(path, body, then) {
    return T.api('POST', path, body).then(function (res) {
      if (!res.ok) {
        T.notice(res.error);
        if (res.data && res.data.register) T.psRegisterFirst();
        return null;
      }
      T.notice(null);
      if (then) then(res.data);
      return load(false).then(redrawAll);
    });
  }

  function extend(s) {
    var id = 'ps-extend';
    var body = dialog(id, 'Shared until');
    var today = W.ymd(new Date());
    var current = new Date(s.ends);
    var input = T.el('input', {type: 'date', id: 'ps-extend-date', min: W.earliestEnd(today),
      value: isNaN(current.getTime()) ? W.defaultEnd('', today) : W.ymd(current)});
    var said = T.el('p', {class: 'hint', role: 'status'});
    var form = T.el('form', {novalidate: true},
      T.el('div', {class: 'field'}, T.el('label', {for: 'ps-extend-date'}, 'The new end date'), input), said,
      buttons(T.el('button', {type: 'submit'}, 'Save'), button('Cancel', function () { close(id); }, 'small quiet')));
    body.appendChild(form);
    form.addEventListener('submit', function (ev) {
      ev.preventDefault();
      if (!input.value || input.value < W.earliestEnd(today)) { said.textContent = 'Choose an end date from tomorrow on.'; return; }
      act('api/plan-shares/extend', {id: s.id, ends: W.endOfDay(input.value)}, function () { close(id); });
    });
  }

  function madeRow(s) {
    var b = badgeOf(s, false);
    var a = W.rowActions(s);
    var name = s.title + ' ' + W.kindWord(s.kind);
    return T.el('li', {class: 'ps-row', 'data-share': s.id},
      T.el('div', null, T.el('span', {class: 'ps-title'}, name), ' ', b.node),
      T.el('p', {class: 'ps-line'}, W.rowLine(s)),
      b.explain ? T.el('p', {class: 'ps-line'}, b.explain) : null,
      buttons(
        a.qr ? button('Show QR', function () {
          T.psShowCode({share: s, code: s.code.code, url: s.code.url, accept_url: s.code.accept_url});
        }, 'small', 'Show QR of ' + name) : null,
        a.extend ? button('Extend', function () { extend(s); }, 'small', 'Extend ' + name) : null,
        a.revoke ? button('Revoke', function () {
          confirmIt('Stop sharing ' + name + '?', ['They keep the last version they got.'], 'Revoke').then(function (yes) {
            if (yes) act('api/plan-shares/revoke', {id: s.id});
          });
        }, 'small danger', 'Revoke ' + name) : null,
        a.again ? button('Share again', function () {
          act('api/plan-shares/again', {id: s.id}, function (made) { T.psShowCode(made); });
        }, 'small', 'Share again: ' + name) : null));
  }

  T.psSharedWithBody = function (box, kind) {
    box.textContent = '';
    if (!view) return;
    if (view.register) {
      box.appendChild(T.el('p', {class: 'notice'}, T.el('span', null, view.note || ''),
        button('Register', function () { T.psRegisterFirst().then(redrawAll); })));
    }
    if (view.error) box.appendChild(T.el('p', {class: 'ps-error'}, view.error));
    if (view.waiting && view.waiting.length) {
      box.appendChild(T.el('p', {class: 'hint'}, view.waiting.length === 1 ? 'One update waits to go to the cloud service.' :
        view.waiting.length + ' updates wait to go to the cloud service.'));
    }
    var rows = W.madeRows(view.made, kind);
    if (!rows.length) {
      box.appendChild(T.el('p', {class: 'empty'}, 'Not shared with anyone yet.'));
      return;
    }
    var list = T.el('ul', {class: 'ps-rows'});
    rows.forEach(function (s) { list.appendChild(madeRow(s)); });
    box.appendChild(list);
  };

  // ---- Shared with you ----

  T.psSharedWithYouBody = function (box, only) {
    box.textContent = '';
    var got = ((view && view.received) || []).filter(function (r) { return !only || r.share.kind === only; });
    if (!got.length) {
      box.appendChild(T.el('p', {class: 'empty'}, "Nothing is shared with you yet. When another organization shares a floorplan or stage plot with you, it's here, and it works without internet."));
      return;
    }
    var list = T.el('ul', {class: 'ps-rows'});
    got.forEach(function (r) {
      var s = r.share;
      var b = badgeOf(s, true);
      var name = s.title + ' ' + W.kindWord(s.kind);
      list.appendChild(T.el('li', {class: 'ps-row', 'data-received': s.id},
        T.el('div', null, T.el('span', {class: 'ps-title'}, name), ' ', b.node,
          W.showsChanges(r, false) ? T.el('span', {class: 'badge warn'}, 'Updated') : null),
        T.el('p', {class: 'ps-line'}, W.receivedLine(r)),
        buttons(button('Open', function () { T.psOpenShared(s.id); }, 'small', 'Open ' + name))));
    });
    box.appendChild(list);
  };

  // ---- The viewer ----

  function svgEl(tag, attrs, text) {
    var n = document.createElementNS(SVG, tag);
    Object.keys(attrs || {}).forEach(function (k) { n.setAttribute(k, attrs[k]); });
    if (text !== undefined && text !== null) n.textContent = String(text);
    return n;
  }

  // A catalogue drawing (centimetres, front down) at w by d units.
  function gearArt(item, w, d) {
    var g = svgEl('g', {class: 'ps-gear'});
    var art = item && item.art;
    if (!art || !item.w || !item.d) {
      g.appendChild(svgEl('rect', {x: -w / 2, y: -d / 2, width: w, height: d}));
      return g;
    }
    var inner = svgEl('g', {transform: 'translate(' + (-w / 2) + ' ' + (-d / 2) + ') scale(' + (w / (item.w * 100)) + ' ' + (d / (item.d * 100)) + ')'});
    art.forEach(function (p) {
      if (!Array.isArray(p) || typeof p[0] !== 'string' || !/^(rect|circle|ellipse|line|polyline|polygon|path)$/.test(p[0])) return;
      var attrs = {};
      Object.keys(p[1] || {}).forEach(function (k) { if (/^[a-z-]+$/.test(k)) attrs[k] = p[1][k]; });
      inner.appendChild(svgEl(p[0], attrs));
    });
    g.appendChild(inner);
    return g;
  }

  var UNDER = {'drum-riser': 1, 'choir-riser': 1, 'riser': 1, 'rug': 1};

  function drawFloor(r, plan) {
    var W0 = plan.width > 0 ? plan.width : 2000, H0 = plan.height > 0 ? plan.height : 1250;
    var svg = svgEl('svg', {class: 'ps-plan', viewBox: '0 0 ' + W0 + ' ' + H0, role: 'img', 'aria-label': 'The shared floorplan'});
    var at = function (p) { return {x: (p && p.x || 0) * W0, y: (p && p.y || 0) * H0}; };
    var mPerUnit = 18 / W0;
    if (plan.scale && plan.scale.meters > 0) {
      var a = at(plan.scale.a), b = at(plan.scale.b);
      var dist = Math.hypot(b.x - a.x, b.y - a.y);
      if (dist > 0) mPerUnit = plan.scale.meters / dist;
    }
    var text = W0 / 70;
    if (plan.photo) {
      svg.appendChild(svgEl('image', {href: 'api/plan-shares/received/photo?id=' + encodeURIComponent(r.share.id),
        x: 0, y: 0, width: W0, height: H0, preserveAspectRatio: 'none'}));
    }
    if (plan.dim && plan.dim.opacity > 0) {
      svg.appendChild(svgEl('rect', {x: 0, y: 0, width: W0, height: H0, fill: plan.dim.color === 'white' ? '#fff' : '#000',
        'fill-opacity': String(plan.dim.opacity)}));
    }
    (plan.areas || []).forEach(function (ar) {
      var pts = (ar.points || []).map(at);
      var list = pts.map(function (q) { return q.x + ',' + q.y; }).join(' ');
      if (ar.kind === 'wall') { svg.appendChild(svgEl('polyline', {points: list, class: 'ps-wall'})); return; }
      svg.appendChild(svgEl('polygon', {points: list, class: 'ps-area'}));
      if (!pts.length) return;
      var cx = 0, cy = 0;
      pts.forEach(function (q) { cx += q.x; cy += q.y; });
      svg.appendChild(svgEl('text', {x: cx / pts.length, y: cy / pts.length, 'font-size': text, 'text-anchor': 'middle'},
        ar.label || (/^stage/.test(ar.kind) ? 'Stage' : 'Area')));
    });
    var items = plan.items || [];
    var byId = {};
    items.forEach(function (it) { byId[it.id] = it; });
    (plan.cables || []).forEach(function (c) {
      var from = byId[c.from], to = byId[c.to];
      if (!from || !to) return;
      var pts = [at(from.at)].concat((c.bends || []).map(at), [at(to.at)]);
      svg.appendChild(svgEl('polyline', {points: pts.map(function (q) { return q.x + ',' + q.y; }).join(' '), class: 'ps-cable'}));
    });
    var ordered = items.filter(function (it) { return UNDER[it.kind]; }).concat(items.filter(function (it) { return !UNDER[it.kind]; }));
    ordered.forEach(function (it) {
      var item = gear[it.kind];
      var wm = it.w || (item && item.w) || 0.5, dm = it.d || (item && item.d) || 0.5;
      var w = Math.max(wm / mPerUnit, W0 / 80), d = Math.max(dm / mPerUnit, W0 / 80);
      var q = at(it.at);
      var g = svgEl('g', {transform: 'translate(' + q.x + ' ' + q.y + ') rotate(' + (it.angle || 0) + ')'});
      g.appendChild(gearArt(item, w, d));
      svg.appendChild(g);
      var name = it.label || (item && item.name) || it.kind;
      if (name) svg.appendChild(svgEl('text', {x: q.x, y: q.y + d / 2 + text, 'font-size': text, 'text-anchor': 'middle'}, name));
    });
    (plan.rooms || []).forEach(function (room) {
      if (!room.at) return;
      var q = at(room.at);
      svg.appendChild(svgEl('text', {x: q.x, y: q.y, 'font-size': text, 'text-anchor': 'middle', 'font-weight': 'bold'}, room.name));
    });
    return svg;
  }

  function initials(name) {
    return String(name || '').split(/\s+/).filter(Boolean).slice(0, 2).map(function (w) { return w.charAt(0).toUpperCase(); }).join('');
  }

  function drawPlot(plan) {
    var st = plan.stage || {};
    var w = st.width_m > 0 ? st.width_m : 8, d = st.depth_m > 0 ? st.depth_m : 5, m = 0.9;
    var svg = svgEl('svg', {class: 'ps-plan', viewBox: (-m) + ' ' + (-m) + ' ' + (w + 2 * m) + ' ' + (d + 2 * m),
      role: 'img', 'aria-label': 'The shared stage plot'});
    svg.appendChild(svgEl('rect', {x: 0, y: 0, width: w, height: d, fill: 'none', stroke: 'currentColor', 'stroke-width': 0.04}));
    for (var x = 1; x < w; x++) svg.appendChild(svgEl('line', {x1: x, y1: 0, x2: x, y2: d, class: 'ps-grid'}));
    for (var y = 1; y < d; y++) svg.appendChild(svgEl('line', {x1: 0, y1: y, x2: w, y2: y, class: 'ps-grid'}));
    var t = 0.28;
    svg.appendChild(svgEl('text', {x: 0, y: -0.3, 'font-size': t}, 'Stage right'));
    svg.appendChild(svgEl('text', {x: w / 2, y: -0.3, 'font-size': t, 'text-anchor': 'middle'}, 'Upstage'));
    svg.appendChild(svgEl('text', {x: w, y: -0.3, 'font-size': t, 'text-anchor': 'end'}, 'Stage left'));
    svg.appendChild(svgEl('text', {x: w / 2, y: d + 0.6, 'font-size': t, 'text-anchor': 'middle'}, 'Audience'));
    var pos = function (p) { return {x: (p && p.x_m) || 0, y: (p && p.y_m) || 0, f: (p && p.facing) || 0}; };
    (plan.gear || []).forEach(function (g) {
      var item = gear[g.item] || gear[g.kind];
      var p = pos(g.position);
      var gw = (item && item.w) || 0.5, gd = (item && item.d) || 0.4;
      var grp = svgEl('g', {transform: 'translate(' + p.x + ' ' + p.y + ') rotate(' + p.f + ')'});
      grp.appendChild(gearArt(item, gw, gd));
      svg.appendChild(grp);
      svg.appendChild(svgEl('text', {x: p.x, y: p.y + gd / 2 + t, 'font-size': t * 0.8, 'text-anchor': 'middle'}, g.name || (item && item.name) || ''));
    });
    (plan.people || []).forEach(function (person) {
      var p = pos(person.position);
      var grp = svgEl('g', {transform: 'translate(' + p.x + ' ' + p.y + ')'});
      var rad = p.f * Math.PI / 180;
      grp.appendChild(svgEl('line', {x1: 0, y1: 0, x2: 0.45 * Math.sin(rad), y2: 0.45 * Math.cos(rad), stroke: 'currentColor', 'stroke-width': 0.05}));
      grp.appendChild(svgEl('circle', {r: 0.3, class: 'ps-person'}));
      grp.appendChild(svgEl('text', {y: 0.1, 'font-size': t, 'text-anchor': 'middle'}, initials(person.name)));
      svg.appendChild(grp);
      svg.appendChild(svgEl('text', {x: p.x, y: p.y + 0.65, 'font-size': t * 0.8, 'text-anchor': 'middle'}, person.name));
    });
    if (plan.playback) {
      var pb = pos(plan.playback);
      svg.appendChild(svgEl('circle', {cx: pb.x, cy: pb.y, r: 0.2, class: 'ps-person'}));
      svg.appendChild(svgEl('text', {x: pb.x, y: pb.y + 0.08, 'font-size': t * 0.8, 'text-anchor': 'middle'}, '\u25b6'));
    }
    return svg;
  }

  function inputsTable(rows) {
    var head = T.el('tr');
    ['Ch', 'Name', 'Who', 'Mic / DI', 'Stand', '48V'].forEach(function (h) { head.appendChild(T.el('th', {scope: 'col'}, h)); });
    var body = T.el('tbody');
    rows.forEach(function (r) {
      body.appendChild(T.el('tr', null, T.el('td', null, String(r.ch === undefined ? '' : r.ch)), T.el('td', null, r.name || ''),
        T.el('td', null, r.player || ''), T.el('td', null, r.mic_di || r.source || ''), T.el('td', null, r.stand || ''),
        T.el('td', null, r.phantom ? '48V' : '')));
    });
    return T.el('div', {class: 'scroll'}, T.el('table', {'aria-label': 'Inputs'}, T.el('thead', null, head), body));
  }

  T.psOpenShared = function (id) {
    return Promise.all([T.api('GET', 'api/plan-shares/received?id=' + encodeURIComponent(id)), showMode(), catalogue()]).then(function (got) {
      var res = got[0];
      if (!res.ok) { T.notice(res.error); return; }
      var r = res.data, s = r.share || {}, data = r.data || {};
      var dlgId = 'ps-viewer';
      var body = dialog(dlgId, s.title + ' ' + W.kindWord(s.kind));
      var b = badgeOf(s, true);
      body.appendChild(T.el('p', null, b.node));
      var facts = T.el('dl', {class: 'facts'}, T.el('dt', null, 'Shared by'), T.el('dd', null, (s.from && s.from.name) || 'another organization'));
      if (s.label) facts.appendChild(T.el('dt', null, 'For')), facts.appendChild(T.el('dd', null, s.label));
      if (s.event) {
        facts.appendChild(T.el('dt', null, 'The ' + edition.one));
        facts.appendChild(T.el('dd', null, s.event + (s.event_date ? ' \u00b7 ' + W.shortDate(s.event_date) : '')));
      }
      body.appendChild(facts);
      var said = T.el('p', {class: 'hint', role: 'status'});
      body.appendChild(buttons(
        button('Make my own copy', function () {
          var where = s.kind === 'stageplot' ? 'the Stage page under “Saved and files”' :
            'the floorplan editor’s settings under “Saved versions and files”';
          confirmIt('Make my own copy?', ['The copy is a saved version of your own, in ' + where + '.'], 'Make a copy').then(function (yes) {
            if (!yes) return;
            T.api('POST', 'api/plan-shares/received/copy', {id: s.id}).then(function (c) {
              said.textContent = c.ok ? 'Saved as ' + c.data.result.name : c.error;
              if (c.ok) redrawAll();
            });
          });
        }),
        button('Remove from this Tovanel', function () {
          var lines = ['It goes from this Tovanel only.'];
          if (s.state === 'live') lines.push('It is still shared: it comes back with their next save.');
          confirmIt('Remove ' + s.title + '?', lines, 'Remove').then(function (yes) {
            if (!yes) return;
            T.api('POST', 'api/plan-shares/received/forget', {id: s.id}).then(function (f) {
              if (!f.ok) { said.textContent = f.error; return; }
              ['ps-viewer', 'ps-drawer'].forEach(close);
              load(false).then(redrawAll);
            });
          });
        }, 'small danger'),
        closeButton(dlgId)));
      body.appendChild(said);
      if (b.explain) body.appendChild(T.el('p', {class: 'ps-line'}, b.explain));
      if (W.showsChanges(r, got[1])) {
        var list = T.el('ul');
        r.changes.forEach(function (c) { list.appendChild(T.el('li', null, c)); });
        body.appendChild(T.el('div', {class: 'ps-changed', role: 'status'},
          T.el('strong', null, 'Updated'), ' ' + W.ago(r.changed_at) + ': what changed', list));
        T.api('POST', 'api/plan-shares/received/seen', {id: s.id}).then(function (done) {
          if (done.ok) load(false).then(redrawAll);
        });
      }
      var plan = data.plan;
      if (plan && typeof plan === 'object') body.appendChild(s.kind === 'stageplot' ? drawPlot(plan) : drawFloor(r, plan));
      if (s.kind === 'stageplot' && Array.isArray(data.inputs) && data.inputs.length) body.appendChild(inputsTable(data.inputs));
      body.appendChild(T.el('p', {class: 'hint'}, "Read-only: it updates by itself while it's shared. It never changes your console. Make your own copy to change it."));
    });
  };

  // ---- The drawer and the marked places ----

  T.sharedPlansDrawer = function (kind) {
    var id = 'ps-drawer';
    var body = dialog(id, 'Shared plans');
    var made = T.el('div'), mine = T.el('div');
    if (kind !== undefined) {
      body.appendChild(buttons(kind !== 'stageplot' ? button('Share the floorplan', function () { close(id); T.planShareSheet('floorplan'); }) : null,
        kind !== 'floorplan' ? button('Share the stage plot', function () { close(id); T.planShareSheet('stageplot'); }) : null));
    }
    body.appendChild(T.el('h3', null, 'Shared with'));
    body.appendChild(made);
    body.appendChild(T.el('h3', null, 'Shared with you'));
    body.appendChild(mine);
    body.appendChild(buttons(closeButton(id)));
    var draw = function () { T.psSharedWithBody(made, kind || ''); T.psSharedWithYouBody(mine); };
    made.appendChild(T.el('p', {class: 'hint', role: 'status'}, 'Reading the shares…'));
    var first = !drawnOnce;
    drawnOnce = true;
    load(first).then(draw);
    var dlg = T.$(id);
    var again = function () { if (dlg.open) draw(); };
    document.addEventListener('tovanel-plan-shares', again);
    dlg.addEventListener('close', function () { document.removeEventListener('tovanel-plan-shares', again); }, {once: true});
  };

  function fillMarked() {
    document.querySelectorAll('[data-ps-card]').forEach(function (card) {
      var n = ((view && view.received) || []).length;
      card.hidden = n === 0;
      var box = card.querySelector('[data-ps-card-body]');
      if (box && n) T.psSharedWithYouBody(box);
    });
    document.querySelectorAll('[data-ps-made]').forEach(function (box) { T.psSharedWithBody(box, box.getAttribute('data-ps-made')); });
    document.querySelectorAll('[data-ps-got]').forEach(function (box) { T.psSharedWithYouBody(box); });
    document.querySelectorAll('[data-ps-from-shared]').forEach(function (box) {
      var floors = ((view && view.received) || []).filter(function (r) { return r.share.kind === 'floorplan'; });
      box.hidden = !floors.length;
      var list = box.querySelector('[data-ps-from-shared-body]');
      if (list && floors.length) T.psSharedWithYouBody(list, 'floorplan');
    });
  }

  function start() {
    document.querySelectorAll('[data-ps-share]').forEach(function (b) {
      b.addEventListener('click', function () { T.planShareSheet(b.getAttribute('data-ps-share')); });
    });
    document.querySelectorAll('[data-ps-drawer]').forEach(function (b) {
      b.addEventListener('click', function () { T.sharedPlansDrawer(b.getAttribute('data-ps-drawer') || ''); });
    });
    document.addEventListener('tovanel-plan-shares', fillMarked);
    T.api('GET', 'api/edition').then(function (res) {
      if (res.ok && res.data) edition = W.edition(res.data.edition);
    });
    var inPlace = document.querySelector('[data-ps-made], [data-ps-got]');
    if (inPlace) drawnOnce = true;
    if (document.querySelector('[data-ps-card], [data-ps-made], [data-ps-got], [data-ps-from-shared]')) {
      load(!!inPlace).then(fillMarked);
    }
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})(window.Tovanel = window.Tovanel || {});
