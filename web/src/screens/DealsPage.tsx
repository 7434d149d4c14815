import { useCallback } from 'react';
import { useNavigate } from 'react-router';
import { listOf, useDealList, usePipelineSummary } from '../lib/queries';
import { partialDealsText } from '../lib/listCounts';
import { dealRecords, recordId } from '../lib/recordKinds';
import { useRecordMutation } from '../lib/mutations';
import { useCreateDialog } from '../lib/recordScreens';
import { currentUserId } from '../stores/session';
import { groupDigits } from '../lib/format';
import { updateDealStage, type Deal, type DealInput } from '../lib/api/deals';
import { AddButton, PageHeading } from '../components/PageHeading';
import { DataTable, type Column } from '../components/DataTable';
import { DealBoard } from '../components/DealBoard';
import { StageBadge } from '../components/Badges';
import { CloseDateField, DealCoreFields } from '../components/DealFields';
import { RecordPicker } from '../components/RecordPicker';
import { companyPick, contactPick } from '../lib/recordPicks';
import { Modal } from '../components/ui/Dialog';
import { Button } from '../components/ui/Button';
import { Label } from '../components/ui/Input';
import { Tabs } from '../components/ui/Tabs';

const initialDeal = (): DealInput => ({ name: '', stage: 'lead' });

const dealPath = (deal: Deal) => `/deals/${encodeURIComponent(deal.id)}`;

const columns: Column<Deal>[] = [
  { key: 'name', label: 'Name', sortable: true },
  { key: 'stage', label: 'Stage', sortable: true, render: (d) => <StageBadge stage={d.stage} /> },
  {
    key: 'amount',
    label: 'Amount',
    sortable: true,
    render: (d) => (d.amount === null || d.amount === undefined ? '-' : `$${groupDigits(d.amount)}`),
  },
  { key: 'company_name', label: 'Company' },
  { key: 'contact_name', label: 'Contact' },
  { key: 'close_date', label: 'Close Date' },
];

export function DealsPage() {
  const navigate = useNavigate();
  const deals = listOf(useDealList().data);
  const { open, setOpen, form, set, submit, creating } = useCreateDialog(dealRecords, initialDeal, (f) => f.name !== '');
  const moveStage = useRecordMutation(
    ({ id, stage }: { id: string; stage: string }) => updateDealStage(id, stage, currentUserId()),
    dealRecords.refresh,
  );

  const partial = partialDealsText(deals, listOf(usePipelineSummary().data));
  const openDeal = useCallback((d: Deal) => navigate(dealPath(d)), [navigate]);
  const changeStage = moveStage.mutate;
  const onStageChange = useCallback((id: string, stage: string) => changeStage({ id, stage }), [changeStage]);

  return (
    <div>
      <PageHeading title="Deals">
        <AddButton label="Add Deal" onClick={() => setOpen(true)} />
      </PageHeading>
      {partial ? <p className="mb-3 text-sm text-muted-foreground">{partial}</p> : null}
      <Tabs
        defaultValue="pipeline"
        items={[
          {
            value: 'pipeline',
            label: 'Pipeline',
            content: (
              <DealBoard deals={deals} onStageChange={onStageChange} onDealClick={openDeal} />
            ),
          },
          {
            value: 'table',
            label: 'Table',
            content: <DataTable data={deals} columns={columns} getRowKey={recordId} onRowClick={openDeal} />,
          },
        ]}
      />
      <Modal open={open} onOpenChange={setOpen} title="New Deal">
        <form onSubmit={submit} className="space-y-4">
          <DealCoreFields idPrefix="deal" form={form} set={set} required />
          <div>
            <Label htmlFor="deal-company">Company</Label>
            <RecordPicker
              id="deal-company"
              kind={companyPick}
              value={form.company_id}
              placeholder="Select company"
              noneLabel="None"
              onChange={(id) => set('company_id', id)}
            />
          </div>
          <div>
            <Label htmlFor="deal-contact">Contact</Label>
            <RecordPicker
              id="deal-contact"
              kind={contactPick}
              value={form.contact_id}
              placeholder="Select contact"
              noneLabel="None"
              onChange={(id) => set('contact_id', id)}
            />
          </div>
          <CloseDateField idPrefix="deal" form={form} set={set} />
          <Button type="submit" className="w-full" disabled={creating}>
            Create Deal
          </Button>
        </form>
      </Modal>
    </div>
  );
}
