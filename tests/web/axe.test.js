'use strict';
// Accessibility: axe-core checks every view of the page (each tab, an open dialog, the log-in and
// each step of the setup) at 1280 and at 375 px; no serious or critical finding is allowed.
// The page's policy allows only its own scripts: axe's source is handed to the page through the
// browser's debugging protocol (Playwright's evaluate), which the policy does not govern.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const h = require('./lib/harness');
const { fakeApi, fakeWorld, fullState } = require('./lib/fake');

const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const WIDTHS = [1280, 375];
const TABS = ['Dashboard', 'Players', 'Messages', 'Bot', 'Game settings', 'Rotation list', 'Console', 'Audit', 'Settings'];

let prog, browser;
h.pageSuite(s => ({ prog, browser } = s));

// The serious and critical findings on the page as it is now, one line each: the rule, what it
// says, and where.
async function findings(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE);
  // preload off: axe would fetch the style sheets itself, which the policy refuses for the font service's.
  const res = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'], preload: false }));
  return res.violations.filter(v => v.impact === 'serious' || v.impact === 'critical')
    .flatMap(v => v.nodes.map(n => `${v.id}: ${v.help} at ${n.target.join(' ')} (${JSON.stringify((n.any[0] || {}).data || '')})`));
}

// Every finding so far, by view; a view without findings is left out.
function collector() {
  const all = {};
  return {
    async check(page, view) {
      await page.evaluate(() => new Promise(r => requestAnimationFrame(() => r())));  // drawn
      const f = await findings(page);
      if (f.length) all[view] = f;
    },
    all,
  };
}

async function done(page) {
  assert.deepEqual(page.problems, []);
  await page.context().close();
}

// A state with something in every list: players, rotation, live settings, chat, stats, a job.
function busyState() {
  const st = fullState({ job: { current: 'Fill rotation', progress: { done: 1, total: 4 }, queued: ['Next map'] } });
  st.bot.top = [{ name: 'Bob', kills: 12, deaths: 3, visits: 2 }];
  st.state.settings.TeamTriggerClaymore = '1';
  st.setkeys.TeamTriggerClaymore = 'bool';
  st.heartbeat = { installed: '1.2.0', latest: '1.3.0', url: 'https://github.com/Novahq-net/x/releases/tag/1.3.0', update: true, checked: 1 };
  return st;
}

