// The Dashboard's history: "Players online" (the last 24 hours or 7 days, a line with the map
// changes marked) and the maps of the last 7 days by playing time and average players, drawn as
// SVG from GET /api/history. Each chart has its figures as a table behind a toggle.
// Reads and writes known.history and drafts.historyRange, historyTable.
import { known, drafts } from './store.js';
import { html, keyed, panel } from './html.js';
import { render, redrawSoon } from './ui.js';
import { api } from './api.js';

// How often the open Dashboard asks again (the program records one point a minute).
const REFRESH_MS = 60000;
const NO_HISTORY = 'No history yet: Tolvane records a point every minute while it runs.';
const UNREADABLE = 'History could not be read.';
const RANGES = [['24h', '24 hours', 'last 24 hours'], ['7d', '7 days', 'last 7 days']];
const rangeText = r => (RANGES.find(x => x[0] === r) || RANGES[0])[2];

// ---- reading ------------------------------------------------------------------------------
const num = v => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// The route's answer with only well-formed points, changes and maps; { error } when it is not one.
function checked(r) {
  if (!r || !Array.isArray(r.points) || !(num(r.from) !== null && num(r.to) > r.from)) return { error: UNREADABLE, detail: '' };
  return {
    range: String(r.range || ''), step: num(r.step) || 60, from: r.from, to: r.to,
    points: r.points.filter(p => p && num(p.t) !== null).map(p => ({ t: p.t, players: num(p.players), peak: num(p.peak), map: typeof p.map === 'string' ? p.map : '' })),
    changes: (Array.isArray(r.changes) ? r.changes : []).filter(c => c && num(c.t) !== null && typeof c.map === 'string'),
    maps: (Array.isArray(r.maps) ? r.maps : []).filter(m => m && typeof m.map === 'string' && num(m.minutes) !== null)
      .map(m => ({ map: m.map, minutes: m.minutes, avg: num(m.avg_players) })),
  };
}
// An error answer's own text is shown under the general one; a bare status or no answer adds nothing.
function failed(e) {
  return { error: UNREADABLE, detail: e.status && !/^Error \d+$/.test(e.message) ? e.message : '' };
}

let loading = false, again = false, fetchedAt = -Infinity;
// Asks the history the Dashboard shows: at once when chosen (the tab opened, the range changed),
// else when the last answer is a minute old. The line's range and 7 days (for the maps) are asked
// together; a request while one runs is made after it.
export async function loadHistory(chosen) {
  if (!chosen && Date.now() - fetchedAt < REFRESH_MS) return;
  if (loading) { again = again || chosen; return; }
  loading = true;
  fetchedAt = Date.now();
  const ranges = drafts.historyRange === '7d' ? ['7d'] : [drafts.historyRange, '7d'];
  const got = await Promise.all(ranges.map(r => api('/api/history?range=' + r).then(checked, failed)));
  ranges.forEach((r, i) => { known.history[r] = got[i]; });
  loading = false;
  if (again) { again = false; loadHistory(true); }
  redrawSoon();
}

// ---- numbers and times --------------------------------------------------------------------
// A length of time: "3 h 20 min", "3 h", "20 min", "0 min".
export function duration(secs) {
  const mins = Math.floor(Math.max(0, Number(secs) || 0) / 60), h = Math.floor(mins / 60), m = mins % 60;
  return h ? (m ? `${h} h ${m} min` : `${h} h`) : `${m} min`;
}
const figure = v => String(Math.round(v * 10) / 10);
const HOUR = new Intl.DateTimeFormat([], { hour: '2-digit', minute: '2-digit' });
const DAY_HOUR = new Intl.DateTimeFormat([], { weekday: 'short', hour: '2-digit', minute: '2-digit' });
const DAY = new Intl.DateTimeFormat([], { weekday: 'short' });
const AXIS_HOUR = new Intl.DateTimeFormat([], { hour: 'numeric' });
const when = (t, range) => (range === '24h' ? HOUR : DAY_HOUR).format(new Date(t * 1000));
const timeCell = (t, range) => html`<time datetime="${new Date(t * 1000).toISOString()}">${when(t, range)}</time>`;

