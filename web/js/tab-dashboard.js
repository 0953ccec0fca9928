// The Dashboard tab: the status placard, players, the server's map rotation, live settings, the
// server panel and the activity log. Reads known.state, known.maps, known.playerActions and
// drafts.mapFilter, shuffle, settings.
import { known, drafts, gs, missions, players } from './store.js';
import { html, attr, keyed, liveText, panel, TOPO, mapName, hhmm, clock, safeUrl, extLink } from './html.js';
import { $, render, redrawSoon } from './ui.js';
import { act } from './api.js';
import { askText } from './dialogs.js';
import { loadMaps, savedLines } from './tab-rotation.js';
import { historyParts, loadHistory, DO as CHART_DO } from './charts.js';

const NICE = {
  FriendlyFire: 'Friendly fire', FriendlyTags: 'Teammate name tags', Tracers: 'Tracers', FatBullets: 'Fat bullets',
  OneShotKill: 'One shot, one kill', TeamTriggerClaymore: 'Claymores trigger on teammates',
  MaxFriendlyKills: 'Team kills before kick', ArmoryTimer: 'Armory timer (sec)', StartDelay: 'Start delay (sec)',
  DoMaxPingCheck: 'Check max ping', MaxPing: 'Max ping (ms)', DoMinPingCheck: 'Check min ping', MinPing: 'Min ping (ms)',
  KillLimit: 'Kill limit', KOTHLimit: 'KOTH limit', AutoBalanceOnRecycle: 'Balance teams on new map', PuntVote: 'Kick voting',
  VotePercent: 'Vote percentage', VoteNumPlayersReq: 'Players needed to vote', ChangeTeam: 'Allow team change',
  ChangeTeamInterval: 'Team change interval (sec)', ChangeTeamPenalty: 'Team change penalty (sec)', ChangeTeamDelay: 'Team change delay (sec)',
};
const MAIN = ['FriendlyFire', 'MaxFriendlyKills', 'ArmoryTimer', 'StartDelay', 'Tracers', 'FriendlyTags', 'OneShotKill', 'FatBullets', 'TeamTriggerClaymore'];
// The actions on a player's row, as the server lists them ({name, button, effect, menu}, "{name}"
// standing for the player); this list only stands in until the first state answer came.
const PLAYER_ACTS_AT_START = [
  { name: 'punt', button: 'Kick', effect: '{name} is removed from the server.', menu: false },
  { name: 'ban', button: 'Ban', effect: '{name} is removed from the server and cannot come back.', menu: false },
  { name: 'swapteam', button: 'Switch team', effect: '{name} moves to the other team.', menu: true },
  { name: 'kill', button: 'Kill', effect: '{name} dies and respawns as usual.', menu: true },
  { name: 'zeroscore', button: 'Zero score', effect: 'The kills and deaths of {name} on this map are set to 0.', menu: true },
];
function playerActs() { return known.playerActions || PLAYER_ACTS_AT_START; }
export const HEARTBEAT_HOME = 'https://github.com/Novahq-net';

function job() {
  const j = (known.state && known.state.job) || {};
  return { current: j.current || '', progress: j.progress || null, queued: Array.isArray(j.queued) ? j.queued : [], fill: j.fill && typeof j.fill === 'object' ? j.fill : null };
}
// The fill job's label in the job record.
const FILL = 'Fill rotation';

// The saved rotation list against the server's rotation. "rest" counts what the fill would
// send: lines without blanks, each map once, that the server does not have yet.
export function rotInfo() {
  const lines = savedLines().map(l => l.trim()).filter(l => l && !l.startsWith('#'));
  const first = lines[0] || '';
  const known_ = missions();
  const have = new Set(known_.map(m => String(m.file || '').toLowerCase()));
  if (!known_.length && first) have.add(first.toLowerCase());  // before hosting: the first map is the one hosted
  const fill = new Set();
  for (const l of lines) {
    const k = l.toLowerCase();
    if (/\s/.test(l) || have.has(k)) continue;
    fill.add(k);
  }
  return { first, rest: fill.size, pending: fill };
}

