// Lists longer than a screen: only the rows in view (and a margin) are in the document, the rest
// come in as the screen scrolls to them; figures of a list cut at its limit say so.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createFixture, currentUserId, signInWithStoredSession, skipReason, uniqueName } from '../lib/fixture.mjs';

const LIMIT = 500;
const pad = (i) => String(i).padStart(3, '0');

describe('long lists', { skip: skipReason }, () => {
  const fx = createFixture();
  let device;
  let page;

  before(async () => {
    await fx.start();
    device = await fx.device('lists');
    page = device.page;
    await signInWithStoredSession(device, { username: uniqueName('lists'), password: 'pw-lists', displayName: 'List User' });
    const userId = await currentUserId(device);
    // Past the limit, so the screens get full lists and the pipeline summary counts more.
    const made = [];
    for (let i = 0; i < LIMIT + 5; i++) {
      made.push(device.driver.call('create_contact', { data: { first_name: 'Row', last_name: `Roll${pad(i)}` }, userId }));
      made.push(device.driver.call('create_deal', { data: { name: `Bulk deal ${pad(i)}`, stage: 'lead' }, userId }));
    }
    await Promise.all(made);
  });
  after(() => fx.stop());

  const open = async (path, heading) => {
    await page.goto(device.url(path));
    await page.getByRole('heading', { name: heading, exact: true }).waitFor();
  };
  const row = (name) => page.getByRole('row', { name: new RegExp(`\\b${name}\\b`) });
  const scrollMain = (to) => page.locator('main').evaluate((main, top) => main.scrollTo(0, top === 'end' ? main.scrollHeight : top), to);

  it('draws the rows of a long table in view, and the others once scrolled to', async () => {
    await open('/contacts', 'Contacts');
    await row('Roll000').waitFor();
    const drawn = await page.locator('tbody tr[data-index]').count();
    assert.ok(drawn > 10 && drawn < 100, `${drawn} rows drawn`);
    assert.equal(await row('Roll499').count(), 0);
    // The undrawn rows keep their space: the screen scrolls as far as all 500 rows reach.
    const height = await page.locator('main').evaluate((main) => main.scrollHeight);
    assert.ok(height > LIMIT * 30, `scroll height ${height}`);

    await scrollMain('end');
    await row('Roll499').waitFor();
    await row('Roll000').waitFor({ state: 'detached' });
    assert.equal(await row('Roll500').count(), 0);

    // The row menu of a row scrolled to deletes that row; the next contact takes the last place.
    await row('Roll499').getByRole('button', { name: 'Row actions' }).click();
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    await row('Roll499').waitFor({ state: 'detached' });
    await scrollMain('end');
    await row('Roll500').waitFor();

    // Sorting a full list orders all contacts, not the rows read: descending starts at the last name
    // of all, beyond the rows the list held.
    await scrollMain(0);
    await page.getByRole('button', { name: 'Last Name' }).click();
    await page.getByRole('button', { name: 'Last Name' }).click();
    await page.locator('tbody tr[data-index]').first().filter({ hasText: 'Roll504' }).waitFor();
    await row('Roll497').click();
    await page.waitForURL('**/contacts/*');
    await page.getByRole('heading', { name: 'Row Roll497' }).waitFor();
  });

  it('moves through the rows with the arrow keys beyond those first drawn', async () => {
    await open('/contacts', 'Contacts');
    await row('Roll000').focus();
    for (let i = 0; i < 80; i++) await page.keyboard.press('ArrowDown');
    const focused = await page.evaluate(() => document.activeElement?.closest('tr')?.innerText ?? '(outside the table)');
    assert.match(focused, /\bRoll080\b/);
    // The row holding focus stays while the screen scrolls away from it.
    await scrollMain(0);
    await row('Roll000').waitFor();
    assert.match(await page.evaluate(() => document.activeElement?.closest('tr')?.innerText ?? ''), /\bRoll080\b/);
  });

  it('reads "500+" on a dashboard card whose list is full', async () => {
    await open('/', 'Dashboard');
    const figure = (label) => page.locator('main div.p-4', { has: page.getByText(label, { exact: true }) }).locator('.text-3xl');
    await figure('Contacts').filter({ hasText: '500+' }).waitFor();
    assert.equal(await figure('Active Deals').innerText(), '500+');
    assert.equal(await figure('Companies').innerText(), '0');
  });

  it('says how many deals a full board shows of how many, and draws the cards in view', async () => {
    await open('/deals', 'Deals');
    await page.getByText(`Showing the newest 500 of 505 deals`).waitFor();
    const lead = page.locator('[data-stage="lead"]');
    const cards = lead.locator('[data-index]');
    await cards.first().waitFor();
    assert.equal(await lead.locator('span.text-muted-foreground').first().innerText(), '500');
    const drawn = await cards.count();
    assert.ok(drawn > 3 && drawn < 60, `${drawn} cards drawn`);
    const first = await cards.first().locator('[data-deal-id]').getAttribute('data-deal-id');
    // Each column scrolls its own cards.
    await lead.locator('[data-scroll-box]').evaluate((box) => box.scrollTo(0, box.scrollHeight));
    await lead.locator('[data-index="499"]').waitFor();
    await lead.locator(`[data-deal-id="${first}"]`).waitFor({ state: 'detached' });

    await page.getByRole('tab', { name: 'Table' }).click();
    await page.getByText(`Showing the newest 500 of 505 deals`).waitFor();
    await page.locator('tbody tr[data-index]').first().waitFor();
    assert.ok((await page.locator('tbody tr[data-index]').count()) < 100);
  });
});
