// Where a list screen stood when one of its records was opened: coming back
// from that record (the record screen's back button or the browser's) shows
// the list as it was left, scrolled where it was, with the opened row in view.
import { useCallback, useEffect, useState } from 'react';
import { useLocation } from 'react-router';
import type { TableSort } from './sort';

export interface RowPlace {
  // The scroll box's position and the key of the row opened.
  scrollTop: number;
  rowKey: string;
}

export interface ListPlace extends RowPlace {
  // The list screen's path.
  list: string;
  search?: string;
  sort?: TableSort | null;
  // The screen's tab, where it has tabs.
  tab?: string;
}

let left: ListPlace | null = null;
// The path of the screen shown last; while a screen draws for the first time,
// still the path of the screen before it.
let shownPath: string | null = null;

export function leaveList(place: ListPlace): void {
  left = place;
}

// The place the list at `list` was left in, when the screen shown before it
// is one of that list's records; otherwise null.
export function returningPlace(list: string): ListPlace | null {
  if (left === null || left.list !== list || shownPath === null || !shownPath.startsWith(`${list}/`)) return null;
  return left;
}

// Read once, at the screen's first draw.
export function useReturningPlace(list: string): ListPlace | null {
  const [place] = useState(() => returningPlace(list));
  return place;
}

export function noteShownPath(path: string): void {
  shownPath = path;
}

// Kept by the layout around every screen: effects run after the new screen's
// first draw, so that draw still sees the path it came from. A component of
// its own, so that a move to another screen draws nothing else again.
export function ShownPath(): null {
  const { pathname } = useLocation();
  useEffect(() => noteShownPath(pathname), [pathname]);
  return null;
}

// A table screen's search and sort, taken back from the place it was left in
// when it is shown again from one of its records; `leave` keeps the place as
// a row is opened.
export function useTableScreen(list: string) {
  const back = useReturningPlace(list);
  const [search, setSearch] = useState(back?.search ?? '');
  const [sort, setSort] = useState<TableSort | null>(back?.sort ?? null);
  const leave = useCallback(
    (at: RowPlace, tab?: string) => leaveList({ list, ...at, search, sort, tab }),
    [list, search, sort],
  );
  return { back, search, setSearch, sort, setSort, leave };
}
