import { QueryClient, focusManager } from '@tanstack/react-query';

export const STALE_MS = 30_000;

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { staleTime: STALE_MS, retry: false, refetchOnWindowFocus: true },
      mutations: { retry: false },
    },
  });
}

// The web view does not always flip document visibility when the desktop
// window regains focus, so the window's focus event counts as well.
export function listenForWindowFocus(): void {
  focusManager.setEventListener((handleFocus) => {
    // Without an argument the manager re-reads the visibility and tells
    // every query, which refetches when stale.
    const listener = () => handleFocus();
    window.addEventListener('visibilitychange', listener, false);
    window.addEventListener('focus', listener, false);
    return () => {
      window.removeEventListener('visibilitychange', listener);
      window.removeEventListener('focus', listener);
    };
  });
}
