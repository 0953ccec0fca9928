'use strict';
// The page on a phone (375 px wide): touch targets, the tab bar, the rows that must stay on one
// line, the toast, names, and boxes that scroll inside the page; and how the Game settings look
// while the server runs. Against the stand-in API (lib/fake.js); the page comes from the program.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { fakeApi, fakeWorld, fullState } = require('./lib/fake');
const { recordToasts, toastSays } = require('./lib/toasts');

let prog, browser;
h.pageSuite(s => ({ prog, browser } = s));

const PHONE = { width: 375, height: 667 };
const TABS = ['Dashboard', 'Players', 'Messages', 'Bot', 'Game settings', 'Rotation list', 'Console', 'Audit', 'Settings'];

// The full state with a player called Tango_Down (in the list, the stats and the chat) and the
// Claymores switch among the live settings.
function phoneState(over) {
  const st = fullState(over);
  st.state.players.push({ index: 3, name: 'Tango_Down', team: 1, kills: 12, deaths: 3, ping: 80 });
  st.state.settings.TeamTriggerClaymore = '0';
  st.setkeys.TeamTriggerClaymore = 'bool';
  st.bot.top = [{ name: 'Tango_Down', kills: 120, deaths: 33, visits: 4 }, { name: 'Bob', kills: 12, deaths: 3, visits: 1 }];
  st.chat = ['Tango_Down: hello all', 'Bob: hi'];
  return st;
}

async function openApp(world, opts = PHONE) {
  const page = await h.newPage(browser, opts);
  await recordToasts(page);
  const api = await fakeApi(page, world.routes);
  await page.goto(prog.url);
  await page.getByRole('heading', { name: world.state.running ? 'Desert Fox' : 'Server is off' }).waitFor();
  return { page, api };
}
const tabTo = (page, tab) => page.locator('nav.tabs').getByRole('button', { name: tab, exact: true }).click();
async function done(page) {
  assert.deepEqual(page.problems, []);
  await page.context().close();
}
async function waitFor(cond, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) { if (await cond()) return; await h.sleep(50); }
  throw new Error('condition not met in time');
}

// Every visible control smaller than 44 x 44 px: buttons (switches, tabs and link-like buttons
// among them), lists, fields and section toggles; a check box or a radio button counts by the
// label around it, which is what a finger hits.
function smallTargets(page) {
  return page.evaluate(() => {
    const out = [];
    const seen = new Set();
    for (let el of document.querySelectorAll('button, select, input, textarea, summary, [role=switch], a.btn')) {
      if (el.type === 'hidden') continue;
      if (el.type === 'checkbox' || el.type === 'radio') el = el.closest('label') || el;
      if (seen.has(el) || !el.getClientRects().length || getComputedStyle(el).visibility === 'hidden') continue;
      seen.add(el);
      const r = el.getBoundingClientRect();
      if (r.width < 43.5 || r.height < 43.5) {
        out.push(`${el.tagName.toLowerCase()} "${(el.textContent || el.id || el.placeholder || '').trim().slice(0, 30)}" ${Math.round(r.width)}x${Math.round(r.height)}`);
      }
    }
    return out;
  });
}

// Opens every closed section inside the element sel finds.
async function openSections(page, sel) {
  const closed = page.locator(sel + ' details:not([open]) > summary');
  for (let i = 0; i < 20 && await closed.count(); i++) await closed.first().click();
}

// Do the two boxes share a line (their vertical extents overlap)?
const sameLine = (a, b) => a.top < b.bottom - 1 && b.top < a.bottom - 1;
const overlap = (a, b) => sameLine(a, b) && a.left < b.right - 1 && b.left < a.right - 1;

