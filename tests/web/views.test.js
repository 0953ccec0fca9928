'use strict';
// The rotation list, messages, bot, game settings, console and settings tabs against a stateful
// stand-in API (lib/fake.js fakeWorld); the page itself is served by the real program.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { fakeApi, fakeWorld, fullState } = require('./lib/fake');
const { recordToasts, toastSays, forgetToasts } = require('./lib/toasts');

let prog, browser;
h.pageSuite(s => ({ prog, browser } = s));

// A page on the chosen tab with the stand-in world.
async function open(world, tab, opts) {
  const page = await h.newPage(browser, opts);
  await recordToasts(page);
  const api = await fakeApi(page, world.routes);
  await page.goto(prog.url);
  await page.getByRole('heading', { name: world.state.running ? 'Desert Fox' : 'Server is off' }).waitFor();
  if (tab) await tabTo(page, tab);
  return { page, api };
}
const dialog = page => page.locator('dialog.dlg');
const tabTo = (page, tab) => page.locator('nav.tabs').getByRole('button', { name: tab, exact: true }).click();
const sent = (api, key) => api.calls.filter(c => c.key === key).map(c => c.body);
async function done(page) {
  assert.deepEqual(page.problems, []);
  await page.context().close();
}
async function waitFor(cond, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) { if (await cond()) return; await h.sleep(50); }
  throw new Error('condition not met in time');
}

