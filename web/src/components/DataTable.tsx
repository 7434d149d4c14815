import { memo, useCallback, useLayoutEffect, useMemo, useState, type FocusEvent, type KeyboardEvent, type ReactNode } from 'react';
import { ArrowUpDown } from 'lucide-react';
import { sortRows, type TableSort } from '../lib/sort';
import { textOf } from '../lib/format';
import { useRowWindow } from '../lib/rowWindow';
import type { RowPlace } from '../lib/listPlace';
import { RowTabStop } from './rowTabStop';
import { cn } from './ui/cn';

export interface Column<T> {
  key: string;
  label: string;
  sortable?: boolean;
  // The list command's name for ordering by this column. A list cut at its
  // limit can only be sorted by the back end, so only by such a column.
  sortBy?: string;
  render?: (row: T) => ReactNode;
}

interface DataTableProps<T> {
  data: T[];
  columns: Column<T>[];
  // Opens a row's record (a click, or Enter on the row); `place` is where the list stood.
  onRowClick?: (row: T, place: RowPlace) => void;
  getRowKey: (row: T) => string;
  // The sort, when the screen keeps it; otherwise the table keeps its own.
  sort?: TableSort | null;
  onSortChange?: (sort: TableSort) => void;
  // False while `data` may not hold every record (it came back at its read
  // limit): the rows are then shown as given, in the order the back end sorted them.
  complete?: boolean;
  // Where the list stood when it was left for one of its records.
  returnTo?: RowPlace | null;
}

// Every row is one line of text, as high as the row actions button: a fixed
// height, so that a row drawn measures as the rows not yet drawn are taken to
// be and the list's height never changes under a scroll.
const ROW_HEIGHT = 41;
// About half a screen of rows beyond each edge, so a normal scroll never shows a gap.
const OVERSCAN = 10;

const MOVES: Record<string, (index: number, count: number) => number> = {
  ArrowDown: (i, n) => Math.min(i + 1, n - 1),
  ArrowUp: (i) => Math.max(i - 1, 0),
  Home: () => 0,
  End: (_, n) => n - 1,
};

function cellText<T>(row: T, column: Column<T>): string {
  if (column.render) {
    const drawn = column.render(row);
    if (typeof drawn === 'string' || typeof drawn === 'number') return String(drawn);
  }
  return textOf((row as Record<string, unknown>)[column.key]);
}

// Each column's longest text over every row, drawn in a row of no height, so
// the columns are as wide as if every row were drawn and keep their widths
// while the list scrolls.
function widestTexts<T>(data: readonly T[], columns: readonly Column<T>[]): string[] {
  return columns.map((column) => {
    let widest = '';
    for (const row of data) {
      const text = cellText(row, column);
      if (text.length > widest.length) widest = text;
    }
    return widest;
  });
}

interface RowProps<T> {
  row: T;
  index: number;
  last: boolean;
  // The row that Tab reaches; its own controls are in the Tab order, the other rows' are not.
  tabStop: boolean;
  columns: Column<T>[];
  opens: boolean;
  measure: (el: Element | null) => void;
}

function TableRowOf<T>({ row, index, last, tabStop, columns, opens, measure }: RowProps<T>) {
  return (
    <tr
      ref={measure}
      data-index={index}
      tabIndex={tabStop ? 0 : -1}
      className={cn(
        'outline-none hover:bg-surface-secondary focus-visible:bg-brand-50',
        opens && 'cursor-pointer',
      )}
    >
      <RowTabStop.Provider value={tabStop}>
        {columns.map((column) => (
          <td key={column.key} className={cn('h-[41px] whitespace-nowrap border-b px-4 py-0', last && 'border-b-transparent')}>
            {column.render ? column.render(row) : textOf((row as Record<string, unknown>)[column.key])}
          </td>
        ))}
      </RowTabStop.Provider>
    </tr>
  );
}

// A record read again (another search text's answer, a refresh) is a new object
// with the same fields; its row stays as drawn.
function sameRecord(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((k) => (a as Record<string, unknown>)[k] === (b as Record<string, unknown>)[k]);
}

const TableRow = memo(
  TableRowOf,
  (prev, next) =>
    prev.index === next.index &&
    prev.last === next.last &&
    prev.tabStop === next.tabStop &&
    prev.columns === next.columns &&
    prev.opens === next.opens &&
    prev.measure === next.measure &&
    sameRecord(prev.row, next.row),
) as typeof TableRowOf;

