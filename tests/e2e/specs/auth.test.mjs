import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createFixture, DEVICE_SETUP_COMMANDS, signUp, skipReason, skipUnlessCommands, uniqueName } from '../lib/fixture.mjs';

// Signing up sets the device up for sync, which needs the sync commands.
const needsDeviceSetup = await skipUnlessCommands(DEVICE_SETUP_COMMANDS);

describe('sign-in', { skip: skipReason }, () => {
  const fx = createFixture();
  before(() => fx.start());
  after(() => fx.stop());

  it('lands a fresh device on the set-up screen', async () => {
    const device = await fx.device('fresh');
    await device.page.goto(device.url('/'));
    await device.page.waitForURL('**/setup');
    await device.page.getByText('Welcome to Tovrell').waitFor();
    await device.page.getByText('How would you like to get started?').waitFor();
    assert.equal(await device.page.title(), 'Tovrell');
    assert.deepEqual(device.errors, []);
  });

  it('creates an account, signs out, signs in and stays signed in over a reload', { skip: needsDeviceSetup }, async () => {
    const device = await fx.device('signup');
    const { page } = device;
    const username = uniqueName('ann');
    await signUp(device, { username, password: 'correct horse', displayName: 'Ann Lee' });

    // The sidebar and settings know the user at once, without a reload.
    await page.getByText('Ann Lee').first().waitFor();
    await page.getByRole('link', { name: 'Settings' }).click();
    await page.waitForURL('**/settings');
    await page.getByText(`Username: ${username}`).waitFor();
    await page.getByText('Tovrell v0.1.0').waitFor();

    // A sign-out in the page load that created the account leads to the log-in screen, as after a reload.
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.waitForURL('**/login');
    await page.getByText('Sign in to your account').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('sessionId')), null);

    await page.reload();
    await page.waitForURL('**/login');
    await page.getByText('Sign in to your account').waitFor();

    await page.getByLabel('Username').fill(username);
    await page.getByLabel('Password').fill('correct horse');
    await page.getByRole('button', { name: 'Sign In' }).click();
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();

    // The stored session keeps the user signed in over a reload.
    await page.getByRole('link', { name: 'Settings' }).click();
    await page.waitForURL('**/settings');
    await page.reload();
    await page.getByRole('heading', { name: 'Settings' }).waitFor();
    assert.equal(new URL(page.url()).pathname, '/settings');
    await page.getByText('Ann Lee').first().waitFor();

    // "/login" while signed in goes to "/".
    await page.goto(device.url('/login'));
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    assert.equal(new URL(page.url()).pathname, '/');
    assert.deepEqual(device.errors, []);
  });

  it('sends the user name as display name when none is typed', { skip: needsDeviceSetup }, async () => {
    const device = await fx.device('noname');
    const username = uniqueName('bob');
    await signUp(device, { username, password: 'pw-bob-1' });
    await device.page.getByRole('link', { name: 'Settings' }).click();
    await device.page.getByText(`Display Name: ${username}`).waitFor();
  });

  it('shows the back end texts for a wrong user name or password', { skip: needsDeviceSetup }, async () => {
    const device = await fx.device('wrong');
    const { page, driver } = device;
    const username = uniqueName('cat');
    await signUp(device, { username, password: 'right-pw' });
    await page.getByRole('button', { name: 'Sign out' }).click();
    // The sign-out has cleared the stored session once the log-in screen shows; a reload before that
    // would keep the id.
    await page.waitForURL('**/login');
    await page.reload();
    await page.waitForURL('**/login');

    const cases = [
      { username, password: 'wrong-pw' },
      { username: uniqueName('nobody'), password: 'right-pw' },
    ];
    for (const c of cases) {
      const expected = (await driver.command('login', c)).error;
      assert.ok(expected, 'the back end refuses these credentials');
      await page.getByLabel('Username').fill(c.username);
      await page.getByLabel('Password').fill(c.password);
      await page.getByRole('button', { name: 'Sign In' }).click();
      await page.getByText(expected, { exact: true }).waitFor();
      assert.equal(new URL(page.url()).pathname, '/login');
    }
    assert.equal(await page.evaluate(() => localStorage.getItem('sessionId')), null);
  });

  it('refuses an existing account that the relay does not know', async () => {
    const device = await fx.device('existing-wrong');
    const { page, driver } = device;
    await page.goto(device.url('/setup'));
    await page.getByRole('button', { name: /I Already Have an Account/ }).click();
    await page.getByLabel('Username').fill(uniqueName('ghost'));
    await page.getByLabel('Password').fill('whatever');
    await page.getByRole('button', { name: 'Sign In' }).click();
    await page.getByText('Error: Invalid username or password', { exact: true }).waitFor();
    assert.equal(await driver.call('check_has_user'), false);
    // The form comes back with its values.
    assert.equal(await page.getByLabel('Password').inputValue(), 'whatever');
  });
});
