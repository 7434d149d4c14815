import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter, Route, Routes } from 'react-router';
import { installBridge, removeBridge, type BridgeCall } from '../test/bridge';
import { installLayout, ProvidedScrollBox, removeLayout, scrollBoxTo } from '../test/layout';
import { createQueryClient } from '../lib/queryClient';
import { LIST_LIMIT } from '../lib/queries';
import { leaveList, noteShownPath, ShownPath } from '../lib/listPlace';
import { useSessionStore } from '../stores/session';
import { ContactsPage } from './ContactsPage';
import { ContactDetailPage } from './ContactDetailPage';
import { DealsPage } from './DealsPage';

const VIEW = 400;
const ROW = 41;
const TOP = 120;

beforeAll(() => installLayout({ view: VIEW, listTop: TOP, rowHeight: ROW, listTags: ['TBODY'] }));
afterAll(removeLayout);
beforeEach(() => {
  useSessionStore.setState({ user: { id: 'u1', username: 'ann', display_name: 'Ann' }, isAuthenticated: true });
  noteShownPath('/');
});
afterEach(() => {
  cleanup();
  removeBridge();
});

const stamps = { created_by: 'u1', created_at: '2026-01-02 03:04:05', updated_at: '2026-01-02 03:04:05' };
const contact = (id: string, last_name: string) => ({ id, first_name: 'Ann', last_name, email: null, phone: null, job_title: null, city: null, ...stamps });

// The contacts command over a set of contacts: the search, the order (byte-wise, as SQLite's) and the limit.
function contactsBackEnd(all: ReturnType<typeof contact>[]): BridgeCall[] {
  return installBridge((cmd, args) => {
    if (cmd === 'get_contact') return all.find((c) => c.id === args.id);
    if (cmd !== 'list_contacts') return [];
    const search = args.search as string | null;
    const key = args.sortBy as 'last_name';
    const sign = args.sortDir === 'desc' ? -1 : 1;
    return all
      .filter((c) => search === null || c.last_name.includes(search))
      .sort((a, b) => sign * (a[key] < b[key] ? -1 : a[key] > b[key] ? 1 : 0))
      .slice(0, args.limit as number);
  });
}

