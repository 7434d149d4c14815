import type { ReactNode } from 'react';
import type { useRowWindow } from '../lib/rowWindow';
import { cn } from './ui/cn';

type RowWindow = ReturnType<typeof useRowWindow<HTMLDivElement>>;

interface WindowedRowsProps {
  view: RowWindow;
  // Classes of the list box and of each row's box.
  className?: string;
  rowClassName?: string;
  renderRow: (index: number) => ReactNode;
}

// The rows of a list that a scroll box scrolls, drawn where they stand in the
// whole list: the box keeps the whole list's height, each row drawn is moved
// to its place and measured once drawn.
export function WindowedRows({ view, className, rowClassName, renderRow }: WindowedRowsProps) {
  return (
    <div ref={view.listRef} {...view.focusHandlers} className={cn('relative', className)} style={{ height: view.totalSize }}>
      {view.items.map((item) => (
        <div
          key={item.key as string}
          ref={view.measureElement}
          data-index={item.index}
          className={cn('absolute left-0 top-0 w-full', rowClassName)}
          style={{ transform: `translateY(${item.start - view.scrollMargin}px)` }}
        >
          {renderRow(item.index)}
        </div>
      ))}
    </div>
  );
}
