'use strict';
// The setup wizard's rough edges: the folder search against a folder typed meanwhile, refusals of
// the save shown at their field, the end of a setup from another device, the texts of steps 1
// and 3, and the start-at-log-in box. Most run against the stand-in API (lib/fake.js); the folder
// check also against the real program's.
const fs = require('node:fs');
const path = require('node:path');
const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { fakeApi, fakeWorld, fullState } = require('./lib/fake');

let dir, prog, browser;

before(async () => {
  dir = h.tempDir();
  // Its own home folder keeps the program's folder search short.
  fs.mkdirSync(path.join(dir.path, 'home'));
  h.writeConfig(path.join(dir.path, 'appdata'), { web_port: await h.freePort() });
  prog = await h.startProgram(path.join(dir.path, 'appdata'), { HOME: path.join(dir.path, 'home'), XDG_CONFIG_HOME: path.join(dir.path, 'xdg') });
  browser = await h.launch();
});
after(async () => {
  if (browser) await browser.close();
  if (prog) await prog.stop();
  if (dir) dir.remove();
});

const SHORT = { timeout: 5000 };
const FIRST = { setup_done: false, local: true, authed: false, os: 'linux' };
// The scan's answer of a first setup on Linux; over replaces members.
const scan = over => Object.assign({ os: 'linux', candidates: null, jo_dir: '', rat_host: '', rat_user: '', lan_access: false,
                                     web_port: 8787, setup_done: false, lan_ip: '192.168.1.5', autostart: false }, over);
// A checked folder with Remote Admin set up (so step 2 needs nothing typed).
const CHECKED = { dir: '/srv/jo', running: false,
                  info: { port: 40000, users: ['admin'], restrict: null, ip_allowed: true, lan_ip: '192.168.1.5', has_exe: true, has_game_cfg: true } };

async function open(routes, url) {
  const page = await h.newPage(browser);
  const api = await fakeApi(page, routes);
  await page.goto(url || prog.url);
  return { page, api };
}
async function done(page) {
  assert.deepEqual(page.problems, []);
  await page.context().close();
}
const heading = (page, name) => page.getByRole('heading', { name }).waitFor(SHORT);
const folderField = page => page.getByLabel('Game folder', { exact: true });
async function toStep3(page) {
  await heading(page, 'Find your game folder');
  await page.getByRole('button', { name: 'Check folder' }).and(page.locator(':enabled')).click(SHORT);
  await heading(page, 'Remote Admin');
  await page.getByRole('button', { name: 'Next' }).click(SHORT);
  await heading(page, 'Who can open this page');
}
// The field's mark: aria-invalid, and the text of the element that describes it.
async function markOf(field) {
  return field.evaluate(el => {
    const d = el.getAttribute('aria-describedby');
    const note = d && document.getElementById(d);
    return { invalid: el.getAttribute('aria-invalid'), note: note ? note.textContent : null, focused: document.activeElement === el };
  });
}

describe('step 1', () => {
  test('a folder typed while the search runs stays when the search ends later', async () => {
    let release;
    const gate = new Promise(r => { release = r; });
    const { page, api } = await open({
      'GET /api/state': () => FIRST,
      'GET /api/setup/scan': async () => { await Promise.race([gate, h.sleep(20000)]); return scan({ candidates: ['/found/jo'] }); },
      'POST /api/setup/check': () => CHECKED,
    });
    await page.getByText('Searching your drives for JointOps.exe…').waitFor(SHORT);
    await folderField(page).fill('/typed/jo');
    release();
    await page.getByRole('radio', { name: '/found/jo' }).waitFor(SHORT);
    assert.equal(await folderField(page).inputValue(), '/typed/jo');
    assert.equal(await page.getByRole('radio', { name: '/found/jo' }).isChecked(), false);
    await page.getByRole('button', { name: 'Check folder' }).click();
    await heading(page, 'Remote Admin');
    assert.deepEqual(api.calls.filter(c => c.key === 'POST /api/setup/check').map(c => c.body), [{ dir: '/typed/jo' }]);
    await done(page);
  });

  test('"No game folder was found automatically" only above an empty field', async () => {
    const note = 'No game folder was found automatically. Type the folder below.';
    const cases = [
      [{ jo_dir: '/saved/jo', setup_done: true }, '/saved/jo', false],
      [{ jo_dir: '' }, '', true],
    ];
    for (const [over, field, shown] of cases) {
      const { page } = await open({ 'GET /api/state': () => FIRST, 'GET /api/setup/scan': () => scan(over) });
      await page.getByRole('button', { name: 'Check folder' }).and(page.locator(':enabled')).waitFor(SHORT);
      assert.equal(await folderField(page).inputValue(), field);
      assert.equal(await page.getByText(note).count(), shown ? 1 : 0, JSON.stringify(over));
      await done(page);
    }
  });

  test('the program tells a folder that does not exist from one without the game', { timeout: 120000 }, async () => {
    const page = await h.newPage(browser);
    const empty = path.join(dir.path, 'empty');
    fs.mkdirSync(empty);
    await page.goto(prog.setupUrl);
    await heading(page, 'Find your game folder');
    await page.getByRole('button', { name: 'Check folder' }).and(page.locator(':enabled')).waitFor({ timeout: 90000 });
    for (const [folder, text] of [[path.join(dir.path, 'gone'), 'That folder does not exist.'], [empty, 'JointOps.exe was not found in that folder.']]) {
      await folderField(page).fill(folder);
      await page.getByRole('button', { name: 'Check folder' }).click();
      await page.locator('#w-err').getByText(text, { exact: true }).waitFor(SHORT);
    }
    await done(page);
  });
});

