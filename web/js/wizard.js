// The first-run setup: three steps, then the save and the way back to the page.
// Reads and writes drafts.wizard; reads known.state (authed, and local: whether this browser is on
// the PC itself) and known.os.
import { known, drafts, isLinux } from './store.js';
import { html, attr, TOPO } from './html.js';
import { $, toast, draw } from './ui.js';
import { api, poll, stopPolling } from './api.js';

// A centred card with a title and a text: the screens besides the app and the wizard.
// The program names a loopback address when it learns none of the home network's.
export function homeAddressKnown(ip) { return !!ip && !/^(127\.|0\.0\.0\.0$|::1?$)/.test(String(ip)); }

export function messageCard(title, text, narrow) {
  return ['screen', html`<div class="center" id="screen"><section class="card${narrow ? ' narrow' : ''}" aria-labelledby="card-title">${TOPO}<div class="lift"><h1 id="card-title">${title}</h1><p>${text}</p></div></section></div>`];
}
export function showCard(mode, title, text, narrow) { draw(mode, [messageCard(title, text, narrow)]); }

export function pagePort() { return Number(location.port || (location.protocol === 'https:' ? 443 : 80)); }

export async function startWizard() {
  drafts.wizard = { step: 1, scanning: true, cands: [], dir: '', info: null, running: false, err: '', ratMode: 'create', user: '',
    ratPort: 40000, newUser: 'admin', pass1: '', pass2: '', ratHost: '', lan: false, webPort: 8787, autostart: false,
    lanIP: '', saving: false, checking: false, dirTyped: false, bad: null };
  const w = drafts.wizard;
  known.mode = 'setup';
  drawWizard();
  try {
    const r = await api('/api/setup/scan');
    if (typeof r.os === 'string' && r.os) known.os = r.os;
    w.cands = Array.isArray(r.candidates) ? r.candidates.filter(c => typeof c === 'string') : [];
    // A folder the user typed while the search ran is theirs: the search's answer does not replace it.
    if (!w.dirTyped) w.dir = r.jo_dir || w.cands[0] || '';
    w.lanIP = r.lan_ip || '';
    w.ratHost = r.rat_host || r.lan_ip || '';
    w.lan = !!r.lan_access;
    w.webPort = r.web_port || 8787;
    // Off unless it is on already (set before, or by the Windows installer): the box shows what is set.
    w.autostart = r.autostart === true;
  } catch (e) {
    if (e.status === 403 && drafts.wizard === w) {
      // Only the browser that opened the address the program printed may run the setup: the
      // refusal says so in place of the wizard.
      known.setupRefused = e.message;
      drafts.wizard = null;
      known.mode = 'blocked';
      showCard('blocked', 'Setup needed', known.setupRefused);
      return;
    }
    w.err = e.message;
  }
  w.scanning = false;
  if (drafts.wizard === w) drawWizard();
}

// Where a refusal of the save belongs: the field it is about (by the data-f name of that field)
// and so its step, or a step alone. The texts are the program's; a refusal found here is shown
// beside its field on that field's step instead of on step 3.
const FIELD_STEP = { dir: 1, ratPort: 2, newUser: 2, pass1: 2, user: 2, ratHost: 2, webPort: 3 };
const REFUSALS = [
  [/^(Enter the .*path of the folder|JointOps\.exe or game\.cfg was not found|That folder does not exist)/, () => 'dir'],
  [/^(the )?Remote Admin address must be/i, () => 'ratHost'],
  [/^choose a port between/i, () => 'ratPort'],
  [/^user name:/i, () => 'newUser'],
  [/^(password:|The password cannot)/i, () => 'pass1'],
  [/^Choose the Remote Admin user\./, W => (W.ratMode === 'create' ? 'newUser' : 'user')],
  [/^Choose a Remote Admin user from admin\.cfg/, () => 'user'],
  [/^(Close Joint Operations first|Remote Admin is still off)/, () => 2],
  [/^Web page port/, () => 'webPort'],
];
function refusalPlace(W, text) {
  for (const [re, at] of REFUSALS) {
    if (!re.test(text)) continue;
    const p = at(W);
    return typeof p === 'number' ? { step: p, field: null } : { step: FIELD_STEP[p], field: p };
  }
  return null;
}

