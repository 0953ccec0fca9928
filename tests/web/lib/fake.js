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

// Installs the stand-in on a page. routes: "METHOD /api/path" -> fn(body) giving
// { status, json } or { status, text }; a plain object counts as a 200 JSON answer.
// Returns { calls, routes }: calls lists every request as { key, body }.
async function fakeApi(page, routes) {
  const calls = [];
  await page.route(/\/api\//, async route => {
    const req = route.request();
    const key = req.method() + ' ' + new URL(req.url()).pathname;
    let body = null;
    try { body = req.postData() ? JSON.parse(req.postData()) : null; } catch (_) { body = req.postData(); }
    calls.push({ key, body, headers: req.headers() });
    const fn = routes[key];
    if (!fn) return route.fulfill({ status: 404, contentType: 'text/plain', body: '404 page not found\n' });
    const a = await fn(body);
    if (a && a.text !== undefined) return route.fulfill({ status: a.status || 200, contentType: 'text/plain; charset=utf-8', body: a.text });
    const status = a && a.status ? a.status : 200;
    const json = a && (a.json !== undefined || a.status) ? a.json : a;
    return route.fulfill({ status, contentType: 'application/json; charset=utf-8', body: JSON.stringify(json === undefined ? {} : json) });
  });
  return { calls, routes };
}

module.exports = { appState, fakeApi };
