// Talking to the program: the JSON client, the poll of the state, and live actions.
import { known } from './store.js';
import { toast, redrawSoon } from './ui.js';
import { confirmBox } from './dialogs.js';

// What a request that got no answer at all says (the program stopped, or the network is gone).
export const NOT_ANSWERING = 'Tolvane is not answering. Is it still running?';

// GET without a body, POST with one. Fails with the answer's error text, or "Error " and the
// status; a request without an answer fails with NOT_ANSWERING and no status.
export async function api(path, body) {
  const opt = body === undefined
    ? { method: 'GET', cache: 'no-store', credentials: 'same-origin' }
    : { method: 'POST', cache: 'no-store', credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json', 'X-TVN': '1' }, body: JSON.stringify(body) };
  let r;
  try { r = await fetch(path, opt); } catch (_) { throw new Error(NOT_ANSWERING); }
  let data = {};
  try {
    const parsed = JSON.parse(await r.text());
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) data = parsed;
  } catch (_) { data = {}; }
  // The state's revision comes in its ETag header; the page keeps it with the answer as "rev".
  const tag = r.headers.get('ETag');
  if (tag && data.rev === undefined) data.rev = tag.replace(/^(W\/)?"|"$/g, '');
  if (!r.ok) {
    const e = new Error(typeof data.error === 'string' && data.error ? data.error : 'Error ' + r.status);
    e.status = r.status;
    throw e;
  }
  if (body !== undefined && path !== '/api/action') ownSaveDone();
  return data;
}

// A save answered at once writes its own activity line, while its caller toasts the answer:
// that line, when it comes within a few seconds, is not toasted a second time. (A live action's
// line is its result, which comes later, and is toasted.)
let echoUntil = 0;
function ownSaveDone() { echoUntil = Date.now() + 8000; }
// Whether a new activity line of this kind is the echo of the page's own save; asking uses it up.
export function ownEcho(kind) {
  if (kind === 'err' || Date.now() > echoUntil) return false;
  echoUntil = 0;
  return true;
}

// ---- polling ------------------------------------------------------------------------------
let pollTimer = 0, polling = false, pollAgain = false;
let lastFull = null;      // the last full signed-in state answer (with "rev" from its ETag), kept for unchanged replies
let redrawNext = false;   // after the user's own save: the next state is drawn even while the focus is in its panel
let onState = () => {};   // what a state answer goes to (app.js)
export function setStateTaker(fn) { onState = fn; }

export function stopPolling() { clearTimeout(pollTimer); pollTimer = 0; }

function schedule() {
  stopPolling();
  if (known.mode === 'quit' || known.mode === 'saving') return;
  pollTimer = setTimeout(poll, document.hidden ? 10000 : 2000);
}

export async function poll() {
  stopPolling();
  if (known.mode === 'quit' || known.mode === 'saving') return;
  if (polling) { pollAgain = true; return; }
  polling = true;
  const force = redrawNext;  // asked before this request: its answer is drawn
  redrawNext = false;
  let st = null;
  // With the revision of the last full answer the server answers {unchanged, rev, now} while
  // nothing the page draws has changed; the page then draws that full answer again, with the
  // server's fresh clock ("now") so that ages still move.
  const held = lastFull;
  try {
    st = await api(held ? '/api/state?since=' + encodeURIComponent(held.rev) : '/api/state');
    if (st && st.unchanged === true) {
      if (held && st.rev === held.rev) st = Object.assign({}, held, { now: st.now });
      else { lastFull = null; st = await api('/api/state'); }  // not the answer held: ask whole
    }
  } catch (e) {
    st = null;  // restarting or away: try again later
    if (!e.status && !known.offline) { known.offline = true; redrawSoon(); }  // the header says so meanwhile
  }
  if (st && known.offline) { known.offline = false; known.stateKey = ''; }
  if (st && st.unchanged !== true) lastFull = st.authed === true && typeof st.rev === 'string' && st.rev ? st : null;
  polling = false;
  if (st && known.mode !== 'quit' && known.mode !== 'saving') onState(st, force);
  if (pollAgain) { pollAgain = false; poll(); return; }
  schedule();
}
// After the user's own save in a panel that holds the focus: the next state is drawn even
// though the focus is still inside the panel.
export function pollRedraw() { redrawNext = true; poll(); }
export function redrawAtNextState() { redrawNext = true; }

document.addEventListener('visibilitychange', () => { if (!document.hidden) poll(); });

// Sends one live action, after its confirmation when there is one.
export async function act(action, args, confirm) {
  if (confirm && !(await confirmBox(confirm[0], confirm[1], confirm[2]))) return false;
  try {
    await api('/api/action', { action, args: args || {} });
    toast('Sent. This takes a few seconds.');
    poll();
    return true;
  } catch (e) {
    toast(e.message);
    return false;
  }
}
