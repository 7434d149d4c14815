// Long lists in the real window: a table cut at its read limit sorted over all records, the scroll
// keys reaching its ends in one press, and the way back from a record to the list where it was left.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startRelay } from '../lib/relay.mjs';
import { AppWindow, checkTools, lit, windowSkipReason, xp } from './app.mjs';
import { KEY } from './webdriver.mjs';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const xdotool = promisify(execFile).bind(null, 'xdotool');

const skip = windowSkipReason();

const CONTACTS = 1000;
const LIMIT = 500;
const lastName = (i) => `Lst${String(i).padStart(4, '0')}`;

describe('long lists in the window', { skip }, () => {
  let relay;
  let app;

  before(async () => {
    checkTools();
    relay = await startRelay({ origins: ['tovrell://localhost'] });
    app = await AppWindow.open({ relayUrl: relay.url, name: 'lists' });
    await app.waitPath('/setup');
    await app.click(xp.button('Create New Account'));
    await app.type(xp.field('Display Name'), 'Lena Lists');
    await app.type(xp.field('Username'), `lists${process.pid}`);
    await app.type(xp.field('Password'), 'lists pass 1');
    await app.click(xp.button('Create Account'));
    await app.heading('Dashboard');
    // Twice the read limit, made through the page's own command channel in a shuffled order, so
    // that neither the order of making nor the first rows read give the sorted answer.
    const failed = await app.session.execute(
      `const call = (cmd, args) => window.webkit.messageHandlers.invoke.postMessage(JSON.stringify({ cmd, args })).then(JSON.parse);
      const [count, names] = arguments;
      return call('validate_session', { sessionId: localStorage.getItem('sessionId') }).then((session) => {
        const made = [];
        for (let i = 0; i < count; i++) {
          const data = { first_name: 'Seed', last_name: names[(i * 7919) % count] };
          made.push(call('create_contact', { data, userId: session.value.id }));
        }
        return Promise.all(made).then((replies) => replies.filter((r) => !r.ok).length);
      });`,
      [CONTACTS, Array.from({ length: CONTACTS }, (_, i) => lastName(i))],
    );
    assert.equal(failed, 0);
    // The page holds the lists it read before the contacts were made; a fresh load reads them again.
    await app.session.refresh();
    await app.heading('Dashboard');
  });
  after(async () => {
    if (app) await app.close().catch(() => {});
    if (relay) await relay.stop().catch(() => {});
  });

  const row = (name) => `//tbody/tr[@data-index][.//*[normalize-space(text())=${lit(name)}]]`;
  const firstRowText = () => app.session.execute("return document.querySelector('tbody tr[data-index]')?.innerText ?? ''");
  const mainScroll = () =>
    app.session.execute("const m = document.querySelector('main'); return { top: m.scrollTop, height: m.clientHeight, full: m.scrollHeight };");
  // Whether the row is drawn wholly inside the screen's scroll box.
  const inView = async (name) =>
    app.session.execute(
      `const tr = Array.from(document.querySelectorAll('tbody tr[data-index]')).find((r) => r.cells[0]?.innerText === arguments[0]);
      if (!tr) return false;
      const box = document.querySelector('main').getBoundingClientRect();
      const r = tr.getBoundingClientRect();
      return r.top >= box.top - 1 && r.bottom <= box.bottom + 1;`,
      [name],
    );
  // The scroll box's position once it has held still for a few frames.
  const settled = () =>
    app.until(
      () =>
        app.session.execute(`return new Promise((resolve) => {
          const m = document.querySelector('main');
          const start = m.scrollTop;
          let frames = 0;
          const tick = () => (m.scrollTop !== start ? resolve(null) : ++frames >= 10 ? resolve(m.scrollTop) : requestAnimationFrame(tick));
          requestAnimationFrame(tick);
        });`).then((top) => (top === null ? null : { top })),
      'the list to hold still',
    );

  // Where the page's view stands on the display, from the page's own view of a pointer move.
  const pointerOffset = async () => {
    await app.session.execute(`window.__offset = null;
      document.addEventListener('mousemove', (e) => { window.__offset = [e.screenX - e.clientX, e.screenY - e.clientY]; }, { capture: true, once: true });`);
    const [sx, sy] = await app.session.execute('return [window.screenX, window.screenY]');
    return app.until(async () => {
      await xdotool(['mousemove', String(Math.round(sx + 400)), String(Math.round(sy + 400))]);
      await xdotool(['mousemove_relative', '--', '1', '1']);
      return app.session.execute('return window.__offset');
    }, 'the pointer to reach the window');
  };

  // A fresh list screen: by way of another screen, as the sidebar keeps a screen shown as it is.
  const openContacts = async () => {
    await app.openScreen('Dashboard', 'Dashboard');
    await app.openScreen('Contacts', 'Contacts');
    await app.visible(row(lastName(0)));
  };

  it('sorts a list cut at its limit over all records: Last Name descending shows the true last name first', async () => {
    await openContacts();
    await app.visible(xp.text(`Showing the first ${LIMIT} contacts; search to find others`));
    await app.click(xp.button('Last Name', '//thead'));
    await app.click(xp.button('Last Name', '//thead'));
    await app.until(async () => (await firstRowText()).includes(lastName(CONTACTS - 1)), 'the last of all names first');
    assert.equal(await app.session.execute("return document.querySelectorAll('tbody tr[data-index]')[1].cells[0].innerText"), lastName(CONTACTS - 2));
    // A search small enough to be whole is sorted on the page, in the same direction.
    await app.type("//input[@placeholder='Search contacts...']", 'Lst000');
    await app.until(async () => (await firstRowText()).includes(lastName(9)), 'the search sorted descending');
    await app.gone(xp.text(`Showing the first ${LIMIT} contacts; search to find others`));
  });

  it('reaches the last row of a full table with one End or one drag of the scroll bar, and the first with one Home', async () => {
    await openContacts();
    const rowHeights = () => app.session.execute("return Array.from(document.querySelectorAll('tbody tr[data-index]'), (tr) => tr.getBoundingClientRect().height)");
    const start = await mainScroll();
    // The keys act on the box the person last clicked in: a click on the list's heading.
    await app.click(xp.heading('Contacts'));
    await app.press(KEY.End);
    await app.visible(row(lastName(LIMIT - 1)));
    const end = await settled();
    const at = await mainScroll();
    assert.ok(end.top + at.height >= at.full - 2, `stopped at ${end.top} of ${at.full - at.height}`);
    assert.ok(await inView(lastName(LIMIT - 1)), 'the last row in view');
    // Rows drawn anywhere are as high as those not drawn are taken to be: the list keeps its height.
    assert.equal(at.full, start.full);
    assert.deepEqual([...new Set(await rowHeights())], [41]);

    await app.press(KEY.Home);
    await app.visible(row(lastName(0)));
    assert.equal((await settled()).top, 0);
    assert.ok(await inView(lastName(0)), 'the first row in view');

    await app.press(KEY.PageDown);
    const page = await settled();
    assert.ok(page.top > at.height / 2, `a page down moved to ${page.top}`);

    // The scroll bar's thumb dragged with the display's pointer to past the end of its track
    // (the scroll bar overlays the box's right edge, or stands beside it).
    await app.session.execute("document.querySelector('main').scrollTo(0, 0)");
    await settled();
    const bar = await app.session.execute(`const m = document.querySelector('main'); const r = m.getBoundingClientRect();
      return { x: r.right - Math.max(m.offsetWidth - m.clientWidth, 8) / 2, top: r.top, bottom: r.bottom };`);
    const [dx, dy] = await pointerOffset();
    const x = String(Math.round(bar.x + dx));
    const y = (clientY) => String(Math.round(clientY + dy));
    await xdotool(['mousemove', x, y(bar.top + 20)]);
    await xdotool(['mousedown', '1']);
    for (let i = 1; i <= 10; i += 1) await xdotool(['mousemove', x, y(bar.top + 20 + ((bar.bottom - bar.top) * i) / 10)]);
    await xdotool(['mousemove', x, y(bar.bottom + 40)]);
    await xdotool(['mouseup', '1']);
    const dragged = await settled();
    assert.ok(dragged.top + at.height >= at.full - 2, `the drag stopped at ${dragged.top} of ${at.full - at.height}`);
    assert.ok(await inView(lastName(LIMIT - 1)), 'the last row in view after the drag');
  });

  it('comes back from a record, by its Back button or the browser, to the list where it was left', async () => {
    await openContacts();
    const name = lastName(290);
    for (const goBack of [() => app.click(xp.button('Back')), () => app.session.back()]) {
      await app.session.execute(
        "const m = document.querySelector('main'); m.scrollTo(0, m.scrollTop + arguments[0]);",
        [290 * 41 - 200],
      );
      await app.visible(row(name));
      await settled();
      const before = await mainScroll();
      await app.click(`${row(name)}/td[1]`);
      await app.heading(`Seed ${name}`);
      await goBack();
      await app.heading('Contacts');
      await app.visible(row(name));
      assert.ok(await inView(name), 'the opened row in view');
      const back = await settled();
      assert.ok(Math.abs(back.top - before.top) < 2, `back at ${back.top}, left at ${before.top}`);
      // The opened row holds the focus: the keys go on from it.
      await app.press(KEY.ArrowDown);
      await app.press(KEY.Enter);
      await app.heading(`Seed ${lastName(291)}`);
      await app.session.back();
      await app.heading('Contacts');
      // The way back leaves the list at the top for the next round.
      await app.session.execute("document.querySelector('main').scrollTo(0, 0)");
      await settled();
    }
  });
});
