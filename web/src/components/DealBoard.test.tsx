import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { installLayout, removeLayout, ScrollBox, scrollBoxTo } from '../test/layout';
import { DealBoard } from './DealBoard';
import type { Deal } from '../lib/api/deals';

afterEach(cleanup);

const deal = (id: string, stage: string, over: Partial<Deal> = {}): Deal => ({
  id,
  name: `Deal ${id}`,
  stage,
  amount: null,
  currency: 'USD',
  close_date: null,
  company_id: null,
  contact_id: null,
  description: null,
  probability: null,
  created_by: 'u',
  created_at: '2026-01-01 00:00:00',
  updated_at: '2026-01-01 00:00:00',
  company_name: null,
  contact_name: null,
  ...over,
});

function transfer() {
  const store = new Map<string, string>();
  return {
    setData: (type: string, value: string) => store.set(type, value),
    getData: (type: string) => store.get(type) ?? '',
    effectAllowed: 'all',
  };
}

const column = (stage: string) => document.querySelector(`[data-stage="${stage}"]`) as HTMLElement;

describe('DealBoard', () => {
  const deals = [
    deal('1', 'lead', { amount: 1234.5, company_name: 'Acme' }),
    deal('2', 'won'),
    deal('3', 'meeting'),
    deal('4', 'archived'),
    deal('5', 'lead'),
  ];

  it('puts open-stage deals in their columns in list order and leaves the rest off', () => {
    render(<DealBoard deals={deals} onStageChange={() => {}} onDealClick={() => {}} />);
    const names = (stage: string) => Array.from(column(stage).querySelectorAll('[data-deal-id]')).map((c) => c.getAttribute('data-deal-id'));
    expect(names('lead')).toEqual(['1', '5']);
    expect(names('qualified')).toEqual([]);
    expect(names('meeting')).toEqual(['3']);
    expect(names('proposal')).toEqual([]);
    expect(screen.queryByText('Deal 2')).toBeNull();
    expect(screen.queryByText('Deal 4')).toBeNull();
    expect(screen.getByText('$1,234.5')).toBeTruthy();
    expect(screen.getByText('Acme')).toBeTruthy();
  });

  it('carries the deal id under "dealId" from the card to the column it is dropped on', () => {
    const onStageChange = vi.fn();
    render(<DealBoard deals={deals} onStageChange={onStageChange} onDealClick={() => {}} />);
    const dataTransfer = transfer();
    fireEvent.dragStart(screen.getByText('Deal 1'), { dataTransfer });
    expect(dataTransfer.getData('dealId')).toBe('1');
    fireEvent.drop(column('meeting'), { dataTransfer });
    fireEvent.drop(column('lead'), { dataTransfer });
    expect(onStageChange.mock.calls).toEqual([
      ['1', 'meeting'],
      ['1', 'lead'],
    ]);
  });

  it('ignores a drop without a deal id', () => {
    const onStageChange = vi.fn();
    render(<DealBoard deals={deals} onStageChange={onStageChange} onDealClick={() => {}} />);
    fireEvent.drop(column('proposal'), { dataTransfer: transfer() });
    expect(onStageChange).not.toHaveBeenCalled();
  });
});

describe('DealBoard in a scroll box', () => {
  const CARD = 82;
  beforeAll(() => installLayout({ view: 600, listTop: 100, rowHeight: CARD, listTags: ['DIV'] }));
  afterAll(removeLayout);

  const many = Array.from({ length: 400 }, (_, i) => deal(`d${i}`, i % 2 === 0 ? 'lead' : 'proposal'));
  const drawn = (stage: string) => Array.from(column(stage).querySelectorAll('[data-deal-id]')).map((c) => c.getAttribute('data-deal-id'));

  it('draws the cards in view in each column, counts them all, and the rest once scrolled to', async () => {
    const onDealClick = vi.fn();
    render(<DealBoard deals={many} onStageChange={() => {}} onDealClick={onDealClick} />, { wrapper: ScrollBox });
    expect(within(column('lead')).getByText('200')).toBeTruthy();
    const lead = drawn('lead');
    expect(lead.slice(0, 3)).toEqual(['d0', 'd2', 'd4']);
    expect(lead.length).toBeLessThan(30);
    expect(drawn('proposal')[0]).toBe('d1');
    expect(drawn('qualified')).toEqual([]);

    await scrollBoxTo(100 + 150 * (CARD + 8));
    expect(drawn('lead')).toContain('d300');
    expect(drawn('lead')).not.toContain('d0');
    expect(drawn('proposal')).toContain('d301');
    fireEvent.click(screen.getByText('Deal d300'));
    expect(onDealClick).toHaveBeenCalledWith(many[300]);
  });
});