describe('rotation list', () => {
  test('a line with a space is warned about and refused with the server text; save and the maps-saved line', async () => {
    const world = fakeWorld({ state: fullState() });
    const { page, api } = await open(world, 'Rotation list');
    const text = page.getByRole('textbox', { name: 'Rotation list' });
    assert.equal(await text.inputValue(), 'Desert_Fox.bms\nRidge_Line.bms');
    await page.getByText('2 maps, saved').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Save rotation list' }).isDisabled(), true);

    await text.fill('Desert_Fox.bms\nJungle Run!.bms\n#Ridge_Line.bms');
    await page.getByText('1 line(s) contain spaces. Remote Admin cannot add those: fix the map names first.').waitFor();
    await page.getByRole('button', { name: 'Save rotation list' }).click();
    await toastSays(page, '"Jungle Run!.bms" is not a valid map file name. Use names like Vex_CQB_TR.bms, without spaces.');
    assert.equal(await text.inputValue(), 'Desert_Fox.bms\nJungle Run!.bms\n#Ridge_Line.bms', 'the edit stays');

    await text.fill('Desert_Fox.bms\n\n  #Ridge_Line.bms');
    await page.getByRole('button', { name: 'Save rotation list' }).click();
    await toastSays(page, 'Rotation list saved');
    assert.deepEqual(sent(api, 'POST /api/rotation').pop(), { rotation: ['Desert_Fox.bms', '', '  #Ridge_Line.bms'] });
    await page.getByText('2 maps, saved').waitFor();
    // A line skipped with "#" does not count as in the list: its Add stays enabled.
    assert.equal(await page.locator('#p-files li', { hasText: 'Ridge_Line' }).getByRole('button', { name: 'Add' }).isEnabled(), true);
    await done(page);
  });

  test('an untouched list follows a change made elsewhere; an edited one warns before Save replaces it', async () => {
    const world = fakeWorld({ state: fullState() });
    const { page, api } = await open(world, 'Rotation list');
    const text = page.getByRole('textbox', { name: 'Rotation list' });
    await text.waitFor();

    // Another browser saves: the activity line makes this page read the list again.
    world.rotation = ['Vex_CQB.bms'];
    world.log('Rotation list saved (1 maps)');
    await waitFor(async () => (await text.inputValue()) === 'Vex_CQB.bms');

    // Now both change.
    await text.fill('Vex_CQB.bms\nVex_Night.bms');
    await text.blur();
    world.rotation = ['Ridge_Line.bms'];
    world.log('Rotation list saved (1 maps)');
    await page.getByText('The saved list was changed elsewhere', { exact: false }).waitFor();
    assert.equal(await text.inputValue(), 'Vex_CQB.bms\nVex_Night.bms', 'the edit is kept');
    await page.getByRole('button', { name: 'Save rotation list' }).click();
    await dialog(page).getByRole('heading', { name: 'Replace the other change?' }).waitFor();
    await dialog(page).getByRole('button', { name: 'Cancel' }).click();
    assert.equal(sent(api, 'POST /api/rotation').length, 0);
    await page.getByRole('button', { name: 'Save rotation list' }).click();
    // The activity lines above were toasts with the same words: only a toast from here on counts.
    await forgetToasts(page);
    await dialog(page).getByRole('button', { name: 'Save anyway' }).click();
    await toastSays(page, 'Rotation list saved');
    assert.deepEqual(world.rotation, ['Vex_CQB.bms', 'Vex_Night.bms']);

    // Without a change elsewhere, Save asks nothing.
    await text.fill('Vex_CQB.bms');
    await page.getByRole('button', { name: 'Save rotation list' }).click();
    await waitFor(() => sent(api, 'POST /api/rotation').length === 2);
    assert.equal(await dialog(page).count(), 0);
    await done(page);
  });

  test('presets: load into the editor, undo, save needs a name, delete asks first', async () => {
    const world = fakeWorld({ state: fullState() });
    const { page, api } = await open(world, 'Rotation list');
    const text = page.getByRole('textbox', { name: 'Rotation list' });
    const sel = page.getByLabel('Saved rotations');
    assert.equal(await page.getByRole('button', { name: 'Load' }).isDisabled(), true, 'none chosen');
    assert.equal(await sel.locator('option').first().textContent(), 'Saved rotations (1)');
    await sel.selectOption('Vex event');
    await page.getByRole('button', { name: 'Load' }).click();
    await toastSays(page, 'Vex event loaded. Save the rotation list to use it.');
    assert.equal(await text.inputValue(), 'Vex_CQB.bms\nVex_Night.bms');
    assert.equal(await page.getByRole('button', { name: 'Save rotation list' }).isEnabled(), true, 'nothing saved yet');
    await page.getByRole('button', { name: 'Undo' }).click();
    assert.equal(await text.inputValue(), 'Desert_Fox.bms\nRidge_Line.bms');

    await page.getByLabel('Preset name').fill('   ');
    await page.getByRole('button', { name: 'Save this list as preset' }).click();
    await toastSays(page, 'Type a name for the preset.');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'preset-name');
    assert.equal(sent(api, 'POST /api/presets').length, 0);
    await page.getByLabel('Preset name').fill('Sunday <b>');
    await page.getByRole('button', { name: 'Save this list as preset' }).click();
    await toastSays(page, 'Saved as Sunday <b>');
    assert.deepEqual(sent(api, 'POST /api/presets')[0], { action: 'save', name: 'Sunday <b>', rotation: ['Desert_Fox.bms', 'Ridge_Line.bms'] });
    await page.locator('#preset-sel option', { hasText: 'Sunday b (2)' }).waitFor({ state: 'attached' });

    await sel.selectOption('Vex event');
    await page.getByRole('button', { name: 'Delete' }).click();
    await dialog(page).getByRole('heading', { name: 'Delete Vex event?' }).waitFor();
    await dialog(page).getByRole('button', { name: 'Delete' }).click();
    await toastSays(page, 'Deleted');
    assert.deepEqual(sent(api, 'POST /api/presets')[1], { action: 'delete', name: 'Vex event' });
    await done(page);
  });

  test('map files: add, add all with a search, fix names only while stopped, and the list follows the new names', async () => {
    const world = fakeWorld({ state: fullState(), rotation: ['Desert_Fox.bms', 'Jungle Run!.bms'] });
    const { page, api } = await open(world, 'Rotation list');
    const text = page.getByRole('textbox', { name: 'Rotation list' });
    await page.getByText('Custom maps in your game folder (5).').waitFor();
    await page.getByText('1 map(s) have spaces or symbols in the file name.', { exact: false }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Fix map names' }).isDisabled(), true);
    await page.getByText('Stop the server first.', { exact: false }).waitFor();
    const jungle = page.locator('#p-files li', { hasText: 'Jungle Run!' });
    await jungle.getByText('needs new name').waitFor();
    assert.equal(await jungle.getByRole('button', { name: 'Add' }).isDisabled(), true);

    await page.getByLabel('Find a map file').fill('vex');
    assert.equal(await page.locator('#p-files li').count(), 2);
    await page.locator('#p-files li', { hasText: 'Vex_Night' }).getByRole('button', { name: 'Add' }).click();
    await page.getByRole('button', { name: 'Add all' }).click();
    await toastSays(page, '1 map(s) added to the list. Save to keep them.');
    assert.equal(await text.inputValue(), 'Desert_Fox.bms\nJungle Run!.bms\nVex_Night.bms\nVex_CQB.bms');
    await page.getByRole('button', { name: 'Add all' }).click();
    await toastSays(page, 'Nothing to add.');
    await page.getByRole('button', { name: 'Undo' }).click();
    await page.getByLabel('Find a map file').fill('nothing like it');
    await page.getByText('No map file matches your search.').waitFor();
    await page.getByLabel('Find a map file').fill('');

    // Stopped: fix the names; the untouched list follows the rename.
    world.state.running = false;
    world.state.hosted = 0;
    await page.locator('#top').getByText('Server off').waitFor();
    await page.getByRole('button', { name: 'Fix map names' }).and(page.locator(':enabled')).waitFor();
    await page.getByText('Spaces become _. Players do not need to change anything.', { exact: false }).waitFor();
    await page.getByRole('button', { name: 'Fix map names' }).click();
    await dialog(page).getByRole('heading', { name: 'Fix map names?' }).waitFor();
    await dialog(page).getByRole('button', { name: 'Fix names' }).click();
    await toastSays(page, 'Renamed 1 map(s). A list is saved in renamed-maps.txt in your JO folder');
    await waitFor(async () => (await text.inputValue()) === 'Desert_Fox.bms\nJungle_Run.bms');
    assert.equal(sent(api, 'POST /api/fixnames').length, 1);
    await done(page);
  });
});

