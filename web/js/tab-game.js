// The Game settings tab: game.cfg and NHQHeartbeat.ini, changed while the server is off.
// Reads known.options, known.openGroups, known.state (running) and drafts.options.
import { known, drafts } from './store.js';
import { html, attr, panel } from './html.js';
import { toast, render, redrawSoon, renderWhenReleased } from './ui.js';
import { api, poll } from './api.js';
import { confirmBox } from './dialogs.js';

let optsLoading = false;
async function loadOpts() {
  if (optsLoading) return;
  optsLoading = true;
  try {
    const r = await api('/api/options');
    // An answer without an option list leaves "Reading game.cfg…"; the next poll asks again.
    known.options = Array.isArray(r.options) ? { options: r.options.filter(o => o && typeof o === 'object'), running: !!r.running } : null;
  } catch (e) {
    known.options = { error: e.message, running: known.state ? known.state.running : undefined };
  }
  optsLoading = false;
  redrawSoon();
}
export function load(chosen) {
  if (chosen || !known.options || known.options.running !== known.state.running) loadOpts();
}

const optAddr = o => String(o.file) + ':' + String(o.key);
function optValue(o) { const a = optAddr(o); return a in drafts.options ? drafts.options[a] : String(o.value == null ? '' : o.value); }
function setOpt(addr, value) {
  const O = known.options;
  const o = O && O.options && O.options.find(x => optAddr(x) === addr);
  if (!o) return;
  if (String(value) === String(o.value == null ? '' : o.value)) delete drafts.options[addr]; else drafts.options[addr] = String(value);
}

function optRow(o, locked) {
  const addr = optAddr(o), id = 'opt-' + addr, v = optValue(o), edited = addr in drafts.options;
  const dis = attr(locked, 'disabled');
  const label = html`<span class="${edited ? 'changed' : ''}" title="${o.key}">${o.label || o.key}${edited ? ' (changed)' : ''}</span>`;
  if (o.kind === 'bool') {
    const on = v === '1';
    return html`<div class="setting"><span id="${id}-l">${label}</span><button type="button" class="switch" role="switch" aria-checked="${on}" aria-labelledby="${id}-l" data-do="optBool" data-k="${addr}" data-v="${on ? '0' : '1'}"${dis}><span class="knob"></span><span>${on ? 'On' : 'Off'}</span></button></div>`;
  }
  if (o.kind === 'int') {
    return html`<div class="setting"><label for="${id}">${label}</label><input type="number" id="${id}" min="0" step="1" value="${v}" data-input="optField" data-change="optCommit" data-k="${addr}"${dis}></div>`;
  }
  if (o.kind === 'text') {
    const max = Number(o.max) > 0 ? html` maxlength="${Number(o.max)}"` : null;
    return html`<div class="setting"><label for="${id}" class="grow">${label}</label><input type="text" id="${id}" class="wide" value="${v}"${max} data-input="optField" data-change="optCommit" data-k="${addr}"${dis} autocomplete="off"></div>`;
  }
  const choices = Array.isArray(o.choices) ? o.choices.filter(c => Array.isArray(c)) : [];
  return html`<div class="setting"><label for="${id}">${label}</label><select id="${id}" data-change="optCommit" data-k="${addr}"${dis}>${choices.map(c => html`<option value="${c[0]}"${attr(String(c[0]) === v, 'selected')}>${c[1]}</option>`)}</select></div>`;
}

function gamePanel() {
  const O = known.options;
  let body;
  if (!O) body = html`<p>Reading game.cfg…</p>`;
  else if (O.error) body = html`<p class="err">${O.error}</p>`;
  else {
    const locked = !!known.state.running;
    const groups = [];
    for (const o of O.options) {
      const g = String(o.group || '');
      let grp = groups.find(x => x.name === g);
      if (!grp) groups.push(grp = { name: g, opts: [] });
      grp.opts.push(o);
    }
    const n = Object.keys(drafts.options).length;
    body = [
      locked ? html`<p class="warn">The server is running. Stop it on the Dashboard to change these settings: the game overwrites game.cfg when it exits.</p>` : null,
      groups.map(g => {
        const changed = g.opts.filter(o => optAddr(o) in drafts.options).length;
        const open = known.openGroups.has(g.name) || changed > 0;
        return html`<details class="group" data-group="${g.name}"${attr(open, 'open')}><summary>${g.name} <span class="small">${g.opts.length} options${changed ? `, ${changed} changed` : ''}</span></summary><div class="settings">${g.opts.map(o => optRow(o, locked))}</div></details>`;
      }),
      html`<p class="note">Changes apply the next time the server starts. A backup of the file is made before every save (the last 5 are kept).</p>`,
      n && !locked ? html`<div class="savebar" id="opt-bar"><span>${n} unsaved ${n === 1 ? 'change' : 'changes'}</span><span class="row"><button type="button" class="link" data-do="optUndo">Undo changes</button><button type="button" class="btn primary" data-do="optSave">Save to game files</button></span></div>` : null,
    ];
  }
  return panel('p-game', 'Game settings', 'From game.cfg and NHQHeartbeat.ini, for everything Remote Admin cannot change live.', body, 'full');
}

export function parts() { return [gamePanel()]; }

export const DO = {
  optBool(el) { setOpt(el.dataset.k, el.dataset.v); render(); },
  optUndo() { drafts.options = {}; render(); },
  async optSave() {
    const n = Object.keys(drafts.options).length;
    if (!n) return;
    if (!(await confirmBox('Save game settings?', n + ' ' + (n === 1 ? 'change is' : 'changes are') + ' saved. They apply the next time the server starts.', 'Save'))) return;
    const changes = Object.assign({}, drafts.options);
    try { await api('/api/options', { changes }); } catch (e) { toast(e.message); return; }
    drafts.options = {};
    toast('Saved');
    loadOpts();
    poll();
  },
};
export const CHANGE = {
  optCommit(el) { setOpt(el.dataset.k, el.value); renderWhenReleased(); },
};
export const INPUT = {
  optField(el) { setOpt(el.dataset.k, el.value); },
};
// Open and closed option groups are remembered (toggle does not bubble).
document.addEventListener('toggle', e => {
  const d = e.target;
  if (!d.matches || !d.matches('details.group')) return;
  if (d.open) known.openGroups.add(d.dataset.group); else known.openGroups.delete(d.dataset.group);
}, true);
