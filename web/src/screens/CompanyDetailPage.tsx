import { useState, type FormEvent } from 'react';
import { useNavigate, useParams } from 'react-router';
import { useQuery } from '@tanstack/react-query';
import { invoke } from '../lib/invoke';
import { keys, REFRESH_AFTER } from '../lib/keys';
import { useRecordMutation } from '../lib/mutations';
import { currentUserId } from '../stores/session';
import { optionalText, type FormValues } from '../lib/form';
import { formatStampShortDate } from '../lib/dates';
import type { Company } from '../lib/types';
import { DetailLayout, DetailLine, PlaceholderTab } from '../components/DetailLayout';
import { ActivityFeed } from '../components/ActivityFeed';
import { Modal } from '../components/ui/Dialog';
import { Button } from '../components/ui/Button';
import { TextField } from '../components/FormField';

export function CompanyDetailPage() {
  const { id = '' } = useParams();
  const navigate = useNavigate();
  const [editing, setEditing] = useState(false);
  const [form, setForm] = useState<FormValues>({});
  const query = useQuery({ queryKey: keys.company(id), queryFn: () => invoke<Company>('get_company', { id }) });

  const update = useRecordMutation(
    (data: FormValues) => invoke<Company>('update_company', { id, data, userId: currentUserId() }),
    REFRESH_AFTER.company,
  );
  const remove = useRecordMutation(async () => {
    await invoke('delete_company', { id, userId: currentUserId() });
    navigate('/companies');
  }, REFRESH_AFTER.company);

  if (query.isLoading) return <p className="text-sm text-muted-foreground">Loading...</p>;
  const company = query.data;
  if (query.isError || !company) return <p className="text-sm text-muted-foreground">Company not found</p>;

  const set = (key: string, value: unknown) => setForm((f) => ({ ...f, [key]: value }));
  const openEdit = () => {
    // The address has no field in the dialog and goes back as loaded.
    setForm({
      name: company.name,
      domain: company.domain,
      industry: company.industry,
      size: company.size,
      address: company.address,
      city: company.city,
    });
    setEditing(true);
  };
  const save = (e: FormEvent) => {
    e.preventDefault();
    if (update.isPending) return;
    update.mutate(form, { onSuccess: () => setEditing(false) });
  };

  return (
    <DetailLayout
      title={company.name}
      subtitle={company.industry ? <p className="text-sm text-muted-foreground">{company.industry}</p> : null}
      onBack={() => navigate('/companies')}
      onEdit={openEdit}
      onDelete={() => remove.mutate(undefined)}
      deleting={remove.isPending}
      tabs={[
        { value: 'activity', label: 'Activity', content: <ActivityFeed entityType="company" entityId={company.id} limit={50} /> },
        { value: 'deals', label: 'Deals', content: <PlaceholderTab text="Deals linked to this company will appear here" /> },
        { value: 'contacts', label: 'Contacts', content: <PlaceholderTab text="Contacts linked to this company will appear here" /> },
      ]}
      details={
        <>
          {company.domain ? <DetailLine label="Domain:" value={company.domain} /> : null}
          {company.size ? <DetailLine label="Size:" value={company.size} /> : null}
          {company.city ? <DetailLine label="City:" value={company.city} /> : null}
          {company.address ? <DetailLine label="Address:" value={company.address} /> : null}
          <DetailLine label="Created:" value={formatStampShortDate(company.created_at)} />
        </>
      }
    >
      <Modal open={editing} onOpenChange={setEditing} title="Edit Company">
        <form onSubmit={save} className="space-y-4">
          <TextField id="edit-name" label="Name" value={form.name} onChange={(v) => set('name', v)} />
          <TextField id="edit-domain" label="Domain" value={form.domain} onChange={(v) => set('domain', optionalText(v))} />
          <TextField id="edit-industry" label="Industry" value={form.industry} onChange={(v) => set('industry', optionalText(v))} />
          <TextField id="edit-size" label="Size" value={form.size} onChange={(v) => set('size', optionalText(v))} />
          <TextField id="edit-city" label="City" value={form.city} onChange={(v) => set('city', optionalText(v))} />
          <Button type="submit" className="w-full" disabled={update.isPending}>
            Save Changes
          </Button>
        </form>
      </Modal>
    </DetailLayout>
  );
}