// A round top for the y axis and its step: 1, 2 or 5 times a power of ten, at most 5 lines.
function yScale(max) {
  const want = Math.max(max, 4) / 4;
  const p = Math.pow(10, Math.floor(Math.log10(want)));
  const step = [1, 2, 5, 10].map(k => k * p).find(s => s >= want);
  return { step, top: step * Math.ceil(Math.max(max, 4) / step) };
}

// Local-time marks along the x axis: every 6 hours for a day, each day (at its noon) for a week.
function xMarks(from, to, range) {
  const out = [], d = new Date(from * 1000);
  d.setMinutes(0, 0, 0);
  for (let i = 0; i < 24 * 8 && d.getTime() / 1000 <= to; i++, d.setHours(d.getHours() + 1)) {
    const t = d.getTime() / 1000;
    if (t < from) continue;
    if (range === '24h' && d.getHours() % 6 === 0) out.push({ t, text: AXIS_HOUR.format(d), grid: true });
    if (range !== '24h' && d.getHours() === 0) out.push({ t, text: '', grid: true });
    if (range !== '24h' && d.getHours() === 12) out.push({ t, text: DAY.format(d), grid: false });
  }
  return out;
}

// ---- the line -----------------------------------------------------------------------------
const W = 360, H = 180, L = 30, R = 10, T = 10, B = 22;
const xy = n => n.toFixed(1);

// The points with a player count, in runs without a gap.
function runs(points) {
  const out = [];
  let run = null;
  for (const p of points) {
    if (p.players === null) { run = null; continue; }
    if (!run) out.push(run = []);
    run.push(p);
  }
  return out;
}

function lineSummary(h, range) {
  const data = h.points.filter(p => p.players !== null);
  if (!data.length) return `Players online, ${rangeText(range)}: no player count recorded.`;
  const top = data.reduce((a, p) => ((p.peak ?? p.players) > (a.peak ?? a.players) ? p : a));
  const avg = data.reduce((s, p) => s + p.players, 0) / data.length;
  const n = h.changes.length;
  return `Players online, ${rangeText(range)}: at most ${figure(top.peak ?? top.players)} (${when(top.t, range)}), ${figure(avg)} on average` +
    ` while recorded; ${n === 1 ? '1 map change' : n + ' map changes'}.`;
}

function lineChart(h, range) {
  const span = h.to - h.from;
  const x = t => L + (W - L - R) * (t - h.from) / span;
  const { step, top } = yScale(Math.max(0, ...h.points.map(p => Math.max(p.players || 0, p.peak || 0))));
  const y = v => T + (H - T - B) * (1 - v / top);
  const grid = [];
  for (let v = 0; v <= top; v += step) {
    grid.push(html`<line class="grid" x1="${L}" x2="${W - R}" y1="${xy(y(v))}" y2="${xy(y(v))}"/><text class="ylab" x="${L - 4}" y="${xy(y(v) + 4)}">${v}</text>`);
  }
  for (const m of xMarks(h.from, h.to, range)) {
    const at = x(m.t);
    if (m.grid) grid.push(html`<line class="grid" x1="${xy(at)}" x2="${xy(at)}" y1="${T}" y2="${H - B}"/>`);
    if (m.text && at > L + 12 && at < W - R - 12) grid.push(html`<text class="xlab" x="${xy(at)}" y="${H - 6}">${m.text}</text>`);
  }
  const lines = runs(h.points).map(run => {
    const from = run[0].t, to = run[run.length - 1].t;
    if (run.length === 1) return html`<circle class="line" cx="${xy(x(from))}" cy="${xy(y(run[0].players))}" r="2" data-from="${from}" data-to="${to}"/>`;
    const pts = vals => run.map(p => xy(x(p.t)) + ',' + xy(y(vals(p)))).join(' ');
    return html`<polyline class="peak" points="${pts(p => p.peak ?? p.players)}"/><polyline class="line" points="${pts(p => p.players)}" data-from="${from}" data-to="${to}"/>`;
  });
  const changes = h.changes.filter(c => c.t >= h.from && c.t <= h.to).map(c => html`<g class="change" data-t="${c.t}"><title>${c.map}, ${when(c.t, range)}</title><line x1="${xy(x(c.t))}" x2="${xy(x(c.t))}" y1="${T}" y2="${H - B}"/><path d="M${xy(x(c.t) - 4)} ${T}h8l-4 6z"/></g>`);
  return html`<svg class="chart" id="hist-line" viewBox="0 0 ${W} ${H}" role="img" aria-label="${lineSummary(h, range)}" focusable="false"><g aria-hidden="true">${grid}${changes}${lines}</g></svg>`;
}