describe('the save', () => {
  test('a refusal about a field of an earlier step goes back there and marks the field', async () => {
    const refusals = [];
    const { page } = await open({
      'GET /api/state': () => FIRST,
      'GET /api/setup/scan': () => scan({ jo_dir: '/srv/jo' }),
      'POST /api/setup/check': () => CHECKED,
      'POST /api/setup/save': () => refusals.shift(),
    });
    const finish = async () => {
      await heading(page, 'Who can open this page');
      await page.getByRole('button', { name: 'Finish setup' }).click();
    };
    await toStep3(page);
    // The text, the step it belongs to, the field's label, and the way back to step 3.
    const check = async (status, text, step, label, again) => {
      refusals.push({ status, json: { error: text } });
      await finish();
      await heading(page, step);
      await page.locator('#w-bad').waitFor(SHORT);  // the answer came (step 3 is drawn already before it)
      const field = page.getByLabel(label, { exact: true });
      assert.deepEqual(await markOf(field), { invalid: 'true', note: text, focused: true }, text);
      assert.equal(await page.locator('#w-err').textContent(), '', 'the text is beside the field, not twice');
      if (label === 'Address of this PC for Remote Admin') await h.shot(page, 'setup-step2-refused-1280');
      // A change to the field takes the mark away.
      if (label === 'Remote Admin user') await field.selectOption('admin');
      else await field.fill(await field.inputValue());
      assert.deepEqual(await markOf(field), { invalid: null, note: null, focused: true }, text);
      for (const b of again) await page.getByRole('button', { name: b }).click();
    };
    // With the user that is set up already.
    await check(400, 'Choose a Remote Admin user from admin.cfg.', 'Remote Admin', 'Remote Admin user', ['Next']);
    await check(400, 'Remote Admin address must be an IP address, for example 192.168.1.5', 'Remote Admin', 'Address of this PC for Remote Admin', ['Next']);
    await check(400, 'JointOps.exe or game.cfg was not found in that folder.', 'Find your game folder', 'Game folder', ['Check folder', 'Next']);
    await check(400, 'Web page port: choose a number between 1024 and 65535 (default 8787).', 'Who can open this page', 'Page port', []);
    // With a user made by the save.
    await page.getByRole('button', { name: 'Back' }).click();
    await page.getByRole('radio', { name: 'Create or reset a Remote Admin user' }).check();
    await page.getByLabel('Password', { exact: true }).fill('secret12');
    await page.getByLabel('Repeat password').fill('secret12');
    await page.getByRole('button', { name: 'Next' }).click();
    await check(400, 'user name: 2 to 20 letters, numbers or _', 'Remote Admin', 'User name', ['Next']);
    await check(400, 'password: 6 to 40 characters, no spaces', 'Remote Admin', 'Password', ['Next']);
    await check(400, 'choose a port between 1024 and 65535 (for example 40000)', 'Remote Admin', 'Admin port', ['Next']);
    // A refusal about step 2 as a whole: its error line there.
    const busy = 'Close Joint Operations first. The game overwrites game.cfg when it exits.';
    refusals.push({ status: 409, json: { error: busy } });
    await finish();
    await heading(page, 'Remote Admin');
    await page.locator('#w-err').getByText(busy).waitFor(SHORT);
    assert.equal(await page.locator('[aria-invalid="true"]').count(), 0);
    await done(page);
  });

  test('from another device, turning home-network access off says that this device can no longer reach the page', async () => {
    for (const lan of [false, true]) {
      const st = fullState({ local: false });
      Object.assign(st.conf, { lan_access: true });
      const world = fakeWorld({ state: st });
      const routes = Object.assign({}, world.routes, {
        'GET /api/setup/scan': () => scan({ os: 'windows', jo_dir: 'C:\\Games\\JO', rat_host: '192.168.1.5', rat_user: 'admin', lan_access: true,
                                            setup_done: true, web_port: prog.port }),
        'POST /api/setup/check': () => CHECKED,
        // The same port: the page stays where it is (and waits for the program) unless it cannot.
        'POST /api/setup/save': () => ({ ok: true, restart: true, web_port: prog.port }),
      });
      const { page, api } = await open(routes);
      await page.getByRole('heading', { name: 'Desert Fox' }).waitFor(SHORT);
      await page.locator('nav.tabs').getByRole('button', { name: 'Settings', exact: true }).click();
      await page.getByRole('button', { name: 'Run setup again' }).click();
      await toStep3(page);
      await page.getByRole('radio', { name: lan ? /This PC and my home network/ : /Only this PC/ }).check();
      await page.getByRole('button', { name: 'Finish setup' }).click();
      await heading(page, 'Setup saved');
      const away = page.getByText(`Home-network access is off now, so this device can no longer open this page. Open it on the PC itself, at http://localhost:${prog.port}.`);
      if (lan) {
        await page.getByText('One moment…').waitFor(SHORT);
        assert.equal(await away.count(), 0);
      } else {
        await away.waitFor(SHORT);
        await h.shot(page, 'setup-saved-away-1280');
        // It stays: nothing is asked of the program any more.
        const asked = api.calls.length;
        await h.sleep(2500);
        assert.equal(await away.count(), 1);
        assert.equal(api.calls.length, asked);
      }
      await done(page);
    }
  });
});

