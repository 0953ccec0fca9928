'use strict';
// The page against a stand-in API (lib/fake.js): login, the setup wizard, the dashboard's
// actions and confirmations, escaping, the redraw rules, quit, layout. The page is served by
// the real program, so its content-security policy applies.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const h = require('./lib/harness');
const { appState, fakeApi } = require('./lib/fake');

let prog, browser;
h.pageSuite(s => ({ prog, browser } = s));

// A page on the program with the stand-in API; state() gives the next state answer.
async function open(routes, opts) {
  const page = await h.newPage(browser, opts);
  const api = await fakeApi(page, routes);
  await page.goto(prog.url);
  return { page, api };
}
const actions = api => api.calls.filter(c => c.key === 'POST /api/action').map(c => c.body);
const dialog = page => page.locator('dialog.dlg');
async function noProblems(page) {
  assert.deepEqual(page.problems, []);
  await page.context().close();
}

describe('login', () => {
  test('wrong password shows the server text; the right one opens the dashboard; log out returns', async () => {
    let authed = false;
    const { page, api } = await open({
      'GET /api/state': () => (authed ? appState() : { setup_done: true, version: '1.0.0-beta.1', local: true, os: 'windows', authed: false }),
      'GET /api/maps': () => ({ maps: [], rotation: [], running: true }),
      'POST /api/login': b => {
        if (b.password !== 'secret1') return { status: 401, json: { error: 'Wrong password. Use the Remote Admin password from admin.cfg.' } };
        authed = true;
        return { ok: true };
      },
      'POST /api/logout': () => { authed = false; return { ok: true }; },
    });
    await page.getByRole('heading', { name: 'Tolvane' }).waitFor();
    await page.getByText('Joint Operations: Typhoon Rising').waitFor();
    const pw = page.getByLabel('Remote Admin password');
    await pw.fill('nope');
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.getByText('Wrong password. Use the Remote Admin password from admin.cfg.').waitFor();
    await h.shot(page, 'login-1280');
    await pw.fill('secret1');
    await pw.press('Enter');
    await page.getByRole('heading', { name: 'Desert Fox' }).waitFor();
    assert.ok(api.calls.some(c => c.key === 'POST /api/login' && c.headers['x-tvn'] === '1'), 'POSTs carry X-TVN: 1');
    await page.getByRole('button', { name: 'Log out' }).click();
    await page.getByLabel('Remote Admin password').waitFor();
    // The form may show before the test's server has recorded the call.
    const loggedOut = () => api.calls.some(c => c.key === 'POST /api/logout');
    for (let i = 0; i < 50 && !loggedOut(); i++) await h.sleep(100);
    assert.ok(loggedOut());
    await noProblems(page);
  });

  test('before the setup, another PC sees "Setup needed"', async () => {
    const { page } = await open({ 'GET /api/state': () => ({ setup_done: false, local: false, authed: false, os: 'windows' }) });
    await page.getByRole('heading', { name: 'Setup needed' }).waitFor();
    await page.getByText('Open this page on the host PC itself to finish the setup.').waitFor();
    await noProblems(page);
  });

  test('before the setup, a browser on this PC without the setup address sees the refusal in place of the wizard', async () => {
    const refusal = 'Open Tolvane from its menu entry or the address it printed to finish the setup.';
    const { page, api } = await open({
      'GET /api/state': () => ({ setup_done: false, local: true, authed: false, os: 'linux' }),
      'GET /api/setup/scan': () => ({ status: 403, json: { error: refusal } }),
    });
    await page.getByRole('heading', { name: 'Setup needed' }).waitFor();
    await page.getByText(refusal, { exact: true }).waitFor();
    // Later polls keep the card; the wizard is not started (and the scan not asked) again.
    const states = () => api.calls.filter(c => c.key === 'GET /api/state').length;
    for (let i = 0; i < 250 && states() < 3; i++) await h.sleep(100);
    assert.ok(states() >= 3, 'the page kept polling');
    assert.equal(api.calls.filter(c => c.key === 'GET /api/setup/scan').length, 1);
    assert.equal(await page.getByRole('heading', { name: 'Find your game folder' }).count(), 0);
    await page.getByText(refusal, { exact: true }).waitFor();
    await noProblems(page);
  });
});

