// The one way the page changes what it shows (draw), the toast, and when a redraw may happen.
import { known } from './store.js';
import { fill } from './html.js';

export const $ = id => document.getElementById(id);

let toastTimer = 0;
export function toast(text) {
  const t = $('toast');
  t.textContent = String(text);
  t.classList.toggle('top', wouldCover(t));
  t.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => t.classList.remove('show'), 4000);
}

// The control the user pressed last in the app.
let pressed = null;
document.addEventListener('pointerdown', e => { if (e.target instanceof Element && $('app').contains(e.target)) pressed = e.target; }, true);
// True when the toast, shown at the bottom, would cover the row of the control just used: the
// focused one in the app, else the one pressed last (a tap does not focus a button everywhere).
function wouldCover(t) {
  const a = document.activeElement;
  const used = a && a !== document.body && $('app').contains(a) ? a : pressed && pressed.isConnected ? pressed : null;
  if (!used) return false;
  t.classList.remove('top');
  const row = (used.closest('li, .setting, .row') || used).getBoundingClientRect(), r = t.getBoundingClientRect();
  // r is where the toast slides in from, 1rem below where it shows.
  return row.bottom > r.top - 24 && row.top < r.bottom && row.left < r.right && row.right > r.left;
}

// ---- when a redraw may happen -------------------------------------------------------------
let dialogs = 0;          // open dialogs
let pointerDown = false, pointerTimer = 0;
export function dialogOpened() { dialogs++; }
export function dialogClosed() { dialogs--; }
export const dialogsOpen = () => dialogs > 0;
export const pointerIsDown = () => pointerDown;

// The user is typing in a form: a redraw would take the text or the caret away.
function editing() {
  const a = document.activeElement;
  if (!a || a === document.body) return false;
  if (a.tagName === 'TEXTAREA' || (a.tagName === 'INPUT' && a.type === 'number')) return true;
  if ((a.tagName === 'INPUT' || a.tagName === 'SELECT') && a.closest('#p-game')) return true;
  return !!a.closest('#p-messages, #p-bot, #p-console, .preset-row');
}
// The control whose part a redraw leaves as it is (see draw): one the user is typing in, or a
// list box (a redraw would close it); null when there is none.
function holding() {
  const a = document.activeElement;
  return a && (editing() || a.tagName === 'SELECT') ? a : null;
}
export function mayRedraw() { return !pointerDown && dialogs === 0; }

document.addEventListener('pointerdown', () => { clearTimeout(pointerTimer); pointerDown = true; }, true);
const release = () => { clearTimeout(pointerTimer); pointerTimer = setTimeout(() => { pointerDown = false; }, 50); };
document.addEventListener('pointerup', release, true);
document.addEventListener('pointercancel', release, true);

// The app's redraw, set once by app.js.
let renderApp = () => {};
export function setRenderer(fn) { renderApp = fn; }
export function render() { renderApp(); }
// A redraw for news from the program (not for what the user just did): it leaves the part the
// user is typing or choosing in as it is (see draw).
let forNews = false;
export function renderNews() {
  forNews = true;
  try { renderApp(); } finally { forNews = false; }
}
// Redraw now when allowed, else at the next poll.
export function redrawSoon() {
  if (known.mode !== 'app' || !known.state) return;
  if (mayRedraw()) renderNews(); else known.stateKey = '';
}
// A field committed while the pointer is down (the user clicked another control): redraw after
// the click, so the click lands on the control it was aimed at.
export function renderWhenReleased() {
  if (!pointerDown) render(); else setTimeout(renderWhenReleased, 60);
}

