import { useSyncExternalStore } from 'react';

// The note grid's columns at the stylesheet's widths: three from 64 rem
// ("lg"), two from 48 rem ("md"), else one.
const QUERIES: [string, number][] = [
  ['(min-width: 64rem)', 3],
  ['(min-width: 48rem)', 2],
];

function columnsNow(): number {
  if (typeof window.matchMedia !== 'function') return 1;
  for (const [query, columns] of QUERIES) if (window.matchMedia(query).matches) return columns;
  return 1;
}

function subscribe(onChange: () => void): () => void {
  if (typeof window.matchMedia !== 'function') return () => {};
  const lists = QUERIES.map(([query]) => window.matchMedia(query));
  for (const list of lists) list.addEventListener('change', onChange);
  return () => {
    for (const list of lists) list.removeEventListener('change', onChange);
  };
}

export function useGridColumns(): number {
  return useSyncExternalStore(subscribe, columnsNow);
}