describe('setup wizard', () => {
  test('checks the passwords, then moves to the new port on the host name it came from', async () => {
    const newPort = await h.freePort();
    const { page, api } = await open({
      'GET /api/state': () => ({ setup_done: false, local: true, authed: false, os: 'linux' }),
      'GET /api/setup/scan': () => ({ os: 'linux', candidates: ['/srv/jo', '/home/x/<b>jo</b>'], jo_dir: '', rat_host: '', rat_user: '',
                                      lan_access: false, web_port: 8787, setup_done: false, lan_ip: '192.168.1.5', autostart: false }),
      'POST /api/setup/check': b => (b.dir === '/srv/jo'
        ? { dir: '/srv/jo', running: false, info: { port: 0, users: null, restrict: ['10.0.0.9'], ip_allowed: false, lan_ip: '192.168.1.5', has_exe: true, has_game_cfg: true } }
        : { status: 400, json: { error: 'JointOps.exe was not found in that folder.' } }),
      'POST /api/setup/save': () => ({ ok: true, restart: true, web_port: newPort }),
    });
    await page.getByRole('heading', { name: 'Find your game folder' }).waitFor();
    await page.getByText('/home/x/<b>jo</b>').waitFor();  // a folder name is text
    const folder = page.getByLabel('Game folder', { exact: true });
    assert.equal(await folder.getAttribute('placeholder'), '/home/you/jo');
    assert.equal(await folder.inputValue(), '/srv/jo', 'the first candidate is taken');
    await folder.fill('/nowhere');
    await page.getByRole('button', { name: 'Check folder' }).click();
    await page.getByText('JointOps.exe was not found in that folder.').waitFor();
    await page.getByRole('radio', { name: '/srv/jo' }).check();
    await page.getByRole('button', { name: 'Check folder' }).click();

    await page.getByRole('heading', { name: 'Remote Admin' }).waitFor();
    await page.getByText('Turn on Remote Admin').waitFor();
    await page.getByText('admin.cfg only allows Remote Admin from 10.0.0.9. This address will be added for you.').waitFor();
    assert.equal(await page.getByLabel('Address of this PC for Remote Admin').inputValue(), '192.168.1.5');
    await h.shot(page, 'setup-step2-1280');
    const tries = [
      ['abc', 'abc', 'Choose a password of at least 6 characters.'],
      ['abc def', 'abc def', 'The password cannot contain spaces.'],
      ['secret12', 'secret13', 'The two passwords are not the same.'],
    ];
    for (const [p1, p2, msg] of tries) {
      await page.getByLabel('Password', { exact: true }).fill(p1);
      await page.getByLabel('Repeat password').fill(p2);
      await page.getByRole('button', { name: 'Next' }).click();
      await page.getByRole('alert').filter({ hasText: msg }).waitFor();
    }
    await page.getByLabel('Repeat password').fill('secret12');
    await page.getByRole('button', { name: 'Next' }).click();

    await page.getByRole('heading', { name: 'Who can open this page' }).waitFor();
    await page.getByText('Start Tolvane when the computer starts').waitFor();
    await page.getByRole('radio', { name: /This PC and my home network/ }).check();
    await page.getByText('If a firewall is active, allow port 8787 for your home network only.').waitFor();
    await page.getByLabel('Page port').fill(String(newPort));
    // The moved page: a loopback listener of the test's own on the new port, so the test sees
    // where the browser went. Whatever else the browser asks of that port (its icon, which the
    // browser fetches past any route) is answered empty, never refused.
    let moved = '';
    const movedServer = http.createServer((req, res) => {
      if (req.url !== '/') { res.writeHead(204); return res.end(); }
      moved = `http://${req.headers.host}${req.url}`;
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<p>moved</p>');
    });
    await new Promise((resolve, reject) => { movedServer.once('error', reject); movedServer.listen(newPort, '127.0.0.1', resolve); });
    try {
      await page.getByRole('button', { name: 'Finish setup' }).click();
      await page.getByRole('heading', { name: 'Setup saved' }).waitFor();
      await page.waitForURL(u => u.port === String(newPort), { timeout: 15000 });
      assert.equal(moved, `http://127.0.0.1:${newPort}/`);
      const save = api.calls.find(c => c.key === 'POST /api/setup/save').body;
      assert.deepEqual(save, { dir: '/srv/jo', rat_host: '192.168.1.5', rat_user: 'admin', lan_access: true, web_port: newPort,
                               autostart: false, enable: { port: 40000, user: 'admin', pass: 'secret12' } });
      await noProblems(page);
    } finally {
      movedServer.closeAllConnections();
      await new Promise(resolve => movedServer.close(resolve));
    }
  });
});

