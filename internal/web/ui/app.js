// The browser console's page: the login, the Macros tab for a phone or a
// tablet during a show, and the Console tab's OSC over the WebSocket.
// Every name and answer is written as text, never as HTML.

const $ = (id) => /** @type {HTMLElement} */ (document.getElementById(id));
const COLORS = new Set(['sky', 'emerald', 'amber', 'rose', 'violet']);

/** @type {{user: string, role: string, macros: boolean} | null} */
let me = null;
/** @type {WebSocket | null} */
let ws = null;
let nextId = 1;
/** @type {number | undefined} */ let renewTimer;
/** @type {number | undefined} */ let panelTimer;
/** @type {number | undefined} */ let reconnectTimer;
/** @type {any} */ let panel = null;
// What the last action's answer leaves to say beside the state line until
// the next one: a macro the console took but didn't confirm ran, and why
// it isn't sure.
let said = '';

// One request to the server: the status, the body as text, and the body as
// JSON when it is.
async function api(path, body) {
  const init = body === undefined ? {} : {
    method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body),
  };
  // This page is served on the browser console's own listener, where the
  // web application's kit is not.
  // eslint-disable-next-line no-restricted-globals
  const res = await fetch(path, {credentials: 'same-origin', cache: 'no-store', ...init});
  const text = await res.text();
  let json = null;
  try { json = JSON.parse(text); } catch { json = null; }
  return {ok: res.ok, status: res.status, statusText: res.statusText, text, json};
}

function show(loggedIn) {
  $('login').hidden = loggedIn;
  $('app').hidden = !loggedIn;
  $('who').hidden = !loggedIn;
  $('logout').hidden = !loggedIn;
}

function loggedIn(answer) {
  me = answer;
  $('who').textContent = `${answer.user} (${answer.role})`;
  show(true);
  $('tabs').hidden = !answer.macros;
  choose(answer.macros ? 'macros' : 'console');
  if (answer.macros) refreshPanel();
  connect();
}

function loggedOut() {
  me = null;
  said = '';
  stopPanel();
  stopRenew();
  clearTimeout(reconnectTimer);
  if (ws) {
    const s = ws;
    ws = null;
    s.close(1000, 'logged out');
  }
  show(false);
  $('password').focus();
}

function choose(tab) {
  for (const t of ['macros', 'console']) {
    const on = t === tab;
    $(`tab-${t}`).setAttribute('aria-selected', String(on));
    $(`tab-${t}`).tabIndex = on ? 0 : -1;
    $(t).hidden = !on;
  }
}

// ---- Login ----

$('login').addEventListener('submit', async (ev) => {
  ev.preventDefault();
  const user = /** @type {HTMLInputElement} */ ($('user'));
  const password = /** @type {HTMLInputElement} */ ($('password'));
  $('login-error').textContent = '';
  let r;
  try {
    r = await api('api/login', {user: user.value, password: password.value});
  } catch (err) {
    $('login-error').textContent = String(err);
    return;
  }
  if (!r.ok) {
    $('login-error').textContent = r.text.trim() || r.statusText;
    return;
  }
  password.value = '';
  loggedIn(r.json);
});

$('logout').addEventListener('click', async () => {
  stopPanel();
  stopRenew();
  try { await api('api/logout', {}); } catch { /* logged out here all the same */ }
  loggedOut();
});

for (const t of ['macros', 'console']) $(`tab-${t}`).addEventListener('click', () => choose(t));
$('tabs').addEventListener('keydown', (ev) => {
  if (ev.key !== 'ArrowLeft' && ev.key !== 'ArrowRight') return;
  const to = $('tab-macros').getAttribute('aria-selected') === 'true' ? 'console' : 'macros';
  choose(to);
  $(`tab-${to}`).focus();
});

// ---- Console tab ----

function logLine(text) {
  const li = document.createElement('li');
  li.textContent = text;
  const list = $('log');
  list.prepend(li);
  while (list.children.length > 500) list.lastElementChild?.remove();
}

