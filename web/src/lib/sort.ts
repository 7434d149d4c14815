export type SortDirection = 'asc' | 'desc';

// A table's sort: the column's key and the direction.
export interface TableSort {
  key: string;
  direction: SortDirection;
}

// The order a list command is asked for.
export interface ListOrder {
  sortBy: string;
  sortDir: SortDirection;
}

function isEmpty(value: unknown): boolean {
  return value === null || value === undefined || value === '';
}

// Made at the first comparison: the collation tables are loaded only when a table is sorted.
let collator: Intl.Collator | null = null;

// Numbers compare as numbers and text with the locale's collation; empty
// values come first when ascending. Descending reverses the whole order.
export function compareCells(a: unknown, b: unknown): number {
  const aEmpty = isEmpty(a);
  const bEmpty = isEmpty(b);
  if (aEmpty || bEmpty) return aEmpty === bEmpty ? 0 : aEmpty ? -1 : 1;
  if (typeof a === 'number' && typeof b === 'number') {
    if (Number.isNaN(a) || Number.isNaN(b)) return Number.isNaN(a) === Number.isNaN(b) ? 0 : Number.isNaN(a) ? -1 : 1;
    return a < b ? -1 : a > b ? 1 : 0;
  }
  collator ??= new Intl.Collator();
  return collator.compare(String(a), String(b));
}

export function sortRows<T>(rows: readonly T[], key: string | null, direction: SortDirection): T[] {
  if (key === null) return [...rows];
  const sign = direction === 'desc' ? -1 : 1;
  return rows
    .map((row, index) => ({ row, index }))
    .sort((x, y) => {
      const c = compareCells((x.row as Record<string, unknown>)[key], (y.row as Record<string, unknown>)[key]);
      return c !== 0 ? sign * c : x.index - y.index;
    })
    .map((entry) => entry.row);
}

// What a list command is asked for to sort by a table's column: the column's
// own order name, or nothing when the back end cannot order by it.
export function listOrder(columns: readonly { key: string; sortBy?: string }[], sort: TableSort | null): ListOrder | null {
  const sortBy = sort === null ? undefined : columns.find((c) => c.key === sort.key)?.sortBy;
  return sort === null || sortBy === undefined ? null : { sortBy, sortDir: sort.direction };
}
