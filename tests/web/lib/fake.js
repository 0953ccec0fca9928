'use strict';
// A stand-in for the program's JSON API inside the browser: the page itself comes from the real
// program (with its content-security policy), every /api/ call is answered here. Tests change
// the answers between polls and read what the page sent.
function appState(over = {}) {
  const base = {
    setup_done: true, version: '1.0.0-beta.1', local: true, os: 'windows', authed: true, running: true, hosted: 1,
    state: {
      missions: [
        { index: 1, file: 'Desert_Fox.bms', name: 'Desert Fox', current: true },
        { index: 2, file: 'Harbor_Siege.bms', name: 'Harbor Siege', current: false },
      ],
      players: [
        { index: 1, name: 'Bob', team: 1, cls: 0, kills: 3, deaths: 1, ping: 40 },
        { index: 2, name: 'Ann', team: 2, cls: 1, kills: 0, deaths: 2, ping: 55 },
      ],
      players_raw: 'NAME INDEX TEAM CLASS KILLS DEATHS PING\nBob 1 1 0 3 1 40\nAnn 2 2 1 0 2 55',
      settings: { FriendlyFire: '1', MaxFriendlyKills: '5', ServerName: 'Test Server', VotePercent: '0.5', Unlisted: '3' },
      gamestate: 'Playing', updated: 1765800000,
    },
    job: { current: '', progress: null, queued: [] },
    log: [{ t: '10:00:00', text: 'Tolvane 1.0.0-beta.1 started', kind: 'info' }],
    setkeys: { FriendlyFire: 'bool', MaxFriendlyKills: 'int', VotePercent: 'float' },
    heartbeat: { installed: '1.2.0', latest: '1.2.0', url: 'https://github.com/Novahq-net/x/releases/tag/1.2.0', update: false, checked: 1 },
    msg: null, presets: [], bot: null, chat: [],
    conf: { jo_dir: 'C:\\Games\\JO', rat_host: '127.0.0.1', rat_port: 40000, rat_user: 'admin', lan_access: false,
            autostart: false, lan_ip: '192.168.1.5', web_port: 8787, shuffle: true },
  };
  return Object.assign(base, over);
}

// Installs the stand-in on a page. routes: "METHOD /api/path" -> fn(body, url) giving
// { status, json } or { status, text } (either with headers, an object of response headers);
// a plain object counts as a 200 JSON answer (url is the
// request's URL, for its query). Returns { calls, routes }: calls lists every request as
// { key, body, headers, url }.
async function fakeApi(page, routes) {
  const calls = [];
  await page.route(/\/api\//, async route => {
    const req = route.request();
    const key = req.method() + ' ' + new URL(req.url()).pathname;
    let body = null;
    try { body = req.postData() ? JSON.parse(req.postData()) : null; } catch (_) { body = req.postData(); }
    const url = new URL(req.url());
    calls.push({ key, body, headers: req.headers(), url });
    const fn = routes[key];
    if (!fn) return route.fulfill({ status: 404, contentType: 'text/plain', body: '404 page not found\n' });
    const a = await fn(body, url);
    if (a && a.text !== undefined) return route.fulfill({ status: a.status || 200, contentType: 'text/plain; charset=utf-8', body: a.text });
    const status = a && a.status ? a.status : 200;
    const json = a && (a.json !== undefined || a.status) ? a.json : a;
    if (a && a.headers) {
      return route.fulfill({ status, contentType: 'application/json; charset=utf-8', headers: a.headers,
        body: JSON.stringify(json === undefined ? {} : json) });
    }
    return route.fulfill({ status, contentType: 'application/json; charset=utf-8', body: JSON.stringify(json === undefined ? {} : json) });
  });
  return { calls, routes };
}

module.exports = { appState, fakeApi };

