// The Console tab: Remote Admin commands and the live weapons.
// Reads known.console, consoleBusy, weapons, state (running) and drafts.command, weaponFilter.
import { known, drafts } from './store.js';
import { html, attr, keyed, panel } from './html.js';
import { $, toast, render, redrawSoon } from './ui.js';
import { api } from './api.js';
import { confirmBox } from './dialogs.js';

const CON_EXAMPLES = ['PLAYER LIST', 'MISSION LIST', 'GET GAMESETTINGS', 'WEAPON LIST', 'CHAT GET'];
const WPN_STATES = [['ALWAYS', 'Always'], ['ARMORY', 'Armory'], ['NEVER', 'Never']];
let wpnTimer = 0, wpnLoading = false, exchanges = 0;

// Commands go one at a time, in the order sent: one sent while another runs waits in the
// output, marked, and a full queue refuses with a toast.
const CON_WAITING_MAX = 5;
function sendConsole(cmd) {
  cmd = String(cmd || '').trim();
  if (!cmd) return;
  const waiting = known.console.filter(x => x.pending === 'waiting').length;
  if (waiting >= CON_WAITING_MAX) { toast('Wait for the commands already sent to finish.'); return; }
  known.console.push({ cmd, answer: '', err: false, pending: 'waiting', n: ++exchanges });
  drafts.command = '';
  const f = $('con-cmd');
  if (f) f.value = '';
  nextConsole();
  showConsole();
}
async function nextConsole() {
  if (known.consoleBusy) return;
  const ex = known.console.find(x => x.pending === 'waiting');
  if (!ex) return;
  known.consoleBusy = true;
  ex.pending = 'running';
  showConsole();
  try {
    const r = await api('/api/console', { cmd: ex.cmd });
    ex.answer = r.answer ? String(r.answer) : '(no answer)';
  } catch (e) {
    ex.answer = e.message;
    ex.err = true;
  }
  ex.pending = '';
  ex.n = ++exchanges;  // drawn anew with its answer
  known.consoleBusy = false;
  const done = known.console.filter(x => !x.pending);
  if (done.length > 30) { const drop = new Set(done.slice(0, done.length - 30)); known.console = known.console.filter(x => !drop.has(x)); }
  showConsole(true);
  nextConsole();
}
// Redraws the console when it is on screen, with its output scrolled to the newest exchange;
// with answered, the command field gets the focus back when it was in the console's panel.
function showConsole(answered) {
  if (known.mode !== 'app' || known.view !== 'console') return;
  render();
  const out = $('con-out');
  if (out) out.scrollTop = out.scrollHeight;
  const f = $('con-cmd'), a = document.activeElement;
  if (answered && f && !f.disabled && (!a || a === document.body || a.closest('#p-console'))) f.focus();
}

async function loadWeapons() {
  const S = known.state;
  if (!S || !S.running) { known.weapons = null; redrawSoon(); return; }
  if (wpnLoading) return;
  wpnLoading = true;
  const running = S.running;
  try {
    const r = await api('/api/weapons');
    known.weapons = { weapons: Array.isArray(r.weapons) ? r.weapons.filter(w => w && typeof w === 'object') : [], raw: String(r.raw || ''), running };
  } catch (e) {
    known.weapons = { error: e.message, running };
  }
  wpnLoading = false;
  redrawSoon();
}
export function load(chosen) {
  const W = known.weapons;
  if (chosen || (W ? W.running !== known.state.running : known.state.running)) loadWeapons();
}