function connect() {
  if (!me || ws) return;
  const pill = $('pill');
  pill.textContent = 'connecting…';
  const url = `${location.protocol === 'https:' ? 'wss://' : 'ws://'}${location.host}/ws`;
  const s = new WebSocket(url);
  ws = s;
  s.addEventListener('open', () => { if (ws === s) pill.textContent = 'connected'; });
  s.addEventListener('message', (ev) => {
    let m;
    try { m = JSON.parse(ev.data); } catch { return; }
    logLine(describe(m));
  });
  s.addEventListener('close', (ev) => {
    if (ws !== s) return;
    ws = null;
    pill.textContent = ev.reason ? `closed: ${ev.reason}` : 'disconnected';
    if (ev.code === 1008 || ev.reason === 'logged out') {
      loggedOut();
      return;
    }
    // Replaced by a newer session of this login: that one is in use now.
    if (ev.code === 1000 && ev.reason) return;
    if (me) reconnectTimer = window.setTimeout(connect, 3000);
  });
}

function describe(m) {
  switch (m.type) {
    case 'hello': return `logged in as ${m.user} (${m.role})`;
    case 'osc': return `${m.address} ,${m.tags || ''} ${(m.args || []).map((a) => typeof a === 'string' ? JSON.stringify(a) : String(a)).join(' ')}`.trim();
    case 'ack': return `${m.clamped ? 'clamped: sent' : 'sent'} ${m.sent || ''}`.trim();
    case 'denied': return `${m.address}: ${m.reason}${m.rule ? ` [${m.rule}]` : ''}`;
    case 'error': return String(m.error);
    default: return JSON.stringify(m);
  }
}

function send(text, quiet) {
  if (!ws || ws.readyState !== WebSocket.OPEN) {
    if (!quiet) logLine('not connected');
    return;
  }
  ws.send(JSON.stringify({id: nextId++, text}));
  if (!quiet) logLine(`sent ${text}`);
}

function stopRenew() {
  clearInterval(renewTimer);
  renewTimer = undefined;
}

$('send-form').addEventListener('submit', (ev) => {
  ev.preventDefault();
  const input = /** @type {HTMLInputElement} */ ($('send'));
  if (input.value.trim()) send(input.value.trim(), false);
});
$('identify').addEventListener('click', () => send('/?', false));
$('dump').addEventListener('click', () => send('/ch/1 ,s *', false));
$('clear').addEventListener('click', () => { $('log').replaceChildren(); });
$('changes').addEventListener('change', (ev) => {
  stopRenew();
  if (/** @type {HTMLInputElement} */ (ev.target).checked) {
    send('/*S', false);
    renewTimer = window.setInterval(() => send('/*S', true), 5000);
  }
});

// ---- Macros tab ----

function stopPanel() {
  clearTimeout(panelTimer);
  panelTimer = undefined;
}

function schedule(ms) {
  stopPanel();
  if (me && me.macros) panelTimer = window.setTimeout(refreshPanel, ms);
}

async function refreshPanel() {
  stopPanel();
  if (!me || !me.macros) return;
  if (document.hidden) {
    schedule(2000);
    return;
  }
  let r;
  try {
    r = await api('api/macros');
  } catch (err) {
    $('state').textContent = String(err);
    schedule(5000);
    return;
  }
  if (!me) return;
  if (r.status === 401) {
    loggedOut();
    return;
  }
  if (!r.ok || !r.json) {
    $('state').textContent = (r.json && r.json.error) || r.text.trim() || r.statusText;
    schedule(5000);
    return;
  }
  panel = r.json;
  draw(panel);
  schedule(panel.playing ? 400 : 2000);
}

function nextMacro(p) {
  return p && p.next >= 0 && p.next < p.macros.length ? p.macros[p.next] : null;
}

