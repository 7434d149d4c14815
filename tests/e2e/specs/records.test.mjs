import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createFixture, currentUserId, signInWithStoredSession, skipReason, uniqueName } from '../lib/fixture.mjs';

describe('record screens', { skip: skipReason }, () => {
  const fx = createFixture();
  let device;
  let page;

  before(async () => {
    await fx.start();
    device = await fx.device('records');
    page = device.page;
    await signInWithStoredSession(device, { username: uniqueName('rec'), password: 'pw-records', displayName: 'Rec User' });
  });
  after(() => fx.stop());

  const open = async (path, heading) => {
    await page.goto(device.url(path));
    await page.getByRole('heading', { name: heading, exact: true }).waitFor();
  };

  it('finds a record created through the back end with Ctrl+K', async () => {
    const userId = await currentUserId(device);
    const contact = await device.driver.call('create_contact', {
      data: { first_name: 'Zelda', last_name: 'Quartermaine' },
      userId,
    });
    await open('/', 'Dashboard');
    await page.keyboard.press('Control+k');
    const field = page.getByPlaceholder('Search contacts, companies, deals...');
    await field.waitFor();
    await page.getByText('Type to search...').waitFor();
    await field.fill('   ');
    await page.getByText('No results found.').waitFor();
    await field.fill('Quartermaine');
    const hit = page.getByRole('option', { name: /Zelda Quartermaine/ });
    await hit.waitFor();
    await page.keyboard.press('Enter');
    await page.waitForURL(`**/contacts/${contact.id}`);
    await page.getByRole('heading', { name: 'Zelda Quartermaine' }).waitFor();
  });

  it('finds a record by the word being typed in Ctrl+K', async () => {
    const userId = await currentUserId(device);
    const contact = await device.driver.call('create_contact', {
      data: { first_name: 'Robert', last_name: 'Bramblewick' },
      userId,
    });
    await open('/', 'Dashboard');
    await page.keyboard.press('Control+k');
    const field = page.getByPlaceholder('Search contacts, companies, deals...');
    await field.waitFor();
    const hit = page.getByRole('option', { name: /Robert Bramblewick/ });
    // Typed key by key, as a user does: the last word is still incomplete when the search runs.
    await field.pressSequentially('rob', { delay: 30 });
    await hit.waitFor();
    // Only the last word is being typed; the words before it are whole words.
    await field.fill('rob bramblewick');
    await page.getByText('No results found.').waitFor();
    await field.fill('');
    await field.pressSequentially('robert bra', { delay: 30 });
    await hit.waitFor();
    await page.keyboard.press('Enter');
    await page.waitForURL(`**/contacts/${contact.id}`);
    await page.getByRole('heading', { name: 'Robert Bramblewick' }).waitFor();
  });

  it('creates, edits and deletes a contact', async () => {
    await open('/contacts', 'Contacts');
    await page.getByRole('button', { name: 'Add Contact' }).click();
    const dialog = page.getByRole('dialog', { name: 'New Contact' });
    await dialog.getByLabel('First Name *').fill('Ada');
    await dialog.getByLabel('Last Name *').fill('Lovelace');
    await dialog.getByLabel('Email').fill('ada@example.com');
    await dialog.getByLabel('City').fill('London');
    await dialog.getByRole('button', { name: 'Create Contact' }).click();
    await dialog.waitFor({ state: 'detached' });
    const row = page.getByRole('row', { name: /Lovelace/ });
    await row.waitFor();

    await row.getByText('Lovelace').click();
    await page.getByRole('heading', { name: 'Ada Lovelace' }).waitFor();
    await page.getByText('Email: ada@example.com').waitFor();
    await page.getByText('Created:', { exact: true }).waitFor();
    await page.getByText('Created', { exact: true }).waitFor();

    await page.getByRole('button', { name: 'Edit' }).click();
    const edit = page.getByRole('dialog', { name: 'Edit Contact' });
    await edit.getByLabel('Job Title').fill('Analyst');
    await edit.getByLabel('Email').fill('');
    await edit.getByRole('button', { name: 'Save Changes' }).click();
    await edit.waitFor({ state: 'detached' });
    await page.getByText('Analyst', { exact: true }).waitFor();
    await page.getByText('Updated').first().waitFor();
    assert.equal(await page.getByText('Email: ada@example.com').count(), 0);
    const id = new URL(page.url()).pathname.split('/').pop();
    const stored = await device.driver.call('get_contact', { id });
    assert.equal(stored.email, null);
    assert.equal(stored.job_title, 'Analyst');

    await page.getByRole('button', { name: 'Delete' }).click();
    await page.waitForURL('**/contacts');
    await page.getByRole('heading', { name: 'Contacts' }).waitFor();
    await page.getByRole('row', { name: /Lovelace/ }).waitFor({ state: 'detached' });
    assert.match((await device.driver.command('get_contact', { id })).error, /no rows/);
  });

  it('moves a deal between stages by drag and drop', async () => {
    const userId = await currentUserId(device);
    await device.driver.call('create_company', { data: { name: 'Orbital Ltd' }, userId });
    await open('/deals', 'Deals');
    await page.getByRole('button', { name: 'Add Deal' }).click();
    const dialog = page.getByRole('dialog', { name: 'New Deal' });
    await dialog.getByLabel('Name *').fill('Rocket fuel');
    await dialog.getByLabel('Amount').fill('1234.5');
    // The company is found by typing part of its name.
    await dialog.getByRole('combobox', { name: 'Company' }).fill('orbit');
    await dialog.getByRole('option', { name: 'Orbital Ltd' }).click();
    await dialog.getByRole('button', { name: 'Create Deal' }).click();
    await dialog.waitFor({ state: 'detached' });

    const card = page.locator('[data-deal-id]', { hasText: 'Rocket fuel' });
    await card.waitFor();
    await page.locator('[data-stage="lead"]').getByText('Rocket fuel').waitFor();
    await card.getByText('$1,234.5').waitFor();
    await card.dragTo(page.locator('[data-stage="meeting"]'));
    await page.locator('[data-stage="meeting"]').getByText('Rocket fuel').waitFor();

    await card.getByText('Orbital Ltd').waitFor();

    await page.locator('[data-stage="meeting"]').getByText('Rocket fuel').click();
    await page.getByRole('heading', { name: 'Rocket fuel' }).waitFor();
    await page.getByText(/Stage changed\s+deal\s+Rocket fuel from lead to meeting/).waitFor();

    // Editing the name alone keeps the company and the other fields.
    await page.getByRole('button', { name: 'Edit' }).click();
    const edit = page.getByRole('dialog', { name: 'Edit Deal' });
    await edit.getByLabel('Name').fill('Rocket fuel II');
    await edit.getByRole('button', { name: 'Save Changes' }).click();
    await edit.waitFor({ state: 'detached' });
    await page.getByRole('heading', { name: 'Rocket fuel II' }).waitFor();
    await page.getByText('Company: Orbital Ltd').waitFor();
    await page.getByText('Amount: $1,234.5 USD').waitFor();

    await open('/', 'Dashboard');
    await page.getByText('Meeting').first().waitFor();
    await page.getByText('$1,234.5').waitFor();
  });

  it('creates, completes and deletes a task', async () => {
    await open('/tasks', 'Tasks');
    await page.getByText('No tasks').waitFor();
    await page.getByRole('button', { name: 'Add Task' }).click();
    const dialog = page.getByRole('dialog', { name: 'New Task' });
    await dialog.getByLabel('Title *').fill('Call the bank');
    await dialog.getByLabel('Due Date').fill('2031-05-04');
    await dialog.getByRole('button', { name: 'Create Task' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByText('Call the bank').waitFor();
    await page.getByText('Due 2031-05-04').waitFor();
    await page.getByText('Medium').waitFor();

    await page.getByRole('button', { name: 'Complete task' }).click();
    await page.getByRole('button', { name: 'Completed' }).waitFor();
    await page.getByRole('tab', { name: 'Done' }).click();
    await page.getByRole('tabpanel').getByText('Call the bank').waitFor();
    await page.getByRole('tab', { name: 'To Do' }).click();
    await page.getByRole('tabpanel').getByText('No tasks').waitFor();
    await page.getByRole('tab', { name: 'All' }).click();
    await page.getByRole('button', { name: 'Delete task' }).click();
    await page.getByRole('tabpanel').getByText('No tasks').waitFor();
  });

  it('creates a note with a title alone and deletes it', async () => {
    await open('/notes', 'Notes');
    await page.getByText('No notes yet').waitFor();
    await page.getByRole('button', { name: 'Add Note' }).click();
    const dialog = page.getByRole('dialog', { name: 'New Note' });
    await dialog.getByLabel('Title *').fill('Title only');
    await dialog.getByRole('button', { name: 'Create Note' }).click();
    await dialog.waitFor({ state: 'detached' });
    const card = page.getByText('Title only');
    await card.waitFor();
    await page.getByText('less than a minute ago').waitFor();
    await card.hover();
    await page.getByRole('button', { name: 'Delete note' }).click();
    await page.getByText('No notes yet').waitFor();
  });

  it('shows calendar events in the month grid and the upcoming list', async () => {
    const userId = await currentUserId(device);
    const now = new Date();
    const pad = (n) => String(n).padStart(2, '0');
    const lastDay = new Date(now.getFullYear(), now.getMonth() + 1, 0);
    const day = `${lastDay.getFullYear()}-${pad(lastDay.getMonth() + 1)}-${pad(lastDay.getDate())}`;
    for (const title of ['Evening one', 'Evening two', 'Evening three', 'Evening four']) {
      await device.driver.call('create_event', {
        data: { title, start_time: `${day}T18:00`, end_time: `${day}T19:30` },
        userId,
      });
    }
    await open('/calendar', 'Calendar');
    const cell = page.locator(`[data-day="${day}"]`);
    await cell.getByText('Evening one').waitFor();
    await cell.getByText('+1 more').waitFor();
    const monthName = lastDay.toLocaleString('en-US', { month: 'long' });
    await page.getByRole('heading', { name: `${monthName} ${lastDay.getFullYear()}` }).waitFor();
    const shortMonth = lastDay.toLocaleString('en-US', { month: 'short' });
    await page.getByText(`${shortMonth} ${lastDay.getDate()}, 6:00 PM - 7:30 PM`).first().waitFor();

    await page.getByRole('button', { name: 'Add Event' }).click();
    const dialog = page.getByRole('dialog', { name: 'New Event' });
    await dialog.getByLabel('Title *').fill('Made here');
    await dialog.getByLabel('Start').fill(`${day}T09:15`);
    await dialog.getByLabel('End').fill(`${day}T10:00`);
    await dialog.getByLabel('Location').fill('Room 4');
    await dialog.getByRole('button', { name: 'Create Event' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByText('Room 4').waitFor();
    await cell.getByText('Made here').waitFor();
    await cell.getByText('+2 more').waitFor();

    const chip = cell.locator('div.group', { hasText: 'Made here' });
    await chip.hover();
    await chip.getByRole('button', { name: 'Delete event' }).click();
    await cell.getByText('+1 more').waitFor();
    assert.equal(await page.getByText('Room 4').count(), 0);

    await page.getByRole('button', { name: 'Next month' }).click();
    await page.getByText('No events this month').waitFor();
    await page.getByRole('button', { name: 'Today' }).click();
    await cell.getByText('Evening one').waitFor();
    assert.deepEqual(device.errors, []);
  });
});
