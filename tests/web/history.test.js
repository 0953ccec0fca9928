'use strict';
// The Dashboard's history charts and the Players tab against the stand-in API (lib/fake.js):
// the charts' tables hold exactly what the history route answered, a hole in the record is a gap
// in the line, the range switch, an empty and a failing history; the Players tab's search, sort,
// paging, its marks of who is online and its Kick and Ban, which send what the Dashboard sends;
// both at 375 px. The page comes from the program.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./lib/harness');
const { fakeApi, fakeWorld, fullState, HISTORY_NOW } = require('./lib/fake');
const { recordToasts, toastsSeen } = require('./lib/toasts');

let prog, browser;
h.pageSuite(s => ({ prog, browser } = s));

const HOUR = 3600;
const tabTo = (page, tab) => page.locator('nav.tabs').getByRole('button', { name: tab, exact: true }).click();
const dialog = page => page.locator('dialog.dlg');
const sent = (api, key) => api.calls.filter(c => c.key === key);
const iso = t => new Date(t * 1000).toISOString();

async function open(world, opts) {
  const page = await h.newPage(browser, opts);
  await recordToasts(page);
  if (opts && opts.clock) await page.clock.install();
  const api = await fakeApi(page, world.routes);
  await page.goto(prog.url);
  await page.getByRole('heading', { name: 'Desert Fox' }).waitFor();
  return { page, api };
}
async function done(page) {
  assert.deepEqual(page.problems, []);
  await page.context().close();
}
async function waitFor(cond, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) { if (await cond()) return; await h.sleep(50); }
  throw new Error('condition not met in time');
}
// What the route answers the page for this query (the stand-in is deterministic).
const answer = (world, route, query) => world.routes[route](null, new URL('http://127.0.0.1/x?' + query));

// The cells of each body row of a table: a time cell as its datetime, others as their text.
function tableRows(page, sel) {
  return page.locator(sel + ' tbody tr').evaluateAll(rows => rows.map(r => [...r.cells].map(c => {
    const t = c.querySelector('time');
    return t ? t.getAttribute('datetime') : c.textContent.trim();
  })));
}
// The line's runs without a gap: [first point's time, last point's time, number of points].
function lineRuns(page) {
  return page.locator('#hist-line [data-from]').evaluateAll(els => els.map(e => [Number(e.dataset.from), Number(e.dataset.to),
    e.tagName === 'circle' ? 1 : e.getAttribute('points').trim().split(/\s+/).length]));
}

