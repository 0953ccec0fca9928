'use strict';
// The state poll with the answer's revision: the page sends the revision of its last full
// answer, keeps drawing that answer (aged by the server's fresh clock) while the server says
// unchanged, draws a changed answer at once, and asks whole when an unchanged answer is not for
// the answer it holds. The page itself is served by the real program.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { fakeApi, fakeWorld, fullState } = require('./lib/fake');

let prog, browser;
h.pageSuite(s => ({ prog, browser } = s));

// Waits (bounded) until cond() holds.
async function waitFor(cond, ms = 15000) {
  const end = Date.now() + ms;
  while (!(await cond())) {
    if (Date.now() > end) throw new Error('timed out waiting');
    await new Promise(r => setTimeout(r, 50));
  }
}

test('unchanged answers keep the last full answer on screen with the server clock; a changed one is drawn', async () => {
  const world = fakeWorld({ state: fullState() });
  world.state.bot.last_poll = 1000000000 - 5;
  const server = { rev: 'r1', now: 1000000000, full: 0, short: 0, foreign: false };
  const routes = Object.assign({}, world.routes, {
    'GET /api/state': (_, url) => {
      const since = url.searchParams.get('since');
      if (since !== null && server.foreign) {
        server.foreign = false;
        return { unchanged: true, rev: 'not-the-held-one', now: server.now };
      }
      if (since === server.rev) {
        server.short++;
        return { unchanged: true, rev: server.rev, now: server.now };
      }
      server.full++;
      return { json: Object.assign({}, world.state, { now: server.now }), headers: { ETag: `"${server.rev}"` } };
    },
  });
  const page = await h.newPage(browser);
  const api = await fakeApi(page, routes);
  const polls = () => api.calls.filter(c => c.key === 'GET /api/state');
  await page.goto(prog.url);
  await page.getByRole('heading', { name: 'Desert Fox' }).waitFor();
  await page.locator('nav.tabs').getByRole('button', { name: 'Bot', exact: true }).click();
  await page.getByText('Watching the server (last check 5 s ago).').waitFor();

  // Nothing changed: short answers only, and the page still draws the full one, aged by "now".
  const fullBefore = server.full;
  server.now += 10;
  await page.getByText('Watching the server (last check 15 s ago).').waitFor({ timeout: 15000 });
  await waitFor(() => server.short >= 2);
  assert.equal(server.full, fullBefore, 'no full answer was needed');
  assert.ok(polls().some(c => c.url.searchParams.get('since') === 'r1'), 'the poll sends the revision it holds');
  await page.locator('nav.tabs').getByRole('button', { name: 'Dashboard', exact: true }).click();
  await page.getByRole('heading', { name: 'Desert Fox' }).waitFor();
  assert.equal(await page.locator('#p-players li', { hasText: 'Bob' }).count(), 1, 'the players are still drawn');

  // Changed: a new revision, drawn at once, and the next polls send it.
  world.state.state = Object.assign({}, world.state.state, {
    missions: world.state.state.missions.map(m => Object.assign({}, m, { current: !m.current })),
  });
  server.rev = 'r2';
  await page.getByRole('heading', { name: 'Harbor Siege' }).waitFor({ timeout: 15000 });
  await waitFor(() => polls().some(c => c.url.searchParams.get('since') === 'r2'));

  // An unchanged answer for another revision than the one held: the page asks whole at once.
  const fullAt = server.full;
  server.foreign = true;
  await waitFor(() => server.full > fullAt);
  const last = polls().slice(-2);
  assert.equal(last[0].url.searchParams.get('since'), 'r2');
  assert.equal(last[1].url.searchParams.get('since'), null);
  await page.getByRole('heading', { name: 'Harbor Siege' }).waitFor();

  assert.deepEqual(page.problems, []);
  await page.context().close();
});