// The maps of the last fill that the server did not add, with its reason, as far as they are
// still counted in "rest" (a map added since, or taken off the list, is no longer named).
function fillMisses(ri) {
  const f = job().fill;
  const missed = f && Array.isArray(f.missed) ? f.missed : [];
  return missed.filter(m => m && typeof m.map === 'string' && ri.pending.has(m.map.toLowerCase()));
}

// Where the fill stands, beside its button: "Adding maps: n of m" while it runs.
function fillStatus() {
  const j = job();
  if (j.current === FILL) {
    const p = j.progress, total = p ? Number(p.total) || 0 : 0;
    return total > 0 ? `Adding maps: ${Math.min(Number(p.done) || 0, total)} of ${total}` : 'Fill rotation is starting…';
  }
  return j.queued.includes(FILL) ? 'Fill rotation is waiting for the job before it.' : '';
}

function shuffleChoice() {
  if (drafts.shuffle !== null) return drafts.shuffle;
  return !!(known.state.conf && known.state.conf.shuffle);
}

function startText(ri) {
  return 'Joint Operations starts in server mode. Then:\n\n' +
    '1. In the game window, log in with your NovaHQ or NovaWorld account.\n' +
    '2. Host a co-op game with only ONE map: ' + (ri.first ? mapName(ri.first) + ' (the first map of your rotation list).' : 'any map.') + '\n' +
    '3. Come back here and click Fill rotation' + (ri.rest > 0 ? ' to add the other ' + ri.rest + ' maps.' : '. Add maps on the Rotation list tab first.');
}

export function parts() {
  const ri = rotInfo();
  return [placard(ri), playersPanel(), mapsPanel(), livePanel(), serverPanel(ri), ...historyParts(), activityPanel('full')];
}

function placard(ri) {
  const S = known.state;
  const b = (what, label, cls) => html`<button type="button" class="btn${cls ? ' ' + cls : ''}" data-do="${what}">${label}</button>`;
  let body;
  if (!S.running) {
    body = html`<p class="small">Joint Operations is not running</p><h1 class="title">Server is off</h1><div class="row">${b('start', 'Start server', 'primary')}</div>`;
  } else if (S.hosted === -1) {
    body = [html`<p class="small">Joint Operations is running</p><h1 class="title">Not hosted yet</h1>`,
      html`<p>In the game window, log in with your NovaHQ or NovaWorld account and host a co-op game with only one map${ri.first ? html`: <b>${mapName(ri.first)}</b>` : null}. This page notices it by itself within 15 seconds.</p>`,
      html`<div class="row">${b('refresh', 'Check now', 'primary')}${b('stop', 'Stop server', 'danger')}</div>`];
  } else {
    const cur = missions().find(m => m.current);
    const title = cur ? cur.name : (gs().updated ? 'Unknown map' : 'Getting status…');
    const j = job();
    body = [html`<p class="small">Now playing</p><h1 class="title">${title}</h1>`,
      html`<div class="figures"><div class="fig"><b>${players().length}</b><span>players</span></div>`,
      html`<div class="fig"><b>${missions().length}</b><span>maps in rotation</span></div>`,
      html`<div class="fig"><b>${gs().gamestate || '–'}</b><span>state</span></div></div>`,
      html`<div class="row">${b('cycle', 'Next map', 'primary')}${b('refresh', 'Refresh')}${gs().updated ? html`<span class="small">Updated ${hhmm(gs().updated)}</span>` : null}</div>`,
      !j.current && !j.queued.length && missions().length <= 1 && ri.rest > 0
        ? html`<div class="remind"><p>Your server has ${missions().length ? 'only 1 map in its rotation' : 'no maps in its rotation yet'}. Hosted already? Add the other ${ri.rest} maps from your rotation list.</p>${b('fill', 'Fill rotation', 'primary')}</div>`
        : null];
  }
  const j = job();
  const work = [];
  if (j.current) {
    const p = j.progress;
    const hasP = p && Number(p.total) > 0;
    work.push(html`<p>Working: ${j.current}${hasP ? ` (${Number(p.done) || 0} of ${Number(p.total)})` : ''}</p>`);
    if (hasP) {
      const pct = Math.max(0, Math.min(100, Math.round(100 * (Number(p.done) || 0) / Number(p.total))));
      work.push(html`<div class="bar-track" role="progressbar" aria-label="${j.current}" aria-valuemin="0" aria-valuemax="100" aria-valuenow="${pct}"><div class="bar-fill" id="job-bar" data-width="${pct}"></div></div>`);
    }
  }
  if (j.queued.length) work.push(html`<p>Waiting: ${j.queued.join(', ')}</p>`);
  return ['p-status', html`<section class="panel placard full" id="p-status" aria-label="Server status">${TOPO}<div class="lift">${body}${work.length ? html`<div class="work" id="work">${work}</div>` : null}</div></section>`];
}

