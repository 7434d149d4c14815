import { useState, type ReactNode } from 'react';
import { ArrowUpDown } from 'lucide-react';
import { sortRows, type SortDirection } from '../lib/sort';
import { textOf } from '../lib/format';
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

  const rows = sortRows(data, sortKey, direction);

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
        <tbody>
          {rows.length === 0 ? (
            <tr>
              <td colSpan={columns.length} className="px-4 py-8 text-center text-muted-foreground">
                No data
              </td>
            </tr>
          ) : (
            rows.map((row) => (
              <tr
                key={getRowKey(row)}
                onClick={onRowClick ? () => onRowClick(row) : undefined}
                className={cn('border-b border-surface-border last:border-0 hover:bg-surface-secondary', onRowClick && 'cursor-pointer')}
              >
                {columns.map((column) => (
                  <td key={column.key} className="px-4 py-2">
                    {column.render ? column.render(row) : textOf((row as Record<string, unknown>)[column.key])}
                  </td>
                ))}
              </tr>
            ))
          )}
        </tbody>
      </table>
    </div>
  );
}
