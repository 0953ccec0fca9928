// The Bot tab: the chat bot's settings and the player stats.
// Reads known.state (bot, msg, running, now), known.botPollSeen and drafts.bot.
import { known, drafts } from './store.js';
import { html, attr, keyed, liveText, panel } from './html.js';
import { $, toast, render } from './ui.js';
import { api, pollRedraw } from './api.js';
import { confirmBox } from './dialogs.js';
import { msgInfo, showEdited } from './tab-messages.js';

const BOT_BLOCKS = [
  ['welcome', 'Welcome players', 'A chat message when someone joins. {name} becomes the player\'s name.', c =>
    html`<label class="sr" for="bot-welcome_text">Welcome message</label><input type="text" id="bot-welcome_text" class="wide" maxlength="80" data-input="botField" data-f="welcome_text" data-t="text" value="${c.welcome_text}">`],
  ['commands', 'Chat commands', 'Players type these in general chat (T): !help !rules !map !next !stats !top', c =>
    html`<label class="field" for="bot-rules">Rules for !rules, one per line, at most 3 lines of 59 characters</label><textarea id="bot-rules" class="wide" rows="3" data-input="botField" data-f="rules" data-t="lines">${(Array.isArray(c.rules) ? c.rules : []).join('\n')}</textarea>`],
  ['voting', 'Map voting', '!rtv: vote to skip to the next map. !vote name: vote for the next map, for example !vote bunker.', c =>
    html`<div class="row"><label for="bot-vote_percent">Needed:</label><input type="number" id="bot-vote_percent" min="10" max="100" data-input="botField" data-f="vote_percent" data-t="num" value="${c.vote_percent}"><span>% of the players online</span></div>`],
  ['filter', 'Word filter', 'Warns players who use these words in general chat, and kicks them after a number of warnings.', c => [
    html`<label class="field" for="bot-words">Words, one per line</label><textarea id="bot-words" class="wide" rows="4" data-input="botField" data-f="words" data-t="lines">${(Array.isArray(c.words) ? c.words : []).join('\n')}</textarea>`,
    html`<div class="row"><label for="bot-filter_kick">Kick at warning</label><input type="number" id="bot-filter_kick" min="0" max="10" data-input="botField" data-f="filter_kick" data-t="num" value="${c.filter_kick}"><span>(0 = only warn)</span></div>`]],
  ['streaks', 'Kill streaks', 'Announces kills in a row without dying.', c =>
    html`<div class="row"><label for="bot-streak_steps">Announce at</label><input type="text" id="bot-streak_steps" data-input="botField" data-f="streak_steps" data-t="text" value="${c.streak_steps}"><span>kills</span></div>`],
  ['stats', 'Player stats', 'Keeps kills and deaths per player name, across maps and restarts. Needed for !stats and !top.', null],
];

function botInfoOf() { const S = known.state; return S && S.bot && typeof S.bot === 'object' ? S.bot : {}; }
function botSaved() { const c = botInfoOf().config; return c && typeof c === 'object' ? c : {}; }
// Seconds since the bot's last poll, by the server's clock (its "now"); without it, by how long
// ago this page saw the poll time change. The phone's own clock never counts.
function botAge() {
  const last = Number(botInfoOf().last_poll) || 0;
  if (!last) return null;
  const now = Number(known.state.now);
  if (now > 0) return Math.max(0, Math.round(now - last));
  const seen = known.botPollSeen;
  return seen.value === last ? Math.max(0, Math.round((performance.now() - seen.at) / 1000)) : null;
}
export function botStatus() {
  const b = botInfoOf();
  if (!known.state.running) return 'The server is off.';
  if (b.error) return 'Not watching: ' + b.error;
  const age = botAge();
  if (age !== null && age <= 29) return 'Watching the server (last check ' + age + ' s ago).';
  return 'Waiting for the server…';
}
// Notes when the bot's last poll changed (at every state answer).
export function noteBotPoll(st) {
  const lastPoll = Number(st.bot && st.bot.last_poll) || 0;
  if (lastPoll !== known.botPollSeen.value) known.botPollSeen = { value: lastPoll, at: performance.now() };
}
// The bot's status ages with every poll, which is no redraw: its line is set in place.
export function refreshStatus() {
  if (!drafts.bot && $('bot-status')) $('bot-status').textContent = botStatus();
}

