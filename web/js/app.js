// The page's start: the header and tabs, what a state answer does, the log-in card, the quit,
// and one listener per event kind that hands each event to the module that owns the control.
import { known, drafts, isLinux } from './store.js';
import { html, fill, TOPO } from './html.js';
import { $, toast, draw, setRenderer, render, renderNews, mayRedraw, dialogsOpen, forgetScreen, showing } from './ui.js';
import { api, poll, stopPolling, setStateTaker, redrawAtNextState, ownEcho, NOT_ANSWERING } from './api.js';
import { confirmBox } from './dialogs.js';
import * as dashboard from './tab-dashboard.js';
import * as players from './tab-players.js';
import * as messages from './tab-messages.js';
import * as bot from './tab-bot.js';
import * as game from './tab-game.js';
import * as rotation from './tab-rotation.js';
import * as consoleTab from './tab-console.js';
import * as settings from './tab-settings.js';
import * as audit from './tab-audit.js';
import * as wizard from './wizard.js';
import { keepTabInView } from './tabbar.js';

// ---- fonts --------------------------------------------------------------------------------
// Loaded without blocking the first paint: on a machine without internet the fall-back stacks
// in the style sheet are used and nothing waits for the font service.
// One style sheet per family, so a family the service does not know cannot take the other along.
for (const family of ['Big+Shoulders+Stencil+Display:wght@500;800', 'Chivo:wght@400;600;700']) {
  const l = document.createElement('link');
  l.rel = 'stylesheet';
  l.href = 'https://fonts.googleapis.com/css2?family=' + family + '&display=swap';
  document.head.appendChild(l);
}

const TABS = [
  ['dashboard', 'Dashboard', dashboard], ['players', 'Players', players], ['messages', 'Messages', messages], ['bot', 'Bot', bot], ['game', 'Game settings', game],
  ['rotation', 'Rotation list', rotation], ['console', 'Console', consoleTab], ['audit', 'Audit', audit], ['tool', 'Settings', settings],
];
const tabOf = name => (TABS.find(t => t[0] === name) || TABS[0])[2];

// The view key: the state without the members that change on every poll; the times the page
// shows to the minute count as that minute, so "Updated" and "next at about" move on.
const VOLATILE = new Set(['last_poll', 'ping', 'now']);
const MINUTES = new Set(['updated', 'next']);
function viewKey(st) {
  return st ? JSON.stringify(st, (k, v) => (VOLATILE.has(k) ? undefined : MINUTES.has(k) && Number(v) > 0 ? Math.floor(v / 60) : v)) : '';
}

// The line of each round of the repeated messages: it comes every few minutes on its own and
// stays in the activity log without a toast (a failed round is toasted).
const ROUND_LINE = 'Repeated messages sent (';

let playerActsAsked = false;
async function askPlayerActs() {
  if (playerActsAsked) return;
  playerActsAsked = true;
  try {
    const c = await api('/api/actions');
    if (c && Array.isArray(c.player_actions)) { known.playerActions = c.player_actions; redrawAtNextState(); }
  } catch (e) { if (!e.status) playerActsAsked = false; }  // no answer at all: asked again with the next state
}

function applyState(st, force) {
  if (typeof st.os === 'string' && st.os) known.os = st.os;
  if (st.setup_done === false) {
    if (known.mode === 'setup') return;
    if (st.local && !known.setupRefused) wizard.startWizard();
    else if (known.mode !== 'blocked') {
      known.mode = 'blocked';
      wizard.showCard('blocked', 'Setup needed', st.local ? known.setupRefused : 'Open this page on the host PC itself to finish the setup.');
    }
    return;
  }
  if (!st.authed) {
    if (known.mode !== 'login' && known.mode !== 'setup') showLogin();
    return;
  }
  if (known.mode === 'setup') return;

  const oldKey = known.stateKey;
  known.state = st;
  known.stateKey = viewKey(st);
  known.mode = 'app';
  askPlayerActs();

  const log = Array.isArray(st.log) ? st.log : [];
  const last = log.length ? log[log.length - 1] : null;
  const key = last ? last.t + ' ' + last.text : '';
  const fresh = known.lastLogKey !== null && key && key !== known.lastLogKey;
  if (fresh && !ownEcho(last.kind) && !(last.kind === 'ok' && String(last.text).startsWith(ROUND_LINE))) toast(last.text);
  known.lastLogKey = key;
  bot.noteBotPoll(st);
  dashboard.noteState(st);

  // Something was done (here or elsewhere): the saved rotation list may have changed with it.
  if (fresh && (known.view === 'rotation' || known.view === 'dashboard')) rotation.loadMaps();

  if (!known.maps || known.maps.running !== st.running) rotation.loadMaps();
  tabOf(known.view).load(false);

  if (showing() !== 'app') renderApp();
  else if (known.stateKey !== oldKey) {
    if (force && !dialogsOpen()) renderApp();  // asked for by the user's own action
    else if (mayRedraw()) renderNews();
    else known.stateKey = '';  // stale: the next poll redraws as soon as it may
  }
  if (known.view === 'bot') bot.refreshStatus();
}

function header() {
  const S = known.state, hb = S.heartbeat || {};
  const tabs = TABS.map(([k, label]) => html`<button type="button" class="tab" data-do="tab" data-tab="${k}"${k === known.view ? html` aria-current="page"` : null}>${label}</button>`);
  return ['top', html`<header class="top" id="top"><div class="wrap bar"><div class="brand"><span class="logo">Tolvane</span><span class="badge">beta</span></div>${[
    html`<div class="pills">${hb.update ? html`<span class="pill accent">Heartbeat update available</span>` : null}`,
    known.offline ? html`<span class="pill warn" role="status">${NOT_ANSWERING}</span>`
      : html`<span class="pill"><span class="dot${S.running ? ' on' : ''}" aria-hidden="true"></span>${S.running ? 'Server online' : 'Server off'}</span>`,
    html`<button type="button" class="link" data-do="logout">Log out</button></div></div>`,
    html`<nav class="wrap tabs" aria-label="Views">${tabs}</nav></header>`]}`];
}