describe('history charts', () => {
  test('the tables behind the charts hold exactly the figures the route answered: 24 hours, 7 days and the maps', async () => {
    const world = fakeWorld({ state: fullState() });
    const { page } = await open(world);
    const line = page.locator('#p-hist');
    await page.locator('#hist-line').waitFor();
    const day = answer(world, 'GET /api/history', 'range=24h');
    const most = Math.max(...day.points.map(p => p.peak || 0));
    assert.match(await page.locator('#hist-line').getAttribute('aria-label'), new RegExp(`^Players online, last 24 hours: at most ${most} \\(.*; 2 map changes\\.$`));

    for (const [range, button, per] of [['24h', null, 'minute'], ['7d', '7 days', 'hour']]) {
      if (button) {
        if (await line.getByRole('button', { name: 'Show as chart' }).count()) await line.getByRole('button', { name: 'Show as chart' }).click();
        await line.getByRole('button', { name: button }).click();
        await waitFor(async () => (await line.getByRole('button', { name: button }).getAttribute('aria-pressed')) === 'true');
      }
      await line.getByRole('button', { name: 'Show as table' }).click();
      await page.locator('#hist-table caption', { hasText: `one row per ${per} with a record` }).waitFor();
      const a = answer(world, 'GET /api/history', 'range=' + range);
      const want = a.points.filter(p => p.players !== null).map(p => [iso(p.t), String(p.players), String(p.peak), p.map]);
      assert.ok(want.length > 5);
      assert.deepEqual(await tableRows(page, '#hist-table'), want, range + ' points');
      assert.deepEqual(await tableRows(page, '#hist-changes'), a.changes.map(c => [iso(c.t), c.map]), range + ' map changes');
    }
    // Back to the chart: the same button.
    await line.getByRole('button', { name: 'Show as chart' }).click();
    await page.locator('#hist-line').waitFor();

    const maps = page.locator('#p-histmaps');
    const a = answer(world, 'GET /api/history', 'range=7d');
    const [first] = a.maps;
    assert.match(await page.locator('#hist-maps').getAttribute('aria-label'), new RegExp(`^Maps by playing time, last 7 days: ${first.map} 5 h \\(${first.avg_players} players on average\\); `));
    assert.deepEqual(await page.locator('#hist-maps g.bar').evaluateAll(gs => gs.map(g => g.dataset.map)), a.maps.map(m => m.map));
    await maps.getByRole('button', { name: 'Show as table' }).click();
    assert.deepEqual(await tableRows(page, '#hist-map-table'), a.maps.map(m => [m.map, String(m.minutes), String(m.avg_players)]));
    await done(page);
  });

  test('an hour without a record is a gap in the line; map changes are marked with their names', async () => {
    const world = fakeWorld({ state: fullState() });
    const { page } = await open(world);
    await page.locator('#hist-line').waitFor();
    const now = HISTORY_NOW;
    // Eight hours recorded, an hour without a record, three hours up to now: two runs, none across the hole.
    assert.deepEqual(await lineRuns(page), [[now - 12 * HOUR, now - 4 * HOUR - 60, 480], [now - 3 * HOUR, now - 60, 180]]);
    assert.deepEqual(await page.locator('#hist-line g.change').evaluateAll(gs => gs.map(g => [Number(g.dataset.t), g.querySelector('title').textContent.split(', ')[0]])),
      [[now - 7 * HOUR, 'Jungle Ops'], [now - 3 * HOUR, 'Road to Hue']]);
    // The runs lie side by side: the first ends left of where the second starts.
    const xs = await page.locator('#hist-line polyline.line').evaluateAll(ps => ps.map(p => p.getAttribute('points').trim().split(/\s+/).map(s => Number(s.split(',')[0]))));
    assert.ok(Math.max(...xs[0]) < Math.min(...xs[1]));

    // The week, per hour: Harbor Siege three days ago, then Desert Fox and Jungle Ops, the hole, Road to Hue.
    await page.locator('#p-hist').getByRole('button', { name: '7 days' }).click();
    await waitFor(async () => (await lineRuns(page)).length === 3);
    assert.deepEqual(await lineRuns(page), [[now - 3 * 86400, now - 3 * 86400 + HOUR, 2], [now - 12 * HOUR, now - 5 * HOUR, 8], [now - 3 * HOUR, now - HOUR, 3]]);
    assert.equal(await page.locator('#hist-line g.change').count(), 3);
    await done(page);
  });

  test('opening the dashboard and the range switch ask for the history; state polls do not; a minute later it is asked again', async () => {
    const world = fakeWorld({ state: fullState() });
    const { page, api } = await open(world, { clock: true });
    await page.locator('#hist-line').waitFor();
    const ranges = () => sent(api, 'GET /api/history').map(c => c.url.searchParams.get('range'));
    assert.deepEqual(ranges().sort(), ['24h', '7d']);
    const polls = sent(api, 'GET /api/state').length;
    await page.clock.runFor(7000);
    await waitFor(async () => sent(api, 'GET /api/state').length >= polls + 3);
    assert.deepEqual(ranges().sort(), ['24h', '7d'], 'three state polls asked nothing more');

    await page.locator('#p-hist').getByRole('button', { name: '7 days' }).click();
    await waitFor(async () => ranges().length === 3);
    assert.equal(ranges()[2], '7d');
    assert.equal(await page.locator('#p-hist').getByRole('button', { name: '24 hours' }).getAttribute('aria-pressed'), 'false');

    await page.clock.runFor(61000);
    await waitFor(async () => ranges().length === 4);
    assert.equal(ranges()[3], '7d', 'the open range (the week also feeds the maps)');
    // Another tab: no more asking.
    await tabTo(page, 'Messages');
    await page.locator('#p-messages').waitFor();
    await page.clock.runFor(61000);
    await h.sleep(300);
    assert.equal(ranges().length, 4);
    await done(page);
  });

  test('an empty history says so; a failing one says it could not be read, in the panel, without a toast', async () => {
    const world = fakeWorld({ state: fullState(), minutes: [] });
    const { page } = await open(world);
    const empty = 'No history yet: Tolvane records a point every minute while it runs.';
    await page.locator('#p-hist').getByText(empty).waitFor();
    await page.locator('#p-histmaps').getByText(empty).waitFor();
    assert.equal(await page.locator('#p-hist').getByRole('button', { name: 'Show as table' }).count(), 0);
    await done(page);

    const bad = fakeWorld({ state: fullState() });
    bad.routes['GET /api/history'] = () => ({ status: 500, json: { error: 'The history folder cannot be read: permission denied' } });
    const b = await open(bad);
    for (const id of ['#p-hist', '#p-histmaps']) {
      await b.page.locator(id).getByText('History could not be read.').waitFor();
      await b.page.locator(id).getByText('The history folder cannot be read: permission denied').waitFor();
    }
    // An answer without an error text, and one that is not a history at all.
    bad.routes['GET /api/history'] = () => ({ status: 404, text: '404 page not found\n' });
    await b.page.locator('#p-hist').getByRole('button', { name: '7 days' }).click();
    await waitFor(async () => !(await b.page.locator('#p-hist').getByText('permission denied').count()));
    await b.page.locator('#p-hist').getByText('History could not be read.').waitFor();
    bad.routes['GET /api/history'] = () => ({ points: 'none' });
    await b.page.locator('#p-hist').getByRole('button', { name: '24 hours' }).click();
    await h.sleep(300);
    await b.page.locator('#p-hist').getByText('History could not be read.').waitFor();
    assert.deepEqual(await toastsSeen(b.page), []);
    assert.deepEqual(b.page.problems, []);
    await b.page.context().close();
  });
});

