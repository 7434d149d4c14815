import { useCallback, useMemo } from 'react';
import { useNavigate } from 'react-router';
import { listOf, useCompanyList } from '../lib/queries';
import { partialListText } from '../lib/listCounts';
import { useTableScreen, type RowPlace } from '../lib/listPlace';
import { listOrder } from '../lib/sort';
import { companyRecords } from '../lib/recordKinds';
import { useCreateDialog, useDeleteRecord } from '../lib/recordScreens';
import { optionalText } from '../lib/form';
import type { Company } from '../lib/api/companies';
import { AddButton, PageHeading } from '../components/PageHeading';
import { SearchField } from '../components/SearchField';
import type { Column } from '../components/DataTable';
import { CappedTable } from '../components/CappedTable';
import { RowMenu } from '../components/RowMenu';
import { Modal } from '../components/ui/Dialog';
import { Button } from '../components/ui/Button';
import { TextField } from '../components/FormField';

export function CompaniesPage() {
  const navigate = useNavigate();
  const { back, search, setSearch, sort, setSort, leave } = useTableScreen('/companies');
  const { open, setOpen, form, set, submit, creating } = useCreateDialog(companyRecords, companyRecords.blank, (f) => f.name !== '');
  const remove = useDeleteRecord(companyRecords);

  const columns = useMemo((): Column<Company>[] => [
    { key: 'name', label: 'Name', sortable: true, sortBy: 'name' },
    { key: 'domain', label: 'Domain' },
    { key: 'industry', label: 'Industry', sortable: true, sortBy: 'industry' },
    { key: 'size', label: 'Size' },
    { key: 'city', label: 'City', sortable: true, sortBy: 'city' },
    { key: 'actions', label: '', render: (c) => <RowMenu onDelete={() => remove(c.id)} /> },
  ], [remove]);
  // Sorted by the back end, so that a list cut at its limit shows the first
  // records in that order rather than its own rows reordered.
  const list = useCompanyList(search, listOrder(columns, sort));
  const rows = listOf(list.data);
  const openRow = useCallback(
    (c: Company, at: RowPlace) => {
      leave(at);
      navigate(`/companies/${encodeURIComponent(c.id)}`);
    },
    [navigate, leave],
  );

  return (
    <div>
      <PageHeading title="Companies">
        <AddButton label="Add Company" onClick={() => setOpen(true)} />
      </PageHeading>
      <SearchField value={search} onChange={setSearch} placeholder="Search companies..." />
      {list.isLoading ? (
        <p className="text-sm text-muted-foreground">Loading...</p>
      ) : (
        <CappedTable
          rows={rows}
          columns={columns}
          limitText={partialListText(rows, 'companies', { hint: 'search to find others' })}
          sort={sort}
          onSortChange={setSort}
          onOpen={openRow}
          returnTo={back}
        />
      )}
      <Modal open={open} onOpenChange={setOpen} title="New Company">
        <form onSubmit={submit} className="space-y-4">
          <TextField id="company-name" label="Name *" value={form.name} onChange={(v) => set('name', v)} />
          <TextField id="company-domain" label="Domain" placeholder="example.com" value={form.domain} onChange={(v) => set('domain', optionalText(v))} />
          <TextField id="company-industry" label="Industry" value={form.industry} onChange={(v) => set('industry', optionalText(v))} />
          <TextField id="company-size" label="Size" placeholder="e.g. 50-100" value={form.size} onChange={(v) => set('size', optionalText(v))} />
          <TextField id="company-city" label="City" value={form.city} onChange={(v) => set('city', optionalText(v))} />
          <Button type="submit" className="w-full" disabled={creating}>
            {creating ? 'Creating...' : 'Create Company'}
          </Button>
        </form>
      </Modal>
    </div>
  );
}