// ---- drawing ------------------------------------------------------------------------------
// What a redraw keeps: open sections (by their summary text) and scroll positions inside the
// given elements (all of #app and the window's scroll when none are given), the focus and the
// selection in text fields; with keep, adds to that note. Taken before the page changes: reading
// a scroll position then costs no layout.
function noteKeep(roots, keep) {
  const app = $('app');
  keep = keep || { open: {}, x: roots ? 0 : window.scrollX, y: roots ? 0 : window.scrollY, focus: '', focusAt: 0, sel: null, scrolls: {} };
  for (const root of roots || [app]) {
    root.querySelectorAll('details > summary').forEach(s => { keep.open[s.textContent.trim()] = s.parentElement.open; });
    root.querySelectorAll('[data-keep-scroll]').forEach(el => { if (el.id) keep.scrolls[el.id] = el.scrollTop; });
  }
  const a = document.activeElement;
  if (!keep.focus && a && a !== app && app.contains(a) && (keep.focus = whereIs(a))) {
    keep.focusAt = a.id ? 0 : [...app.querySelectorAll(keep.focus)].indexOf(a);
    if (a.tagName === 'TEXTAREA' || a.type === 'search' || a.type === 'text') keep.sel = [a.selectionStart, a.selectionEnd, a.selectionDirection];
  }
  return keep;
}
// A selector that finds the same control in a fresh draw (with its place among the controls it
// finds): its id, else its tag and the data attributes that say what it is for (a value it
// sends, a width or a player's name may change). Empty for an element without either.
const NOT_WHAT = new Set(['data-v', 'data-width', 'data-name']);
function whereIs(el) {
  if (el.id) return '#' + CSS.escape(el.id);
  let sel = '';
  for (const at of el.attributes) {
    if (at.name.startsWith('data-') && !NOT_WHAT.has(at.name)) sel += '[' + at.name + '="' + CSS.escape(at.value) + '"]';
  }
  return sel && el.tagName.toLowerCase() + sel;
}
// Puts back what noteKeep noted, inside the given new elements (all of #app when none are given).
// It writes without reading layout first, so a redraw costs no forced layout here.
function restoreKeep(keep, fresh) {
  const roots = fresh || [$('app')];
  const inFresh = el => !fresh || fresh.some(r => r.contains(el));
  for (const root of roots) {
    root.querySelectorAll('details > summary').forEach(s => {
      const t = s.textContent.trim();
      if (t in keep.open) s.parentElement.open = keep.open[t];
    });
  }
  for (const id in keep.scrolls) { const el = $(id); if (el && keep.scrolls[id] > 0 && inFresh(el)) el.scrollTop = keep.scrolls[id]; }
  if (keep.focus) {
    const el = $('app').querySelectorAll(keep.focus)[keep.focusAt];
    if (el && el !== document.activeElement && inFresh(el)) {
      el.focus({ preventScroll: true });
      if (keep.sel && el.setSelectionRange) { try { el.setSelectionRange(keep.sel[0], keep.sel[1], keep.sel[2]); } catch (_) { /* field kind without selection */ } }
    }
  }
  if (!fresh) window.scrollTo(keep.x, keep.y);
}

function sameRows(a, b) {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i][0] !== b[i][0] || a[i][1] !== b[i][1]) return false;
  return true;
}

// Brings the rows of list el from the rows drawn before to the rows now (see keyed in html.js).
// False when the list is not as it was drawn, a row's markup is not one element, or the row
// holding held would be drawn anew; the caller then draws the whole part anew or waits.
function drawRows(el, now, before, patch, held) {
  const els = el.children;
  if (els.length !== before.length) return false;
  const old = new Map();
  before.forEach((r, i) => old.set(r[0], { row: r, el: els[i] }));
  const put = new Array(now.length), made = [];
  now.forEach((r, i) => {
    const o = old.get(r[0]);
    if (o) {
      old.delete(r[0]);
      if (o.row[1] === r[1] || (patch && patch(o.el, r[2], o.row[2]))) { put[i] = o.el; return; }
    }
    made.push(i);
  });
  if (made.length) {
    const t = document.createElement('template');
    t.innerHTML = made.map(i => now[i][1]).join('');
    const fresh = [...t.content.childNodes];
    if (fresh.length !== made.length || fresh.some(n => n.nodeType !== Node.ELEMENT_NODE)) return false;
    made.forEach((i, k) => { put[i] = fresh[k]; });
  }
  const stay = new Set(put);
  if (held && [...els].some(c => !stay.has(c) && c.contains(held))) return false;  // the row being used would go
  for (const c of [...els]) if (!stay.has(c)) c.remove();
  let at = el.firstElementChild;
  for (const c of put) {
    if (c === at) at = c.nextElementSibling;
    else el.insertBefore(c, at);
  }
  return true;
}
// Draws one slot's new content into the part on screen; false when that cannot be done.
function drawSlot(slot, before, held) {
  const el = $(slot.id);
  if (!el) return false;
  if (slot.rows) return drawRows(el, slot.rows, before.rows, slot.patch, held);
  if (held && el.contains(held)) return false;
  el.textContent = slot.text;
  return true;
}

// What must be set through the DOM after markup went in (the policy allows no style attribute):
// elements with data-width get that width in per cent.
function afterDraw(roots) {
  for (const root of roots) {
    const all = root.matches && root.matches('[data-width]') ? [root] : [];
    for (const el of [...all, ...root.querySelectorAll('[data-width]')]) el.style.width = el.dataset.width + '%';
  }
}