describe('messages', () => {
  test('line warnings, a refused save keeps the edits, save, send now, allow chat', async () => {
    const world = fakeWorld({ state: fullState() });
    world.state.msg.chat_ok = false;
    world.state.msg.rights = '';
    const { page, api } = await open(world, 'Messages');
    await page.getByText('has rights ? in admin.cfg. Chat needs FF.', { exact: false }).waitFor();
    await page.getByText('On: 1 message every 5 min, next at about', { exact: false }).waitFor();
    await page.getByText('Bob: hello').waitFor();
    await page.getByText('Ann: <b>gg</b>').waitFor();  // chat is text

    const text = page.getByLabel('One message per line', { exact: false });
    const save = page.getByRole('button', { name: 'Save', exact: true });
    assert.equal(await save.isDisabled(), true);
    await text.fill('x'.repeat(60));
    await page.getByText('1 line is longer than 59 characters and is cut off.').waitFor();
    assert.equal(await save.isEnabled(), true, 'typing enables Save');
    await text.fill(Array.from({ length: 11 }, (_, i) => 'Message ' + i).join('\n'));
    await page.getByText('You have 11 lines; at most 10.').waitFor();
    await save.click();
    await toastSays(page, 'At most 10 messages');
    assert.match(await text.inputValue(), /Message 10$/, 'the edits stay');

    await text.fill('  Vote with !rtv  \n\nNo team killing');
    await page.getByLabel('Every').fill('3');
    await page.getByRole('switch', { name: 'Send' }).click();  // off
    await page.getByRole('switch', { name: 'Send' }).click();  // on again
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await toastSays(page, 'Saved. The messages are sent every 3 minutes.');
    assert.deepEqual(sent(api, 'POST /api/messages').pop(), { messages: ['Vote with !rtv', 'No team killing'], interval: 3, enabled: true });
    await page.getByText('On: 2 messages every 3 min', { exact: false }).waitFor();

    await page.getByLabel('Message', { exact: true }).fill('   ');
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await page.getByLabel('Message', { exact: true }).fill('New map in 2 minutes');
    await page.getByLabel('Message', { exact: true }).press('Enter');
    await toastSays(page, 'Message queued.');
    assert.deepEqual(sent(api, 'POST /api/action'), [{ action: 'chat', args: { text: 'New map in 2 minutes' } }], 'a blank text sends nothing');
    assert.equal(await page.getByLabel('Message', { exact: true }).inputValue(), '');

    await page.getByRole('button', { name: 'Allow chat' }).click();
    await dialog(page).getByText('The rights of admin in admin.cfg are set to FF', { exact: false }).waitFor();
    await dialog(page).getByText('Restart the server afterwards.', { exact: false }).waitFor();
    await dialog(page).getByRole('button', { name: 'Allow chat' }).click();
    await toastSays(page, 'Chat allowed: admin now has FF rights in admin.cfg');
    await done(page);
  });

  test('while the text area has the focus a new chat line is drawn around it and the typing stays; after the focus leaves too', async () => {
    const world = fakeWorld({ state: fullState() });
    const { page } = await open(world, 'Messages');
    const text = page.getByLabel('One message per line', { exact: false });
    await text.click();
    await text.press('End');
    await text.type(' Have fun!');
    world.state.chat.push('Cid: anyone there?');
    await page.getByText('Cid: anyone there?').waitFor({ timeout: 15000 });
    assert.equal(await text.inputValue(), 'Welcome! Play fair, have fun. Have fun!');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'msg-text', 'the typing goes on');
    await text.blur();
    await page.getByText('Cid: anyone there?').waitFor({ timeout: 15000 });
    assert.equal(await text.inputValue(), 'Welcome! Play fair, have fun. Have fun!', 'the edit survives the redraw');
    await done(page);
  });

  test('with the server off: send disabled, the status waits for the server', async () => {
    const world = fakeWorld({ state: fullState({ running: false, hosted: 0 }) });
    const { page } = await open(world, 'Messages');
    await page.getByText('On: 1 message every 5 min, waiting for the server to run.').waitFor();
    assert.equal(await page.getByLabel('Message', { exact: true }).isDisabled(), true);
    await page.getByText('The server is off.').waitFor();
    await done(page);
  });
});

