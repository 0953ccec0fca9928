'use strict';
// The whole walk against the real program and the simulated game (jo-sim as JointOps.exe):
// setup from an empty settings folder to a moved listener, log in, start and host the game,
// players, fill, kick, warn, a live setting, next map, stop; each through the page's buttons.
// Skipped (with the reason) while the program lacks the routes the walk needs.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./lib/harness');
const { ratConnect } = require('./lib/rat');

const PASS = 'walk-pass1';
const EVIL = '<img src=x onerror=alert(1)>';
let tmp, game, prog, browser, ratPort, missing = '';

before(async () => {
  tmp = h.tempDir();
  game = h.gameFolder(path.join(tmp.path, 'home', 'games', 'jo'), { maps: ['Desert_Fox.bms', 'Ridge_Line.bms'] });
  ratPort = await h.freePort();
  h.writeConfig(path.join(tmp.path, 'appdata'), {
    web_port: await h.freePort(),
    rotation: ['Desert_Fox.bms', 'Walk_Alpha.bms', 'Walk_Bravo.bms', 'walk_alpha.bms', 'Walk Charlie.bms'],
  });
  prog = await h.startProgram(path.join(tmp.path, 'appdata'), { HOME: path.join(tmp.path, 'home'), XDG_CONFIG_HOME: path.join(tmp.path, 'xdg') });
  for (const [method, p] of [['GET', '/api/state'], ['GET', '/api/setup/scan'], ['POST', '/api/action']]) {
    const r = await fetch(prog.url.replace(/\/$/, p), { method, headers: method === 'POST' ? { 'X-TVN': '1' } : {} });
    if (r.status === 404) { missing = `the program has no ${method} ${p} yet`; break; }
  }
  if (!missing) browser = await h.launch();
});
after(async () => {
  if (browser) await browser.close();
  if (game) await h.stopGamesIn(game);
  if (prog) await prog.stop();
  if (tmp) tmp.remove();
});

const T = { timeout: 30000 };
// Waits until fn(arg) is true in the page (the page's policy forbids Playwright's own polling).
// Waits until the dashboard shows the game's own answer (the process shows as running before
// the game listens for Remote Admin), asking for a check now and then.
async function nowPlaying(page) {
  const playing = page.locator('#p-status').getByText('Now playing');
  for (let i = 0; i < 20 && !(await playing.count()); i++) {
    const check = page.locator('#p-status').getByRole('button', { name: 'Check now' });
    if (await check.count()) await check.click().catch(() => {});
    await h.sleep(1500);
  }
  await playing.waitFor(T);
}

async function until(page, fn, arg, ms = 30000) {
  const end = Date.now() + ms;
  while (Date.now() < end) { if (await page.evaluate(fn, arg)) return; await h.sleep(100); }
  throw new Error('not in time: ' + fn);
}