// A player's row, keyed by the player's number; a redraw patches the name and the figures.
function playerRow(p) {
  const acts = playerActs();
  const name = String(p.name == null ? '' : p.name), i = Number(p.index);
  return html`<li><div class="who"><span class="idx">${i}</span> <b>${name}</b><br><span class="small">${figuresOf(p)}</span></div><div class="acts player">${[
    html`<button type="button" class="btn sm" data-do="warn" data-i="${i}" data-name="${name}">Warn</button>`,
    html`<label class="sr" for="more-${i}">More for ${name}</label><select class="sm" id="more-${i}" data-change="more" data-i="${i}" data-name="${name}">`,
    html`<option value="">More</option>${acts.filter(a => a.menu).map(a => html`<option value="${a.name}">${a.button}</option>`)}</select>`,
    acts.filter(a => !a.menu).map(a => html`<button type="button" class="btn sm${a.name === 'ban' ? ' danger' : ''}" data-do="player" data-what="${a.name}" data-i="${i}" data-name="${name}">${a.button}</button>`),
  ]}</div></li>`;
}
function figuresOf(p) { return `${Number(p.kills) || 0} kills, ${Number(p.deaths) || 0} deaths, ${Number(p.ping) || 0} ms, team ${Number(p.team) || 0}`; }
// Text goes in as text. A name with a line end or NUL, which the parser would change, is drawn
// anew instead.
function patchPlayerRow(li, now, before) {
  if (now.name !== before.name) {
    if (/[\r\0]/.test(now.name)) return false;
    li.querySelector('.who b').textContent = now.name;
    li.querySelector('label.sr').textContent = 'More for ' + now.name;
    for (const el of li.querySelectorAll('[data-name]')) el.dataset.name = now.name;
  }
  if (now.figures !== before.figures) li.querySelector('.who .small').textContent = now.figures;
  return true;
}

function playersPanel() {
  const S = known.state, list = players();
  let body;
  if (!S.running) body = html`<p>The server is off.</p>`;
  else if (!list.length) body = html`<p>Nobody is online.</p>`;
  else {
    const rows = keyed('player-list', list, {
      key: p => Number(p.index), row: playerRow, patch: patchPlayerRow,
      data: p => ({ name: String(p.name == null ? '' : p.name), figures: figuresOf(p) }),
    });
    body = html`<ul class="list scroll${list.length > 40 ? ' long' : ''}" id="player-list" data-keep-scroll>${rows}</ul>`;
  }
  const raw = S.running && gs().players_raw
    ? html`<details><summary>Raw Remote Admin output</summary><pre id="players-raw">${liveText('players-raw', gs().players_raw)}</pre></details>` : null;
  return panel('p-players', 'Players', 'Warn, kick or ban. More: switch team, kill, zero score.', [body, raw]);
}

