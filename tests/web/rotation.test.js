'use strict';
// The rotation tab's presets, the "#" lines, the names a fix left, and the dashboard's Fill
// rotation (its progress beside the button and the maps it could not add), against the stand-in
// API (lib/fake.js); the page itself is served by the real program.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { fakeApi, fakeWorld, fullState } = require('./lib/fake');

let prog, browser;
h.pageSuite(s => ({ prog, browser } = s));

async function open(world, tab) {
  const page = await h.newPage(browser);
  await page.addInitScript(() => {
    window.__toasts = [];
    document.addEventListener('DOMContentLoaded', () => {
      const t = document.getElementById('toast');
      new MutationObserver(() => window.__toasts.push(t.textContent)).observe(t, { childList: true, characterData: true, subtree: true });
    });
  });
  const api = await fakeApi(page, world.routes);
  await page.goto(prog.url);
  await page.getByRole('heading', { name: world.state.running ? 'Desert Fox' : 'Server is off' }).waitFor();
  if (tab) await page.locator('nav.tabs').getByRole('button', { name: tab, exact: true }).click();
  return { page, api };
}
const dialog = page => page.locator('dialog.dlg');
const sent = (api, key) => api.calls.filter(c => c.key === key).map(c => c.body);
async function waitFor(cond, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) { if (await cond()) return; await h.sleep(50); }
  throw new Error('condition not met in time');
}
const toastSays = (page, text) => waitFor(() => page.evaluate(t => window.__toasts.some(x => x.includes(t)), text));
async function done(page) {
  assert.deepEqual(page.problems, []);
  await page.context().close();
}

describe('presets', () => {
  test('Load and Delete are disabled with none saved and with none chosen', async () => {
    const world = fakeWorld({ state: fullState({ presets: [] }) });
    const { page } = await open(world, 'Rotation list');
    const load = page.getByRole('button', { name: 'Load', exact: true });
    const del = page.getByRole('button', { name: 'Delete', exact: true });
    await load.waitFor();
    assert.equal(await load.isDisabled(), true, 'Load with none saved');
    assert.equal(await del.isDisabled(), true, 'Delete with none saved');

    // One comes (saved in another browser): still none chosen.
    world.state.presets.push({ name: 'Vex event', maps: ['Vex_CQB.bms'] });
    await page.locator('#preset-sel option', { hasText: 'Vex event (1)' }).waitFor({ state: 'attached' });
    assert.equal(await load.isDisabled(), true, 'Load with none chosen');
    assert.equal(await del.isDisabled(), true, 'Delete with none chosen');
    await page.getByLabel('Saved rotations').selectOption('Vex event');
    await waitFor(async () => (await load.isEnabled()) && (await del.isEnabled()));
    // Back to the first entry: none chosen again.
    await page.getByLabel('Saved rotations').selectOption('');
    await waitFor(async () => (await load.isDisabled()) && (await del.isDisabled()));
    await done(page);
  });

  test('loading over unsaved edits asks first; over the saved list it does not', async () => {
    const world = fakeWorld({ state: fullState() });
    const { page } = await open(world, 'Rotation list');
    const text = page.getByRole('textbox', { name: 'Rotation list' });
    await text.fill('Desert_Fox.bms\nVex_Night.bms\nRidge_Line.bms');
    await page.getByLabel('Saved rotations').selectOption('Vex event');
    await page.getByRole('button', { name: 'Load', exact: true }).click();
    await dialog(page).getByRole('heading', { name: 'Replace your changes?' }).waitFor();
    await dialog(page).getByText('The rotation list has changes that are not saved. Loading Vex event replaces them', { exact: false }).waitFor();
    await dialog(page).getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await text.inputValue(), 'Desert_Fox.bms\nVex_Night.bms\nRidge_Line.bms', 'Cancel keeps the edits');

    await page.getByRole('button', { name: 'Load', exact: true }).click();
    await dialog(page).getByRole('button', { name: 'Load', exact: true }).click();
    await toastSays(page, 'Vex event loaded. Save the rotation list to use it.');
    assert.equal(await text.inputValue(), 'Vex_CQB.bms\nVex_Night.bms');

    // The saved list in the editor: loading replaces nothing the user typed, so nothing is asked.
    await page.getByRole('button', { name: 'Undo' }).click();
    assert.equal(await text.inputValue(), 'Desert_Fox.bms\nRidge_Line.bms');
    await page.getByRole('button', { name: 'Load', exact: true }).click();
    await waitFor(async () => (await text.inputValue()) === 'Vex_CQB.bms\nVex_Night.bms');
    assert.equal(await dialog(page).count(), 0);
    await done(page);
  });
});

