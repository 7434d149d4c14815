import { memo, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent, type RefObject } from 'react';
import type { Deal } from '../lib/api/deals';
import { OPEN_STAGES } from '../lib/vocab';
import { groupDigits } from '../lib/format';
import { ScrollBoxContext, useRowWindow } from '../lib/rowWindow';
import { StageBadge } from './Badges';
import { WindowedRows } from './WindowedRows';

export const DRAG_TYPE = 'dealId';

// A card with name, company and amount; cards are measured once drawn.
const CARD_HEIGHT = 82;
const CARD_GAP = 8;
const OVERSCAN = 4;
// Below this the board stops shrinking with the window and the screen scrolls instead.
const MIN_BOARD_HEIGHT = 320;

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

// A deal just dropped on a column: the column shows it once the refreshed list
// holds it there. `seq` tells one drop of a deal from the next.
interface Dropped {
  dealId: string;
  seq: number;
}

interface StageColumnProps {
  stage: string;
  deals: Deal[];
  dropped: Dropped | null;
  onDrop: (dealId: string, stage: string) => void;
  onDealClick: (deal: Deal) => void;
}

// Each column scrolls its own cards, so every column's head and the board's
// sideways scroll bar stay in the window however long a column is.
function StageColumn({ stage, deals, dropped, onDrop, onDealClick }: StageColumnProps) {
  const [box, setBox] = useState<HTMLDivElement | null>(null);
  const drop = (e: DragEvent<HTMLDivElement>) => {
    e.preventDefault();
    const dealId = e.dataTransfer.getData(DRAG_TYPE);
    if (dealId !== '') onDrop(dealId, stage);
  };

  return (
    <div
      data-stage={stage}
      onDragOver={(e) => e.preventDefault()}
      onDrop={drop}
      className="flex min-h-0 w-72 shrink-0 flex-col rounded-lg border border-surface-border bg-surface-primary p-3"
    >
      <div className="mb-3 flex items-center justify-between">
        <StageBadge stage={stage} />
        <span className="text-sm text-muted-foreground">{deals.length}</span>
      </div>
      <div ref={setBox} data-scroll-box="" className="-mx-1 min-h-24 flex-1 overflow-y-auto px-1">
        {box ? (
          <ScrollBoxContext.Provider value={box}>
            <ColumnCards deals={deals} dropped={dropped} onDealClick={onDealClick} />
          </ScrollBoxContext.Provider>
        ) : null}
      </div>
    </div>
  );
}

function ColumnCards({ deals, dropped, onDealClick }: Pick<StageColumnProps, 'deals' | 'dropped' | 'onDealClick'>) {
  const getItemKey = useCallback((index: number) => deals[index].id, [deals]);
  const view = useRowWindow<HTMLDivElement>({ count: deals.length, estimateSize: CARD_HEIGHT, overscan: OVERSCAN, gap: CARD_GAP, getItemKey });

  // A card dropped here is brought into view once, when it arrives.
  const shown = useRef<Dropped | null>(null);
  const { virtualizer } = view;
  useEffect(() => {
    if (dropped === null || shown.current === dropped) return;
    const index = deals.findIndex((d) => d.id === dropped.dealId);
    if (index < 0) return;
    shown.current = dropped;
    virtualizer.scrollToIndex(index, { align: 'auto' });
  }, [dropped, deals, virtualizer]);

  return view.windowed ? (
    <WindowedRows view={view} renderRow={(index) => <DealCard deal={deals[index]} onDealClick={onDealClick} />} />
  ) : (
    <div ref={view.listRef} className="flex flex-col gap-2">
      {deals.map((deal) => (
        <DealCard key={deal.id} deal={deal} onDealClick={onDealClick} />
      ))}
    </div>
  );
}

// The board fills the screen's scroll box from where it starts down to the
// box's bottom edge, so its sideways scroll bar is in view without scrolling
// the screen.
function useFillHeight(ref: RefObject<HTMLElement | null>): number | undefined {
  const box = useContext(ScrollBoxContext);
  const [height, setHeight] = useState<number>();
  useLayoutEffect(() => {
    const board = ref.current;
    if (!board || !box) return;
    const fit = () => {
      const top = board.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
      const padding = parseFloat(getComputedStyle(box).paddingBottom) || 0;
      setHeight(Math.max(MIN_BOARD_HEIGHT, Math.floor(box.clientHeight - top - padding)));
    };
    fit();
    if (typeof ResizeObserver === 'undefined') return;
    // The window's size, and what stands above the board on the screen.
    const observer = new ResizeObserver(fit);
    observer.observe(box);
    for (const child of Array.from(box.children)) observer.observe(child);
    return () => observer.disconnect();
  }, [box, ref]);
  return height;
}

export function DealBoard({ deals, onStageChange, onDealClick }: DealBoardProps) {
  const byStage = useMemo(() => {
    const columns = new Map<string, Deal[]>(OPEN_STAGES.map((stage) => [stage, []]));
    for (const deal of deals) columns.get(deal.stage)?.push(deal);
    return columns;
  }, [deals]);
  const boardRef = useRef<HTMLDivElement>(null);
  const height = useFillHeight(boardRef);
  const [dropped, setDropped] = useState<{ stage: string; deal: Dropped } | null>(null);
  const seq = useRef(0);
  const onDrop = useCallback(
    (dealId: string, stage: string) => {
      seq.current += 1;
      setDropped({ stage, deal: { dealId, seq: seq.current } });
      onStageChange(dealId, stage);
    },
    [onStageChange],
  );

  return (
    <div ref={boardRef} data-testid="deal-board" className="flex gap-4 overflow-x-auto pb-2" style={height === undefined ? undefined : { height }}>
      {OPEN_STAGES.map((stage) => (
        <StageColumn
          key={stage}
          stage={stage}
          deals={byStage.get(stage) ?? []}
          dropped={dropped?.stage === stage ? dropped.deal : null}
          onDrop={onDrop}
          onDealClick={onDealClick}
        />
      ))}
    </div>
  );
}