function show(path: string) {
  render(
    <QueryClientProvider client={createQueryClient()}>
      <MemoryRouter initialEntries={[path]}>
        <ShownPath />
        <ProvidedScrollBox>
          <Routes>
            <Route path="/contacts" element={<ContactsPage />} />
            <Route path="/contacts/:id" element={<ContactDetailPage />} />
            <Route path="/deals" element={<DealsPage />} />
          </Routes>
        </ProvidedScrollBox>
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

const drawn = () => Array.from(document.querySelectorAll('tbody tr[data-index]'), (tr) => tr.querySelector('td')?.textContent ?? '');
const listCalls = (calls: BridgeCall[], cmd = 'list_contacts') => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const pressHeader = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const LINE = `Showing the first ${LIST_LIMIT} contacts; search to find others`;

describe('a record table beside its list command', () => {
  const pad = (i: number) => String(i).padStart(4, '0');
  const many = Array.from({ length: 2 * LIST_LIMIT }, (_, i) => contact(`c${i}`, `N${pad(i)}`));

  it('sorts a list cut at its limit through the back end, showing the first of all records in that order', async () => {
    const calls = contactsBackEnd(many);
    show('/contacts');
    expect(await screen.findByText(LINE)).toBeTruthy();
    expect(drawn()[0]).toBe('N0000');
    pressHeader('Last Name');
    pressHeader('Last Name');
    await waitFor(() => expect(drawn()[0]).toBe('N0999'));
    expect(listCalls(calls).at(-1)).toEqual({ search: null, sortBy: 'last_name', sortDir: 'desc', limit: LIST_LIMIT, offset: 0 });
    // The page does not sort again what the back end ordered.
    expect(drawn().slice(0, 3)).toEqual(['N0999', 'N0998', 'N0997']);
  });

  it('sorts a whole list on the page, in the locale\'s order, and says nothing of a limit', async () => {
    contactsBackEnd([contact('a', 'Zed'), contact('b', 'apple'), contact('c', 'Émile')]);
    show('/contacts');
    await screen.findByText('Zed');
    pressHeader('Last Name');
    await waitFor(() => expect(drawn()).toEqual(['apple', 'Émile', 'Zed']));
    pressHeader('Last Name');
    await waitFor(() => expect(drawn()).toEqual(['Zed', 'Émile', 'apple']));
    expect(screen.queryByText(/Showing the first/)).toBeNull();
  });

  it.each([
    ['a search that finds nothing', 'none such', [], 'No data'],
    ['a search emptied again', '', ['N0000', 'N0001'], LINE],
  ])('%s', async (_, text, first, shown) => {
    const calls = contactsBackEnd(many);
    show('/contacts');
    await screen.findByText(LINE);
    const field = screen.getByPlaceholderText('Search contacts...');
    fireEvent.change(field, { target: { value: 'N09' } });
    await waitFor(() => expect(drawn()[0]).toBe('N0900'));
    expect(screen.queryByText(LINE)).toBeNull();
    fireEvent.change(field, { target: { value: text } });
    expect(await screen.findByText(shown)).toBeTruthy();
    expect(drawn().slice(0, 2)).toEqual(first);
    // An empty search field reads the whole list: no search is sent, never the empty text.
    expect(listCalls(calls).map((a) => a.search)).toEqual(text === '' ? [null, 'N09'] : [null, 'N09', text]);
  });

  it('comes back from a record to the list as it was left: search, sort, scroll and the opened row', async () => {
    const calls = contactsBackEnd(many);
    show('/contacts');
    await screen.findByText(LINE);
    fireEvent.change(screen.getByPlaceholderText('Search contacts...'), { target: { value: 'N' } });
    await screen.findByRole('button', { name: 'Last Name' });
    pressHeader('Last Name');
    pressHeader('Last Name');
    await waitFor(() => expect(drawn()[0]).toBe('N0999'));
    const at = TOP + 280 * ROW;
    await scrollBoxTo(at);
    fireEvent.click(screen.getByText('N0710'));
    expect(await screen.findByText('Ann N0710')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(await screen.findByText('N0710')).toBeTruthy();
    expect((screen.getByPlaceholderText('Search contacts...') as HTMLInputElement).value).toBe('N');
    expect(listCalls(calls).at(-1)).toMatchObject({ search: 'N', sortBy: 'last_name', sortDir: 'desc' });
    expect(document.querySelector('[data-scroll-box]')!.scrollTop).toBe(at);
    expect(document.activeElement?.textContent).toContain('N0710');
  });

  it('shows the list from its start when it is reached from elsewhere', async () => {
    contactsBackEnd(many);
    leaveList({ list: '/contacts', scrollTop: TOP + 280 * ROW, rowKey: 'c710', search: 'N07', sort: null });
    noteShownPath('/deals');
    show('/contacts');
    await screen.findByText(LINE);
    expect((screen.getByPlaceholderText('Search contacts...') as HTMLInputElement).value).toBe('');
    expect(drawn()[0]).toBe('N0000');
  });
});

describe('the deals table', () => {
  const deals = (n: number, order: string) =>
    Array.from({ length: n }, (_, i) => ({
      id: `${order}${i}`,
      name: `${order} deal ${i}`,
      stage: 'lead',
      amount: i,
      company_name: null,
      contact_name: null,
      close_date: null,
    }));

  it('reads a sorted table in that order while the board keeps the newest', async () => {
    const calls = installBridge((cmd, args) => {
      if (cmd === 'get_pipeline_summary') return [{ stage: 'lead', count: 1234, total_amount: null }];
      if (cmd === 'list_deals') return deals(LIST_LIMIT, args.sortBy === 'amount' ? 'Top' : 'New');
      return [];
    });
    show('/deals');
    expect(await screen.findByText('Showing the newest 500 of 1,234 deals')).toBeTruthy();
    await act(async () => {
      fireEvent.mouseDown(screen.getByRole('tab', { name: 'Table' }));
    });
    await screen.findByText('New deal 0');
    pressHeader('Amount');
    pressHeader('Amount');
    expect(await screen.findByText('Showing the first 500 of 1,234 deals in this order')).toBeTruthy();
    await waitFor(() => expect(drawn()[0]).toBe('Top deal 0'));
    expect(listCalls(calls, 'list_deals').at(-1)).toEqual({ stage: null, sortBy: 'amount', sortDir: 'desc', limit: LIST_LIMIT, offset: 0 });
    expect(listCalls(calls, 'list_deals').filter((a) => a.sortBy === 'created_at').length).toBeGreaterThan(0);
  });
});
