// The Settings tab: the program's own panel (version, addresses, autostart, setup, quit), the
// notifications to a chat service, and the activity log. Reads known.state (conf, heartbeat,
// version); the notification settings come from GET /api/notify when the tab opens.
import { known, isLinux } from './store.js';
import { html, attr, keyed, panel, safeUrl, extLink } from './html.js';
import { $, toast, render, redrawSoon } from './ui.js';
import { confirmBox } from './dialogs.js';
import { api, poll } from './api.js';
import { heartbeatNotice, activityPanel } from './tab-dashboard.js';
import { startWizard, pagePort, homeAddressKnown } from './wizard.js';

// Where people send problem reports and ideas; set when the program is built for release.
const FEEDBACK_FORUM = '';
const FEEDBACK_MAIL = '';

// The beta notice names only the ways to write that this build has; without either it only asks
// to mention the version with a report.
function feedbackNotice() {
  const S = known.state;
  const subject = encodeURIComponent('Tolvane ' + (S.version || ''));
  const forum = safeUrl(FEEDBACK_FORUM) ? extLink(FEEDBACK_FORUM, 'the forum') : null;
  const mail = /^[^\s@<>"]+@[^\s@<>"]+$/.test(FEEDBACK_MAIL) ? html`<a href="mailto:${FEEDBACK_MAIL}?subject=${subject}">e-mail</a>` : null;
  const ways = forum && mail ? html` Please tell us about problems and ideas on ${forum} or by ${mail}.`
    : forum ? html` Please tell us about problems and ideas on ${forum}.`
    : mail ? html` Please tell us about problems and ideas by ${mail}.` : null;
  return html`<p class="remind">This is a beta.${ways} ${ways ? 'Mention' : 'When you report a problem, mention'} the version (${S.version || ''}), ${isLinux() ? 'Linux' : 'Windows'}, what you did and what happened.</p>`;
}

export function parts() {
  const S = known.state, c = S.conf || {}, h = S.heartbeat || {};
  const port = c.web_port || pagePort();
  const body = [
    feedbackNotice(),
    html`<dl class="settings">`,
    html`<dt class="small">Game folder</dt><dd>${c.jo_dir}</dd>`,
    html`<dt class="small">Remote Admin</dt><dd>${c.rat_host}:${c.rat_port}, user ${c.rat_user}</dd>`,
    html`<dt class="small">NovaHQ Heartbeat</dt><dd>${h.installed ? h.installed : 'not installed'}${h.latest ? ', latest ' + h.latest : ''} <button type="button" class="link" data-do="hbCheck">Check now</button></dd>`,
    html`<dt class="small">This page</dt><dd>http://localhost:${port}${c.lan_access ? (homeAddressKnown(c.lan_ip) ? html`<br>http://${c.lan_ip}:${port} (home network)` : html`<br>No home-network address was found for this PC.`) : null}</dd></dl>`,
    heartbeatNotice(true),
    html`<div class="setting"><span id="autostart-l">${isLinux() ? 'Start when the computer starts' : 'Start with Windows'}</span>`,
    html`<button type="button" class="switch" role="switch" aria-checked="${!!c.autostart}" aria-labelledby="autostart-l" data-do="autostart"><span class="knob"></span><span>${c.autostart ? 'On' : 'Off'}</span></button></div>`,
    html`<div class="row gap-xl"><button type="button" class="btn" data-do="setupAgain">Run setup again</button><button type="button" class="btn danger" data-do="quit">Quit Tolvane</button></div>`,
    html`<p class="note">Quit stops this admin page. Your game server keeps running. ${isLinux() ? 'Start Tolvane again to use it.' : 'Open Tolvane from the Start menu to use it again.'}</p>`,
  ];
  return [panel('p-tool', 'Tolvane', 'Version ' + (S.version || ''), body), notifyPanel(), activityPanel('')];
}
export function load(chosen) { if (chosen || !notify.saved) loadNotify(); }

// Notifications. The program shows its webhook address only masked: the field starts empty with
// the masked address as its placeholder, and a typed address replaces the saved one at Save.
const NOTIFY_EVENTS = [
  ['game_ended', 'The game ended without a stop from Tolvane'],
  ['game_started', 'The game started'],
  ['kick_ban', 'A player was kicked or banned (by an admin or the word filter)'],
  ['vote_passed', 'A map vote passed'],
  ['chat_trigger', 'A player wrote the trigger word in chat'],
];
const notify = {
  saved: null,    // GET /api/notify: { address (masked), events, trigger }, or { error }
  draft: null,    // { address, events, trigger } once edited
  outcome: '',    // what the last "Send a test" gave
  loading: false,
};
async function loadNotify() {
  if (notify.loading) return;
  notify.loading = true;
  try {
    const r = await api('/api/notify');
    notify.saved = { address: String(r.address || ''), events: Array.isArray(r.events) ? r.events.map(String) : [], trigger: String(r.trigger || '') };
  } catch (e) {
    notify.saved = { error: e.message };
  }
  notify.loading = false;
  redrawSoon();
}
function notifyEdit() {
  const s = notify.saved || {};
  if (!notify.draft) notify.draft = { address: '', events: (s.events || []).slice(), trigger: s.trigger || '' };
  return notify.draft;
}
function notifyEdited() {
  const save = $('notify-save');
  if (save) save.disabled = false;
}