describe('touch targets at 375 px', () => {
  test('every visible control on every tab, an open dialog, the log-in and each setup step is at least 44 px tall and wide', async () => {
    const small = {};
    const world = fakeWorld({ state: phoneState() });
    const { page } = await openApp(world);
    for (const tab of TABS) {
      await tabTo(page, tab);
      await page.locator('nav.tabs .tab[aria-current=page]', { hasText: tab }).waitFor();
      await h.sleep(300);  // the tab's own data arrives
      // Closed sections open too, so that what they hold is measured.
      await openSections(page, '#app');
      small[tab] = await smallTargets(page);
    }
    await tabTo(page, 'Dashboard');
    await page.locator('#player-list li', { hasText: 'Tango_Down' }).getByRole('button', { name: 'Warn' }).click();
    await page.locator('dialog.dlg').waitFor();
    small['the Warn dialog'] = await smallTargets(page);
    await page.keyboard.press('Escape');
    await done(page);

    const setup = await h.newPage(browser, PHONE);
    await fakeApi(setup, {
      'GET /api/state': () => ({ setup_done: false, local: true, authed: false, os: 'windows' }),
      'GET /api/setup/scan': () => ({ os: 'windows', candidates: ['C:\\Games\\JO', 'D:\\JO'], web_port: 8787, setup_done: false, lan_ip: '192.168.1.5' }),
      'POST /api/setup/check': () => ({ dir: 'C:\\Games\\JO', running: false,
        info: { port: 40000, users: ['admin', 'ops'], restrict: [], ip_allowed: true, lan_ip: '192.168.1.5', has_exe: true, has_game_cfg: true } }),
    });
    await setup.goto(prog.url);
    await setup.getByRole('heading', { name: 'Find your game folder' }).waitFor();
    await setup.getByRole('radio', { name: 'D:\\JO' }).waitFor();
    small['setup step 1'] = await smallTargets(setup);
    await setup.getByRole('button', { name: 'Check folder' }).click();
    await setup.getByRole('heading', { name: 'Remote Admin' }).waitFor();
    await setup.getByText('Advanced: address').click();
    small['setup step 2'] = await smallTargets(setup);
    await setup.getByRole('button', { name: 'Next' }).click();
    await setup.getByRole('heading', { name: 'Who can open this page' }).waitFor();
    small['setup step 3'] = await smallTargets(setup);
    await done(setup);

    const login = await h.newPage(browser, PHONE);
    await fakeApi(login, { 'GET /api/state': () => ({ setup_done: true, local: true, authed: false, os: 'windows' }) });
    await login.goto(prog.url);
    await login.getByRole('button', { name: 'Log in' }).waitFor();
    small['log-in'] = await smallTargets(login);
    await done(login);

    for (const k of Object.keys(small)) if (!small[k].length) delete small[k];
    assert.deepEqual(small, {});
  });
});

describe('the tab bar at 375 px', () => {
  test('shows that it scrolls (a fade at the side with more tabs) and keeps the open tab in view across redraws', async () => {
    const world = fakeWorld({ state: phoneState() });
    const { page } = await openApp(world);
    const nav = page.locator('nav.tabs');
    const bar = () => nav.evaluate(n => {
      const r = n.getBoundingClientRect(), t = n.querySelector('.tab[aria-current=page]').getBoundingClientRect();
      const mask = getComputedStyle(n).maskImage || getComputedStyle(n).webkitMaskImage;
      return { scrolls: n.scrollWidth > n.clientWidth, left: n.classList.contains('more-left'), right: n.classList.contains('more-right'),
               faded: !!mask && mask !== 'none', inView: t.left >= r.left - 0.5 && t.right <= r.right + 0.5 };
    });
    let b = await bar();
    assert.deepEqual(b, { scrolls: true, left: false, right: true, faded: true, inView: true }, 'at the start: more tabs to the right, faded there');

    await tabTo(page, 'Settings');
    await page.getByRole('heading', { name: 'Tolvane', exact: true }).waitFor();
    await waitFor(async () => (await bar()).left);
    b = await bar();
    assert.deepEqual(b, { scrolls: true, left: true, right: false, faded: true, inView: true }, 'on the last tab: more tabs to the left');

    // The header is drawn anew when the server stops: the open tab stays in view.
    world.state.running = false;
    await page.locator('.pill', { hasText: 'Server off' }).waitFor();
    await page.evaluate(() => new Promise(r => requestAnimationFrame(() => r())));
    b = await bar();
    assert.equal(b.inView, true, 'the open tab is still in view after the header was drawn anew');
    assert.equal(b.left, true);

    // Scrolled by hand back to the start: the fade follows.
    await nav.evaluate(n => { n.scrollLeft = 0; });
    await waitFor(async () => (await bar()).right);
    assert.equal((await bar()).left, false);
    await done(page);
  });
});

