import { useState, type FormEvent } from 'react';
import { useNavigate, useParams } from 'react-router';
import { useQuery } from '@tanstack/react-query';
import { invoke } from '../lib/invoke';
import { keys, REFRESH_AFTER } from '../lib/keys';
import { useRecordMutation } from '../lib/mutations';
import { currentUserId } from '../stores/session';
import { type FormValues } from '../lib/form';
import { formatStampShortDate } from '../lib/dates';
import { groupDigits } from '../lib/format';
import { findStage } from '../lib/vocab';
import type { Deal } from '../lib/types';
import { DetailLayout, DetailLine, PlaceholderTab } from '../components/DetailLayout';
import { ActivityFeed } from '../components/ActivityFeed';
import { StageBadge } from '../components/Badges';
import { CloseDateField, DealCoreFields } from '../components/DealFields';
import { Modal } from '../components/ui/Dialog';
import { Button } from '../components/ui/Button';

const isSet = (v: unknown) => v !== null && v !== undefined && v !== '';

export function DealDetailPage() {
  const { id = '' } = useParams();
  const navigate = useNavigate();
  const [editing, setEditing] = useState(false);
  const [form, setForm] = useState<FormValues>({});
  const query = useQuery({ queryKey: keys.deal(id), queryFn: () => invoke<Deal>('get_deal', { id }) });

  const update = useRecordMutation(
    (data: FormValues) => invoke<Deal>('update_deal', { id, data, userId: currentUserId() }),
    REFRESH_AFTER.deal,
  );
  const remove = useRecordMutation(async () => {
    await invoke('delete_deal', { id, userId: currentUserId() });
    navigate('/deals');
  }, REFRESH_AFTER.deal);

  if (query.isLoading) return <p className="text-sm text-muted-foreground">Loading...</p>;
  const deal = query.data;
  if (query.isError || !deal) return <p className="text-sm text-muted-foreground">Deal not found</p>;

  const set = (key: string, value: unknown) => setForm((f) => ({ ...f, [key]: value }));
  const openEdit = () => {
    // Every field goes back; those without a field in the dialog as loaded.
    setForm({
      name: deal.name,
      stage: deal.stage,
      amount: deal.amount,
      currency: deal.currency,
      close_date: deal.close_date,
      company_id: deal.company_id,
      contact_id: deal.contact_id,
      description: deal.description,
      probability: deal.probability,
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
      title={deal.name}
      subtitle={<div className="mt-1">{findStage(deal.stage) ? <StageBadge stage={deal.stage} /> : null}</div>}
      onBack={() => navigate('/deals')}
      onEdit={openEdit}
      onDelete={() => remove.mutate(undefined)}
      deleting={remove.isPending}
      tabs={[
        { value: 'activity', label: 'Activity', content: <ActivityFeed entityType="deal" entityId={deal.id} limit={50} /> },
        { value: 'tasks', label: 'Tasks', content: <PlaceholderTab text="Tasks linked to this deal will appear here" /> },
      ]}
      details={
        <>
          {isSet(deal.amount) ? (
            <DetailLine label="Amount:" value={`$${groupDigits(deal.amount)} ${deal.currency ?? ''}`} />
          ) : null}
          {isSet(deal.company_name) ? <DetailLine label="Company:" value={deal.company_name} /> : null}
          {isSet(deal.contact_name) ? <DetailLine label="Contact:" value={deal.contact_name} /> : null}
          {isSet(deal.close_date) ? <DetailLine label="Close Date:" value={deal.close_date} /> : null}
          {isSet(deal.probability) ? <DetailLine label="Probability:" value={`${deal.probability}%`} /> : null}
          <DetailLine label="Created:" value={formatStampShortDate(deal.created_at)} />
        </>
      }
    >
      <Modal open={editing} onOpenChange={setEditing} title="Edit Deal">
        <form onSubmit={save} className="space-y-4">
          <DealCoreFields idPrefix="edit-deal" form={form} set={set} required={false} />
          <CloseDateField idPrefix="edit-deal" form={form} set={set} />
          <Button type="submit" className="w-full" disabled={update.isPending}>
            Save Changes
          </Button>
        </form>
      </Modal>
    </DetailLayout>
  );
}