describe('step 3', () => {
  test('without a home-network address the note says that none was found', async () => {
    const cases = [
      ['192.168.1.5', 'Open it on other devices at http://192.168.1.5:8787.'],
      ['127.0.0.1', 'No home-network address was found for this PC.'],
      ['', 'No home-network address was found for this PC.'],
    ];
    for (const [lanIP, says] of cases) {
      const { page } = await open({
        'GET /api/state': () => FIRST,
        'GET /api/setup/scan': () => scan({ jo_dir: '/srv/jo', lan_ip: lanIP }),
        'POST /api/setup/check': () => CHECKED,
      });
      await toStep3(page);
      const note = await page.getByRole('radio', { name: /This PC and my home network/ }).locator('xpath=..').textContent();
      assert.ok(note.includes(says), `${lanIP}: ${note}`);
      assert.ok(note.includes('If a firewall is active, allow port 8787 for your home network only.'), note);
      assert.ok(!/http:\/\/(127\.0\.0\.1|):/.test(note), note);
      if (!lanIP) await h.shot(page, 'setup-step3-no-lan-1280');
      await done(page);
    }
  });

  test('the start at log-in is off unless it is on already; a re-run keeps it', async () => {
    const cases = [
      // os, setup_done, autostart now, ticked
      ['linux', false, false, false],
      ['windows', false, false, false],
      ['linux', false, true, true],  // set before the setup (the Windows installer asks)
      ['linux', true, true, true],
      ['linux', true, false, false],
    ];
    for (const [os, setupDone, on, ticked] of cases) {
      const { page, api } = await open({
        'GET /api/state': () => Object.assign({}, FIRST, { os }),
        'GET /api/setup/scan': () => scan({ os, jo_dir: '/srv/jo', setup_done: setupDone, autostart: on }),
        'POST /api/setup/check': () => CHECKED,
        'POST /api/setup/save': () => ({ ok: true, restart: false, web_port: 8787 }),
      });
      await toStep3(page);
      const box = page.getByLabel(os === 'linux' ? 'Start Tolvane when the computer starts' : 'Start Tolvane when I log in to Windows');
      assert.equal(await box.isChecked(), ticked, `${os} ${setupDone} ${on}`);
      await page.getByRole('button', { name: 'Finish setup' }).click();
      const saved = () => api.calls.find(c => c.key === 'POST /api/setup/save');
      for (let i = 0; i < 50 && !saved(); i++) await h.sleep(100);
      assert.equal(saved().body.autostart, ticked);
      await done(page);
    }
  });
});