function consolePanel() {
  const off = !known.state.running, dis = attr(off, 'disabled');
  const out = known.console.length
    ? keyed('con-out', known.console, { key: x => x.n, row: x => x.pending
      ? html`<div class="ex" aria-busy="true"><div class="cmd">&gt; ${x.cmd}</div><p class="note">${x.pending === 'running' ? 'Running…' : 'Waiting for the command before…'}</p></div>`
      : html`<div class="ex"><div class="cmd">&gt; ${x.cmd}</div><pre class="${x.err ? 'err' : ''}">${x.answer}</pre></div>` })
    : html`<p>${off ? 'The server is off.' : 'Nothing sent yet.'}</p>`;
  return panel('p-console', 'Console', 'Send any Remote Admin command and see the answer.', [
    html`<div class="row"><label class="sr" for="con-cmd">Command</label><input type="text" id="con-cmd" class="grow mono" maxlength="200" placeholder="For example PLAYER LIST" data-input="conField" value="${drafts.command}"${dis} autocomplete="off" spellcheck="false">`,
    html`<button type="button" class="btn primary" data-do="conSend"${dis}>Send</button></div>`,
    html`<div class="row examples">${CON_EXAMPLES.map(c => html`<button type="button" class="btn sm" data-do="conExample" data-cmd="${c}"${dis}>${c}</button>`)}</div>`,
    html`<div class="console" id="con-out" data-keep-scroll aria-live="polite">${out}</div>`,
    html`<p class="note">Commands: PLAYER, MISSION, GET, SET, WEAPON, CHAT, CMD. Changes are made right away.</p>`,
  ]);
}

function weaponButtons(index, state, name) {
  return html`<span class="seg" role="group" aria-label="${name}">${WPN_STATES.map(([v, l]) =>
    html`<button type="button" class="btn sm" data-do="weapon" data-i="${index}" data-v="${v}" data-name="${name}" aria-pressed="${state === v}">${l}</button>`)}</span>`;
}

function weaponsPanel() {
  const W = known.weapons;
  let body;
  if (!known.state.running) body = html`<p>The server is off.</p>`;
  else if (!W) body = html`<p>Reading weapons…</p>`;
  else if (W.error) body = html`<p class="err">${W.error}</p>`;
  else if (!W.weapons.length) body = html`<p>These weapons could not be read as a list. This is the answer of the server:</p><pre id="wpn-raw">${W.raw}</pre>`;
  else {
    const f = drafts.weaponFilter.trim().toLowerCase();
    const rows = f ? W.weapons.filter(w => String(w.name || '').toLowerCase().includes(f)) : W.weapons;
    const items = keyed('wpn-list', rows, {
      key: w => Number(w.index),
      row: w => { const i = Number(w.index); return html`<li><div class="who"><span class="idx">${i}</span> ${w.name}</div>${weaponButtons(i, String(w.state || '').toUpperCase(), String(w.name || ''))}</li>`; },
    });
    body = [
      html`<label class="sr" for="wpn-find">Find a weapon</label><input type="search" id="wpn-find" class="wide" placeholder="Find a weapon" data-input="wpnFind" value="${drafts.weaponFilter}" autocomplete="off">`,
      html`<ul class="list scroll gap${rows.length > 40 ? ' long' : ''}" id="wpn-list" data-keep-scroll>${items}</ul>`,
      html`<div class="row gap-lg"><span>All weapons:</span><span class="seg" role="group" aria-label="All weapons">${WPN_STATES.map(([v, l]) => html`<button type="button" class="btn sm" data-do="weaponAll" data-v="${v}">${l}</button>`)}</span></div>`,
    ];
  }
  return panel('p-weapons', 'Live weapons', 'Always available, only from the armory, or never. Until the next map or restart; to keep it, also change it under Game settings.', body);
}

export function parts() { return [consolePanel(), weaponsPanel()]; }

async function setWeapon(index, value, label) {
  try {
    await api('/api/action', { action: 'weaponset', args: { index, value, label } });
    toast('Sent. This takes a moment.');
    clearTimeout(wpnTimer);
    wpnTimer = setTimeout(loadWeapons, 800);
  } catch (e) { toast(e.message); }
}

export const DO = {
  conSend() { sendConsole($('con-cmd') ? $('con-cmd').value : drafts.command); },
  conExample(el) { sendConsole(el.dataset.cmd); },
  weapon(el) { setWeapon(Number(el.dataset.i), el.dataset.v, el.dataset.name); },
  async weaponAll(el) {
    const v = el.dataset.v;
    if (!(await confirmBox('All weapons: ' + v.toLowerCase() + '?', 'Every weapon in the list gets this setting.', 'Change all'))) return;
    setWeapon(-1, v, 'all');
  },
};
export const INPUT = {
  conField(el) { drafts.command = el.value; },
  wpnFind(el) { drafts.weaponFilter = el.value; render(); },
};
export const ENTER = { 'con-cmd': el => sendConsole(el.value) };