describe('bot', () => {
  test('switches show their fields; save sends the whole settings and shows the clamped values back', async () => {
    const world = fakeWorld({ state: fullState() });
    const { page, api } = await open(world, 'Bot');
    assert.equal(await page.getByLabel('Needed:').count(), 0);
    await page.getByRole('switch', { name: 'Map voting' }).click();
    const pct = page.getByLabel('Needed:');
    assert.equal(await pct.inputValue(), '60');
    await pct.fill('250');
    await page.getByRole('switch', { name: 'Word filter' }).click();
    await page.getByLabel('Words, one per line').fill('NOOB\nCamper');
    await page.getByLabel('Kick at warning').fill('');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await toastSays(page, 'Bot settings saved');
    const body = sent(api, 'POST /api/bot')[0];
    assert.equal(body.voting, true);
    assert.equal(body.vote_percent, 250);
    assert.equal(body.filter_kick, 0, 'an empty number field sends 0');
    assert.deepEqual(body.words, ['NOOB', 'Camper']);
    assert.equal(body.welcome_text, 'Welcome {name}! Type !help in chat (T)', 'untouched members go along');
    await waitFor(async () => (await page.getByLabel('Needed:').inputValue()) === '100');
    assert.equal(await page.getByLabel('Words, one per line').inputValue(), 'noob\ncamper');

    await page.getByRole('switch', { name: 'Chat commands' }).click();
    await page.getByLabel('Rules for !rules', { exact: false }).fill('a\nb\nc\nd');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await toastSays(page, 'At most 3 rule lines');
    assert.equal(await page.getByLabel('Rules for !rules', { exact: false }).inputValue(), 'a\nb\nc\nd', 'the edits stay');
    await page.getByRole('button', { name: 'Undo changes' }).click();
    assert.equal(await page.getByLabel('Rules for !rules', { exact: false }).count(), 0);
    await done(page);
  });

  test('status from server times alone, whatever the browser clock says', async () => {
    const world = fakeWorld({ state: fullState({ now: 1000000000 }) });
    world.state.bot.last_poll = 1000000000 - 5;
    const page = await h.newPage(browser);
    await recordToasts(page);
    await page.addInitScript(() => { const off = 3 * 3600 * 1000; const D = Date; Date.now = () => D.prototype.valueOf.call(new D()) + off; });
    await fakeApi(page, world.routes);
    await page.goto(prog.url);
    await tabTo(page, 'Bot');
    await page.getByText('Watching the server (last check 5 s ago).').waitFor();
    world.state.now += 40;  // 45 s since the last poll
    await page.getByText('Waiting for the server…').waitFor({ timeout: 15000 });
    world.state.bot.error = 'login refused <b>';
    await page.getByText('Not watching: login refused <b>').waitFor({ timeout: 15000 });
    await done(page);
  });

  test('player stats: K/D, the visits column on narrow screens, reset asks first', async () => {
    const world = fakeWorld({ state: fullState() });
    world.state.bot.top = [{ name: '<i>Ace</i>', kills: 7, deaths: 0, visits: 3 }, { name: 'Bob', kills: 7, deaths: 2, visits: 1 }];
    const { page, api } = await open(world, 'Bot', { width: 375, height: 800 });
    const rows = page.locator('table.stats tbody tr');
    await rows.first().waitFor();
    assert.deepEqual(await rows.evaluateAll(trs => trs.map(tr => [...tr.cells].filter(td => getComputedStyle(td).display !== 'none').map(td => td.textContent))),
      [['1', '<i>Ace</i>', '7', '0', '7'], ['2', 'Bob', '7', '2', '3.5']]);
    await page.getByRole('button', { name: 'Reset stats' }).click();
    await dialog(page).getByRole('heading', { name: 'Reset player stats?' }).waitFor();
    await dialog(page).getByRole('button', { name: 'Reset stats' }).click();
    await toastSays(page, 'Player stats reset');
    await page.getByText('No kills counted yet.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Reset stats' }).isDisabled(), true);
    assert.equal(sent(api, 'POST /api/bot/resetstats').length, 1);
    await done(page);
  });
});

