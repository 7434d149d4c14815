import { memo, useCallback, useMemo, useState, type ReactNode } from 'react';
import { ArrowUpDown } from 'lucide-react';
import { sortRows, type SortDirection } from '../lib/sort';
import { textOf } from '../lib/format';
import { useRowWindow } from '../lib/rowWindow';
import { cn } from './ui/cn';

export interface Column<T> {
  key: string;
  label: string;
  sortable?: boolean;
  render?: (row: T) => ReactNode;
}

interface DataTableProps<T> {
  data: T[];
  columns: Column<T>[];
  onRowClick?: (row: T) => void;
  getRowKey: (row: T) => string;
}

// A row of text and padding: 20 px of line, 16 of padding and the border.
const ROW_HEIGHT = 37;
// About half a screen of rows beyond each edge, so a normal scroll never shows a gap.
const OVERSCAN = 10;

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
  columns: Column<T>[];
  onRowClick?: (row: T) => void;
  measure: (el: Element | null) => void;
}

function TableRowOf<T>({ row, index, last, columns, onRowClick, measure }: RowProps<T>) {
  return (
    <tr
      ref={measure}
      data-index={index}
      onClick={onRowClick ? () => onRowClick(row) : undefined}
      className={cn('border-b border-surface-border hover:bg-surface-secondary', last && 'border-0', onRowClick && 'cursor-pointer')}
    >
      {columns.map((column) => (
        <td key={column.key} className="px-4 py-2">
          {column.render ? column.render(row) : textOf((row as Record<string, unknown>)[column.key])}
        </td>
      ))}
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
    prev.columns === next.columns &&
    prev.onRowClick === next.onRowClick &&
    prev.measure === next.measure &&
    sameRecord(prev.row, next.row),
) as typeof TableRowOf;

export function DataTable<T>({ data, columns, onRowClick, getRowKey }: DataTableProps<T>) {
  const [sortKey, setSortKey] = useState<string | null>(null);
  const [direction, setDirection] = useState<SortDirection>('asc');

  const pressSort = (key: string) => {
    if (key === sortKey) {
      setDirection((d) => (d === 'asc' ? 'desc' : 'asc'));
    } else {
      setSortKey(key);
      setDirection('asc');
    }
  };

  const rows = useMemo(() => sortRows(data, sortKey, direction), [data, sortKey, direction]);
  const widest = useMemo(() => widestTexts(data, columns), [data, columns]);
  const getItemKey = useCallback((index: number) => getRowKey(rows[index]), [rows, getRowKey]);
  const view = useRowWindow<HTMLTableSectionElement>({
    count: rows.length,
    estimateSize: ROW_HEIGHT,
    overscan: OVERSCAN,
    getItemKey,
  });

  return (
    <div className="overflow-x-auto rounded-lg border border-surface-border bg-surface-primary">
      <table className="w-full text-sm">
        <thead className="border-b border-surface-border bg-surface-secondary">
          <tr>
            {columns.map((column) => (
              <th key={column.key} className="px-4 py-2 text-left font-medium text-muted-foreground">
                {column.sortable ? (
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
        <tbody ref={view.listRef} {...view.focusHandlers}>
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
                    columns={columns}
                    onRowClick={onRowClick}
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
