import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { installLayout, ProvidedScrollBox, removeLayout, ScrollBox, scrollBoxTo } from '../test/layout';
import { renderToString } from 'react-dom/server';
import { ScrollBoxContext } from '../lib/rowWindow';
import { DataTable, type Column } from './DataTable';

const VIEW = 370;
const ROW = 37;
const HEAD = 40;

beforeAll(() => installLayout({ view: VIEW, listTop: HEAD, rowHeight: ROW, listTags: ['TBODY'] }));
afterAll(removeLayout);
afterEach(cleanup);

type Row = { id: string; name: string; rank: number };
const many: Row[] = Array.from({ length: 300 }, (_, i) => ({ id: `r${i}`, name: `Name ${String(i).padStart(3, '0')}`, rank: i % 7 }));
const columns: Column<Row>[] = [
  { key: 'name', label: 'Name', sortable: true },
  { key: 'rank', label: 'Rank', sortable: true },
];

const drawn = () =>
  Array.from(document.querySelectorAll('tbody tr[data-index]')).map((tr) => tr.querySelector('td')?.textContent ?? '');

const scrollTo = scrollBoxTo;

describe('DataTable in a scroll box', () => {
  it.each([
    ['found from the document', ScrollBox],
    ['handed down by the layout', ProvidedScrollBox],
  ])('draws only the rows in view and a margin, and the others once scrolled to (box %s)', async (_, wrapper) => {
    render(<DataTable data={many} columns={columns} getRowKey={(r) => r.id} />, { wrapper });
    let names = drawn();
    expect(names[0]).toBe('Name 000');
    expect(names.length).toBeGreaterThanOrEqual(VIEW / ROW);
    expect(names.length).toBeLessThan(40);
    expect(screen.queryByText('Name 150')).toBeNull();

    await scrollTo(HEAD + 150 * ROW);
    names = drawn();
    expect(names).toContain('Name 150');
    expect(names).toContain('Name 159');
    expect(names).not.toContain('Name 000');
    expect(names.length).toBeLessThan(40);
    // Consecutive rows in list order, and the undrawn ones keep their space.
    const first = Number(names[0].slice(5));
    expect(names).toEqual(names.map((_, i) => `Name ${String(first + i).padStart(3, '0')}`));
    const gaps = Array.from(document.querySelectorAll<HTMLTableCellElement>('tbody tr[aria-hidden] td[colspan]'));
    const space = gaps.reduce((sum, td) => sum + parseFloat(td.style.height), 0);
    expect(space).toBe((many.length - names.length) * ROW);
  });

  it('draws the rows in view at its first draw when the layout hands its box down', () => {
    // Server rendering runs no layout effect: what it writes is the first draw alone.
    const box = document.createElement('div');
    Object.defineProperty(box, 'clientHeight', { get: () => VIEW });
    const table = <DataTable data={many} columns={columns} getRowKey={(r) => r.id} />;
    const given = renderToString(<ScrollBoxContext.Provider value={box}>{table}</ScrollBoxContext.Provider>);
    expect(given).toContain('>Name 000<');
    expect(given).toContain('>Name 009<');
    expect(given).not.toContain('>Name 150<');
    // Without it the list has to find its box after the first layout, and draws again.
    expect(renderToString(table)).not.toContain('>Name 000<');
  });

  it('sorts the whole list, not the rows in view, and opens the row clicked', async () => {
    const onRowClick = vi.fn();
    render(<DataTable data={many} columns={columns} getRowKey={(r) => r.id} onRowClick={onRowClick} />, { wrapper: ScrollBox });
    fireEvent.click(screen.getByRole('button', { name: /Name/ }));
    fireEvent.click(screen.getByRole('button', { name: /Name/ }));
    expect(drawn()[0]).toBe('Name 299');
    fireEvent.click(screen.getByRole('button', { name: /Rank/ }));
    // Rank 0 first, ties in the given order.
    expect(drawn().slice(0, 3)).toEqual(['Name 000', 'Name 007', 'Name 014']);
    await scrollTo(HEAD + 290 * ROW);
    expect(drawn().at(-1)).toBe('Name 293');
    fireEvent.click(screen.getByText('Name 293'));
    expect(onRowClick).toHaveBeenCalledWith(many[293], { scrollTop: HEAD + 290 * ROW, rowKey: 'r293' });
  });

  it('keeps the row holding focus while it scrolls out of view', async () => {
    const withButton: Column<Row>[] = [...columns, { key: 'act', label: '', render: (r) => <button type="button">{`Act ${r.id}`}</button> }];
    render(<DataTable data={many} columns={withButton} getRowKey={(r) => r.id} />, { wrapper: ScrollBox });
    const button = screen.getByRole('button', { name: 'Act r2' });
    act(() => button.focus());
    await scrollTo(HEAD + 200 * ROW);
    expect(drawn()).toContain('Name 200');
    expect(document.activeElement).toBe(button);
    expect(button.isConnected).toBe(true);
  });

  it('draws again only the rows whose record changed', () => {
    const drawnRows = vi.fn();
    // A component's body runs only when its row is drawn, not when the cell is merely described.
    const Cell = ({ row }: { row: Row }) => {
      drawnRows(row.id);
      return <b>{row.name}</b>;
    };
    const counted: Column<Row>[] = [{ key: 'name', label: 'Name', render: (r) => <Cell row={r} /> }];
    const getRowKey = (r: Row) => r.id;
    const { rerender } = render(<DataTable data={many} columns={counted} getRowKey={getRowKey} />, { wrapper: ScrollBox });
    expect(drawnRows).toHaveBeenCalledWith('r0');
    drawnRows.mockClear();
    rerender(<DataTable data={many} columns={counted} getRowKey={getRowKey} />);
    expect(drawnRows).not.toHaveBeenCalled();

    // The same records read again, as new objects.
    rerender(<DataTable data={many.map((r) => ({ ...r }))} columns={counted} getRowKey={getRowKey} />);
    expect(drawnRows).not.toHaveBeenCalled();

    const changed = many.map((r, i) => (i === 3 ? { ...r, name: 'Changed' } : { ...r }));
    rerender(<DataTable data={changed} columns={counted} getRowKey={getRowKey} />);
    expect(screen.getByText('Changed')).toBeTruthy();
    expect(drawnRows.mock.calls).toEqual([['r3']]);
  });

  it('shows "No data" across all columns when the list is empty', () => {
    render(<DataTable data={[]} columns={columns} getRowKey={(r: Row) => r.id} />, { wrapper: ScrollBox });
    expect(screen.getByText('No data').getAttribute('colspan')).toBe('2');
  });

  it('sizes each column by its longest text over every row, drawn or not', () => {
    const rows = [...many, { id: 'long', name: 'A much longer name than the rest', rank: 12345 }];
    render(<DataTable data={rows} columns={columns} getRowKey={(r) => r.id} />, { wrapper: ScrollBox });
    expect(screen.queryByText('A much longer name than the rest')).toBeNull();
    const sizer = Array.from(document.querySelectorAll('tr.cell-sizer td')).map((td) => td.getAttribute('data-text'));
    expect(sizer).toEqual(['A much longer name than the rest', '12345']);
  });

  it('moves focus to a row not yet drawn, keeps it while the list scrolls away, and Tab comes back to it', async () => {
    render(<DataTable data={many} columns={columns} getRowKey={(r) => r.id} onRowClick={() => {}} />, { wrapper: ScrollBox });
    const tabStops = () => Array.from(document.querySelectorAll('tbody tr[tabindex="0"]'), (tr) => tr.getAttribute('data-index'));
    expect(tabStops()).toEqual(['0']);
    const first = document.querySelector<HTMLElement>('tbody tr[data-index="0"]')!;
    act(() => first.focus());
    fireEvent.keyDown(first, { key: 'End' });
    expect(document.activeElement?.getAttribute('data-index')).toBe('299');
    await scrollTo(0);
    expect(drawn()).toContain('Name 000');
    expect(drawn()).toContain('Name 299');
    expect(document.activeElement?.textContent).toContain('Name 299');
    expect(tabStops()).toEqual(['299']);
  });
});
