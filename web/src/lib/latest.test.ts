import { describe, expect, it, vi } from 'vitest';
import { DebouncedSearch } from './latest';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('DebouncedSearch', () => {
  it('calls once with the trimmed text after the text has been still', () => {
    vi.useFakeTimers();
    const search = vi.fn(async (_q: string) => [] as string[]);
    const runner = new DebouncedSearch<string>({ delayMs: 200, search, onResults: () => {} });
    runner.change('a');
    vi.advanceTimersByTime(100);
    runner.change('an');
    vi.advanceTimersByTime(199);
    expect(search).not.toHaveBeenCalled();
    runner.change('  ann ');
    vi.advanceTimersByTime(200);
    expect(search.mock.calls).toEqual([['ann']]);
    vi.useRealTimers();
  });

  it('clears at once and calls nothing for blank text', () => {
    vi.useFakeTimers();
    const search = vi.fn(async () => ['x']);
    const onResults = vi.fn();
    const runner = new DebouncedSearch<string>({ delayMs: 200, search, onResults });
    runner.change('ann');
    runner.change('   ');
    expect(onResults).toHaveBeenCalledWith([]);
    vi.advanceTimersByTime(1000);
    expect(search).not.toHaveBeenCalled();
    vi.useRealTimers();
  });

  it('never lets a stale reply overwrite a newer one', async () => {
    const replies: Record<string, ReturnType<typeof deferred<string[]>>> = {};
    const timers: Array<() => void> = [];
    const shown: string[][] = [];
    const runner = new DebouncedSearch<string>({
      delayMs: 200,
      search: (q) => {
        replies[q] = deferred<string[]>();
        return replies[q].promise;
      },
      onResults: (r) => shown.push(r),
      setTimer: (fn) => timers.push(fn),
      clearTimer: () => {},
    });
    runner.change('old');
    timers.shift()!();
    runner.change('new');
    timers.shift()!();
    replies.new.resolve(['new hit']);
    await flush();
    replies.old.resolve(['old hit']);
    await flush();
    expect(shown).toEqual([['new hit']]);
  });

  it('drops a reply that arrives after the field was emptied, and shows nothing on failure', async () => {
    const timers: Array<() => void> = [];
    const pending = deferred<string[]>();
    const shown: string[][] = [];
    const runner = new DebouncedSearch<string>({
      delayMs: 200,
      search: () => pending.promise,
      onResults: (r) => shown.push(r),
      setTimer: (fn) => timers.push(fn),
      clearTimer: () => {},
    });
    runner.change('ann');
    timers.shift()!();
    runner.change('');
    pending.resolve(['late']);
    await flush();
    expect(shown).toEqual([[]]);

    const failing = new DebouncedSearch<string>({
      delayMs: 0,
      search: () => Promise.reject('boom'),
      onResults: (r) => shown.push(r),
      setTimer: (fn) => timers.push(fn),
      clearTimer: () => {},
    });
    failing.change('x');
    timers.shift()!();
    await flush();
    expect(shown).toEqual([[], []]);
  });
});