describe('players tab', () => {
  const names = page => page.locator('#seen-rows td.who b').allTextContents();
  const expectNames = (world, query) => answer(world, 'GET /api/players/seen', query).players.map(p => p.name);

  test('paging, a search in any letter case, each sort, and who is online now', async () => {
    const world = fakeWorld({ state: fullState() });
    const { page, api } = await open(world);
    await tabTo(page, 'Players');
    const count = page.locator('#seen-count');
    await count.getByText('Showing 1–50 of 120').waitFor();
    assert.deepEqual(await names(page), expectNames(world, 'sort=last_seen&offset=0&limit=50'));
    await page.getByRole('button', { name: 'Next' }).click();
    await count.getByText('Showing 51–100 of 120').waitFor();
    assert.deepEqual(await names(page), expectNames(world, 'sort=last_seen&offset=50&limit=50'));
    await page.getByRole('button', { name: 'Next' }).click();
    await count.getByText('Showing 101–120 of 120').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Next' }).isDisabled(), true);
    await page.getByRole('button', { name: 'Previous' }).click();
    await count.getByText('Showing 51–100 of 120').waitFor();

    // A search starts at the first page again; "razor" finds RAZOR_1 to RAZOR_10.
    await page.getByLabel('Search names').fill('razor');
    await count.getByText('Showing 1–10 of 10').waitFor();
    assert.deepEqual((await names(page)).sort(), Array.from({ length: 10 }, (_, i) => 'RAZOR_' + (i + 1)).sort());
    assert.equal(sent(api, 'GET /api/players/seen').at(-1).url.searchParams.get('offset'), '0');
    assert.equal(await page.getByRole('button', { name: 'Previous' }).isDisabled(), true);
    // Typing is asked once, not once per letter.
    const before = sent(api, 'GET /api/players/seen').length;
    await page.getByLabel('Search names').pressSequentially('_1', { delay: 20 });
    await count.getByText('Showing 1–2 of 2').waitFor();
    assert.equal(sent(api, 'GET /api/players/seen').length, before + 1);
    await page.getByLabel('Search names').fill('');
    await count.getByText('Showing 1–50 of 120').waitFor();

    // Every sort key, with its own label; the list is the route's order.
    const sorts = await page.getByLabel('Sort by').locator('option').evaluateAll(os => os.map(o => [o.value, o.textContent]));
    assert.deepEqual(sorts.map(s => s[0]), ['last_seen', 'first_seen', 'name', 'visits', 'time', 'kills', 'deaths']);
    for (const [key] of sorts) {
      await page.getByLabel('Sort by').selectOption(key);
      await waitFor(async () => sent(api, 'GET /api/players/seen').at(-1).url.searchParams.get('sort') === key);
      const want = expectNames(world, `sort=${key}&offset=0&limit=50`);
      await waitFor(async () => JSON.stringify(await names(page)) === JSON.stringify(want));
    }
    // Most kills first: the kills column falls.
    await page.getByLabel('Sort by').selectOption('kills');
    await waitFor(async () => (await names(page))[0] === expectNames(world, 'sort=kills')[0]);
    const kills = (await page.locator('#seen-rows td[data-label=Kills]').allTextContents()).map(Number);
    assert.deepEqual(kills, kills.slice().sort((a, b) => b - a));

    // Bob and Ann are online (in the live list): marked, with Kick and Ban; nobody else is.
    await page.getByLabel('Search names').fill('');
    await page.getByLabel('Sort by').selectOption('name');
    await page.getByLabel('Search names').fill('b');
    const withB = expectNames(world, 'q=b&sort=name&offset=0&limit=50');
    assert.ok(withB.includes('Bob'));
    await waitFor(async () => JSON.stringify(await names(page)) === JSON.stringify(withB));
    const marked = await page.locator('#seen-rows tr').evaluateAll(rs => rs.map(r => [r.querySelector('.who b').textContent,
      !!r.querySelector('.tag.on'), [...r.querySelectorAll('button')].map(b => b.textContent)]));
    for (const [name, on, buttons] of marked) {
      assert.equal(on, name === 'Bob', name);
      assert.deepEqual(buttons, name === 'Bob' ? ['Kick', 'Ban'] : [], name);
    }
    const bob = page.locator('#seen-rows tr', { hasText: 'Bob' });
    assert.equal(await bob.locator('.tag.on').textContent(), 'Online now');
    await done(page);
  });

  test('Kick and Ban ask as on the Dashboard and send the same action; the list is asked again after', async () => {
    const world = fakeWorld({ state: fullState() });
    const { page, api } = await open(world);
    // The Dashboard's own Kick and Ban of Ann, confirmed.
    const ann = page.locator('#player-list li', { hasText: 'Ann' });
    const viaDashboard = [];
    for (const what of ['Kick', 'Ban']) {
      await ann.getByRole('button', { name: what }).click();
      await dialog(page).getByRole('heading', { name: `${what} Ann?` }).waitFor();
      viaDashboard.push(await dialog(page).locator('#dlg-text').textContent());
      await dialog(page).getByRole('button', { name: what }).click();
      await dialog(page).waitFor({ state: 'detached' });
    }
    const dashBodies = sent(api, 'POST /api/action').map(c => c.body);
    assert.deepEqual(dashBodies, [{ action: 'punt', args: { index: 2, label: 'Ann' } }, { action: 'ban', args: { index: 2, label: 'Ann' } }]);

    await tabTo(page, 'Players');
    await page.getByLabel('Search names').fill('ANN');
    await page.locator('#seen-count').getByText('Showing 1–1 of 1').waitFor();
    const row = page.locator('#seen-rows tr', { hasText: 'Ann' });
    const viaPlayers = [];
    for (const what of ['Kick', 'Ban']) {
      // Cancelled first: nothing is sent.
      await row.getByRole('button', { name: what }).click();
      await dialog(page).getByRole('heading', { name: `${what} Ann?` }).waitFor();
      await dialog(page).getByRole('button', { name: 'Cancel' }).click();
      await dialog(page).waitFor({ state: 'detached' });
      assert.equal(sent(api, 'POST /api/action').length, 2 + viaPlayers.length);
      const lists = sent(api, 'GET /api/players/seen').length;
      await row.getByRole('button', { name: what }).click();
      viaPlayers.push(await dialog(page).locator('#dlg-text').textContent());
      await dialog(page).getByRole('button', { name: what }).click();
      await waitFor(async () => sent(api, 'GET /api/players/seen').length > lists);
    }
    assert.deepEqual(viaPlayers, viaDashboard);
    assert.deepEqual(sent(api, 'POST /api/action').slice(2).map(c => c.body), dashBodies);
    await done(page);
  });
});