describe('dashboard', () => {
  function dashRoutes(st, rotation) {
    return {
      'GET /api/state': () => st.value,
      'GET /api/maps': () => ({ maps: [], rotation, running: st.value.running }),
      'POST /api/action': () => ({ ok: true }),
    };
  }

  test('player and map actions go through their confirmations; Cancel sends nothing', async () => {
    const st = { value: appState() };
    const { page, api } = await open(dashRoutes(st, ['Desert_Fox.bms', 'Ridge_Line.bms']));
    await page.getByRole('heading', { name: 'Desert Fox' }).waitFor();
    const bob = page.locator('#p-players li', { hasText: 'Bob' });

    await bob.getByRole('button', { name: 'Kick' }).click();
    await dialog(page).getByRole('heading', { name: 'Kick Bob?' }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel', 'Cancel has the focus first');
    await page.keyboard.press('Escape');
    await dialog(page).waitFor({ state: 'detached' });
    assert.deepEqual(actions(api), []);
    await bob.getByRole('button', { name: 'Kick' }).click();
    await dialog(page).getByRole('button', { name: 'Kick' }).click();
    await page.getByText('Sent. This takes a few seconds.').waitFor();
    assert.deepEqual(actions(api).pop(), { action: 'punt', args: { index: 1, label: 'Bob' } });

    const more = bob.getByLabel('More for Bob');
    await more.selectOption('kill');
    await dialog(page).getByRole('heading', { name: 'Kill Bob?' }).waitFor();
    await dialog(page).getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await more.inputValue(), '', 'the list shows More again');
    assert.equal(actions(api).length, 1);

    await bob.getByRole('button', { name: 'Warn' }).click();
    const field = dialog(page).getByRole('textbox');
    assert.equal(await field.inputValue(), 'stop team killing or you will be kicked.');
    assert.equal(await field.getAttribute('maxlength'), '59');
    await field.fill('   ');
    await field.press('Enter');
    await dialog(page).waitFor({ state: 'detached' });
    assert.equal(actions(api).length, 1, 'an empty warning sends nothing');
    await bob.getByRole('button', { name: 'Warn' }).click();
    await dialog(page).getByRole('textbox').fill(' no spawn camping ');
    await dialog(page).getByRole('button', { name: 'Warn' }).click();
    await page.waitForFunction(n => true, null);
    await waitFor(() => actions(api).length === 2);
    assert.deepEqual(actions(api)[1], { action: 'warn', args: { index: 1, label: 'Bob', text: 'no spawn camping' } });

    await page.locator('#p-maps li', { hasText: 'Harbor Siege' }).getByRole('button', { name: 'Play now' }).click();
    await dialog(page).getByRole('heading', { name: 'Play Harbor Siege now?' }).waitFor();
    await dialog(page).getByRole('button', { name: 'Play now' }).click();
    await waitFor(() => actions(api).length === 3);
    assert.deepEqual(actions(api)[2], { action: 'playnow', args: { index: 2, label: 'Harbor Siege' } });

    await page.getByRole('switch', { name: 'Friendly fire' }).click();
    await page.getByLabel('Team kills before kick').fill('7');
    await page.locator('#p-live .setting', { hasText: 'Team kills before kick' }).getByRole('button', { name: 'Save' }).click();
    await waitFor(() => actions(api).length === 5);
    assert.deepEqual(actions(api).slice(3), [{ action: 'set', args: { key: 'FriendlyFire', value: '0' } },
                                             { action: 'set', args: { key: 'MaxFriendlyKills', value: '7' } }]);
    assert.equal(await page.getByLabel('Unlisted').count(), 0, 'a setting that setkeys does not list is not shown');
    await page.getByText('More settings').click();
    assert.equal(await page.getByLabel('Vote percentage').getAttribute('step'), '0.01');
    await noProblems(page);
  });

  test('"Add the other N maps" counts what the fill sends, and the fill sends the shuffle choice', async () => {
    const st = { value: appState({ state: { ...appState().state, missions: [{ index: 1, file: 'Desert_Fox.bms', name: 'Desert Fox', current: true }] } }) };
    // Desert_Fox is on the server; a duplicate in other letter case, a line with a space and a
    // comment do not count: Ridge_Line and Jungle_Run remain.
    const rotation = ['Desert_Fox.bms', 'Ridge_Line.bms', 'ridge_line.BMS', 'My Map!.bms', '#Old.bms', '', 'Jungle_Run.bms'];
    const { page, api } = await open(dashRoutes(st, rotation));
    await page.getByText('Your server has only 1 map in its rotation. Hosted already? Add the other 2 maps from your rotation list.').waitFor();
    await page.getByText('(2 now)').waitFor();
    await page.getByLabel('Shuffle order').uncheck();
    await page.locator('#p-server').getByRole('button', { name: 'Fill rotation' }).click();
    await dialog(page).getByText('The other 2 maps from your rotation list are added. Only do this after you hosted the server.', { exact: false }).waitFor();
    await dialog(page).getByRole('button', { name: 'Fill' }).click();
    await waitFor(() => actions(api).length === 1);
    assert.deepEqual(actions(api)[0], { action: 'fill', args: { shuffle: false } });

    // The job's progress shows as a bar.
    st.value = appState({ job: { current: 'Fill rotation', progress: { done: 3, total: 8 }, queued: ['Refreshing status'] } });
    await page.getByText('Working: Fill rotation (3 of 8)').waitFor();
    await page.getByText('Waiting: Refreshing status').waitFor();
    assert.equal(await page.getByRole('progressbar').getAttribute('aria-valuenow'), '38');
    await noProblems(page);
  });

  test('names, raw output and log lines from the server are shown as text', async () => {
    const evil = '<img src=x onerror=alert(1)>';
    const st = { value: appState() };
    st.value.state.players.push({ index: 3, name: evil, team: 1, kills: 0, deaths: 0, ping: 1 });
    st.value.state.players_raw += '\n' + evil + ' 3 1 0 0 0 1';
    st.value.state.missions.push({ index: 3, file: '<b>x</b>.bms', name: '<b>x</b>', current: false });
    st.value.log.push({ t: '10:00:01', text: 'Bob: <script>alert(2)</script>', kind: 'info' });
    st.value.heartbeat = { installed: '1.0', latest: '1.1', update: true, url: 'javascript:alert(3)' };
    const { page } = await open(dashRoutes(st, []));
    await page.locator('#p-players').getByText(evil, { exact: true }).waitFor();
    await page.getByText('Raw Remote Admin output').click();
    assert.match(await page.locator('#players-raw').textContent(), /<img src=x onerror=alert\(1\)> 3 1/);
    await page.getByText('Bob: <script>alert(2)</script>').waitFor();
    await page.locator('#p-maps').getByText('<b>x</b>', { exact: true }).waitFor();
    assert.equal(await page.locator('#app img, #app script, #app b:text-is("x")').count(), 0, 'no element made from server text');
    assert.equal(await page.getByRole('link', { name: 'download it' }).getAttribute('href'), 'https://github.com/Novahq-net',
      'a link is made only from a web address');
    await page.locator('#p-players').getByRole('button', { name: 'Kick' }).last().click();
    await dialog(page).getByRole('heading', { name: `Kick ${evil}?` }).waitFor();
    await page.keyboard.press('Escape');
    await noProblems(page);  // includes: no native dialog was opened
  });
});

