// The Messages tab: repeated messages, a message sent now and the server chat.
// Reads known.state (msg, chat, running) and drafts.messages, say.
import { known, drafts } from './store.js';
import { html, attr, keyed, panel, hhmm } from './html.js';
import { $, toast, render } from './ui.js';
import { api, poll, pollRedraw } from './api.js';
import { confirmBox } from './dialogs.js';

export function msgInfo() { const S = known.state; return S && S.msg && typeof S.msg === 'object' ? S.msg : {}; }
function msgSaved() {
  const m = msgInfo();
  return { text: (Array.isArray(m.messages) ? m.messages : []).join('\n'), interval: Number(m.interval) > 0 ? Number(m.interval) : 5, enabled: !!m.enabled };
}
function msgLines(text) { return String(text).split('\n').map(l => l.trim()).filter(Boolean); }
function msgWarning(text) {
  const lines = msgLines(text);
  if (lines.length > 10) return 'You have ' + lines.length + ' lines; at most 10.';
  const n = lines.filter(l => [...l].length > 59).length;
  if (!n) return '';
  return n + ' ' + (n === 1 ? 'line is' : 'lines are') + ' longer than 59 characters and ' + (n === 1 ? 'is' : 'are') + ' cut off.';
}
// Edits switch on Save and Undo without a redraw.
export function showEdited(prefix) {
  const s = $(prefix + '-save'), u = $(prefix + '-undo'), st = $(prefix + '-status');
  if (s) s.disabled = false;
  if (u) u.hidden = false;
  if (st) st.hidden = true;
}

function messagesPanel() {
  const S = known.state, m = msgInfo(), saved = msgSaved(), shownMsg = drafts.messages || saved, edited = !!drafts.messages;
  const rights = m.chat_ok === false ? html`<div class="warn"><p>Remote Admin user <b>${m.user}</b> has rights <b>${m.rights || '?'}</b> in admin.cfg. Chat needs <b>FF</b>.</p><p><button type="button" class="btn sm" data-do="allowChat">Allow chat</button> <span class="note">Sets the rights to FF (a backup is made first).${S.running ? ' Restart the server afterwards.' : ''}</span></p></div>` : null;
  let status;
  if (saved.enabled) {
    const n = msgLines(saved.text).length;
    const when = S.running ? (Number(m.next) > 0 ? ', next at about ' + hhmm(Number(m.next)) : '') : ', waiting for the server to run';
    status = html`<span class="on-text">On: ${n} message${n === 1 ? '' : 's'} every ${saved.interval} min${when}.</span>`;
  } else status = 'Off.';
  const warn = msgWarning(shownMsg.text);
  const left = [
    html`<h3>Repeated messages</h3><label class="field" for="msg-text">One message per line, at most 10 lines of 59 characters (the game cuts longer lines).</label>`,
    html`<textarea id="msg-text" class="wide" rows="6" data-input="msgField" data-f="text" data-keep-scroll>${shownMsg.text}</textarea>`,
    html`<p class="warn" id="msg-warn"${attr(!warn, 'hidden')}>${warn}</p>`,
    html`<div class="row"><label for="msg-interval">Every</label><input type="number" id="msg-interval" min="1" max="120" step="1" value="${shownMsg.interval}" data-input="msgField" data-f="interval"><span>minutes</span>`,
    html`<button type="button" class="switch" role="switch" id="msg-on" aria-checked="${!!shownMsg.enabled}" data-do="msgSwitch"><span class="knob"></span><span>Send</span></button></div>`,
    html`<div class="row gap-lg"><button type="button" class="btn primary" id="msg-save" data-do="msgSave"${attr(!edited, 'disabled')}>Save</button>`,
    html`<button type="button" class="link" id="msg-undo" data-do="msgUndo"${attr(!edited, 'hidden')}>Undo changes</button>`,
    html`<span id="msg-status"${attr(edited, 'hidden')}>${status}</span></div>`,
    html`<p class="note">Messages keep running while this page is closed, as long as Tolvane runs.</p>`,
  ];
  const chat = Array.isArray(S.chat) ? S.chat : [];
  // Chat lines repeat: a line's key is its text and how often it came before.
  const seen = new Map();
  const chatRows = keyed('chat-list', chat, {
    key: l => { const k = String(l); const n = (seen.get(k) || 0) + 1; seen.set(k, n); return n + ':' + k; },
    row: l => html`<li>${l}</li>`,
  });
  const right = [
    html`<h3>Send a message now</h3><div class="row"><label class="sr" for="say-text">Message</label>`,
    html`<input type="text" id="say-text" class="grow" maxlength="59" placeholder="For example: New map in 2 minutes" data-input="sayField" value="${drafts.say}"${attr(!S.running, 'disabled')} autocomplete="off">`,
    html`<button type="button" class="btn" data-do="say"${attr(!S.running, 'disabled')}>Send</button></div>`,
    S.running ? null : html`<p class="note">The server is off.</p>`,
    html`<h3 class="gap-xl">Server chat</h3>`,
    chat.length ? html`<ul class="list scroll chat" id="chat-list" data-keep-scroll data-stick-end>${chatRows}</ul>` : html`<p>No chat loaded yet.</p>`,
    html`<p class="note">Updated with every refresh.</p>`,
  ];
  return panel('p-messages', 'Messages', 'Text that players see at the bottom left of the screen.', html`${rights}<div class="cols"><div>${left}</div><div>${right}</div></div>`, 'full');
}