describe('layout at 375 px', () => {
  test('player buttons stay on one row, switches stay beside their labels on the right, names do not break inside', async () => {
    const world = fakeWorld({ state: phoneState() });
    const { page } = await openApp(world);
    await page.locator('#player-list li', { hasText: 'Tango_Down' }).waitFor();
    // Warn, More, Kick and Ban of each player on one row.
    // Warn, More, Kick and Ban of each player on one row, none of them squeezed so that its
    // text breaks.
    const rows = await page.locator('#player-list > li').evaluateAll(lis => lis.map(li =>
      [...li.querySelectorAll('.acts > button, .acts > select')].map(e => {
        const r = e.getBoundingClientRect();
        const text = document.createRange();
        text.selectNodeContents(e.tagName === 'SELECT' ? e.options[e.selectedIndex] : e);
        return { top: r.top, bottom: r.bottom, text: e.tagName === 'SELECT' ? 1 : new Set([...text.getClientRects()].map(x => Math.round(x.top))).size };
      })));
    assert.equal(rows.length, 3);
    for (const row of rows) {
      assert.equal(row.length, 4);
      for (const b of row.slice(1)) assert.ok(sameLine(row[0], b), 'a player button on a row of its own: ' + JSON.stringify(row));
      assert.ok(row.every(b => b.text === 1), 'a button text breaks: ' + JSON.stringify(row));
    }

    // A switch stays on its label's line, at the right end of the row; Claymores among them.
    const switchRows = async sel => page.locator(sel).evaluateAll(els => els.map(s => {
      const row = s.closest('.setting, .spread'), label = row.firstElementChild;
      const r = s.getBoundingClientRect(), l = label.getBoundingClientRect(), w = row.getBoundingClientRect();
      return { name: label.textContent.trim(), s: { top: r.top, bottom: r.bottom, right: r.right }, l: { top: l.top, bottom: l.bottom }, right: w.right };
    }));
    const dash = await switchRows('#p-live .switch');
    assert.ok(dash.some(x => x.name === 'Claymores trigger on teammates'));
    await tabTo(page, 'Bot');
    await page.locator('#p-stats-h').waitFor();
    for (const x of [...dash, ...await switchRows('#p-bot .switch[aria-labelledby]')]) {
      assert.ok(sameLine(x.s, x.l), x.name + ': the switch dropped under its label');
      assert.ok(Math.abs(x.s.right - x.right) <= 1, x.name + ': the switch is not at the right end');
    }

    // "Tango_Down" is never split over two lines: the players, the stats, the chat.
    const broken = [];
    for (const tab of ['Dashboard', 'Bot', 'Messages']) {
      await tabTo(page, tab);
      await page.getByText('Tango_Down').first().waitFor();
      const found = await page.evaluate(() => {
        const out = [];
        const w = document.createTreeWalker(document.getElementById('app'), NodeFilter.SHOW_TEXT);
        for (let n; (n = w.nextNode());) {
          const i = n.data.indexOf('Tango_Down');
          if (i < 0 || !n.parentElement.getClientRects().length || n.parentElement.closest('.sr')) continue;
          const r = document.createRange();
          r.setStart(n, i);
          r.setEnd(n, i + 'Tango_Down'.length);
          out.push(new Set([...r.getClientRects()].map(x => Math.round(x.top))).size);
        }
        return out;
      });
      assert.ok(found.length > 0, tab);
      if (found.some(lines => lines > 1)) broken.push(tab);
    }
    assert.deepEqual(broken, [], 'Tango_Down breaks inside the name');
    await done(page);
  });

  test('the toast does not cover the buttons of the player it is about', async () => {
    const world = fakeWorld({ state: phoneState() });
    const { page } = await openApp(world);
    const row = page.locator('#player-list li', { hasText: 'Tango_Down' });
    // The player's row at the bottom of the screen, where the toast would be.
    await row.evaluate(li => window.scrollBy(0, li.getBoundingClientRect().bottom - window.innerHeight + 4));
    await row.getByRole('button', { name: 'Warn' }).click();
    await page.locator('dialog.dlg').getByRole('button', { name: 'Warn' }).click();
    await toastSays(page, 'Sent. This takes a few seconds.');
    await page.locator('#toast.show').waitFor();
    await h.sleep(300);  // the toast's slide-in
    const [toast, acts] = await Promise.all([page.locator('#toast').boundingBox(), row.locator('.acts').boundingBox()]);
    const box = b => ({ top: b.y, bottom: b.y + b.height, left: b.x, right: b.x + b.width });
    assert.ok(acts.y + acts.height <= PHONE.height && acts.y >= 0, 'the row is on the screen');
    assert.equal(overlap(box(toast), box(acts)), false, `the toast ${JSON.stringify(toast)} covers the buttons ${JSON.stringify(acts)}`);
    await done(page);
  });

  test('boxes that scroll inside the page leave room to scroll the page: on a phone none is taller than half the screen', async () => {
    const many = n => Array.from({ length: n }, (_, i) => i + 1);
    const st = phoneState();
    st.state.players = many(30).map(i => ({ index: i, name: 'Player_' + i, team: 1 + (i % 2), kills: i, deaths: 1, ping: 40 }));
    st.state.missions = many(30).map(i => ({ index: i, file: `Map_${i}.bms`, name: 'Map ' + i, current: i === 1 }));
    st.state.players_raw = many(40).map(i => `Player_${i} ${i} 1 0 0 0 40`).join('\n');
    st.log = many(60).map(i => ({ t: '10:' + String(i).padStart(2, '0') + ':00', text: 'Line ' + i, kind: 'ok' }));
    st.chat = many(40).map(i => 'Bob: line ' + i);
    const world = fakeWorld({ state: st, maps: many(40).map(i => ({ base: 'Map_' + i, file: `Map_${i}.bms`, need_fix: false })),
      weapons: many(40).map(i => ({ index: i, name: 'Weapon ' + i, state: 'ALWAYS' })) });
    world.state.state.missions[0].name = 'Desert Fox';
    const { page } = await openApp(world);
    await page.getByText('Raw Remote Admin output').click();
    const tall = {};
    for (const tab of ['Dashboard', 'Messages', 'Rotation list', 'Console', 'Settings']) {
      if (tab !== 'Dashboard') await tabTo(page, tab);
      await h.sleep(400);
      if (tab === 'Console') {
        await page.locator('#wpn-list').waitFor();
        for (let i = 0; i < 6; i++) await page.getByRole('button', { name: 'PLAYER LIST' }).click();
        await page.locator('#con-out .ex').nth(5).waitFor();
      }
      const found = await page.evaluate(() => [...document.querySelectorAll('#app *')].filter(el => {
        const oy = getComputedStyle(el).overflowY;
        return (oy === 'auto' || oy === 'scroll') && el.scrollHeight > el.clientHeight + 1;
      }).map(el => [el.id || el.tagName.toLowerCase() + '.' + el.className, Math.round(el.getBoundingClientRect().height)]).filter(x => x[1] > window.innerHeight / 2));
      if (found.length) tall[tab] = found;
    }
    assert.deepEqual(tall, {});
    await done(page);
  });
});

