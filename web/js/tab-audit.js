// The Audit tab: who changed what and when, newest first, from GET /api/audit; filters by kind,
// player, text and a range of days, paged, and the CSV download of the filtered lines.
// Keeps its filters, its page and the last answer here: nothing else reads them.
import { html, keyed, panel } from './html.js';
import { render, redrawSoon } from './ui.js';
import { api } from './api.js';

const KINDS = ['login', 'action', 'game', 'setting', 'file', 'rotation', 'preset', 'console', 'setup', 'messages', 'bot', 'notify', 'quit'];
const PAGE = 100;
const filters = { kind: '', player: '', text: '', from: '', to: '' };
let offset = 0, answer = null, asked = '', typing = 0, loads = 0;

// The local day "YYYY-MM-DD" as unix seconds: its first second, or with end its last one.
function daySeconds(day, end) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return null;
  const t = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + (end ? 1 : 0)).getTime() / 1000;
  return end ? t - 1 : t;
}

// The query of the current filters (without paging and format), in a fixed order.
function filterQuery() {
  const q = new URLSearchParams();
  if (filters.kind) q.set('kind', filters.kind);
  if (filters.player.trim()) q.set('player', filters.player.trim());
  if (filters.text.trim()) q.set('text', filters.text.trim());
  const from = daySeconds(filters.from, false), to = daySeconds(filters.to, true);
  if (from !== null) q.set('from', String(from));
  if (to !== null) q.set('to', String(to));
  return q;
}

async function loadAudit() {
  const q = filterQuery();
  q.set('offset', String(offset));
  q.set('limit', String(PAGE));
  const url = '/api/audit?' + q.toString();
  asked = url;
  const n = ++loads;
  try {
    const r = await api(url);
    if (n !== loads) return;  // a newer question is under way
    answer = { total: Number(r.total) || 0, offset: Number(r.offset) || 0, lines: Array.isArray(r.lines) ? r.lines.filter(l => l && typeof l === 'object') : [] };
  } catch (e) {
    if (n !== loads) return;
    answer = { error: e.message };
  }
  redrawSoon();
}

export function load(chosen) {
  if (chosen || !answer) loadAudit();
}

function changed() {
  offset = 0;
  loadAudit();
}

const when = t => {
  const d = new Date(Number(t) * 1000);
  return isNaN(d) ? '' : d.toLocaleString();
};

function filterRow() {
  const opt = (v, label) => html`<option value="${v}"${filters.kind === v ? html` selected` : null}>${label}</option>`;
  return html`<div class="audit-filters">
    <div><label class="field" for="aud-kind">Kind</label><select id="aud-kind" data-change="audKind">${opt('', 'All kinds')}${KINDS.map(k => opt(k, k))}</select></div>
    <div><label class="field" for="aud-player">Player</label><input type="search" id="aud-player" data-input="audPlayer" value="${filters.player}" autocomplete="off" placeholder="Part of a name"></div>
    <div><label class="field" for="aud-text">Text</label><input type="search" id="aud-text" data-input="audText" value="${filters.text}" autocomplete="off" placeholder="Any word"></div>
    <div><label class="field" for="aud-from">From</label><input type="date" id="aud-from" data-change="audFrom" value="${filters.from}"></div>
    <div><label class="field" for="aud-to">To</label><input type="date" id="aud-to" data-change="audTo" value="${filters.to}"></div>
  </div>`;
}

function lineRow(l) {
  const ok = String(l.outcome) === 'ok';
  return html`<li><div class="audit-head"><time class="mono">${when(l.time)}</time><span class="pill">${l.kind}</span><span class="who mono">${l.who}</span></div>
    <div class="audit-what">${l.what}${l.target ? html` <span class="audit-target">${l.target}</span>` : null}</div>
    <div class="${ok ? 'audit-ok' : 'err'}">${ok ? 'ok' : l.outcome}</div></li>`;
}

function auditPanel() {
  const A = answer;
  const csv = filterQuery();
  csv.set('format', 'csv');
  const body = [filterRow(), html`<div class="row end"><a class="btn" id="aud-csv" href="${'/api/audit?' + csv.toString()}" download="tolvane-audit.csv">Export CSV</a></div>`];
  if (!A) body.push(html`<p>Reading the audit trail…</p>`);
  else if (A.error) body.push(html`<p class="err">${A.error}</p>`);
  else if (!A.lines.length) body.push(html`<p>${A.total ? 'No more lines.' : 'Nothing recorded matches.'}</p>`);
  if (A && !A.error) {
    let i = 0;
    const rows = A.lines.map(l => ({ l, n: A.offset + i++ }));
    if (rows.length) {
      body.push(html`<ul class="list audit-list" id="aud-list">${keyed('aud-list', rows, { key: r => asked + '#' + r.n, row: r => lineRow(r.l) })}</ul>`);
    }
    const first = A.total ? A.offset + 1 : 0, last = A.offset + A.lines.length;
    body.push(html`<div class="row audit-pages"><button type="button" class="btn" data-do="audPrev"${A.offset > 0 ? null : html` disabled`}>Previous</button>
      <span aria-live="polite">${`Showing ${first}–${last} of ${A.total}`}</span>
      <button type="button" class="btn" data-do="audNext"${last < A.total ? null : html` disabled`}>Next</button></div>`);
  }
  return panel('p-audit', 'Audit', 'Every change made through Tolvane: who, what, on what, and how it ended. Newest first.', body);
}

export function parts() { return [auditPanel()]; }

export const DO = {
  audPrev() { offset = Math.max(0, offset - PAGE); loadAudit(); },
  audNext() { if (answer && offset + PAGE < answer.total) { offset += PAGE; loadAudit(); } },
};
export const CHANGE = {
  audKind(el) { filters.kind = el.value; changed(); },
  audFrom(el) { filters.from = el.value; changed(); },
  audTo(el) { filters.to = el.value; changed(); },
};
// Typing waits for a pause before it asks.
export const INPUT = {
  audPlayer(el) { filters.player = el.value; clearTimeout(typing); typing = setTimeout(changed, 300); render(); },
  audText(el) { filters.text = el.value; clearTimeout(typing); typing = setTimeout(changed, 300); render(); },
};
export const ENTER = {
  'aud-player': () => { clearTimeout(typing); changed(); },
  'aud-text': () => { clearTimeout(typing); changed(); },
};
