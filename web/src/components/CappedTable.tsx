import { atCap } from '../lib/listCounts';
import { recordId } from '../lib/recordKinds';
import type { TableSort } from '../lib/sort';
import type { RowPlace } from '../lib/listPlace';
import { DataTable, type Column } from './DataTable';
import { LimitNote } from './LimitNote';

interface CappedTableProps<T extends { id: string }> {
  rows: T[];
  columns: Column<T>[];
  // The line over the table while `rows` stopped at the read limit (null: the list is whole).
  limitText: string | null;
  sort: TableSort | null;
  onSortChange: (sort: TableSort) => void;
  onOpen: (row: T, place: RowPlace) => void;
  returnTo: RowPlace | null;
}

// A record list read up to the back end's limit: the note saying it was cut, and
// the table, which keeps the back end's order while the list may be incomplete.
export function CappedTable<T extends { id: string }>({
  rows,
  columns,
  limitText,
  sort,
  onSortChange,
  onOpen,
  returnTo,
}: CappedTableProps<T>) {
  return (
    <>
      <LimitNote text={limitText} />
      <DataTable
        data={rows}
        columns={columns}
        getRowKey={recordId}
        onRowClick={onOpen}
        sort={sort}
        onSortChange={onSortChange}
        complete={!atCap(rows)}
        returnTo={returnTo}
      />
    </>
  );
}
