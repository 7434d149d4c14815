import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { DataTable, type Column } from './DataTable';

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
    expect(onRowClick).toHaveBeenCalledWith(rows[2]);
  });
});