test('setup, log in, run the simulated server from the dashboard, stop it', { timeout: 240000 }, async t => {
  if (missing) { t.skip(missing); return; }
  const page = await h.newPage(browser);
  const dlg = page.locator('dialog.dlg');
  const confirm = async (title, button) => { await dlg.getByRole('heading', { name: title }).waitFor(T); await dlg.getByRole('button', { name: button, exact: true }).click(); };
  const logLine = text => page.locator('#p-activity').getByText(text, { exact: false }).first().waitFor(T);

  // Without the setup address (any other account on this PC could open the plain one) the
  // page says where to find it in place of the wizard.
  const bare = await h.newPage(browser);
  await bare.goto(prog.url);
  await bare.getByRole('heading', { name: 'Setup needed' }).waitFor(T);
  await bare.getByText('Open Tolvane from its menu entry or the address it printed to finish the setup.', { exact: true }).waitFor(T);
  assert.equal(await bare.getByRole('heading', { name: 'Find your game folder' }).count(), 0);
  assert.deepEqual(bare.problems, []);
  await bare.context().close();

  // Setup through the address the program printed: the folder, Remote Admin switched on, a new
  // page port. The token leaves the address bar at once.
  assert.match(prog.setupUrl || '', /^http:\/\/127\.0\.0\.1:\d+\/\?setup=[A-Za-z0-9_-]{43}$/);
  assert.equal(prog.setupUrl, prog.url + '?setup=' + fs.readFileSync(path.join(tmp.path, 'appdata', 'Tolvane', 'setup-token'), 'utf8').trim());
  await page.goto(prog.setupUrl);
  await page.waitForURL(prog.url, T);
  await page.getByRole('heading', { name: 'Find your game folder' }).waitFor(T);
  await page.getByRole('button', { name: 'Check folder' }).and(page.locator(':enabled')).waitFor({ timeout: 60000 });
  await page.getByLabel('Game folder', { exact: true }).fill(game);
  await page.getByRole('button', { name: 'Check folder' }).click();
  await page.getByRole('heading', { name: 'Remote Admin' }).waitFor(T);
  await page.getByLabel('Admin port', { exact: true }).fill(String(ratPort));
  await page.getByLabel('User name').fill('admin');
  await page.getByLabel('Password', { exact: true }).fill(PASS);
  await page.getByLabel('Repeat password').fill(PASS);
  await page.getByText('Advanced: address').click();
  await page.getByLabel('Address of this PC for Remote Admin').fill('127.0.0.1');
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByRole('heading', { name: 'Who can open this page' }).waitFor(T);
  const newPort = await h.freePort();
  await page.getByLabel('Page port').fill(String(newPort));
  await page.getByLabel(/Start Tolvane when/).uncheck();
  await h.shot(page, 'walk-setup-step3-1280');
  await page.getByRole('button', { name: 'Finish setup' }).click();
  await page.waitForURL(`http://127.0.0.1:${newPort}/`, T);
  assert.equal(fs.existsSync(path.join(tmp.path, 'appdata', 'Tolvane', 'setup-token')), false, 'the saved setup closes the token');

  // Log in on the new address.
  await page.getByLabel('Remote Admin password').waitFor(T);
  await page.getByLabel('Remote Admin password').fill(PASS);
  await page.getByRole('button', { name: 'Log in' }).click();
  await page.getByRole('heading', { name: 'Server is off' }).waitFor(T);
  await h.shot(page, 'walk-dashboard-off-1280');

  // Start and host.
  await page.locator('#p-status').getByRole('button', { name: 'Start server' }).click();
  await confirm('Start server?', 'Start');
  await nowPlaying(page);
  assert.equal(h.gamesIn(game).length, 1, 'the game runs in its folder');

  // Steer the simulated game: a player with markup in the name, then refresh.
  const rat = await ratConnect(ratPort, 'admin', PASS);
  try {
    await rat.send('SIM LIFE OFF');
    await rat.send('SIM JOIN ' + EVIL);
    await rat.send('SIM JOIN Walker');
  } finally { rat.close(); }
  // Maps of the rotation list that the server does not know yet appear in the folder now.
  for (const m of ['Walk_Alpha.bms', 'Walk_Bravo.bms']) h.writeFile(path.join(game, m), 'map\n');
  await page.locator('#p-status').getByRole('button', { name: 'Refresh' }).click();
  await page.locator('#p-players').getByText(EVIL, { exact: true }).waitFor(T);
  assert.equal(await page.locator('#app img').count(), 0);
  await h.shot(page, 'walk-dashboard-1280');

  // Fill: counted like the fill (the duplicate and the line with a space do not count).
  await page.locator('#p-server').getByRole('button', { name: 'Fill rotation' }).click();
  await dlg.getByText('The other 2 maps from your rotation list are added', { exact: false }).waitFor(T);
  await dlg.getByRole('button', { name: 'Fill', exact: true }).click();
  await logLine('Rotation filled: 2 of 2 maps added');
  await page.locator('#p-maps').getByText('Walk Bravo').waitFor(T);

  // Kick the player with the markup name, warn the other.
  await page.locator('#p-players li', { hasText: EVIL }).getByRole('button', { name: 'Kick' }).click();
  await confirm(`Kick ${EVIL}?`, 'Kick');
  await page.locator('#p-players').getByText(EVIL, { exact: true }).waitFor({ state: 'detached', ...T });
  await page.locator('#p-players li', { hasText: 'Walker' }).getByRole('button', { name: 'Warn' }).click();
  await dlg.getByRole('textbox').fill('no spawn camping');
  await dlg.getByRole('button', { name: 'Warn' }).click();
  await logLine('Warned Walker: no spawn camping');

  // A live setting.
  const ff = page.getByRole('switch', { name: 'Friendly fire' });
  const want = (await ff.getAttribute('aria-checked')) === 'true' ? 'false' : 'true';
  await ff.click();
  await until(page, w => {
    const sw = document.querySelector('[role=switch][aria-labelledby="set-FriendlyFire-l"]');
    return sw && sw.getAttribute('aria-checked') === w;
  }, want);
  await logLine('FriendlyFire =');

  // Next map.
  await page.locator('#p-status').getByRole('button', { name: 'Next map' }).click();
  await confirm('Next map?', 'Next map');
  await logLine('Next map:');

  // Stop.
  await page.locator('#p-server').getByRole('button', { name: 'Stop server' }).click();
  await confirm('Stop server?', 'Stop');
  await page.getByRole('heading', { name: 'Server is off' }).waitFor(T);
  for (let i = 0; i < 40 && h.gamesIn(game).length; i++) await h.sleep(100);
  assert.equal(h.gamesIn(game).length, 0, 'the game has stopped');

  await page.setViewportSize({ width: 375, height: 800 });
  await h.shot(page, 'walk-dashboard-off-375');
  assert.equal(await h.overflowsX(page), false);
  assert.deepEqual(page.problems, []);
  assert.deepEqual(page.httpErrors.filter(e => !e.endsWith('/favicon.ico')), []);
  await page.context().close();
});

