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
  focusManager.setEventListener((setFocused) => {
    const onVisibility = () => setFocused(document.visibilityState === 'visible');
    const onFocus = () => setFocused(true);
    window.addEventListener('visibilitychange', onVisibility, false);
    document.addEventListener('visibilitychange', onVisibility, false);
    window.addEventListener('focus', onFocus, false);
    return () => {
      window.removeEventListener('visibilitychange', onVisibility);
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('focus', onFocus);
    };
  });
}
