import { groupDigits } from '../lib/format';
import { listOf, useDealList, usePipelineSummary } from '../lib/queries';
import { partialDealsText } from '../lib/listCounts';
import { listOrder, type TableSort } from '../lib/sort';
import type { RowPlace } from '../lib/listPlace';
import type { Deal } from '../lib/api/deals';
import type { Column } from './DataTable';
import { CappedTable } from './CappedTable';
import { StageBadge } from './Badges';

const columns: Column<Deal>[] = [
  { key: 'name', label: 'Name', sortable: true, sortBy: 'name' },
  { key: 'stage', label: 'Stage', sortable: true, sortBy: 'stage', render: (d) => <StageBadge stage={d.stage} /> },
  {
    key: 'amount',
    label: 'Amount',
    sortable: true,
    sortBy: 'amount',
    render: (d) => (d.amount === null || d.amount === undefined ? '-' : `$${groupDigits(d.amount)}`),
  },
  { key: 'company_name', label: 'Company' },
  { key: 'contact_name', label: 'Contact' },
  { key: 'close_date', label: 'Close Date' },
];

interface DealTableProps {
  sort: TableSort | null;
  onSortChange: (sort: TableSort) => void;
  onOpen: (deal: Deal, place: RowPlace) => void;
  returnTo: RowPlace | null;
}

// The deals screen's table. Sorted, it reads the deals in that order, so that a
// list cut at its limit shows the first of all deals in it; unsorted, it shows
// the board's list, newest first.
export function DealTable({ sort, onSortChange, onOpen, returnTo }: DealTableProps) {
  const order = listOrder(columns, sort);
  const deals = listOf(useDealList(order).data);
  const line = partialDealsText(deals, listOf(usePipelineSummary().data), order !== null);
  return (
    <CappedTable
      rows={deals}
      columns={columns}
      limitText={line}
      sort={sort}
      onSortChange={onSortChange}
      onOpen={onOpen}
      returnTo={returnTo}
    />
  );
}
