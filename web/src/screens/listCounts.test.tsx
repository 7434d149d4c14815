import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter } from 'react-router';
import type { ReactElement } from 'react';
import { installBridge, removeBridge } from '../test/bridge';
import { installLayout, removeLayout, ScrollBox } from '../test/layout';
import { createQueryClient } from '../lib/queryClient';
import { LIST_LIMIT } from '../lib/queries';
import { countText, partialDealsText, partialListText } from '../lib/listCounts';
import { useSessionStore } from '../stores/session';
import { DashboardPage } from './DashboardPage';
import { DealsPage } from './DealsPage';

beforeEach(() => {
  useSessionStore.setState({ user: { id: 'u1', username: 'ann', display_name: 'Ann' }, isAuthenticated: true });
});
afterEach(() => {
  cleanup();
  removeBridge();
});

const ids = (n: number, make: (i: number) => Record<string, unknown>) => Array.from({ length: n }, (_, i) => ({ id: `r${i}`, ...make(i) }));
const deals = (n: number, stage: (i: number) => string) =>
  ids(n, (i) => ({ name: `Deal ${i}`, stage: stage(i), amount: null, company_name: null, contact_name: null, close_date: null }));

describe('counts of a list that may be cut at its limit', () => {
  it.each([
    [0, undefined, '0'],
    [499, undefined, '499'],
    [LIST_LIMIT, undefined, '500+'],
    [LIST_LIMIT, 312, '312+'],
    [120, 40, '40'],
  ])('%i rows (count %s) read %s', (rows, count, text) => {
    expect(countText(new Array(rows).fill(null), count)).toBe(text);
  });

  it.each([
    // rows shown, summary counts, line
    [LIST_LIMIT, [4000, 96000, 2500], 'Showing the newest 500 of 102,500 deals'],
    [LIST_LIMIT, [300, 200], null],
    [LIST_LIMIT, [], null],
    // A list under its limit is whole, even while a refreshed summary already counts a new deal.
    [3, [2, 2], null],
  ])('%i deals beside a summary of %j: %s', (shown, counts, line) => {
    const summary = counts.map((count, i) => ({ stage: ['lead', 'won', 'lost'][i], count, total_amount: null }));
    expect(partialDealsText(new Array(shown).fill(null), summary)).toBe(line);
  });

  it('names a sorted deal table\'s rows as the first in its order', () => {
    const summary = [{ stage: 'lead', count: 2000, total_amount: null }];
    expect(partialDealsText(new Array(LIST_LIMIT).fill(null), summary, true)).toBe('Showing the first 500 of 2,000 deals in this order');
  });

  it.each([
    [LIST_LIMIT, 'contacts', { hint: 'search to find others' }, 'Showing the first 500 contacts; search to find others'],
    [LIST_LIMIT, 'tasks', {}, 'Showing the first 500 tasks'],
    [LIST_LIMIT, 'notes', { order: 'newest' }, 'Showing the newest 500 notes'],
    [LIST_LIMIT - 1, 'tasks', {}, null],
    [0, 'contacts', { hint: 'search to find others' }, null],
  ])('%i %s: %s', (shown, noun, options, line) => {
    expect(partialListText(new Array(shown).fill(null), noun, options)).toBe(line);
  });
});

function show(element: ReactElement, answers: Record<string, unknown>) {
  installBridge((cmd) => (cmd in answers ? answers[cmd] : []));
  render(
    <QueryClientProvider client={createQueryClient()}>
      <MemoryRouter>
        <ScrollBox>{element}</ScrollBox>
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

const card = async (label: string) => (await screen.findByText(label)).parentElement!.parentElement!;

describe('the dashboard at the list limit', () => {
  it('shows "500+" for a full list and the plain count for the others', async () => {
    show(<DashboardPage />, {
      list_contacts: ids(LIST_LIMIT, () => ({})),
      list_companies: ids(12, () => ({})),
      list_deals: deals(LIST_LIMIT, (i) => (i % 5 === 0 ? 'won' : 'lead')),
      list_tasks: ids(LIST_LIMIT, () => ({ status: 'todo' })),
      get_pipeline_summary: [],
      list_activities: [],
    });
    const figure = async (label: string) => {
      const box = await card(label);
      return box.querySelector('.text-3xl')?.textContent;
    };
    await screen.findAllByText('500+');
    expect(await figure('Contacts')).toBe('500+');
    expect(await figure('Companies')).toBe('12');
    expect(await figure('Active Deals')).toBe('400+');
    expect(await figure('Open Tasks')).toBe('500+');
  });
});

describe('the deals screen beside the pipeline summary', () => {
  // A screen's worth of cards, as in the window, rather than all 500.
  beforeAll(() => installLayout({ view: 600, listTop: 100, rowHeight: 82, listTags: ['DIV'] }));
  afterAll(removeLayout);

  it.each([
    [LIST_LIMIT, 1234, 'Showing the newest 500 of 1,234 deals'],
    [20, 20, null],
  ])('%i deals of %i', async (shown, total, line) => {
    show(<DealsPage />, {
      list_deals: deals(shown, () => 'lead'),
      get_pipeline_summary: [{ stage: 'lead', count: total, total_amount: null }],
    });
    // The board's column counts every deal it holds once the list is in.
    await waitFor(() => expect(document.querySelector('[data-stage="lead"] .text-muted-foreground')?.textContent).toBe(String(shown)));
    if (line) expect(await screen.findByText(line)).toBeTruthy();
    else expect(screen.queryByText(/Showing the newest/)).toBeNull();
  });
});