describe('history and players at 375 px', () => {
  // Visible controls inside root smaller than 44 x 44 px.
  const smallTargets = (page, root) => page.evaluate(r => [...document.querySelectorAll(`${r} button, ${r} select, ${r} input`)]
    .filter(el => el.getClientRects().length)
    .map(el => [el, el.getBoundingClientRect()]).filter(([, r]) => r.width < 43.5 || r.height < 43.5)
    .map(([el, r]) => `${el.tagName} "${(el.textContent || el.id).trim()}" ${Math.round(r.width)}x${Math.round(r.height)}`), root);

  test('the charts, their tables and the Players tab: no sideways scroll, targets of 44 px, chart labels readable', async () => {
    const world = fakeWorld({ state: fullState() });
    const { page } = await open(world, { width: 375, height: 800 });
    await page.locator('#hist-line').waitFor();
    await page.locator('#hist-maps').waitFor();
    // Axis and bar labels are drawn in at least 10 px type on the phone (the line box of 10 px
    // type is about 12 px tall).
    const smallest = await page.locator('svg.chart text').evaluateAll(ts => Math.min(...ts.map(t => t.getBoundingClientRect().height)));
    assert.ok(smallest >= 12, `a chart label is ${smallest} px tall`);
    assert.equal(await h.overflowsX(page), false, 'the charts scroll sideways');
    assert.deepEqual(await smallTargets(page, '#p-hist'), []);
    assert.deepEqual(await smallTargets(page, '#p-histmaps'), []);
    await page.locator('#p-hist').screenshot({ path: path.join(h.SHOTS, 'history-line-375.png') });
    for (const id of ['#p-hist', '#p-histmaps']) await page.locator(id).getByRole('button', { name: 'Show as table' }).click();
    await page.locator('#hist-map-table').waitFor();
    assert.equal(await h.overflowsX(page), false, 'the tables scroll sideways');
    // Nor does anything inside the panels: no box of its own to scroll sideways on a phone.
    assert.deepEqual(await page.locator('#p-hist *, #p-histmaps *').evaluateAll(els => els.filter(e => e.scrollWidth > e.clientWidth + 1 && e.clientWidth > 0 && getComputedStyle(e).overflowX !== 'visible')
      .map(e => e.id || e.className)), []);
    await h.shot(page, 'history-375');

    await tabTo(page, 'Players');
    await page.locator('#seen-count').waitFor();
    assert.equal(await h.overflowsX(page), false, 'the Players tab scrolls sideways');
    assert.deepEqual(await smallTargets(page, '#p-seen'), []);
    await h.shot(page, 'tab-players-375');
    await done(page);
  });

  test('screenshot of the charts at 1280 px', async () => {
    const world = fakeWorld({ state: fullState() });
    const { page } = await open(world, { width: 1280, height: 900 });
    await page.locator('#hist-line').waitFor();
    await page.locator('#hist-maps').waitFor();
    await page.evaluate(() => document.fonts.ready);
    const a = await page.locator('#p-hist').boundingBox(), b = await page.locator('#p-histmaps').boundingBox();
    const x = Math.min(a.x, b.x), y = Math.min(a.y, b.y);
    const clip = { x, y, width: Math.max(a.x + a.width, b.x + b.width) - x, height: Math.max(a.y + a.height, b.y + b.height) - y };
    fs.mkdirSync(h.SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(h.SHOTS, 'history-charts-1280.png'), clip, fullPage: true });
    await done(page);
  });
});
