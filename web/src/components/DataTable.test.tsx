import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { DataTable, type Column } from './DataTable';
import { RowMenu } from './RowMenu';
import type { TableSort } from '../lib/sort';

afterEach(cleanup);

type Row = { id: string; name: string; amount: number | null; note: string | null };

const rows: Row[] = [
  { id: '1', name: 'Beta', amount: 1000, note: '<b>bold</b>' },
  { id: '2', name: 'alpha', amount: 200, note: null },
  { id: '3', name: 'Gamma', amount: null, note: 'x' },
];

const columns: Column<Row>[] = [
  { key: 'name', label: 'Name', sortable: true },
  { key: 'amount', label: 'Amount', sortable: true },
  { key: 'note', label: 'Note' },
];

const names = () =>
  screen
    .getAllByRole('row')
    .slice(1)
    .map((r) => within(r).getAllByRole('cell')[0].textContent);

describe('DataTable', () => {
  it('keeps the given order, then sorts and flips on header presses', () => {
    render(<DataTable data={rows} columns={columns} getRowKey={(r) => r.id} />);
    expect(names()).toEqual(['Beta', 'alpha', 'Gamma']);
    fireEvent.click(screen.getByRole('button', { name: /Amount/ }));
    expect(names()).toEqual(['Gamma', 'alpha', 'Beta']);
    fireEvent.click(screen.getByRole('button', { name: /Amount/ }));
    expect(names()).toEqual(['Beta', 'alpha', 'Gamma']);
    fireEvent.click(screen.getByRole('button', { name: /Name/ }));
    expect(names()).toEqual(['alpha', 'Beta', 'Gamma']);
  });

  it('offers no sort button on a column that is not sortable', () => {
    render(<DataTable data={rows} columns={columns} getRowKey={(r) => r.id} />);
    expect(screen.queryByRole('button', { name: /Note/ })).toBeNull();
  });

  it('renders record text as text, never as markup', () => {
    const { container } = render(<DataTable data={rows} columns={columns} getRowKey={(r) => r.id} />);
    expect(container.querySelector('b')).toBeNull();
    expect(screen.getByText('<b>bold</b>')).toBeTruthy();
  });

  it('shows "No data" across all columns when empty', () => {
    render(<DataTable data={[]} columns={columns} getRowKey={(r) => r.id} />);
    const cell = screen.getByText('No data');
    expect(cell.getAttribute('colspan')).toBe('3');
  });

  it('calls onRowClick with the record', () => {
    const onRowClick = vi.fn();
    render(<DataTable data={rows} columns={columns} getRowKey={(r) => r.id} onRowClick={onRowClick} />);
    fireEvent.click(screen.getByText('Gamma'));
    expect(onRowClick).toHaveBeenCalledWith(rows[2], { scrollTop: 0, rowKey: '3' });
  });

  describe('sorting a list that may be cut at its limit', () => {
    const backEnd: Column<Row>[] = [
      { key: 'name', label: 'Name', sortable: true, sortBy: 'name' },
      { key: 'amount', label: 'Amount', sortable: true },
      { key: 'note', label: 'Note' },
    ];
    const table = (complete: boolean, sort: TableSort | null, onSortChange = vi.fn()) => (
      <DataTable data={rows} columns={backEnd} getRowKey={(r) => r.id} sort={sort} onSortChange={onSortChange} complete={complete} />
    );

    it('shows a cut list as the back end ordered it, and offers only the columns it can order', () => {
      const onSortChange = vi.fn();
      render(table(false, { key: 'name', direction: 'desc' }, onSortChange));
      expect(names()).toEqual(['Beta', 'alpha', 'Gamma']);
      expect(screen.queryByRole('button', { name: /Amount/ })).toBeNull();
      expect(screen.getByRole('columnheader', { name: /Name/ }).getAttribute('aria-sort')).toBe('descending');
      fireEvent.click(screen.getByRole('button', { name: /Name/ }));
      expect(onSortChange).toHaveBeenCalledWith({ key: 'name', direction: 'asc' });
    });

    it('sorts a whole list on the page, by any sortable column', () => {
      const onSortChange = vi.fn();
      const { rerender } = render(table(true, null, onSortChange));
      fireEvent.click(screen.getByRole('button', { name: /Amount/ }));
      expect(onSortChange).toHaveBeenCalledWith({ key: 'amount', direction: 'asc' });
      rerender(table(true, { key: 'amount', direction: 'asc' }, onSortChange));
      expect(names()).toEqual(['Gamma', 'alpha', 'Beta']);
      rerender(table(true, { key: 'name', direction: 'desc' }, onSortChange));
      expect(names()).toEqual(['Gamma', 'Beta', 'alpha']);
    });
  });

  describe('from the keyboard', () => {
    const withMenu: Column<Row>[] = [...columns, { key: 'actions', label: '', render: () => <RowMenu onDelete={() => {}} /> }];
    const bodyRows = () => Array.from(document.querySelectorAll<HTMLElement>('tbody tr[data-index]'));
    const key = (el: Element, k: string) => fireEvent.keyDown(el, { key: k });

    it('is one Tab stop: the current row and its own actions button', () => {
      render(<DataTable data={rows} columns={withMenu} getRowKey={(r) => r.id} onRowClick={() => {}} />);
      const stops = Array.from(document.querySelectorAll('tbody [tabindex="0"], tbody button:not([tabindex="-1"])'));
      expect(stops).toEqual([bodyRows()[0], within(bodyRows()[0]).getByRole('button', { name: 'Row actions' })]);
      act(() => bodyRows()[1].focus());
      expect(bodyRows().map((r) => r.tabIndex)).toEqual([-1, 0, -1]);
      expect(within(bodyRows()[0]).getByRole('button', { name: 'Row actions' }).tabIndex).toBe(-1);
      expect(within(bodyRows()[1]).getByRole('button', { name: 'Row actions' }).tabIndex).toBe(0);
    });

    it('moves between rows with the arrows, Home and End, and opens a row with Enter', () => {
      const onRowClick = vi.fn();
      render(<DataTable data={rows} columns={withMenu} getRowKey={(r) => r.id} onRowClick={onRowClick} />);
      act(() => bodyRows()[0].focus());
      const steps: [string, number][] = [['ArrowDown', 1], ['ArrowDown', 2], ['ArrowDown', 2], ['Home', 0], ['ArrowUp', 0], ['End', 2], ['ArrowUp', 1]];
      for (const [k, at] of steps) {
        key(document.activeElement!, k);
        expect([k, bodyRows().indexOf(document.activeElement as HTMLElement)]).toEqual([k, at]);
      }
      key(document.activeElement!, 'Enter');
      expect(onRowClick).toHaveBeenCalledWith(rows[1], { scrollTop: 0, rowKey: '2' });
    });

    it('leaves the actions button its own keys', () => {
      const onRowClick = vi.fn();
      render(<DataTable data={rows} columns={withMenu} getRowKey={(r) => r.id} onRowClick={onRowClick} />);
      const button = within(bodyRows()[0]).getByRole('button', { name: 'Row actions' });
      act(() => button.focus());
      key(button, 'ArrowDown');
      expect(onRowClick).not.toHaveBeenCalled();
      expect(screen.getByRole('menuitem', { name: /Delete/ })).toBeTruthy();
      expect(bodyRows().indexOf(document.activeElement as HTMLElement)).toBe(-1);
    });
  });
});