describe('game settings', () => {
  test('edits, the save bar, undo by toggling back, save with its question', async () => {
    const world = fakeWorld({ state: fullState({ running: false, hosted: 0 }) });
    const { page, api } = await open(world, 'Game settings');
    await page.locator('summary', { hasText: 'Server' }).getByText('2 options').waitFor();
    assert.equal(await page.locator('details.group[data-group="Weapons"]').getAttribute('open'), null, 'only Server and Gameplay start open');
    const wind = page.getByRole('switch', { name: 'Wind affects bullets' });
    await wind.click();
    await page.getByText('Wind affects bullets (changed)').waitFor();
    await page.getByText('1 unsaved change').waitFor();
    await page.getByRole('switch', { name: /Wind affects bullets/ }).click();
    await page.locator('#opt-bar').waitFor({ state: 'detached' });

    await page.getByLabel('Server name').fill('Jungle <Night>');
    await page.getByLabel('Server name').press('Tab');
    await page.locator('details.group[data-group="Weapons"] summary').click();
    await page.getByLabel('M4').selectOption('2');
    await page.getByText('2 unsaved changes').waitFor();
    await page.locator('summary', { hasText: 'Weapons' }).getByText('1 options, 1 changed').waitFor();
    await page.getByRole('button', { name: 'Save to game files' }).click();
    await dialog(page).getByText('2 changes are saved. They apply the next time the server starts.').waitFor();
    await dialog(page).getByRole('button', { name: 'Save' }).click();
    await toastSays(page, 'Saved');
    assert.deepEqual(sent(api, 'POST /api/options')[0], { changes: { 'cfg:game_name': 'Jungle <Night>', 'cfg:avail_wpn_M4': '2' } });
    await page.locator('#opt-bar').waitFor({ state: 'detached' });
    assert.equal(await page.getByLabel('Server name').inputValue(), 'Jungle <Night>');

    await page.getByLabel('Max players').fill('123456');
    await page.getByLabel('Max players').blur();
    await page.getByRole('button', { name: 'Save to game files' }).click();
    await dialog(page).getByRole('button', { name: 'Save' }).click();
    await toastSays(page, 'Max players: enter a whole number');
    await page.getByText('1 unsaved change').waitFor();
    await done(page);
  });

  test('while the game runs: shown, not changeable, no save bar', async () => {
    const world = fakeWorld({ state: fullState() });
    const { page } = await open(world, 'Game settings');
    await page.getByText('The server is running. Stop it on the Dashboard to change these settings', { exact: false }).waitFor();
    assert.equal(await page.getByLabel('Server name').isDisabled(), true);
    assert.equal(await page.getByRole('switch', { name: 'Wind affects bullets' }).isDisabled(), true);
    assert.equal(await page.locator('#opt-bar').count(), 0);
    await done(page);
  });
});

