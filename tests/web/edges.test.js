'use strict';
// Rough edges a first-time user meets on the page, each against the stand-in API (lib/fake.js)
// on the real program's page.
const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { appState, fakeApi } = require('./lib/fake');

let dir, prog, browser;

before(async () => {
  dir = h.tempDir();
  h.writeConfig(dir.path, { web_port: await h.freePort() });
  prog = await h.startProgram(dir.path);
  browser = await h.launch();
});
after(async () => {
  if (browser) await browser.close();
  if (prog) await prog.stop();
  if (dir) dir.remove();
});

// A page on the program whose state answer is st.value (copied at every poll); polls(k) waits
// for k more state answers.
async function openWith(st, routes = {}, opts) {
  let n = 0;
  const page = await h.newPage(browser, opts);
  const api = await fakeApi(page, {
    'GET /api/state': () => { n++; return JSON.parse(JSON.stringify(st.value)); },
    'GET /api/maps': () => ({ maps: [], rotation: [], running: true }),
    ...routes,
  });
  await page.goto(prog.url);
  const polls = async k => { const until = n + k; await waitFor(() => n >= until, 15000); };
  return { page, api, polls };
}
async function waitFor(cond, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) { if (cond()) return; await h.sleep(50); }
  throw new Error('condition not met in time');
}
async function noProblems(page) {
  assert.deepEqual(page.problems, []);
  await page.context().close();
}

describe('live settings', () => {
  test('a typed value is a draft: marked changed, dropped by Undo, by a save and when the server stops', async () => {
    const st = { value: appState() };
    const sets = [];
    const { page, polls } = await openWith(st, {
      'POST /api/action': b => { sets.push(b); return { ok: true }; },
    });
    const field = page.getByLabel('Team kills before kick');
    const row = page.locator('.setting', { has: page.locator('#set-MaxFriendlyKills') });
    const mark = row.getByText('(changed)');
    const undo = row.getByRole('button', { name: 'Undo' });
    await field.waitFor();
    assert.equal(await mark.isVisible(), false, 'no mark before typing');
    assert.equal(await undo.isVisible(), false);

    // Typing marks the field at once; the mark survives the redraw after the focus left.
    await field.fill('12');
    await mark.waitFor();
    await undo.waitFor();
    await field.blur();
    st.value.state.gamestate = 'Menu';
    await page.locator('.fig', { hasText: 'Menu' }).waitFor({ timeout: 15000 });
    assert.equal(await field.inputValue(), '12');
    assert.ok(await mark.isVisible(), 'still marked after a redraw');

    // Undo: the server's value, no mark, and it stays so through polls.
    await undo.click();
    assert.equal(await field.inputValue(), '5');
    await mark.waitFor({ state: 'hidden' });
    assert.equal(await undo.isVisible(), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'set-MaxFriendlyKills', 'the focus goes to the field');
    await field.blur();
    await polls(2);
    assert.equal(await field.inputValue(), '5');

    // Typing the server's value back is no draft.
    await field.fill('7');
    await mark.waitFor();
    await field.fill('5');
    await mark.waitFor({ state: 'hidden' });

    // A successful save drops the draft.
    await field.fill('9');
    await row.getByRole('button', { name: 'Save' }).click();
    await waitFor(() => sets.length === 1);
    assert.deepEqual(sets[0], { action: 'set', args: { key: 'MaxFriendlyKills', value: '9' } });
    await mark.waitFor({ state: 'hidden' });
    st.value.state.settings.MaxFriendlyKills = '9';
    await polls(2);
    assert.equal(await field.inputValue(), '9');

    // A draft left when the server stops is gone when it runs again.
    await field.fill('30');
    await field.blur();
    st.value.running = false;
    await page.locator('#p-live').getByText('The server is off.').waitFor({ timeout: 15000 });
    st.value.running = true;
    await field.waitFor({ timeout: 15000 });
    assert.equal(await field.inputValue(), '9');
    assert.equal(await mark.isVisible(), false);
    await noProblems(page);
  });
});

describe('focus', () => {
  test('a control without an id keeps the keyboard focus when its part is drawn anew', async () => {
    const st = { value: appState() };
    const { page } = await openWith(st);
    // [what has the focus, the change that redraws its part, what shows the redraw, what the focused element must match]
    const cases = [
      ['a live switch whose value flips', page.getByRole('switch', { name: 'Friendly fire' }),
        () => { st.value.state.settings.FriendlyFire = '0'; }, page.locator('[data-key="FriendlyFire"][aria-checked="false"]'),
        'button[data-do="setBool"][data-key="FriendlyFire"][data-v="1"]'],
      ["the header's Log out", page.getByRole('button', { name: 'Log out' }),
        () => { st.value.heartbeat.update = true; }, page.getByText('Heartbeat update available'), 'button[data-do="logout"]'],
    ];
    for (const [what, control, change, shown, want] of cases) {
      await control.focus();
      change();
      await shown.waitFor({ timeout: 15000 });
      const now = await page.evaluate(() => document.activeElement.outerHTML.slice(0, 90));
      assert.equal(await page.evaluate(w => document.activeElement.matches(w), want), true, what + ' has the focus, not ' + now);
    }
    await noProblems(page);
  });
});

describe('typing while the state changes', () => {
  test('a redraw leaves what is typed or chosen alone, while the header, the chat and the other rows keep updating', async () => {
    const st = { value: appState({ chat: ['Bob: hello'] }) };
    const { page } = await openWith(st);
    await page.getByRole('heading', { name: 'Desert Fox' }).waitFor();

    // A list box on the Dashboard holds the focus; the header and another player's row change.
    const more = page.getByLabel('More for Bob');
    await more.focus();
    st.value.heartbeat.update = true;
    st.value.state.players[1].kills = 9;
    await page.locator('#top').getByText('Heartbeat update available').waitFor({ timeout: 15000 });
    await page.locator('#player-list').getByText('9 kills', { exact: false }).waitFor({ timeout: 15000 });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'more-1');

    // Typing in Messages: the header's pill and the chat follow the server, the text stays.
    await page.locator('#top').getByRole('button', { name: 'Messages' }).click();
    const text = page.getByLabel('One message per line', { exact: false });
    await text.fill('Welcome to the server');
    st.value.chat.push('Ann: hi all');
    st.value.running = false;
    await page.locator('#top').getByText('Server off').waitFor({ timeout: 15000 });
    await page.locator('#chat-list').getByText('Ann: hi all').waitFor({ timeout: 15000 });
    assert.equal(await text.inputValue(), 'Welcome to the server');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'msg-text');
    // The rest of the panel follows once the focus has left.
    await text.blur();
    await page.locator('#p-messages').getByText('The server is off.').waitFor({ timeout: 15000 });
    assert.equal(await text.inputValue(), 'Welcome to the server');
    await noProblems(page);
  });
});
