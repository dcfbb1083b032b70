// Small helpers every page shares: building elements, talking to the web
// API, showing a notice, and the formats of times, sizes and rates.
(function (T) {
  'use strict';

  // el('tr', {class: 'x', onclick: fn}, 'text', child...): attributes, event
  // handlers (on...), then children (text or nodes; null and false skipped).
  T.el = function (tag, attrs) {
    var node = document.createElement(tag);
    if (attrs) {
      Object.keys(attrs).forEach(function (k) {
        var v = attrs[k];
        if (v === null || v === undefined || v === false) return;
        if (k.slice(0, 2) === 'on' && typeof v === 'function') node.addEventListener(k.slice(2), v);
        else if (k === 'text') node.textContent = v;
        else node.setAttribute(k, v === true ? '' : String(v));
      });
    }
    for (var i = 2; i < arguments.length; i++) {
      var c = arguments[i];
      if (c === null || c === undefined || c === false) continue;
      node.appendChild(typeof c === 'string' || typeof c === 'number' ? document.createTextNode(String(c)) : c);
    }
    return node;
  };

  T.$ = function (id) { return document.getElementById(id); };

  // A modal dialog of its own (class cls) with its title and a Close
  // button, open at once and gone from the page once closed.
  var dialogs = 0;
  T.dialog = function (title, cls) {
    dialogs += 1;
    var h = T.el('h2', {id: 'dialog-title-' + dialogs}, title);
    var close = T.el('button', {type: 'button', class: 'quiet small cue-close'}, 'Close');
    var dlg = T.el('dialog', {class: cls, 'aria-labelledby': h.id}, T.el('div', {class: 'cue-head'}, h, close));
    close.addEventListener('click', function () { dlg.close(); });
    dlg.addEventListener('close', function () { dlg.remove(); });
    document.body.appendChild(dlg);
    dlg.showModal();
    return dlg;
  };

  T.setText = function (id, text) {
    var n = T.$(id);
    if (n && n.textContent !== text) n.textContent = text;
  };

  // One notice at the top of the page; null hides it. action: {label, run}.
  T.notice = function (text, action) {
    var box = T.$('notice');
    if (!box) return;
    box.textContent = '';
    if (!text) { box.hidden = true; return; }
    box.appendChild(T.el('span', null, text));
    if (action) box.appendChild(T.el('button', {type: 'button', onclick: action.run}, action.label));
    box.appendChild(T.el('button', {type: 'button', class: 'quiet', 'aria-label': 'Dismiss', onclick: function () { T.notice(null); }}, '×'));
    box.hidden = false;
  };

  // What a page has under way with the engine ends with the page: when it is
  // left, the page itself cancels its requests still in flight and closes its
  // event streams, and a request ended so answers nothing (its promise never
  // settles), so no code of a page that is going acts on an answer that won't
  // come, or asks again in its place. That holds too where the browser has
  // stopped a load just before the page hears it is left. A page the browser
  // keeps whole for its back button keeps them.
  var leaving = typeof AbortController === 'function' ? new AbortController() : null;
  window.addEventListener('pagehide', function (e) { if (leaving && !e.persisted) leaving.abort(); });
  function left() { return !!leaving && leaving.signal.aborted; }
  function never() { return new Promise(function () {}); }

  // fetch, ended with the page. A request sent with keepalive is the
  // browser's to finish after the page is gone; a caller's own signal (a
  // time limit) still ends its request too.
  T.fetch = function (url, init) {
    if (!leaving || (init && init.keepalive)) return fetch(url, init);
    if (left()) return never();
    var opts = Object.assign({}, init);
    if (!opts.signal) opts.signal = leaving.signal;
    else if (typeof AbortSignal.any === 'function') opts.signal = AbortSignal.any([opts.signal, leaving.signal]);
    return fetch(url, opts).then(null, function (err) {
      if (left()) return never();
      throw err;
    });
  };

  // An event stream at url, closed when the page is left.
  T.eventStream = function (url) {
    var es = new EventSource(url);
    if (leaving) leaving.signal.addEventListener('abort', function () { es.close(); }, {once: true});
    return es;
  };

  // Hands blob to the browser as a download named name; its temporary
  // address is released after keepMs.
  T.saveBlob = function (blob, name, keepMs) {
    var href = URL.createObjectURL(blob);
    var a = T.el('a', {href: href, download: name});
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(function () { URL.revokeObjectURL(href); }, keepMs);
  };

  // Asks the engine to print a sheet and hands the PDF to the browser as a
  // download under the name the engine gave it (or name). fail is the
  // sentence when the engine gives none; done(name) follows the download.
  T.printPDF = function (url, body, name, fail, done) {
    T.fetch(T.apiPath(url), {method: 'POST', credentials: 'same-origin',
      headers: {'Content-Type': 'application/json', 'Accept': 'application/pdf, application/json'},
      body: JSON.stringify(body)}).then(function (res) {
      if (!res.ok) {
        return res.json().then(function (d) { T.notice(d.error || fail); }, function () { T.notice(fail); });
      }
      var cd = res.headers.get('Content-Disposition') || '';
      var m = /filename\*=utf-8''([^;]+)/i.exec(cd) || /filename="([^"]*)"/.exec(cd);
      if (m) name = m[0].indexOf('*=') > 0 ? decodeURIComponent(m[1]) : m[1];
      return res.blob().then(function (blob) {
        T.saveBlob(blob, name, 10000);
        done(name);
      });
    }, function () { T.notice('The engine cannot be reached.'); });
  };

  // Asks a question in the page's own dialog: the <dialog> id with its
  // parts id-title, id-body, id-ok and id-cancel. lines are texts (each a
  // paragraph) or nodes; resolves true when the person goes ahead.
  T.ask = function (id, title, lines, ok) {
    return new Promise(function (resolve) {
      var dlg = T.$(id);
      T.setText(id + '-title', title);
      var body = T.$(id + '-body');
      body.textContent = '';
      lines.forEach(function (l) { body.appendChild(typeof l === 'string' ? T.el('p', null, l) : l); });
      T.setText(id + '-ok', ok);
      var okB = T.$(id + '-ok'), cancel = T.$(id + '-cancel');
      function done(yes) {
        okB.onclick = null; cancel.onclick = null; dlg.onclose = null;
        if (dlg.open) dlg.close();
        resolve(yes);
      }
      okB.onclick = function (e) { e.preventDefault(); done(true); };
      cancel.onclick = function () { done(false); };
      dlg.onclose = function () { done(false); };
      dlg.showModal();
    });
  };

  // A save refused because the list changed since the page read it (the
  // engine's 409 with "stale"): says so, and offers to read it again; the
  // edit on the page is not sent again by itself.
  T.stale = function (text, reload) {
    T.notice(text, {label: 'Reload', run: function () {
      T.notice(null);
      if (reload) reload(); else location.reload();
    }});
  };

  // True for that refusal.
  T.isStale = function (res) { return res.status === 409 && !!(res.data && res.data.stale); };

  // Calls the web API. Resolves to {ok, status, data, error}: data is the
  // JSON answer; error a sentence for people (the server's own when it gave
  // one). A lost login or the throttle shows a notice of its own.
  // A level as the pages write it: "off" at the bottom of the fader.
  T.dbWords = function (db) {
    if (db <= -144) return 'off';
    return (db > 0 ? '+' : '') + Number(db).toFixed(1) + ' dB';
  };

  // The answer of a change in the result box: its words, and Undo while the
  // journal entry can still be taken back; reload runs after either.
  T.changeDone = function (boxId, entry, words, reload) {
    var box = T.$(boxId);
    box.textContent = '';
    box.className = 'result ok';
    box.appendChild(T.el('span', null, words || entry.reason));
    if (entry) {
      box.appendChild(document.createTextNode(' '));
      box.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () {
        T.api('POST', '/api/changes/undo', {id: entry.id}).then(function (res) {
          if (!res.ok) { T.notice('Couldn’t undo: ' + res.error); return; }
          T.notice(null);
          T.changeDone(boxId, null, 'Undone: ' + entry.reason, reload);
          if (reload) reload();
        });
      }}, 'Undo'));
    }
    box.hidden = false;
  };

  // A paired phone's own copy of these pages at the rig's own address lives
  // under the phone's path, and so do the calls and event streams of its
  // pages: an absolute API path becomes one under the page's own.
  var PHONE_COPY = /^\/phone\/[A-Za-z0-9_-]{12}\//.test(location.pathname);
  T.apiPath = function (path) { return PHONE_COPY && path.charAt(0) === '/' ? path.slice(1) : path; };
  // The pages' own links to the engine's downloads and guides go the same way.
  if (PHONE_COPY) {
    Array.prototype.forEach.call(document.querySelectorAll('a[href^="/api/"], a[href^="/guides/"]'), function (a) {
      a.setAttribute('href', T.apiPath(a.getAttribute('href')));
    });
  }

  T.api = function (method, path, body) {
    path = T.apiPath(path);
    var init = {method: method, headers: {'Accept': 'application/json'}, credentials: 'same-origin'};
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    return T.fetch(path, init).then(function (res) {
      var type = res.headers.get('Content-Type') || '';
      var read = type.indexOf('application/json') === 0 ? res.json() : res.text();
      return read.then(function (data) {
        var out = {ok: res.ok, status: res.status, data: data, error: ''};
        if (!res.ok) {
          if (data && typeof data === 'object' && data.error) out.error = data.error;
          else if (typeof data === 'string' && data.trim()) out.error = data.trim();
          else out.error = 'The engine answered ' + res.status + '.';
          // A crew phone that was cut off has no login to renew.
          if (res.status === 401 && data && data.ended === true) T.phoneEnded();
          else if (res.status === 401) T.notice('Your login is no longer accepted. Reload the page to sign in again.', {label: 'Reload', run: function () { location.reload(); }});
          if (res.status === 429) T.notice(out.error);
        }
        return out;
      });
    }, function () {
      return {ok: false, status: 0, data: null, error: 'The engine cannot be reached.'};
    }).then(null, function (err) {
      // An answer cut short as the page is left is read no further.
      if (left()) return never();
      throw err;
    });
  };

  function pad(n) { return n < 10 ? '0' + n : String(n); }

  // 21:04:05 for today, "Jan 2 21:04" for other days.
  T.time = function (iso) {
    if (!iso || iso.indexOf('0001-01-01') === 0) return '–';
    var d = new Date(iso);
    if (isNaN(d.getTime())) return '–';
    var now = new Date();
    var hms = pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds());
    if (d.toDateString() === now.toDateString()) return hms;
    var months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
    return months[d.getMonth()] + ' ' + d.getDate() + ' ' + pad(d.getHours()) + ':' + pad(d.getMinutes());
  };

  // A console backup's facts line, as the engine writes it too:
  // "Today 9:41 PM · 412 KB · 18,204 settings".
  var MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  function clock(d) {
    var h = d.getHours() % 12 || 12;
    var m = d.getMinutes();
    return h + ':' + (m < 10 ? '0' + m : m) + ' ' + (d.getHours() < 12 ? 'AM' : 'PM');
  }
  function sameDay(a, b) {
    return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
  }
  function when(iso, now) {
    var t = new Date(iso);
    var yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
    if (sameDay(t, now)) return 'Today ' + clock(t);
    if (sameDay(t, yesterday)) return 'Yesterday ' + clock(t);
    var day = MONTHS[t.getMonth()] + ' ' + t.getDate() + ', ';
    if (t.getFullYear() === now.getFullYear()) return day + clock(t);
    return day + t.getFullYear() + ', ' + clock(t);
  }
  function fileSize(n) {
    if (n < 1000) return n + ' bytes';
    if (n < 999500) return Math.floor((n + 500) / 1000) + ' KB';
    var tenths = Math.floor((n + 50000) / 100000);
    return Math.floor(tenths / 10) + '.' + (tenths % 10) + ' MB';
  }
  function thousands(n) { return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ','); }
  T.backupFacts = function (b) {
    return when(b.time, new Date()) + ' · ' + fileSize(b.size || 0) + ' · ' + thousands(b.values || 0) + ' settings';
  };

  // The first-connect state, asked at most once every 4 seconds however
  // many parts of a page want it.
  var firstAsked = 0, firstAnswer = null;
  T.setupFirst = function () {
    if (!firstAnswer || Date.now() - firstAsked >= 4000) {
      firstAsked = Date.now();
      firstAnswer = T.api('GET', '/api/setup/first');
    }
    return firstAnswer;
  };
  // Shows box, a calm offer to read the setup from the console, while
  // nothing is set up yet (no band file at all), instead of an error.
  T.offerFirstRead = function (box) {
    if (!box) return;
    T.setupFirst().then(function (res) { box.hidden = !(res.ok && res.data.no_band); });
  };
  // A page's own answer that failed: while nothing is set up yet, that
  // offer in box and no error; otherwise the error as a notice.
  T.failOrOffer = function (res, box) {
    T.setupFirst().then(function (first) {
      var none = first.ok && first.data.no_band;
      if (box) box.hidden = !none;
      if (!none) T.notice(res.error);
    });
  };

  T.bytes = function (n) {
    n = Number(n) || 0;
    if (n < 1024) return n + ' B';
    if (n < 1024 * 1024) return (n / 1024).toFixed(1) + ' KiB';
    if (n < 1024 * 1024 * 1024) return (n / 1024 / 1024).toFixed(1) + ' MiB';
    return (n / 1024 / 1024 / 1024).toFixed(2) + ' GiB';
  };

  T.rate = function (bps) {
    bps = Number(bps) || 0;
    if (bps <= 0) return '';
    return T.bytes(Math.round(bps)) + '/s';
  };

  T.duration = function (sec) {
    sec = Math.max(0, Math.floor(Number(sec) || 0));
    var h = Math.floor(sec / 3600), m = Math.floor(sec / 60) % 60, s = sec % 60;
    if (h > 0) return h + ' h ' + pad(m) + ' min';
    if (m > 0) return m + ' min ' + pad(s) + ' s';
    return s + ' s';
  };

  // The pages the navigation offers, in groups, in its order. Each page
  // holds an empty <nav aria-label="Pages"> that is filled from here, so
  // adding a page is one line. On a wide screen every group shows its
  // links, wrapping as the row fills; on a phone the navigation is one
  // button that opens the groups.
  var groups = [
    ['Live', [
      ['index.html', 'Monitor'],
      ['stage.html', 'Stage'],
      ['linecheck.html', 'Line check'],
      ['strips.html', 'Channel strips'],
      ['monitors.html', 'Monitors'],
      ['packs.html', 'Monitor packs'],
      ['mixes.html', 'Mixes'],
      ['outputs.html', 'Outputs'],
      ['rooms.html', 'Rooms'],
      ['room.html', 'Room tuner'],
      ['frontofhouse.html', 'Front of house'],
      ['changes.html', 'Recent changes'],
      ['phones.html', 'Phones']
    ]],
    ['Stage and band', [
      ['band.html', 'Band'],
      ['bands.html', 'Bands'],
      ['people.html', 'People'],
      ['floorplans.html', 'Floorplans'],
      ['floorplan.html', 'Edit floorplan'],
      ['shares.html', 'Shared plans'],
      ['patchbay.html', 'Patch bay'],
      ['hookup.html', 'Hook-up'],
      ['power.html', 'Power']
    ]],
    ['Set-up', [
      ['setup.html', 'Set up'],
      ['discover.html', 'Read your setup'],
      ['console.html', 'Console set-up'],
      ['sourcetypes.html', 'Source types']
    ]],
    ['Console and apps', [
      ['backups.html', 'Console backups'],
      ['virtual.html', 'Virtual WINGs'],
      ['planning.html', 'Planning'],
      ['chain.html', 'Signal chain'],
      ['locks.html', 'Locks']
    ]],
    ['Admin', [
      ['settings.html', 'Settings'],
      ['updates.html', 'Updates'],
      ['cloud.html', 'Cloud'],
      ['policy.html', 'Access policy']
    ]]
  ];

  // A crew phone's menu: the pages its role may use (phoneOnly below); null
  // on the engine's own pages.
  var phonePages = null;

  // The page's own link is marked by its file name; the folder itself is the
  // monitor.
  function fillPages() {
    var nav = document.querySelector('nav[aria-label="Pages"]');
    if (!nav) return;
    var here = location.pathname.slice(location.pathname.lastIndexOf('/') + 1) || 'index.html';
    var current = '';
    var box = T.el('div', {class: 'nav-groups', id: 'nav-groups'});
    groups.forEach(function (g, i) {
      var pages = phonePages ? g[1].filter(function (p) { return phonePages(g[0], p[0]); }) : g[1];
      if (!pages.length) return;
      var list = T.el('ul', {'aria-labelledby': 'nav-group-' + i});
      pages.forEach(function (p) {
        if (p[0] === here) current = p[1];
        list.appendChild(T.el('li', null, T.el('a', {href: p[0], 'aria-current': p[0] === here ? 'page' : null}, p[1])));
      });
      box.appendChild(T.el('div', {class: 'nav-group'}, T.el('span', {class: 'nav-head', id: 'nav-group-' + i}, g[0]), list));
    });
    var toggle = T.el('button', {type: 'button', class: 'nav-toggle', 'aria-expanded': 'false', 'aria-controls': 'nav-groups'},
      'Pages', current ? T.el('span', {class: 'nav-here'}, ' · ' + current) : null);
    toggle.addEventListener('click', function () {
      var open = toggle.getAttribute('aria-expanded') !== 'true';
      toggle.setAttribute('aria-expanded', open ? 'true' : 'false');
      nav.classList.toggle('open', open);
    });
    nav.textContent = '';
    nav.appendChild(toggle);
    nav.appendChild(box);
  }

  // A table wider than its place scrolls inside a box of its own rather
  // than pushing the page sideways; the box takes the keyboard's focus, so
  // that the arrow keys scroll it too.
  function boxTables() {
    Array.prototype.forEach.call(document.querySelectorAll('main table'), function (t) {
      var parent = t.parentNode;
      if (parent.classList && parent.classList.contains('scroll')) return;
      var box = T.el('div', {class: 'scroll table-box'});
      parent.insertBefore(box, t);
      box.appendChild(t);
    });
    Array.prototype.forEach.call(document.querySelectorAll('main .scroll'), function (box) {
      if (!box.hasAttribute('tabindex')) box.setAttribute('tabindex', '0');
    });
  }
  fillPages();

  // Asks load() again every ms while the page is shown (after the last
  // answer), and at once when it is shown again.
  T.whileShown = function (load, ms) {
    var timer = null;
    function next() {
      clearTimeout(timer);
      timer = setTimeout(function () {
        (document.visibilityState === 'visible' ? load() : Promise.resolve()).then(next, next);
      }, ms);
    }
    next();
    document.addEventListener('visibilitychange', function () {
      if (document.visibilityState === 'visible') load();
    });
  };

  // ---- A crew phone ----

  // On a phone paired with a code, every page asks who it is, at load and
  // every 30 s while shown: a bar at the top with its name and role (and for
  // a band member's phone what it can change), the menu cut to its role and
  // the engineer's own sections (.not-on-phone) hidden. On the engine's own
  // listener the answer says it is no phone, and nothing changes.
  var PHONE_PAGES = {
    readonly: ['index.html', 'stage.html', 'changes.html'],
    band: ['index.html', 'stage.html', 'packs.html', 'changes.html'],
    volunteer: ['index.html', 'stage.html', 'rooms.html', 'changes.html']
  };
  function phoneOnly(role) {
    var pages = PHONE_PAGES[role];
    return function (group, page) {
      if (page === 'phones.html') return false;
      if (pages) return pages.indexOf(page) >= 0;
      // An operator's phone has everything but the engine's administration.
      return role === 'operator' && group !== 'Admin';
    };
  }

  // The screen of a phone that was cut off, in place of the page.
  T.phoneEnded = function () {
    if (document.querySelector('.phone-ended')) return;
    // The page's own scripts keep their elements: only the screen shows.
    var main = document.querySelector('main') || document.body.appendChild(T.el('main', {id: 'main'}));
    main.classList.add('phone-ended');
    main.appendChild(T.el('div', {class: 'phone-ended-say'},
      T.el('h2', null, 'This phone isn\'t connected'),
      T.el('p', null, 'Its time ran out, or it was disconnected on the mixer. Ask for a new code: Show Control, Connect a phone.')));
    var nav = document.querySelector('nav[aria-label="Pages"]');
    if (nav) nav.textContent = '';
    Array.prototype.forEach.call(document.querySelectorAll('dialog'), function (d) { if (d.open) d.close(); });
    ['phone-bar', 'notice'].forEach(function (id) { var n = T.$(id); if (n) n.hidden = true; });
  };

  function askName() {
    if (T.$('phone-name')) return;
    var input = T.el('input', {type: 'text', id: 'phone-name-input', maxlength: '30', autocomplete: 'name', required: true});
    var said = T.el('p', {class: 'error', role: 'alert'});
    var dlg = T.el('dialog', {id: 'phone-name', class: 'alpha-dialog', 'aria-labelledby': 'phone-name-title'},
      T.el('form', {method: 'dialog'},
        T.el('h2', {id: 'phone-name-title'}, 'Who\'s this?'),
        T.el('p', null, 'Your name goes beside everything you change, in the undo history.'),
        T.el('label', {for: 'phone-name-input'}, 'Your name'), input, said,
        T.el('div', {class: 'alpha-buttons'},
          T.el('button', {type: 'submit'}, 'Save'),
          T.el('button', {type: 'button', class: 'quiet', onclick: function () { dlg.close(); dlg.remove(); }}, 'Not now'))));
    dlg.querySelector('form').addEventListener('submit', function (e) {
      e.preventDefault();
      T.api('POST', 'api/pair/me', {name: input.value}).then(function (res) {
        if (!res.ok) { said.textContent = res.error; return; }
        dlg.close();
        dlg.remove();
        phoneBar(res.data);
      });
    });
    document.body.appendChild(dlg);
    dlg.showModal();
  }

  function phoneBar(me) {
    var header = document.querySelector('header.top');
    if (!header) return;
    var bar = T.el('div', {class: 'phone-bar', id: 'phone-bar', role: 'status'},
      T.el('strong', null, me.name || 'This phone'), ' · ' + (me.role_label || me.role),
      me.role === 'band' && me.can ? T.el('span', {class: 'phone-can'}, ' · ' + me.can) : null);
    var old = T.$('phone-bar');
    if (old && old.textContent === bar.textContent) return;
    if (old) old.replaceWith(bar);
    else header.parentNode.insertBefore(bar, header.nextSibling);
  }

  var phoneRole = null;
  function askPhone() {
    if (document.querySelector('.phone-ended')) return;
    T.api('GET', 'api/pair/me').then(function (res) {
      if (!res.ok || !res.data || res.data.phone !== true) return;
      var me = res.data;
      phoneBar(me);
      Array.prototype.forEach.call(document.querySelectorAll('.not-on-phone'), function (n) { n.hidden = true; });
      if (phoneRole !== me.role) {
        phoneRole = me.role;
        phonePages = phoneOnly(me.role);
        fillPages();
      }
      if (!me.name) askName();
    });
  }
  if (window.fetch && document.querySelector('nav[aria-label="Pages"]')) {
    askPhone();
    setInterval(function () { if (document.visibilityState === 'visible') askPhone(); }, 30000);
    document.addEventListener('visibilitychange', function () {
      if (document.visibilityState === 'visible') askPhone();
    });
  }

  // While the engine works on a virtual console every page says so, with
  // the way back (the Virtual WINGs page asks first).
  function virtualBanner() {
    var header = document.querySelector('header.top');
    if (!header || !window.fetch) return;
    // The health record answers on loopback only; elsewhere the page of
    // virtual consoles tells the same.
    var local = /^(127\.|localhost$|\[::1\]$)/.test(location.hostname);
    T.api('GET', local ? 'api/health' : 'api/virtual').then(function (res) {
      var d = res.ok && res.data ? res.data : {};
      var v = local ? d.virtual : (d.active ? {name: d.active.name, real: d.real} : null);
      if (!v || T.$('virtual-banner')) return;
      header.parentNode.insertBefore(T.el('div', {class: 'virtual-banner', id: 'virtual-banner', role: 'status'},
        T.el('span', null, 'Virtual WING: ' + v.name + ', standing in for ' + v.real),
        ' ', T.el('a', {href: 'virtual.html#back'}, 'Switch back…')), header.nextSibling);
    });
  }
  virtualBanner();

  // On an alpha build every page says so, with the way back to the newest
  // beta or stable build when the update view allows it: a first question
  // listing what stops for a minute, and, when something runs or is due, a
  // second, sterner one listing it.
  function alphaAsk(id, title, danger, lines, intro, yes, done) {
    var old = T.$(id);
    if (old) old.remove();
    var list = T.el('ul');
    lines.forEach(function (l) { list.appendChild(T.el('li', null, l)); });
    var dlg = T.el('dialog', {id: id, class: 'alpha-dialog', 'aria-labelledby': id + '-title'},
      T.el('h2', {id: id + '-title'}, title),
      intro ? T.el('p', null, intro) : null, list,
      T.el('div', {class: 'alpha-buttons'},
        T.el('button', {type: 'button', class: danger ? 'danger' : '', onclick: function () { dlg.close(); dlg.remove(); done(); }}, yes),
        T.el('button', {type: 'button', class: 'quiet', onclick: function () { dlg.close(); dlg.remove(); }}, 'Cancel')));
    document.body.appendChild(dlg);
    dlg.showModal();
  }
  function alphaBack(view, noun, confirm) {
    T.api('POST', 'api/updates/rollback', {confirm: confirm}).then(function (res) {
      if (res.status === 409 && res.data && res.data.ask) {
        var blocks = res.data.blocks || [];
        var live = blocks.some(function (b) { return b.code === 'live'; });
        var lines = blocks.filter(function (b) { return !(live && b.code === 'soon'); }).map(function (b) { return b.text; });
        alphaAsk('alpha-ask-during', 'Go back during the ' + noun + '?', true, lines, null, 'Go back anyway', function () {
          alphaBack(view, noun, true);
        });
        return;
      }
      if (!res.ok) { T.notice(res.error); return; }
      T.notice('Going back to Tovanel ' + res.data.to + '. Your data is backed up.');
      alphaBanner();
    });
  }
  function alphaBanner() {
    var header = document.querySelector('header.top');
    if (!header || !window.fetch) return;
    Promise.all([T.api('GET', 'api/updates'), T.api('GET', 'api/edition')]).then(function (got) {
      var v = got[0].ok && got[0].data ? got[0].data : {};
      var old = T.$('alpha-banner');
      if (!v.alpha) { if (old) old.remove(); return; }
      var noun = T.planningWords(got[1].ok && got[1].data ? got[1].data.edition : 'standard').noun;
      var banner = T.el('div', {class: 'alpha-banner', id: 'alpha-banner', role: 'status'},
        T.el('strong', null, 'ALPHA test build, built ' + (v.alpha_built || '')));
      if (v.can_roll_back) {
        banner.appendChild(T.el('button', {type: 'button', class: 'small', onclick: function () {
          alphaAsk('alpha-ask', 'Go back to the newest beta or stable build?', false, v.drops || [],
            'Your data is backed up first. While Tovanel goes back:', 'Go back', function () { alphaBack(v, noun, false); });
        }}, 'Go back to beta or stable'));
      }
      if (old) old.replaceWith(banner);
      else header.parentNode.insertBefore(banner, header.nextSibling);
    });
  }
  alphaBanner();

  // The edition's word for a planned event, and its plural.
  T.planningWords = function (edition) {
    if (edition === 'church') return {noun: 'service', plural: 'services'};
    if (edition === 'events') return {noun: 'event', plural: 'events'};
    return {noun: 'show', plural: 'shows'};
  };

  // In a show's own window (its address ends in "plan/<show id>/" and a
  // page), the show's id and the live console's own address; else null.
  T.planWindow = function () {
    var m = /^(.*\/)plan\/([a-z0-9][a-z0-9-]*)\/[^/]*$/.exec(location.pathname);
    return m ? {id: m[2], live: m[1]} : null;
  };

  // The planning strip of a show's window: the show open, or closed
  // elsewhere with the way to open it again. T.planningStrip(status) draws
  // it from a status the page has; a show's window asks at once, and again
  // whenever it becomes visible.
  var stripClosed = false, stripWords = T.planningWords('standard');
  function drawStrip(show) {
    var win = T.planWindow();
    var header = document.querySelector('header.top');
    if (!win || !header) return;
    var old = T.$('planning-strip');
    var back = T.el('a', {href: win.live + '#planning'}, 'Back to the live console');
    var strip;
    if (stripClosed) {
      strip = T.el('div', {class: 'planning-strip', id: 'planning-strip', role: 'status'},
        T.el('strong', null, 'This ' + stripWords.noun + ' was closed'), ' ',
        T.el('span', null, 'Nothing here reaches the live console.'),
        T.el('button', {type: 'button', class: 'small', onclick: function () {
          T.api('POST', win.live + 'api/planning/open', {id: win.id}).then(function (res) {
            if (res.ok) location.reload();
            else T.notice(res.error);
          });
        }}, 'Open it again'), ' ', back);
    } else if (show) {
      strip = T.el('div', {class: 'planning-strip', id: 'planning-strip', role: 'status'},
        T.el('strong', null, 'Planning: ' + show.title), ' ',
        T.el('span', null, 'Not the live console: changes here go to the plan.'), ' ', back);
    } else {
      if (old) old.remove();
      return;
    }
    if (old && old.textContent === strip.textContent) return;
    if (old) old.replaceWith(strip);
    else header.parentNode.insertBefore(strip, header.nextSibling);
  }
  T.planningStrip = function (res) {
    if (res.status === 409 && res.data && res.data.planning_closed) stripClosed = true;
    else if (!res.ok) return;
    var d = res.ok ? res.data : null;
    drawStrip(d && d.mode === 'planning' && d.show ? d.show : null);
  };
  function askStrip() {
    T.api('GET', 'api/planning').then(T.planningStrip);
  }
  if (T.planWindow() && window.fetch) {
    T.api('GET', 'api/edition').then(function (res) {
      if (res.ok) stripWords = T.planningWords(res.data.edition);
      askStrip();
    });
    document.addEventListener('visibilitychange', function () {
      if (document.visibilityState === 'visible') askStrip();
    });
  }

  // Each page opened, and each distinct error a page didn't catch (once per
  // load), goes to the engine, which keeps it to itself unless someone said
  // yes under Settings → Privacy. Only the pages with the navigation report:
  // a phone's pages have no say in that choice. Nothing here may show a
  // notice or throw: a failed report is dropped.
  (function () {
    if (!window.fetch || !document.querySelector('nav[aria-label="Pages"]')) return;
    var area = (location.pathname.slice(location.pathname.lastIndexOf('/') + 1) || 'index.html').replace(/\.html$/, '');
    function send(path, body) {
      try {
        // The browser finishes a report the page is left during: leaving
        // never cuts a count or an error report short.
        T.fetch(path, {method: 'POST', credentials: 'same-origin', keepalive: true,
          headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)})
          .then(function (res) { return res.text(); }).catch(function () {});
      } catch (e) { /* nothing to report it to */ }
    }
    // A page counts once it has stayed a moment: one passed through on the
    // way to another isn't opened, and leaving it never cuts the count short.
    function counted() { setTimeout(function () { send('api/telemetry/view', {}); }, 2000); }
    if (document.readyState === 'complete') counted();
    else window.addEventListener('load', counted);
    var sent = {};
    function report(err, message, where) {
      var type = err && err.name ? String(err.name) : 'Error';
      var text = String(message || (err && err.message) || 'unknown error');
      var stack = err && err.stack ? String(err.stack) : (where || '');
      var key = type + '\n' + text + '\n' + stack.split('\n').slice(0, 2).join('\n');
      if (sent[key]) return;
      sent[key] = true;
      send('api/telemetry/error', {area: area, type: type, message: text, stack: stack});
    }
    window.addEventListener('error', function (e) {
      // A resource that didn't load is no error of the page's code.
      if (!e || e.target !== window) return;
      report(e.error, e.message, e.filename ? e.filename + ':' + e.lineno + ':' + e.colno : '');
    });
    window.addEventListener('unhandledrejection', function (e) {
      var r = e && e.reason;
      if (r instanceof Error) report(r, r.message, '');
      else report(null, 'unhandled rejection: ' + String(r), '');
    });
  })();

  // "#settings/<section>" on the main page is that section of the Settings
  // page (the fixes other pages and answers point to).
  (function entry() {
    var here = location.pathname.slice(location.pathname.lastIndexOf('/') + 1) || 'index.html';
    var m = /^#settings\/([a-z_]+)$/.exec(location.hash);
    // The cloud link has a page of its own until the settings hold it.
    if (here === 'index.html' && m && m[1] === 'cloud') location.replace('cloud.html');
    else if (here === 'index.html' && m) location.replace('settings.html#' + m[1]);
    // "#virtual" is the Virtual WINGs page.
    if (here === 'index.html' && location.hash === '#virtual') location.replace('virtual.html');
    // "#setup" is the set-up checklist, where "Find the WING again" leads.
    if (here === 'index.html' && location.hash === '#setup') location.replace('setup.html');
    // "#planning" is the Planning page.
    if (here === 'index.html' && location.hash === '#planning') location.replace('planning.html');
    // The desktop app's menu opens these; "#rack" and "#roomedit" are the
    // main page itself.
    if (here === 'index.html' && location.hash === '#soundcheck') location.replace('linecheck.html');
    if (here === 'index.html' && location.hash === '#power') location.replace('power.html');
    // The app's window hands a fragment to the page it already shows as a
    // change of the fragment alone.
    if (!entry.heard) window.addEventListener('hashchange', entry);
    entry.heard = true;
  })();

  // "?edition=<key>" on the main page switches the engine to that edition
  // (the desktop app's edition items), then reloads without it.
  (function () {
    var here = location.pathname.slice(location.pathname.lastIndexOf('/') + 1) || 'index.html';
    if (here !== 'index.html' || !window.URLSearchParams) return;
    var params = new URLSearchParams(location.search);
    var key = params.get('edition');
    if (key === null) return;
    params.delete('edition');
    var rest = params.toString();
    var clean = location.pathname + (rest ? '?' + rest : '') + location.hash;
    T.api('GET', 'api/edition').then(function (cur) {
      if (cur.ok && cur.data && cur.data.edition === key) return {ok: true};
      return T.api('POST', 'api/edition', {edition: key});
    }).then(function (res) {
      if (!res.ok) {
        if (window.history && history.replaceState) history.replaceState(null, '', clean);
        T.notice("Couldn't switch editions");
        return;
      }
      location.replace(clean);
    });
  })();

  // The words "Settings → Band", wherever a page shows them (an answer's
  // "choose one under Settings → Band"), link to that section.
  var BAND_WORDS = 'Settings → Band';
  function linkBandWords(root) {
    if (!root || (root.nodeType !== 1 && root.nodeType !== 3)) return;
    var texts = [];
    if (root.nodeType === 3) texts.push(root);
    else {
      var walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      while (walk.nextNode()) texts.push(walk.currentNode);
    }
    texts.forEach(function (t) {
      var at = t.nodeValue.indexOf(BAND_WORDS);
      var parent = t.parentNode;
      if (at < 0 || !parent || parent.closest('a, button, textarea, script, style, option, title')) return;
      var rest = t.splitText(at);
      rest.nodeValue = rest.nodeValue.slice(BAND_WORDS.length);
      parent.insertBefore(T.el('a', {href: 'settings.html#band'}, BAND_WORDS), rest);
      linkBandWords(rest);
    });
  }
  function watchBandWords() {
    linkBandWords(document.body);
    new MutationObserver(function (records) {
      records.forEach(function (r) {
        if (r.type === 'characterData') linkBandWords(r.target);
        else r.addedNodes.forEach(linkBandWords);
      });
    }).observe(document.body, {childList: true, subtree: true, characterData: true});
  }
  if (document.body) watchBandWords();
  else document.addEventListener('DOMContentLoaded', watchBandWords);

  // Tables a page draws later get their box as they arrive.
  function watchTables() {
    boxTables();
    var main = document.querySelector('main');
    if (main && window.MutationObserver) new MutationObserver(boxTables).observe(main, {childList: true, subtree: true});
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watchTables);
  else watchTables();
})(window.Tovanel = window.Tovanel || {});