describe('console and live weapons', () => {
  test('answers as text, errors in red, history of 30', async () => {
    let n = 0;
    const world = fakeWorld({ state: fullState(), console: cmd => (cmd === 'BAD' ? { status: 502, json: { error: 'lost the connection' } }
      : { answer: cmd === 'PLAYER LIST' ? '<img src=x onerror=alert(1)>\tBob\n2 players' : 'answer ' + (++n) }) });
    const { page, api } = await open(world, 'Console');
    await page.getByText('Nothing sent yet.').waitFor();
    await page.getByRole('button', { name: 'PLAYER LIST' }).click();
    const out = page.locator('#con-out');
    await out.locator('pre', { hasText: '<img src=x onerror=alert(1)>' }).waitFor();
    assert.equal(await out.locator('img').count(), 0);
    assert.equal(await out.locator('pre').first().textContent(), '<img src=x onerror=alert(1)>\tBob\n2 players');
    const cmd = page.getByLabel('Command');
    await cmd.fill('BAD');
    await cmd.press('Enter');
    const bad = out.locator('pre.err', { hasText: 'lost the connection' });
    await bad.waitFor();
    assert.equal(await bad.evaluate(e => getComputedStyle(e).color), 'rgb(242, 164, 143)');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'con-cmd', 'the focus goes back into the field');
    await cmd.fill('   ');
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    for (let i = 0; i < 29; i++) { await cmd.fill('GET ' + i); await cmd.press('Enter'); await out.getByText('> GET ' + i, { exact: true }).waitFor(); }
    // A command shows at once, marked while it waits or runs: the count is taken once all are answered.
    await waitFor(async () => (await out.locator('[aria-busy]').count()) === 0);
    assert.equal(await out.locator('.ex').count(), 30);
    assert.equal(await out.locator('.ex').first().locator('.cmd').textContent(), '> BAD', 'the 31st pushed out the first');
    assert.equal(sent(api, 'POST /api/console').length, 31, 'a blank command is not sent');
    assert.equal(await out.evaluate(e => e.scrollTop + e.clientHeight >= e.scrollHeight - 2), true, 'scrolled to the end');
    await done(page);
  });

  test('weapons: one changes at once, all asks first, a list that cannot be read shows the raw answer', async () => {
    const world = fakeWorld({ state: fullState() });
    const { page, api } = await open(world, 'Console');
    const knife = page.locator('#wpn-list li', { hasText: 'Knife' });
    assert.equal(await knife.getByRole('button', { name: 'Never' }).getAttribute('aria-pressed'), 'true');
    await knife.getByRole('button', { name: 'Armory' }).click();
    await toastSays(page, 'Sent. This takes a moment.');
    await waitFor(async () => (await knife.getByRole('button', { name: 'Armory' }).getAttribute('aria-pressed')) === 'true');
    await page.getByLabel('Find a weapon').fill('m4');
    assert.equal(await page.locator('#wpn-list li').count(), 1);
    await page.locator('#p-weapons').getByRole('group', { name: 'All weapons' }).getByRole('button', { name: 'Armory' }).click();
    await dialog(page).getByRole('heading', { name: 'All weapons: armory?' }).waitFor();
    await forgetToasts(page);
    await dialog(page).getByRole('button', { name: 'Change all' }).click();
    await toastSays(page, 'Sent. This takes a moment.');
    assert.deepEqual(sent(api, 'POST /api/action'), [
      { action: 'weaponset', args: { index: 2, value: 'ARMORY', label: 'Knife' } },
      { action: 'weaponset', args: { index: -1, value: 'ARMORY', label: 'all' } }]);
    await page.context().close();

    const odd = fakeWorld({ state: fullState(), weapons: [], weaponsRaw: 'Unknown command <b>WEAPON</b>' });
    const { page: p2 } = await open(odd, 'Console');
    await p2.getByText('These weapons could not be read as a list. This is the answer of the server:').waitFor();
    assert.equal(await p2.locator('#wpn-raw').textContent(), 'Unknown command <b>WEAPON</b>');
    await done(p2);
  });
});

