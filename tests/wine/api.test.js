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
const h = require('../web/lib/harness');
const w = require('./lib');
const { ratConnect } = require('../web/lib/rat');

const PASS = 'wine-pass1';

let tmp, env, prog, game, ratPort, missing = '';

before(async () => {
  missing = w.missing();
  if (missing) return;
  tmp = h.tempDir('tvn-wine-');
  env = w.newPrefix(path.join(tmp.path, 'prefix'));

  ratPort = await h.freePort();
  game = path.join(tmp.path, 'games', 'Joint Ops');
  const crlf = lines => lines.map(l => l + '\r\n').join('');
  h.writeFile(path.join(game, 'game.cfg'), crlf(['game_name = "Wine Test Server"', 'mpmaxplayers = 32', `remote_admin_port = ${ratPort}`]));
  h.writeFile(path.join(game, 'admin.cfg'), crlf(['// Remote Admin accounts', `admin\t${PASS}\tFF`]));
  for (const m of ['Desert_Fox.bms', 'Ridge_Line.bms']) h.writeFile(path.join(game, m), 'BMS test map\n');
  fs.copyFileSync(w.SIMULATOR, path.join(game, 'JointOps.exe'));

  // The settings folder is the prefix's own APPDATA; Wine does not take it from our environment.
  const appdata = path.join(w.userDir(env), 'AppData', 'Roaming');
  h.writeConfig(appdata, { web_port: await h.freePort(), rotation: ['Desert_Fox.bms', 'Ridge_Line.bms', 'Missing_Map.bms'] });

  prog = h.child([w.WINE, w.PROGRAM, '--background'], { env });
  const m = await prog.waitFor(/listening on \S*:(\d+)/, 60000);
  prog.url = `http://127.0.0.1:${m[1]}`;
  const setup = prog.out.match(/Finish the setup at (\S+)/);
  prog.setupUrl = setup ? setup[1] : null;
});

after(async () => {
  if (prog) await prog.stop();
  w.endPrefix(env);  // whatever is left in the prefix
  if (tmp) tmp.remove();
});

const { call, until } = w.api(() => prog.url);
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
  const check = await call('POST', '/api/setup/check', { cookie: setup, body: { dir: w.winPath(game) } });
  assert.equal(check.status, 200, check.text);
  assert.equal(check.json.running, false);
  const saved = await call('POST', '/api/setup/save', {
    cookie: setup, body: { dir: w.winPath(game), rat_host: '127.0.0.1', rat_user: 'admin', web_port: Number(new URL(prog.url).port) },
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
