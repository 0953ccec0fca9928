'use strict';
// The whole walk against the real program and the simulated game (jo-sim as JointOps.exe):
// setup from an empty settings folder to a moved listener, log in, start and host the game,
// players, fill, kick, warn, a live setting, next map, stop; each through the page's buttons.
// Skipped (with the reason) while the program lacks the routes the walk needs.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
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

test('setup, log in, run the simulated server from the dashboard, stop it', { timeout: 240000 }, async t => {
  if (missing) { t.skip(missing); return; }
  const page = await h.newPage(browser);
  const dlg = page.locator('dialog.dlg');
  const confirm = async (title, button) => { await dlg.getByRole('heading', { name: title }).waitFor(T); await dlg.getByRole('button', { name: button, exact: true }).click(); };
  const logLine = text => page.locator('#p-activity').getByText(text, { exact: false }).first().waitFor(T);

  // Setup: the folder, Remote Admin switched on, a new page port.
  await page.goto(prog.url);
  await page.getByRole('heading', { name: 'Find your game folder' }).waitFor(T);
  await page.getByRole('button', { name: 'Check folder' }).and(page.locator(':enabled')).waitFor({ timeout: 60000 });
  await page.getByLabel('Game folder', { exact: true }).fill(game);
  await page.getByRole('button', { name: 'Check folder' }).click();
  await page.getByRole('heading', { name: 'Remote Admin' }).waitFor(T);
  await page.getByLabel('Admin port').fill(String(ratPort));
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

  // Log in on the new address.
  await page.getByLabel('Remote Admin password').waitFor(T);
  await page.getByLabel('Remote Admin password').fill(PASS);
  await page.getByRole('button', { name: 'Log in' }).click();
  await page.getByRole('heading', { name: 'Server is off' }).waitFor(T);
  await h.shot(page, 'walk-dashboard-off-1280');

  // Start and host.
  await page.locator('#p-status').getByRole('button', { name: 'Start server' }).click();
  await confirm('Start server?', 'Start');
  const playing = page.locator('#p-status').getByText('Now playing');
  for (let i = 0; i < 20 && !(await playing.count()); i++) {
    const check = page.locator('#p-status').getByRole('button', { name: 'Check now' });
    if (await check.count()) await check.click().catch(() => {});
    await h.sleep(1500);
  }
  await playing.waitFor(T);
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
  await page.waitForFunction(w => {
    const sw = document.querySelector('[role=switch][aria-labelledby="set-FriendlyFire-l"]');
    return sw && sw.getAttribute('aria-checked') === w;
  }, want, T);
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
