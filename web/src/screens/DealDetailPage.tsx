import { useParams } from 'react-router';
import { dealRecords } from '../lib/recordKinds';
import { useDetailScreen } from '../lib/recordScreens';
import { formatStampShortDate } from '../lib/dates';
import { groupDigits } from '../lib/format';
import { findStage } from '../lib/vocab';
import { DetailLayout, DetailLine, PlaceholderTab } from '../components/DetailLayout';
import { ActivityFeed } from '../components/ActivityFeed';
import { StageBadge } from '../components/Badges';
import { CloseDateField, DealCoreFields } from '../components/DealFields';
import { Modal } from '../components/ui/Dialog';
import { Button } from '../components/ui/Button';

const isSet = (v: unknown) => v !== null && v !== undefined && v !== '';

export function DealDetailPage() {
  const { id = '' } = useParams();
  const screen = useDetailScreen(dealRecords, id, '/deals');
  const { query, form, set } = screen;

  if (query.isLoading) return <p className="text-sm text-muted-foreground">Loading...</p>;
  const deal = query.data;
  if (query.isError || !deal) return <p className="text-sm text-muted-foreground">Deal not found</p>;

  return (
    <DetailLayout
      title={deal.name}
      subtitle={<div className="mt-1">{findStage(deal.stage) ? <StageBadge stage={deal.stage} /> : null}</div>}
      onBack={screen.back}
      onEdit={() => screen.openEdit(deal)}
      onDelete={screen.remove}
      deleting={screen.deleting}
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
      <Modal open={screen.editing} onOpenChange={screen.setEditing} title="Edit Deal">
        <form onSubmit={screen.save} className="space-y-4">
          <DealCoreFields idPrefix="edit-deal" form={form} set={set} required={false} />
          <CloseDateField idPrefix="edit-deal" form={form} set={set} />
          <Button type="submit" className="w-full" disabled={screen.saving}>
            Save Changes
          </Button>
        </form>
      </Modal>
    </DetailLayout>
  );
}
