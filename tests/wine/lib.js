'use strict';
// Plumbing of the tests of the Windows program under Wine: a Wine prefix of the test's own (so
// the process table and the registry it sees hold only its own), paths as Windows sees them, the
// user's folders in the prefix and the registry read back with Wine's reg tool. Every wait has a
// deadline.
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const PROGRAM = process.env.TVN_WIN_PROGRAM;
const SIMULATOR = process.env.TVN_WIN_SIMULATOR;
const WINE = process.env.TVN_WINE || '/usr/bin/wine';
const WINESERVER = path.join(path.dirname(WINE), 'wineserver');

// Why the Windows tests cannot run here, or '' when they can.
function missing() {
  if (!PROGRAM || !SIMULATOR || !fs.existsSync(PROGRAM) || !fs.existsSync(SIMULATOR)) {
    return 'the Windows programs are not built (TVN_WIN_PROGRAM, TVN_WIN_SIMULATOR)';
  }
  if (!fs.existsSync(WINE)) return 'Wine is not installed';
  return '';
}

// A path of this machine as the Windows programs under Wine see it.
const winPath = p => 'Z:' + p.replace(/\//g, '\\');

// Runs a Wine tool in the prefix of env and waits for it (bounded); its status and output.
function wineTool(env, args, ms = 60000) {
  const r = spawnSync(args[0], args.slice(1), { env, timeout: ms, encoding: 'utf8' });
  return { ok: r.status === 0, out: r.stdout || '' };
}

// A new Wine prefix in dir for the tests; the environment that uses it. Windows without a
// display: the null graphics driver, on which windows (that a polite stop asks to close) can
// still be made; the browser the program opens is the do-nothing `true`, never a real one.
function newPrefix(dir, extraEnv = {}) {
  const env = {
    ...process.env,
    WINEPREFIX: dir,
    WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'mscoree,mshtml=',  // no .NET or browser engine offered for the new prefix
    TVN_RAT_SPEED: '0.1',
    TVN_GH_API: 'http://127.0.0.1:9',     // the add-on release check never leaves this PC
    ...extraEnv,
  };
  if (!wineTool(env, [WINE, 'wineboot', '--init'], 120000).ok) throw new Error('could not make a Wine prefix');
  const settings = [
    ['HKCU\\Software\\Wine\\Drivers', 'Graphics', 'null'],
    ['HKCU\\Software\\Wine\\WineBrowser', 'Browsers', 'true'],
  ];
  for (const [key, name, data] of settings) {
    if (!wineTool(env, [WINE, 'reg', 'add', key, '/v', name, '/d', data, '/f']).ok) throw new Error(`could not set ${key}\\${name}`);
  }
  wineTool(env, [WINESERVER, '-k']);  // the settings take effect with the next server
  return env;
}

// Ends everything that still runs in the prefix.
function endPrefix(env) {
  if (env) wineTool(env, [WINESERVER, '-k'], 30000);
}

// The Windows user's profile folder in the prefix.
function userDir(env) {
  const users = path.join(env.WINEPREFIX, 'drive_c', 'users');
  const user = fs.readdirSync(users).find(u => u !== 'Public');
  if (!user) throw new Error('no user folder in the prefix');
  return path.join(users, user);
}

// The values of a registry key as [name, type, data] in the order reg lists them; null when the
// key (or the one value asked for) is not there.
function regQuery(env, key, value) {
  const args = [WINE, 'reg', 'query', key];
  if (value) args.push('/v', value);
  const r = wineTool(env, args);
  if (!r.ok) return null;
  const rows = [];
  for (const line of r.out.split(/\r?\n/)) {
    const m = line.match(/^ {4}(\S+) {4}(REG_\w+) {4}(.*)$/);
    if (m) rows.push([m[1], m[2], m[3]]);
  }
  return rows;
}

// The program's API at the address base() gives: call(method, route, {body, cookie}) answers
// {status, json, text, headers}; until(cookie, pred, what, ms) polls the state until pred holds
// (asking the game for news now and then) and gives that state.
function api(base) {
  async function call(method, route, { body, cookie } = {}) {
    const headers = {};
    if (cookie) headers.Cookie = cookie;
    if (method === 'POST') { headers['X-TVN'] = '1'; headers['Content-Type'] = 'application/json'; }
    const r = await fetch(base() + route, { method, headers, body: body === undefined ? undefined : JSON.stringify(body), redirect: 'manual' });
    const text = await r.text();
    let json = null;
    try { json = JSON.parse(text); } catch (_) { /* not JSON */ }
    return { status: r.status, json, text, headers: r.headers };
  }
  async function until(cookie, pred, what, ms = 60000) {
    const end = Date.now() + ms;
    let s;
    for (let i = 0; Date.now() < end; i++) {
      s = (await call('GET', '/api/state', { cookie })).json;
      if (s && pred(s)) return s;
      if (i % 20 === 19) await call('POST', '/api/action', { cookie, body: { action: 'refresh' } });
      await new Promise(r => setTimeout(r, 100));
    }
    throw new Error(`not in time: ${what}; the last state: ${JSON.stringify(s)}`);
  }
  return { call, until };
}

module.exports = { api, PROGRAM, SIMULATOR, WINE, missing, winPath, wineTool, newPrefix, endPrefix, userDir, regQuery };
