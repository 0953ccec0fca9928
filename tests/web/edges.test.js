'use strict';
// Rough edges a first-time user meets on the page, each against the stand-in API (lib/fake.js)
// on the real program's page.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { appState, fakeApi } = require('./lib/fake');
const { recordToasts, toastSays, toastsSeen } = require('./lib/toasts');

let prog, browser;
h.pageSuite(s => ({ prog, browser } = s));

// A page on the program whose state answer is st.value (copied at every poll); polls(k) waits
// for k more state answers.
async function openWith(st, routes = {}, opts) {
  let n = 0;
  const page = await h.newPage(browser, opts);
  await recordToasts(page);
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
// A promise with its resolve: an answer the test lets go when it chooses.
function gate() { let open; const p = new Promise(r => { open = r; }); p.open = open; return p; }
const tab = (page, name) => page.locator('nav.tabs').getByRole('button', { name, exact: true }).click();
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

describe('answers the page waits for', () => {
  test('a clicked live switch shows its new position at once, marked pending, then the server value; a refused change goes back', async () => {
    const st = { value: appState() };
    let answer = gate(), refuse = false;
    const { page } = await openWith(st, {
      'POST /api/action': async () => { await answer; return refuse ? { status: 409, json: { error: 'The server is busy' } } : { ok: true }; },
    });
    const sw = page.getByRole('switch', { name: 'Friendly fire' });
    assert.equal(await sw.getAttribute('aria-checked'), 'true');
    await sw.click();
    assert.equal(await sw.getAttribute('aria-checked'), 'false', 'shown at once');
    assert.equal(await sw.getAttribute('aria-busy'), 'true');
    answer.open();
    st.value.state.settings.FriendlyFire = '0';  // the server takes it
    await page.locator('[data-key="FriendlyFire"][aria-checked="false"]:not([aria-busy])').waitFor({ timeout: 15000 });

    refuse = true;
    answer = gate();
    await sw.click();
    assert.equal(await sw.getAttribute('aria-checked'), 'true');
    answer.open();
    await toastSays(page, 'The server is busy');
    await page.locator('[data-key="FriendlyFire"][aria-checked="false"]:not([aria-busy])').waitFor();
    await noProblems(page);
  });

  test('a console command sent while one runs waits, marked, and goes next; the running one says so', async () => {
    const st = { value: appState() };
    const answers = [gate(), gate()];
    const sent = [];
    const { page } = await openWith(st, {
      'POST /api/console': async b => { sent.push(b.cmd); await answers[sent.length - 1]; return { answer: 'OK ' + b.cmd }; },
    });
    await tab(page, 'Console');
    const field = page.getByLabel('Command');
    await field.fill('PLAYER LIST');
    await field.press('Enter');
    await page.locator('#con-out').getByText('Running…').waitFor();
    await field.fill('MISSION LIST');
    await field.press('Enter');
    await page.locator('#con-out').getByText('Waiting for the command before…').waitFor();
    assert.deepEqual(sent, ['PLAYER LIST'], 'one at a time');
    answers[0].open();
    await page.locator('#con-out').getByText('OK PLAYER LIST').waitFor();
    answers[1].open();
    await page.locator('#con-out').getByText('OK MISSION LIST').waitFor();
    assert.deepEqual(sent, ['PLAYER LIST', 'MISSION LIST']);
    assert.equal(await page.locator('#con-out [aria-busy]').count(), 0);
    await noProblems(page);
  });

  test('after Save, Messages and Bot show what was saved at once, not the old values until the next poll', async () => {
    const st = { value: appState({
      msg: { enabled: false, messages: ['Old line'], interval: 5, user: 'admin', rights: 'FF', chat_ok: true },
      bot: { config: { welcome: true, welcome_text: 'Hi {name}', commands: false, rules: [], voting: false, vote_percent: 50, filter: false, words: [], filter_kick: 3, streaks: false, streak_steps: '5,10', stats: false }, last_poll: 0, top: [] },
    }) };
    let held = null;
    const { page } = await openWith(st, {
      'GET /api/state': async () => { if (held) await held; return JSON.parse(JSON.stringify(st.value)); },
      'POST /api/messages': () => { held = gate(); return { ok: true }; },
      'POST /api/bot': () => { held = gate(); return { ok: true }; },
    });
    await tab(page, 'Messages');
    const text = page.getByLabel('One message per line', { exact: false });
    await text.fill('New line');
    await page.locator('#msg-on').click();
    await page.locator('#msg-save').click();
    await page.locator('#msg-status').getByText('On: 1 message every 5 min').waitFor();
    assert.equal(await text.inputValue(), 'New line');
    held.open(); held = null;

    await tab(page, 'Bot');
    const welcome = page.getByLabel('Welcome message');
    await welcome.fill('Hello {name}');
    await page.locator('#bot-save').click();
    await toastSays(page, 'Bot settings saved');
    assert.equal(await welcome.inputValue(), 'Hello {name}');
    assert.equal(await page.locator('#bot-save').isDisabled(), true);
    held.open(); held = null;
    await noProblems(page);
  });
});

describe('when the program is away or says no', () => {
  test('no answer at all: the action says Tolvane is not answering, the header says so, and the poll goes on', async () => {
    const st = { value: appState() };
    const { page, polls } = await openWith(st);
    await page.getByRole('heading', { name: 'Desert Fox' }).waitFor();
    const away = r => r.abort('connectionrefused');
    await page.route(/\/api\//, away);
    await page.locator('#p-status').getByRole('button', { name: 'Refresh' }).click();
    await toastSays(page, 'Tolvane is not answering. Is it still running?');
    await page.locator('#top').getByText('Tolvane is not answering. Is it still running?').waitFor({ timeout: 15000 });
    await page.unroute(/\/api\//, away);
    await polls(1);
    await page.locator('#top').getByText('Server online').waitFor({ timeout: 15000 });
    assert.deepEqual((await toastsSeen(page)).filter(t => t.includes('Failed to fetch')), []);
    // The browser reports each refused request on its console.
    page.problems = page.problems.filter(p => !p.includes('net::ERR_CONNECTION_REFUSED'));
    await noProblems(page);
  });

  test('the quit card shows on "ok" or a dropped connection, not on any other answer', async () => {
    const st = { value: appState() };
    for (const [what, answer, card] of [
      ['an answer without ok', { text: '' }, false],
      ['ok', { ok: true }, true],
      ['a dropped connection', null, true],
    ]) {
      const { page } = await openWith(st, { 'POST /api/quit': () => answer || { ok: true } });
      if (!answer) await page.route('**/api/quit', r => r.abort('connectionreset'));
      await tab(page, 'Settings');
      await page.getByRole('button', { name: 'Quit Tolvane' }).click();
      await page.locator('dialog.dlg').getByRole('button', { name: 'Quit' }).click();
      const shown = page.getByRole('heading', { name: 'Tolvane has stopped' });
      if (card) await shown.waitFor();
      else {
        await toastSays(page, 'Tolvane did not confirm that it stops. It is still running.');
        assert.equal(await shown.count(), 0, what);
      }
      await page.context().close();
    }
  });
});

describe('what the page says, and when', () => {
  test('"Updated" and "next at about" move with the minute, in the same time format as the activity log', async () => {
    const at = Math.floor(Date.UTC(2026, 0, 5, 14, 5) / 1000);
    const st = { value: appState({ msg: { enabled: true, messages: ['Hi'], interval: 5, next: at + 300, chat_ok: true } }) };
    st.value.state.updated = at;
    st.value.log = [{ t: '14:05:09', text: 'Tolvane started', kind: 'info' }];
    const { page } = await openWith(st, {}, { locale: 'en-US' });
    const fmt = (o, ms) => page.evaluate(([o, ms]) => new Intl.DateTimeFormat([], o).format(new Date(ms)), [o, ms]);
    const hm = { hour: '2-digit', minute: '2-digit' };
    await page.getByText('Updated ' + await fmt(hm, at * 1000)).waitFor();
    const logTime = await page.locator('#activity-list time').first().textContent();
    assert.match(logTime, /PM$/, 'the log in the browser\'s 12-hour format too: ' + logTime);

    st.value.state.updated = at + 120;  // nothing else changes
    await page.getByText('Updated ' + await fmt(hm, (at + 120) * 1000)).waitFor({ timeout: 15000 });
    await tab(page, 'Messages');
    await page.getByText('next at about ' + await fmt(hm, (at + 300) * 1000), { exact: false }).waitFor();
    st.value.msg.next = at + 600;
    await page.getByText('next at about ' + await fmt(hm, (at + 600) * 1000), { exact: false }).waitFor({ timeout: 15000 });
    await noProblems(page);
  });

  test('toasts: a repeated-message round stays in the log, a save is toasted once, a line from elsewhere is toasted', async () => {
    const st = { value: appState() };
    const line = text => st.value.log.push({ t: '10:00:' + String(st.value.log.length).padStart(2, '0'), text, kind: 'ok' });
    const { page, polls } = await openWith(st, {
      'POST /api/bot/resetstats': () => { line('Player stats reset'); return { ok: true }; },
    });
    await page.getByRole('heading', { name: 'Desert Fox' }).waitFor();
    line('Repeated messages sent (2)');
    await page.locator('#activity-list').getByText('Repeated messages sent (2)').waitFor({ timeout: 15000 });
    st.value.bot = { config: { stats: true }, top: [{ name: 'Bob', kills: 1, deaths: 0, visits: 1 }] };
    await tab(page, 'Bot');
    await page.getByRole('button', { name: 'Reset stats' }).click();
    await page.locator('dialog.dlg').getByRole('button', { name: 'Reset stats' }).click();
    await polls(2);
    line('Next map: Mission cycled');
    await toastSays(page, 'Next map: Mission cycled');
    assert.deepEqual(await toastsSeen(page), ['Player stats reset', 'Next map: Mission cycled']);
    await noProblems(page);
  });

  test('Settings: the beta notice leaves out the forum and e-mail when the build names none; no loopback address for the home network', async () => {
    const st = { value: appState() };
    Object.assign(st.value.conf, { lan_access: true, lan_ip: '127.0.0.1' });
    const { page } = await openWith(st);
    await tab(page, 'Settings');
    const note = page.locator('#p-tool .remind').first();
    await note.waitFor();
    const t = await note.textContent();
    assert.match(t, /^This is a beta\. When you report a problem, mention the version/);
    assert.doesNotMatch(t, /forum|e-mail/);
    await page.locator('#p-tool').getByText('No home-network address was found for this PC.').waitFor();
    assert.equal(await page.locator('#p-tool').getByText('http://127.0.0.1', { exact: false }).count(), 0);
    await noProblems(page);
  });

  test('the server chat starts at its newest line and follows new ones, unless the user scrolled back', async () => {
    const st = { value: appState({ chat: Array.from({ length: 40 }, (_, i) => 'Bob: line ' + i) }) };
    const { page } = await openWith(st);
    await tab(page, 'Messages');
    const list = page.locator('#chat-list');
    const atEnd = () => list.evaluate(el => el.scrollTop + el.clientHeight >= el.scrollHeight - 8);
    await list.getByText('Bob: line 39').waitFor();
    assert.equal(await atEnd(), true, 'starts at the newest line');
    st.value.chat.push('Ann: new one');
    await list.getByText('Ann: new one').waitFor({ timeout: 15000 });
    assert.equal(await atEnd(), true, 'follows');
    await list.evaluate(el => { el.scrollTop = 0; });
    st.value.chat.push('Ann: another');
    await list.getByText('Ann: another').waitFor({ timeout: 15000 });
    assert.equal(await list.evaluate(el => el.scrollTop), 0, 'stays where the user scrolled');
    await noProblems(page);
  });
});
