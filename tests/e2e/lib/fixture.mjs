// Shared set-up of a spec file: one relay, one browser, and devices on demand.
import { Driver } from './driver.mjs';
import { startRelay } from './relay.mjs';
import { launchBrowser, openDevice } from './browser.mjs';
import { missingBinaries } from './paths.mjs';

export const skipReason = missingBinaries().length > 0 ? `not built: ${missingBinaries().join(', ')}` : false;

// Why a spec that needs these back-end commands cannot run yet, or false.
// A command the dispatcher does not know answers "Command {} not found".
export async function skipUnlessCommands(names) {
  if (skipReason) return skipReason;
  const driver = new Driver({ name: 'probe' });
  try {
    const missing = [];
    for (const name of names) {
      const reply = await driver.command(name, { __probe: true });
      if (!reply.ok && reply.error === `Command ${name} not found`) missing.push(name);
    }
    return missing.length > 0 ? `back end lacks: ${missing.join(', ')}` : false;
  } finally {
    await driver.close();
  }
}

export const DEVICE_SETUP_COMMANDS = ['initialize_device', 'sync_set_credentials', 'sync_register_device', 'sync_now'];

export function createFixture() {
  const fx = { relay: null, browser: null, devices: [] };

  fx.start = async () => {
    fx.relay = await startRelay();
    fx.browser = await launchBrowser();
  };

  fx.device = async (name = 'device') => {
    const driver = new Driver({ relayUrl: fx.relay.url, name });
    const view = await openDevice(fx.browser, driver, fx.relay.url);
    const device = { driver, ...view };
    fx.devices.push(device);
    return device;
  };

  fx.stop = async () => {
    for (const d of fx.devices) {
      await d.context.close().catch(() => {});
      await d.driver.close().catch(() => {});
    }
    fx.devices = [];
    if (fx.browser) await fx.browser.close().catch(() => {});
    if (fx.relay) await fx.relay.stop().catch(() => {});
  };

  return fx;
}

let counter = 0;
export function uniqueName(prefix) {
  counter += 1;
  return `${prefix}${process.pid}x${counter}`;
}

// The create-account path of the set-up screen, as a person would go through it.
export async function signUp(device, { username, password, displayName = '' }) {
  const { page } = device;
  await page.goto(device.url('/'));
  await page.waitForURL('**/setup');
  await page.getByRole('button', { name: /Create New Account/ }).click();
  if (displayName) await page.getByLabel('Display Name').fill(displayName);
  await page.getByLabel('Username').fill(username);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Create Account' }).click();
  await page.waitForURL(device.url('/'));
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
}

export async function currentUserId(device) {
  const sessionId = await device.page.evaluate(() => localStorage.getItem('sessionId'));
  const user = await device.driver.call('validate_session', { sessionId });
  return user.id;
}

// An account made through the back end, its session handed to the page as a
// stored session id: the record screens are tested apart from device set-up.
export async function signInWithStoredSession(device, { username, password, displayName }) {
  const session = await device.driver.call('signup', { username, password, displayName });
  const { page } = device;
  await page.goto(device.url('/login'));
  await page.evaluate((id) => localStorage.setItem('sessionId', id), session.id);
  await page.goto(device.url('/'));
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  return session;
}