describe('redraw rules', () => {
  test('typed text, an open dialog and volatile members survive polls; a new log line is toasted', async () => {
    let n = 0;
    const st = { value: appState() };
    const { page } = await open({
      'GET /api/state': () => {
        n++;
        const s = JSON.parse(JSON.stringify(st.value));
        s.state.players[0].ping = 40 + n;  // volatile: never a redraw by itself
        s.state.updated += n;
        return s;
      },
      'GET /api/maps': () => ({ maps: [], rotation: [], running: true }),
    });
    await page.getByRole('heading', { name: 'Desert Fox' }).waitFor();
    const polls = async k => { const until = n + k; await waitFor(() => n >= until, 10000); };

    // Only pings and times change: the same elements stay.
    await page.evaluate(() => { document.getElementById('p-players').dataset.mark = 'kept'; });
    await polls(2);
    assert.equal(await page.locator('#p-players').getAttribute('data-mark'), 'kept');

    // A number field with the focus holds its text while the state changes underneath.
    const field = page.getByLabel('Team kills before kick');
    await field.fill('12');
    st.value.state.gamestate = 'Menu';
    await polls(2);
    assert.equal(await field.inputValue(), '12');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'set-MaxFriendlyKills');
    assert.equal(await page.locator('#p-players').getAttribute('data-mark'), 'kept', 'nothing was redrawn');
    await field.blur();
    await page.locator('.fig', { hasText: 'Menu' }).waitFor({ timeout: 15000 });
    assert.equal(await field.inputValue(), '12', 'unsaved text survives the redraw after the focus left');

    // A search text keeps its caret through redraws.
    await page.getByLabel('Find a map').fill('harb');
    assert.equal(await page.locator('#p-maps li').count(), 1);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'map-find');

    // An open dialog is left alone.
    await page.locator('#p-status').getByRole('button', { name: 'Next map' }).click();
    await page.evaluate(() => { document.querySelector('dialog.dlg').dataset.mark = 'kept'; });
    st.value.state.gamestate = 'Playing';
    st.value.log.push({ t: '10:00:05', text: 'Next map: Mission cycled', kind: 'ok' });
    await polls(2);
    assert.equal(await dialog(page).getAttribute('data-mark'), 'kept');
    assert.equal(await page.locator('.fig', { hasText: 'Menu' }).count(), 1, 'no redraw under the dialog');
    assert.equal(await page.locator('#toast').textContent(), 'Next map: Mission cycled', 'the new log line is toasted');
    await dialog(page).getByRole('button', { name: 'Cancel' }).click();
    await page.locator('.fig', { hasText: 'Playing' }).waitFor({ timeout: 15000 });
    await noProblems(page);
  });

  test('a poll changes only the rows that changed, and the lists end up as a fresh draw makes them', async () => {
    const st = { value: appState() };
    const s0 = st.value;
    s0.state.players.push({ index: 3, name: 'Cid', team: 1, kills: 1, deaths: 1, ping: 60 }, { index: 4, name: 'Dan', team: 2, kills: 2, deaths: 0, ping: 70 });
    s0.state.missions.push({ index: 3, file: 'Ridge_Line.bms', name: 'Ridge Line', current: false });
    const { page } = await open({
      'GET /api/state': () => st.value,
      'GET /api/maps': () => ({ maps: [], rotation: [], running: true }),
    });
    await page.getByRole('heading', { name: 'Desert Fox' }).waitFor();
    await page.getByText('Raw Remote Admin output').click();
    await page.evaluate(() => {
      const rows = id => [...document.querySelectorAll(`#${id} > li`)];
      window.before = { players: rows('player-list'), maps: rows('map-list'), log: rows('activity-list') };
    });

    // Bob stays, Ann is renamed (patched in place), Cid's new name has a line end (drawn anew),
    // Dan leaves, Eve comes first; the current map moves; a log line comes; the raw text has
    // CRLF line ends after a leading newline.
    const evil = `Zoë <i>&"'</i>`;
    const s1 = JSON.parse(JSON.stringify(s0));
    const [bob, ann, cid] = s1.state.players;
    Object.assign(ann, { name: evil, kills: 9 });
    cid.name = 'Cid\r\nX';
    s1.state.players = [{ index: 5, name: 'Eve', team: 1, kills: 0, deaths: 0, ping: 5 }, bob, ann, cid];
    s1.state.players_raw = '\nNAME INDEX\r\nEve 5\r\nBob 1';
    s1.state.missions.forEach(m => { m.current = m.index === 2; });
    s1.log.push({ t: '10:00:01', text: 'Next map: Mission cycled', kind: 'ok' });
    st.value = s1;
    await page.getByRole('heading', { name: 'Harbor Siege' }).waitFor({ timeout: 15000 });

    const r = await page.evaluate(() => {
      const rows = id => [...document.querySelectorAll(`#${id} > li`)];
      const now = { players: rows('player-list'), maps: rows('map-list'), log: rows('activity-list') };
      const t = document.createElement('template');
      t.innerHTML = tvnPage.viewMarkup('dashboard');
      const fresh = id => t.content.getElementById(id).outerHTML;
      return {
        kept: {
          players: now.players.map(li => before.players.indexOf(li)),
          maps: now.maps.map(li => before.maps.indexOf(li)),
          log: now.log.map(li => before.log.indexOf(li)),
        },
        same: ['player-list', 'players-raw', 'map-list', 'activity-list'].filter(id => document.getElementById(id).outerHTML === fresh(id)),
        raw: document.getElementById('players-raw').textContent,
        rawOpen: document.getElementById('players-raw').parentElement.open,
      };
    });
    assert.deepEqual(r.kept, { players: [-1, 0, 1, -1], maps: [-1, -1, 2], log: [-1, 0] }, 'kept rows (index in the list before, -1 new)');
    assert.deepEqual(r.same, ['player-list', 'players-raw', 'map-list', 'activity-list']);
    assert.equal(r.raw, 'NAME INDEX\nEve 5\nBob 1');
    assert.equal(r.rawOpen, true, 'the open raw output stays open');
    assert.equal(await page.locator('#app i').count(), 0, 'no element made from a name');
    // The patched row's buttons act on the new name.
    await page.locator('#player-list > li').nth(2).getByRole('button', { name: 'Kick' }).click();
    await dialog(page).getByRole('heading', { name: `Kick ${evil}?` }).waitFor();
    await page.keyboard.press('Escape');
    await noProblems(page);
  });

  test('a POST refused by the request guard is toasted as "Error 403"', async () => {
    const { page } = await open({
      'GET /api/state': () => appState(),
      'GET /api/maps': () => ({ maps: [], rotation: [], running: true }),
      'POST /api/action': () => ({ status: 403, text: 'Forbidden\n' }),
    });
    await page.locator('#p-status').getByRole('button', { name: 'Refresh' }).click();
    await page.locator('#toast').getByText('Error 403').waitFor();
    await noProblems(page);
  });
});