export function DataTable<T>({
  data,
  columns,
  onRowClick,
  getRowKey,
  sort: givenSort,
  onSortChange,
  complete = true,
  returnTo = null,
}: DataTableProps<T>) {
  const [ownSort, setOwnSort] = useState<TableSort | null>(null);
  const sort = givenSort === undefined ? ownSort : givenSort;
  const setSort = onSortChange ?? setOwnSort;

  const pressSort = (key: string) => {
    if (sort && key === sort.key) setSort({ key, direction: sort.direction === 'asc' ? 'desc' : 'asc' });
    else setSort({ key, direction: 'asc' });
  };
  const canSort = (column: Column<T>) => column.sortable === true && (complete || column.sortBy !== undefined);

  const rows = useMemo(() => (complete && sort ? sortRows(data, sort.key, sort.direction) : data), [data, complete, sort]);
  const widest = useMemo(() => widestTexts(data, columns), [data, columns]);
  const keyAt = useCallback((index: number) => getRowKey(rows[index]), [rows, getRowKey]);
  const indexOfKey = useMemo(() => new Map(rows.map((row, index) => [getRowKey(row), index])), [rows, getRowKey]);

  // The current row: the one last focused, kept drawn so that Tab comes back
  // to it. Before any, Tab reaches the first row in view.
  const [activeKey, setActiveKey] = useState<string | null>(returnTo?.rowKey ?? null);
  const activeIndex = activeKey === null ? -1 : (indexOfKey.get(activeKey) ?? -1);
  // A row to focus once it is drawn: one moved to with the keys, or the one
  // opened, when the list is shown again.
  const [focusKey, setFocusKey] = useState<string | null>(returnTo?.rowKey ?? null);

  const view = useRowWindow<HTMLTableSectionElement>({
    count: rows.length,
    estimateSize: ROW_HEIGHT,
    overscan: OVERSCAN,
    getItemKey: keyAt,
    keepKey: activeIndex >= 0 ? activeKey : null,
    initialOffset: returnTo?.scrollTop,
  });
  const tabStop = activeIndex >= 0 ? activeIndex : Math.min(view.virtualizer.range?.startIndex ?? 0, rows.length - 1);

  useLayoutEffect(() => {
    if (focusKey === null) return;
    const index = indexOfKey.get(focusKey);
    if (index === undefined) {
      setFocusKey(null);
      return;
    }
    const row = view.listRef.current?.querySelector<HTMLElement>(`tr[data-index="${index}"]`);
    if (!row) return;
    setFocusKey(null);
    row.focus({ preventScroll: true });
    row.scrollIntoView({ block: 'nearest' });
  });

  const place = (index: number): RowPlace => ({ scrollTop: view.scrollElement?.scrollTop ?? 0, rowKey: keyAt(index) });
  const rowIndexOf = (target: EventTarget): number => {
    const tr = (target as Element).closest?.('tr[data-index]');
    return tr && view.listRef.current?.contains(tr) ? Number(tr.getAttribute('data-index')) : -1;
  };

  const onClick = (e: { target: EventTarget }) => {
    const index = rowIndexOf(e.target);
    if (onRowClick && index >= 0) onRowClick(rows[index], place(index));
  };
  // Keys on the row itself; a control inside the row keeps its own.
  const onKeyDown = (e: KeyboardEvent<HTMLTableSectionElement>) => {
    const target = e.target as Element;
    if (!target.matches('tr[data-index]') || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const index = rowIndexOf(target);
    if (index < 0) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      if (onRowClick) onRowClick(rows[index], place(index));
      return;
    }
    const move = MOVES[e.key];
    if (!move) return;
    e.preventDefault();
    const key = keyAt(move(index, rows.length));
    setActiveKey(key);
    setFocusKey(key);
  };
  const onFocus = (e: FocusEvent<HTMLTableSectionElement>) => {
    view.focusHandlers.onFocus(e);
    const index = rowIndexOf(e.target);
    if (index >= 0) setActiveKey(keyAt(index));
  };

  return (
    <div className="overflow-x-auto rounded-lg border border-surface-border bg-surface-primary">
      <table className="w-full border-separate border-spacing-0 text-sm">
        <thead className="bg-surface-secondary">
          <tr>
            {columns.map((column) => (
              <th
                key={column.key}
                aria-sort={sort?.key === column.key ? (sort.direction === 'asc' ? 'ascending' : 'descending') : undefined}
                className="border-b px-4 py-2 text-left font-medium whitespace-nowrap text-muted-foreground"
              >
                {canSort(column) ? (
                  <button
                    type="button"
                    className="inline-flex items-center gap-1 hover:text-gray-900"
                    onClick={() => pressSort(column.key)}
                  >
                    {column.label}
                    <ArrowUpDown className="h-3 w-3" />
                  </button>
                ) : (
                  column.label
                )}
              </th>
            ))}
          </tr>
        </thead>
        <tbody ref={view.listRef} onFocus={onFocus} onBlur={view.focusHandlers.onBlur} onClick={onClick} onKeyDown={onKeyDown}>
          {rows.length === 0 ? (
            <tr>
              <td colSpan={columns.length} className="px-4 py-8 text-center text-muted-foreground">
                No data
              </td>
            </tr>
          ) : (
            <>
              <tr aria-hidden="true" className="cell-sizer">
                {widest.map((text, i) => (
                  <td key={columns[i].key} data-text={text} className="px-4" />
                ))}
              </tr>
              {view.pieces().map((piece) =>
                piece.kind === 'gap' ? (
                  <tr key={piece.key} aria-hidden="true">
                    <td colSpan={columns.length} style={{ height: piece.size, padding: 0 }} />
                  </tr>
                ) : (
                  <TableRow
                    key={piece.item.key as string}
                    row={rows[piece.item.index]}
                    index={piece.item.index}
                    last={piece.item.index === rows.length - 1}
                    tabStop={piece.item.index === tabStop}
                    columns={columns}
                    opens={onRowClick !== undefined}
                    measure={view.measureElement}
                  />
                ),
              )}
            </>
          )}
        </tbody>
      </table>
    </div>
  );
}
