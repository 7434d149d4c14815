import { useCallback } from 'react';
import { useNavigate } from 'react-router';
import { listOf, useDealList, usePipelineSummary } from '../lib/queries';
import { partialDealsText } from '../lib/listCounts';
import { dealRecords } from '../lib/recordKinds';
import { useTableScreen, type RowPlace } from '../lib/listPlace';
import { useRecordMutation } from '../lib/mutations';
import { useCreateDialog } from '../lib/recordScreens';
import { currentUserId } from '../stores/session';
import { updateDealStage, type Deal, type DealInput } from '../lib/api/deals';
import { AddButton, PageHeading } from '../components/PageHeading';
import { DealBoard } from '../components/DealBoard';
import { CloseDateField, DealCoreFields } from '../components/DealFields';
import { RecordPicker } from '../components/RecordPicker';
import { companyPick, contactPick } from '../lib/recordPicks';
import { DealTable } from '../components/DealTable';
import { LimitNote } from '../components/LimitNote';
import { Modal } from '../components/ui/Dialog';
import { Button } from '../components/ui/Button';
import { Label } from '../components/ui/Input';
import { Tabs } from '../components/ui/Tabs';

const initialDeal = (): DealInput => ({ name: '', stage: 'lead' });

const dealPath = (deal: Deal) => `/deals/${encodeURIComponent(deal.id)}`;

export function DealsPage() {
  const navigate = useNavigate();
  const deals = listOf(useDealList().data);
  const { open, setOpen, form, set, submit, creating } = useCreateDialog(dealRecords, initialDeal, (f) => f.name !== '');
  const moveStage = useRecordMutation(
    ({ id, stage }: { id: string; stage: string }) => updateDealStage(id, stage, currentUserId()),
    dealRecords.refresh,
  );

  const partial = partialDealsText(deals, listOf(usePipelineSummary().data));
  const { back, sort, setSort, leave } = useTableScreen('/deals');
  const openDeal = useCallback(
    (d: Deal) => {
      leave({ scrollTop: 0, rowKey: d.id }, 'pipeline');
      navigate(dealPath(d));
    },
    [navigate, leave],
  );
  const openTableRow = useCallback(
    (d: Deal, at: RowPlace) => {
      leave(at, 'table');
      navigate(dealPath(d));
    },
    [navigate, leave],
  );
  const changeStage = moveStage.mutate;
  const onStageChange = useCallback((id: string, stage: string) => changeStage({ id, stage }), [changeStage]);

  return (
    <div>
      <PageHeading title="Deals">
        <AddButton label="Add Deal" onClick={() => setOpen(true)} />
      </PageHeading>
      <Tabs
        defaultValue={back?.tab ?? 'pipeline'}
        items={[
          {
            value: 'pipeline',
            label: 'Pipeline',
            content: (
              <>
                <LimitNote text={partial} />
                <DealBoard deals={deals} onStageChange={onStageChange} onDealClick={openDeal} />
              </>
            ),
          },
          {
            value: 'table',
            label: 'Table',
            content: <DealTable sort={sort} onSortChange={setSort} onOpen={openTableRow} returnTo={back?.tab === 'table' ? back : null} />,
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
