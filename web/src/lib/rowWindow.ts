// Long lists draw only the rows in view plus a margin. The rows scroll with the
// screen's own scroll box (the layout's main area), so a list keeps the look of
// a plain one: the window of rows is found from where the list starts inside
// that box, and the space of the rows not drawn is kept as padding. A list
// outside such a box draws every row.
import { createContext, useCallback, useContext, useLayoutEffect, useRef, useState, type FocusEvent } from 'react';
import { defaultRangeExtractor, measureElement, useVirtualizer, type Range, type VirtualItem, type Virtualizer } from '@tanstack/react-virtual';

// The box that scrolls the screen's lists, marked by the layout. Boxes that
// scroll only sideways (a wide table's) do not count, though their computed
// vertical overflow reads "auto" as well.
export const SCROLL_BOX = 'data-scroll-box';

export function scrollParentOf(el: Element): HTMLElement | null {
  return el.parentElement?.closest<HTMLElement>(`[${SCROLL_BOX}]`) ?? null;
}

// The layout hands its scroll box down, so a list knows it at its first draw
// instead of finding it after the first layout and drawing again.
export const ScrollBoxContext = createContext<HTMLElement | null>(null);

// Where a list starts in the scroll box and how high its rows are, as last
// measured on the same screen: a screen opened again draws its rows where they
// belong at once, and measuring them then changes nothing.
interface Geometry {
  margin: number;
  typical: number | null;
}
const remembered = new Map<string, Geometry>();

function geometryKey(estimateSize: number, gap: number): string {
  return `${window.location.pathname}|${estimateSize}|${gap}`;
}

function remember(key: string, change: Partial<Geometry>): void {
  remembered.set(key, { margin: 0, typical: null, ...remembered.get(key), ...change });
}

export interface RowWindowOptions {
  count: number;
  // A first guess of a row's height in pixels; rows are measured once drawn.
  estimateSize: number;
  // Rows drawn beyond each edge of the view.
  overscan: number;
  gap?: number;
  getItemKey: (index: number) => string;
  // A row kept drawn wherever the list scrolls (a table's current row, which Tab reaches).
  keepKey?: string | null;
  // Where the scroll box starts, when not where the last screen left it (a list shown again where it was left).
  initialOffset?: number;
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

export function useRowWindow<E extends HTMLElement>({ count, estimateSize, overscan, gap = 0, getItemKey, keepKey = null, initialOffset: startAt }: RowWindowOptions) {
  const listRef = useRef<E | null>(null);
  const givenBox = useContext(ScrollBoxContext);
  const [memoryKey] = useState(() => geometryKey(estimateSize, gap));
  const [known] = useState(() => remembered.get(memoryKey));
  // Not yet looked for (undefined: nothing drawn before the first layout), none (null: every row
  // drawn, as when the list stands in the document itself) or the scroll box.
  const [scrollElement, setScrollElement] = useState<HTMLElement | null | undefined>(givenBox ?? undefined);
  const [scrollMargin, setScrollMargin] = useState(known?.margin ?? 0);
  const [focusedKey, setFocusedKey] = useState<string | null>(null);

  const measureMargin = useCallback(() => {
    const list = listRef.current;
    if (!list || !scrollElement) return;
    const top = list.getBoundingClientRect().top - scrollElement.getBoundingClientRect().top + scrollElement.scrollTop;
    setScrollMargin((prev) => (Math.abs(prev - top) < 1 ? prev : top));
    remember(memoryKey, { margin: top });
  }, [scrollElement, memoryKey]);

  // Checked once the list is first in the document (a screen may show an empty text before): the
  // box handed down is taken only if the list really scrolls in it.
  const checked = useRef(false);
  useLayoutEffect(() => {
    if (checked.current || !listRef.current) return;
    checked.current = true;
    const found = scrollParentOf(listRef.current);
    if (found !== scrollElement) setScrollElement(found);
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
      const kept = new Set([focusedKey, keepKey].filter((key): key is string => key !== null));
      if (kept.size === 0) return indexes;
      const extra: number[] = [];
      let found = 0;
      for (let i = 0; i < range.count && found < kept.size; i++) {
        if (!kept.has(getItemKey(i))) continue;
        found += 1;
        if (!indexes.includes(i)) extra.push(i);
      }
      return extra.length === 0 ? indexes : [...indexes, ...extra].sort((a, b) => a - b);
    },
    [focusedKey, keepKey, getItemKey],
  );

  // The rows not yet drawn are taken to be as high as the first row drawn, so the
  // list is as long as it will be once drawn and a scroll lands where a whole list
  // would. A new key function makes the virtualizer lay every row out again.
  const [typical, setTypical] = useState<number | null>(known?.typical ?? null);
  const measureRow = useCallback(
    (el: Element, entry: ResizeObserverEntry | undefined, instance: Virtualizer<HTMLElement, Element>) => {
      const size = measureElement(el, entry, instance);
      if (size > 0) {
        setTypical((first) => first ?? size);
        if (remembered.get(memoryKey)?.typical == null) remember(memoryKey, { typical: size });
      }
      return size;
    },
    [memoryKey],
  );
  const keyOf = useCallback((index: number) => getItemKey(index), [getItemKey, typical]);

  // The box's size and scroll position as the last frame left them, so the first draw already
  // holds the rows in view.
  const [initialRect] = useState(() => (givenBox ? { width: givenBox.clientWidth, height: givenBox.clientHeight } : undefined));
  const [initialOffset] = useState(() => startAt ?? givenBox?.scrollTop ?? 0);

  const virtualizer = useVirtualizer({
    count,
    initialRect,
    initialOffset,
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
    scrollElement: scrollElement ?? null,
    virtualizer,
    items,
    pieces: () => (scrollElement === null ? items.map((item): RowPiece => ({ kind: 'row', item })) : rowPieces(items, scrollMargin, virtualizer.getTotalSize(), gap)),
    measureElement: scrollElement === null ? ignoreElement : virtualizer.measureElement,
    totalSize: virtualizer.getTotalSize(),
    scrollMargin,
    focusHandlers: { onFocus, onBlur },
  };
}