function botPanel() {
  const c = drafts.bot || botSaved(), edited = !!drafts.bot;
  const blocks = BOT_BLOCKS.map(([key, title, hint, fields]) => {
    const on = !!c[key];
    return html`<div class="block"><div class="spread"><div><h3 id="bot-${key}-l">${title}</h3><p class="hint">${hint}</p></div><button type="button" class="switch" role="switch" aria-checked="${on}" aria-labelledby="bot-${key}-l" data-do="botSwitch" data-key="${key}"><span class="knob"></span><span>${on ? 'On' : 'Off'}</span></button></div>${on && fields ? html`<div class="fields">${fields(c)}</div>` : null}</div>`;
  });
  return panel('p-bot', 'Bot', 'Watches the server every few seconds and acts for you, also while this page is closed.', [
    msgInfo().chat_ok === false ? html`<p class="warn">Chat needs FF rights for your Remote Admin user. Use "Allow chat" on the Messages tab, otherwise the bot cannot talk or read the chat.</p>` : null,
    blocks,
    html`<div class="row gap-lg"><button type="button" class="btn primary" id="bot-save" data-do="botSave"${attr(!edited, 'disabled')}>Save</button>`,
    html`<button type="button" class="link" id="bot-undo" data-do="botUndo"${attr(!edited, 'hidden')}>Undo changes</button>`,
    html`<span id="bot-status"${attr(edited, 'hidden')}>${liveText('bot-status', botStatus())}</span></div>`,
    html`<p class="note">Only general chat (T) reaches the bot; team (Y) and squad (U) chat do not.</p>`,
  ]);
}

function kd(k, d) { return d > 0 ? (k / d).toFixed(1) : String(k); }
function statsPanel() {
  const top = Array.isArray(botInfoOf().top) ? botInfoOf().top.filter(p => p && typeof p === 'object') : [];
  let body;
  if (top.length) {
    const rows = keyed('stats-rows', top.map((p, i) => [i, p]), {
      key: ([i, p]) => i + 1 + ':' + p.name,
      row: ([i, p]) => {
        const k = Number(p.kills) || 0, d = Number(p.deaths) || 0;
        return html`<tr><td class="num">${i + 1}</td><td>${p.name}</td><td class="num">${k}</td><td class="num">${d}</td><td class="num">${kd(k, d)}</td><td class="num visits">${Number(p.visits) || 0}</td></tr>`;
      },
    });
    body = html`<div class="table-wrap"><table class="stats"><thead><tr><th class="num">#</th><th>Player</th><th class="num">Kills</th><th class="num">Deaths</th><th class="num">K/D</th><th class="num visits">Visits</th></tr></thead><tbody id="stats-rows">${rows}</tbody></table></div>`;
  } else body = html`<p>${botSaved().stats ? 'No kills counted yet.' : 'Player stats are off.'}</p>`;
  return panel('p-stats', 'Player stats', 'Most kills since the stats were started or reset.',
    html`${body}<div class="row gap-lg"><button type="button" class="btn danger" data-do="resetStats"${attr(!top.length, 'disabled')}>Reset stats</button></div>`);
}

export function parts() { return [botPanel(), statsPanel()]; }
export function load() {}

function editBot() {
  if (!drafts.bot) drafts.bot = JSON.parse(JSON.stringify(botSaved()));
  return drafts.bot;
}

export const DO = {
  botSwitch(el) { editBot()[el.dataset.key] = !editBot()[el.dataset.key]; render(); },
  botUndo() { drafts.bot = null; render(); },
  async botSave() {
    const d = drafts.bot;
    if (!d) return;
    try { await api('/api/bot', d); } catch (e) { toast(e.message); return; }
    if (drafts.bot === d) drafts.bot = null;
    // What was saved shows at once, until the next state says more.
    known.state = Object.assign({}, known.state, { bot: Object.assign({}, botInfoOf(), { config: d }) });
    render();
    toast('Bot settings saved');
    pollRedraw();
  },
  async resetStats() {
    if (!(await confirmBox('Reset player stats?', 'All kills, deaths and visits are cleared. This cannot be undone.', 'Reset stats'))) return;
    try { await api('/api/bot/resetstats', {}); toast('Player stats reset'); pollRedraw(); } catch (e) { toast(e.message); }
  },
};
export const INPUT = {
  botField(el) {
    const t = el.dataset.t, v = el.value;
    editBot()[el.dataset.f] = t === 'num' ? (Number.isFinite(Number(v)) && v.trim() !== '' ? Math.trunc(Number(v)) : 0) : t === 'lines' ? v.split('\n') : v;
    showEdited('bot');
  },
};