// The rotation panel is the largest part; its markup is reused while its inputs stay the same.
let mapsMemo = { key: '', part: null };
function mapsPanel() {
  const key = JSON.stringify([known.state.running, drafts.mapFilter, missions()]);
  if (key !== mapsMemo.key) mapsMemo = { key, part: mapsPanelFresh() };
  return mapsMemo.part;
}
function mapsPanelFresh() {
  const list = missions();
  let body;
  if (!known.state.running) body = html`<p>The server is off.</p>`;
  else if (!list.length) body = html`<p>No rotation known yet. Refresh, or fill the rotation.</p>`;
  else {
    const f = drafts.mapFilter.trim().toLowerCase();
    const rows = f ? list.filter(m => String(m.name || '').toLowerCase().includes(f)) : list;
    const find = html`<label class="sr" for="map-find">Find a map</label><input type="search" class="wide" id="map-find" placeholder="Find a map" data-input="mapFind" value="${drafts.mapFilter}" autocomplete="off">`;
    if (!rows.length) body = html`${find}<p>No map matches "${drafts.mapFilter.trim()}".</p>`;
    else {
      // Keyed by the mission's number: when the current map moves, two rows are drawn anew.
      const items = keyed('map-list', rows, {
        key: m => Number(m.index),
        row: m => {
          const i = Number(m.index), n = m.name;
          const acts = m.current ? null : html`<div class="acts">${[
            html`<button type="button" class="btn sm" data-do="map" data-what="setnext" data-i="${i}" data-name="${n}">Next</button>`,
            html`<button type="button" class="btn sm" data-do="map" data-what="playnow" data-i="${i}" data-name="${n}">Play now</button>`,
            html`<button type="button" class="btn sm" data-do="map" data-what="remove" data-i="${i}" data-name="${n}">Remove</button>`]}</div>`;
          return html`<li${attr(m.current, 'class="current"')}><div class="who"><span class="idx">${i}</span> <span title="${m.file}">${n}</span>${m.current ? html` <b>(now)</b>` : null}</div>${acts}</li>`;
        },
      });
      body = html`${find}<ul class="list scroll gap${rows.length > 40 ? ' long' : ''}" id="map-list" data-keep-scroll>${items}</ul>`;
    }
  }
  return panel('p-maps', 'Map rotation', 'Choose what plays next, or load a map right away.', body);
}

function settingRow(key, value, kind) {
  const label = NICE[key] || key, id = 'set-' + key;
  if (kind === 'bool') {
    // A switch just clicked shows its new position at once, marked as pending, until the
    // server reports the value (or the change fails).
    const pending = key in pendingSet;
    const on = (pending ? pendingSet[key].value : String(value)) === '1';
    return html`<div class="setting"><span id="${id}-l">${label}</span><button type="button" class="switch${pending ? ' pending' : ''}" role="switch" aria-checked="${on}" aria-labelledby="${id}-l"${attr(pending, 'aria-busy="true"')} data-do="setBool" data-key="${key}" data-v="${on ? '0' : '1'}"><span class="knob"></span><span>${on ? 'On' : 'Off'}${pending ? ' (sending…)' : ''}</span></button></div>`;
  }
  // A value typed and not saved is a draft: marked "changed", with Undo, until saved or undone.
  const draft = key in drafts.settings;
  return html`<div class="setting"><label for="${id}">${label}<span class="changed"${attr(!draft, 'hidden')}> (changed)</span></label><span class="row"><input type="number" id="${id}" min="0" step="${kind === 'float' ? '0.01' : '1'}" value="${draft ? drafts.settings[key] : value}" data-input="setDraft" data-key="${key}"><button type="button" class="btn sm" data-do="setNum" data-key="${key}">Save</button><button type="button" class="link" id="${id}-undo" data-do="setUndo" data-key="${key}"${attr(!draft, 'hidden')}>Undo</button></span></div>`;
}
function liveValue(key) {
  const st = gs().settings;
  return st && typeof st === 'object' && st[key] != null ? String(st[key]) : '';
}
// Shows or hides a live setting's draft marks at once, while its field is being typed in (a
// redraw waits until the typing ends).
function markDraft(key) {
  const on = key in drafts.settings;
  for (const el of [$('set-' + key + '-undo'), $('set-' + key) && $('set-' + key).closest('.setting').querySelector('.changed')]) if (el) el.hidden = !on;
}

// Live settings last until the server stops: so do the values typed for them.
export function noteState(st) {
  if (!st.running) { drafts.settings = {}; pendingSet = {}; return; }
  const now = Date.now(), live = st.state && st.state.settings && typeof st.state.settings === 'object' ? st.state.settings : {};
  for (const key of Object.keys(pendingSet)) {
    if (String(live[key]) === pendingSet[key].value || now > pendingSet[key].until) { delete pendingSet[key]; known.stateKey = ''; }
  }
}
// Live switches clicked and not yet reported by the server: key -> { value, until }.
let pendingSet = {};
const PENDING_MS = 15000;

