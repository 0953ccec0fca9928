'use strict';
// The Audit tab against the stand-in API: the filters' query, paging, the CSV link carrying the
// filters, outside texts shown as text, and the fit at 375 px.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { fakeApi, fakeWorld, fullState } = require('./lib/fake');

let prog, browser;
h.pageSuite(s => ({ prog, browser } = s));

// 250 lines, newest first, one minute apart; every tenth a bot kick of "Viper<n>".
function lines() {
  const out = [];
  for (let i = 0; i < 250; i++) {
    const bot = i % 10 === 0;
    out.push({ time: 1765800000 - i * 60, who: bot ? 'bot' : '192.168.1.5 3fa9c1', kind: bot ? 'bot' : 'setting',
      what: bot ? 'Kicked for bad language' : 'Game option changed', target: bot ? 'Viper' + i : 'cfg:mpmaxplayers = ' + i,
      outcome: i === 3 ? 'Stop the server first.' : 'ok' });
  }
  return out;
}

async function open(world, opts) {
  const page = await h.newPage(browser, opts);
  const api = await fakeApi(page, world.routes);
  await page.goto(prog.url);
  await page.getByRole('heading', { name: 'Desert Fox' }).waitFor();
  await page.locator('nav.tabs').getByRole('button', { name: 'Audit', exact: true }).click();
  await page.getByRole('heading', { name: 'Audit' }).waitFor();
  return { page, api };
}
const asks = api => api.calls.filter(c => c.key === 'GET /api/audit').map(c => Object.fromEntries(c.url.searchParams));
async function waitFor(cond, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) { if (await cond()) return; await h.sleep(50); }
  throw new Error('condition not met in time');
}
async function done(page) {
  assert.deepEqual(page.problems, []);
  await page.context().close();
}
// Unix seconds of a local day's first second (the page's clock is the browser's).
const localDay = (page, y, m, d, end) => page.evaluate(([y, m, d, end]) => new Date(y, m - 1, d + (end ? 1 : 0)).getTime() / 1000 - (end ? 1 : 0), [y, m, d, end]);

describe('audit view', () => {
  test('newest first, paged by 100 with Previous and Next', async () => {
    const world = fakeWorld({ state: fullState(), audit: lines() });
    const { page, api } = await open(world);
    await page.getByText('Showing 1–100 of 250').waitFor();
    assert.deepEqual(asks(api)[0], { offset: '0', limit: '100' });
    const rows = page.locator('#aud-list > li');
    assert.equal(await rows.count(), 100);
    assert.match(await rows.first().innerText(), /Viper0/);
    assert.match(await rows.nth(3).innerText(), /Stop the server first\./);
    assert.equal(await page.getByRole('button', { name: 'Previous' }).isDisabled(), true);

    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByText('Showing 101–200 of 250').waitFor();
    assert.match(await rows.first().innerText(), /Viper100/);
    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByText('Showing 201–250 of 250').waitFor();
    assert.equal(await rows.count(), 50);
    assert.equal(await page.getByRole('button', { name: 'Next' }).isDisabled(), true);
    await page.getByRole('button', { name: 'Previous' }).click();
    await page.getByText('Showing 101–200 of 250').waitFor();
    assert.deepEqual(asks(api).map(q => q.offset), ['0', '100', '200', '100']);
    await done(page);
  });

  test('each filter sends its query from the first page, and the CSV link carries the same filters', async () => {
    const world = fakeWorld({ state: fullState(), audit: lines() });
    const { page, api } = await open(world);
    await page.getByText('Showing 1–100 of 250').waitFor();
    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByText('Showing 101–200 of 250').waitFor();

    await page.getByLabel('Kind', { exact: true }).selectOption('bot');
    await page.getByText('Showing 1–25 of 25').waitFor();
    assert.deepEqual(asks(api).pop(), { kind: 'bot', offset: '0', limit: '100' });

    await page.getByLabel('Player', { exact: true }).fill('viper2');
    await page.getByText('Showing 1–6 of 6').waitFor();  // Viper20 and Viper200 .. Viper240
    assert.deepEqual(asks(api).pop(), { kind: 'bot', player: 'viper2', offset: '0', limit: '100' });

    await page.getByLabel('Text', { exact: true }).fill('bad & <lang>');
    await waitFor(async () => asks(api).pop().text === 'bad & <lang>');

    await page.getByLabel('From', { exact: true }).fill('2025-12-14');
    await page.getByLabel('To', { exact: true }).fill('2025-12-15');
    const from = await localDay(page, 2025, 12, 14, false), to = await localDay(page, 2025, 12, 15, true);
    await waitFor(async () => { const q = asks(api).pop(); return q.from === String(from) && q.to === String(to); });
    assert.deepEqual(asks(api).pop(), { kind: 'bot', player: 'viper2', text: 'bad & <lang>', from: String(from), to: String(to), offset: '0', limit: '100' });

    const href = await page.getByRole('link', { name: 'Export CSV' }).getAttribute('href');
    const url = new URL(href, prog.url);
    assert.equal(url.pathname, '/api/audit');
    assert.deepEqual(Object.fromEntries(url.searchParams), { kind: 'bot', player: 'viper2', text: 'bad & <lang>', from: String(from), to: String(to), format: 'csv' });
    await done(page);
  });

  test('texts from outside stay text', async () => {
    const world = fakeWorld({ state: fullState(), audit: [
      { time: 1765800000, who: '<b>who</b>', kind: 'action', what: 'Kick player', target: '<img src=x id=bad>', outcome: '<i>no</i>' }] });
    const { page } = await open(world);
    await page.getByText('<img src=x id=bad>').waitFor();
    assert.equal(await page.locator('#bad, #aud-list b, #aud-list i').count(), 0);
    await page.getByText('<i>no</i>').waitFor();
    await done(page);
  });

  test('at 375 px: no sideways scroll, every control at least 44 px tall', async () => {
    const world = fakeWorld({ state: fullState(), audit: lines().map((l, i) => (i === 1 ? Object.assign({}, l, { target: 'x'.repeat(120) }) : l)) });
    const { page } = await open(world, { width: 375, height: 667 });
    await page.getByText('Showing 1–100 of 250').waitFor();
    assert.equal(await h.overflowsX(page), false);
    for (const sel of ['#aud-kind', '#aud-player', '#aud-text', '#aud-from', '#aud-to', '#aud-csv', '[data-do=audPrev]', '[data-do=audNext]']) {
      const box = await page.locator(sel).boundingBox();
      assert.ok(box && box.height >= 44 && box.width >= 44, sel + ' ' + JSON.stringify(box));
      assert.ok(box.x >= 0 && box.x + box.width <= 375, sel + ' inside the screen ' + JSON.stringify(box));
    }
    await done(page);
  });
});
