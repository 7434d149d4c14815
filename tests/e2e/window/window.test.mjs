// The desktop window itself, driven through WebKitWebDriver: the flows where WebKitGTK and the
// Chromium suite's stand-in bridge could differ, against a real relay on loopback. Each window has a
// data folder of its own; the first one's account is used by the tests after the first.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startRelay } from '../lib/relay.mjs';
import { AppWindow, appPath, checkTools, isolatedDesktop, lit, windowSkipReason, xp } from './app.mjs';
import { KEY, WebDriverProcess } from './webdriver.mjs';

const skip = windowSkipReason();

// Days and times as the app's zone (the windows run in America/New_York) sees them.
function zonedToday() {
  const parts = new Intl.DateTimeFormat('en-CA', { timeZone: 'America/New_York', year: 'numeric', month: '2-digit', day: '2-digit' })
    .formatToParts(new Date());
  const get = (type) => parts.find((p) => p.type === type).value;
  return { year: get('year'), month: get('month'), day: get('day') };
}

describe('the desktop window', { skip }, () => {
  let relay;
  const windows = [];
  const account = { username: `win${process.pid}`, password: 'window pass 1', displayName: 'Wendy Window' };
  let first;
  let signedUp = false;

  const open = async (name) => {
    const window = await AppWindow.open({ relayUrl: relay.url, name });
    windows.push(window);
    return window;
  };
  const needsAccount = async () => {
    assert.ok(signedUp, 'needs the account the set-up test makes');
    await first.dismissDialogs();
  };

  before(async () => {
    checkTools();
    relay = await startRelay({ origins: ['tovrell://localhost'] });
  });
  after(async () => {
    for (const w of windows) await w.close().catch(() => {});
    if (relay) await relay.stop().catch(() => {});
  });

  it('is not driven when started without the test switch', async () => {
    const root = mkdtempSync(join(tmpdir(), 'tovrell-window-plain-'));
    const env = { ...process.env, XDG_DATA_HOME: join(root, 'data'), XDG_CONFIG_HOME: join(root, 'config'), ...isolatedDesktop(root) };
    const driver = await WebDriverProcess.start({ env });
    try {
      // A normal start never offers a session: the request gets nothing while the window runs.
      const request = driver.newSession({ 'webkitgtk:browserOptions': { binary: appPath, args: [] } });
      const outcome = await Promise.race([
        request.then(() => 'session', (e) => `refused: ${e.message}`),
        new Promise((resolve) => setTimeout(() => resolve('no session'), 4_000)),
      ]);
      assert.notEqual(outcome, 'session');
    } finally {
      await driver.stop();
      rmSync(root, { recursive: true, force: true });
    }
  });

  it('creates an account against the relay', async () => {
    first = await open('first');
    await first.waitPath('/setup');
    await first.visible(xp.text('Welcome to Tovrell'));
    await first.click(xp.button('Create New Account'));
    await first.type(xp.field('Display Name'), account.displayName);
    await first.type(xp.field('Username'), account.username);
    await first.type(xp.field('Password'), account.password);
    await first.click(xp.button('Create Account'));
    await first.heading('Dashboard');
    await first.visible(xp.text(account.displayName, '//aside'));
    // The device is registered with the relay: the header's indicator offers a sync.
    await first.until(async () => !(await first.session.property(await first.session.find("//*[@data-testid='sync-indicator']"), 'disabled')), 'the sync indicator');
    signedUp = true;
  });

  it('creates a contact through its dialog and finds it with Ctrl+K by the start of its name', async () => {
    await needsAccount();
    await first.openScreen('Contacts', 'Contacts');
    await first.click(xp.button('Add Contact'));
    const dialog = xp.dialog('New Contact');
    await first.type(xp.field('First Name *', dialog), 'Robert');
    await first.type(xp.field('Last Name *', dialog), 'Builder');
    await first.type(xp.field('Email', dialog), 'builder@example.com');
    await first.click(xp.button('Create Contact', dialog));
    await first.gone(dialog);
    await first.visible(`//tr[.//*[normalize-space(text())='Builder']]`);

    await first.openScreen('Dashboard', 'Dashboard');
    await first.pressCtrl('k');
    const search = `//input[@placeholder=${lit('Search contacts, companies, deals...')}]`;
    await first.visible(search);
    await first.visible(xp.text('Type to search...'));
    // The word being typed matches as the start of a word.
    await first.type(search, 'rob');
    await first.visible(`//*[@role='option'][contains(normalize-space(), 'Robert Builder')]`);
    await first.press(KEY.Enter);
    await first.heading('Robert Builder');
    assert.match(await first.path(), /^\/contacts\/[0-9a-f-]{36}$/);
    await first.visible(xp.text('Email: builder@example.com'));
  });

  it('draws only the rows of a long table in view, and the others once scrolled to', async () => {
    await needsAccount();
    // Several screens of contacts, made through the page's own command channel.
    const failed = await first.session.execute(`
      const call = (cmd, args) => window.webkit.messageHandlers.invoke.postMessage(JSON.stringify({ cmd, args })).then(JSON.parse);
      return call('validate_session', { sessionId: localStorage.getItem('sessionId') }).then((session) => {
        const made = [];
        for (let i = 0; i < 240; i++) {
          const data = { first_name: 'Scroll', last_name: 'Zrow' + String(i).padStart(3, '0') };
          made.push(call('create_contact', { data, userId: session.value.id }));
        }
        return Promise.all(made).then((replies) => replies.filter((r) => !r.ok).length);
      });`);
    assert.equal(failed, 0);
    // The page still holds the list it read before; a fresh start reads the new one.
    await first.session.execute('location.reload()');
    await first.until(() => first.session.execute('return document.readyState === "complete" && !!document.querySelector("aside")'), 'the page to load');
    await first.openScreen('Contacts', 'Contacts');
    const row = (name) => `//tbody/tr[.//*[normalize-space(text())=${lit(name)}]]`;
    await first.visible(row('Zrow000'));
    const drawn = await first.session.execute("return document.querySelectorAll('tbody tr[data-index]').length");
    assert.ok(drawn > 5 && drawn < 100, `${drawn} rows drawn`);
    assert.equal((await first.session.findAll(row('Zrow239'))).length, 0);

    await first.session.execute("const main = document.querySelector('main'); main.scrollTo(0, main.scrollHeight);");
    await first.visible(row('Zrow239'));
    await first.gone(row('Builder'));
    await first.session.execute("document.querySelector('main').scrollTo(0, 0);");
    await first.visible(row('Builder'));
    await first.gone(row('Zrow239'));
  });

  it('moves a deal between board columns by dragging it', async () => {
    await needsAccount();
    await first.openScreen('Deals', 'Deals');
    await first.click(xp.button('Add Deal'));
    const dialog = xp.dialog('New Deal');
    await first.type(xp.field('Name *', dialog), 'Rocket fuel');
    await first.type(xp.field('Amount', dialog), '1234.5');
    await first.click(xp.button('Create Deal', dialog));
    await first.gone(dialog);
    const card = (stage) => `//*[@data-stage='${stage}']//*[@data-deal-id][.//*[normalize-space(text())='Rocket fuel']]`;
    await first.visible(card('lead'));

    await first.dragWithPointer(card('lead'), "//*[@data-stage='meeting']");
    await first.visible(card('meeting'));
    await first.gone(card('lead'));

    // The move is stored: the deal's own page tells the stage change.
    await first.click(card('meeting'));
    await first.heading('Rocket fuel');
    await first.visible(`//*[contains(normalize-space(), 'from lead to meeting')]`);
  });

  it('creates an event through the date-time fields', async () => {
    await needsAccount();
    const { year, month } = zonedToday();
    const day = '15';
    await first.openScreen('Calendar', 'Calendar');
    await first.click(xp.button('Add Event'));
    const dialog = xp.dialog('New Event');
    await first.type(xp.field('Title *', dialog), 'Made here');
    // As a person fills the fields: the first part of each, then Tab from part to part.
    await first.fillDateTime(xp.field('Start', dialog), [month, day, year, '09', '15']);
    await first.fillDateTime(xp.field('End', dialog), [month, day, year, '10', '45']);
    assert.equal(await first.value(xp.field('Start', dialog)), `${year}-${month}-${day}T09:15`);
    assert.equal(await first.value(xp.field('End', dialog)), `${year}-${month}-${day}T10:45`);
    await first.type(xp.field('Location', dialog), 'Room 4');
    await first.click(xp.button('Create Event', dialog));
    await first.gone(dialog);

    await first.visible(`//*[@data-day='${year}-${month}-${day}']//*[normalize-space(text())='Made here']`);
    const monthName = new Date(Number(year), Number(month) - 1, 1).toLocaleString('en-US', { month: 'short' });
    await first.visible(xp.text(`${monthName} 15, 9:15 AM - 10:45 AM`));
    await first.visible(xp.text('Room 4'));
  });

  it('brings a contact made on one device to a second device through the relay', async () => {
    await needsAccount();
    const second = await open('second');
    await second.waitPath('/setup');
    await second.click(xp.button('I Already Have an Account'));
    await second.type(xp.field('Username'), account.username);
    await second.type(xp.field('Password'), account.password);
    await second.click(xp.button('Sign In'));
    await second.heading('Dashboard');

    await first.openScreen('Contacts', 'Contacts');
    await first.click(xp.button('Add Contact'));
    const dialog = xp.dialog('New Contact');
    await first.type(xp.field('First Name *', dialog), 'Grace');
    await first.type(xp.field('Last Name *', dialog), 'Hopper');
    await first.click(xp.button('Create Contact', dialog));
    await first.gone(dialog);

    await first.openScreen('Sync', 'Sync & Encryption');
    await first.enabledClick(xp.button('Sync Now'));
    const result = "//*[@data-testid='sync-result']";
    await first.visible(result);
    assert.match(await first.session.text(await first.el(result)), /Pushed [1-9]\d*, pulled \d+/);

    await second.enabledClick("//*[@data-testid='sync-indicator']");
    await second.openScreen('Contacts', 'Contacts');
    await second.visible(`//tr[.//*[normalize-space(text())='Hopper']]`);
  });

  // Last, on the page load that created the account: sign-out must not fall back to set-up.
  it('signs out to the log-in screen and signs back in', async () => {
    await needsAccount();
    await first.click(xp.button('Sign out'));
    await first.waitPath('/login');
    await first.visible(xp.text('Sign in to your account'));
    assert.equal(await first.sessionId(), null);

    await first.type(xp.field('Username'), account.username);
    await first.type(xp.field('Password'), account.password);
    await first.click(xp.button('Sign In'));
    await first.heading('Dashboard');

    // The session is kept in the web view's own storage, over a reload.
    await first.openScreen('Settings', 'Settings');
    await first.visible(xp.text(`Username: ${account.username}`));
    await first.session.refresh();
    await first.heading('Settings');
    assert.equal(await first.path(), '/settings');
  });
});