function lineTable(h, range) {
  const data = h.points.filter(p => p.players !== null);
  const per = h.step >= 3600 ? 'hour' : 'minute';
  const rows = keyed('hist-rows', data, {
    key: p => p.t,
    row: p => html`<tr><th scope="row">${timeCell(p.t, range)}</th><td class="num">${figure(p.players)}</td><td class="num">${p.peak === null ? '' : figure(p.peak)}</td><td>${p.map}</td></tr>`,
  });
  const changes = h.changes.filter(c => c.t >= h.from && c.t <= h.to);
  const changeRows = keyed('hist-change-rows', changes, {
    key: c => c.t + '\n' + c.map,
    row: c => html`<tr><th scope="row">${timeCell(c.t, range)}</th><td>${c.map}</td></tr>`,
  });
  return [
    data.length
      ? html`<div class="table-wrap tall" id="hist-table-box" tabindex="0" role="region" aria-labelledby="hist-table-cap" data-keep-scroll><table class="stats hist" id="hist-table"><caption id="hist-table-cap">Players online, ${rangeText(range)}: one row per ${per} with a record</caption><thead><tr><th scope="col">Time</th><th scope="col" class="num">Players</th><th scope="col" class="num">Peak</th><th scope="col">Map</th></tr></thead><tbody id="hist-rows">${rows}</tbody></table></div>`
      : html`<p>No player count recorded in the ${rangeText(range)}.</p>`,
    changes.length
      ? html`<table class="stats hist gap-lg" id="hist-changes"><caption>Map changes</caption><thead><tr><th scope="col">Time</th><th scope="col">New map</th></tr></thead><tbody id="hist-change-rows">${changeRows}</tbody></table>`
      : html`<p class="note">No map change in the ${rangeText(range)}.</p>`,
  ];
}

// ---- the maps -----------------------------------------------------------------------------
const MAX_BARS = 10, BAR_ROW = 40, BAR_W = 220;
const short = s => (s.length > 40 ? s.slice(0, 39) + '…' : s);

function mapsSummary(maps) {
  const top = maps.slice(0, 3).map(m => `${m.map} ${duration(m.minutes * 60)}${m.avg === null ? '' : ` (${figure(m.avg)} players on average)`}`);
  return `Maps by playing time, last 7 days: ${top.join('; ')}${maps.length > 3 ? `; ${maps.length - 3} more` : ''}.`;
}

function mapsChart(maps) {
  const shown = maps.slice(0, MAX_BARS);
  const most = Math.max(1, ...shown.map(m => m.minutes)), mostAvg = Math.max(1, ...shown.map(m => m.avg || 0));
  const height = 22 + shown.length * BAR_ROW;
  const bars = shown.map((m, i) => {
    const y0 = 22 + i * BAR_ROW, tw = BAR_W * m.minutes / most, aw = BAR_W * (m.avg || 0) / mostAvg;
    return html`<g class="bar" data-map="${m.map}"><title>${m.map}</title><text class="name" x="0" y="${y0 + 11}">${short(m.map)}</text>${[
      html`<rect class="time" x="0" y="${y0 + 15}" width="${xy(Math.max(tw, 1))}" height="9"/><text class="val" x="${xy(Math.max(tw, 1) + 4)}" y="${y0 + 23}">${duration(m.minutes * 60)}</text>`,
      html`<rect class="avg" x="0" y="${y0 + 26}" width="${xy(Math.max(aw, 1))}" height="9"/><text class="val" x="${xy(Math.max(aw, 1) + 4)}" y="${y0 + 34}">${m.avg === null ? '–' : figure(m.avg) + ' avg'}</text>`]}</g>`;
  });
  const legend = html`<rect class="time" x="0" y="4" width="10" height="10"/><text class="key" x="14" y="13">Playing time</text><rect class="avg" x="110" y="4" width="10" height="10"/><text class="key" x="124" y="13">Average players</text>`;
  return html`<svg class="chart" id="hist-maps" viewBox="0 0 ${W} ${height}" role="img" aria-label="${mapsSummary(maps)}" focusable="false"><g aria-hidden="true">${legend}${bars}</g></svg>${maps.length > MAX_BARS ? html`<p class="note">The ${MAX_BARS} maps played longest; the table lists all ${maps.length}.</p>` : null}`;
}

