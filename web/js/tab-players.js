// The Players tab: every name the server has seen (GET /api/players/seen), searched, sorted and
// paged by the program; a player online now can be kicked or banned as on the Dashboard.
// Reads and writes known.seen and drafts.seenQuery, seenSort, seenOffset.
import { known, drafts } from './store.js';
import { html, keyed, panel } from './html.js';
import { redrawSoon } from './ui.js';
import { api } from './api.js';
import { duration } from './charts.js';
import { playerAct, playerActs } from './tab-dashboard.js';

const LIMIT = 50;
const SEARCH_WAIT_MS = 300;
export const SORTS = [
  ['last_seen', 'Last seen (newest first)'], ['first_seen', 'First seen (newest first)'], ['name', 'Name (A to Z)'],
  ['visits', 'Most visits'], ['time', 'Most time online'], ['kills', 'Most kills'], ['deaths', 'Most deaths'],
];
// The two actions offered here, as the Dashboard's buttons.
const ACTIONS = ['punt', 'ban'];

const COUNT = new Intl.NumberFormat('en');
const DATE = new Intl.DateTimeFormat([], { dateStyle: 'medium', timeStyle: 'short' });
const dateCell = t => (Number(t) > 0 ? html`<time datetime="${new Date(t * 1000).toISOString()}">${DATE.format(new Date(t * 1000))}</time>` : '–');

let asked = 0;  // the number of the latest request: an older answer that comes later is dropped
// Asks the page of names that the search, the sort and the offset choose.
async function loadSeen() {
  const n = ++asked;
  const q = new URLSearchParams({ q: drafts.seenQuery.trim(), sort: drafts.seenSort, offset: String(drafts.seenOffset), limit: String(LIMIT) });
  let r;
  try {
    const a = await api('/api/players/seen?' + q);
    r = Array.isArray(a.players) ? { total: Number(a.total) || 0, offset: Number(a.offset) || 0, players: a.players.filter(p => p && typeof p.name === 'string') }
      : { error: 'The list of players could not be read.' };
  } catch (e) {
    r = { error: e.message };
  }
  if (n !== asked) return;
  known.seen = r;
  redrawSoon();
}

let searchTimer = 0;
// On opening the tab the list is asked anew; a state poll asks only when none came yet.
export function load(chosen) { if (chosen || !known.seen) loadSeen(); }

// Kick and Ban for a name that is in the live list now (by its place there), else nothing.
function acts(p) {
  const index = Number(p.index);
  if (p.present !== true || p.index === null || !Number.isInteger(index) || index < 0) return null;
  const list = playerActs().filter(a => ACTIONS.includes(a.name));
  return html`<div class="acts">${list.map(a =>
    html`<button type="button" class="btn sm${a.name === 'ban' ? ' danger' : ''}" data-do="seenAct" data-what="${a.name}" data-i="${index}" data-name="${p.name}" aria-label="${a.button} ${p.name}">${a.button}</button>`)}</div>`;
}

// A name's row: a table row on a wide screen, a card on a phone (the labels come from data-label).
function row(p) {
  const n = v => COUNT.format(Number(v) || 0);
  return html`<tr${p.present === true ? html` class="present"` : null}><td class="who" data-label="Name"><b>${p.name}</b>${p.present === true ? html` <span class="tag on">Online now</span>` : null}</td>${[
    html`<td data-label="First seen">${dateCell(p.first_seen)}</td><td data-label="Last seen">${dateCell(p.last_seen)}</td>`,
    html`<td class="num" data-label="Visits">${n(p.visits)}</td><td class="num" data-label="Time online">${duration(p.seconds)}</td>`,
    html`<td class="num" data-label="Kills">${n(p.kills)}</td><td class="num" data-label="Deaths">${n(p.deaths)}</td><td class="acts-cell">${acts(p)}</td>`,
  ]}</tr>`;
}

// Search, sort, the count, the page of names and Previous/Next; or reading, an error, no match.
function seenPanel() {
  const S = known.seen;
  const tools = html`<div class="seen-tools"><div><label for="seen-find">Search names</label><input type="search" id="seen-find" placeholder="Part of a name" value="${drafts.seenQuery}" data-input="seenFind" autocomplete="off"></div>${[
    html`<div><label for="seen-sort">Sort by</label><select id="seen-sort" data-change="seenSort">${SORTS.map(([k, label]) =>
      html`<option value="${k}"${k === drafts.seenSort ? html` selected` : null}>${label}</option>`)}</select></div>`]}</div>`;
  let body;
  if (!S) body = html`<p>Reading the players…</p>`;
  else if (S.error) body = html`<p class="err">${S.error}</p>`;
  else if (!S.total) {
    const q = drafts.seenQuery.trim();
    body = html`<p>${q ? `No name matches "${q}".` : 'No player seen yet.'}</p>`;
  } else {
    const first = S.offset + 1, last = S.offset + S.players.length;
    const rows = keyed('seen-rows', S.players, { key: p => p.name, row });
    body = [
      html`<p class="small" id="seen-count" role="status">Showing ${COUNT.format(first)}–${COUNT.format(last)} of ${COUNT.format(S.total)}</p>`,
      html`<table class="stats seen" id="seen-table"><thead><tr><th scope="col">Name</th><th scope="col">First seen</th><th scope="col">Last seen</th><th scope="col" class="num">Visits</th><th scope="col" class="num">Time online</th><th scope="col" class="num">Kills</th><th scope="col" class="num">Deaths</th><th scope="col"><span class="sr">Actions</span></th></tr></thead><tbody id="seen-rows">${rows}</tbody></table>`,
      html`<div class="row gap-lg"><button type="button" class="btn" data-do="seenPage" data-d="-1"${S.offset > 0 ? null : html` disabled`}>Previous</button><button type="button" class="btn" data-do="seenPage" data-d="1"${last < S.total ? null : html` disabled`}>Next</button></div>`,
    ];
  }
  return panel('p-seen', 'Players', 'Every name the server has seen, with its time online and its kills and deaths from the bot\'s player stats.', [tools, body], 'full');
}

// The tab's one panel.
export function parts() { return [seenPanel()]; }

// Paging, and Kick or Ban through the Dashboard's own path (the list is asked again after).
export const DO = {
  seenPage(el) {
    const S = known.seen;
    if (!S || S.error) return;
    drafts.seenOffset = Math.max(0, Math.min(drafts.seenOffset + Number(el.dataset.d) * LIMIT, Math.max(0, S.total - 1)));
    loadSeen();
  },
  async seenAct(el) {
    if (await playerAct(el.dataset.what, Number(el.dataset.i), el.dataset.name)) loadSeen();
  },
};
// A new sort starts at the first page.
export const CHANGE = {
  seenSort(el) {
    if (!SORTS.some(s => s[0] === el.value)) return;
    drafts.seenSort = el.value;
    drafts.seenOffset = 0;
    loadSeen();
  },
};
// The search is asked once the typing pauses, from the first page.
export const INPUT = {
  seenFind(el) {
    drafts.seenQuery = el.value;
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => { drafts.seenOffset = 0; loadSeen(); }, SEARCH_WAIT_MS);
  },
};