describe('quit', () => {
  test('the end card shows only when the quit answered ok', async () => {
    let answer = { status: 500, json: { error: 'Something is wrong.' } };
    const { page, api } = await open({
      'GET /api/state': () => appState({ os: 'linux' }),
      'GET /api/maps': () => ({ maps: [], rotation: [], running: true }),
      'POST /api/quit': () => answer,
    });
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.getByText('Start when the computer starts').waitFor();
    await page.getByRole('button', { name: 'Quit Tolvane' }).click();
    await dialog(page).getByRole('button', { name: 'Quit' }).click();
    await page.locator('#toast').getByText('Something is wrong.').waitFor();
    assert.equal(await page.getByRole('heading', { name: 'Tolvane has stopped' }).count(), 0);
    answer = { ok: true };
    await page.getByRole('button', { name: 'Quit Tolvane' }).click();
    await dialog(page).getByRole('button', { name: 'Quit' }).click();
    await page.getByRole('heading', { name: 'Tolvane has stopped' }).waitFor();
    await page.getByText('Start it again with: systemctl --user start tolvane').waitFor();
    const polled = api.calls.filter(c => c.key === 'GET /api/state').length;
    await h.sleep(2500);
    assert.equal(api.calls.filter(c => c.key === 'GET /api/state').length, polled, 'polling stopped for good');
    await noProblems(page);
  });
});