// The marked field (W.bad): its attributes, and its message right after it. A field that is not
// drawn leaves the message to the step's error line.
let badPlaced = false;
function badAttrs(W, field) {
  return W.bad && W.bad.field === field ? html` aria-invalid="true" aria-describedby="w-bad"` : null;
}
function badNote(W, field) {
  if (!W.bad || W.bad.field !== field) return null;
  badPlaced = true;
  return html`<p class="err" id="w-bad" role="alert">${W.bad.text}</p>`;
}
// The user changed the marked field: the mark goes, without a redraw under the typing.
function clearBad(W, el) {
  W.bad = null;
  if (el) { el.removeAttribute('aria-invalid'); el.removeAttribute('aria-describedby'); }
  const n = $('w-bad');
  if (n) n.remove();
}

function wizCard(W, title, intro, fields, buttons) {
  const err = W.err || (W.bad && !badPlaced ? W.bad.text : '');
  return ['screen', html`<div class="center" id="screen"><section class="card" aria-labelledby="card-title">${TOPO}<div class="lift">${[
    html`<p class="step">Step ${W.step} of 3</p><h1 id="card-title">${title}</h1><p>${intro}</p>${fields}`,
    html`<p class="err" id="w-err" role="alert">${err}</p><div class="row end">${buttons}</div>`]}</div></section></div>`];
}

