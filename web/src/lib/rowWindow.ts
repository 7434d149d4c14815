// Long lists draw only the rows in view plus a margin. The rows scroll with the
// screen's own scroll box (the layout's main area), so a list keeps the look of
// a plain one: the window of rows is found from where the list starts inside
// that box, and the space of the rows not drawn is kept as padding. A list
// outside such a box draws every row.
import { useCallback, useLayoutEffect, useRef, useState, type FocusEvent } from 'react';
import { defaultRangeExtractor, measureElement, useVirtualizer, type Range, type VirtualItem, type Virtualizer } from '@tanstack/react-virtual';

// The box that scrolls the screen's lists, marked by the layout. Boxes that
// scroll only sideways (a wide table's) do not count, though their computed
// vertical overflow reads "auto" as well.
export const SCROLL_BOX = 'data-scroll-box';

export function scrollParentOf(el: Element): HTMLElement | null {
  return el.parentElement?.closest<HTMLElement>(`[${SCROLL_BOX}]`) ?? null;
}

export interface RowWindowOptions {
  count: number;
  // A first guess of a row's height in pixels; rows are measured once drawn.
  estimateSize: number;
  // Rows drawn beyond each edge of the view.
  overscan: number;
  gap?: number;
  getItemKey: (index: number) => string;
}

// A stretch of rows not drawn (`gap`, its height in pixels) or a drawn row.
export type RowPiece = { kind: 'gap'; key: string; size: number } | { kind: 'row'; item: VirtualItem };

// Drawn rows with the space of the undrawn ones around and between them (the
// row holding focus stays drawn, so it may stand apart from the window).
export function rowPieces(items: readonly VirtualItem[], start: number, total: number, gap: number): RowPiece[] {
  const pieces: RowPiece[] = [];
  let end = start;
  for (const item of items) {
    const space = item.start - end - (pieces.length === 0 ? 0 : gap);
    if (space > 0) pieces.push({ kind: 'gap', key: `gap-${item.index}`, size: space });
    pieces.push({ kind: 'row', item });
    end = item.end;
  }
  const after = start + total - end;
  if (after > 0) pieces.push({ kind: 'gap', key: 'gap-end', size: after });
  return pieces;
}

function everyRow(count: number, getItemKey: (index: number) => string): VirtualItem[] {
  return Array.from({ length: count }, (_, index) => ({ index, key: getItemKey(index), start: 0, end: 0, size: 0, lane: 0 }));
}

const ignoreElement = () => {};

export function useRowWindow<E extends HTMLElement>({ count, estimateSize, overscan, gap = 0, getItemKey }: RowWindowOptions) {
  const listRef = useRef<E | null>(null);
  // Not yet looked for (undefined: nothing drawn before the first layout), none (null: every row
  // drawn, as when the list stands in the document itself) or the scroll box.
  const [scrollElement, setScrollElement] = useState<HTMLElement | null | undefined>(undefined);
  const [scrollMargin, setScrollMargin] = useState(0);
  const [focusedKey, setFocusedKey] = useState<string | null>(null);

  const measureMargin = useCallback(() => {
    const list = listRef.current;
    if (!list || !scrollElement) return;
    const top = list.getBoundingClientRect().top - scrollElement.getBoundingClientRect().top + scrollElement.scrollTop;
    setScrollMargin((prev) => (Math.abs(prev - top) < 1 ? prev : top));
  }, [scrollElement]);

  // Looked for once the list is first in the document (a screen may show an empty text before).
  useLayoutEffect(() => {
    if (scrollElement === undefined && listRef.current) setScrollElement(scrollParentOf(listRef.current));
  });

  // What stands above the list may change without the list drawing again.
  useLayoutEffect(measureMargin);
  useLayoutEffect(() => {
    if (!scrollElement || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measureMargin);
    for (const child of Array.from(scrollElement.children)) observer.observe(child);
    return () => observer.disconnect();
  }, [scrollElement, measureMargin]);

  const rangeExtractor = useCallback(
    (range: Range) => {
      const indexes = defaultRangeExtractor(range);
      if (focusedKey === null) return indexes;
      let focused = -1;
      for (let i = 0; i < range.count; i++) {
        if (getItemKey(i) === focusedKey) {
          focused = i;
          break;
        }
      }
      if (focused < 0 || indexes.includes(focused)) return indexes;
      return [...indexes, focused].sort((a, b) => a - b);
    },
    [focusedKey, getItemKey],
  );

  // The rows not yet drawn are taken to be as high as the first row drawn, so the
  // list is as long as it will be once drawn and a scroll lands where a whole list
  // would. A new key function makes the virtualizer lay every row out again.
  const [typical, setTypical] = useState<number | null>(null);
  const measureRow = useCallback(
    (el: Element, entry: ResizeObserverEntry | undefined, instance: Virtualizer<HTMLElement, Element>) => {
      const size = measureElement(el, entry, instance);
      if (size > 0) setTypical((known) => known ?? size);
      return size;
    },
    [],
  );
  const keyOf = useCallback((index: number) => getItemKey(index), [getItemKey, typical]);

  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => scrollElement ?? null,
    estimateSize: () => typical ?? estimateSize,
    measureElement: measureRow,
    overscan,
    gap,
    getItemKey: keyOf,
    scrollMargin,
    rangeExtractor,
  });

  // Focus inside a row keeps that row drawn while the list scrolls away from it.
  const onFocus = useCallback(
    (e: FocusEvent<HTMLElement>) => {
      const row = (e.target as Element).closest('[data-index]');
      const index = row ? Number(row.getAttribute('data-index')) : -1;
      setFocusedKey(index >= 0 && index < count ? getItemKey(index) : null);
    },
    [count, getItemKey],
  );
  const onBlur = useCallback((e: FocusEvent<HTMLElement>) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocusedKey(null);
  }, []);

  const items = scrollElement === null ? everyRow(count, getItemKey) : virtualizer.getVirtualItems();
  return {
    listRef,
    // False where no box scrolls the list: every row is drawn in the flow.
    windowed: scrollElement !== null,
    virtualizer,
    items,
    pieces: () => (scrollElement === null ? items.map((item): RowPiece => ({ kind: 'row', item })) : rowPieces(items, scrollMargin, virtualizer.getTotalSize(), gap)),
    measureElement: scrollElement === null ? ignoreElement : virtualizer.measureElement,
    totalSize: virtualizer.getTotalSize(),
    scrollMargin,
    focusHandlers: { onFocus, onBlur },
  };
}
