// Hands out a ticket per request; only the newest ticket's reply counts, so a
// slow stale reply can never overwrite a newer one.
export class LatestGuard {
  private current = 0;

  next(): number {
    this.current += 1;
    return this.current;
  }

  invalidate(): void {
    this.current += 1;
  }

  isCurrent(ticket: number): boolean {
    return ticket === this.current;
  }
}

export type SearchFn<R> = (query: string) => Promise<R[]>;

export interface SearchRunnerOptions<R> {
  delayMs: number;
  search: SearchFn<R>;
  onResults: (results: R[]) => void;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

// Debounced search on the trimmed text: blank text clears at once and calls
// nothing; otherwise the call waits until the text has been still for delayMs.
export class DebouncedSearch<R> {
  private readonly guard = new LatestGuard();
  private timer: unknown = null;
  private readonly setTimer: (fn: () => void, ms: number) => unknown;
  private readonly clearTimer: (handle: unknown) => void;

  constructor(private readonly options: SearchRunnerOptions<R>) {
    this.setTimer = options.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.clearTimer = options.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  }

  change(text: string): void {
    this.cancel();
    const query = text.trim();
    if (query === '') {
      this.options.onResults([]);
      return;
    }
    const ticket = this.guard.next();
    this.timer = this.setTimer(() => {
      this.timer = null;
      this.options.search(query).then(
        (results) => {
          if (this.guard.isCurrent(ticket)) this.options.onResults(Array.isArray(results) ? results : []);
        },
        () => {
          if (this.guard.isCurrent(ticket)) this.options.onResults([]);
        },
      );
    }, this.options.delayMs);
  }

  cancel(): void {
    if (this.timer !== null) this.clearTimer(this.timer);
    this.timer = null;
    this.guard.invalidate();
  }
}