function drawWizard() {
  const W = drafts.wizard;
  if (!W) return;
  badPlaced = false;
  const back = html`<button type="button" class="btn" data-do="wBack">Back</button>`;
  let card;
  if (W.step === 1) {
    let found;
    if (W.scanning) found = html`<p class="note">Searching your drives for JointOps.exe…</p>`;
    else if (!W.cands.length) found = W.dir ? null : html`<p class="note">No game folder was found automatically. Type the folder below.</p>`;
    else {
      found = html`<fieldset class="plain"><legend class="sr">Folders found</legend>${W.cands.map((c, i) =>
        html`<label class="choice"><input type="radio" name="w-cand" id="w-cand-${i}" data-change="wCand" value="${c}"${attr(c === W.dir, 'checked')}><span>${c}</span></label>`)}</fieldset>`;
    }
    const f = [found, html`<label class="field" for="w-dir">Game folder</label><input type="text" class="wide" id="w-dir" data-input="w" data-f="dir" value="${W.dir}" placeholder="${isLinux() ? '/home/you/jo' : 'C:\\Games\\Joint Operations'}" autocomplete="off" spellcheck="false"${badAttrs(W, 'dir')}>`, badNote(W, 'dir')];
    const S = known.state;
    const cancel = S && S.authed ? html`<button type="button" class="btn" data-do="wCancel">Cancel</button>` : null;
    card = wizCard(W, 'Find your game folder', 'Choose the folder that contains JointOps.exe, the game you host with.', f,
      html`${cancel}<button type="button" class="btn primary" data-do="wCheck"${attr(W.scanning || W.checking, 'disabled')}>Check folder</button>`);
  } else if (W.step === 2) {
    const info = W.info || {};
    const users = Array.isArray(info.users) ? info.users : [];
    const setUp = Number(info.port) > 0 && users.length > 0;
    const f = [];
    if (setUp) {
      f.push(html`<label class="choice"><input type="radio" name="w-mode" id="w-mode-existing" value="existing" data-change="wMode"${attr(W.ratMode === 'existing', 'checked')}><span>Use the Remote Admin user that is already set up</span></label>`);
      if (W.ratMode === 'existing') {
        f.push(html`<div class="row indent"><span>Port ${info.port}. User:</span><label class="sr" for="w-user">Remote Admin user</label><select id="w-user" data-input="w" data-f="user"${badAttrs(W, 'user')}>${users.map(u => html`<option${attr(u === W.user, 'selected')}>${u}</option>`)}</select></div>`, badNote(W, 'user'));
      }
    }
    f.push(html`<label class="choice"><input type="radio" name="w-mode" id="w-mode-create" value="create" data-change="wMode"${attr(W.ratMode === 'create', 'checked')}><span>${setUp ? 'Create or reset a Remote Admin user' : 'Turn on Remote Admin'}<br><span class="note">Writes the admin port to game.cfg and the user to admin.cfg. A backup is made first.</span></span></label>`);
    if (W.ratMode === 'create') {
      const inp = (id, label, type, field, extra) => html`<label class="field" for="${id}">${label}</label><input type="${type}" id="${id}" class="wide" data-input="w" data-f="${field}" value="${W[field]}"${extra}${badAttrs(W, field)}>${badNote(W, field)}`;
      f.push(inp('w-port', 'Admin port', 'number', 'ratPort', html` min="1" max="65535"`), inp('w-newuser', 'User name', 'text', 'newUser', html` autocomplete="off"`),
        inp('w-pass1', 'Password', 'password', 'pass1', html` autocomplete="new-password"`), inp('w-pass2', 'Repeat password', 'password', 'pass2', html` autocomplete="new-password"`));
      if (W.running) f.push(html`<p class="warn">Joint Operations is running. Close the game before you continue, because it overwrites game.cfg when it exits.</p>`);
    }
    const blocked = info.ip_allowed === false;
    const hostBad = !!(W.bad && W.bad.field === 'ratHost');
    f.push(html`<details${attr(blocked || hostBad, 'open')}><summary>Advanced: address</summary><label class="field" for="w-host">Address of this PC for Remote Admin</label>`,
      html`<input type="text" class="wide" id="w-host" data-input="w" data-f="ratHost" value="${W.ratHost}" autocomplete="off" spellcheck="false"${badAttrs(W, 'ratHost')}>`,
      badNote(W, 'ratHost'),
      blocked ? html`<p class="warn">admin.cfg only allows Remote Admin from ${(Array.isArray(info.restrict) ? info.restrict : []).join(', ')}. ${W.ratMode === 'create' ? 'This address will be added for you.' : 'Add this address to admin.cfg, or create a user in this step to add it.'}</p>` : null,
      html`</details>`);
    card = wizCard(W, 'Remote Admin', 'Tolvane controls your server through Remote Admin (RAT), the admin tool that comes with the game. You log in to this page with its password.',
      f, html`${back}<button type="button" class="btn primary" data-do="wNext">Next</button>`);
  } else {
    const port = W.webPort;
    const lanKnown = homeAddressKnown(W.lanIP);
    const lanNote = (lanKnown ? 'Open it on other devices at http://' + W.lanIP + ':' + port + '. ' : 'No home-network address was found for this PC. ') +
      (isLinux() ? 'If a firewall is active, allow port ' + port + ' for your home network only.' : 'Windows may ask to allow it through the firewall: allow it for private networks only.');
    const f = [
      html`<label class="choice"><input type="radio" name="w-lan" id="w-lan-off" data-change="wLan" value="0"${attr(!W.lan, 'checked')}><span>Only this PC<br><span class="note">Safest.</span></span></label>`,
      html`<label class="choice"><input type="radio" name="w-lan" id="w-lan-on" data-change="wLan" value="1"${attr(W.lan, 'checked')}><span>This PC and my home network<br><span class="note">${lanNote}</span></span></label>`,
      html`<label class="field" for="w-webport">Page port</label><input type="number" id="w-webport" min="1024" max="65535" data-input="w" data-f="webPort" value="${port}"${badAttrs(W, 'webPort')}>`, badNote(W, 'webPort'),
      html`<label class="check"><input type="checkbox" id="w-auto" data-change="wAuto"${attr(W.autostart, 'checked')}> ${isLinux() ? 'Start Tolvane when the computer starts' : 'Start Tolvane when I log in to Windows'}</label>`,
    ];
    card = wizCard(W, 'Who can open this page', 'You can always open it on this PC. You can also allow other devices in your home network, like your phone.',
      f, html`${back}<button type="button" class="btn primary" data-do="wSave"${attr(W.saving, 'disabled')}>Finish setup</button>`);
  }
  draw('setup-' + W.step, [card]);
}

async function wizardCheck() {
  const w = drafts.wizard;
  w.checking = true;
  w.err = '';
  w.bad = null;
  drawWizard();
  try {
    const r = await api('/api/setup/check', { dir: w.dir });
    w.dir = typeof r.dir === 'string' ? r.dir : w.dir;
    w.info = r.info && typeof r.info === 'object' ? r.info : {};
    w.running = !!r.running;
    const users = Array.isArray(w.info.users) ? w.info.users : [];
    if (Number(w.info.port) > 0 && users.length) { w.ratMode = 'existing'; w.user = users[0]; w.ratPort = Number(w.info.port); }
    else w.ratMode = 'create';
    if (!w.ratHost) w.ratHost = w.info.lan_ip || '';
    w.step = 2;
  } catch (e) {
    w.err = e.message;
  }
  w.checking = false;
  if (drafts.wizard === w) drawWizard();
}