let shown = '';     // the screen #app holds: a mode name
let drawn = null;   // its parts as draw made them: [id, markup]
export const showing = () => shown;
// The next draw starts the screen anew.
export function forgetScreen() { shown = ''; drawn = null; }

// Shows a screen made of parts: [id, markup] each, the markup one element with that id; frame
// makes the screen's markup around the parts' markup (by default they follow each other).
// Drawing the same screen again with the same part ids changes only the parts whose markup or
// lists changed: a part whose markup stayed gets only its changed lists, any other changed part
// is replaced whole. Focus, open sections and scroll positions stay; a new screen starts at the top.
export function draw(screen, parts, frame) {
  const stuck = atTheirEnd();
  drawParts(screen, parts, frame);
  keepAtEnd(stuck);
}

// Lists marked data-stick-end follow their newest line (at the end) while they are scrolled to
// it, and start there: before a draw the page notes which of them are at their end, after it
// those and the new ones go to their end. A list scrolled back by the user stays where it is.
function atTheirEnd() {
  const ids = new Map();
  for (const el of $('app').querySelectorAll('[data-stick-end]')) {
    if (el.id) ids.set(el.id, el.scrollTop + el.clientHeight >= el.scrollHeight - 8);
  }
  return ids;
}
function keepAtEnd(before) {
  for (const el of $('app').querySelectorAll('[data-stick-end]')) {
    if (el.id && before.get(el.id) !== false) el.scrollTop = el.scrollHeight;
  }
}

function drawParts(screen, parts, frame) {
  const held = forNews ? holding() : null;
  if (shown === screen && drawn && drawn.length === parts.length && drawn.every((p, i) => p[0] === parts[i][0])) {
    const whole = [], slotted = [], focused = document.activeElement;
    parts = parts.slice();
    parts.forEach((part, i) => {
      const was = drawn[i][1], now = part[1], slots = now.lists, wasSlots = was.lists;
      const el = $(part[0]);
      if (!el) return;
      const sameMarks = slots.length === wasSlots.length && slots.every((s, j) => s.mark === wasSlots[j].mark);
      if (held && el.contains(held)) {
        // What the user types stays as it is: only the lists around it are brought up to date,
        // the rest of the part at a later redraw.
        if (!sameMarks) { parts[i] = drawn[i]; known.stateKey = ''; return; }
        if (now.text !== was.text) known.stateKey = '';
        const lists = slots.map((s, j) => {
          const w = wasSlots[j], at = $(s.id);
          if (s.rows ? sameRows(s.rows, w.rows) : s.text === w.text) return s;
          if (!at || !el.contains(at) || !drawSlot(s, w, held)) { known.stateKey = ''; return w; }
          return s;
        });
        parts[i] = [part[0], { text: was.text, lists }];
        return;
      }
      if (now.text !== was.text || !sameMarks) { whole.push([el, part]); return; }
      const changed = slots.filter((s, j) => !(s.rows ? sameRows(s.rows, wasSlots[j].rows) : s.text === wasSlots[j].text));
      if (changed.length) slotted.push([el, part, changed.map(s => [s, wasSlots[slots.indexOf(s)]])]);
    });
    // Everything is noted before the page changes; a part whose lists cannot be drawn is
    // noted when that shows.
    let keep = whole.length ? noteKeep(whole.map(w => w[0])) : null;
    for (const [el, part, changed] of slotted) {
      if (changed.every(([s, w]) => el.contains($(s.id)) && drawSlot(s, w))) continue;
      keep = noteKeep([el], keep);
      whole.push([el, part]);
    }
    // A row moved within its list loses the focus: it goes back.
    if (focused && focused !== document.activeElement && focused.isConnected && $('app').contains(focused)) focused.focus({ preventScroll: true });
    if (whole.length) {
      const fresh = [];
      for (const [el, part] of whole) { el.outerHTML = fill(part[1]); fresh.push($(part[0])); }
      const made = fresh.filter(Boolean);
      afterDraw(made);
      restoreKeep(keep, made);
    }
    drawn = parts;
    return;
  }
  // A new layout of the same screen waits while the user types in it.
  if (shown === screen && held && $('app').contains(held)) { known.stateKey = ''; return; }
  const keep = shown === screen ? noteKeep() : null;
  const marks = parts.map(p => p[1]);
  $('app').innerHTML = fill(frame ? frame(marks) : joinParts(marks));
  shown = screen;
  drawn = parts;
  afterDraw([$('app')]);
  if (keep) restoreKeep(keep); else window.scrollTo(0, 0);
}
function joinParts(marks) {
  const lists = [];
  return { text: marks.map(m => { lists.push(...m.lists); return m.text; }).join(''), lists };
}
