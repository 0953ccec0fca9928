'use strict';
// Plumbing of the browser tests: temporary folders, free loopback ports, the program and the
// simulated game (jo-sim as JointOps.exe in a game folder) as child processes, and Chromium.
// Everything talks to loopback only, and every wait has a deadline.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const net = require('node:net');
const { spawn } = require('node:child_process');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const BUILD = process.env.TVN_BUILD_DIR || path.join(ROOT, 'build-ci');
const PROGRAM = process.env.TVN_PROGRAM || path.join(BUILD, 'tolvane');
const SIMULATOR = process.env.TVN_SIMULATOR || path.join(BUILD, 'jo-sim');
const CHROMIUM = process.env.TVN_CHROMIUM || '/usr/bin/chromium';
// Screenshots go here for people to look at.
const SHOTS = process.env.TVN_WEB_SHOTS || path.join(BUILD, 'web-shots');

const sleep = ms => new Promise(r => setTimeout(r, ms));

// A fresh folder under the system's temporary folder; remove() deletes it with its contents.
function tempDir(prefix = 'tvn-web-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  return { path: dir, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// A loopback port that nothing listens on at the moment.
function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

function writeFile(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}
const crlf = lines => lines.map(l => l + '\r\n').join('');

// A game folder like the demo's: JointOps.exe (a link to jo-sim), game.cfg, admin.cfg and map
// files. ratPort 0 leaves remote_admin_port out of game.cfg (Remote Admin off).
function gameFolder(dir, { ratPort = 0, admin = [], maps = [] } = {}) {
  fs.mkdirSync(dir, { recursive: true });
  const cfg = ['game_name = "Browser Test Server"', 'mpmaxplayers = 32', 'startdelay = 10'];
  if (ratPort) cfg.push('remote_admin_port = ' + ratPort);
  writeFile(path.join(dir, 'game.cfg'), crlf(cfg));
  writeFile(path.join(dir, 'admin.cfg'), crlf(['// Remote Admin accounts', ...admin]));
  for (const m of maps) writeFile(path.join(dir, m), 'BMS test map ' + m + '\n');
  fs.symlinkSync(SIMULATOR, path.join(dir, 'JointOps.exe'));
  return dir;
}

// <appdata>/Tolvane/config.json with exactly these members.
function writeConfig(appdata, members) {
  writeFile(path.join(appdata, 'Tolvane', 'config.json'), JSON.stringify(members, null, 1));
}

// A child program whose output is collected; waitFor looks for a text in it.
function child(args, { env = {}, cwd } = {}) {
  const proc = spawn(args[0], args.slice(1), { cwd, env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const c = { proc, out: '', exited: false, code: null };
  proc.stdout.on('data', d => { c.out += d; });
  proc.stderr.on('data', d => { c.out += d; });
  proc.on('exit', code => { c.exited = true; c.code = code; });
  c.waitFor = async (re, ms = 20000) => {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      const m = c.out.match(re);
      if (m) return m;
      if (c.exited) break;
      await sleep(50);
    }
    throw new Error(`no ${re} in the output of ${path.basename(args[0])}:\n${c.out}`);
  };
  c.stop = async (ms = 5000) => {
    if (c.exited) return c.code;
    proc.kill('SIGTERM');
    const end = Date.now() + ms;
    while (!c.exited && Date.now() < end) await sleep(50);
    if (!c.exited) proc.kill('SIGKILL');
    while (!c.exited && Date.now() < end + 2000) await sleep(50);
    return c.code;
  };
  return c;
}

// The program with its settings in appdata; resolves once it listens, with its port.
async function startProgram(appdata, env = {}) {
  // The add-on release check goes to a closed loopback port, never out, unless a test says otherwise.
  const p = child([PROGRAM, '--background'], { env: { APPDATA: appdata, TVN_RAT_SPEED: '0.1', TVN_GH_API: 'http://127.0.0.1:9', ...env } });
  const m = await p.waitFor(/listening on \S*:(\d+)/);
  p.port = Number(m[1]);
  p.url = `http://127.0.0.1:${p.port}/`;
  // Before the setup the program prints the address that opens it (the token comes from the
  // settings folder's setup-token, readable only by its owner); null once the setup is done.
  const setup = p.out.match(/Finish the setup at (\S+)/);
  p.setupUrl = setup ? setup[1] : null;
  return p;
}

// Processes named JointOps.exe whose working folder is dir: the game that a test (or the
// program on its behalf) started there.
function gamesIn(dir) {
  const want = fs.realpathSync(dir);
  const pids = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (fs.readFileSync(`/proc/${name}/comm`, 'utf8').trim() !== 'JointOps.exe') continue;
      if (fs.readlinkSync(`/proc/${name}/cwd`) !== want) continue;
      pids.push(Number(name));
    } catch (_) { /* gone meanwhile */ }
  }
  return pids;
}
async function stopGamesIn(dir) {
  for (const sig of ['SIGTERM', 'SIGKILL']) {
    for (const pid of gamesIn(dir)) { try { process.kill(pid, sig); } catch (_) { /* gone */ } }
    for (let i = 0; i < 40 && gamesIn(dir).length; i++) await sleep(50);
    if (!gamesIn(dir).length) return;
  }
}

// ---- the browser ---------------------------------------------------------------------------
const FONT_HOSTS = /^https:\/\/fonts\.(googleapis|gstatic)\.com\//;

// Headless Chromium from the system; the font service counts as unreachable (tests run offline).
async function launch() {
  process.env.PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD = '1';
  const { chromium } = require('playwright-core');
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args });
}

// A new page that records console errors and uncaught exceptions in page.problems (the font
// service's unreachability is expected and left out).
async function newPage(browser, { width = 1280, height = 900, locale } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, ...(locale ? { locale } : {}) });
  await context.route(FONT_HOSTS, r => r.abort('internetdisconnected'));
  const page = await context.newPage();
  page.problems = [];
  page.httpErrors = [];  // answers with an error status, which the browser reports on the console
  page.on('console', m => {
    if (m.type() !== 'error') return;
    const url = m.location().url || '';
    if (FONT_HOSTS.test(url)) return;
    if (m.text().startsWith('Failed to load resource: the server responded')) page.httpErrors.push(m.text() + ' ' + url);
    else page.problems.push(m.text());
  });
  page.on('pageerror', e => page.problems.push('uncaught: ' + e.message));
  page.on('dialog', d => { page.problems.push('native dialog: ' + d.message()); d.dismiss().catch(() => {}); });
  return page;
}

async function shot(page, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, name + '.png'), fullPage: true });
}

// True when the page scrolls sideways.
async function overflowsX(page) {
  return page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
}

// The frame of a page test file: before its tests, the program on a fresh settings folder with a
// free page port, and a browser; after them, both end and the folder goes. took(record) is given
// { prog, browser } once they run.
function pageSuite(took) {
  const { before, after } = require('node:test');
  let dir = null, prog = null, browser = null;
  before(async () => {
    dir = tempDir();
    writeConfig(dir.path, { web_port: await freePort() });
    prog = await startProgram(dir.path);
    browser = await launch();
    took({ prog, browser });
  });
  after(async () => {
    if (browser) await browser.close();
    if (prog) await prog.stop();
    if (dir) dir.remove();
  });
}

module.exports = {
  pageSuite,
  ROOT, PROGRAM, SIMULATOR, SHOTS, sleep, tempDir, freePort, writeFile, gameFolder, writeConfig, child,
  startProgram, gamesIn, stopGamesIn, launch, newPage, shot, overflowsX,
};
