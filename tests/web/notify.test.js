'use strict';
// The Settings tab's notifications panel against the stand-in API (lib/fake.js fakeWorld): the
// address only masked, the events and the trigger saved, and "Send a test" telling its outcome.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { fakeApi, fakeWorld, fullState } = require('./lib/fake');
const { recordToasts, toastSays } = require('./lib/toasts');

let prog, browser;
h.pageSuite(s => ({ prog, browser } = s));

const SECRET = 'https://hooks.example.com/services/T0QZ/B7XW/zq9Xk3Secret77tail';

async function openSettings(world) {
  const page = await h.newPage(browser);
  await recordToasts(page);
  const api = await fakeApi(page, world.routes);
  await page.goto(prog.url);
  await page.getByRole('heading', { name: 'Desert Fox' }).waitFor();
  await page.locator('nav.tabs').getByRole('button', { name: 'Settings', exact: true }).click();
  await page.getByRole('heading', { name: 'Notifications' }).waitFor();
  return { page, api };
}
const sent = (api, key) => api.calls.filter(c => c.key === key).map(c => c.body);
async function done(page) {
  assert.deepEqual(page.problems, []);
  await page.context().close();
}

describe('notifications', () => {
  test('the saved address shows only masked; events and trigger are saved; a new address replaces it', async () => {
    const world = fakeWorld({ state: fullState() });
    world.notify = { address: SECRET, events: ['game_ended', 'chat_trigger'], trigger: '!admin' };
    const { page, api } = await openSettings(world);
    const address = page.getByRole('textbox', { name: 'Webhook address' });
    await page.locator('#notify-address[placeholder="https://hooks.example.com/…tail"]').waitFor();
    assert.equal(await address.inputValue(), '');
    assert.ok(!(await page.content()).includes('zq9Xk3Secret77'), 'the page never holds the address');

    const box = name => page.getByRole('checkbox', { name });
    assert.equal(await box('The game ended without a stop from Tolvane').isChecked(), true);
    assert.equal(await box('A map vote passed').isChecked(), false);
    assert.equal(await page.getByRole('button', { name: 'Save', exact: true }).isDisabled(), true);

    await box('A map vote passed').check();
    await box('The game ended without a stop from Tolvane').uncheck();
    await page.getByRole('textbox', { name: 'Trigger word' }).fill('!help');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await toastSays(page, 'Notification settings saved');
    // No address typed: none is sent, so the saved one stays.
    assert.deepEqual(sent(api, 'POST /api/notify').pop(), { events: ['chat_trigger', 'vote_passed'], trigger: '!help' });
    assert.equal(world.notify.address, SECRET);
    assert.equal(await box('A map vote passed').isChecked(), true);

    await address.fill('http://chat.example.net/api/webhooks/1/abcdefgh');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await toastSays(page, 'The webhook address must start with https://.');
    assert.equal(world.notify.address, SECRET);

    await address.fill('https://chat.example.net/api/webhooks/1/abcdefgh');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await toastSays(page, 'Notification settings saved');
    await page.locator('#notify-address[placeholder="https://chat.example.net/…efgh"]').waitFor();
    assert.equal(await address.inputValue(), '');

    await page.getByRole('button', { name: 'Remove', exact: true }).click();
    await page.locator('dialog.dlg').getByRole('button', { name: 'Remove' }).click();
    await toastSays(page, 'Webhook address removed');
    assert.deepEqual(sent(api, 'POST /api/notify').pop(), { address: '', events: ['chat_trigger', 'vote_passed'], trigger: '!help' });
    await page.getByText('No address is saved: no notifications are sent.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Send a test' }).isDisabled(), true);
    await done(page);
  });

  test('"Send a test" shows success and the failure the program answers', async () => {
    const world = fakeWorld({ state: fullState() });
    world.notify.address = SECRET;
    const { page, api } = await openSettings(world);
    const outcome = page.locator('#notify-outcome');

    await page.getByRole('button', { name: 'Send a test' }).click();
    await page.locator('#notify-outcome', { hasText: 'The test message was sent.' }).waitFor();

    world.notifyTest = () => ({ status: 502, json: { error: 'The service answered 404.' } });
    await page.getByRole('button', { name: 'Send a test' }).click();
    await page.locator('#notify-outcome', { hasText: 'The test message was not sent: The service answered 404.' }).waitFor();
    assert.equal(await outcome.getAttribute('role'), 'status');
    assert.equal(sent(api, 'POST /api/notify/test').length, 2);
    await done(page);
  });
});
