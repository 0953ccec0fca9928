'use strict';
// The downloaded Tolvane.exe under Wine, from a clean prefix: started from a download folder it
// offers the install, installs itself for the user, makes its shortcuts and uninstall entry and
// starts the installed copy; the page's setup and autostart switch set and clear the Run value;
// the uninstall (through its temporary copy) removes the install folder and every entry. The
// questions are answered through TVN_DIALOG_ANSWERS, never by a person.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('../web/lib/harness');
const w = require('./lib');

const PASS = 'wine-pass1';
const RUN_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';
const UNINSTALL_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvane';

let tmp, env, missing = '', port = 0;
const base = () => `http://127.0.0.1:${port}`;
const { call } = w.api(base);

before(async () => {
  missing = w.missing();
  if (missing) return;
  tmp = h.tempDir('tvn-wine-install-');
  env = w.newPrefix(path.join(tmp.path, 'prefix'));
});

after(() => {
  w.endPrefix(env);
  if (tmp) tmp.remove();
});

// Runs the program with these answers to its questions and waits for it to end; its output.
async function runWith(program, args, answers) {
  const p = h.child([w.WINE, program, ...args], { env: { ...env, TVN_DIALOG_ANSWERS: answers } });
  const end = Date.now() + 60000;
  while (!p.exited && Date.now() < end) await h.sleep(100);
  assert.ok(p.exited, `${path.basename(program)} ${args.join(' ')} did not end:\n${p.out}`);
  assert.equal(p.code, 0, p.out);
  return p.out;
}

async function waitFor(cond, what, ms = 30000) {
  const end = Date.now() + ms;
  while (Date.now() < end) { if (await cond()) return; await h.sleep(200); }
  throw new Error('not in time: ' + what);
}

const utf16 = text => Buffer.from(text, 'utf16le');