describe('game settings while the server runs', () => {
  test('the fields look disabled and are disabled to assistive technology; they come back when the server stops', async () => {
    const world = fakeWorld({ state: phoneState() });
    const { page } = await openApp(world, { width: 1280, height: 900 });
    await tabTo(page, 'Game settings');
    await page.getByText('The server is running. Stop it on the Dashboard').waitFor();
    await openSections(page, '#p-game');
    const fields = () => [
      page.getByRole('textbox', { name: 'Server name' }), page.getByRole('spinbutton', { name: 'Max players' }),
      page.getByRole('switch', { name: 'Wind affects bullets' }), page.getByRole('combobox', { name: 'M4' }),
    ];
    const look = () => page.locator('#p-game .setting').evaluateAll(rows => rows.map(r => {
      const f = r.querySelector('input, select, .switch');
      const s = getComputedStyle(f);
      return { opacity: Number(s.opacity), cursor: s.cursor };
    }));
    for (const f of fields()) {
      assert.equal(await f.isDisabled(), true);
      assert.equal(await f.isEditable().catch(() => false), false);
    }
    for (const l of await look()) {
      assert.ok(l.opacity <= 0.6, 'a locked field looks as editable as ever: ' + JSON.stringify(l));
      assert.equal(l.cursor, 'not-allowed');
    }

    world.state.running = false;
    await page.getByText('The server is running. Stop it on the Dashboard').waitFor({ state: 'detached' });
    await waitFor(async () => !(await fields()[0].isDisabled()));
    for (const f of fields()) assert.equal(await f.isDisabled(), false);
    for (const l of await look()) assert.equal(l.opacity, 1);
    await done(page);
  });
});