function livePanel() {
  const S = known.state;
  const st = gs().settings && typeof gs().settings === 'object' ? gs().settings : {};
  const kinds = (S.setkeys && typeof S.setkeys === 'object') ? S.setkeys : {};
  const reported = Object.keys(st);
  let body;
  if (!S.running) body = html`<p>The server is off.</p>`;
  else if (!reported.some(k => k in kinds)) body = html`<p>No settings loaded yet. Click Refresh.</p>`;
  else {
    const main = MAIN.filter(k => k in st).map(k => settingRow(k, st[k], kinds[k]));
    const more = reported.filter(k => !MAIN.includes(k) && k in kinds).map(k => settingRow(k, st[k], kinds[k]));
    body = [html`<div class="settings">${main}</div>`,
      more.length ? html`<details><summary>More settings</summary><div class="settings">${more}</div></details>` : null,
      html`<p class="note">Changes apply right away, until the server restarts. To keep them, also change them on the Game settings tab.${st.ServerName ? html` Server: ${st.ServerName}.` : null}</p>`];
  }
  return panel('p-live', 'Live settings', 'Change while the server runs.', body);
}

export function heartbeatNotice(long) {
  const h = known.state.heartbeat;
  if (!h || typeof h !== 'object') return null;
  const url = safeUrl(h.url) || HEARTBEAT_HOME;
  const a = text => extLink(url, text);
  if (!h.installed) {
    return html`<p class="warn">NovaHQ Heartbeat is not installed in your game folder. Without it, your server is not listed in the NovaHQ lobby and players with a NovaHQ account cannot join. ${a('Get it on GitHub')}.</p>`;
  }
  if (h.update) {
    return html`<p class="warn">NovaHQ Heartbeat ${h.installed} is installed. Version <b>${h.latest}</b> is available: ${a('download it')}.${long ? ' To update: stop the server, replace dinput8.dll in your game folder with the new one, keep your own NHQHeartbeat.ini, and start the server again.' : ''}</p>`;
  }
  if (h.latest) return html`<p class="note">NovaHQ Heartbeat ${h.installed}, up to date.</p>`;
  if (h.error) return html`<p class="note">NovaHQ Heartbeat ${h.installed}. Could not check for updates: ${h.error}. ${a('Check on GitHub')}.</p>`;
  return html`<p class="note">NovaHQ Heartbeat ${h.installed}. Checking for updates…</p>`;
}

function serverPanel(ri) {
  let body;
  if (known.state.running) {
    const status = fillStatus(), missed = status ? [] : fillMisses(ri);
    body = [html`<p>Joint Operations is running.</p><div class="row"><button type="button" class="btn primary" data-do="fill"${attr(status, 'disabled')}>Fill rotation</button>`,
      html`<label class="check"><input type="checkbox" id="shuffle" data-change="shuffle"${attr(shuffleChoice(), 'checked')}> Shuffle order</label></div>`,
      html`<p class="small" id="fill-status" role="status">${status}</p>`,
      html`<p class="note">Adds the maps from your rotation list that are not in the server rotation yet (${ri.rest} now). Do this once after hosting.</p>`,
      missed.length ? html`<div class="warn" id="fill-missed"><p>The last fill could not add ${missed.length === 1 ? 'this map' : 'these maps'}:</p><ul id="fill-missed-list">${keyed('fill-missed-list', missed, {
        key: m => m.map.toLowerCase(),
        row: m => html`<li><b>${m.map}</b>: ${String(m.reason || '')}</li>`,
      })}</ul></div>` : null,
      html`<div class="row"><button type="button" class="btn danger" data-do="stop">Stop server</button></div>`];
  } else {
    const firstLine = savedLines().map(l => l.trim()).find(l => l && !l.startsWith('#')) || '';
    body = [html`<p>Joint Operations is off.</p><ol class="steps"><li>Click Start server.</li><li>In the game window, log in with your NovaHQ or NovaWorld account.</li>`,
      html`<li>Host a co-op game with ${firstLine ? html`<b>${firstLine}</b> (the first map of your rotation list)` : 'one map'}.</li>`,
      html`<li>Come back here and click Fill rotation.</li></ol><div class="row"><button type="button" class="btn primary" data-do="start">Start server</button></div>`];
  }
  return panel('p-server', 'Server', '', [body, heartbeatNotice(false)]);
}