describe('rotation list', () => {
  test('a line skipped with # does not put its map in the list', async () => {
    const world = fakeWorld({ state: fullState(), rotation: ['Desert_Fox.bms', '#Ridge_Line.bms', ' # Vex_CQB.bms'] });
    const { page } = await open(world, 'Rotation list');
    const row = name => page.locator('#p-files li', { hasText: name });
    await row('Desert_Fox').getByText('in list').waitFor();
    assert.equal(await row('Desert_Fox').getByRole('button', { name: 'Add' }).isDisabled(), true);
    for (const name of ['Ridge_Line', 'Vex_CQB']) {
      assert.equal(await row(name).getByText('in list').count(), 0, name + ' is skipped, not in the list');
      assert.equal(await row(name).getByRole('button', { name: 'Add' }).isEnabled(), true, name);
    }
    // "Add all" adds the skipped maps too (as lines of their own).
    await page.getByRole('button', { name: 'Add all' }).click();
    assert.equal(await page.getByRole('textbox', { name: 'Rotation list' }).inputValue(),
      'Desert_Fox.bms\n#Ridge_Line.bms\n # Vex_CQB.bms\nRidge_Line.bms\nVex_CQB.bms\nVex_Night.bms');
    await done(page);
  });

  test('the names a fix left stay listed with their reasons until Dismiss or the next fix', async () => {
    const world = fakeWorld({ state: fullState({ running: false, hosted: 0 }) });
    const skipped = [
      { name: 'Jungle Run!', reason: 'a file with the new name already exists' },
      { name: '<b>日本</b>.bms', reason: 'no safe name can be made; rename it by hand' },
    ];
    world.routes['POST /api/fixnames'] = () => ({ ok: true, message: 'Renamed 0 map(s). Skipped 2 ...', skipped: skipped.splice(0) });
    const { page, api } = await open(world, 'Rotation list');
    const fix = async () => {
      await page.getByRole('button', { name: 'Fix map names' }).click();
      await dialog(page).getByRole('button', { name: 'Fix names' }).click();
    };
    await fix();
    const box = page.locator('#fix-skipped');
    await box.getByText('The last fix left 2 name(s) as they were:').waitFor();
    assert.deepEqual(await box.locator('li').allTextContents(),
      ['Jungle Run!: a file with the new name already exists', '<b>日本</b>.bms: no safe name can be made; rename it by hand']);
    // Still there after the toast is gone and after polls.
    await waitFor(() => page.evaluate(() => !document.getElementById('toast').classList.contains('show')), 8000);
    await h.sleep(300);
    assert.equal(await box.locator('li').count(), 2);
    await box.getByRole('button', { name: 'Dismiss' }).click();
    await box.waitFor({ state: 'detached' });

    // The next run replaces the list (it left nothing here).
    skipped.push({ name: 'Jungle Run!', reason: 'the new name was taken while renaming' });
    await fix();
    await box.locator('li', { hasText: 'Jungle Run!: the new name was taken while renaming' }).waitFor();
    await fix();
    await waitFor(() => sent(api, 'POST /api/fixnames').length === 3);
    await box.waitFor({ state: 'detached' });
    await done(page);
  });
});

describe('fill rotation', () => {
  test('its progress shows at its button; a map it could not add is named with the reason', async () => {
    // The server has Desert_Fox and Harbor_Siege; the saved list also names Ridge_Line.
    const world = fakeWorld({ state: fullState(), rotation: ['Desert_Fox.bms', 'Ridge_Line.bms', 'Vex_CQB.bms'] });
    const { page } = await open(world, 'Dashboard');
    const server = page.locator('#p-server');
    const button = server.getByRole('button', { name: 'Fill rotation' });
    await server.getByText('(2 now)', { exact: false }).waitFor();

    world.state.job = { current: '', progress: null, queued: ['Fill rotation'] };
    await server.getByText('Fill rotation is waiting for the job before it.').waitFor();
    world.state.job = { current: 'Fill rotation', progress: { done: 1, total: 2 }, queued: [] };
    await server.getByText('Adding maps: 1 of 2').waitFor();
    assert.equal(await button.isDisabled(), true, 'no second fill meanwhile');

    // Vex_CQB was added, Ridge_Line cannot be: it stays counted, and the panel says why.
    world.state.state.missions.push({ index: 3, file: 'Vex_CQB.bms', name: 'Vex CQB', current: false });
    world.state.job = { current: '', progress: null, queued: [],
      fill: { sent: 2, added: 1, missed: [{ map: 'Ridge_Line.bms', reason: 'the server did not find this map file' }] } };
    await server.getByText('(1 now)', { exact: false }).waitFor();
    await waitFor(() => button.isEnabled());
    assert.equal(await server.locator('#fill-status').textContent(), '');
    await server.getByText('The last fill could not add this map:').waitFor();
    assert.deepEqual(await server.locator('#fill-missed li').allTextContents(), ['Ridge_Line.bms: the server did not find this map file']);

    // Taken off the list: no longer named.
    world.rotation = ['Desert_Fox.bms', 'Vex_CQB.bms'];
    world.log('Rotation list saved (2 maps)');
    await server.locator('#fill-missed').waitFor({ state: 'detached' });
    await done(page);
  });
});