describe('settings tab', () => {
  test('both page addresses with the home network, heartbeat check, autostart', async () => {
    const st = fullState();
    Object.assign(st.conf, { lan_access: true });
    st.heartbeat = { installed: '1.2.0', latest: '1.3.0', url: 'javascript:alert(1)', update: true, checked: 1 };
    const world = fakeWorld({ state: st });
    const { page, api } = await open(world, 'Settings');
    await page.getByText('http://localhost:8787').waitFor();
    await page.getByText('http://192.168.1.5:8787 (home network)').waitFor();
    await page.getByText('To update: stop the server, replace dinput8.dll', { exact: false }).waitFor();
    assert.equal(await page.locator('#p-tool a', { hasText: 'download it' }).getAttribute('href'), 'https://github.com/Novahq-net', 'only web addresses become links');
    await page.getByRole('button', { name: 'Check now' }).click();
    await toastSays(page, 'Checking GitHub for a new NovaHQ Heartbeat…');
    await page.getByRole('switch', { name: 'Start with Windows' }).click();
    await toastSays(page, 'Starts with Windows');
    assert.deepEqual(sent(api, 'POST /api/autostart'), [{ on: true }]);
    await page.getByRole('button', { name: 'Run setup again' }).waitFor();
    await done(page);
  });
});

describe('layout of the tabs', () => {
  test('each tab fits 375 px without sideways scrolling; screenshots at 1280 and 375 px', async () => {
    const st = fullState();
    st.bot.top = [{ name: 'A_very_long_player_name_without_any_breaks_WWWWWWWWWWWW', kills: 12, deaths: 3, visits: 4 }, { name: 'Bob', kills: 7, deaths: 0, visits: 1 }];
    st.bot.config.voting = true;
    st.msg.chat_ok = false;
    for (const width of [1280, 375]) {
      const world = fakeWorld({ state: JSON.parse(JSON.stringify(st)) });
      const { page } = await open(world, null, { width, height: 800 });
      for (const [tab, name, ready] of [['Players', 'players', '#seen-table'], ['Rotation list', 'rotation', '#p-files'], ['Messages', 'messages', '#p-messages'], ['Bot', 'bot', '#p-stats'],
        ['Game settings', 'game', '#p-game details'], ['Console', 'console', '#wpn-list'], ['Audit', 'audit', '#aud-csv'], ['Settings', 'settings', '#p-tool']]) {
        await tabTo(page, tab);
        await page.locator(ready).first().waitFor();
        if (tab === 'Console') await page.getByRole('button', { name: 'MISSION LIST' }).click().then(() => page.locator('#con-out pre').waitFor());
        await h.sleep(200);
        await h.shot(page, `tab-${name}-${width}`);
        assert.equal(await h.overflowsX(page), false, `${tab} at ${width} px scrolls sideways`);
      }
      await done(page);
    }
  });
});
