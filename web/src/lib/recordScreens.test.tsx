import type { ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter, Route, Routes } from 'react-router';
import { installBridge, removeBridge, type Handler } from '../test/bridge';
import { createQueryClient } from './queryClient';
import { useSessionStore } from '../stores/session';
import { ContactsPage } from '../screens/ContactsPage';
import { ContactDetailPage } from '../screens/ContactDetailPage';
import { CompanyDetailPage } from '../screens/CompanyDetailPage';
import { DealDetailPage } from '../screens/DealDetailPage';

beforeEach(() => {
  useSessionStore.setState({ user: { id: 'u1', username: 'ann', display_name: 'Ann' }, isAuthenticated: true });
});
afterEach(() => {
  cleanup();
  removeBridge();
});

function show(path: string, pattern: string, element: ReactElement, listPath: string) {
  render(
    <QueryClientProvider client={createQueryClient()}>
      <MemoryRouter initialEntries={[path]}>
        <Routes>
          <Route path={pattern} element={element} />
          <Route path={listPath} element={<p>the list</p>} />
        </Routes>
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

const stamps = { created_by: 'u1', created_at: '2026-01-02 03:04:05', updated_at: '2026-01-02 03:04:05' };
const contact = { id: 'c1', first_name: 'Ann', last_name: 'Lee', email: null, phone: '555', job_title: 'CEO', city: null, ...stamps };
const company = { id: 'co1', name: 'Acme', domain: null, industry: 'Tools', size: null, address: '1 Main St', city: 'Oslo', ...stamps };
const deal = {
  id: 'd1',
  name: 'Big',
  stage: 'meeting',
  amount: 1200,
  currency: 'EUR',
  close_date: null,
  company_id: 'co1',
  contact_id: null,
  description: 'kept as loaded',
  probability: 40,
  ...stamps,
  company_name: 'Acme',
  contact_name: null,
};
const fieldsOf = (record: Record<string, unknown>, dropped: string[]) =>
  Object.fromEntries(Object.entries(record).filter(([k]) => !['id', ...Object.keys(stamps), ...dropped].includes(k)));

describe('detail screens', () => {
  it.each<[string, string, ReactElement, Record<string, unknown>, string, string, string, string[]]>([
    ['contact', '/contacts', <ContactDetailPage />, contact, 'get_contact', 'update_contact', 'First Name', []],
    ['company', '/companies', <CompanyDetailPage />, company, 'get_company', 'update_company', 'Name', []],
    ['deal', '/deals', <DealDetailPage />, deal, 'get_deal', 'update_deal', 'Name', ['company_name', 'contact_name']],
  ])('send every field of a %s back on an edit and go back to the list after a delete', async (kind, listPath, element, record, get, update, label, dropped) => {
    const calls = installBridge((cmd) => (cmd === get || cmd === update ? record : null));
    show(`${listPath}/${record.id}`, `${listPath}/:id`, element, listPath);
    fireEvent.click(await screen.findByRole('button', { name: 'Edit' }));
    fireEvent.change(screen.getByLabelText(label), { target: { value: 'Changed' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save Changes' }));
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Save Changes' })).toBeNull());
    const changedKey = kind === 'contact' ? 'first_name' : 'name';
    expect(calls.find((c) => c.cmd === update)?.args).toEqual({
      id: record.id,
      data: { ...fieldsOf(record, dropped), [changedKey]: 'Changed' },
      userId: 'u1',
    });

    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await screen.findByText('the list');
    expect(calls.filter((c) => c.cmd === `delete_${kind}`)).toEqual([{ cmd: `delete_${kind}`, args: { id: record.id, userId: 'u1' } }]);
  });

  it('shows a record the back end does not know as not found', async () => {
    installBridge(() => {
      throw 'Contact not found: nope';
    });
    show('/contacts/nope', '/contacts/:id', <ContactDetailPage />, '/contacts');
    expect(await screen.findByText('Contact not found')).toBeTruthy();
  });
});

describe('the new-record dialog of a list screen', () => {
  const typeInto = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

  function open(handler: Handler) {
    const calls = installBridge(handler);
    show('/contacts', '/contacts', <ContactsPage />, '/unused');
    fireEvent.click(screen.getByRole('button', { name: 'Add Contact' }));
    return calls;
  }

  it('sends nothing before the required fields are typed, then creates, closes and starts empty again', async () => {
    const calls = open((cmd) => (cmd === 'list_contacts' ? [] : cmd === 'create_contact' ? contact : null));
    typeInto('First Name *', 'Ann');
    typeInto('Email', 'ann@example.com');
    typeInto('Email', '');
    fireEvent.click(screen.getByRole('button', { name: 'Create Contact' }));
    typeInto('Last Name *', 'Lee');
    fireEvent.click(screen.getByRole('button', { name: 'Create Contact' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(calls.filter((c) => c.cmd === 'create_contact')).toEqual([
      { cmd: 'create_contact', args: { data: { first_name: 'Ann', last_name: 'Lee', email: null }, userId: 'u1' } },
    ]);

    fireEvent.click(screen.getByRole('button', { name: 'Add Contact' }));
    expect((screen.getByLabelText('First Name *') as HTMLInputElement).value).toBe('');
  });

  it('keeps the dialog and what was typed when the back end refuses', async () => {
    const calls = open((cmd) => {
      if (cmd === 'create_contact') throw 'database is locked';
      return cmd === 'list_contacts' ? [] : null;
    });
    typeInto('First Name *', 'Ann');
    typeInto('Last Name *', 'Lee');
    fireEvent.click(screen.getByRole('button', { name: 'Create Contact' }));
    await waitFor(() => expect(calls.some((c) => c.cmd === 'create_contact')).toBe(true));
    await waitFor(() => expect((screen.getByRole('button', { name: 'Create Contact' }) as HTMLButtonElement).disabled).toBe(false));
    expect((screen.getByLabelText('Last Name *') as HTMLInputElement).value).toBe('Lee');
  });
});
