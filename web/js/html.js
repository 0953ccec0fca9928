// Render helpers. Markup is made only with the html tag: every value put into it is escaped,
// unless it is markup made by html itself (or a keyed list, or an array of those). A text from
// outside therefore never becomes markup, whatever it holds.

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const SPECIAL = /[&<>"']/, SPECIALS = /[&<>"']/g;
const escape = v => { const s = String(v); return SPECIAL.test(s) ? s.replace(SPECIALS, c => ESC[c]) : s; };

// Markup made by html: its text, and the keyed lists inside it (their rows go where their marks are).
class Markup {
  constructor(text, lists) { this.text = text; this.lists = lists; }
}
const NO_LISTS = Object.freeze([]);

function put(v, lists) {
  if (v instanceof Markup) { if (v.lists.length) lists.push(...v.lists); return v.text; }
  if (v instanceof Slot) { lists.push(v); return v.mark; }
  if (Array.isArray(v)) { let t = ''; for (const x of v) t += typeof x === 'string' ? escape(x) : put(x, lists); return t; }
  if (v == null) return '';
  return escape(v);
}

// A call site's markup when it holds no values: made once (a tagged template's strings array is
// the same object at every call of the same site).
const constant = new WeakMap();

// The tag: html`<b>${name}</b>`. null and undefined put nothing, an array puts each element.
export function html(strings, ...values) {
  const n = values.length;
  if (!n) {
    let m = constant.get(strings);
    if (!m) constant.set(strings, m = new Markup(strings[0], NO_LISTS));
    return m;
  }
  let lists = null;
  let text = strings[0];
  for (let i = 0; i < n; i++) {
    const v = values[i];
    if (typeof v === 'string') text += escape(v);
    else if (typeof v === 'number') text += v;
    else if (v instanceof Markup && !v.lists.length) text += v.text;
    else text += put(v, lists || (lists = []));
    text += strings[i + 1];
  }
  return new Markup(text, lists || NO_LISTS);
}
export const isMarkup = v => v instanceof Markup;
// An attribute that is there or not: attr(cond, 'disabled') puts " disabled" when cond holds.
export function attr(cond, name) { return cond ? new Markup(' ' + name, NO_LISTS) : null; }

// A place in markup whose content a redraw changes on its own (see drawSlot in ui.js).
class Slot {
  constructor(id, kind) { this.id = id; this.mark = `<!--${kind}:${id}-->`; }
}

// The one list helper: the element with this id holds one row per item, each row one element
// made by row(item) and known by key(item). A redraw keeps the element of a row whose key stays:
// as it is when its markup is the same, else patched in place by patch(el, data, dataBefore)
// when that is given and returns true (data: what data(item) gives), else drawn anew.
export function keyed(id, items, { key, row, data, patch }) {
  const s = new Slot(id, 'rows');
  s.rows = items.map(it => {
    const m = row(it);
    if (!(m instanceof Markup) || m.lists.length) throw new Error('a row of ' + id + ' is not plain markup');
    return [key(it), m.text, data ? data(it) : null];
  });
  s.patch = patch || null;
  return s;
}
// The whole text of a pre element, set as text by a redraw.
export function liveText(id, text) {
  const s = new Slot(id, 'text');
  // What the parser makes of the escaped text: line ends become \n, one newline right after the
  // start tag is dropped, NUL characters are left out.
  let t = String(text == null ? '' : text).replace(/\r\n?/g, '\n');
  if (t[0] === '\n') t = t.slice(1);
  s.text = t.replace(/\0/g, '');
  s.markup = escape(text == null ? '' : text);
  return s;
}
export const isList = s => s instanceof Slot && !!s.rows;

// The markup's text with every list's rows (and every text) in place of its mark.
export function fill(m) {
  let t = m.text;
  for (const s of m.lists) t = t.replace(s.mark, () => (s.rows ? s.rows.map(r => r[1]).join('') : s.markup));
  return t;
}

// Only web addresses become links.
export function safeUrl(u) { u = String(u || ''); return /^https?:\/\/[^\s]+$/i.test(u) ? u : ''; }
export function extLink(url, text) {
  const u = safeUrl(url);
  return u ? html`<a href="${u}" target="_blank" rel="noopener noreferrer">${text}</a>` : html`${text}`;
}
export function mapName(line) { return String(line || '').replace(/\.bms$/i, '').replace(/_/g, ' '); }
// One formatter for every call: making one costs far more than formatting with it.
const HHMM = new Intl.DateTimeFormat([], { hour: '2-digit', minute: '2-digit' });
export function hhmm(secs) { return HHMM.format(new Date(secs * 1000)); }
// A time of day the program wrote as HH:MM:SS (its activity log), in the same format as hhmm
// with the seconds; anything else is shown as it came.
const HMS = new Intl.DateTimeFormat([], { hour: '2-digit', minute: '2-digit', second: '2-digit' });
const clocks = new Map();
export function clock(t) {
  t = String(t);
  let shown = clocks.get(t);
  if (shown === undefined) {
    const m = /^(\d{1,2}):(\d{2}):(\d{2})$/.exec(t);
    shown = m && +m[1] < 24 && +m[2] < 60 && +m[3] < 60 ? HMS.format(new Date(2000, 0, 1, +m[1], +m[2], +m[3])) : t;
    if (clocks.size > 500) clocks.clear();
    clocks.set(t, shown);
  }
  return shown;
}

// A contour drawing (nested wavy rings), made once, placed behind cards and the placard.
export const TOPO = (function () {
  const paths = [];
  const rings = [[30, 40], [70, 60], [40, 95]];
  for (const [cx, cy] of rings) {
    for (let r = 8; r <= 64; r += 8) {
      let d = '';
      for (let a = 0; a <= 360; a += 15) {
        const t = a * Math.PI / 180;
        const k = r * (1 + 0.12 * Math.sin(3 * t + r / 9) + 0.06 * Math.cos(5 * t + cx));
        d += (a ? 'L' : 'M') + (cx + k * Math.cos(t)).toFixed(1) + ' ' + (cy + 0.6 * k * Math.sin(t)).toFixed(1);
      }
      paths.push(html`<path d="${d}Z"/>`);
    }
  }
  return html`<svg class="topo" viewBox="0 0 100 100" preserveAspectRatio="xMidYMid slice" aria-hidden="true" focusable="false"><g fill="none" stroke="currentColor" stroke-width=".35">${paths}</g></svg>`;
})();

// One panel of a view: [id, markup] (see draw in ui.js).
export function panel(id, title, hint, body, cls) {
  return [id, html`<section class="panel${cls ? ' ' + cls : ''}" id="${id}" aria-labelledby="${id}-h"><h2 id="${id}-h">${title}</h2>${hint ? html`<p class="hint">${hint}</p>` : null}${body}</section>`];
}