export function activityPanel(cls) {
  const S = known.state;
  const log = Array.isArray(S.log) ? S.log.slice().reverse() : [];
  if (!log.length) return panel('p-activity', 'Activity', 'What was done through this page.', html`<p>Nothing yet.</p>`, cls);
  // A line is known by what it says and when: a new line adds one row, the rest stay.
  const row = e => html`<li${attr(e.kind === 'err', 'class="err"')}><time>${clock(e.t)}</time><span>${e.text}</span></li>`;
  const rows = keyed('activity-list', log, { key: e => e.t + '\n' + e.kind + '\n' + e.text, row });
  return panel('p-activity', 'Activity', 'What was done through this page.', html`<ol class="log" id="activity-list" data-keep-scroll>${rows}</ol>`, cls);
}

export function load(chosen) {
  if (chosen) loadMaps();
  loadHistory(chosen);
}

// An action on a player of the live list (by its place and name), after its confirmation;
// resolves to whether it was sent. The Players tab uses it too.
export function playerAct(what, index, label) {
  const a = playerActs().find(x => x.name === what);
  if (!a) return Promise.resolve(false);
  return act(what, { index, label }, [a.button + ' ' + label + '?', String(a.effect).split('{name}').join(label), a.button]);
}
// The player actions the server lists, as { name, button, effect, menu }.
export { playerActs };

export const DO = {
  ...CHART_DO,
  start() { act('start', {}, ['Start server?', startText(rotInfo()), 'Start']); },
  stop() { act('stop', {}, ['Stop server?', 'Everybody who is online is disconnected.', 'Stop']); },
  cycle() { act('cycle', {}, ['Next map?', 'Everybody goes to the next map in the rotation right away.', 'Next map']); },
  refresh() { act('refresh', {}); },
  fill() {
    const S = known.state;
    const shuffle = S.running && $('shuffle') ? $('shuffle').checked : !!(S.conf && S.conf.shuffle);
    const rest = rotInfo().rest;
    act('fill', { shuffle }, ['Fill rotation?', 'The other ' + rest + ' maps from your rotation list are added' + (shuffle ? ' in random order' : '') +
      '. Only do this after you hosted the server. It takes about one second per map.', 'Fill']);
  },
  map(el) {
    const what = el.dataset.what, index = Number(el.dataset.i), label = el.dataset.name;
    if (what === 'setnext') act('setnext', { index, label });
    else if (what === 'playnow') act('playnow', { index, label }, ['Play ' + label + ' now?', 'The current mission ends and everybody goes to this map.', 'Play now']);
    else if (what === 'remove') act('remove', { index, label }, ['Remove ' + label + '?', 'The map is skipped until you fill the rotation again.', 'Remove']);
  },
  player(el) { playerAct(el.dataset.what, Number(el.dataset.i), el.dataset.name); },
  async warn(el) {
    const index = Number(el.dataset.i), label = el.dataset.name;
    const text = await askText('Warn ' + label + '?', 'Everybody sees this in the chat as: Admin to ' + label + ': …', 'stop team killing or you will be kicked.', 'Warn');
    if (text) act('warn', { index, label, text });
  },
  async setBool(el) {
    const key = el.dataset.key, value = el.dataset.v;
    pendingSet[key] = { value, until: Date.now() + PENDING_MS };
    render();
    if (!(await act('set', { key, value })) && pendingSet[key] && pendingSet[key].value === value) { delete pendingSet[key]; render(); }
  },
  async setNum(el) {
    const key = el.dataset.key, field = $('set-' + key);
    if (!field) return;
    if (await act('set', { key, value: field.value })) { delete drafts.settings[key]; markDraft(key); redrawSoon(); }
  },
  setUndo(el) {
    const key = el.dataset.key;
    delete drafts.settings[key];
    const field = $('set-' + key);
    if (field) { field.value = liveValue(key); field.focus(); }
    markDraft(key);
    redrawSoon();
  },
};
export const CHANGE = {
  more(el) {
    const what = el.value;
    el.value = '';  // back to "More" at once
    if (what) playerAct(what, Number(el.dataset.i), el.dataset.name);
  },
  shuffle(el) { drafts.shuffle = el.checked; },
};
export const INPUT = {
  mapFind(el) { drafts.mapFilter = el.value; render(); },
  setDraft(el) {
    const key = el.dataset.key;
    if (el.value === liveValue(key)) delete drafts.settings[key]; else drafts.settings[key] = el.value;
    markDraft(key);
  },
};