// The tabs of part two against the real program: a game folder like the demo's (map names with
// spaces and symbols), settings written as after the setup. Each step needs its routes; a step
// whose route the program lacks yet is skipped with the reason.
test('the other tabs against the real program: game settings, rotation list, console, weapons, bot, quit', { timeout: 240000 }, async t => {
  if (missing) { t.skip(missing); return; }
  const tmp2 = h.tempDir();
  const jo = path.join(tmp2.path, 'jo');
  const port = await h.freePort();
  h.gameFolder(jo, { ratPort: port, admin: ['admin\twalk-pass1\tFF'], maps: ['Desert_Fox.bms', 'My Map.bms', 'Jungle Run!.bms'] });
  h.writeFile(path.join(jo, 'My Map.txt'), 'briefing\n');
  h.writeFile(path.join(jo, 'game.cfg'), ['game_name = "Browser Test Server"', 'mpmaxplayers = 32', 'fatbullets = 0', 'avail_wpn_M4 = 1',
    'remote_admin_port = ' + port].map(l => l + '\r\n').join(''));
  h.writeConfig(path.join(tmp2.path, 'appdata'), { setup_done: true, jo_dir: jo, rat_host: '127.0.0.1', rat_port: port, rat_user: 'admin',
    web_port: await h.freePort(), rotation: ['Desert_Fox.bms', 'My Map.bms'] });
  const p = await h.startProgram(path.join(tmp2.path, 'appdata'), { HOME: tmp2.path, XDG_CONFIG_HOME: path.join(tmp2.path, 'xdg') });
  await h.stopGamesIn(game);  // the walk's game, if it stopped early
  const page = await h.newPage(browser);
  try {
    const has = async (method, route) => (await fetch(p.url.replace(/\/$/, route), { method, headers: method === 'POST' ? { 'X-TVN': '1' } : {} })).status !== 404;
    const routes = {};
    for (const [m, r] of [['GET', '/api/options'], ['POST', '/api/fixnames'], ['POST', '/api/presets'], ['POST', '/api/console'], ['GET', '/api/weapons'],
      ['POST', '/api/bot'], ['POST', '/api/quit'], ['POST', '/api/action']]) routes[r] = await has(m, r);
    // A step whose route is missing is noted, not marked skipped: the rest of the walk still counts.
    const step = async (name, missingWhy, fn) => (missingWhy ? t.diagnostic(`not run: ${name}: ${missingWhy}`) : t.test(name, fn));
    const dlg = page.locator('dialog.dlg');
    const tab = name => page.locator('nav.tabs').getByRole('button', { name, exact: true }).click();
    const toast = text => page.locator('#toast').getByText(text, { exact: false }).waitFor(T);

    await page.goto(p.url);
    await page.getByLabel('Remote Admin password').fill('walk-pass1');
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.locator('nav.tabs').waitFor(T);
    // The game files change only while no game runs (the program asks the system, not this folder).
    await page.locator('#top').getByText('Server off').waitFor({ timeout: 60000 });
    const state = await page.evaluate(() => fetch('/api/state').then(r => r.json()));

    await step('game settings are saved to game.cfg', !routes['/api/options'] && 'no /api/options yet', async () => {
      await tab('Game settings');
      await page.getByLabel('Server name').fill('Walk <Server>');
      await page.getByLabel('Server name').blur();
      await page.getByRole('switch', { name: 'Fat bullets' }).click();
      await page.getByText('2 unsaved changes').waitFor(T);
      await page.getByRole('button', { name: 'Save to game files' }).click();
      await dlg.getByRole('button', { name: 'Save' }).click();
      await page.locator('#opt-bar').waitFor({ state: 'detached', ...T });
      const cfg = require('node:fs').readFileSync(path.join(jo, 'game.cfg'), 'utf8');
      assert.match(cfg, /game_name\s*=\s*"?Walk <Server>"?/);
      assert.match(cfg, /fatbullets\s*=\s*1/);
      await h.shot(page, 'walk-game-settings-1280');
    });

    await step('rotation list: a name with a space is refused; fix names renames the files and the list follows', !routes['/api/fixnames'] && 'no map routes yet', async () => {
      await tab('Rotation list');
      const text = page.getByRole('textbox', { name: 'Rotation list' });
      await page.getByText('2 map(s) have spaces or symbols in the file name.', { exact: false }).waitFor(T);
      await text.fill('Desert_Fox.bms\nJungle Run!.bms');
      await page.getByRole('button', { name: 'Save rotation list' }).click();
      await toast('"Jungle Run!.bms" is not a valid map file name. Use names like Vex_CQB_TR.bms, without spaces.');
      await page.getByRole('button', { name: 'Undo' }).click();
      if (routes['/api/presets'] && Array.isArray(state.presets)) {
        await text.fill('Desert_Fox.bms\nWalk_Two.bms');
        await page.getByLabel('Preset name').fill('Walk preset');
        await page.getByRole('button', { name: 'Save this list as preset' }).click();
        await page.locator('#preset-sel option', { hasText: 'Walk preset (2)' }).waitFor({ state: 'attached', ...T });
        await page.getByRole('button', { name: 'Undo' }).click();
        await page.getByLabel('Saved rotations').selectOption('Walk preset');
        await page.getByRole('button', { name: 'Load' }).click();
        assert.equal(await text.inputValue(), 'Desert_Fox.bms\nWalk_Two.bms');
        await page.getByRole('button', { name: 'Undo' }).click();
      }
      await page.getByRole('button', { name: 'Fix map names' }).click();
      await dlg.getByRole('button', { name: 'Fix names' }).click();
      await toast('Renamed 2 map(s). A list is saved in renamed-maps.txt in your JO folder');
      const files = require('node:fs').readdirSync(jo);
      for (const f of ['My_Map.bms', 'My_Map.txt', 'Jungle_Run.bms', 'renamed-maps.txt']) assert.ok(files.includes(f), f + ' in ' + files.join(', '));
      // The untouched list follows the new names.
      await until(page, () => document.getElementById('rot-text').value === 'Desert_Fox.bms\nMy_Map.bms');
      await h.shot(page, 'walk-rotation-1280');
    });

    // The game, started from the dashboard.
    await tab('Dashboard');
    await page.locator('#p-status').getByRole('button', { name: 'Start server' }).click();
    await dlg.getByRole('button', { name: 'Start', exact: true }).click();
    await page.locator('#top').getByText('Server online').waitFor(T);
  await nowPlaying(page);

    await step('a console answer with markup is shown as text', !routes['/api/console'] && 'no /api/console yet', async () => {
      await tab('Console');
      const cmd = page.getByLabel('Command');
      // Right after its start the game may still refuse a command now and then: each is sent
      // again (a few times at most) until its answer shows it was taken.
      const said = page.locator('#con-out .ex', { hasText: 'SIM SAY' }).locator('pre', { hasText: /^Said$/ });
      for (let i = 0; i < 5 && !(await said.count()); i++) {
        await cmd.fill('SIM SAY Walker ' + EVIL);
        await cmd.press('Enter');
        await page.locator('#con-out .cmd', { hasText: 'SIM SAY' }).nth(i).waitFor(T);
        if (!(await said.count())) await h.sleep(1000);
      }
      await said.first().waitFor(T);
      const line = page.locator('#con-out pre', { hasText: 'Walker: ' + EVIL });
      for (let i = 0; i < 5 && !(await line.count()); i++) {
        await page.getByRole('button', { name: 'CHAT GET' }).click();
        await page.locator('#con-out .cmd', { hasText: 'CHAT GET' }).nth(i).waitFor(T);
        if (!(await line.count())) await h.sleep(1000);
      }
      await line.first().waitFor(T);
      assert.equal(await page.locator('#app img').count(), 0);
      await h.shot(page, 'walk-console-1280');
    });

    await step('a weapon change', !(routes['/api/weapons'] && routes['/api/action']) && 'no weapon routes yet', async () => {
      await tab('Console');
      const row = page.locator('#wpn-list li').first();
      await row.waitFor(T);
      const target = (await row.getByRole('button', { name: 'Never' }).getAttribute('aria-pressed')) === 'true' ? 'Always' : 'Never';
      await row.getByRole('button', { name: target }).click();
      await until(page, name => {
        const b = [...document.querySelectorAll('#wpn-list li')][0];
        return b && [...b.querySelectorAll('button')].some(x => x.textContent === name && x.getAttribute('aria-pressed') === 'true');
      }, target);
    });

    await t.test('messages: a 60-character line is warned about', async () => {
      await tab('Messages');
      await page.getByLabel('One message per line', { exact: false }).fill('y'.repeat(60));
      await page.getByText('1 line is longer than 59 characters and is cut off.').waitFor(T);
      await page.getByRole('button', { name: 'Undo changes' }).click();
    });

    await step('bot: the fields the server clamps are shown back', !(routes['/api/bot'] && state.bot) && 'no bot routes yet', async () => {
      await tab('Bot');
      if ((await page.getByRole('switch', { name: 'Map voting' }).getAttribute('aria-checked')) !== 'true') await page.getByRole('switch', { name: 'Map voting' }).click();
      await page.getByLabel('Needed:').fill('250');
      await page.getByRole('button', { name: 'Save', exact: true }).click();
      await until(page, () => { const f = document.getElementById('bot-vote_percent'); return f && f.value === '100'; });
    });

    await tab('Dashboard');
    await page.locator('#p-server').getByRole('button', { name: 'Stop server' }).click();
    await dlg.getByRole('button', { name: 'Stop', exact: true }).click();
    await page.locator('#top').getByText('Server off').waitFor(T);

    await step('quit shows the end card and the program ends', !routes['/api/quit'] && 'no /api/quit yet', async () => {
      await tab('Settings');
      await page.getByRole('button', { name: 'Quit Tolvane' }).click();
      await dlg.getByRole('button', { name: 'Quit' }).click();
      await page.getByRole('heading', { name: 'Tolvane has stopped' }).waitFor(T);
      for (let i = 0; i < 60 && !p.exited; i++) await h.sleep(50);
      assert.ok(p.exited, 'the program has ended');
    });

    assert.deepEqual(page.problems, []);
    // The refused rotation save is the one error answer expected.
    assert.deepEqual(page.httpErrors.filter(e => !e.endsWith('/favicon.ico') && !/status of 400 .*\/api\/rotation$/.test(e)), []);
  } finally {
    await page.context().close();
    await h.stopGamesIn(jo);
    await p.stop();
    tmp2.remove();
  }
});
