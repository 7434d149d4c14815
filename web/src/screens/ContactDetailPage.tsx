import { useParams } from 'react-router';
import { contactRecords } from '../lib/recordKinds';
import { useDetailScreen } from '../lib/recordScreens';
import { optionalText } from '../lib/form';
import { formatStampShortDate } from '../lib/dates';
import { DetailLayout, DetailLine, PlaceholderTab } from '../components/DetailLayout';
import { ActivityFeed } from '../components/ActivityFeed';
import { Modal } from '../components/ui/Dialog';
import { Button } from '../components/ui/Button';
import { TextField } from '../components/FormField';

export function ContactDetailPage() {
  const { id = '' } = useParams();
  const screen = useDetailScreen(contactRecords, id, '/contacts');
  const { query, form, set } = screen;

  if (query.isLoading) return <p className="text-sm text-muted-foreground">Loading...</p>;
  const contact = query.data;
  if (query.isError || !contact) return <p className="text-sm text-muted-foreground">Contact not found</p>;

  return (
    <DetailLayout
      title={`${contact.first_name} ${contact.last_name}`}
      subtitle={contact.job_title ? <p className="text-sm text-muted-foreground">{contact.job_title}</p> : null}
      onBack={screen.back}
      onEdit={() => screen.openEdit(contact)}
      onDelete={screen.remove}
      deleting={screen.deleting}
      tabs={[
        { value: 'activity', label: 'Activity', content: <ActivityFeed entityType="contact" entityId={contact.id} limit={50} /> },
        { value: 'tasks', label: 'Tasks', content: <PlaceholderTab text="Tasks linked to this contact will appear here" /> },
        { value: 'notes', label: 'Notes', content: <PlaceholderTab text="Notes linked to this contact will appear here" /> },
      ]}
      details={
        <>
          {contact.email ? <DetailLine label="Email:" value={contact.email} /> : null}
          {contact.phone ? <DetailLine label="Phone:" value={contact.phone} /> : null}
          {contact.city ? <DetailLine label="City:" value={contact.city} /> : null}
          <DetailLine label="Created:" value={formatStampShortDate(contact.created_at)} />
        </>
      }
    >
      <Modal open={screen.editing} onOpenChange={screen.setEditing} title="Edit Contact">
        <form onSubmit={screen.save} className="space-y-4">
          <div className="grid grid-cols-2 gap-4">
            <TextField id="edit-first-name" label="First Name" value={form.first_name} onChange={(v) => set('first_name', v)} />
            <TextField id="edit-last-name" label="Last Name" value={form.last_name} onChange={(v) => set('last_name', v)} />
          </div>
          <TextField id="edit-email" label="Email" value={form.email} onChange={(v) => set('email', optionalText(v))} />
          <TextField id="edit-phone" label="Phone" value={form.phone} onChange={(v) => set('phone', optionalText(v))} />
          <TextField id="edit-job-title" label="Job Title" value={form.job_title} onChange={(v) => set('job_title', optionalText(v))} />
          <TextField id="edit-city" label="City" value={form.city} onChange={(v) => set('city', optionalText(v))} />
          <Button type="submit" className="w-full" disabled={screen.saving}>
            Save Changes
          </Button>
        </form>
      </Modal>
    </DetailLayout>
  );
}