test('install from a download folder, autostart from the page, uninstall', { timeout: 300000 }, async t => {
  if (missing) { t.skip(missing); return; }
  const user = w.userDir(env);
  const roaming = path.join(user, 'AppData', 'Roaming');
  const installDir = path.join(user, 'AppData', 'Local', 'Programs', 'Tolvane');
  const installed = path.join(installDir, 'Tolvane.exe');
  const winInstalled = 'C:\\users\\' + path.basename(user) + '\\AppData\\Local\\Programs\\Tolvane\\Tolvane.exe';
  const links = [path.join(roaming, 'Microsoft', 'Windows', 'Start Menu', 'Programs', 'Tolvane.lnk'), path.join(user, 'Desktop', 'Tolvane.lnk')];
  const download = path.join(tmp.path, 'Downloads', 'Tolvane.exe');
  fs.mkdirSync(path.dirname(download), { recursive: true });
  fs.copyFileSync(w.PROGRAM, download);
  // The installed copy serves on a port of this test's own; settings from before an install stay.
  port = await h.freePort();
  h.writeConfig(roaming, { web_port: port });
  // A game folder for the setup (the game itself is not started here).
  const game = path.join(tmp.path, 'games', 'jo');
  h.writeFile(path.join(game, 'game.cfg'), 'remote_admin_port = 4711\r\n');
  h.writeFile(path.join(game, 'admin.cfg'), `admin\t${PASS}\tFF\r\n`);
  fs.copyFileSync(w.SIMULATOR, path.join(game, 'JointOps.exe'));

  // Cancel: nothing is installed.
  let out = await runWith(w.winPath(download), [], '2');
  assert.match(out, /^dialog 65: Tolvane setup: Install Tolvane .*\?\\n\\nIt will be installed for your Windows user in:\\n.*\\Programs\\Tolvane\\n/m);
  assert.equal(fs.existsSync(installDir), false);

  // OK, no start at log-in, OK: installed, and the installed copy starts.
  out = await runWith(w.winPath(download), [], '1,7,1');
  const asked = out.split('\n').filter(l => l.startsWith('dialog ')).map(l => l.split(':')[0]);
  assert.deepEqual(asked, ['dialog 65', 'dialog 36', 'dialog 64'], out);
  assert.match(out, /^dialog 64: Tolvane setup: Tolvane is installed\.\\n\\nYou can open it later from the Start menu or the desktop shortcut\.\\n\\nThe admin page opens in your browser now\.$/m);
  assert.ok(fs.readFileSync(installed).equals(fs.readFileSync(download)), 'the installed program is the downloaded one');
  for (const link of links) {
    assert.ok(fs.existsSync(link), link);
    const bytes = fs.readFileSync(link);
    assert.ok(bytes.includes(utf16('Manage your Joint Operations server')), 'the description in ' + link);
    assert.ok(bytes.includes(utf16(winInstalled.slice(0, -'\\Tolvane.exe'.length))) || bytes.includes(Buffer.from(winInstalled)), 'the install folder in ' + link);
  }
  // (Wine's registry lists values by name, not in the order written; the order is the unit tests'.)
  const byName = (a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0);
  assert.deepEqual(w.regQuery(env, UNINSTALL_KEY).sort(byName), [
    ['DisplayName', 'REG_SZ', 'Tolvane'],
    ['DisplayVersion', 'REG_SZ', '1.0.0-beta.1'],
    ['Publisher', 'REG_SZ', 'Tolvane developers'],
    ['DisplayIcon', 'REG_SZ', winInstalled],
    ['InstallLocation', 'REG_SZ', winInstalled.slice(0, -'\\Tolvane.exe'.length)],
    ['UninstallString', 'REG_SZ', `"${winInstalled}" --uninstall`],
    ['NoModify', 'REG_DWORD', '0x1'],
    ['NoRepair', 'REG_DWORD', '0x1'],
  ].sort(byName));
  assert.equal(w.regQuery(env, RUN_KEY, 'Tolvane'), null, 'no start at log-in when answered no');
  await waitFor(async () => (await call('GET', '/api/ping').catch(() => ({ status: 0 }))).status === 200, 'the installed copy serving', 60000);

  // The setup turns start at log-in on for the installed copy; the page's switch turns it off.
  const token = fs.readFileSync(path.join(roaming, 'Tolvane', 'setup-token'), 'utf8').trim();
  const opened = await fetch(`${base()}/?setup=${token}`, { redirect: 'manual' });
  const setup = (opened.headers.get('set-cookie') || '').split(';')[0];
  const saved = await call('POST', '/api/setup/save', {
    cookie: setup, body: { dir: w.winPath(game), rat_host: '127.0.0.1', rat_user: 'admin', web_port: port, autostart: true },
  });
  assert.equal(saved.status, 200, saved.text);
  assert.deepEqual(w.regQuery(env, RUN_KEY, 'Tolvane'), [['Tolvane', 'REG_SZ', `"${winInstalled}" --background`]]);
  const login = await call('POST', '/api/login', { body: { password: PASS } });
  assert.equal(login.status, 200, login.text);
  const cookie = (login.headers.get('set-cookie') || '').split(';')[0];
  assert.equal((await call('POST', '/api/autostart', { cookie, body: { on: false } })).status, 200);
  assert.equal(w.regQuery(env, RUN_KEY, 'Tolvane'), null);
  assert.equal((await call('GET', '/api/state', { cookie })).json.conf.autostart, false);
  assert.equal((await call('POST', '/api/autostart', { cookie, body: { on: true } })).status, 200);
  assert.deepEqual(w.regQuery(env, RUN_KEY, 'Tolvane'), [['Tolvane', 'REG_SZ', `"${winInstalled}" --background`]]);

  // Installing again while the installed copy serves: that copy is ended and replaced (its
  // sign-in is gone with it), the new one serves with the settings kept, and the declined start at
  // log-in removes the old value.
  assert.equal((await call('GET', '/api/state', { cookie })).json.authed, true);
  out = await runWith(w.winPath(download), [], '1,7,1');
  assert.match(out, /^dialog 64: Tolvane setup: Tolvane is installed\./m);
  await waitFor(async () => {
    const s = (await call('GET', '/api/state', { cookie }).catch(() => ({ json: null }))).json;
    return s?.setup_done === true && s?.authed === false;
  }, 'a new installed copy serving with the settings kept', 60000);
  assert.equal(w.regQuery(env, RUN_KEY, 'Tolvane'), null);

  // The uninstall, answered yes (and yes to the settings in its temporary copy): the running
  // copy ends, and the folder, shortcuts, entry, Run value and settings go. A folder beside the
  // install folder stays.
  const beside = path.join(path.dirname(installDir), 'Other', 'keep.txt');
  h.writeFile(beside, 'keep');
  await runWith('C:' + winInstalled.slice(2), ['--uninstall'], '6');
  await waitFor(() => !fs.existsSync(installDir), 'the install folder removed');
  await waitFor(() => w.regQuery(env, UNINSTALL_KEY) === null, 'the uninstall entry removed');
  await waitFor(() => !fs.existsSync(path.join(roaming, 'Tolvane')), 'the settings removed');
  for (const link of links) assert.equal(fs.existsSync(link), false, link);
  assert.equal(w.regQuery(env, RUN_KEY, 'Tolvane'), null);
  assert.equal((await call('GET', '/api/ping').catch(() => ({ status: 0 }))).status, 0, 'the installed copy has ended');
  assert.equal(fs.readFileSync(beside, 'utf8'), 'keep');
  assert.ok(fs.existsSync(download), 'the downloaded file is not touched');
});