// The parts of the open tab, the header first.
function viewParts(name) { return [header(), ...tabOf(name).parts()]; }
const appFrame = marks => html`${marks[0]}<main id="main" class="wrap"><div class="grid">${marks.slice(1)}</div></main>`;

function renderApp() {
  if (known.mode !== 'app' || !known.state) return;
  draw('app', viewParts(known.view), appFrame);
  keepTabInView();
}
setRenderer(renderApp);

// ---- login --------------------------------------------------------------------------------
function showLogin() {
  known.mode = 'login';
  known.state = null;
  known.stateKey = '';
  draw('login', [['screen', html`<div class="center" id="screen"><section class="card narrow" aria-labelledby="card-title">${TOPO}<div class="lift">${[
    html`<h1 id="card-title">Tolvane</h1><p class="small">Joint Operations: Typhoon Rising</p>`,
    html`<form data-submit="login" novalidate><label class="field" for="login-pw">Remote Admin password</label>`,
    html`<input type="password" id="login-pw" class="wide" required autocomplete="current-password">`,
    html`<div class="row gap-xl"><button type="submit" class="btn primary" id="login-btn">Log in</button></div>`,
    html`<p class="err" id="login-err" role="alert"></p></form>`]}</div></section></div>`]]);
  $('login-pw').focus();
}

async function submitLogin() {
  const pw = $('login-pw'), btn = $('login-btn'), err = $('login-err');
  if (!pw.value) { err.textContent = 'Type the Remote Admin password.'; pw.focus(); return; }
  btn.disabled = true;
  err.textContent = '';
  try {
    await api('/api/login', { password: pw.value });
    known.mode = 'app';
    known.state = null;
    known.stateKey = '';
    poll();
  } catch (e) {
    if ($('login-err')) { err.textContent = e.message; btn.disabled = false; pw.select(); pw.focus(); }
  }
}

// ---- quit ---------------------------------------------------------------------------------
async function quitApp() {
  if (!(await confirmBox('Quit Tolvane?', 'This page stops working until you open Tolvane again. Your game server keeps running.', 'Quit'))) return;
  // The card shows when the program says it stops, or when it is gone before it could answer.
  try {
    const r = await api('/api/quit', {});
    if (r.ok !== true) { toast(typeof r.error === 'string' && r.error ? r.error : 'Tolvane did not confirm that it stops. It is still running.'); return; }
  } catch (e) {
    if (e.status) { toast(e.message); return; }  // refused: the program still runs
    // no answer: the program is gone already
  }
  known.mode = 'quit';
  stopPolling();
  wizard.showCard('quit', 'Tolvane has stopped', isLinux() ? 'Start it again with: systemctl --user start tolvane'
    : 'Open it again from the Start menu or the desktop shortcut.');
}

// ---- handlers (one listener per event kind, for every view) -------------------------------
const OWN = {
  DO: {
    tab(el) {
      known.view = TABS.some(t => t[0] === el.dataset.tab) ? el.dataset.tab : 'dashboard';
      tabOf(known.view).load(true);
      render();
      const t = document.querySelector('.tab[aria-current]');
      if (t) t.focus();
    },
    logout() { api('/api/logout', {}).catch(() => {}); showLogin(); },
    quit() { quitApp(); },
    wCancel() { drafts.wizard = null; known.mode = 'app'; forgetScreen(); render(); },
  },
};
const modules = [OWN, dashboard, players, messages, bot, game, rotation, consoleTab, audit, settings, wizard];
const merged = kind => Object.assign({}, ...modules.map(m => m[kind] || {}));
const DO = merged('DO'), CHANGE = merged('CHANGE'), INPUT = merged('INPUT'), ENTER = merged('ENTER');

document.addEventListener('click', e => {
  const el = e.target.closest('[data-do]');
  if (!el || el.disabled || !$('app').contains(el)) return;
  const f = DO[el.dataset.do];
  if (f) { e.preventDefault(); f(el, e); }
});
document.addEventListener('change', e => {
  const el = e.target.closest('[data-change]');
  if (el && CHANGE[el.dataset.change]) CHANGE[el.dataset.change](el, e);
});
document.addEventListener('input', e => {
  const el = e.target.closest('[data-input]');
  if (el && INPUT[el.dataset.input]) INPUT[el.dataset.input](el, e);
});
document.addEventListener('submit', e => {
  const f = e.target.closest('form[data-submit]');
  if (!f) return;
  e.preventDefault();
  if (f.dataset.submit === 'login') submitLogin();
});
// Enter in a one-line field sends what it is for (checks the folder, sends the command, ...).
document.addEventListener('keydown', e => {
  if (e.key !== 'Enter') return;
  const f = ENTER[e.target.id];
  if (f) { e.preventDefault(); f(e.target); }
});

setStateTaker(applyState);

// For the browser tests and the redraw benchmark: the markup a view would draw now, and the
// state answer handed over as the poll would, with the poll stopped.
window.tvnPage = {
  viewMarkup: name => viewParts(name).slice(1).map(p => fill(p[1])).join(''),
  applyState(st) { applyState(st); },
  stopPolling() { stopPolling(); known.mode = 'app'; },
};

poll();