export function parts() { return [messagesPanel()]; }
export function load() {}

export const DO = {
  async allowChat() {
    const user = msgInfo().user || '';
    if (!(await confirmBox('Allow chat?', 'The rights of ' + user + ' in admin.cfg are set to FF, so Remote Admin can send and read chat. A backup of admin.cfg is made first.' +
      (known.state.running ? ' Restart the server afterwards.' : ''), 'Allow chat'))) return;
    try { const r = await api('/api/chatrights', {}); toast(r.message || 'Chat allowed'); pollRedraw(); } catch (e) { toast(e.message); }
  },
  msgSwitch() { if (!drafts.messages) drafts.messages = msgSaved(); drafts.messages.enabled = !drafts.messages.enabled; render(); },
  msgUndo() { drafts.messages = null; render(); },
  async msgSave() {
    const d = drafts.messages;
    if (!d) return;
    const messages = msgLines(d.text), interval = Number(d.interval);
    try { await api('/api/messages', { messages, interval, enabled: d.enabled }); } catch (e) { toast(e.message); return; }
    if (drafts.messages === d) drafts.messages = null;
    // What was saved shows at once, as the program keeps it, until the next state says more.
    known.state = Object.assign({}, known.state, { msg: Object.assign({}, msgInfo(), { messages, interval, enabled: d.enabled && messages.length > 0 }) });
    toast(d.enabled && messages.length ? 'Saved. The messages are sent every ' + interval + ' minutes.' : 'Saved.');
    render();
    pollRedraw();
  },
  async say() {
    const text = drafts.say.trim();
    if (!text) return;
    try { await api('/api/action', { action: 'chat', args: { text } }); } catch (e) { toast(e.message); return; }
    drafts.say = '';
    if ($('say-text')) $('say-text').value = '';
    toast('Message queued.');
    poll();
  },
};
export const INPUT = {
  msgField(el) {
    if (!drafts.messages) drafts.messages = msgSaved();
    drafts.messages[el.dataset.f] = el.value;
    showEdited('msg');
    if (el.dataset.f === 'text') { const w = $('msg-warn'), t = msgWarning(el.value); if (w) { w.textContent = t; w.hidden = !t; } }
  },
  sayField(el) { drafts.say = el.value; },
};
export const ENTER = { 'say-text': () => DO.say() };