describe('axe-core', () => {
  for (const width of WIDTHS) {
    test(`every tab and an open dialog at ${width} px: no serious or critical finding`, async () => {
      const c = collector();
      const world = fakeWorld({ state: busyState(), audit: [
        { time: 1765800000, who: '192.168.1.5 3fa9c1', kind: 'action', what: 'Kick player', target: 'Bob', outcome: 'ok' },
        { time: 1765799000, who: 'bot', kind: 'bot', what: 'Kicked for bad language', target: 'Ann', outcome: 'Remote Admin did not answer' }] });
      const page = await h.newPage(browser, { width, height: 800 });
      await fakeApi(page, world.routes);
      await page.goto(prog.url);
      await page.getByRole('heading', { name: 'Desert Fox' }).waitFor();
      for (const tab of TABS) {
        await page.locator('nav.tabs').getByRole('button', { name: tab, exact: true }).click();
        await page.locator('nav.tabs .tab[aria-current=page]', { hasText: tab }).waitFor();
        await h.sleep(300);  // the tab's own data arrives
        for (let i = 0; i < 20 && await page.locator('#app details:not([open]) > summary').count(); i++) {
          await page.locator('#app details:not([open]) > summary').first().click();
        }
        await c.check(page, tab);
      }
      // The Dashboard's history charts as charts (above) and as tables.
      await page.locator('nav.tabs').getByRole('button', { name: 'Dashboard', exact: true }).click();
      await page.locator('#hist-line').waitFor();
      await page.locator('#hist-maps').waitFor();
      for (const id of ['#p-hist', '#p-histmaps']) await page.locator(id).getByRole('button', { name: 'Show as table' }).click();
      await page.locator('#hist-table').waitFor();
      await page.locator('#hist-map-table').waitFor();
      await c.check(page, 'Dashboard, the history as tables');
      // Game settings while the server is off (its fields open for changes), and the Dashboard.
      world.state.running = false;
      await page.locator('nav.tabs').getByRole('button', { name: 'Game settings', exact: true }).click();
      await page.getByText('The server is running. Stop it on the Dashboard').waitFor({ state: 'detached' });
      await page.getByRole('spinbutton', { name: 'Max players' }).fill('30');
      await page.getByRole('spinbutton', { name: 'Max players' }).press('Tab');
      await page.locator('#opt-bar').waitFor();
      await c.check(page, 'Game settings, server off, one change');
      await page.locator('nav.tabs').getByRole('button', { name: 'Dashboard', exact: true }).click();
      await page.getByRole('heading', { name: 'Server is off' }).waitFor();
      await c.check(page, 'Dashboard, server off');
      await page.getByRole('button', { name: 'Start server' }).first().click();
      await page.locator('dialog.dlg').waitFor();
      await c.check(page, 'a confirmation dialog');
      await page.keyboard.press('Escape');
      world.state.running = true;
      await page.getByRole('heading', { name: 'Desert Fox' }).waitFor();
      await page.locator('#player-list li', { hasText: 'Bob' }).getByRole('button', { name: 'Warn' }).click();
      await page.locator('dialog.dlg input').waitFor();
      await c.check(page, 'the Warn dialog');
      await page.keyboard.press('Escape');
      assert.deepEqual(c.all, {});
      await done(page);
    });

    test(`the log-in and each setup step at ${width} px: no serious or critical finding`, async () => {
      const c = collector();
      const login = await h.newPage(browser, { width, height: 800 });
      await fakeApi(login, {
        'GET /api/state': () => ({ setup_done: true, local: true, authed: false, os: 'windows' }),
        'POST /api/login': () => ({ status: 401, json: { error: 'Wrong password. Use the Remote Admin password from admin.cfg.' } }),
      });
      await login.goto(prog.url);
      await login.getByRole('button', { name: 'Log in' }).waitFor();
      await c.check(login, 'log-in');
      await login.getByLabel('Remote Admin password').fill('nope');
      await login.getByRole('button', { name: 'Log in' }).click();
      await login.getByText('Wrong password.').waitFor();
      await c.check(login, 'log-in, refused');
      await done(login);

      const page = await h.newPage(browser, { width, height: 800 });
      await fakeApi(page, {
        'GET /api/state': () => ({ setup_done: false, local: true, authed: false, os: 'linux' }),
        'GET /api/setup/scan': () => ({ os: 'linux', candidates: ['/srv/jo', '/home/x/jo'], web_port: 8787, setup_done: false, lan_ip: '192.168.1.5' }),
        'POST /api/setup/check': () => ({ dir: '/srv/jo', running: true,
          info: { port: 40000, users: ['admin'], restrict: ['10.0.0.9'], ip_allowed: false, lan_ip: '192.168.1.5', has_exe: true, has_game_cfg: true } }),
      });
      await page.goto(prog.url);
      await page.getByRole('heading', { name: 'Find your game folder' }).waitFor();
      await page.getByRole('radio', { name: '/home/x/jo' }).waitFor();
      await c.check(page, 'setup step 1');
      await page.getByRole('button', { name: 'Check folder' }).click();
      await page.getByRole('heading', { name: 'Remote Admin' }).waitFor();
      await c.check(page, 'setup step 2, the user that is set up');
      await page.getByRole('radio', { name: /Create or reset a Remote Admin user/ }).check();
      await page.getByLabel('Admin port', { exact: true }).waitFor();
      await page.getByRole('button', { name: 'Next' }).click();
      await page.getByRole('alert').filter({ hasText: 'Choose a password of at least 6 characters.' }).waitFor();
      await c.check(page, 'setup step 2, a new user, refused');
      await page.getByLabel('Password', { exact: true }).fill('secret12');
      await page.getByLabel('Repeat password').fill('secret12');
      await page.getByRole('button', { name: 'Next' }).click();
      await page.getByRole('heading', { name: 'Who can open this page' }).waitFor();
      await page.getByRole('radio', { name: /This PC and my home network/ }).check();
      await c.check(page, 'setup step 3');
      assert.deepEqual(c.all, {});
      await done(page);
    });
  }
});
