import { useCallback, useMemo } from 'react';
import { useNavigate } from 'react-router';
import { listOf, useContactList } from '../lib/queries';
import { partialListText } from '../lib/listCounts';
import { useTableScreen, type RowPlace } from '../lib/listPlace';
import { listOrder } from '../lib/sort';
import { contactRecords } from '../lib/recordKinds';
import { useCreateDialog, useDeleteRecord } from '../lib/recordScreens';
import { optionalText } from '../lib/form';
import type { Contact } from '../lib/api/contacts';
import { AddButton, PageHeading } from '../components/PageHeading';
import { SearchField } from '../components/SearchField';
import type { Column } from '../components/DataTable';
import { CappedTable } from '../components/CappedTable';
import { RowMenu } from '../components/RowMenu';
import { Modal } from '../components/ui/Dialog';
import { Button } from '../components/ui/Button';
import { TextField } from '../components/FormField';

export function ContactsPage() {
  const navigate = useNavigate();
  const { back, search, setSearch, sort, setSort, leave } = useTableScreen('/contacts');
  const { open, setOpen, form, set, submit, creating } = useCreateDialog(
    contactRecords,
    contactRecords.blank,
    (f) => f.first_name !== '' && f.last_name !== '',
  );
  const remove = useDeleteRecord(contactRecords);

  const columns = useMemo((): Column<Contact>[] => [
    { key: 'last_name', label: 'Last Name', sortable: true, sortBy: 'last_name' },
    { key: 'first_name', label: 'First Name', sortable: true, sortBy: 'first_name' },
    { key: 'email', label: 'Email', sortable: true, sortBy: 'email' },
    { key: 'phone', label: 'Phone' },
    { key: 'job_title', label: 'Job Title' },
    { key: 'city', label: 'City', sortable: true, sortBy: 'city' },
    { key: 'actions', label: '', render: (c) => <RowMenu onDelete={() => remove(c.id)} /> },
  ], [remove]);
  // Sorted by the back end, so that a list cut at its limit shows the first
  // records in that order rather than its own rows reordered.
  const list = useContactList(search, listOrder(columns, sort));
  const rows = listOf(list.data);
  const openRow = useCallback(
    (c: Contact, at: RowPlace) => {
      leave(at);
      navigate(`/contacts/${encodeURIComponent(c.id)}`);
    },
    [navigate, leave],
  );

  return (
    <div>
      <PageHeading title="Contacts">
        <AddButton label="Add Contact" onClick={() => setOpen(true)} />
      </PageHeading>
      <SearchField value={search} onChange={setSearch} placeholder="Search contacts..." />
      {list.isLoading ? (
        <p className="text-sm text-muted-foreground">Loading...</p>
      ) : (
        <CappedTable
          rows={rows}
          columns={columns}
          limitText={partialListText(rows, 'contacts', { hint: 'search to find others' })}
          sort={sort}
          onSortChange={setSort}
          onOpen={openRow}
          returnTo={back}
        />
      )}
      <Modal open={open} onOpenChange={setOpen} title="New Contact">
        <form onSubmit={submit} className="space-y-4">
          <div className="grid grid-cols-2 gap-4">
            <TextField id="contact-first-name" label="First Name *" value={form.first_name} onChange={(v) => set('first_name', v)} />
            <TextField id="contact-last-name" label="Last Name *" value={form.last_name} onChange={(v) => set('last_name', v)} />
          </div>
          <TextField id="contact-email" label="Email" type="email" value={form.email} onChange={(v) => set('email', optionalText(v))} />
          <TextField id="contact-phone" label="Phone" value={form.phone} onChange={(v) => set('phone', optionalText(v))} />
          <TextField id="contact-job-title" label="Job Title" value={form.job_title} onChange={(v) => set('job_title', optionalText(v))} />
          <TextField id="contact-city" label="City" value={form.city} onChange={(v) => set('city', optionalText(v))} />
          <Button type="submit" className="w-full" disabled={creating}>
            {creating ? 'Creating...' : 'Create Contact'}
          </Button>
        </form>
      </Modal>
    </div>
  );
}
