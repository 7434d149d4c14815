import type { DragEvent } from 'react';
import { GripVertical } from 'lucide-react';
import type { Deal } from '../lib/api/deals';
import { OPEN_STAGES } from '../lib/vocab';
import { groupDigits } from '../lib/format';
import { StageBadge } from './Badges';

export const DRAG_TYPE = 'dealId';

interface DealBoardProps {
  deals: Deal[];
  onStageChange: (dealId: string, stage: string) => void;
  onDealClick: (deal: Deal) => void;
}

export function DealBoard({ deals, onStageChange, onDealClick }: DealBoardProps) {
  const drop = (stage: string) => (e: DragEvent<HTMLDivElement>) => {
    e.preventDefault();
    const dealId = e.dataTransfer.getData(DRAG_TYPE);
    if (dealId !== '') onStageChange(dealId, stage);
  };

  return (
    <div className="flex gap-4 overflow-x-auto pb-4">
      {OPEN_STAGES.map((stage) => {
        const inStage = deals.filter((d) => d.stage === stage);
        return (
          <div
            key={stage}
            data-stage={stage}
            onDragOver={(e) => e.preventDefault()}
            onDrop={drop(stage)}
            className="flex w-72 shrink-0 flex-col rounded-lg border border-surface-border bg-surface-primary p-3"
          >
            <div className="mb-3 flex items-center justify-between">
              <StageBadge stage={stage} />
              <span className="text-sm text-muted-foreground">{inStage.length}</span>
            </div>
            <div className="flex min-h-24 flex-col gap-2">
              {inStage.map((deal) => (
                <div
                  key={deal.id}
                  draggable
                  data-deal-id={deal.id}
                  onDragStart={(e) => {
                    e.dataTransfer.setData(DRAG_TYPE, deal.id);
                    e.dataTransfer.effectAllowed = 'move';
                  }}
                  onClick={() => onDealClick(deal)}
                  className="cursor-pointer rounded-md border border-surface-border bg-surface-secondary p-3 shadow-sm hover:shadow"
                >
                  <div className="flex items-start gap-2">
                    <GripVertical className="mt-0.5 h-4 w-4 shrink-0 text-muted-foreground" />
                    <div className="min-w-0">
                      <p className="truncate text-sm font-medium">{deal.name}</p>
                      {deal.company_name ? <p className="truncate text-xs text-muted-foreground">{deal.company_name}</p> : null}
                      {deal.amount !== null && deal.amount !== undefined ? (
                        <p className="mt-1 text-sm font-bold">{`$${groupDigits(deal.amount)}`}</p>
                      ) : null}
                    </div>
                  </div>
                </div>
              ))}
            </div>
          </div>
        );
      })}
    </div>
  );
}
