// The Settings tab: the program's own panel (version, addresses, autostart, setup, quit) and the
// activity log. Reads known.state (conf, heartbeat, version).
import { known, isLinux } from './store.js';
import { html, panel, safeUrl, extLink } from './html.js';
import { toast } from './ui.js';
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
  return [panel('p-tool', 'Tolvane', 'Version ' + (S.version || ''), body), activityPanel('')];
}
export function load() {}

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
};