describe('layout', () => {
  test('every mode fits 375 px without sideways scrolling; screenshots at 1280 and 375 px', async () => {
    const long = 'A_very_long_player_name_without_any_breaks_at_all_WWWWWWWWWWWWWWWWWWWW';
    const states = {
      'login': { setup_done: true, local: true, authed: false, os: 'windows' },
      'dashboard': (() => { const s = appState({ job: { current: 'Fill rotation', progress: { done: 1, total: 4 }, queued: [] } });
        s.state.players.push({ index: 9, name: long, team: 1, kills: 0, deaths: 0, ping: 1 }); return s; })(),
      'dashboard-off': appState({ running: false, hosted: 0, state: { missions: null, players: null, players_raw: '', settings: null, gamestate: '', updated: 0 } }),
      'not-hosted': appState({ hosted: -1 }),
      'setup': { setup_done: false, local: true, authed: false, os: 'windows' },
    };
    for (const width of [1280, 375]) {
      for (const [name, st] of Object.entries(states)) {
        const { page } = await open({
          'GET /api/state': () => st,
          'GET /api/maps': () => ({ maps: [], rotation: ['Desert_Fox.bms', 'Ridge_Line.bms'], running: !!st.running }),
          'GET /api/setup/scan': () => ({ os: 'windows', candidates: ['C:\\Games\\Joint Operations Typhoon Rising'], web_port: 8787, setup_done: false, lan_ip: '192.168.1.5' }),
        }, { width, height: 800 });
        await page.locator('h1').first().waitFor();
        await h.sleep(300);
        await h.shot(page, `${name}-${width}`);
        assert.equal(await h.overflowsX(page), false, `${name} at ${width} px scrolls sideways`);
        if (name === 'dashboard' && width === 375) {
          // One column under 860 px.
          const [a, b] = await page.locator('#p-players, #p-maps').evaluateAll(els => els.map(e => e.getBoundingClientRect().left));
          assert.equal(a, b);
        }
        await noProblems(page);
      }
    }
  });
});

async function waitFor(cond, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) { if (cond()) return; await h.sleep(50); }
  throw new Error('condition not met in time');
}
