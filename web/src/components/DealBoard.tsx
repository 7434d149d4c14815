import { memo, useCallback, useMemo, type DragEvent } from 'react';
import type { Deal } from '../lib/api/deals';
import { OPEN_STAGES } from '../lib/vocab';
import { groupDigits } from '../lib/format';
import { useRowWindow } from '../lib/rowWindow';
import { StageBadge } from './Badges';
import { WindowedRows } from './WindowedRows';

export const DRAG_TYPE = 'dealId';

// A card with name, company and amount; cards are measured once drawn.
const CARD_HEIGHT = 82;
const CARD_GAP = 8;
const OVERSCAN = 4;

interface DealBoardProps {
  deals: Deal[];
  onStageChange: (dealId: string, stage: string) => void;
  onDealClick: (deal: Deal) => void;
}

const startDrag = (e: DragEvent<HTMLDivElement>) => {
  const id = e.currentTarget.getAttribute('data-deal-id');
  if (id === null) return;
  e.dataTransfer.setData(DRAG_TYPE, id);
  e.dataTransfer.effectAllowed = 'move';
};

const DealCard = memo(function DealCard({ deal, onDealClick }: { deal: Deal; onDealClick: (deal: Deal) => void }) {
  return (
    <div
      draggable
      data-deal-id={deal.id}
      onDragStart={startDrag}
      onClick={() => onDealClick(deal)}
      className="cursor-pointer rounded-md border border-surface-border bg-surface-secondary p-3 shadow-sm hover:shadow"
    >
      <div className="flex items-start gap-2">
        <span aria-hidden="true" className="grip-dots mt-0.5 h-4 w-4 shrink-0" />
        <div className="min-w-0">
          <p className="truncate text-sm font-medium">{deal.name}</p>
          {deal.company_name ? <p className="truncate text-xs text-muted-foreground">{deal.company_name}</p> : null}
          {deal.amount !== null && deal.amount !== undefined ? <p className="mt-1 text-sm font-bold">{`$${groupDigits(deal.amount)}`}</p> : null}
        </div>
      </div>
    </div>
  );
});

interface StageColumnProps {
  stage: string;
  deals: Deal[];
  onStageChange: (dealId: string, stage: string) => void;
  onDealClick: (deal: Deal) => void;
}

function StageColumn({ stage, deals, onStageChange, onDealClick }: StageColumnProps) {
  const getItemKey = useCallback((index: number) => deals[index].id, [deals]);
  const view = useRowWindow<HTMLDivElement>({ count: deals.length, estimateSize: CARD_HEIGHT, overscan: OVERSCAN, gap: CARD_GAP, getItemKey });
  const drop = (e: DragEvent<HTMLDivElement>) => {
    e.preventDefault();
    const dealId = e.dataTransfer.getData(DRAG_TYPE);
    if (dealId !== '') onStageChange(dealId, stage);
  };

  return (
    <div
      data-stage={stage}
      onDragOver={(e) => e.preventDefault()}
      onDrop={drop}
      className="flex w-72 shrink-0 flex-col rounded-lg border border-surface-border bg-surface-primary p-3"
    >
      <div className="mb-3 flex items-center justify-between">
        <StageBadge stage={stage} />
        <span className="text-sm text-muted-foreground">{deals.length}</span>
      </div>
      {view.windowed ? (
        <WindowedRows view={view} className="min-h-24" renderRow={(index) => <DealCard deal={deals[index]} onDealClick={onDealClick} />} />
      ) : (
        <div ref={view.listRef} className="flex min-h-24 flex-col gap-2">
          {deals.map((deal) => (
            <DealCard key={deal.id} deal={deal} onDealClick={onDealClick} />
          ))}
        </div>
      )}
    </div>
  );
}

export function DealBoard({ deals, onStageChange, onDealClick }: DealBoardProps) {
  const byStage = useMemo(() => {
    const columns = new Map<string, Deal[]>(OPEN_STAGES.map((stage) => [stage, []]));
    for (const deal of deals) columns.get(deal.stage)?.push(deal);
    return columns;
  }, [deals]);

  return (
    <div className="flex gap-4 overflow-x-auto pb-4">
      {OPEN_STAGES.map((stage) => (
        <StageColumn key={stage} stage={stage} deals={byStage.get(stage) ?? []} onStageChange={onStageChange} onDealClick={onDealClick} />
      ))}
    </div>
  );
}
