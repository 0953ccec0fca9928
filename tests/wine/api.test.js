'use strict';
// Tolvane.exe under Wine against the Windows simulated game (jo-sim.exe copied in as
// JointOps.exe), through the API alone: start, the setup, sign-in, starting the game through the
// Windows calls, the live state, a kick, a fill, stopping the game, quit. Everything runs in a
// Wine prefix of this test's own, so the process table it looks at holds only its own processes.
// Skipped (with the reason) when Wine or the Windows programs are missing.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const h = require('../web/lib/harness');
const { ratConnect } = require('../web/lib/rat');

const PROGRAM = process.env.TVN_WIN_PROGRAM;
const SIMULATOR = process.env.TVN_WIN_SIMULATOR;
const WINE = process.env.TVN_WINE || '/usr/bin/wine';
const WINESERVER = path.join(path.dirname(WINE), 'wineserver');
const PASS = 'wine-pass1';

let tmp, env, prog, game, ratPort, missing = '';

// A path of this machine as the Windows programs under Wine see it.
const winPath = p => 'Z:' + p.replace(/\//g, '\\');

// Runs a Wine tool in the prefix and waits for it (bounded).
function wineTool(args, ms) {
  const r = spawnSync(args[0], args.slice(1), { env, timeout: ms, stdio: 'ignore' });
  return r.status === 0;
}

before(async () => {
  if (!PROGRAM || !SIMULATOR || !fs.existsSync(PROGRAM) || !fs.existsSync(SIMULATOR)) {
    missing = 'the Windows programs are not built (TVN_WIN_PROGRAM, TVN_WIN_SIMULATOR)';
    return;
  }
  if (!fs.existsSync(WINE)) { missing = 'Wine is not installed'; return; }
  tmp = h.tempDir('tvn-wine-');
  env = {
    ...process.env,
    WINEPREFIX: path.join(tmp.path, 'prefix'),
    WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'mscoree,mshtml=',  // no .NET or browser engine offered for the new prefix
    TVN_RAT_SPEED: '0.1',
    TVN_GH_API: 'http://127.0.0.1:9',     // the add-on release check never leaves this PC
  };
  assert.ok(wineTool([WINE, 'wineboot', '--init'], 120000), 'a new Wine prefix');
  // Windows without a display: the null graphics driver, on which the game's window (that a
  // polite stop asks to close) can still be made. It takes effect once the prefix's server restarts.
  assert.ok(wineTool([WINE, 'reg', 'add', 'HKCU\\Software\\Wine\\Drivers', '/v', 'Graphics', '/d', 'null', '/f'], 60000), 'the null graphics driver');
  wineTool([WINESERVER, '-k'], 60000);

  ratPort = await h.freePort();
  game = path.join(tmp.path, 'games', 'Joint Ops');
  const crlf = lines => lines.map(l => l + '\r\n').join('');
  h.writeFile(path.join(game, 'game.cfg'), crlf(['game_name = "Wine Test Server"', 'mpmaxplayers = 32', `remote_admin_port = ${ratPort}`]));
  h.writeFile(path.join(game, 'admin.cfg'), crlf(['// Remote Admin accounts', `admin\t${PASS}\tFF`]));
  for (const m of ['Desert_Fox.bms', 'Ridge_Line.bms']) h.writeFile(path.join(game, m), 'BMS test map\n');
  fs.copyFileSync(SIMULATOR, path.join(game, 'JointOps.exe'));

  // The settings folder is the prefix's own APPDATA; Wine does not take it from our environment.
  const users = path.join(env.WINEPREFIX, 'drive_c', 'users');
  const user = fs.readdirSync(users).find(u => u !== 'Public');
  assert.ok(user, 'a user folder in the prefix');
  const appdata = path.join(users, user, 'AppData', 'Roaming');
  h.writeConfig(appdata, { web_port: await h.freePort(), rotation: ['Desert_Fox.bms', 'Ridge_Line.bms', 'Missing_Map.bms'] });

  prog = h.child([WINE, PROGRAM, '--background'], { env });
  const m = await prog.waitFor(/listening on \S*:(\d+)/, 60000);
  prog.url = `http://127.0.0.1:${m[1]}`;
  const setup = prog.out.match(/Finish the setup at (\S+)/);
  prog.setupUrl = setup ? setup[1] : null;
});

after(async () => {
  if (prog) await prog.stop();
  if (env) wineTool([WINESERVER, '-k'], 30000);  // whatever is left in the prefix
  if (tmp) tmp.remove();
});

// One call to the API; the answer's status and JSON body.
async function call(method, route, { body, cookie } = {}) {
  const headers = {};
  if (cookie) headers.Cookie = cookie;
  if (method === 'POST') { headers['X-TVN'] = '1'; headers['Content-Type'] = 'application/json'; }
  const r = await fetch(prog.url + route, { method, headers, body: body === undefined ? undefined : JSON.stringify(body), redirect: 'manual' });
  const text = await r.text();
  let json = null;
  try { json = JSON.parse(text); } catch (_) { /* not JSON */ }
  return { status: r.status, json, text, headers: r.headers };
}

// Polls the state until pred holds; the last state. Asks the game for news now and then.
async function until(cookie, pred, what, ms = 60000) {
  const end = Date.now() + ms;
  let s;
  for (let i = 0; Date.now() < end; i++) {
    s = (await call('GET', '/api/state', { cookie })).json;
    if (s && pred(s)) return s;
    if (i % 20 === 19) await call('POST', '/api/action', { cookie, body: { action: 'refresh' } });
    await h.sleep(100);
  }
  throw new Error(`not in time: ${what}; the last state: ${JSON.stringify(s)}`);
}

const logged = (s, kind, prefix) => Array.isArray(s.log) && s.log.some(e => e.kind === kind && e.text.startsWith(prefix));

test('Tolvane.exe under Wine: setup, sign-in, the game started, controlled and stopped, quit', { timeout: 300000 }, async t => {
  if (missing) { t.skip(missing); return; }
  let s = (await call('GET', '/api/state')).json;
  assert.equal(s.os, 'windows');
  assert.equal(s.setup_done, false);

  // The setup, opened by the address the program printed.
  assert.match(prog.setupUrl || '', /\?setup=[A-Za-z0-9_-]{43}$/);
  const opened = await fetch(prog.setupUrl, { redirect: 'manual' });
  const setup = (opened.headers.get('set-cookie') || '').split(';')[0];
  assert.match(setup, /^tvn_setup=/);
  const check = await call('POST', '/api/setup/check', { cookie: setup, body: { dir: winPath(game) } });
  assert.equal(check.status, 200, check.text);
  assert.equal(check.json.running, false);
  const saved = await call('POST', '/api/setup/save', {
    cookie: setup, body: { dir: winPath(game), rat_host: '127.0.0.1', rat_user: 'admin', web_port: Number(new URL(prog.url).port) },
  });
  assert.equal(saved.status, 200, saved.text);
  assert.equal(saved.json.ok, true);

  // Sign-in with the Remote Admin password.
  const login = await call('POST', '/api/login', { body: { password: PASS } });
  assert.equal(login.status, 200, login.text);
  const cookie = (login.headers.get('set-cookie') || '').split(';')[0];
  s = await until(cookie, j => j.running === false, 'the game off');

  // Start: Tolvane finds JointOps.exe in the folder and starts it; the live state follows.
  assert.equal((await call('POST', '/api/action', { cookie, body: { action: 'start' } })).status, 200);
  await until(cookie, j => j.running === true && j.hosted === 1, 'the game running and answering', 90000);
  // The game's side: players, and one map out of its rotation for the fill to put back.
  const rat = await ratConnect(ratPort, 'admin', PASS, 20000);
  try {
    await rat.send('SIM LIFE OFF');
    await rat.send('SIM JOIN Wine Kicked');
    await rat.send('SIM JOIN Wine Stays');
    const ridge = (await rat.send('MISSION LIST')).match(/(\d+): Ridge_Line\.bms/);
    assert.ok(ridge, 'Ridge_Line.bms in the rotation');
    assert.match(await rat.send('MISSION REMOVE ' + ridge[1]), /Entry Removed: Ridge_Line\.bms/);
  } finally {
    rat.close();
  }
  s = await until(cookie, j => j.hosted === 1 && (j.state.players || []).some(p => p.name === 'Wine Kicked'), 'the players in the live state');

  // A kick by place and name.
  const victim = s.state.players.find(p => p.name === 'Wine Kicked');
  assert.equal((await call('POST', '/api/action', { cookie, body: { action: 'punt', args: { index: victim.index, label: victim.name } } })).status, 200);
  await until(cookie, j => logged(j, 'ok', 'Kicked: Wine Kicked'), 'the kick');

  // The fill: the folder's maps go in, the missing one is named.
  assert.equal((await call('POST', '/api/action', { cookie, body: { action: 'fill', args: { shuffle: false } } })).status, 200);
  s = await until(cookie, j => logged(j, 'ok', 'Rotation filled: '), 'the fill');
  const filled = s.log.find(e => e.kind === 'ok' && e.text.startsWith('Rotation filled: ')).text;
  assert.match(filled, /^Rotation filled: 1 of 2 maps added; not found: Missing_Map\.bms/);

  // Stop: the close request to the game's window ends it, long before the forced end would come
  // (after 8 s of waiting).
  const stopAt = Date.now();
  assert.equal((await call('POST', '/api/action', { cookie, body: { action: 'stop' } })).status, 200);
  await until(cookie, j => j.running === false && j.job.current === '', 'the game stopped', 90000);
  assert.ok(Date.now() - stopAt < 7000, `the game ended on the close request (it took ${Date.now() - stopAt} ms)`);

  // Quit: the answer, then the program ends with status 0.
  const quit = await call('POST', '/api/quit', { cookie, body: {} });
  assert.equal(quit.text, '{"ok":true}\n');
  const end = Date.now() + 30000;
  while (!prog.exited && Date.now() < end) await h.sleep(100);
  assert.equal(prog.code, 0, prog.out);
});