// A small stateful stand-in for the routes of the rotation, messages, bot, game settings,
// console and weapon views. world holds what the "server" keeps; routes read and change it the
// way the program does (refusals with its texts), so a test can also change it "elsewhere".
function fakeWorld(over = {}) {
  const world = Object.assign({
    state: appState(),
    rotation: ['Desert_Fox.bms', 'Ridge_Line.bms'],
    maps: [
      { base: 'Desert_Fox', file: 'Desert_Fox.bms', need_fix: false },
      { base: 'Jungle Run!', file: 'Jungle Run!.bms', need_fix: true },
      { base: 'Ridge_Line', file: 'Ridge_Line.bms', need_fix: false },
      { base: 'Vex_CQB', file: 'Vex_CQB.bms', need_fix: false },
      { base: 'Vex_Night', file: 'Vex_Night.bms', need_fix: false },
    ],
    options: [
      { file: 'cfg', group: 'Server', key: 'game_name', label: 'Server name', kind: 'text', max: 40, value: 'Test Server' },
      { file: 'cfg', group: 'Server', key: 'mpmaxplayers', label: 'Max players', kind: 'int', value: '32' },
      { file: 'cfg', group: 'Gameplay', key: 'mp_wind', label: 'Wind affects bullets', kind: 'bool', value: '0' },
      { file: 'cfg', group: 'Weapons', key: 'avail_wpn_M4', label: 'M4', kind: 'choice', value: '3',
        choices: [['0', 'Never'], ['1', 'Always'], ['2', 'Armory only'], ['3', 'Mission default']] },
    ],
    weapons: [{ index: 1, name: 'M4', state: 'ALWAYS' }, { index: 2, name: 'Knife', state: 'NEVER' }],
    weaponsRaw: '1 M4 ALWAYS\n2 Knife NEVER',
    console: cmd => ({ answer: 'OK - ' + cmd }),
    minutes: historyMinutes(),  // what the history route answers from: one record per minute
    historyNow: HISTORY_NOW,
    seen: seenFixture(),        // every name seen
    audit: [],  // the audit trail's lines, newest first: { time, who, kind, what, target, outcome }
    // The notification settings as the program keeps them (the address in full: only the answers mask it).
    notify: { address: '', events: ['game_ended', 'chat_trigger'], trigger: '!admin' },
    notifyTest: () => ({ ok: true }),
  }, over);
  const ok = { ok: true };
  const err = (status, error) => ({ status, json: { error } });
  const s = () => world.state;
  const log = text => { s().log.push({ t: '10:00:' + String(s().log.length).padStart(2, '0'), text, kind: 'ok' }); };
  world.log = log;
  world.routes = {
    'GET /api/state': () => s(),
    'GET /api/maps': () => ({ maps: world.maps, rotation: world.rotation, shuffle: true, running: s().running }),
    'POST /api/rotation': b => {
      const list = (b.rotation || []).map(x => String(x).trim()).filter(Boolean);
      const bad = list.find(x => !/^#?[A-Za-z0-9_.\-()]+\.(bms|BMS)$/.test(x));
      if (bad) return err(400, JSON.stringify(bad) + ' is not a valid map file name. Use names like Vex_CQB_TR.bms, without spaces.');
      world.rotation = list;
      log(`Rotation list saved (${list.length} maps)`);
      return ok;
    },
    'POST /api/presets': b => {
      const name = String(b.name || '').replace(/[^\w .!()\-[\]]/g, '').trim();
      if (!name || name.length > 40) return err(400, 'Give the preset a name (up to 40 letters)');
      const ps = s().presets;
      const i = ps.findIndex(p => p.name === name);
      if (b.action === 'delete') { if (i >= 0) ps.splice(i, 1); log('Preset deleted: ' + name); return ok; }
      const maps = (b.rotation || []).map(x => String(x).trim()).filter(Boolean);
      if (i >= 0) ps[i].maps = maps; else ps.push({ name, maps });
      ps.sort((a, c) => (a.name < c.name ? -1 : 1));
      log(`Preset saved: ${name} (${maps.length} maps)`);
      return ok;
    },
    'POST /api/fixnames': () => {
      if (s().running) return err(409, 'Stop the server first, so no map files are in use.');
      let n = 0;
      for (const m of world.maps) {
        if (!m.need_fix) continue;
        const base = m.base.replace(/!/g, '').replace(/[^A-Za-z0-9_.\-()]+/g, '_').replace(/_+/g, '_').replace(/^_+|_+$/g, '');
        world.rotation = world.rotation.map(r => (r.trim().toLowerCase() === m.file.toLowerCase() ? base + '.bms' : r));
        Object.assign(m, { base, file: base + '.bms', need_fix: false });
        n++;
      }
      const message = `Renamed ${n} map(s). A list is saved in renamed-maps.txt in your JO folder`;
      log(message);
      return { ok: true, message };
    },
    'POST /api/messages': b => {
      if (!(b.interval >= 1 && b.interval <= 120)) return err(400, 'Choose an interval between 1 and 120 minutes');
      const msgs = (b.messages || []).map(x => String(x).trim().slice(0, 59)).filter(Boolean);
      if (msgs.length > 10) return err(400, 'At most 10 messages');
      Object.assign(s().msg, { enabled: !!b.enabled && msgs.length > 0, interval: b.interval, messages: msgs.length ? msgs : null });
      log('Repeated messages saved');
      return ok;
    },
    'POST /api/chatrights': () => {
      Object.assign(s().msg, { rights: 'FF', chat_ok: true });
      return { ok: true, message: `Chat allowed: ${s().msg.user} now has FF rights in admin.cfg` };
    },
    'POST /api/bot': b => {
      if (String(b.welcome_text || '').length > 80) return err(400, 'The welcome message is too long');
      const rules = (b.rules || []).map(x => String(x).trim()).filter(Boolean);
      if (rules.length > 3) return err(400, 'At most 3 rule lines');
      const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, Number(v) || 0));
      s().bot.config = Object.assign({}, b, { rules, vote_percent: clamp(b.vote_percent, 10, 100), filter_kick: clamp(b.filter_kick, 0, 10),
        words: (b.words || []).map(w => String(w).trim().toLowerCase()).filter(Boolean) });
      log('Bot settings saved');
      return ok;
    },
    'POST /api/bot/resetstats': () => { s().bot.top = []; log('Player stats reset'); return ok; },
    'GET /api/options': () => ({ options: world.options, running: s().running }),
    'POST /api/options': b => {
      if (s().running) return err(409, 'Stop the server first. The game overwrites game.cfg when it exits.');
      for (const [addr, v] of Object.entries(b.changes || {})) {
        const o = world.options.find(x => x.file + ':' + x.key === addr);
        if (!o) return err(400, addr + ' cannot be changed here');
        if (o.kind === 'int' && !/^\d{1,5}$/.test(v)) return err(400, o.label + ': enter a whole number');
        o.value = String(v).trim();
      }
      log(`Saved ${Object.keys(b.changes || {}).length} game setting(s). Backup: game.cfg.bak`);
      return ok;
    },
    'POST /api/console': b => {
      if (!s().running) return err(409, 'Joint Operations is not running. Start the server first.');
      return world.console(b.cmd);
    },
    'GET /api/weapons': () => (s().running ? { weapons: world.weapons.length ? world.weapons : null, raw: world.weaponsRaw } : err(409, 'Joint Operations is not running.')),
    'POST /api/action': b => {
      if (b.action === 'weaponset') {
        for (const w of world.weapons) if (b.args.index === -1 || w.index === b.args.index) w.state = b.args.value;
      }
      return ok;
    },
    'GET /api/history': (b, url) => {
      const range = url.searchParams.get('range') || '24h';
      if (!HISTORY_RANGES[range]) return err(400, 'Invalid range');
      return historyAnswer(world.minutes, range, world.historyNow);
    },
    'GET /api/players/seen': (b, url) => seenAnswer(world.seen, s(), url.searchParams),
    'POST /api/heartbeat/check': () => ok,
    // The filters as the program applies them (from and to in unix seconds, both inclusive).
    'GET /api/audit': (_, url) => {
      const q = k => url.searchParams.get(k) || '';
      const low = v => String(v).toLowerCase();
      const lines = world.audit.filter(l => (!q('kind') || l.kind === q('kind')) &&
        (!q('player') || low(l.target).includes(low(q('player')))) &&
        (!q('text') || [l.who, l.kind, l.what, l.target, l.outcome].some(v => low(v).includes(low(q('text'))))) &&
        (!q('from') || l.time >= Number(q('from'))) && (!q('to') || l.time <= Number(q('to'))));
      const offset = Number(q('offset')) || 0, limit = Math.min(500, Number(q('limit')) || 100);
      return { total: lines.length, offset, limit, lines: lines.slice(offset, offset + limit) };
    },
    'POST /api/autostart': b => { s().conf.autostart = !!b.on; return ok; },
    'GET /api/notify': () => notifyView(),
    'POST /api/notify': b => {
      const names = ['game_ended', 'game_started', 'kick_ban', 'vote_passed', 'chat_trigger'];
      if (!Array.isArray(b.events) || b.events.some(e => !names.includes(e)) || typeof b.trigger !== 'string') return err(400, 'Invalid request');
      if (typeof b.address === 'string' && b.address !== '' && !/^https:\/\/[^/?#\s]+/i.test(b.address)) {
        return err(400, 'The webhook address must start with https://.');
      }
      if (typeof b.address === 'string') world.notify.address = b.address;
      world.notify.events = b.events.slice();
      world.notify.trigger = b.trigger.trim();
      return notifyView();
    },
    'POST /api/notify/test': () => (world.notify.address ? world.notifyTest() : err(400, 'Set a webhook address first.')),
  };
  // The notification settings as GET /api/notify answers them: the address masked.
  function notifyView() {
    const a = world.notify.address, m = /^(\w+:\/\/)(?:[^@/?#]*@)?([^/?#]*)(.*)$/.exec(a);
    const masked = !a ? '' : m ? m[1].toLowerCase() + m[2] + '/…' + (m[3].length >= 12 ? m[3].slice(-4) : '') : '…';
    return { address: masked, events: world.notify.events.slice(), trigger: world.notify.trigger };
  }
  return world;
}

// The state members that the part 2 views read, filled in.
function fullState(over = {}) {
  return appState(Object.assign({
    msg: { enabled: true, interval: 5, messages: ['Welcome! Play fair, have fun.'], next: 1765800300, rights: 'FF', chat_ok: true, user: 'admin' },
    presets: [{ name: 'Vex event', maps: ['Vex_CQB.bms', 'Vex_Night.bms'] }],
    bot: { config: { welcome: false, welcome_text: 'Welcome {name}! Type !help in chat (T)', commands: false,
                     rules: ['Play as a team. No team killing.', 'Respect the admins and other players.'], voting: false, vote_percent: 60,
                     filter: false, words: null, filter_kick: 3, streaks: false, streak_steps: '10,20,30,50', stats: true },
           active: true, top: [], streaks: {}, error: '', last_poll: 0, players_tracked: 0 },
    chat: ['Bob: hello', 'Ann: <b>gg</b>'],
  }, over));
}

// ---- history and players seen ---------------------------------------------------------------
// The "server's" clock for the history: a whole hour (and day) in UTC.
const HISTORY_NOW = 1765929600;
const HOUR = 3600;
const HISTORY_RANGES = { '24h': [86400, 60], '7d': [7 * 86400, HOUR], '30d': [30 * 86400, HOUR] };

// One record per minute, { t, players, map, up, hosted }: from twelve hours ago five hours of
// Desert Fox, then three of Jungle Ops, an hour with no record (Tolvane was not running), then
// three hours of Road to Hue up to now; and three days ago two hours of Harbor Siege, which only
// the week shows.
function historyMinutes() {
  const out = [];
  const block = (start, minutes, map, players) => {
    for (let i = 0; i < minutes; i++) out.push({ t: start + i * 60, players: players(i), map, up: 1, hosted: 1 });
  };
  const now = HISTORY_NOW;
  block(now - 3 * 86400, 120, 'Harbor Siege', i => 6 + (i % 3));
  block(now - 12 * HOUR, 300, 'Desert Fox', i => Math.round(7 + 5 * Math.sin(i / 48 - 1.5)));
  block(now - 7 * HOUR, 180, 'Jungle Ops', i => Math.round(9 + 4 * Math.sin(i / 30 + 1)));
  block(now - 3 * HOUR, 180, 'Road to Hue', i => Math.round(11 + 3 * Math.sin(i / 25)));
  return out;
}
const round = (v, d) => Math.round(v * 10 ** d) / 10 ** d;

// The history route's answer for a range, made from the minute records the way the program
// describes it: one point per step (empty steps too), the map changes and the maps' minutes.
function historyAnswer(minutes, range, now) {
  const [span, step] = HISTORY_RANGES[range];
  const to = Math.ceil(now / step) * step, from = to - span;
  const inside = minutes.filter(m => m.t >= from && m.t < to).sort((a, b) => a.t - b.t);
  const points = [];
  for (let t = from; t < to; t += step) {
    const ms = inside.filter(m => m.t >= t && m.t < t + step);
    const counted = ms.filter(m => m.players !== null);
    const byMap = {};
    for (const m of ms) if (m.map) byMap[m.map] = (byMap[m.map] || 0) + 1;
    const map = Object.keys(byMap).sort((a, b) => byMap[b] - byMap[a] || (a < b ? -1 : 1))[0] || '';
    points.push({
      t,
      players: counted.length ? round(counted.reduce((n, m) => n + m.players, 0) / counted.length, 1) : null,
      peak: counted.length ? Math.max(...counted.map(m => m.players)) : null,
      up: round(ms.filter(m => m.up).length * 60 / step, 2),
      hosted: round(ms.filter(m => m.hosted).length * 60 / step, 2),
      map,
    });
  }
  const changes = [];
  let last = null;
  for (const m of inside) {
    if (!m.map) continue;
    if (last !== null && m.map !== last) changes.push({ t: m.t, map: m.map });
    last = m.map;
  }
  const per = {};
  for (const m of inside) {
    if (!m.map || !m.hosted) continue;
    const x = per[m.map] || (per[m.map] = { map: m.map, minutes: 0, sum: 0, counted: 0 });
    x.minutes++;
    if (m.players !== null) { x.sum += m.players; x.counted++; }
  }
  const maps = Object.values(per).sort((a, b) => b.minutes - a.minutes || (a.map < b.map ? -1 : 1))
    .map(x => ({ map: x.map, minutes: x.minutes, avg_players: x.counted ? round(x.sum / x.counted, 1) : 0 }));
  return { range, step, from, to, points, changes, maps };
}

// 120 names seen: Bob and Ann (online in the stand-in state) and 118 more in mixed letter case.
function seenFixture() {
  const words = ['Tango', 'viper', 'Ghost', 'RAZOR', 'hawk', 'Nomad', 'echo', 'Wolf', 'Raven', 'BLAZE', 'cobra', 'Frost'];
  const names = ['Bob', 'Ann'];
  for (let i = 0; names.length < 120; i++) names.push(words[i % words.length] + '_' + (Math.floor(i / words.length) + 1));
  return names.map((name, i) => ({
    name,
    first_seen: HISTORY_NOW - 30 * 86400 + ((i * 7919) % 1000) * 1000,
    last_seen: HISTORY_NOW - ((i * 37) % 120) * 600,
    visits: (i * 7) % 23 + 1,
    seconds: ((i * 13) % 50) * 600 + (i % 7) * 60,
    kills: (i * 11) % 97,
    deaths: (i * 5) % 61,
  }));
}
const SEEN_SORTS = { last_seen: 'last_seen', first_seen: 'first_seen', name: null, visits: 'visits', time: 'seconds', kills: 'kills', deaths: 'deaths' };

// The players-seen route over the fixture: q (a part of the name, any letter case), sort, offset
// and limit as the program takes them; present and index from the state's player list.
function seenAnswer(seen, state, params) {
  const q = (params.get('q') || '').trim().toLowerCase();
  const sort = params.get('sort') || 'last_seen';
  if (!(sort in SEEN_SORTS)) return { status: 400, json: { error: 'Invalid sort' } };
  const int = (v, d) => (v === null || v === '' ? d : /^\d+$/.test(v) ? Number(v) : NaN);
  const offset = int(params.get('offset'), 0), limit = Math.min(int(params.get('limit'), 50), 200);
  if (Number.isNaN(offset) || Number.isNaN(limit)) return { status: 400, json: { error: 'Invalid request' } };
  const key = SEEN_SORTS[sort], byName = (a, b) => (a.name.toLowerCase() < b.name.toLowerCase() ? -1 : a.name.toLowerCase() > b.name.toLowerCase() ? 1 : 0);
  const list = seen.filter(p => p.name.toLowerCase().includes(q)).sort((a, b) => (key ? b[key] - a[key] : 0) || byName(a, b));
  const live = (state.running && state.state && state.state.players) || [];
  const players = list.slice(offset, offset + limit).map(p => {
    const on = live.find(x => x.name === p.name);
    return Object.assign({}, p, { present: !!on, index: on ? on.index : null });
  });
  return { total: list.length, offset, limit, players };
}

module.exports.fakeWorld = fakeWorld;
module.exports.historyAnswer = historyAnswer;
module.exports.historyMinutes = historyMinutes;
module.exports.HISTORY_NOW = HISTORY_NOW;
module.exports.fullState = fullState;
