// The record pickers of the forms and the deal board at the window's own size (1280 px wide), in the
// desktop window driven through WebKitWebDriver. Records are made through the page's own command
// channel, as many as the case needs.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { startRelay } from '../lib/relay.mjs';
import { AppWindow, checkTools, lit, windowSkipReason, xp } from './app.mjs';
import { KEY } from './webdriver.mjs';

const skip = windowSkipReason();

describe('record pickers and the deal board in the window', { skip }, () => {
  let relay;
  let win;

  // Runs `body` in the page with `call(cmd, args)` (the command's value, or a thrown error) and
  // `userId` (the signed-in user's id); returns what `body` returns.
  const inPage = (body, ...args) =>
    win.session.execute(
      `const call = (cmd, args) => window.webkit.messageHandlers.invoke.postMessage(JSON.stringify({ cmd, args }))
         .then(JSON.parse).then((r) => { if (!r.ok) throw new Error(cmd + ': ' + r.error); return r.value; });
       return call('validate_session', { sessionId: localStorage.getItem('sessionId') })
         .then((user) => (${body})(call, user.id, ...arguments));`,
      args,
    );

  before(async () => {
    checkTools();
    relay = await startRelay({ origins: ['tovrell://localhost'] });
    win = await AppWindow.open({ relayUrl: relay.url, name: 'pickers' });
    await win.waitPath('/setup');
    await win.click(xp.button('Create New Account'));
    await win.type(xp.field('Display Name'), 'Pia Picker');
    await win.type(xp.field('Username'), `pick${process.pid}`);
    await win.type(xp.field('Password'), 'picker pass 1');
    await win.click(xp.button('Create Account'));
    await win.heading('Dashboard');
  });
  after(async () => {
    if (win) await win.close().catch(() => {});
    if (relay) await relay.stop().catch(() => {});
  });

  it('finds a company beyond the first 500 by typing and links a new deal to it', async () => {
    const beyond = await inPage(`async (call, userId) => {
      const made = [];
      for (let i = 0; i < 520; i++) made.push(call('create_company', { data: { name: 'Acme ' + String(i).padStart(3, '0') }, userId }));
      await Promise.all(made);
      await call('create_company', { data: { name: 'Zephyr Harbour' }, userId });
      const first = await call('list_companies', { search: null, sortBy: 'name', sortDir: 'asc', limit: 500, offset: 0 });
      return !first.some((c) => c.name === 'Zephyr Harbour');
    }`);
    assert.ok(beyond, 'the company sought is not among the first 500 by name');

    await win.openScreen('Deals', 'Deals');
    await win.click(xp.button('Add Deal'));
    const dialog = xp.dialog('New Deal');
    await win.type(xp.field('Name *', dialog), 'Harbour lease');
    const company = xp.field('Company', dialog);
    assert.equal(await win.value(company), 'None');
    await win.type(company, 'zephyr');
    await win.visible(`${dialog}//*[@role='option'][normalize-space()='Zephyr Harbour']`);
    await win.press(KEY.Enter);
    await win.gone(`${dialog}//*[@role='listbox']`);
    assert.equal(await win.value(company), 'Zephyr Harbour');
    await win.click(xp.button('Create Deal', dialog));
    await win.gone(dialog);

    await win.visible(`//*[@data-stage='lead']//*[@data-deal-id][.//*[normalize-space()='Harbour lease']][.//*[normalize-space()='Zephyr Harbour']]`);
    const linked = await inPage(`async (call) => {
      const deals = await call('list_deals', { stage: null, sortBy: 'created_at', sortDir: 'desc', limit: 10, offset: 0 });
      return deals.find((d) => d.name === 'Harbour lease')?.company_name ?? null;
    }`);
    assert.equal(linked, 'Zephyr Harbour');
  });

  it('at 1280 px shows every board column in the window and keeps a card dropped from far down in view', async () => {
    // The oldest deal stands last in its column, and last again in the column it is moved to.
    await inPage(`async (call, userId) => { await call('create_deal', { data: { name: 'Far card', stage: 'lead' }, userId }); }`);
    await sleep(1_100);
    await inPage(`async (call, userId) => {
      const made = [];
      for (let i = 0; i < 150; i++) made.push(call('create_deal', { data: { name: 'Lead ' + i, stage: 'lead' }, userId }));
      for (let i = 0; i < 60; i++) made.push(call('create_deal', { data: { name: 'Qualified ' + i, stage: 'qualified' }, userId }));
      for (let i = 0; i < 5; i++) made.push(call('create_deal', { data: { name: 'Proposal ' + i, stage: 'proposal' }, userId }));
      await Promise.all(made);
    }`);
    await win.session.execute('location.reload()');
    await win.until(() => win.session.execute('return document.readyState === "complete" && !!document.querySelector("aside")'), 'the page to load');
    await win.openScreen('Deals', 'Deals');
    // The deal linked in the test before, the far card and the 150 made here.
    await win.visible(`//*[@data-stage='lead']//span[normalize-space()='152']`);
    await win.visible(`//*[@data-stage='lead']//*[@data-deal-id]`);

    const board = "//*[@data-testid='deal-board']";
    const geometry = async () =>
      win.session.execute(`
        const board = arguments[0];
        const main = document.querySelector('main');
        const columns = Array.from(board.querySelectorAll('[data-stage]')).map((c) => {
          const r = c.getBoundingClientRect();
          return { stage: c.dataset.stage, left: r.left, right: r.right, bottom: r.bottom };
        });
        return { width: window.innerWidth, height: window.innerHeight, boardBottom: board.getBoundingClientRect().bottom,
                 boardRight: board.getBoundingClientRect().right, columns,
                 screenScroll: main.scrollHeight - main.clientHeight, sideways: board.scrollWidth - board.clientWidth };`,
        [`element:${await win.el(board)}`]);
    const start = await geometry();
    assert.equal(start.width, 1280);
    // The screen itself has nothing to scroll down to: the board, its sideways scroll bar and every
    // column end inside the window, each column scrolling its own cards.
    assert.ok(start.screenScroll <= 1, `the screen scrolls ${start.screenScroll} px`);
    assert.ok(start.boardBottom <= start.height, `board ends at ${start.boardBottom} of ${start.height}`);
    for (const c of start.columns) assert.ok(c.bottom <= start.height, `${c.stage} ends at ${c.bottom}`);
    assert.ok(start.sideways > 0, 'four columns are wider than the board at this size');
    const proposal = start.columns.find((c) => c.stage === 'proposal');
    assert.ok(proposal.right > start.boardRight, 'the last column starts out of view');

    // Scrolled sideways, the last column comes fully into view.
    await win.session.execute('arguments[0].scrollLeft = arguments[0].scrollWidth;', [`element:${await win.el(board)}`]);
    const end = await geometry();
    const shown = end.columns.find((c) => c.stage === 'proposal');
    assert.ok(shown.right <= end.boardRight && shown.left >= 0, `proposal column at ${shown.left}-${shown.right}`);
    await win.session.execute('arguments[0].scrollLeft = 0;', [`element:${await win.el(board)}`]);

    // A card from the bottom of a long column, dropped on another long column, shows there.
    const cards = (stage) => `//*[@data-stage='${stage}']//*[@data-scroll-box]`;
    await win.session.execute('arguments[0].scrollTop = arguments[0].scrollHeight;', [`element:${await win.el(cards('lead'))}`]);
    const far = (stage) => `//*[@data-stage='${stage}']//*[@data-deal-id][.//*[normalize-space()=${lit('Far card')}]]`;
    await win.visible(far('lead'));
    await win.dragWithPointer(far('lead'), "//*[@data-stage='qualified']");
    await win.gone(far('lead'));
    await win.until(async () => {
      const inView = await win.session.execute(
        `const card = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
         if (!card) return false;
         const box = card.closest('[data-scroll-box]').getBoundingClientRect();
         const r = card.getBoundingClientRect();
         return r.top >= box.top - 1 && r.bottom <= box.bottom + 1 && r.bottom <= window.innerHeight;`,
        [far('qualified')],
      );
      return inView;
    }, 'the dropped card to show in its new column');
  });
});