function notifyPanel() {
  const s = notify.saved;
  const hint = 'Sends a short message to your chat service (its incoming webhook) when something happens on the server, also while this page is closed.';
  if (!s) return panel('p-notify', 'Notifications', hint, html`<p>Reading the notification settings…</p>`);
  if (s.error) return panel('p-notify', 'Notifications', hint, html`<p class="warn">${s.error}</p>`);
  const d = notify.draft || { address: '', events: s.events, trigger: s.trigger };
  const rows = keyed('notify-events', NOTIFY_EVENTS, {
    key: ([name]) => name,
    row: ([name, label]) => html`<li><label class="check"><input type="checkbox" data-change="notifyEvent" data-ev="${name}"${attr(d.events.includes(name), 'checked')}> ${label}</label></li>`,
  });
  return panel('p-notify', 'Notifications', hint, [
    html`<label class="field" for="notify-address">Webhook address</label>`,
    html`<div class="row"><input type="text" id="notify-address" class="wide" inputmode="url" autocomplete="off" spellcheck="false" placeholder="${s.address || 'https://…'}" data-input="notifyAddress" value="${d.address}">`,
    s.address ? html`<button type="button" class="link" data-do="notifyRemove">Remove</button>` : null,
    html`</div><p class="note">${s.address ? 'Type a new address to replace the saved one.' : 'No address is saved: no notifications are sent.'} It must start with https://.</p>`,
    html`<fieldset class="plain"><legend class="field">Send a message when</legend><ul class="checks" id="notify-events">${rows}</ul></fieldset>`,
    html`<label class="field" for="notify-trigger">Trigger word</label><div class="row"><input type="text" id="notify-trigger" maxlength="40" data-input="notifyTrigger" value="${d.trigger}"><span>for example !admin, at most one message per player a minute</span></div>`,
    html`<div class="row gap-lg"><button type="button" class="btn primary" id="notify-save" data-do="notifySave"${attr(!notify.draft, 'disabled')}>Save</button>`,
    html`<button type="button" class="btn" id="notify-test" data-do="notifyTest"${attr(!s.address, 'disabled')}>Send a test</button>`,
    html`<span id="notify-outcome" role="status">${notify.outcome}</span></div>`,
  ]);
}

function showOutcome(text) {
  notify.outcome = text;
  const el = $('notify-outcome');
  if (el) el.textContent = text;
}

async function saveNotify(body, done) {
  try {
    const r = await api('/api/notify', body);
    notify.saved = { address: String(r.address || ''), events: Array.isArray(r.events) ? r.events.map(String) : [], trigger: String(r.trigger || '') };
  } catch (e) { toast(e.message); return false; }
  notify.draft = null;
  render();
  toast(done);
  return true;
}

export const DO = {
  async autostart() {
    const S = known.state;
    const on = !(S.conf && S.conf.autostart);
    try {
      await api('/api/autostart', { on });
      toast(on ? (isLinux() ? 'Starts with the computer' : 'Starts with Windows') : (isLinux() ? 'Does not start with the computer' : 'Does not start with Windows'));
      poll();
    } catch (e) { toast(e.message); }
  },
  async hbCheck() {
    try { await api('/api/heartbeat/check', {}); toast('Checking GitHub for a new NovaHQ Heartbeat…'); } catch (e) { toast(e.message); }
  },
  setupAgain() { startWizard(); },
  async notifySave() {
    const d = notify.draft;
    if (!d) return;
    const body = { events: d.events, trigger: d.trigger };
    if (d.address.trim()) body.address = d.address.trim();
    await saveNotify(body, 'Notification settings saved');
  },
  async notifyRemove() {
    const s = notify.saved;
    if (!s || !s.address) return;
    if (!(await confirmBox('Remove the webhook address?', 'No notifications are sent until you save a new one.', 'Remove'))) return;
    await saveNotify({ address: '', events: s.events, trigger: s.trigger }, 'Webhook address removed');
  },
  async notifyTest() {
    const btn = $('notify-test');
    if (btn) btn.disabled = true;
    showOutcome('Sending a test message…');
    try {
      await api('/api/notify/test', {});
      showOutcome('The test message was sent.');
    } catch (e) {
      showOutcome('The test message was not sent: ' + e.message);
    }
    if ($('notify-test')) $('notify-test').disabled = false;
  },
};
export const CHANGE = {
  notifyEvent(el) {
    const d = notifyEdit(), name = el.dataset.ev;
    d.events = d.events.filter(e => e !== name);
    if (el.checked) d.events.push(name);
    notifyEdited();
  },
};
export const INPUT = {
  notifyAddress(el) { notifyEdit().address = el.value; notifyEdited(); },
  notifyTrigger(el) { notifyEdit().trigger = el.value; notifyEdited(); },
};