function mapsTable(maps) {
  const rows = keyed('hist-map-rows', maps, {
    key: m => m.map,
    row: m => html`<tr><th scope="row">${m.map}</th><td class="num">${m.minutes}</td><td class="num">${m.avg === null ? '' : figure(m.avg)}</td></tr>`,
  });
  return html`<table class="stats hist" id="hist-map-table"><caption>Maps, last 7 days</caption><thead><tr><th scope="col">Map</th><th scope="col" class="num">Minutes played</th><th scope="col" class="num">Average players</th></tr></thead><tbody id="hist-map-rows">${rows}</tbody></table>`;
}

// ---- the panels ---------------------------------------------------------------------------
// The button that shows a chart's figures as a table and back.
const toggle = which => {
  const on = drafts.historyTable[which];
  return html`<button type="button" class="btn sm" data-do="histTable" data-which="${which}" aria-controls="${which === 'line' ? 'p-hist' : 'p-histmaps'}-body">${on ? 'Show as chart' : 'Show as table'}</button>`;
};
// Whether a checked answer holds anything to draw.
const hasData = h => h.points.some(p => p.players !== null) || h.maps.length > 0 || h.changes.length > 0;

// What a history panel shows before its chart: reading, an error, or an empty history; null
// when the chart can be drawn.
function notYet(h) {
  if (!h) return html`<p>Reading the history…</p>`;
  if (h.error) return html`<p class="err">${h.error}</p>${h.detail ? html`<p class="small">${h.detail}</p>` : null}`;
  if (!hasData(h)) return html`<p>${NO_HISTORY}</p>`;
  return null;
}

let lineMemo = { h: null, flags: '', part: null }, mapsMemo = { h: null, flags: '', part: null };

function linePanel() {
  const range = drafts.historyRange, h = known.history[range], flags = range + drafts.historyTable.line;
  if (lineMemo.h === h && lineMemo.flags === flags && h) return lineMemo.part;
  const seg = html`<span class="seg" role="group" aria-label="Time span">${RANGES.map(([r, label]) =>
    html`<button type="button" class="btn sm" data-do="histRange" data-r="${r}" aria-pressed="${r === range}">${label}</button>`)}</span>`;
  const body = notYet(h) || (drafts.historyTable.line ? lineTable(h, range) : lineChart(h, range));
  const ready = h && !h.error && hasData(h);
  const part = panel('p-hist', 'Players online', `The ${rangeText(range)}, in your local time. Marks at the top: map changes.`,
    html`<div class="spread">${seg}${ready ? toggle('line') : null}</div><div class="chart-box" id="p-hist-body">${body}</div>`);
  lineMemo = { h, flags, part };
  return part;
}

function mapsPanel() {
  const h = known.history['7d'], flags = String(drafts.historyTable.maps);
  if (mapsMemo.h === h && mapsMemo.flags === flags && h) return mapsMemo.part;
  let body = notYet(h);
  if (!body && !h.maps.length) body = html`<p>No map was played in the last 7 days.</p>`;
  const ready = !body;
  if (!body) body = drafts.historyTable.maps ? mapsTable(h.maps) : mapsChart(h.maps);
  const part = panel('p-histmaps', 'Maps by playing time and by average players', 'The last 7 days.',
    html`${ready ? html`<div class="row end">${toggle('maps')}</div>` : null}<div class="chart-box" id="p-histmaps-body">${body}</div>`);
  mapsMemo = { h, flags, part };
  return part;
}

// The Dashboard's two history panels, [id, markup] each: "Players online" and the maps.
export function historyParts() { return [linePanel(), mapsPanel()]; }

// The range switch (asks its range at once) and the chart/table toggles.
export const DO = {
  histRange(el) {
    const r = el.dataset.r;
    if (!RANGES.some(x => x[0] === r) || r === drafts.historyRange) return;
    drafts.historyRange = r;
    render();
    loadHistory(true);
  },
  histTable(el) {
    const w = el.dataset.which === 'maps' ? 'maps' : 'line';
    drafts.historyTable[w] = !drafts.historyTable[w];
    render();
  },
};
