import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createFixture, DEVICE_SETUP_COMMANDS, signUp, skipUnlessCommands, uniqueName } from '../lib/fixture.mjs';

const skip = await skipUnlessCommands([...DEVICE_SETUP_COMMANDS, 'sync_refresh_devices', 'get_sync_manager_status']);

describe('device sync', { skip }, () => {
  const fx = createFixture();
  before(() => fx.start());
  after(() => fx.stop());

  it('brings a contact made on one device to the other', async () => {
    const username = uniqueName('sync');
    const password = 'pw-sync-both';
    const first = await fx.device('first');
    await signUp(first, { username, password, displayName: 'Sync User' });

    // The second device joins the same account through the relay check.
    const second = await fx.device('second');
    await second.page.goto(second.url('/'));
    await second.page.waitForURL('**/setup');
    await second.page.getByRole('button', { name: /I Already Have an Account/ }).click();
    await second.page.getByLabel('Username').fill(username);
    await second.page.getByLabel('Password').fill(password);
    await second.page.getByRole('button', { name: 'Sign In' }).click();
    await second.page.getByRole('heading', { name: 'Dashboard' }).waitFor();

    // A contact made on the first device...
    const { page } = first;
    await page.getByRole('link', { name: 'Contacts' }).click();
    await page.getByRole('button', { name: 'Add Contact' }).click();
    const dialog = page.getByRole('dialog', { name: 'New Contact' });
    await dialog.getByLabel('First Name *').fill('Grace');
    await dialog.getByLabel('Last Name *').fill('Hopper');
    await dialog.getByRole('button', { name: 'Create Contact' }).click();
    await dialog.waitFor({ state: 'detached' });

    // ...is pushed from its sync screen, which shows the counts...
    await page.getByRole('link', { name: 'Sync' }).click();
    await page.getByRole('heading', { name: 'Sync & Encryption' }).waitFor();
    await page.getByText('Connected', { exact: true }).waitFor();
    const syncNow = page.getByRole('button', { name: /Sync Now/ });
    await syncNow.waitFor();
    await assert.doesNotReject(async () => {
      await page.waitForFunction(() => {
        const b = Array.from(document.querySelectorAll('button')).find((x) => x.textContent?.includes('Sync Now'));
        return b && !b.disabled;
      });
    });
    await syncNow.click();
    const result = page.getByTestId('sync-result');
    await result.waitFor();
    assert.match(await result.innerText(), /Pushed [1-9]\d*, pulled \d+/);

    // ...and pulled on the second device by its header indicator.
    const indicator = second.page.getByTestId('sync-indicator');
    await indicator.waitFor();
    await second.page.waitForFunction(() => !document.querySelector('[data-testid="sync-indicator"]')?.disabled);
    await indicator.click();
    await second.page.getByRole('link', { name: 'Contacts' }).click();
    await second.page.getByRole('row', { name: /Hopper/ }).waitFor();

    // The other device is listed on the sync screen.
    await second.page.getByRole('link', { name: 'Sync' }).click();
    await second.page.getByText('This device').or(second.page.getByText(/Last seen:/)).first().waitFor();
    assert.deepEqual(first.errors, []);
    assert.deepEqual(second.errors, []);
  });

  it('shows the sync screen: mode, re-queue, device identity and pending operations', async () => {
    const device = await fx.device('screen');
    const { page, driver } = device;
    await signUp(device, { username: uniqueName('screen'), password: 'pw-screen', displayName: 'Screen User' });

    // The header's indicator: registered, manual mode after every start.
    const indicator = page.getByTestId('sync-indicator');
    await indicator.hover();
    await page.getByText('Click to sync now (manual mode)').first().waitFor();

    await page.getByRole('link', { name: 'Sync' }).click();
    await page.getByRole('heading', { name: 'Sync & Encryption' }).waitFor();
    await page.getByText('Manual — sync only when you press the button (saves bandwidth)').waitFor();
    await page.getByRole('button', { name: 'Auto' }).click();
    await page.getByText('Auto — syncs every 5 minutes in the background').waitFor();
    assert.equal(await driver.call('sync_get_mode'), 'auto');
    await page.getByRole('button', { name: 'Manual' }).click();
    await page.getByText('Manual — sync only when you press the button (saves bandwidth)').waitFor();

    const info = await driver.call('get_device_info');
    await page.getByText(info.device_id, { exact: true }).waitFor();
    await page.getByText('Linux PC', { exact: true }).first().waitFor();
    await page.getByText('Connected', { exact: true }).waitFor();

    // A record made now waits in the change log: no other device takes it.
    const user = await driver.call('validate_session', {
      sessionId: await page.evaluate(() => localStorage.getItem('sessionId')),
    });
    await driver.call('create_company', { data: { name: 'Pending Co' }, userId: user.id });
    await page.getByRole('heading', { name: 'Pending Sync Operations' }).waitFor({ timeout: 15_000 });
    await page.getByText(/company\/[0-9a-f]{8}/).first().waitFor();

    await page.getByRole('button', { name: 'Re-sync All' }).click();
    const result = page.getByTestId('sync-result');
    await result.waitFor();
    assert.match(await result.innerText(), /Pushed \d+, pulled \d+/);
    assert.deepEqual(device.errors, []);
  });
});