function draw(p) {
  const next = nextMacro(p);
  const go = /** @type {HTMLButtonElement} */ ($('go'));
  $('go-next').textContent = next ? next.name : 'end of the list';
  go.disabled = !next || !next.can_run;
  const playing = p.playing ? p.macros.find((m) => m.id === p.playing.id) : null;
  const now = playing ? `Playing ${playing.name}` : next ? `Next: ${next.name}` : "Tap a button to choose what's next";
  $('state').textContent = said ? `${now} — ${said}` : now;
  $('none').hidden = p.macros.length > 0;
  const items = p.macros.map((m, i) => {
    const li = document.createElement('li');
    const b = document.createElement('button');
    b.type = 'button';
    b.className = `c-${COLORS.has(m.color) ? m.color : 'slate'}${i === p.next ? ' next' : ''}`;
    b.disabled = !m.can_run;
    if (i === p.next) b.setAttribute('aria-current', 'step');
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = m.name;
    const summary = document.createElement('span');
    summary.className = 'summary';
    summary.textContent = m.summary || '';
    b.append(name, summary);
    if (p.playing && p.playing.id === m.id) {
      const elapsed = Date.now() - new Date(p.playing.started).getTime();
      const whole = Math.max(1, p.playing.duration_ms || 0);
      const bar = document.createElement('span');
      bar.className = 'bar';
      bar.setAttribute('role', 'progressbar');
      bar.setAttribute('aria-label', `${m.name} playing`);
      const pct = Math.min(100, Math.max(0, Math.round((elapsed / whole) * 100)));
      bar.setAttribute('aria-valuenow', String(pct));
      const fill = document.createElement('span');
      fill.style.width = `${pct}%`;
      bar.append(fill);
      b.append(bar);
    }
    b.addEventListener('click', () => act('api/macros/run', {id: m.id}, m.name));
    li.append(b);
    return li;
  });
  $('grid').replaceChildren(...items);
}

// Asks whether to run a loud macro; resolves true on "Run it".
function askLoud(text) {
  const d = /** @type {HTMLDialogElement} */ ($('loud'));
  $('loud-text').textContent = text;
  return new Promise((resolve) => {
    d.addEventListener('close', () => resolve(d.returnValue === 'run'), {once: true});
    d.returnValue = '';
    d.showModal();
  });
}

// Posts one action; a loud macro is asked about and, once confirmed, sent
// again with confirmed.
async function act(path, body, name) {
  said = '';
  let r;
  try {
    r = await api(path, body);
  } catch (err) {
    $('state').textContent = String(err);
    return;
  }
  if (!r.ok && r.json && r.json.loud === true) {
    const text = String(r.json.error || '');
    let words = text.slice(text.lastIndexOf('(') + 1);
    if (words.endsWith(')')) words = words.slice(0, -1);
    if (!(await askLoud(`${name || 'This macro'} is loud: ${words} Run it?`))) return;
    try {
      r = await api(path, {...body, confirmed: true});
    } catch (err) {
      $('state').textContent = String(err);
      return;
    }
  }
  if (!r.ok) {
    $('state').textContent = (r.json && r.json.error) || r.text.trim() || r.statusText;
    return;
  }
  // Ran, though unconfirmed: said as run, with the reason beside it as a
  // sentence of its own.
  const warning = r.json && typeof r.json.warning === 'string' ? r.json.warning.trim() : '';
  if (warning) {
    const words = warning.charAt(0).toUpperCase() + warning.slice(1);
    said = `${name || 'The macro'} ran. ${/[.!?…:]$/.test(words) ? words : `${words}.`}`;
  }
  refreshPanel();
}

$('go').addEventListener('click', () => {
  const next = nextMacro(panel);
  act('api/macros/go', {}, next ? next.name : '');
});
$('back').addEventListener('click', () => act('api/macros/back', {}, ''));

// ---- Start ----

(async () => {
  try {
    const r = await api('api/me');
    if (r.ok && r.json) {
      loggedIn(r.json);
      return;
    }
  } catch { /* the login form below */ }
  show(false);
})();
