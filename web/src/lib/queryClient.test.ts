import { afterEach, describe, expect, it, vi } from 'vitest';
import { QueryObserver } from '@tanstack/react-query';
import { createQueryClient, listenForWindowFocus, STALE_MS } from './queryClient';

describe('query cache settings', () => {
  afterEach(() => vi.useRealTimers());

  it('refetches stale data when the window regains focus, fresh data not', async () => {
    vi.useFakeTimers();
    listenForWindowFocus();
    const client = createQueryClient();
    client.mount();
    let calls = 0;
    const observer = new QueryObserver(client, { queryKey: ['contacts'], queryFn: async () => ++calls });
    const unsubscribe = observer.subscribe(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toBe(1);

    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toBe(1);

    await vi.advanceTimersByTimeAsync(STALE_MS + 1);
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toBe(2);
    unsubscribe();
    client.unmount();
  });

  it('does not retry a failed fetch', async () => {
    const client = createQueryClient();
    let calls = 0;
    await client
      .fetchQuery({
        queryKey: ['x'],
        queryFn: async () => {
          calls += 1;
          throw 'boom';
        },
      })
      .catch(() => undefined);
    expect(calls).toBe(1);
  });
});