function wizardNext() {
  const W = drafts.wizard;
  W.bad = null;
  if (W.ratMode === 'create') {
    if (W.pass1.length < 6) W.err = 'Choose a password of at least 6 characters.';
    else if (/\s/.test(W.pass1)) W.err = 'The password cannot contain spaces.';
    else if (W.pass1 !== W.pass2) W.err = 'The two passwords are not the same.';
    else W.err = '';
    if (W.err) { drawWizard(); return; }
  }
  W.err = '';
  W.step = 3;
  drawWizard();
}

async function wizardSave() {
  const w = drafts.wizard;
  const body = { dir: w.dir, rat_host: String(w.ratHost).trim(), rat_user: w.ratMode === 'existing' ? w.user : String(w.newUser).trim(),
    lan_access: w.lan, web_port: Number(w.webPort), autostart: w.autostart };
  if (w.ratMode === 'create') body.enable = { port: Number(w.ratPort), user: String(w.newUser).trim(), pass: w.pass1 };
  // A browser that reached the page over the home network cannot reach it once that is off.
  const away = !body.lan_access && !!known.state && known.state.local === false;
  w.saving = true;
  w.err = '';
  w.bad = null;
  drawWizard();
  let r;
  try {
    r = await api('/api/setup/save', body);
  } catch (e) {
    w.saving = false;
    // A refusal about a field of an earlier step goes back there and marks the field.
    const place = e.status ? refusalPlace(w, e.message) : null;
    if (place && place.field) w.bad = { field: place.field, text: e.message };
    else w.err = e.message;
    if (place) w.step = place.step;
    if (drafts.wizard !== w) return;
    drawWizard();
    const marked = place && place.field && document.querySelector('[aria-invalid="true"]');
    if (marked) marked.focus();
    return;
  }
  drafts.wizard = null;
  known.state = null;
  known.stateKey = '';
  known.mode = 'saving';
  stopPolling();
  const port = Number(r.web_port);
  if (away) {
    // Nothing more to wait for here: the page now answers only on the PC itself.
    showCard('saving', 'Setup saved', 'Home-network access is off now, so this device can no longer open this page. ' +
      'Open it on the PC itself, at http://localhost:' + (port > 0 ? port : body.web_port) + '.', true);
    return;
  }
  showCard('saving', 'Setup saved', 'One moment…', true);
  if (r.restart && port > 0 && port !== pagePort()) {
    // The same host name the page came from: a phone on the home network keeps its address.
    toast('Setup saved. Opening the new address…');
    const u = new URL('/', location.href);
    u.port = String(port);
    setTimeout(() => location.assign(u.href), 1500);
    return;
  }
  toast('Setup saved. Log in with your Remote Admin password.');
  setTimeout(() => { known.mode = 'boot'; poll(); }, r.restart ? 2000 : 300);
}

// wCancel is the app's (it goes back to the app's screen).
export const DO = {
  wBack() { const W = drafts.wizard; W.err = ''; W.bad = null; W.step--; drawWizard(); },
  wCheck() { wizardCheck(); },
  wNext() { wizardNext(); },
  wSave() { wizardSave(); },
};
export const CHANGE = {
  wCand(el) {
    const W = drafts.wizard, d = $('w-dir');
    W.dir = el.value;
    if (d) d.value = el.value;
    if (W.bad && W.bad.field === 'dir') clearBad(W, d);
  },
  wMode(el) { drafts.wizard.ratMode = el.value; drafts.wizard.err = ''; drafts.wizard.bad = null; drawWizard(); },
  wLan(el) { drafts.wizard.lan = el.value === '1'; drawWizard(); },
  wAuto(el) { drafts.wizard.autostart = el.checked; },
};
export const INPUT = {
  w(el) {
    const W = drafts.wizard;
    if (!W) return;
    W[el.dataset.f] = el.value;
    if (el.dataset.f === 'dir') W.dirTyped = true;
    if (W.bad && W.bad.field === el.dataset.f) clearBad(W, el);
  },
};
export const ENTER = {
  'w-dir': () => { const W = drafts.wizard; if (W && !W.scanning && !W.checking) wizardCheck(); },
};
