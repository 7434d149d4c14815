import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { DealBoard } from './DealBoard';
import type { Deal } from '../lib/api/deals';

afterEach(cleanup);

// happy-dom lays nothing out: each column's card box is VIEW pixels high and
// holds its list's height, the list in it moves up as the box scrolls, and
// each drawn card is CARD pixels high, as a browser would report them.
const VIEW = 600;
const CARD = 82;
const clientHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight');
const offsetHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight');
const scrollHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'scrollHeight') ?? Object.getOwnPropertyDescriptor(Element.prototype, 'scrollHeight');
const rect = HTMLElement.prototype.getBoundingClientRect;
beforeAll(() => {
  HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
    const box = this.parentElement?.hasAttribute('data-scroll-box') ? this.parentElement : null;
    const top = box ? -box.scrollTop : 0;
    return { top, left: 0, right: 0, bottom: top, width: 0, height: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  };
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return this.hasAttribute('data-scroll-box') ? VIEW : 0;
    },
  });
  Object.defineProperty(HTMLElement.prototype, 'offsetHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return this.hasAttribute('data-index') ? CARD : 0;
    },
  });
  Object.defineProperty(HTMLElement.prototype, 'scrollHeight', {
    configurable: true,
    get(this: HTMLElement) {
      const list = this.hasAttribute('data-scroll-box') ? (this.firstElementChild as HTMLElement | null) : null;
      return Math.max(VIEW, parseFloat(list?.style.height ?? '') || 0);
    },
  });
});
afterAll(() => {
  HTMLElement.prototype.getBoundingClientRect = rect;
  if (clientHeight) Object.defineProperty(HTMLElement.prototype, 'clientHeight', clientHeight);
  if (offsetHeight) Object.defineProperty(HTMLElement.prototype, 'offsetHeight', offsetHeight);
  if (scrollHeight) Object.defineProperty(HTMLElement.prototype, 'scrollHeight', scrollHeight);
  else delete (HTMLElement.prototype as { scrollHeight?: number }).scrollHeight;
});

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

describe('DealBoard with long columns', () => {
  const many = Array.from({ length: 400 }, (_, i) => deal(`d${i}`, i % 2 === 0 ? 'lead' : 'proposal'));
  const drawn = (stage: string) => Array.from(column(stage).querySelectorAll('[data-deal-id]')).map((c) => c.getAttribute('data-deal-id'));
  const cards = (stage: string) => column(stage).querySelector('[data-scroll-box]') as HTMLElement;
  const scrollColumn = async (stage: string, top: number) => {
    await act(async () => {
      cards(stage).scrollTop = top;
      cards(stage).dispatchEvent(new Event('scroll'));
    });
  };

  it('draws the cards in view in each column, counts them all, and scrolls each column on its own', async () => {
    const onDealClick = vi.fn();
    render(<DealBoard deals={many} onStageChange={() => {}} onDealClick={onDealClick} />);
    expect(within(column('lead')).getByText('200')).toBeTruthy();
    const lead = drawn('lead');
    expect(lead.slice(0, 3)).toEqual(['d0', 'd2', 'd4']);
    expect(lead.length).toBeLessThan(30);
    expect(drawn('proposal')[0]).toBe('d1');
    expect(drawn('qualified')).toEqual([]);

    await scrollColumn('lead', 150 * (CARD + 8));
    expect(drawn('lead')).toContain('d300');
    expect(drawn('lead')).not.toContain('d0');
    // The other columns stay where they were.
    expect(drawn('proposal')[0]).toBe('d1');
    fireEvent.click(screen.getByText('Deal d300'));
    expect(onDealClick).toHaveBeenCalledWith(many[300]);
  });

  it('brings a card dropped from far down a column into view in its new column', async () => {
    const onStageChange = vi.fn();
    const { rerender } = render(<DealBoard deals={many} onStageChange={onStageChange} onDealClick={() => {}} />);
    await scrollColumn('lead', 199 * (CARD + 8));
    expect(drawn('lead')).toContain('d398');
    const dataTransfer = transfer();
    fireEvent.dragStart(screen.getByText('Deal d398'), { dataTransfer });
    fireEvent.drop(column('proposal'), { dataTransfer });
    expect(onStageChange).toHaveBeenCalledWith('d398', 'proposal');
    expect(drawn('proposal')).not.toContain('d398');

    // The refreshed list holds the deal in its new stage, last of the column.
    const moved = many.map((d) => (d.id === 'd398' ? { ...d, stage: 'proposal' } : d));
    rerender(<DealBoard deals={moved} onStageChange={onStageChange} onDealClick={() => {}} />);
    await waitFor(() => expect(cards('proposal').scrollTop).toBeGreaterThan(190 * (CARD + 8)));
    // happy-dom sends no scroll event for a scroll made by the page; a browser does.
    await scrollColumn('proposal', cards('proposal').scrollTop);
    expect(drawn('proposal')).toContain('d398');
  });
});
